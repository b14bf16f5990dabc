// Sync of the history and the review memory with the service's /sync document {memory, hist}.
// Only with a login; every failure ends the step silently and leaves the local lists as they were.
// A push reads the document, merges both members with the local lists (the service's first, so a
// tie keeps the service's element) and writes both, so a push never drops what another device
// added since. Pushes run one at a time; calls made meanwhile are folded into one follow-up.
import { invoke } from '../bridge.js';
import { readToken } from '../core/storage.js';
import { mergeHistory, mergeMemory, sameList } from './merge.js';
import { getHistory, getMemory, historyChanged, replaceHistory, replaceMemory } from './store.js';

let pulled = false;
let running = null;
let again = false;

const list = (v) => (Array.isArray(v) ? v : []);

async function readDocument(token) {
  const doc = await invoke('api_get_sync', { token });
  return { memory: list(doc?.memory), hist: list(doc?.hist) };
}

// Keeps the local element object where the merged list holds an equal copy of it, so a caller
// holding an entry (the review run adds its scores later) still holds the listed one.
function keepLocalObjects(merged, local) {
  const byId = new Map(local.map((e) => [e.id, e]));
  return merged.map((e) => {
    const mine = byId.get(e.id);
    return mine && mine !== e && mine.updated === e.updated && JSON.stringify(mine) === JSON.stringify(e) ? mine : e;
  });
}

async function pushOnce() {
  const token = readToken();
  if (!token) return;
  try {
    const doc = await readDocument(token);
    const hist = mergeHistory(doc.hist, getHistory());
    const memory = mergeMemory(doc.memory, getMemory());
    await invoke('api_put_sync', { token, payload: { memory, hist } });
    // what changed here while the requests ran is newer and stays
    const nextHist = keepLocalObjects(mergeHistory(hist, getHistory()), getHistory());
    if (!sameList(nextHist, getHistory())) replaceHistory(nextHist);
    const nextMemory = mergeMemory(memory, getMemory());
    if (!sameList(nextMemory, getMemory())) replaceMemory(nextMemory);
  } catch {
    // a failed push changes nothing here; the next change pushes again
  }
}

function push() {
  if (!readToken()) return Promise.resolve();
  if (running) {
    again = true;
    return running;
  }
  running = (async () => {
    try {
      do {
        again = false;
        await pushOnce();
      } while (again);
    } finally {
      running = null;
    }
  })();
  return running;
}

export function pushHistory() {
  return push();
}

export function pushMemory() {
  return push();
}

export async function pullMemory() {
  const token = readToken();
  if (!token) return;
  try {
    const doc = await readDocument(token);
    if (!doc.memory.length) return;
    const merged = mergeMemory(getMemory(), doc.memory);
    if (!sameList(merged, getMemory())) replaceMemory(merged);
  } catch {
    // ignored: the local list stays
  }
}

// Once per page life with a login: at start and after a login.
export async function pullSyncOnce() {
  if (pulled || !readToken()) return;
  pulled = true;
  try {
    await pullMemory();
    const doc = await readDocument(readToken());
    const local = getHistory();
    if (!doc.hist.length && !local.length) return;
    const merged = mergeHistory(local, doc.hist);
    if (!sameList(merged, local)) {
      replaceHistory(merged, { save: false });
      historyChanged();
    } else if (!sameList(mergeHistory(doc.hist, local), doc.hist)) {
      await pushHistory();
    }
  } catch {
    // ignored: the local lists stay
  }
}

// Test hook: a fresh page life.
export function resetSync() {
  pulled = false;
  running = null;
  again = false;
}

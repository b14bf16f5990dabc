// Sync of the history and the review memory with the service's /sync document {memory, hist}.
// Only with a login; every failure ends the step silently and leaves the local lists as they were.
// A push reads the document, merges both members with the local lists (the service's first, so a
// tie keeps the service's element) and writes both, so a push never drops what another device
// added since. Pushes run one at a time; calls made meanwhile are folded into one follow-up.
// The local lists mirror one account's document (ve_sync_account): a login as another account
// never pushes them into the new account's document; they give way to that account's records,
// pulled at the login, and nothing is pushed until those are in.
import { invoke } from '../bridge.js';
import { readToken, readSyncAccount, writeSyncAccount } from '../core/storage.js';
import { contentHash } from '../core/hash.js';
import { mergeHistory, mergeMemory, sameList, readableHistory, readableMemory } from './merge.js';
import { getHistory, getMemory, historyChanged, replaceHistory, replaceMemory } from './store.js';

let pulled = false;
let running = null;
let again = false;
// the token the lists were last synced with in this page life, and its account
let syncedWith = null;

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

// Whether the lists still hold another account's records (the logged-in account's are not in yet).
const foreignLists = () => readSyncAccount()?.pending === true;

function noteSynced(token) {
  const owner = readSyncAccount();
  if (owner && !owner.pending) syncedWith = { account: owner.account, token };
}

async function pushOnce(token = readToken()) {
  if (!token || foreignLists()) return;
  try {
    const doc = await readDocument(token);
    const hist = mergeHistory(doc.hist, getHistory());
    const memory = mergeMemory(doc.memory, getMemory());
    await invoke('api_put_sync', { token, payload: { memory, hist } });
    noteSynced(token);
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

// Once per page life with a login: at start and after a login. Lists that hold another account's
// records are replaced by this account's document (with what was added here since the switch).
export async function pullSyncOnce() {
  if (pulled || !readToken()) return;
  pulled = true;
  try {
    const owner = readSyncAccount();
    if (owner?.pending) {
      const doc = await readDocument(readToken());
      replaceMemory(mergeMemory(readableMemory(doc.memory), getMemory()), { emptyOk: true });
      replaceHistory(mergeHistory(getHistory(), readableHistory(doc.hist)), { emptyOk: true });
      writeSyncAccount({ account: owner.account, pending: false });
      noteSynced(readToken());
      if (getHistory().some((e) => !doc.hist.some((d) => d && d.id === e.id))) await pushHistory();
      return;
    }
    // a login from before the lists named their account: the lists belong to this token's
    // account, whoever that is, so a later login as anyone is a switch
    if (!owner) writeSyncAccount({ account: 'token:' + contentHash(readToken()), pending: false });
    await pullMemory();
    const doc = await readDocument(readToken());
    const local = getHistory();
    noteSynced(readToken());
    if (!doc.hist.length && !local.length) return;
    const merged = mergeHistory(local, doc.hist);
    if (!sameList(merged, local)) {
      replaceHistory(merged, { save: false });
      historyChanged();
    } else if (!sameList(mergeHistory(doc.hist, local), doc.hist)) {
      await pushHistory();
    }
  } catch {
    // ignored: the local lists stay; the next start pulls again
    if (foreignLists()) pulled = false;
  }
}

const accountName = (account) => (typeof account === 'string' ? account.trim().toLowerCase() : '');

// After a successful login or registration as `account` (what the user typed). The first account
// takes the lists as they are; another account than the one the lists mirror gets its own: what
// this page life still has to push goes to the earlier account first, then the lists are emptied
// on the page and this account's document is pulled.
export async function loginSync(account) {
  const name = accountName(account);
  const owner = readSyncAccount();
  if (name && owner && owner.account !== name && !owner.pending) {
    if (running) await running;
    const earlier = syncedWith?.account === owner.account ? syncedWith.token : '';
    if (earlier && earlier !== readToken()) await pushOnce(earlier);
    writeSyncAccount({ account: name, pending: true });
    replaceMemory([], { save: false });
    replaceHistory([], { save: false });
  } else if (name && owner?.pending && owner.account !== name) {
    writeSyncAccount({ account: name, pending: true });
  } else if (name && !owner) {
    writeSyncAccount({ account: name, pending: false });
  }
  syncedWith = null;
  pulled = false;
  await pullSyncOnce();
}

// Test hook: a fresh page life.
export function resetSync() {
  pulled = false;
  syncedWith = null;
  running = null;
  again = false;
}

// Sync of the history and the review memory with the service's /sync document {memory, hist}.
// Only with a login; a failure ends the step and leaves the local lists as they were (a switch of
// accounts says what it had to keep back).
// A push reads the document, merges both members with the local lists (the service's first, so a
// tie keeps the service's element) and writes both, so a push never drops what another device
// added since. Pushes run one at a time; calls made meanwhile are folded into one follow-up.
// The local lists mirror one account's document (ve_sync_account): a login as another account
// never pushes them into the new account's document; they give way to that account's records,
// pulled at the login, and nothing is pushed until those are in. What the earlier account's
// document could not be given at the switch is kept on this computer for that account
// (ve_sync_kept) and comes back, and goes out, when it logs in again; so is what is made here after
// a switch while the new account's own records have not come in yet: it is that account's, stays
// on the page (also at the next start) and is merged with its document once the pull works.
// One switch at a time: a login waits until the switch of the login before it has ended.
// Every push and pull works with the token it started with: a login processed meanwhile never
// makes one of them carry these lists under the new account's token.
import { invoke } from '../bridge.js';
import { readToken, readSyncAccount, writeSyncAccount, readKeptRecords, writeKeptRecords } from '../core/storage.js';
import { showAlert } from '../core/notice.js';
import { contentHash } from '../core/hash.js';
import { mergeHistory, mergeMemory, sameList, readableHistory, readableMemory } from './merge.js';
import { getHistory, getMemory, historyChanged, replaceHistory, replaceMemory } from './store.js';

let pulled = false;
let running = null;
let again = false;
// While a login as another account is processed: the token of the account the lists still belong
// to ('' when none is known). Pushes and pulls take it in place of the new login's token.
let heldToken = null;
// The account whose kept records were put back into the lists in this page life: a push that
// succeeds for it has given them to its document.
let keptMerged = null;
// The switch of the latest login while it runs (null when none runs).
let switching = null;

export const KEPT_NOTICE = (account) =>
  `上一个账号${account && !account.startsWith('token:') ? `（${account}）` : ''}还有记录没传上云端，已留在本机；下次用这个账号登录时会自动补传。`;
export const KEPT_NOT_SAVED = '上一个账号还有记录没传上云端，本机也没能存下（本机存储可能已满），这些记录可能会丢失。';

const list = (v) => (Array.isArray(v) ? v : []);

// The token the lists are synced with now.
const listsToken = () => (heldToken !== null ? heldToken : readToken());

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

// Gives the local lists to the document of `token` (merged with what it holds) and takes back
// what the document had. Rejects with the failure; answers the payload that was written.
async function pushLists(token) {
  const doc = await readDocument(token);
  // the lists went to another account while the document was read: they are not this token's
  if (listsToken() !== token) throw new Error('the lists went to another account');
  const hist = mergeHistory(doc.hist, getHistory());
  const memory = mergeMemory(doc.memory, getMemory());
  await invoke('api_put_sync', { token, payload: { memory, hist } });
  // the lists went to another account meanwhile: nothing of this document comes into them
  if (listsToken() !== token) return { hist, memory };
  // what changed here while the requests ran is newer and stays
  const nextHist = keepLocalObjects(mergeHistory(hist, getHistory()), getHistory());
  if (!sameList(nextHist, getHistory())) replaceHistory(nextHist);
  const nextMemory = mergeMemory(memory, getMemory());
  if (!sameList(nextMemory, getMemory())) replaceMemory(nextMemory);
  return { hist, memory };
}

// Answers whether the push reached the document.
async function pushOnce(token) {
  if (!token) return false;
  if (foreignLists()) {
    keepUntilPulled();
    return false;
  }
  try {
    await pushLists(token);
    // after a login processed meanwhile, what is kept is not this push's to forget
    if (listsToken() === token && keptMerged && keptMerged === readSyncAccount()?.account) forgetKept(keptMerged);
    return true;
  } catch {
    // a failed push changes nothing here; the next change pushes again, and a login as another
    // account keeps what is left for this one
    return false;
  }
}

function push() {
  const token = listsToken();
  if (!token) return Promise.resolve();
  if (running) {
    again = true;
    return running;
  }
  running = (async () => {
    try {
      do {
        again = false;
        // the lists went to another account: what was left went out with the switch
        if (listsToken() !== token) break;
        await pushOnce(token);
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

async function pullMemoryWith(token) {
  const doc = await readDocument(token);
  if (!doc.memory.length || listsToken() !== token) return;
  const merged = mergeMemory(getMemory(), doc.memory);
  if (!sameList(merged, getMemory())) replaceMemory(merged);
}

export async function pullMemory() {
  const token = listsToken();
  if (!token) return;
  try {
    await pullMemoryWith(token);
  } catch {
    // ignored: the local list stays
  }
}

// --- records kept on this computer for an account whose document could not take them ---

function forgetKept(account) {
  const kept = readKeptRecords();
  if (Object.hasOwn(kept, account)) {
    delete kept[account];
    writeKeptRecords(kept);
  }
  if (keptMerged === account) keptMerged = null;
}

// Keeps the lists for `account` beside what was kept for it before; answers whether it was stored.
function keepFor(account, hist, memory) {
  const kept = readKeptRecords();
  const before = kept[account] ?? { hist: [], memory: [] };
  kept[account] = {
    hist: mergeHistory(hist, readableHistory(before.hist)),
    memory: mergeMemory(memory, readableMemory(before.memory)),
  };
  return writeKeptRecords(kept);
}

// What was made here while the logged-in account's own records have not come in is its own: it is
// kept for it until they do (the lists at the next start, merged with its document at the pull).
function keepUntilPulled() {
  const owner = readSyncAccount();
  if (!owner?.pending || (!getHistory().length && !getMemory().length)) return;
  keepFor(owner.account, getHistory(), getMemory());
}

// After the lists were pulled for the logged-in account: what was kept for it comes back into the
// lists and goes out to its document.
async function bringBackKept(token) {
  const owner = readSyncAccount();
  if (!owner || owner.pending) return;
  const kept = readKeptRecords()[owner.account];
  if (!kept) return;
  const hist = mergeHistory(getHistory(), readableHistory(kept.hist));
  const memory = mergeMemory(getMemory(), readableMemory(kept.memory));
  if (!sameList(memory, getMemory())) replaceMemory(memory);
  if (!sameList(hist, getHistory())) replaceHistory(hist);
  keptMerged = owner.account;
  // one push at a time: a switch waits for this one as for any other
  if (listsToken() === token) await push();
}

// Once per page life with a login: at start and after a login. Lists that hold another account's
// records are replaced by this account's document (with what was added here since the switch).
export async function pullSyncOnce() {
  const token = listsToken();
  if (pulled || !token || heldToken !== null) return;
  pulled = true;
  // a login processed while the pull ran: its own pull decides the lists
  const stale = () => listsToken() !== token;
  try {
    const owner = readSyncAccount();
    if (owner?.pending) {
      const doc = await readDocument(token);
      if (stale()) return;
      replaceMemory(mergeMemory(readableMemory(doc.memory), getMemory()), { emptyOk: true });
      replaceHistory(mergeHistory(getHistory(), readableHistory(doc.hist)), { emptyOk: true });
      writeSyncAccount({ account: owner.account, pending: false });
      if (getHistory().some((e) => !doc.hist.some((d) => d && d.id === e.id))) await pushHistory();
      await bringBackKept(token);
      return;
    }
    // a login from before the lists named their account: the lists belong to this token's
    // account, whoever that is, so a later login as anyone is a switch
    if (!owner) writeSyncAccount({ account: 'token:' + contentHash(token), pending: false });
    await pullMemoryWith(token);
    const doc = await readDocument(token);
    if (stale()) return;
    const local = getHistory();
    if (doc.hist.length || local.length) {
      const merged = mergeHistory(local, doc.hist);
      if (!sameList(merged, local)) {
        replaceHistory(merged, { save: false });
        historyChanged();
      } else if (!sameList(mergeHistory(doc.hist, local), doc.hist)) {
        await pushHistory();
      }
    }
    await bringBackKept(token);
  } catch {
    // ignored: the local lists stay; the next start pulls again
    if (foreignLists()) pulled = false;
  }
}

const accountName = (account) => (typeof account === 'string' ? account.trim().toLowerCase() : '');

// Hands the lists of `account` over before they give way to another account's: they go to its
// document with its token; what could not go (no token, offline, refused, or changed while it
// went) is kept on this computer for it and the seller is told.
async function handOver(account, token) {
  for (let tries = 0; tries < 3; tries++) {
    if (!getHistory().length && !getMemory().length) return;
    if (!token) break;
    let sent;
    try {
      sent = await pushLists(token);
    } catch {
      break;
    }
    if (sameList(mergeHistory(sent.hist, getHistory()), sent.hist) && sameList(mergeMemory(sent.memory, getMemory()), sent.memory)) {
      if (keptMerged === account) forgetKept(account);
      return;
    }
  }
  const stored = keepFor(account, getHistory(), getMemory());
  showAlert(stored ? KEPT_NOTICE(account) : KEPT_NOT_SAVED, 'err');
}

// Resolves once no switch of an earlier login runs any more. A login waits for it before its token
// replaces the earlier one: the running switch hands its lists over and pulls with the tokens it
// started with.
export async function switchesSettled() {
  while (switching) await switching;
}

// After a successful login or registration as `account` (what the user typed); `earlierToken` is
// the token the page held before this login. The first account takes the lists as they are;
// another account than the one the lists mirror gets its own: the lists go to the earlier
// account first (or are kept here for it), then they are emptied on the page and this account's
// document is pulled. A call made while an earlier switch runs starts when that one has ended.
export function loginSync(account, earlierToken = '') {
  const before = switching;
  const run = (async () => {
    if (before) await before;
    await switchLists(account, earlierToken);
  })().catch((e) => console.error('[sync] switch:', e));
  switching = run;
  run.then(() => {
    if (switching === run) switching = null;
  });
  return run;
}

async function switchLists(account, earlierToken) {
  const name = accountName(account);
  const owner = readSyncAccount();
  if (name && owner && owner.account !== name) {
    // from here until the lists are handed over, every push carries the earlier token
    heldToken = typeof earlierToken === 'string' ? earlierToken : '';
    try {
      while (running) await running;
      await handOver(owner.account, heldToken);
      writeSyncAccount({ account: name, pending: true });
      replaceMemory([], { save: false });
      replaceHistory([], { save: false });
    } finally {
      heldToken = null;
    }
  } else if (name && !owner) {
    writeSyncAccount({ account: name, pending: false });
  }
  keptMerged = null;
  pulled = false;
  await pullSyncOnce();
}

// Test hook: a fresh page life.
export function resetSync() {
  pulled = false;
  running = null;
  again = false;
  heldToken = null;
  keptMerged = null;
  switching = null;
}

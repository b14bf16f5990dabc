// Writers of the event log, the run journals and the run artifacts, and the open review run.
// Every write is fire-and-forget (a native failure never reaches the user) except saveArtifact,
// which reports whether the artifact was written. Journal lines of one run are chained, so they
// reach the disk in call order whatever order the commands answer in.
import { invoke } from '../bridge.js';
import { contentHash } from './hash.js';
import { pageState } from './page_state.js';

// The journal events that end a run.
export const CLOSING_TYPES = new Set(['run_done', 'run_error', 'run_dismissed']);

let currentRun = null;
const journalTails = new Map();
// How many lines of each run's journal could not be written (a full disk, say).
const lostJournalLines = new Map();

export function getCurrentRun() {
  return currentRun;
}

function random36(n) {
  let s = '';
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

// Run identifier families the journals know: review runs, the page's chat, diagnoses and deep
// agent runs. The workbenches journal under their batch folder instead (batchRunId).
export const RUN_FAMILIES = Object.freeze({ review: 'r', chat: 'c', diagnosis: 'd', agent: 'a' });
// Batch folders in the clip folder and the journal prefixes of the workbenches that have one.
export const BATCH_PREFIXES = Object.freeze({ clip: 'VK', remix: 'RM', studio: 'ST' });
export const BATCH_RUN_FAMILIES = Object.freeze({ clip: 'k', studio: 's' });

// A run identifier or artifact name: 1 to 80 characters of A-Z, a-z, 0-9, "_" and "-".
export function isRunId(id) {
  return typeof id === 'string' && /^[A-Za-z0-9_-]{1,80}$/.test(id);
}

// Whether a journal is a review run's (never the scheduler's, a workbench batch's or another
// flow's): "r_" and the rest of a run identifier.
export function isReviewRun(id) {
  return isRunId(id) && id.startsWith(RUN_FAMILIES.review + '_');
}

// family + "_" + now in base 36 + "_" + four random base-36 characters ("r" when none is given).
export function newRunId(family = RUN_FAMILIES.review, now = Date.now()) {
  if (!/^[a-z]$/.test(String(family))) throw new Error(`unknown run family ${family}`);
  return `${family}_${Math.trunc(now).toString(36)}_${random36(4)}`;
}

// A batch folder name: the kind's prefix, "-", the UTC month and day as four digits, "-" and three
// random base-36 characters, e.g. "VK-1213-x7q".
export function newBatchName(kind, now = Date.now()) {
  const prefix = BATCH_PREFIXES[kind];
  if (!prefix) throw new Error(`unknown batch kind ${kind}`);
  const d = new Date(now);
  const mmdd = String(d.getUTCMonth() + 1).padStart(2, '0') + String(d.getUTCDate()).padStart(2, '0');
  return `${prefix}-${mmdd}-${random36(3)}`;
}

// A new batch folder name of the kind that names no folder of the clip folder yet: a name that is
// already a folder is drawn again. Without a listing of the clip folder the first draw stands.
export async function freshBatchName(kind) {
  const taken = new Set();
  try {
    const dirs = await invoke('clip_list_dirs', { rel: '' });
    if (Array.isArray(dirs)) for (const d of dirs) if (d && typeof d.name === 'string') taken.add(d.name);
  } catch {
    // without a listing the first draw stands
  }
  let name = newBatchName(kind);
  for (let i = 0; i < 64 && taken.has(name); i++) name = newBatchName(kind);
  return name;
}

// The journal of a workbench batch: "k_" (clip) or "s_" (studio) followed by the folder name.
export function batchRunId(kind, batchName) {
  const family = BATCH_RUN_FAMILIES[kind];
  if (!family) throw new Error(`no journal for batch kind ${kind}`);
  const id = `${family}_${batchName}`;
  if (!isRunId(id)) throw new Error(`invalid batch name ${batchName}`);
  return id;
}

// Event-log lines are appended in the order they are logged: an append starts at once when none
// is under way, else after the one before it (the native side may run two calls side by side).
let eventLogTail = null;

export function logEvent(name, fields = {}) {
  const event = { event: name, ...fields };
  const send = () => {
    try {
      return Promise.resolve(invoke('append_event_log', { event })).then(
        () => undefined,
        () => undefined,
      );
    } catch {
      return Promise.resolve();
    }
  };
  const next = eventLogTail ? eventLogTail.then(send) : send();
  eventLogTail = next;
  next.then(() => {
    if (eventLogTail === next) eventLogTail = null;
  });
}

// Appends one line to the run's journal after every earlier line of that run.
function appendJournal(runId, text) {
  const prev = journalTails.get(runId) ?? Promise.resolve();
  const next = prev.then(() => invoke('journal_append', { runId, event: text })).then(
    () => undefined,
    () => {
      lostJournalLines.set(runId, (lostJournalLines.get(runId) ?? 0) + 1);
    },
  );
  journalTails.set(runId, next);
  next.then(() => {
    if (journalTails.get(runId) === next) journalTails.delete(runId);
  });
  return next;
}

function journalLine(type, fields) {
  return JSON.stringify({ t: Date.now(), type, ...fields });
}

// Appends a line the caller built (the JSON text of one object) to a run's journal, in order with
// every other line of that run.
export function journalText(runId, text) {
  if (!runId || typeof text !== 'string') return;
  appendJournal(runId, text);
}

export function journalLog(runId, type, fields = {}) {
  if (!runId) return;
  let text;
  try {
    text = journalLine(type, fields);
  } catch {
    return;
  }
  appendJournal(runId, text);
}

// Appends an event to the journal of `run`, the run a flow opened or adopted and holds; a
// closing event closes that run (and it stops being the open one).
export function runEvent(run, type, fields = {}) {
  if (!run || !run.runId) return;
  if (CLOSING_TYPES.has(type)) {
    run.closed = true;
    if (currentRun === run) currentRun = null;
  }
  let text;
  try {
    text = journalLine(type, fields);
  } catch {
    return;
  }
  appendJournal(run.runId, text);
}

// An event for the open run (for callers that hold no run of their own).
export function journalEvent(type, fields = {}) {
  runEvent(currentRun, type, fields);
}

function openRun(runId, sessionKey) {
  if (currentRun && !currentRun.closed) journalEvent('run_dismissed', { superseded: true });
  currentRun = {
    runId,
    sessionKey: sessionKey ? String(sessionKey) : '',
    startedAt: Date.now(),
    closed: false,
    transcriptSavedHash: '',
    backendSavedHash: '',
  };
  return currentRun;
}

export function startRun(sessionKey) {
  const run = openRun(newRunId(RUN_FAMILIES.review), sessionKey);
  journalEvent('run_start', { sessionKey: run.sessionKey });
  return run;
}

// Makes an existing run (one found in the journals) the open one, so that the events that follow
// go to its journal; no "run_start" is written. An open run of another id is dismissed first.
// Answers the run, or null for an identifier that is not a valid run id.
export function adoptRun(runId, sessionKey = 'resume') {
  if (!isRunId(runId)) return null;
  if (currentRun && currentRun.runId === runId && !currentRun.closed) return currentRun;
  return openRun(runId, sessionKey);
}

// How many lines of the journal of `run` could not be written so far.
export function journalLosses(run) {
  return run && run.runId ? lostJournalLines.get(run.runId) ?? 0 : 0;
}

// Resolves, once every line given so far for the journal of `run` was written or failed, with how
// many of its lines never reached the journal.
export async function settledJournalLosses(run) {
  if (!run || !run.runId) return 0;
  await journalTails.get(run.runId);
  return journalLosses(run);
}

// Writes an artifact of `run`; answers whether it was written.
export async function saveRunArtifact(run, name, content) {
  if (!run || !run.runId) return false;
  try {
    await invoke('artifact_write', { runId: run.runId, name, content });
    return true;
  } catch {
    return false;
  }
}

export function saveArtifact(name, content) {
  return saveRunArtifact(currentRun, name, content);
}

// Saves a back-end text as the artifact "backend" of `run` (the open run when none is given) when
// it differs from what this run last saved; a save of the same text already under way is shared,
// not repeated.
let backendSaving = null;
export function saveBackendArtifact(run = currentRun, text = pageState.backendText) {
  if (!run || !text) return Promise.resolve();
  const hash = contentHash(text);
  if (run.backendSavedHash === hash) return Promise.resolve();
  if (backendSaving && backendSaving.run === run && backendSaving.hash === hash) return backendSaving.done;
  const done = saveRunArtifact(run, 'backend', text).then((ok) => {
    if (backendSaving?.done === done) backendSaving = null;
    if (ok && !run.closed) {
      run.backendSavedHash = hash;
      runEvent(run, 'backend_saved', { hash, len: text.length });
    }
  });
  backendSaving = { run, hash, done };
  return done;
}

// For tests: forget the open run and pending chains.
export function resetRecords() {
  currentRun = null;
  journalTails.clear();
  lostJournalLines.clear();
  backendSaving = null;
}

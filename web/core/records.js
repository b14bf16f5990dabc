// Writers of the event log, the run journals and the run artifacts, and the open review run.
// Every write is fire-and-forget (a native failure never reaches the user) except saveArtifact,
// which reports whether the artifact was written. Journal lines of one run are chained, so they
// reach the disk in call order whatever order the commands answer in.
import { invoke } from '../bridge.js';
import { contentHash } from './hash.js';
import { pageState } from './page_state.js';

const CLOSING_TYPES = new Set(['run_done', 'run_error', 'run_dismissed']);

let currentRun = null;
const journalTails = new Map();

export function getCurrentRun() {
  return currentRun;
}

function random36(n) {
  let s = '';
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

// "r_" + now in base 36 + "_" + four random base-36 characters.
export function newRunId() {
  return `r_${Date.now().toString(36)}_${random36(4)}`;
}

export function logEvent(name, fields = {}) {
  invoke('append_event_log', { event: { event: name, ...fields } }).catch(() => {});
}

// Appends one line to the run's journal after every earlier line of that run.
function appendJournal(runId, text) {
  const prev = journalTails.get(runId) ?? Promise.resolve();
  const next = prev.then(() => invoke('journal_append', { runId, event: text })).then(
    () => undefined,
    () => undefined,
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

export function journalEvent(type, fields = {}) {
  const run = currentRun;
  if (!run) return;
  if (CLOSING_TYPES.has(type)) {
    run.closed = true;
    currentRun = null;
  }
  let text;
  try {
    text = journalLine(type, fields);
  } catch {
    return;
  }
  appendJournal(run.runId, text);
}

export function startRun(sessionKey) {
  if (currentRun && !currentRun.closed) journalEvent('run_dismissed', { superseded: true });
  currentRun = {
    runId: newRunId(),
    sessionKey: sessionKey ? String(sessionKey) : '',
    startedAt: Date.now(),
    closed: false,
    transcriptSavedHash: '',
    backendSavedHash: '',
  };
  const run = currentRun;
  journalEvent('run_start', { sessionKey: run.sessionKey });
  return run;
}

export async function saveArtifact(name, content) {
  const run = currentRun;
  if (!run) return false;
  try {
    await invoke('artifact_write', { runId: run.runId, name, content });
    return true;
  } catch {
    return false;
  }
}

// Saves the back-end text as the run's artifact "backend" when it differs from what this run last
// saved; a save of the same text already under way is shared, not repeated.
let backendSaving = null;
export function saveBackendArtifact() {
  const run = currentRun;
  const text = pageState.backendText;
  if (!run || !text) return Promise.resolve();
  const hash = contentHash(text);
  if (run.backendSavedHash === hash) return Promise.resolve();
  if (backendSaving && backendSaving.run === run && backendSaving.hash === hash) return backendSaving.done;
  const done = saveArtifact('backend', text).then((ok) => {
    if (backendSaving?.done === done) backendSaving = null;
    if (ok && currentRun === run && !run.closed) {
      run.backendSavedHash = hash;
      journalEvent('backend_saved', { hash, len: text.length });
    }
  });
  backendSaving = { run, hash, done };
  return done;
}

// For tests: forget the open run and pending chains.
export function resetRecords() {
  currentRun = null;
  journalTails.clear();
  backendSaving = null;
}

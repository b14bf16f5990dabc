// What the run records keep of earlier review runs: their journals and the texts saved with them
// (the transcript, the back-end text and the report), read through the native journal and
// artifact commands. A later page life finds a review's texts here. A list of runs that cannot be
// read is a failure of its own; so is a run whose journal, transcript or the fields its saved
// transcript is read by cannot be read: a look-up hands such a run to its caller with what could be
// read of it, never as a run that holds nothing.
import { invoke } from '../bridge.js';
import { errorText } from './errors.js';
import { contentHash } from './hash.js';
import { isReviewRun } from './records.js';

// How many of the newest review runs a look-up reads at most.
export const RUNS_LOOKED_AT = 200;

// The failure of a look-up whose list of review runs could not be read, with its cause.
export const runsNotReadText = (cause) => `复盘过的场次记录读不出来：${cause}`;
// The failure of one review run that could not be read: which part of it, and why.
export const runNotReadText = (runId, part, cause) => runsNotReadText(`${runId} 的${part}（${cause}）`);

const isEvent = (e) => e !== null && typeof e === 'object' && !Array.isArray(e) && typeof e.type === 'string';

// A field of a journal event as text: a text, or a number or truth value as written; "" when it is
// absent; null for anything else (an object, a list), which reads as no text.
function fieldText(v) {
  if (v === undefined || v === null) return '';
  if (typeof v === 'string') return v;
  return typeof v === 'number' || typeof v === 'boolean' ? String(v) : null;
}

// The review runs of the journal list, newest first, as {runs}; {error} (the failure's sentence)
// when the list cannot be read, which is no empty list.
export async function reviewRuns() {
  let list;
  try {
    list = await invoke('journal_list', {});
  } catch (e) {
    return { error: runsNotReadText(errorText(e) || '没有回应') };
  }
  if (!Array.isArray(list)) return { error: runsNotReadText('列表读出来不是列表') };
  const runs = list
    .filter((r) => r && isReviewRun(r.run_id))
    .sort((a, b) => (Number(b.updated_ms) || 0) - (Number(a.updated_ms) || 0))
    .slice(0, RUNS_LOOKED_AT);
  return { runs };
}

// A run's journal events as {events}, or {error} (the failure's sentence) when the journal cannot
// be read.
async function readRunEvents(runId) {
  let read;
  try {
    read = await invoke('journal_read', { runId });
  } catch (e) {
    return { error: runNotReadText(runId, '事件记录', errorText(e) || '没有回应') };
  }
  if (!Array.isArray(read)) return { error: runNotReadText(runId, '事件记录', '读出来不是列表') };
  return { events: read.filter(isEvent) };
}

// An artifact as {text} (null when it does not exist), or {error} when it cannot be read.
async function readArtifact(runId, name, part) {
  let text;
  try {
    text = await invoke('artifact_read', { runId, name });
  } catch (e) {
    return { error: runNotReadText(runId, part, errorText(e) || '没有回应') };
  }
  if (text !== null && text !== undefined && typeof text !== 'string') return { error: runNotReadText(runId, part, '读出来不是文字') };
  return { text: text ?? null };
}

// An artifact's text, or null when it cannot be read.
export async function readRunArtifact(runId, name) {
  return (await readArtifact(runId, name, name)).text ?? null;
}

export function lastOfType(events, type) {
  for (let i = events.length - 1; i >= 0; i--) if (events[i].type === type) return events[i];
  return null;
}

// The record of the broadcast a run reviewed, from its last "transcript_saved"; null when the
// journal names none (or names it in fields that are no text).
export function broadcastRecordOf(events) {
  const saved = lastOfType(events, 'transcript_saved');
  const roomId = fieldText(saved?.room_id) ?? '';
  const startTime = fieldText(saved?.start_time) ?? '';
  return roomId || startTime ? { room_id: roomId, start_time: startTime, title: '' } : null;
}

// The fields of a "transcript_saved" event that the saved texts are read by.
const SAVED_FIELDS = ['room_id', 'start_time', 'hash', 't'];

// A run's saved texts, read from its events: {texts: {runId, events, transcript, backendText,
// record, savedAt}} (savedAt: when the transcript was saved, ms); {} when it saved no transcript
// (none saved, a blank one, or one that is no longer the text saved); {unread: {runId, record,
// transcript, error}} when its transcript cannot be read or its "transcript_saved" holds a field
// that is no text (a damaged journal): what could be read of it (its broadcast record, its
// transcript; null when not read) and the failure's sentence.
async function savedTexts(runId, events) {
  const saved = lastOfType(events, 'transcript_saved');
  if (!saved) return {};
  const record = broadcastRecordOf(events);
  const damaged = SAVED_FIELDS.find((name) => fieldText(saved[name]) === null);
  const read = await readArtifact(runId, 'transcript', '逐字稿');
  if (read.error || damaged) {
    const error = read.error ?? runNotReadText(runId, '事件记录', `${damaged} 不是文字`);
    return { unread: { runId, record, transcript: read.text ?? null, error } };
  }
  const transcript = read.text;
  if (transcript === null || !transcript.trim()) return {};
  if (saved.hash && contentHash(transcript) !== saved.hash) return {};
  const backend = lastOfType(events, 'backend_saved') ? await readRunArtifact(runId, 'backend') : null;
  return {
    texts: {
      runId,
      events,
      transcript,
      backendText: backend ?? '',
      record,
      savedAt: Number(saved.t) || 0,
    },
  };
}

// One review run read: as savedTexts, and {unread: {runId, record: null, transcript: null, error}}
// when its journal cannot be read.
async function readSavedRun(runId) {
  const { events, error } = await readRunEvents(runId);
  return error ? { unread: { runId, record: null, transcript: null, error } } : savedTexts(runId, events);
}

// Whether a review run reads now: its journal, and the transcript it saved with the fields it is
// read by.
export async function runReadsNow(runId) {
  return !(await readSavedRun(runId)).unread;
}

// The saved texts of the review run that wrote the report with this hash and reviewed the
// transcript with `transcriptHash` (of the trimmed text; any transcript when not given); null when
// no run holds it or the list of runs cannot be read (its callers then use the page's own texts,
// or look again later). A run that cannot be read is passed over.
export async function findRunOfReport(reportHash, transcriptHash = '') {
  if (!reportHash) return null;
  for (const r of (await reviewRuns()).runs ?? []) {
    const events = (await readRunEvents(r.run_id)).events ?? [];
    if (!events.some((e) => e.type === 'report_saved' && e.hash === reportHash)) continue;
    const { texts } = await savedTexts(r.run_id, events);
    if (!texts) continue;
    if (transcriptHash && contentHash(texts.transcript.trim()) !== transcriptHash) continue;
    return texts;
  }
  return null;
}

// When a row of the journal list says its journal was last written (ms); 0 when its time cannot be
// read, as the native list answers a time it cannot read.
const rowTime = (r) => {
  const ms = Number(r.updated_ms);
  return Number.isFinite(ms) && ms > 0 ? ms : 0;
};

// The newest of `runs` (rows of reviewRuns(), newest first) that saved a transcript (and, when
// `accept` is given, whose texts it accepts), as {texts} (null when none did), with `unread`: the
// runs that could not be read and may be newer than it, newest first (as savedTexts tells them):
// those before it in the list, those written at the same time, and those whose time cannot be read
// (all of them when none was found).
export async function latestReviewedRun(runs, accept = null) {
  const unread = [];
  let found = null;
  let foundAt = 0;
  for (const r of runs) {
    const at = rowTime(r);
    // past the newest found, only a run that may be newer than it is read
    if (found && at !== 0 && at < foundAt) continue;
    const run = await readSavedRun(r.run_id);
    if (run.unread) unread.push(run.unread);
    else if (!found && run.texts && (typeof accept !== 'function' || accept(run.texts))) {
      found = run.texts;
      foundAt = at;
    }
  }
  return { texts: found, unread };
}

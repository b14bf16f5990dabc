// What the run records keep of earlier review runs: their journals and the texts saved with them
// (the transcript, the back-end text and the report), read through the native journal and
// artifact commands. A later page life finds a review's texts here. A list of runs that cannot be
// read is a failure of its own; a run whose journal or texts cannot be read holds nothing.
import { invoke } from '../bridge.js';
import { errorText } from './errors.js';
import { contentHash } from './hash.js';
import { isReviewRun } from './records.js';

// How many of the newest review runs a look-up reads at most.
export const RUNS_LOOKED_AT = 200;

// The failure of a look-up whose list of review runs could not be read, with its cause.
export const runsNotReadText = (cause) => `复盘过的场次记录读不出来：${cause}`;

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

export async function readRunEvents(runId) {
  try {
    const read = await invoke('journal_read', { runId });
    return Array.isArray(read) ? read.filter(isEvent) : [];
  } catch {
    return [];
  }
}

// An artifact's text, or null when it cannot be read.
export async function readRunArtifact(runId, name) {
  try {
    const text = await invoke('artifact_read', { runId, name });
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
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

// A run's saved texts: {runId, events, transcript, backendText, record, savedAt} (savedAt: when the
// transcript was saved, ms); null without a saved transcript, and for a run whose
// "transcript_saved" holds a field that is no text (a damaged journal): that run holds nothing.
async function savedTexts(runId, events) {
  const saved = lastOfType(events, 'transcript_saved');
  if (!saved || SAVED_FIELDS.some((name) => fieldText(saved[name]) === null)) return null;
  const transcript = await readRunArtifact(runId, 'transcript');
  if (transcript === null || !transcript.trim()) return null;
  if (saved.hash && contentHash(transcript) !== saved.hash) return null;
  const backend = lastOfType(events, 'backend_saved') ? await readRunArtifact(runId, 'backend') : null;
  return {
    runId,
    events,
    transcript,
    backendText: backend ?? '',
    record: broadcastRecordOf(events),
    savedAt: Number(saved.t) || 0,
  };
}

// The saved texts of the review run that wrote the report with this hash and reviewed the
// transcript with `transcriptHash` (of the trimmed text; any transcript when not given); null when
// no run holds it or the list of runs cannot be read (its callers then use the page's own texts,
// or look again later).
export async function findRunOfReport(reportHash, transcriptHash = '') {
  if (!reportHash) return null;
  for (const r of (await reviewRuns()).runs ?? []) {
    const events = await readRunEvents(r.run_id);
    if (!events.some((e) => e.type === 'report_saved' && e.hash === reportHash)) continue;
    const texts = await savedTexts(r.run_id, events);
    if (!texts) continue;
    if (transcriptHash && contentHash(texts.transcript.trim()) !== transcriptHash) continue;
    return texts;
  }
  return null;
}

// The saved texts of the newest of `runs` (rows of reviewRuns()) that saved a transcript (and, when
// `accept` is given, whose texts it accepts); null when none did.
export async function latestReviewedRun(runs, accept = null) {
  for (const r of runs) {
    const texts = await savedTexts(r.run_id, await readRunEvents(r.run_id));
    if (texts && (typeof accept !== 'function' || accept(texts))) return texts;
  }
  return null;
}

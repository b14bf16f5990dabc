// What the run records keep of earlier review runs: their journals and the texts saved with them
// (the transcript, the back-end text and the report), read through the native journal and
// artifact commands. A later page life finds a review's texts here. Any failure reads as nothing.
import { invoke } from '../bridge.js';
import { contentHash } from './hash.js';
import { isReviewRun } from './records.js';

// How many of the newest review runs a look-up reads at most.
export const RUNS_LOOKED_AT = 200;

const asText = (v) => (v === undefined || v === null ? '' : String(v));
const isEvent = (e) => e !== null && typeof e === 'object' && !Array.isArray(e) && typeof e.type === 'string';

// The review runs of the journal list, newest first; [] when the list cannot be read.
export async function reviewRuns() {
  try {
    const list = await invoke('journal_list', {});
    if (!Array.isArray(list)) return [];
    return list
      .filter((r) => r && isReviewRun(r.run_id))
      .sort((a, b) => (Number(b.updated_ms) || 0) - (Number(a.updated_ms) || 0))
      .slice(0, RUNS_LOOKED_AT);
  } catch {
    return [];
  }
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
// journal names none.
export function broadcastRecordOf(events) {
  const saved = lastOfType(events, 'transcript_saved');
  const roomId = asText(saved?.room_id);
  const startTime = asText(saved?.start_time);
  return roomId || startTime ? { room_id: roomId, start_time: startTime, title: '' } : null;
}

// A run's saved texts: {runId, events, transcript, backendText, record, savedAt} (savedAt: when the
// transcript was saved, ms); null without a saved transcript.
async function savedTexts(runId, events) {
  const saved = lastOfType(events, 'transcript_saved');
  if (!saved) return null;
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
// no run holds it.
export async function findRunOfReport(reportHash, transcriptHash = '') {
  if (!reportHash) return null;
  for (const r of await reviewRuns()) {
    const events = await readRunEvents(r.run_id);
    if (!events.some((e) => e.type === 'report_saved' && e.hash === reportHash)) continue;
    const texts = await savedTexts(r.run_id, events);
    if (!texts) continue;
    if (transcriptHash && contentHash(texts.transcript.trim()) !== transcriptHash) continue;
    return texts;
  }
  return null;
}

// The saved texts of the newest review run that saved a transcript (and, when `accept` is given,
// whose texts it accepts); null when none did. `runs`: the rows of reviewRuns() to go over (all of
// them, read afresh, when not given).
export async function latestReviewedRun(accept = null, runs = null) {
  for (const r of runs ?? (await reviewRuns())) {
    const texts = await savedTexts(r.run_id, await readRunEvents(r.run_id));
    if (texts && (typeof accept !== 'function' || accept(texts))) return texts;
  }
  return null;
}

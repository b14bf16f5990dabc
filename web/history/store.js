// The page's two review record lists: the history of finished reports (ve_hist) and the review
// memory (ve_review_memory). This module is their only writer. Each is read once at start; what
// cannot be read of a damaged value is left out, and nothing is written back until the list
// changes. Every write stores the whole list; a failed write keeps the list in memory.
import { KEYS, readHistory, readReviewMemory, readSyncAccount, readKeptRecords, writeList } from '../core/storage.js';
import { contentHash } from '../core/hash.js';
import { detectSessionMeta, firstRealDay } from '../core/session_meta.js';
import { pageState } from '../core/page_state.js';
import { byId } from '../core/dom.js';
import { showAlert } from '../core/notice.js';
import { broadcastAnchor, dayOf, sameBroadcastEntry } from '../core/broadcast.js';
import { extractMetricAnchors, reviewedBroadcastKey } from '../review/metrics.js';
import { isCompetitorSampling } from '../pipeline/competitor.js';
import { conclusionLine, reportSection, sectionNote } from '../report/parse.js';
import { mergeMemory, newHistoryId, readableHistory, readableMemory } from './merge.js';
import { pushHistory, pushMemory } from './sync.js';

export const UNTITLED = '未命名复盘';
// Said whenever the history list could not be written to local storage (the list stays in memory).
export const HISTORY_NOT_SAVED = '没能存进本机历史（本机存储可能已满）。';

let hist = [];
let memory = [];
let currentId = null;
// the entry a running verification will fill (its list badge reads "进行中")
let fillingId = null;
const changeHooks = new Set();

// Reads both lists from local storage (once at start; tests call it again).
// Lists that still hold another account's records (a login as another account whose own records
// have not arrived yet) are not shown; what that account has kept on this computer is.
export function loadRecordLists() {
  const owner = readSyncAccount();
  const kept = owner?.pending ? readKeptRecords()[owner.account] : null;
  hist = readableHistory(owner?.pending ? kept?.hist ?? [] : readHistory());
  memory = readableMemory(owner?.pending ? kept?.memory ?? [] : readReviewMemory());
  currentId = null;
  fillingId = null;
}
loadRecordLists();

// The live history list (tombstones included); callers that change an entry call historyChanged().
export function getHistory() {
  return hist;
}
export function liveHistory() {
  return hist.filter((e) => !e.deleted);
}
export function getMemory() {
  return memory;
}
export function currentHistoryId() {
  return currentId;
}
export function setCurrentHistoryId(id) {
  currentId = id ?? null;
}
export function entryInProgress() {
  return fillingId;
}
// Set by the flow that will write into an existing entry while it runs, cleared when it ends.
export function setEntryInProgress(id) {
  fillingId = id ?? null;
}

// Run after every history change (the list's redraw, the search corpus cache); returns the undo.
export function onHistoryChange(fn) {
  changeHooks.add(fn);
  return () => changeHooks.delete(fn);
}

function runHooks() {
  for (const fn of [...changeHooks]) {
    try {
      fn();
    } catch (e) {
      console.error('[history] change hook:', e);
    }
  }
}

// Writes the history list; a write that fails is said to the user. Answers whether it was kept.
function saveHistory({ emptyOk = false } = {}) {
  const saved = writeList(KEYS.hist, hist, { emptyOk });
  if (!saved) showAlert(HISTORY_NOT_SAVED, 'err');
  return saved;
}

// Replaces the history list (sync); saves and redraws but does not push. `emptyOk`: an empty list
// may replace a stored one (another account's records giving way).
export function replaceHistory(list, { save = true, emptyOk = false } = {}) {
  hist = list;
  if (save) saveHistory({ emptyOk });
  runHooks();
}

export function replaceMemory(list, { save = true, emptyOk = false } = {}) {
  memory = list;
  if (save) writeList(KEYS.memory, memory, { emptyOk });
}

// Answers whether the list was written to local storage.
export function historyChanged() {
  const saved = saveHistory();
  runHooks();
  pushHistory();
  return saved;
}

// The transcript text a review was made from, as the hashes see it: the one the review flow holds,
// trimmed. The review run, history and resume compare hashes of this text.
export function reviewedTranscript() {
  return pageState.rawTranscript.trim();
}

const TITLE_DATE = /(20\d{2})[-/.](\d{1,2})[-/.](\d{1,2})/g;
const pad2 = (n) => String(n).padStart(2, '0');

// The title of a review: the broadcast's anchor (its record's member, else the one the transcript
// names, else the one the record's title names; after the transcript's date), else "复盘" and the
// broadcast's day. `source` is what the review holds: {transcript, meta}; without a transcript the
// one the page holds (or the input box) is read, without a broadcast record the day is today's.
export function defaultReviewTitle(now = new Date(), source = {}) {
  let text = typeof source.transcript === 'string' ? source.transcript : pageState.rawTranscript;
  if (!text && typeof source.transcript !== 'string') text = byId('fTranscript')?.value?.trim() ?? '';
  // only a name the record or the text gives (speech after "主播：" is none)
  const anchor = broadcastAnchor(source.meta, text);
  if (anchor) {
    const date = firstRealDay(text, TITLE_DATE, (g) => [g[1], g[2], g[3]]);
    return (date ? date[0] + ' ' : '') + anchor;
  }
  const day = dayOf(source.meta?.start_time);
  if (day) return `复盘 ${day.slice(-5)}`;
  return `复盘 ${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

const given = (v) => typeof v === 'string';

// A new entry of a finished review, put first and made current. `context` is what the review
// holds: {transcript, backendText, meta} (meta: the broadcast record {room_id, start_time, title});
// what it leaves out is read from the page. A number in its place is the time (older callers).
// The answer carries `saved` (not stored): false when local storage did not keep the list.
export function createHistoryEntry(report, verdict, context = {}, now = Date.now()) {
  if (typeof context === 'number') {
    now = context;
    context = {};
  }
  const { transcript, backendText, meta } = context ?? {};
  const title = defaultReviewTitle(new Date(now), { transcript, meta }) || UNTITLED;
  const body = report === null || report === undefined ? '' : String(report);
  const record = verdict
    ? {
        tag: verdict.tag,
        text: verdict.text,
        reportHash: contentHash(body),
        transcriptHash: contentHash(given(transcript) ? transcript.trim() : reviewedTranscript()),
        backendHash: contentHash(given(backendText) ? backendText : pageState.backendText),
      }
    : null;
  const entry = { id: newHistoryId(now), title, updated: now, body, verdict: record };
  hist.unshift(entry);
  currentId = entry.id;
  const saved = historyChanged();
  Object.defineProperty(entry, 'saved', { value: saved, writable: true, configurable: true, enumerable: false });
  const header = byId('hdrTitle');
  if (header) header.textContent = title;
  return entry;
}

const cut = (text, n) => Array.from(text).slice(0, n).join('');

// The memory entries a finished review adds (none when the report gives nothing to keep).
// `context` as storeMemoryFromReview's.
export function memoryFromReview(transcript, report, scope, now = Date.now(), context = {}) {
  const derived = scope === 'full' || scope === 'infer';
  const metrics = scope !== 'infer';
  const text = typeof transcript === 'string' ? transcript : '';
  const body = typeof report === 'string' ? report : '';
  const meta = detectSessionMeta(text);
  const broadcast = context.meta !== undefined ? context.meta : pageState.sessionMeta;
  const figures = extractMetricAnchors(given(context.backendText) ? context.backendText : pageState.backendText);
  const { metrics: anchors, src, ...base } = reviewedBroadcastKey(meta, broadcast, figures, text);
  const added = [];
  if (metrics && anchors.length) {
    added.push({ ...base, kind: 'metrics', content: '本场指标锚点', src, metrics: anchors, t: now });
  }
  if (derived) {
    // the report's sections as the view reads them
    const conclusion = conclusionLine(body);
    if (conclusion) added.push({ ...base, kind: 'behavior', content: cut('值得复用: ' + conclusion, 120), src, t: now });
    // "### 合规红线（未发现）" over "- 无" found nothing: the heading's note is read with the section
    const compliance = reportSection(body, '合规红线');
    if (compliance && !(sectionNote(body, '合规红线') + '\n' + compliance).includes('未发现')) {
      const content = cut(compliance.replaceAll('###', '').replaceAll('合规红线', '').trim(), 120);
      added.push({ ...base, kind: '合规', content, src, t: now });
    }
  }
  return added;
}

// Adds what a finished review leaves to the memory. `context` is what the review holds:
// {backendText, meta} (meta: the broadcast record); what it leaves out is read from the page.
export function storeMemoryFromReview(transcript, report, scope, context = {}) {
  // a competitor's room is no broadcast of the shop's, whichever flow reviewed it
  if (isCompetitorSampling(transcript)) return;
  try {
    const added = memoryFromReview(transcript, report, scope, Date.now(), context ?? {});
    if (!added.length) return;
    // A broadcast reviewed again keeps one entry of each kind: the newer review's, in the place
    // (and with the time) of the one it replaces, so that a synced copy of that one is the same
    // entry to the merge rather than a second one.
    const same = (old, e) => e.kind === old.kind && sameBroadcastEntry(old, e);
    for (const e of added) {
      const earlier = memory.find((old) => same(old, e));
      if (earlier && Number.isFinite(earlier.t)) e.t = earlier.t;
    }
    const kept = memory.filter((old) => !added.some((e) => same(old, e)));
    replaceMemory(mergeMemory(kept, added));
    pushMemory();
  } catch (e) {
    console.error('[history] memory from review:', e);
  }
}

// The page's two review record lists: the history of finished reports (ve_hist) and the review
// memory (ve_review_memory). This module is their only writer. Each is read once at start; what
// cannot be read of a damaged value is left out, and nothing is written back until the list
// changes. Every write stores the whole list; a failed write keeps the list in memory.
import { KEYS, readHistory, readReviewMemory, writeJson } from '../core/storage.js';
import { contentHash } from '../core/hash.js';
import { detectSessionMeta } from '../core/session_meta.js';
import { pageState } from '../core/page_state.js';
import { byId } from '../core/dom.js';
import { extractMetricAnchors } from '../review/metrics.js';
import { mergeMemory, newHistoryId, readableHistory, readableMemory } from './merge.js';
import { pushHistory, pushMemory } from './sync.js';

export const UNTITLED = '未命名复盘';

let hist = [];
let memory = [];
let currentId = null;
const changeHooks = new Set();

// Reads both lists from local storage (once at start; tests call it again).
export function loadRecordLists() {
  hist = readableHistory(readHistory());
  memory = readableMemory(readReviewMemory());
  currentId = null;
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

// Replaces the history list (sync); saves and redraws but does not push.
export function replaceHistory(list, { save = true } = {}) {
  hist = list;
  if (save) writeJson(KEYS.hist, hist);
  runHooks();
}

export function replaceMemory(list) {
  memory = list;
  writeJson(KEYS.memory, memory);
}

export function historyChanged() {
  writeJson(KEYS.hist, hist);
  runHooks();
  pushHistory();
}

// The transcript text a review was made from, as the hashes see it: the one the review flow holds,
// trimmed. The review run, history and resume compare hashes of this text.
export function reviewedTranscript() {
  return pageState.rawTranscript.trim();
}

const TITLE_ANCHOR = /主播[：: ]?([^\s，。；,;]{2,12})/;
const TITLE_DATE = /20\d{2}[-/.]\d{1,2}[-/.]\d{1,2}/;
const pad2 = (n) => String(n).padStart(2, '0');

export function defaultReviewTitle(now = new Date()) {
  let text = pageState.rawTranscript;
  if (!text) text = byId('fTranscript')?.value?.trim() ?? '';
  const anchor = TITLE_ANCHOR.exec(text);
  if (anchor) {
    const date = TITLE_DATE.exec(text);
    return (date ? date[0] + ' ' : '') + anchor[1];
  }
  return `复盘 ${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
}

export function createHistoryEntry(report, verdict, now = Date.now()) {
  const title = defaultReviewTitle(new Date(now)) || UNTITLED;
  const body = report === null || report === undefined ? '' : String(report);
  const record = verdict
    ? {
        tag: verdict.tag,
        text: verdict.text,
        reportHash: contentHash(body),
        transcriptHash: contentHash(reviewedTranscript()),
        backendHash: contentHash(pageState.backendText),
      }
    : null;
  const entry = { id: newHistoryId(now), title, updated: now, body, verdict: record };
  hist.unshift(entry);
  currentId = entry.id;
  historyChanged();
  const header = byId('hdrTitle');
  if (header) header.textContent = title;
  return entry;
}

const cut = (text, n) => Array.from(text).slice(0, n).join('');
const CONCLUSION = /###[ \t]*一句话结论[ \t]*\r?\n\s*([^\n#]*)/;
const COMPLIANCE = /###[ \t]*合规红线([\s\S]*?)(?=\n###|$)/;

// The memory entries a finished review adds (none when the report gives nothing to keep).
export function memoryFromReview(transcript, report, scope, now = Date.now()) {
  const derived = scope === 'full' || scope === 'infer';
  const metrics = scope !== 'infer';
  const text = typeof transcript === 'string' ? transcript : '';
  const body = typeof report === 'string' ? report : '';
  const meta = detectSessionMeta(text);
  const base = {
    anchor: meta.anchor || meta.store || '未知',
    store: meta.store,
    room: pageState.sessionMeta?.room_id ? String(pageState.sessionMeta.room_id) : '',
  };
  const added = [];
  let anchors = extractMetricAnchors(pageState.backendText);
  if (!anchors.length) anchors = extractMetricAnchors(text).slice(0, 8);
  if (metrics && anchors.length) {
    added.push({ ...base, kind: 'metrics', content: '本场指标锚点', src: meta.date, metrics: anchors, t: now });
  }
  if (derived) {
    const conclusion = CONCLUSION.exec(body)?.[1]?.trim();
    if (conclusion) added.push({ ...base, kind: 'behavior', content: cut('值得复用: ' + conclusion, 120), src: meta.date, t: now });
    const compliance = COMPLIANCE.exec(body);
    if (compliance && !compliance[0].includes('未发现')) {
      const content = cut(compliance[1].replaceAll('###', '').replaceAll('合规红线', '').trim(), 120);
      added.push({ ...base, kind: '合规', content, src: meta.date, t: now });
    }
  }
  return added;
}

export function storeMemoryFromReview(transcript, report, scope) {
  try {
    const added = memoryFromReview(transcript, report, scope);
    if (!added.length) return;
    replaceMemory(mergeMemory(memory, added));
    pushMemory();
  } catch (e) {
    console.error('[history] memory from review:', e);
  }
}

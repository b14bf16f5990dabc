// The evidence a review model sees: the data gate for captured texts, the budgets, the evidence
// text with its caliber note, the whole user message of a review, the knowledge block of a system
// prompt, and the content hash that tells saved texts apart.
import { contentHash } from '../core/hash.js';
import { pageState } from '../core/page_state.js';
import { readCustomViolations, readReviewMemory } from '../core/storage.js';
import { detectSessionMeta } from '../core/session_meta.js';
import { broadcastDay, broadcastAnchor, broadcastLabel, sameBroadcastEntry } from '../core/broadcast.js';
import {
  TRANSCRIPT_BUDGET,
  TRANSCRIPT_TAIL,
  BACKEND_BUDGET,
  HISTORY_BLOCK_BUDGET,
  KB_INJECT_LIMIT,
  truncateMiddle,
  truncateTail,
} from './budgets.js';
import { complianceScanBlock } from './scans.js';
import { historyReferenceBlock } from './prompts.js';
import { shopBaseline, baselineBlock, factorBlock, extractMetricAnchors, reviewedBroadcastKey } from './metrics.js';
import { carryOverBlock } from '../ledger/actions.js';

export { contentHash, TRANSCRIPT_BUDGET, TRANSCRIPT_TAIL, BACKEND_BUDGET, HISTORY_BLOCK_BUDGET, KB_INJECT_LIMIT, truncateMiddle, truncateTail };

// --- the data gate ---

const MENU_WORDS = ['登录', '扫码', '密码', '验证码', '首页', '设置', '帮助中心', '客服', '搜索'];

// Every run that starts with a digit and goes on over digits and separators, read with the
// separators removed (so 1.5 reads as 15).
function numbersIn(text) {
  const out = [];
  for (const run of text.match(/[0-9][0-9,，.]*/g) || []) {
    // A run of digits always reads as a number; a very long one only as Infinity, still not 0.
    const n = Number(run.replace(/[,，.]/g, ''));
    if (!Number.isNaN(n)) out.push(n);
  }
  return out;
}

// null when a captured text may be used, else the sentence that says why not.
export function checkCaptureText(text, kind) {
  const backend = kind === 'backend';
  const name = backend ? '后台数据' : '字幕';
  const min = backend ? 100 : 60;
  if (typeof text !== 'string' || text.trim() === '') {
    return `取数失败：取到的${name}是空的——多半是页面没加载完或还没登录，请重试一次。`;
  }
  const len = text.trim().length;
  if (len < min) return `取数失败：取到的${name}太短（只有 ${len} 字）——可能还没登录或没选对场次，请重试。`;
  const numbers = numbersIn(text);
  if (numbers.length >= 3 && numbers.every((n) => n === 0)) {
    return `取数失败：取到的${name}里数字全是 0——页面可能还没加载出真实数据，稍等几秒再试一次。`;
  }
  if (numbers.length === 0 && MENU_WORDS.some((w) => text.includes(w))) {
    return '取数失败：读到的是页面上的登录/菜单文字，不是直播数据——请先在弹出的页面里登录，再试一次。';
  }
  return null;
}

// --- the evidence text ---

// The budget record of the latest evidence (null before the first build).
export let ctxBudget = null;

export function getCtxBudget() {
  return ctxBudget;
}

export const CALIBER_NOTE =
  '下列后台文本来自罗盘缓存（=抓取那一刻罗盘页显示的场次，通常是最近一场；缓存较早时可能并非所选场）。后台数字的日期/场次与所选场对不上时，报告必须声明这一缺口，不得把后台数字直接安到所选场次头上。后台文本里若带「较近7天」类对比，那是罗盘平台口径；「近15场基线」是本机逐场统计口径——两者不是一回事，报告引用任一对比都必须写清窗口来源，禁止混用。';

// The note for figures the local assistant read for the day of the broadcast under review: they
// are that broadcast's own, so the model is not told to doubt them.
export const DAY_CALIBER_NOTE =
  '下列后台文本是本机助手按所选场次的日期读到的，就是这一场的后台数据。后台文本里若带「较近7天」类对比，那是罗盘平台口径；「近15场基线」是本机逐场统计口径——两者不是一回事，报告引用任一对比都必须写清窗口来源，禁止混用。';

// Figures read for a broadcast of its own (not "the latest" as Compass showed it).
const readForItsDay = (broadcast) => !!broadcast && !broadcast.latest && typeof broadcast.date === 'string' && broadcast.date.length === 10;

function broadcastMark(meta) {
  if (!meta || !meta.start_time) return '本次未识别到所选场次标识。';
  return `所选场次：${meta.room_id ? meta.room_id + ' ' : ''}${meta.start_time}${meta.title ? '「' + meta.title + '」' : ''}。`;
}

const asText = (v) => (typeof v === 'string' ? v : '');

// Said beside figures that go with a text naming no day of its own: whose they are, and that they
// are not to be taken for this broadcast's.
export const unmatchedNote = (broadcast) =>
  `这段逐字稿没写日期和场次，下列后台文本是先前为${broadcastLabel(broadcast)}读到的，核对不了是不是同一场：报告引用其中任何数字都必须写明「未核对场次」，不得当作本场数据。`;

// The section that stands in for the back-end figures when those of the broadcast under review
// could not be read: the report names the gap instead of taking another broadcast's figures.
export const BACKEND_GAP_SECTION =
  '\n\n## 本场后台数据\n本场的后台经营数据这次没能读到（读取失败，或读到的不是这一场），下文没有本场后台数字。\n' +
  '> 纪律：报告的数据缺口一节必须写明「本场后台数据没能读到」；禁止编造或估算后台数字，也禁止把别的场次的后台数字当作本场数据。';

// The back-end text under review and whether its figures are missing. `deps.backend` is what the
// review holds: {text, broadcast} read for the broadcast under review, or null when that
// broadcast's figures could not be read. Without it the page's text is used; an empty page text
// kept with a broadcast says that broadcast's figures could not be read.
function backendInput(deps) {
  if ('backend' in deps) {
    const text = asText(deps.backend?.text);
    return { backendText: text, backendGap: !text, backendBroadcast: deps.backend?.broadcast ?? null, backendUnmatched: !!text && deps.backend?.unmatched === true };
  }
  if (deps.backendText !== undefined) {
    const text = asText(deps.backendText);
    return { backendText: text, backendGap: !!deps.backendGap, backendBroadcast: deps.backendBroadcast ?? null, backendUnmatched: !!text && deps.backendUnmatched === true };
  }
  const text = pageState.backendText;
  return { backendText: text, backendGap: !text && pageState.backendBroadcast !== null, backendBroadcast: pageState.backendBroadcast };
}

// What the evidence reads of the page besides the transcript; tests pass their own.
function pageInputs(deps = {}) {
  return {
    ...backendInput(deps),
    sessionMeta: deps.sessionMeta !== undefined ? deps.sessionMeta : pageState.sessionMeta,
    customViolations: deps.customViolations ?? readCustomViolations(),
    memory: deps.memory ?? readReviewMemory(),
    now: deps.now ?? Date.now(),
    detectSessionMeta: deps.detectSessionMeta ?? detectSessionMeta,
    carryOverBlock: deps.carryOverBlock ?? carryOverBlock,
  };
}

// The transcript and the back-end text within their budgets, with the caliber note and the
// compliance scan block; sets ctxBudget.
export function buildEvidenceText(transcript, deps) {
  const page = pageInputs(deps);
  const rawTranscript = asText(transcript);
  const rawBackend = asText(page.backendText);
  const tr = truncateMiddle(rawTranscript, TRANSCRIPT_BUDGET, TRANSCRIPT_TAIL);
  const be = truncateTail(rawBackend, BACKEND_BUDGET);
  ctxBudget = {
    total: tr.text.length + be.text.length,
    rawTotal: rawTranscript.length + rawBackend.length,
    truncated: tr.capped || be.capped,
    transcriptLen: rawTranscript.length,
    backendLen: rawBackend.length,
  };
  let text = '## 逐字稿\n' + tr.text;
  if (rawBackend !== '') {
    text +=
      '\n\n## 本场后台数据（罗盘 live_review 原文，只认明确出现的数字）\n> 口径提醒：' +
      broadcastMark(page.sessionMeta) +
      (page.backendUnmatched ? unmatchedNote(page.backendBroadcast) + CALIBER_NOTE : readForItsDay(page.backendBroadcast) ? DAY_CALIBER_NOTE : CALIBER_NOTE) +
      '\n' +
      be.text;
  } else if (page.backendGap) {
    text += BACKEND_GAP_SECTION;
  }
  return text + complianceScanBlock(tr.text + '\n' + be.text, page.customViolations);
}

const EMPTY_META = Object.freeze({ date: '', store: '', anchor: '' });

function callHook(fn, arg, fallback) {
  if (typeof fn !== 'function') return fallback;
  try {
    return fn(arg) ?? fallback;
  } catch (e) {
    console.warn('evidence hook failed:', e);
    return fallback;
  }
}

// The user message of a review: evidence text, pending action items, history reference, shop
// baseline and GMV factor blocks, in that order. Returns {sessMeta, userPayload}.
export function buildEvidence(transcript, deps) {
  const page = pageInputs(deps);
  const text = asText(transcript);
  const found = callHook(page.detectSessionMeta, text, EMPTY_META);
  const record = page.sessionMeta && typeof page.sessionMeta === 'object' ? page.sessionMeta : null;
  // the broadcast's day, as its record names it before the text does, and its anchor (the record's
  // member, the text's, the record's title's); what came after that day is no history of it (a
  // broadcast of no known day is today's: nothing came after it)
  const day = broadcastDay(record, text);
  const anchor = broadcastAnchor(record, found);
  const sessMeta = { date: day || asText(found.date), store: asText(found.store), anchor };
  const roomId = record && record.room_id ? record.room_id : '';
  const until = day;
  // the figures of the broadcast under review: none that are not known to be its own
  const current = page.backendUnmatched ? [] : extractMetricAnchors(page.backendText);
  // what the memory keeps of this very broadcast (an earlier review of it) is no history of it
  const self = reviewedBroadcastKey(sessMeta, page.sessionMeta, current, text);
  const userPayload =
    buildEvidenceText(text, page) +
    asText(callHook(page.carryOverBlock, { ...sessMeta, until }, '')) +
    historyReferenceBlock(page.memory, sessMeta.store, roomId, text, page.now, until) +
    baselineBlock(shopBaseline(page.memory, sessMeta.anchor, sessMeta.store, { current, until, self: (x) => sameBroadcastEntry(x, self) })) +
    factorBlock(page.memory);
  return { sessMeta, userPayload };
}

// --- the knowledge block of a system prompt ---

const KB_HEADING = '# 知识基座（我方整理，机制性内容以官方文档为准；引用时标注出处）';

export function withKnowledgePack(system, pack) {
  const prompt = system === null || system === undefined ? '' : String(system);
  if (typeof pack !== 'string' || pack.trim() === '') return prompt;
  const block = `\n\n---\n\n${KB_HEADING}\n\n${pack.trim()}`;
  return prompt + block.slice(0, KB_INJECT_LIMIT);
}

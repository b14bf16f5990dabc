// The step card of a review: six rows with their expected durations, one running timer that
// refreshes the waiting time of running rows. Creating a card makes it the current one; the old
// card stays in the chat untouched. The review run marks its own two rows through setStep.
import { el } from '../core/dom.js';
import { appendToChat } from '../core/messages.js';
import { scrollChatToEnd } from '../core/input.js';
import { addPipelineStyle } from './style.js';

export const STEP_LABELS = Object.freeze({
  read: '读经营数据',
  match: '认场次',
  pull: '拉直播记录',
  check: '数据体检',
  report: '生成报告',
  falsify: '独立复核',
});

export const ALL_STEPS = Object.freeze(Object.values(STEP_LABELS));

// Expected durations, by label.
export const STEP_EXPECTATIONS = Object.freeze({
  [STEP_LABELS.read]: '首次约 1~3 分钟（要登录罗盘，登录完自动继续）· 以后 10~30 秒',
  [STEP_LABELS.match]: '几秒',
  [STEP_LABELS.pull]: '首次约 1~2 分钟（要登录抖音，登录完自动继续）· 以后 10~30 秒',
  [STEP_LABELS.check]: '几秒',
  [STEP_LABELS.report]: '约 1~3 分钟 · 模型在深度思考，别关窗口',
  [STEP_LABELS.falsify]: '约 1~2 分钟 · 独立二次核验',
});

export const STEP_TOTAL_TEXT =
  '全程预期：第一次约 5~8 分钟（罗盘+抖音各登录一次，登录完自动继续，不用再点），以后约 2~4 分钟。别关窗口，每步亮 ✓ 就离报告近一步。';

export const STEP_TICK_MS = 1000;

let rows = null; // Map label -> { item, icon, text, time, t0, why }
let stepTicker = null;

function waitingText(row, label) {
  const secs = Math.round((Date.now() - row.t0) / 1000);
  const expect = STEP_EXPECTATIONS[label];
  return `已等 ${secs}s` + (expect ? ` · 预期 ${expect}` : '');
}

function tick() {
  if (!rows) return;
  for (const [label, row] of rows) {
    if (row.item.classList.contains('running') && row.t0) row.time.textContent = waitingText(row, label);
  }
}

function stopTicker() {
  if (stepTicker !== null) clearInterval(stepTicker);
  stepTicker = null;
}

function startTicker() {
  stopTicker();
  stepTicker = setInterval(tick, STEP_TICK_MS);
}

// Posts a step card with one pending row per label and makes it the current card. Answers the card.
export function createStepCard(labels = ALL_STEPS) {
  stopTicker();
  addPipelineStyle();
  const card = el('div', 'msg report');
  const body = el('div', 'card-body');
  const total = el('div', 'step-total');
  total.textContent = STEP_TOTAL_TEXT;
  body.appendChild(total);
  const list = el('div', 'step-list');
  const map = new Map();
  for (const label of labels) {
    const item = el('div', 'step-item pending');
    const icon = el('span', 'step-ic');
    icon.textContent = '○';
    const text = el('span', 'step-tx');
    text.textContent = label;
    const time = el('span', 'step-tm');
    const expect = STEP_EXPECTATIONS[label];
    time.textContent = expect ? `预期 ${expect}` : '';
    item.append(icon, text, time);
    list.appendChild(item);
    map.set(label, { item, icon, text, time, t0: 0, why: null });
  }
  body.appendChild(list);
  card.appendChild(body);
  appendToChat(card);
  rows = map;
  return card;
}

// Updates one row of the current card: state "running", "ok", "err" or anything else (pending),
// and, when given, the duration in milliseconds shown in seconds with one decimal. A failed row
// keeps `sentence` (why it failed) beside its "✕" after the notice is gone; any other state clears
// it. A label the card lacks, or no card, changes nothing.
export function setStep(label, state, ms, sentence) {
  const row = rows?.get(label);
  if (!row) return;
  row.item.className = 'step-item ' + state;
  if (state === 'running') {
    if (!row.t0) row.t0 = Date.now();
    row.icon.textContent = '◐';
    row.time.textContent = waitingText(row, label);
    startTicker();
  } else {
    row.icon.textContent = state === 'ok' ? '✓' : state === 'err' ? '✕' : '○';
    stopTicker();
  }
  if (typeof ms === 'number' && Number.isFinite(ms)) row.time.textContent = formatSeconds(ms);
  const why = state === 'err' && sentence !== null && sentence !== undefined ? String(sentence) : '';
  if (why) {
    if (!row.why) {
      row.why = el('div', 'step-why');
      row.item.appendChild(row.why);
    }
    row.why.textContent = why;
  } else if (row.why) {
    row.why.remove();
    row.why = null;
  }
  scrollChatToEnd();
}

// 12345 ms -> "12.3s".
export function formatSeconds(ms) {
  return (Math.max(0, ms) / 1000).toFixed(1) + 's';
}

// For tests and the page's own checks: whether a card is current.
export function hasStepCard() {
  return rows !== null;
}

// For tests.
export function resetSteps() {
  stopTicker();
  rows = null;
}

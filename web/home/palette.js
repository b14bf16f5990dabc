// The command palette (Ctrl+K / Cmd+K): the program's actions with search, keyboard and mouse.
// It only starts flows; each action belongs to its own feature. Every row is built with
// textContent.
import { byId, el } from '../core/dom.js';
import { openModal, closeModal, topModal } from '../core/modal.js';
import { showAlert } from '../core/notice.js';
import { humanError } from '../core/errors.js';
import { busySentence, workBusy } from '../core/work.js';
import { setTheme } from '../app/theme.js';
import { startDiagnosis } from '../chat/diagnosis.js';
import { openRightPanel } from '../pipeline/panels.js';
import { oneClickReplay } from '../pipeline/replay.js';
import { captureBackend } from '../pipeline/capture.js';
import { openClipWorkbench, openRemix, openStudio, prefetchFeature } from '../features/lazy.js';

export const NO_MATCH = '没有匹配的命令';
export const RUN_FAILED = '该动作没成功，请稍后重试。';

// An entry that starts a flow (running work): while other work runs it answers with the busy
// sentence instead of starting.
const flow = (start) => () => {
  if (workBusy()) {
    showAlert(busySentence(), 'err');
    return undefined;
  }
  return start();
};

// `loads`: the lazily loaded feature the entry opens, loaded once the entry is picked out
const cmd = (label, hint, run, keywords = '', loads = '') => Object.freeze({ label, hint, run, keywords, loads });

export const paletteCommands = Object.freeze([
  cmd('看看我最近的直播', '读数据、认场次、出报告，一键全自动', flow(oneClickReplay), 'replay 复盘 一键 开始 直播 最近 看看'),
  cmd('剪直播切片', '直播录屏转写、AI 选题、一键出竖屏切片', () => openClipWorkbench(), '剪辑 切片 clip 视频 转写 短视频 出片', 'clip'),
  cmd('达人素材混剪', '句级拆条、卖点树重排、批量出投放变体', () => openRemix(), '', 'remix'),
  cmd('商品成片', '商品图+卖点 → AI 分镜 → 竖屏带货成片', () => openStudio(), '', 'studio'),
  cmd('生意诊断', '先消解问题再给答案，诊断记录存本机', flow(startDiagnosis)),
  cmd('获取后台数据', '授权罗盘店铺经营数据', flow(captureBackend), '后台 数据 经营 罗盘 backend'),
  cmd('获取直播录屏', '授权主播复盘拉字幕', () => openModal('mdlReplay'), '录屏 字幕 直播 转写 replay'),
  cmd('打开右侧栏·后台数据', '预览后台数据原始文本', () => openRightPanel(), '右侧栏 侧栏 面板 preview 后台'),
  cmd('设置', '模型、主题等偏好', () => openModal('mdlSettings'), '设置 配置 主题 偏好 settings'),
  cmd('关于', '怎么用、数据从哪来', () => openModal('mdlAbout'), '关于 说明 about'),
  cmd('切换主题 · 深色', '固定深色外观', () => setTheme('dark'), '主题 深色 dark 夜间'),
  cmd('切换主题 · 浅色', '固定浅色外观', () => setTheme('light'), '主题 浅色 light 白天'),
  cmd('切换主题 · 跟随系统', '跟随系统深浅', () => setTheme('system'), '主题 跟随系统 system auto'),
]);

// The entries whose label, hint and keywords contain the query (trimmed, any case), in table order.
export function matchCommands(query, commands = paletteCommands) {
  const q = String(query ?? '').trim().toLowerCase();
  if (!q) return [...commands];
  return commands.filter((c) => [c.label, c.hint, c.keywords].join(' ').toLowerCase().includes(q));
}

let shown = [];
let active = 0;

export function paletteState() {
  return { labels: shown.map((c) => c.label), active };
}

function highlight() {
  const list = byId('cmdList');
  if (!list) return;
  for (const row of list.querySelectorAll('.cmd-row')) {
    const on = Number(row.dataset.i) === active;
    row.classList.toggle('active', on);
    row.setAttribute('aria-selected', on ? 'true' : 'false');
    if (on && row.dataset.loads) prefetchFeature(row.dataset.loads);
    if (on && typeof row.scrollIntoView === 'function') row.scrollIntoView({ block: 'nearest' });
  }
}

export function renderPalette(query) {
  shown = matchCommands(query);
  active = 0;
  const list = byId('cmdList');
  if (!list) return;
  list.replaceChildren();
  if (!shown.length) {
    const empty = el('div', 'cmd-empty');
    empty.textContent = NO_MATCH;
    list.append(empty);
    return;
  }
  shown.forEach((c, i) => {
    const row = el('div', 'cmd-row');
    row.dataset.i = String(i);
    if (c.loads) row.dataset.loads = c.loads;
    row.setAttribute('role', 'option');
    const label = el('span', 'cmd-label');
    label.textContent = c.label;
    const hint = el('span', 'cmd-hint');
    hint.textContent = c.hint;
    row.append(label, hint);
    list.append(row);
  });
  highlight();
}

export function isPaletteOpen() {
  const panel = byId('cmdPanel');
  return !!panel && !panel.classList.contains('hidden');
}

// Opens the palette above every dialog already open (or raises it there when a dialog opened over
// it) with an empty query.
export function openPalette() {
  if (!byId('cmdPanel')) return;
  const input = byId('cmdInput');
  if (input) input.value = '';
  openModal('cmdPanel');
  input?.focus();
  renderPalette('');
}

export function closePalette() {
  closeModal('cmdPanel');
}

function move(step) {
  if (!shown.length) return;
  active = (active + step + shown.length) % shown.length;
  highlight();
}

// Closes the palette and starts the entry; a start that throws is told in the alert box.
export function runPaletteCommand(index) {
  const entry = shown[index];
  if (!entry) return;
  closePalette();
  try {
    const result = entry.run();
    if (result && typeof result.then === 'function') {
      result.then(undefined, (e) => console.error(`[palette] ${entry.label}:`, e));
    }
  } catch (e) {
    showAlert(humanError(e, RUN_FAILED), 'err');
  }
}

let boundDoc = null;

export function bindPalette() {
  const doc = document;
  if (boundDoc === doc) return;
  boundDoc = doc;
  const input = byId('cmdInput');
  input?.addEventListener('keydown', (e) => {
    if (e.isComposing) return;
    if (e.key === 'Escape') closePalette();
    else if (e.key === 'ArrowDown') move(1);
    else if (e.key === 'ArrowUp') move(-1);
    else if (e.key === 'Enter') runPaletteCommand(active);
    else return;
    e.preventDefault();
    e.stopPropagation();
  });
  input?.addEventListener('input', () => renderPalette(input.value));
  const panel = byId('cmdPanel');
  panel?.addEventListener('mousedown', (e) => {
    if (e.target === panel) {
      e.preventDefault();
      closePalette();
    }
  });
  byId('cmdList')?.addEventListener('mousedown', (e) => {
    const row = e.target?.closest?.('.cmd-row');
    if (!row) return;
    e.preventDefault();
    runPaletteCommand(Number(row.dataset.i));
  });
  // Ctrl/Cmd+K closes the palette when it is the dialog on top; otherwise it opens it on top.
  doc.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || String(e.key).toLowerCase() !== 'k') return;
    e.preventDefault();
    if (isPaletteOpen() && topModal(doc) === panel) closePalette();
    else openPalette();
  });
}

// For tests.
export function resetPalette() {
  shown = [];
  active = 0;
  boundDoc = null;
}

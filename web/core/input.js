// The composer's shared state: the send button's busy flag and the input's character count, and
// the controls that start work, which are disabled while work runs.
import { byId } from './dom.js';
import { workBusy, activeWork, onWorkChange, WORK_KINDS } from './work.js';

let redrawHistory = null;
// set by setBusy: a chat turn or a review holds the send button
let busy = false;

// The history list (owned elsewhere) registers its redraw so a running entry shows its badge.
export function setHistoryRedraw(fn) {
  redrawHistory = fn || null;
}

export function setBusy(flag) {
  busy = !!flag;
  const btn = byId('btnAnalyze');
  // held while busy; let go, it is enabled even for an empty box (the next input corrects it)
  // unless work still holds the composer
  if (btn) {
    btn.disabled = sendHeld();
    btn.title = flag ? '复盘中…' : '发送';
  }
  if (redrawHistory) {
    try {
      redrawHistory();
    } catch (e) {
      console.error('[busy] history redraw:', e);
    }
  }
}

// Work that runs in the background while the seller goes on talking: a competitor sampling (its
// text is reviewed once it stops; "复盘竞品 …" typed meanwhile reopens its dialog) and the nightly
// run. The send action refuses a review beside them itself.
const BESIDE_COMPOSER = new Set([WORK_KINDS.competitor, WORK_KINDS.nightly]);

function composerHeld() {
  const work = activeWork();
  return work !== null && !BESIDE_COMPOSER.has(work.kind);
}

// Whether the send button is held: a chat turn or a review runs, or work that holds the composer
// (an empty box disables the button, but does not hold it).
export function sendHeld() {
  return busy || composerHeld();
}

// The send button is disabled when the trimmed input is empty or while the send is held (the
// keys read the same sendHeld), so typing during a turn never frees it; the count shows the
// trimmed length followed by " 字", or nothing for an empty box.
export function updateInputState() {
  const box = byId('fTranscript');
  const len = box ? box.value.trim().length : 0;
  const btn = byId('btnAnalyze');
  if (btn) btn.disabled = len === 0 || sendHeld();
  const stat = byId('inputStat');
  if (stat) stat.textContent = len ? `${len} 字` : '';
}

export function scrollChatToEnd() {
  const scroller = byId('chatScroll');
  if (scroller) scroller.scrollTop = scroller.scrollHeight;
}

// Scrolls to the end at the next frame, once however often it is asked: a caller that has just put
// a large piece into the page reads no layout while it builds (the height is read in the frame, when
// the page is laid out anyway).
let scrollFrame = null;
export function scrollChatToEndOnFrame() {
  if (scrollFrame !== null) return;
  const later = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (fn) => setTimeout(fn, 16);
  scrollFrame = later(() => {
    scrollFrame = null;
    if (typeof document !== 'undefined') scrollChatToEnd();
  });
}

// Controls that start work carry this attribute; while work runs they are disabled, and when it
// ends those that work disabled are enabled again (a control disabled for its own reason stays so).
export const STARTS_WORK = 'data-starts-work';
const HELD = 'data-held-by-work';

export function syncWorkControls() {
  if (typeof document === 'undefined') return;
  const busy = workBusy();
  for (const node of document.querySelectorAll(`[${STARTS_WORK}]`)) {
    if (busy && !node.disabled) {
      node.disabled = true;
      node.setAttribute(HELD, '');
    } else if (!busy && node.hasAttribute(HELD)) {
      node.disabled = false;
      node.removeAttribute(HELD);
    }
  }
  updateInputState();
}

// Marks a control as one that starts work and gives it the state that fits now.
export function startsWork(node) {
  if (!node) return node;
  node.setAttribute(STARTS_WORK, '');
  if (workBusy() && !node.disabled) {
    node.disabled = true;
    node.setAttribute(HELD, '');
  }
  return node;
}

// Keeps the controls in step with the running work (the page does this once at start).
export function bindWorkControls() {
  const stop = onWorkChange(syncWorkControls);
  syncWorkControls();
  return stop;
}

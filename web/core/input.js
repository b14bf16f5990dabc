// The composer's shared state: the send button's busy flag and the input's character count.
import { byId } from './dom.js';

let redrawHistory = null;

// The history list (owned elsewhere) registers its redraw so a running entry shows its badge.
export function setHistoryRedraw(fn) {
  redrawHistory = fn || null;
}

export function setBusy(flag) {
  const btn = byId('btnAnalyze');
  if (btn) {
    btn.disabled = !!flag;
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

// The send button is disabled exactly when the trimmed input is empty; the count shows the trimmed
// length followed by " 字", or nothing for an empty box.
export function updateInputState() {
  const box = byId('fTranscript');
  const len = box ? box.value.trim().length : 0;
  const btn = byId('btnAnalyze');
  if (btn) btn.disabled = len === 0;
  const stat = byId('inputStat');
  if (stat) stat.textContent = len ? `${len} 字` : '';
}

export function scrollChatToEnd() {
  const scroller = byId('chatScroll');
  if (scroller) scroller.scrollTop = scroller.scrollHeight;
}

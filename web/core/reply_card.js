// The streamed reply card with its collapsible "thinking" box.
import { el } from './dom.js';

// Builds the card (not yet in the page): speaker line, then a body holding an open think box and
// the answer's container.
export function createReplyCard() {
  const card = el('div', 'msg report');
  const who = el('div', 'who');
  who.textContent = '岚舟QZ';
  const body = el('div', 'card-body report');
  const thinkBox = el('details', 'think-box');
  thinkBox.open = true;
  const thinkSummary = el('summary');
  thinkSummary.textContent = '正在思考…';
  const thinkBody = el('div', 'think-body');
  thinkBox.append(thinkSummary, thinkBody);
  const reportBody = el('div', 'report-body');
  body.append(thinkBox, reportBody);
  card.append(who, body);
  return { card, thinkBox, thinkSummary, thinkBody, reportBody };
}

// Updates the think box of a card (the object built above, or the card element) with the
// reasoning length so far.
//   done: collapsed, "已深度思考 · N 字" (no count for 0 or none)
//   otherwise: live, "正在思考…（已想 N 字）"; streaming === false drops the live look again
export function updateThinkBox(card, count, opts = {}) {
  const isNode = card && typeof card.querySelector === 'function';
  const box = isNode ? card.querySelector('.think-box') : card?.thinkBox;
  const summary = isNode ? box?.querySelector('summary') : card?.thinkSummary;
  if (!summary) return;
  const n = Number(count) || 0;
  if (opts.done) {
    box?.classList.add('done');
    box?.classList.remove('live');
    summary.textContent = n ? `已深度思考 · ${n} 字` : '已深度思考';
    if (box) box.open = false;
    return;
  }
  box?.classList.add('live');
  summary.textContent = '正在思考…' + (n ? `（已想 ${n} 字）` : '');
  if (opts.streaming === false) box?.classList.remove('live');
}

export const STOP_LABEL = '停止等待';

// A stop button in the card's speaker line while its reply is awaited (a model may think for up
// to ten minutes); pressing it calls `onStop` once. Answers a function that takes the button away.
export function addStopButton(card, onStop) {
  const who = card?.card?.querySelector('.who');
  if (!who) return () => {};
  const button = el('button', 'btn ghost small reply-stop');
  button.type = 'button';
  button.textContent = STOP_LABEL;
  button.addEventListener(
    'click',
    () => {
      button.disabled = true;
      onStop();
    },
    { once: true },
  );
  who.appendChild(button);
  return () => button.remove();
}

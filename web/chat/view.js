// What the chat puts on the page: the user's bubble, the answer cards and the notice cards. Every
// text reaches the page through textContent or the one Markdown renderer (which builds nodes).
import { byId, el } from '../core/dom.js';
import { appendMessage, appendToChat } from '../core/messages.js';
import { createReplyCard, updateThinkBox } from '../core/reply_card.js';
import { scrollChatToEnd } from '../core/input.js';
import { appendMarkdownInto, renderMarkdownInto } from '../core/markdown.js';
import { removeMarkers } from './markers.js';

export const BUBBLE_LIMIT = 400;
export const BUBBLE_CUT_NOTE = '\n…（已截断，完整已发送给 AI）';

// The text a bubble shows: long messages are cut (the whole message still goes to the model).
export function bubbleText(text) {
  const s = text === null || text === undefined ? '' : String(text);
  return s.length > BUBBLE_LIMIT ? s.slice(0, BUBBLE_LIMIT) + BUBBLE_CUT_NOTE : s;
}

// A message or card added while the start screen shows begins a new conversation: whatever an
// earlier session left in the chat (a report opened from the history, its cards) goes first, so
// it cannot come back into view with the new turn.
function beginOnStartScreen() {
  if (!document.body.classList.contains('session-empty')) return;
  const chat = byId('chatBody');
  if (chat) for (const child of [...chat.children]) if (child.id !== 'welcome') child.remove();
}

export function userBubble(text) {
  beginOnStartScreen();
  const bubble = el('div', 'bubble');
  bubble.textContent = bubbleText(text);
  return appendMessage('user', bubble, '你');
}

// A new answer card at the end of the chat.
export function appendReplyCard() {
  beginOnStartScreen();
  const card = createReplyCard();
  appendToChat(card.card);
  scrollChatToEnd();
  return card;
}

// A card without a thinking box showing a Markdown text (the diagnosis opening, the notices).
export function showNoticeCard(text) {
  beginOnStartScreen();
  const card = createReplyCard();
  card.thinkBox.remove();
  renderMarkdownInto(card.reportBody, text);
  appendToChat(card.card);
  scrollChatToEnd();
  return card;
}

// A reply that failed: the card stays where the answer would have been and says why, so the
// sentence is still there after the notice has faded.
export function showCardFailure(card, sentence) {
  card.thinkBox.remove();
  const line = el('div', 'note err chat-failed');
  line.textContent = '✕ ' + String(sentence ?? '');
  card.reportBody.replaceChildren(line);
  scrollChatToEnd();
}

export function setCardBody(card, markdown) {
  renderMarkdownInto(card.reportBody, markdown);
  scrollChatToEnd();
}

const nextFrame = (fn) =>
  typeof requestAnimationFrame === 'function' ? requestAnimationFrame(fn) : setTimeout(fn, 16);

// Streams a reply into a card: content and reasoning pieces gather here and the card is drawn at
// most once per animation frame; finish() draws what is pending at once. The markers are taken out
// of each line once, when the line is complete, and the card's renderer adds only the new lines,
// so a frame costs the pieces that came since the last one, not the whole reply.
export function createCardStream(card) {
  const stream = {
    content: '',
    reasoning: '',
    thinkClosed: false,
    pending: false,
    finished: false,
  };
  // What came since the last frame, and the unfinished last line drawn then (markers still in); the
  // first frame, and any after setContent, draws the whole text.
  let fresh = [];
  let tail = '';
  let begun = false;
  let redraw = true;
  const drawContent = () => {
    if (redraw) {
      redraw = false;
      fresh = [];
      const text = stream.content;
      const cut = text.lastIndexOf('\n') + 1;
      tail = text.slice(cut);
      setCardBody(card, removeMarkers(text).trimStart());
      begun = /\S/.test(text);
      return;
    }
    let text = tail + fresh.join('');
    fresh = [];
    // white space before the first words is not drawn (the final text starts at its first words)
    if (!begun) {
      text = text.trimStart();
      begun = text !== '';
    }
    const cut = text.lastIndexOf('\n') + 1;
    tail = text.slice(cut);
    appendMarkdownInto(card.reportBody, removeMarkers(text.slice(0, cut)), removeMarkers(tail));
    scrollChatToEnd();
  };
  // the reasoning grows in its one text node; only what came since the last frame is added
  let reasoningShown = 0;
  const showReasoning = () => {
    const node = card.thinkBody.firstChild;
    if (reasoningShown > 0 && node && node === card.thinkBody.lastChild && node.nodeType === 3 && node.length === reasoningShown) {
      node.appendData(stream.reasoning.slice(reasoningShown));
    } else {
      card.thinkBody.textContent = stream.reasoning;
    }
    reasoningShown = stream.reasoning.length;
  };
  const draw = () => {
    stream.pending = false;
    if (stream.finished) return;
    if (stream.reasoning && !stream.thinkClosed) {
      showReasoning();
      updateThinkBox(card, stream.reasoning.length, { streaming: true });
    }
    if (stream.content) drawContent();
  };
  const schedule = () => {
    if (stream.pending || stream.finished) return;
    stream.pending = true;
    nextFrame(draw);
  };
  stream.onReasoning = (piece) => {
    stream.reasoning += piece;
    schedule();
  };
  stream.onContent = (piece) => {
    if (stream.reasoning && !stream.thinkClosed) {
      stream.thinkClosed = true;
      showReasoning();
      updateThinkBox(card, stream.reasoning.length, { done: true });
    }
    stream.content += piece;
    fresh.push(piece);
    schedule();
  };
  // Replaces what streamed so far (the deep loop's final reply).
  stream.setContent = (text) => {
    stream.content = text === null || text === undefined ? '' : String(text);
    redraw = true;
    schedule();
  };
  stream.finish = () => {
    if (stream.pending) draw();
    stream.finished = true;
  };
  return stream;
}

// What the chat puts on the page: the user's bubble, the answer cards and the notice cards. Every
// text reaches the page through textContent or the one Markdown renderer (which builds nodes).
import { byId, el } from '../core/dom.js';
import { appendMessage, appendToChat } from '../core/messages.js';
import { createReplyCard, updateThinkBox } from '../core/reply_card.js';
import { scrollChatToEnd } from '../core/input.js';
import { renderMarkdownInto } from '../core/markdown.js';
import { withoutMarkers } from './markers.js';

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
// most once per animation frame; finish() draws what is pending at once.
export function createCardStream(card) {
  const stream = {
    content: '',
    reasoning: '',
    thinkClosed: false,
    pending: false,
    finished: false,
  };
  const draw = () => {
    stream.pending = false;
    if (stream.finished) return;
    if (stream.reasoning && !stream.thinkClosed) {
      card.thinkBody.textContent = stream.reasoning;
      updateThinkBox(card, stream.reasoning.length, { streaming: true });
    }
    if (stream.content) setCardBody(card, withoutMarkers(stream.content));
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
      card.thinkBody.textContent = stream.reasoning;
      updateThinkBox(card, stream.reasoning.length, { done: true });
    }
    stream.content += piece;
    schedule();
  };
  // Replaces what streamed so far (the deep loop's final reply).
  stream.setContent = (text) => {
    stream.content = text;
    schedule();
  };
  stream.finish = () => {
    if (stream.pending) draw();
    stream.finished = true;
  };
  return stream;
}

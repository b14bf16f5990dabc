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

// A hidden window gets no animation frames; its reply is drawn on a timer instead, so a turn that
// ends while the window is in the tray still finishes.
const nextFrame = (fn) =>
  typeof requestAnimationFrame === 'function' && !(typeof document !== 'undefined' && document.hidden)
    ? requestAnimationFrame(fn)
    : setTimeout(fn, 16);

// The most characters of complete lines one frame draws; a longer line is drawn whole in its frame.
export const FRAME_CHARS = 8192;

// Where the lines one frame draws end: after the last line break within FRAME_CHARS, else after the
// first line, else 0 (the text is one unfinished line).
function frameCut(text) {
  if (text.length <= FRAME_CHARS) return text.lastIndexOf('\n') + 1;
  const within = text.lastIndexOf('\n', FRAME_CHARS - 1) + 1;
  return within > 0 ? within : text.indexOf('\n') + 1;
}

// Streams a reply into a card: content and reasoning pieces gather here and the card is drawn at
// most once per animation frame, each frame at most FRAME_CHARS of new lines, so a reply that
// arrives in one piece is drawn over several frames like a streamed one. finish() draws the rest
// frame by frame and resolves when all of it shows; cancel() drops what was not drawn. The markers
// are taken out of each line once, when the line is complete, and the card's renderer adds only
// the new lines, so a frame costs the pieces that came since the last one, not the whole reply.
export function createCardStream(card) {
  const stream = {
    content: '',
    reasoning: '',
    thinkClosed: false,
    pending: false,
    finished: false,
  };
  // What is not yet drawn as complete lines (the unfinished last line drawn so far included);
  // `begun` once words were drawn; after setContent the card is drawn again from its start.
  let queued = '';
  let begun = false;
  let restart = false;
  let closing = null;
  const drawContent = () => {
    if (restart) {
      restart = false;
      card.reportBody.replaceChildren();
    }
    let text = queued;
    // white space before the first words is not drawn (the final text starts at its first words)
    if (!begun) {
      text = text.trimStart();
      begun = text !== '';
    }
    const cut = frameCut(text);
    const rest = text.slice(cut);
    const more = rest.includes('\n');
    appendMarkdownInto(card.reportBody, removeMarkers(text.slice(0, cut)), more ? '' : removeMarkers(rest));
    queued = rest;
    scrollChatToEnd();
    return more;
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
  const done = () => {
    stream.finished = true;
    if (closing) closing.resolve();
  };
  const draw = () => {
    stream.pending = false;
    if (stream.finished) return;
    if (stream.reasoning && !stream.thinkClosed) {
      showReasoning();
      updateThinkBox(card, stream.reasoning.length, { streaming: true });
    }
    const more = queued || restart ? drawContent() : false;
    if (more) schedule();
    else if (closing) done();
  };
  const schedule = () => {
    if (stream.pending || stream.finished) return;
    stream.pending = true;
    nextFrame(draw);
  };
  stream.onReasoning = (piece) => {
    if (closing) return;
    stream.reasoning += piece;
    schedule();
  };
  stream.onContent = (piece) => {
    if (closing) return;
    if (stream.reasoning && !stream.thinkClosed) {
      stream.thinkClosed = true;
      showReasoning();
      updateThinkBox(card, stream.reasoning.length, { done: true });
    }
    stream.content += piece;
    queued += piece;
    schedule();
  };
  // Replaces what streamed so far (the deep loop's final reply).
  stream.setContent = (text) => {
    stream.content = text === null || text === undefined ? '' : String(text);
    queued = stream.content;
    begun = false;
    restart = true;
    schedule();
  };
  // Draws what is left, a frame's share at a time; resolves once all of it shows.
  stream.finish = () => {
    if (!closing) {
      let resolve;
      const promise = new Promise((r) => (resolve = r));
      closing = { promise, resolve };
      if (stream.finished) resolve();
      else if (!stream.pending) draw();
    }
    return closing.promise;
  };
  // Stops drawing (a failed reply replaces the card's body).
  stream.cancel = () => {
    queued = '';
    restart = false;
    done();
  };
  return stream;
}

// Adding to the conversation. Whatever adds a message or a card leaves the empty start screen
// (the body class `session-empty`) and keeps the newest content in view.
import { byId, el } from './dom.js';
import { scrollChatToEnd } from './input.js';

// Hides `welcome` and drops the start screen's body class.
export function leaveEmptyScreen() {
  byId('welcome')?.classList.add('hidden');
  document.body.classList.remove('session-empty');
}

// Appends a node (a card a module built) to `chatBody`, or inserts it first when `atTop`; leaves the
// start screen and scrolls to the end (not for `atTop`). Answers the node, or null without a chat.
export function appendToChat(node, { atTop = false, scroll = true } = {}) {
  const body = byId('chatBody');
  if (!body || !node) return null;
  leaveEmptyScreen();
  if (atTop) body.insertBefore(node, body.firstChild);
  else body.appendChild(node);
  if (scroll && !atTop) scrollChatToEnd();
  return node;
}

// A message block of class "msg" plus the role, holding a speaker line (its text as given, never
// markup) and the content: a node, or markup a renderer made (it escapes what it got from outside).
// Appended to the chat as appendToChat does. Answers the block.
export function appendMessage(role, content, who) {
  const block = el('div', role ? `msg ${role}` : 'msg');
  if (who !== undefined && who !== null && who !== '') {
    const line = el('div', 'who');
    line.textContent = String(who);
    block.appendChild(line);
  }
  if (content && typeof content === 'object' && typeof content.nodeType === 'number') block.appendChild(content);
  else if (content !== undefined && content !== null) block.insertAdjacentHTML('beforeend', String(content));
  return appendToChat(block) ?? block;
}

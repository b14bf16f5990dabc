// Long replies in the chat card, counted in the work each frame does (elements made, characters
// drawn), never in time (the time of the same cases is in bench/chat_reply_bench.mjs): a 1 MB reply
// streamed piece by piece costs each frame only its new lines, a reply that arrives in one piece
// (the whole-reply route, the deep loop's final text) is drawn a bounded share per frame, the final
// text costs no new nodes, and a line with a long run of blanks is cleaned as written.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { appendReplyCard, createCardStream, setCardBody, FRAME_CHARS } from '../../../web/chat/view.js';
import { parseMarkers } from '../../../web/chat/markers.js';
import { sendChat, resetChat } from '../../../web/chat/chat.js';
import { markdownBlocks } from '../../../web/core/markdown.js';
import { setSecret } from '../../../web/core/secrets.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { longReply } from '../lib/long_reply.mjs';

let page;
let frames;
const realFrame = globalThis.requestAnimationFrame;

beforeEach(() => {
  page = openPage();
  frames = [];
  globalThis.requestAnimationFrame = (fn) => frames.push(fn);
});
afterEach(() => {
  globalThis.requestAnimationFrame = realFrame;
  resetGateway();
  closePage();
});

// Runs `fn` and answers how many elements the page made meanwhile.
function made(fn) {
  const doc = page.document;
  const make = doc.createElement;
  let n = 0;
  doc.createElement = function (...args) {
    n += 1;
    return make.apply(this, args);
  };
  try {
    fn();
  } finally {
    doc.createElement = make;
  }
  return n;
}

// Runs the frames asked for so far (and those they ask for) one by one; answers the elements each
// frame made.
function runFrames() {
  const perFrame = [];
  while (frames.length) {
    const next = frames.shift();
    perFrame.push(made(() => next(performance.now())));
  }
  return perFrame;
}


// The elements of a node, walked from sibling to sibling (the test DOM's live child list would
// be built again at every index).
function elementsOf(node) {
  const out = [];
  for (let e = node.firstElementChild; e; e = e.nextElementSibling) out.push(e);
  return out;
}

// The card shows the blocks of the final text, in order, with their words.
function assertShows(card, clean) {
  const blocks = markdownBlocks(clean);
  const shown = elementsOf(card.reportBody);
  assert.equal(shown.length, blocks.length);
  for (const i of [0, 1, 2, Math.floor(blocks.length / 2), blocks.length - 1]) {
    assert.equal(shown[i].tagName.toLowerCase(), blocks[i].tag);
    assert.equal(shown[i].textContent, blocks[i].text.replace(/\*\*|`/g, ''));
  }
}

test('a 1 MB reply streams into the card without any frame redrawing the whole text', async () => {
  const reply = longReply(1024 * 1024);
  const card = appendReplyCard();
  const stream = createCardStream(card);
  let mostMade = 0;
  const piece = 2000;
  for (let at = 0; at < reply.length; at += piece) {
    stream.onContent(reply.slice(at, at + piece));
    mostMade = Math.max(mostMade, ...runFrames());
  }
  await stream.finish();
  // a piece of 2,000 characters holds about 30 lines, each one or a few elements
  assert.ok(mostMade < 200, `a frame made ${mostMade} elements`);
  // the final text (markers out, line ends trimmed, blank runs shortened) keeps every node
  const clean = parseMarkers(reply).clean;
  assert.equal(
    made(() => setCardBody(card, clean)),
    0,
  );
  assertShows(card, clean);
});

// Draws a reply that arrives in one piece; answers the elements each frame made.
async function drawWhole(reply, how) {
  const card = appendReplyCard();
  const stream = createCardStream(card);
  const first = made(() => (how === 'content' ? stream.onContent(reply) : stream.setContent(reply)));
  const finished = stream.finish();
  const perFrame = [first, ...runFrames()];
  await finished;
  return { card, perFrame };
}

test('a reply that arrives in one piece is drawn a bounded share per frame, over frames that grow with its size', async () => {
  for (const how of ['content', 'replace']) {
    const work = {};
    for (const size of [420 * 1024, 840 * 1024]) {
      const reply = longReply(size);
      const { card, perFrame } = await drawWhole(reply, how);
      assertShows(card, parseMarkers(reply).clean);
      const total = perFrame.reduce((a, b) => a + b, 0);
      work[size] = { frames: perFrame.length, most: Math.max(...perFrame), total };
      // a frame draws at most FRAME_CHARS of lines: about 120 lines of this text, three elements
      // or fewer each
      assert.ok(work[size].most <= FRAME_CHARS / 16, `${how}: a frame made ${work[size].most} elements`);
      assert.ok(work[size].frames >= size / FRAME_CHARS, `${how}: ${work[size].frames} frames`);
    }
    const [small, large] = [work[420 * 1024], work[840 * 1024]];
    assert.ok(large.frames / small.frames < 2.2 && large.total / small.total < 2.2, JSON.stringify(work));
    assert.ok(Math.abs(large.most - small.most) <= 10, JSON.stringify(work));
  }
});

test('a whole 840 KB reply from the whole-reply route is drawn over frames and ends in its final text', async () => {
  resetChat();
  setSecret('token', 'tok-1');
  loadModelSettings();
  const reply = longReply(840 * 1024) + '\n[打开:成片]';
  // the stream fails before its first piece, the whole reply comes back in one answer
  page.bridge.handlers.llm_chat_stream = () => {
    throw '接口请求失败: connection reset';
  };
  page.bridge.handlers.llm_chat = () => reply;
  page.window.alert = () => {};
  let ended = false;
  const sent = sendChat('给我写一份很长的讲解词').then(() => (ended = true));
  const perFrame = [];
  while (!ended) {
    await flush();
    perFrame.push(...runFrames());
  }
  await sent;
  const card = [...page.document.querySelectorAll('#chatBody .msg.report')].at(-1);
  const body = card.querySelector('.report-body');
  const clean = parseMarkers(reply).clean;
  assertShows({ reportBody: body }, clean);
  assert.ok(perFrame.length >= clean.length / FRAME_CHARS, `${perFrame.length} frames`);
  assert.ok(Math.max(...perFrame) <= FRAME_CHARS / 16, `a frame made ${Math.max(...perFrame)} elements`);
});

test('a text that changes before its end is drawn again from the first changed line', () => {
  const card = appendReplyCard();
  setCardBody(card, '## 标题\n第一行\n第二行');
  const kept = card.reportBody.children[0];
  setCardBody(card, '## 标题\n第一行改了\n第二行\n- 新的一条');
  assert.equal(card.reportBody.children[0], kept);
  assert.deepEqual(
    [...card.reportBody.children].map((n) => n.textContent),
    ['标题', '第一行改了', '第二行', '• 新的一条'],
  );
  // content changed by someone else is drawn whole again
  card.reportBody.replaceChildren();
  setCardBody(card, '## 标题\n第一行改了\n第二行\n- 新的一条');
  assert.equal(card.reportBody.children.length, 4);
  setCardBody(card, '');
  assert.equal(card.reportBody.children.length, 0);
});

test('a reply with a line of 40,000 blanks is cleaned and drawn as two lines', async () => {
  const reply = `开头${' '.repeat(40000)}结尾  \n${' \t'.repeat(20000)}\n下一行[打开:成片]${' '.repeat(40000)}`;
  const card = appendReplyCard();
  const stream = createCardStream(card);
  stream.onContent(reply.slice(0, 30000));
  stream.onContent(reply.slice(30000));
  const drawn = runFrames();
  await stream.finish();
  const { clean, opens } = parseMarkers(reply);
  assert.equal(made(() => setCardBody(card, clean)), 0);
  assert.ok(drawn.reduce((a, b) => a + b, 0) <= 3, `${drawn} elements`);
  assert.deepEqual(opens, ['studio']);
  assert.equal(clean, `开头${' '.repeat(40000)}结尾\n\n下一行`);
  assert.deepEqual(
    [...card.reportBody.children].map((n) => n.textContent),
    [`开头${' '.repeat(40000)}结尾`, '下一行'],
  );
});

test('a hidden window (no animation frames) still draws the whole reply and ends the turn', async () => {
  Object.defineProperty(page.document, 'hidden', { value: true, configurable: true });
  const reply = longReply(40 * 1024);
  const card = appendReplyCard();
  const stream = createCardStream(card);
  stream.onContent(reply);
  await stream.finish();
  assert.equal(frames.length, 0, 'no animation frame was asked for');
  assertShows(card, parseMarkers(reply).clean);
});

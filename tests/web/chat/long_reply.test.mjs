// Long replies in the chat card: a 1 MB reply streamed piece by piece costs each frame only its new
// lines, the final text costs no new nodes, and a line with a long run of blanks is no slower than
// its length.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';
import { appendReplyCard, createCardStream, setCardBody } from '../../../web/chat/view.js';
import { parseMarkers } from '../../../web/chat/markers.js';
import { markdownBlocks } from '../../../web/core/markdown.js';

// The longest a main-thread task may take.
const BUDGET_MS = 50;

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
  closePage();
});

// Runs `fn` and answers how long it took and how many elements the page made meanwhile.
function measured(fn) {
  const doc = page.document;
  const make = doc.createElement;
  let made = 0;
  doc.createElement = function (...args) {
    made += 1;
    return make.apply(this, args);
  };
  const started = performance.now();
  try {
    fn();
  } finally {
    doc.createElement = make;
  }
  return { ms: performance.now() - started, made };
}

// About 1 MB of a model's Markdown: headings, lists, bold and code, blank lines, a few lines with
// blanks at their end and runs of more than two line breaks (which the final text shortens).
function longReply() {
  const parts = [];
  for (let i = 0; parts.join('').length < 1024 * 1024; i++) {
    parts.push(
      `## 第 ${i} 段\n`,
      `- 卖点 ${i}：**防泼水**，面料 \`3L\`，适合通勤和周末徒步，讲的时候先摸面料再泼水演示。  \n`,
      `${i}. 价格区间说清楚，别承诺“最低价”，这句话已经被平台打回过一次，换成“直播间专属价”。\n`,
      i % 50 === 0 ? '\n\n\n\n' : '\n',
    );
  }
  return parts.join('');
}

test('a 1 MB reply streams into the card without any frame redrawing the whole text', () => {
  const reply = longReply();
  const card = appendReplyCard();
  const stream = createCardStream(card);
  const runFrames = () => {
    const pending = frames.splice(0);
    return measured(() => pending.forEach((fn) => fn(performance.now())));
  };
  const times = [];
  let mostMade = 0;
  const piece = 2000;
  for (let at = 0; at < reply.length; at += piece) {
    stream.onContent(reply.slice(at, at + piece));
    const frame = runFrames();
    times.push(frame.ms);
    mostMade = Math.max(mostMade, frame.made);
  }
  stream.finish();
  // a piece of 2,000 characters holds about 30 lines, each one or a few elements
  assert.ok(mostMade < 200, `a frame made ${mostMade} elements`);
  // the time of the frames, leaving out the few in which the collector of a busy test machine ran
  times.sort((a, b) => a - b);
  const usual = times[Math.floor(times.length * 0.95)];
  assert.ok(usual < BUDGET_MS, `frames took up to ${usual.toFixed(1)} ms`);
  // the final text (markers out, line ends trimmed, blank runs shortened) keeps every node
  const clean = parseMarkers(reply).clean;
  const final = measured(() => setCardBody(card, clean));
  assert.equal(final.made, 0);
  assert.ok(final.ms < BUDGET_MS, `the final text took ${final.ms.toFixed(1)} ms`);
  const blocks = markdownBlocks(clean);
  const shown = [...card.reportBody.children];
  assert.equal(shown.length, blocks.length);
  for (const i of [0, 1, 2, Math.floor(blocks.length / 2), blocks.length - 1]) {
    assert.equal(shown[i].tagName.toLowerCase(), blocks[i].tag);
    assert.equal(shown[i].textContent, blocks[i].text.replace(/\*\*|`/g, ''));
  }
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

test('a reply with a line of 40,000 blanks is cleaned and drawn in time', () => {
  const reply = `开头${' '.repeat(40000)}结尾  \n${' \t'.repeat(20000)}\n下一行[打开:成片]${' '.repeat(40000)}`;
  const card = appendReplyCard();
  const stream = createCardStream(card);
  const started = performance.now();
  stream.onContent(reply.slice(0, 30000));
  stream.onContent(reply.slice(30000));
  frames.splice(0).forEach((fn) => fn(performance.now()));
  stream.finish();
  const { clean, opens } = parseMarkers(reply);
  setCardBody(card, clean);
  const took = performance.now() - started;
  assert.deepEqual(opens, ['studio']);
  assert.equal(clean, `开头${' '.repeat(40000)}结尾\n\n下一行`);
  assert.deepEqual(
    [...card.reportBody.children].map((n) => n.textContent),
    [`开头${' '.repeat(40000)}结尾`, '下一行'],
  );
  assert.ok(took < 500, `took ${took.toFixed(0)} ms`);
});

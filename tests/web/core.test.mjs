import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from './lib/page.mjs';
import { escapeHtml, escapeMarkup, injectStyle, el, byId } from '../../web/core/dom.js';
import { showAlert, setNote } from '../../web/core/notice.js';
import { openModal, closeModal, onModalOpen } from '../../web/core/modal.js';
import { createReplyCard, updateThinkBox } from '../../web/core/reply_card.js';
import { setBusy, setHistoryRedraw } from '../../web/core/input.js';

let page;
beforeEach(() => {
  page = openPage();
});
afterEach(() => {
  mock.timers.reset();
  setHistoryRedraw(null);
  closePage();
});

test('escapeHtml and escapeMarkup', () => {
  const cases = [
    [null, '', ''],
    [undefined, '', ''],
    [0, '0', '0'],
    [`<a href="x">Tom & Jerry's</a>`, '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;', `&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry's&lt;/a&gt;`],
    ['&amp;', '&amp;amp;', '&amp;amp;'],
  ];
  for (const [input, html, markup] of cases) {
    assert.equal(escapeHtml(input), html);
    assert.equal(escapeMarkup(input), markup);
  }
  // what escapeHtml returns, put into markup, reads back as the original text
  const node = el('div', 'x', escapeHtml(`<img src=x onerror="alert(1)">'`));
  assert.equal(node.textContent, `<img src=x onerror="alert(1)">'`);
  assert.equal(node.children.length, 0);
});

test('injectStyle adds a sheet once per id; el sets class and HTML only when given', () => {
  injectStyle('clipStyle', '.a{color:red}');
  injectStyle('clipStyle', '.b{color:blue}');
  const sheets = document.head.querySelectorAll('#clipStyle');
  assert.equal(sheets.length, 1);
  assert.equal(sheets[0].textContent, '.a{color:red}');
  const plain = el('span');
  assert.equal(plain.className, '');
  assert.equal(plain.innerHTML, '');
  assert.equal(byId('nope'), null);
});

test('alerts: err stays 9 s, other kinds 5 s; a new alert replaces the text and restarts the timer', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const box = byId('alertBox');
  showAlert('接口请求失败', 'err');
  assert.equal(box.className, 'alert show err');
  mock.timers.tick(8999);
  assert.ok(box.classList.contains('show'));
  mock.timers.tick(1);
  assert.ok(!box.classList.contains('show'));
  assert.equal(box.textContent, '接口请求失败', 'hiding keeps the text');

  showAlert('已保存', 'ok');
  mock.timers.tick(4000);
  showAlert('报告已生成 ✓', 'info'); // restarts at 5 s
  assert.equal(box.textContent, '报告已生成 ✓');
  mock.timers.tick(4999);
  assert.equal(box.className, 'alert show info');
  mock.timers.tick(1);
  assert.equal(box.className, 'alert info');

  showAlert('x', 'err');
  mock.timers.tick(3000);
  showAlert('plain');
  assert.equal(box.className, 'alert show ');
  mock.timers.tick(5000);
  assert.ok(!box.classList.contains('show'), 'the error timer did not survive the second alert');
});

test('showAlert creates its box when the page has none', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  byId('alertBox').remove();
  showAlert('工作台挂载失败', 'err');
  const box = byId('alertBox');
  assert.equal(box.parentElement, document.body);
  assert.equal(box.className, 'alert show err');
  assert.equal(box.textContent, '工作台挂载失败');
});

test('setNote colours by state; a missing element is skipped', () => {
  const note = byId('fetchStat');
  setNote(note, '已授权', 'ok');
  assert.deepEqual([note.textContent, note.className], ['已授权', 'note ok']);
  setNote(note, '<b>x</b>');
  assert.deepEqual([note.textContent, note.className, note.children.length], ['<b>x</b>', 'note', 0]);
  assert.doesNotThrow(() => setNote(null, 'x', 'err'));
});

test('modals open and close by class; an open hook runs first and a failing one still opens', () => {
  const errors = [];
  mock.method(console, 'error', (...a) => errors.push(a.join(' ')));
  const order = [];
  onModalOpen('mdlAbout', () => order.push(byId('mdlAbout').classList.contains('hidden')));
  openModal('mdlAbout');
  assert.deepEqual(order, [true]);
  assert.equal(byId('mdlAbout').classList.contains('hidden'), false);
  closeModal('mdlAbout');
  assert.equal(byId('mdlAbout').classList.contains('hidden'), true);
  onModalOpen('mdlDel', () => {
    throw new Error('form broken');
  });
  openModal('mdlDel');
  assert.equal(byId('mdlDel').classList.contains('hidden'), false);
  assert.equal(errors.length, 1);
  assert.doesNotThrow(() => openModal('noSuchModal'));
  onModalOpen('mdlAbout', null);
  onModalOpen('mdlDel', null);
});

test('the reply card and its think box', () => {
  const card = createReplyCard();
  assert.equal(card.card.className, 'msg report');
  assert.equal(card.card.querySelector('.who').textContent, '岚舟QZ');
  assert.equal(card.card.querySelector('.card-body.report > details.think-box').open, true);
  assert.equal(card.thinkSummary.textContent, '正在思考…');
  assert.equal(card.thinkBody.className, 'think-body');
  assert.equal(card.reportBody.className, 'report-body');
  assert.equal(card.card.parentElement, null, 'not yet in the page');

  updateThinkBox(card, 0, { streaming: true });
  assert.deepEqual([card.thinkSummary.textContent, card.thinkBox.className], ['正在思考…', 'think-box live']);
  updateThinkBox(card, 128, { streaming: true });
  assert.equal(card.thinkSummary.textContent, '正在思考…（已想 128 字）');
  updateThinkBox(card, 130, { streaming: false });
  assert.equal(card.thinkBox.classList.contains('live'), false);
  updateThinkBox(card.card, 0, { done: true }); // the card element works as well
  assert.deepEqual([card.thinkSummary.textContent, card.thinkBox.open], ['已深度思考', false]);
  assert.ok(card.thinkBox.classList.contains('done'));
  updateThinkBox(card, 2048, { done: true });
  assert.equal(card.thinkSummary.textContent, '已深度思考 · 2048 字');
  card.thinkBox.remove();
  assert.doesNotThrow(() => updateThinkBox(card.card, 1, {}));
  assert.doesNotThrow(() => updateThinkBox(null, 1, {}));
});

test('setBusy sets the send button and redraws the history', () => {
  const redraws = [];
  setHistoryRedraw(() => redraws.push(1));
  const send = byId('btnAnalyze');
  setBusy(true);
  assert.deepEqual([send.disabled, send.title], [true, '复盘中…']);
  setBusy(false);
  assert.deepEqual([send.disabled, send.title], [false, '发送'], 'enabled even for an empty box');
  assert.equal(redraws.length, 2);
});

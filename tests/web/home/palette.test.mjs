// The command palette on the real page: search, keys, mouse, Ctrl/Cmd+K, and a start that fails.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { provide } from '../../../web/app/features.js';
import { bindModalKeys } from '../../../web/core/modal.js';
import {
  paletteCommands,
  matchCommands,
  bindPalette,
  openPalette,
  paletteState,
  resetPalette,
  NO_MATCH,
} from '../../../web/home/palette.js';

const $ = (id) => document.getElementById(id);
const open = () => !$('cmdPanel').classList.contains('hidden');
const rows = () => [...$('cmdList').querySelectorAll('.cmd-row')];
const activeLabel = () => $('cmdList').querySelector('.cmd-row.active .cmd-label')?.textContent;
const key = (target, k, init = {}) => {
  const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
};
const type = (text) => {
  $('cmdInput').value = text;
  $('cmdInput').dispatchEvent(new window.Event('input', { bubbles: true }));
};
const press = (node) => node.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true, cancelable: true }));

let ran;
function start() {
  const page = openPage();
  resetPalette();
  bindModalKeys(document);
  bindPalette();
  ran = [];
  provide({
    oneClickReplay: () => ran.push('replay'),
    openClipWorkbench: () => ran.push('clip'),
    openRemix: () => ran.push('remix'),
    openStudio: () => ran.push('studio'),
    captureBackend: () => ran.push('backend'),
  });
  return page;
}

afterEach(() => closePage());

test('search matches label, hint and keywords in table order, any case', () => {
  const labels = (q) => matchCommands(q).map((c) => c.label);
  assert.equal(paletteCommands.length, 13);
  assert.deepEqual(labels(''), paletteCommands.map((c) => c.label));
  assert.deepEqual(labels('  '), labels(''));
  assert.deepEqual(labels('DARK'), ['切换主题 · 深色']);
  assert.deepEqual(labels('诊断'), ['生意诊断']);
  // the hint is searched ("一键" is in three entries' texts)
  assert.deepEqual(labels('一键'), ['看看我最近的直播', '剪直播切片']);
  assert.deepEqual(labels('replay'), ['看看我最近的直播', '获取直播录屏']);
  assert.deepEqual(labels('主题'), ['设置', '切换主题 · 深色', '切换主题 · 浅色', '切换主题 · 跟随系统']);
  assert.deepEqual(labels('zzz'), []);
});

test('keys: arrows wrap, Enter runs the active row, Escape closes; nothing runs on an empty list', () => {
  start();
  openPalette();
  assert.ok(open());
  assert.equal(document.activeElement, $('cmdInput'));
  assert.equal(rows().length, 13);
  assert.equal(activeLabel(), '看看我最近的直播');
  assert.equal(key($('cmdInput'), 'ArrowUp'), true);
  assert.equal(activeLabel(), '切换主题 · 跟随系统');
  key($('cmdInput'), 'ArrowDown');
  assert.equal(activeLabel(), '看看我最近的直播');
  key($('cmdInput'), 'ArrowDown');
  assert.equal(activeLabel(), '剪直播切片');
  // typing re-renders and the first row is active again
  type('成片');
  assert.deepEqual(paletteState(), { labels: ['商品成片'], active: 0 });
  key($('cmdInput'), 'Enter');
  assert.deepEqual(ran, ['studio']);
  assert.ok(!open());

  openPalette();
  assert.equal($('cmdInput').value, '', 'the query is emptied at every opening');
  type('没有这个');
  assert.equal($('cmdList').textContent, NO_MATCH);
  assert.ok($('cmdList').firstChild.classList.contains('cmd-empty'));
  key($('cmdInput'), 'ArrowDown');
  key($('cmdInput'), 'Enter');
  assert.deepEqual(ran, ['studio']);
  assert.ok(open(), 'Enter on an empty list does nothing');
  assert.equal(key($('cmdInput'), 'Escape'), true);
  assert.ok(!open());
});

test('Ctrl+K and Cmd+K toggle from anywhere; the backdrop closes; a row press runs it', () => {
  start();
  assert.equal(key(document.body, 'k', { ctrlKey: true }), true);
  assert.ok(open());
  key($('cmdInput'), 'K', { metaKey: true });
  assert.ok(!open());
  key($('fTranscript'), 'K', { ctrlKey: true });
  assert.ok(open());
  // a press inside the box is not the backdrop
  press($('cmdInput'));
  assert.ok(open());
  press($('cmdPanel'));
  assert.ok(!open());
  assert.equal(key(document.body, 'k'), false, 'a plain k is typed');

  openPalette();
  press(rows()[5].querySelector('.cmd-hint'));
  assert.deepEqual(ran, ['backend']);
  assert.ok(!open());
  // rows carry text only
  type('<b>');
  assert.equal($('cmdList').querySelector('b'), null);
});

test('entries open dialogs and switch the theme; a start that throws is told in the alert box', async () => {
  const page = start();
  const run = (label) => {
    openPalette();
    type(label);
    key($('cmdInput'), 'Enter');
  };
  run('关于');
  assert.ok(!$('mdlAbout').classList.contains('hidden'));
  run('切换主题 · 深色');
  assert.equal(document.documentElement.dataset.theme, 'dark');
  assert.equal(localStorage.getItem('velkor_theme'), 'dark');
  run('获取直播录屏');
  assert.ok(!$('mdlReplay').classList.contains('hidden'));
  // the diagnosis starts by reading its archive
  run('生意诊断');
  await flush();
  assert.ok(page.bridge.calls.some((c) => c.name === 'diag_list'));
  run('右侧栏');
  assert.ok(!$('rightPanel').classList.contains('hidden'));
  // a start that throws: the alert says so in the step's words
  provide({ captureBackend: () => { throw new Error('boom'); } });
  run('获取后台数据');
  assert.deepEqual([$('alertBox').textContent, $('alertBox').classList.contains('err')], ['该动作没成功，请稍后重试。', true]);
  provide({ captureBackend: () => { throw new Error('网络请求失败: x'); } });
  run('获取后台数据');
  assert.equal($('alertBox').textContent, '网络没连上。请检查网络后重试。');
  assert.ok(!open());
});

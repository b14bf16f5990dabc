// The command palette on the real page: search, keys, mouse, Ctrl/Cmd+K, and a start that fails.
import { test, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { resetWork, beginWork, activeWork, BUSY_TEXT, WORK_KINDS } from '../../../web/core/work.js';
import { diagnosisState, resetDiagnosis } from '../../../web/chat/diagnosis.js';
import { NOT_LOADED_TEXT as CLIP_NOT_LOADED } from '../../../web/clip/workbench.js';
import { TEXTS as REMIX_TEXTS } from '../../../web/remix/state.js';
import { TEXTS as STUDIO_TEXTS } from '../../../web/studio/logic.js';
import { loadFeature } from '../../../web/features/lazy.js';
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

// The entries start the features' own operations (nothing is registered in this page). The
// workbenches are not loaded here, so each one that opens says so in its own words.
let ran;
const WORKBENCHES = { [CLIP_NOT_LOADED]: 'clip', [REMIX_TEXTS.notLoaded]: 'remix', [STUDIO_TEXTS.notLoaded]: 'studio' };
function start() {
  const page = openPage();
  resetWork();
  resetPalette();
  bindModalKeys(document);
  bindPalette();
  ran = [];
  window.alert = (text) => ran.push(WORKBENCHES[text] ?? text);
  return page;
}

afterEach(() => closePage());

// the workbenches' chunks are in, as once the seller has picked their entries out (the palette
// loads a workbench when its row becomes the active one): their entries run at once
before(async () => {
  openPage();
  await Promise.all(['clip', 'remix', 'studio'].map((key) => loadFeature(key)));
  closePage();
});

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

test('Ctrl+K and Cmd+K toggle from anywhere; the backdrop closes; a row press runs it', async () => {
  const page = start();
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
  // the back-end capture starts by asking the local assistant
  assert.equal(page.bridge.calls.at(-1)?.name, 'fetch_backend_data');
  assert.ok(!open());
  await flush();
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
  run('混剪');
  assert.deepEqual(ran, ['remix']);
  // a start that throws: the alert says so in the step's words
  window.alert = () => {
    throw new Error('boom');
  };
  run('剪直播切片');
  assert.deepEqual([$('alertBox').textContent, $('alertBox').classList.contains('err')], ['该动作没成功，请稍后重试。', true]);
  window.alert = () => {
    throw new Error('网络请求失败: x');
  };
  run('剪直播切片');
  assert.equal($('alertBox').textContent, '网络没连上。请检查网络后重试。');
  assert.ok(!open());
});

test('entries that start a flow answer with the busy sentence while other work runs, and start nothing', async () => {
  const page = start();
  resetDiagnosis();
  const review = beginWork(WORK_KINDS.review);
  for (const label of ['看看我最近的直播', '生意诊断', '获取后台数据']) {
    $('alertBox').textContent = '';
    openPalette();
    type(label);
    key($('cmdInput'), 'Enter');
    await flush();
    assert.deepEqual([$('alertBox').textContent, $('alertBox').classList.contains('err')], [BUSY_TEXT, true], label);
    assert.ok(!open(), label);
  }
  assert.deepEqual(page.bridge.calls.map((c) => c.name), []);
  assert.equal(page.document.querySelector('#chatBody .msg'), null);
  assert.equal(diagnosisState.active, false);
  assert.equal(activeWork(), review);
  // the workbenches keep their own tasks and still open
  openPalette();
  type('商品成片');
  key($('cmdInput'), 'Enter');
  assert.deepEqual(ran, ['studio']);
});

// A feature whose code does not load (its chunk missing or damaged) says so in one sentence
// wherever the seller asked for it: its sidebar button, the command palette, or a typed "剪辑" /
// "成片", which then stays in the box; a stored report opened from the history; and the evening
// review, whose load is tried again while the page lives.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { MessageChannel } from 'node:worker_threads';
import { openPage, closePage, until } from '../lib/page.mjs';

// The module loader of this process: the clip workbench's chunk is missing, the studio's damaged,
// the report view's and the evening review's missing. Each time the evening review's module is
// asked for, the loader says so on the port.
const HOOKS = `
let port = null;
export function initialize(data) {
  port = data.port;
}
export async function resolve(specifier, context, next) {
  const resolved = await next(specifier, context);
  if (resolved.url.endsWith('/web/nightly/index.js')) port.postMessage(resolved.url);
  return resolved;
}
export async function load(url, context, next) {
  if (url.endsWith('/web/clip/index.js') || url.endsWith('/web/report/view.js') || url.endsWith('/web/nightly/index.js')) {
    const e = new Error('Cannot find module ' + url);
    e.code = 'ERR_MODULE_NOT_FOUND';
    throw e;
  }
  if (url.endsWith('/web/studio/index.js')) return { format: 'module', source: 'export const = ;', shortCircuit: true };
  return next(url, context);
}`;
const loader = new MessageChannel();
let nightlyAsked = 0;
loader.port1.on('message', () => nightlyAsked++);
loader.port1.unref();
register('data:text/javascript,' + encodeURIComponent(HOOKS), { data: { port: loader.port2 }, transferList: [loader.port2] });

after(closePage);

const $ = (id) => document.getElementById(id);
const alertText = () => $('alertBox').textContent;
const CLIP_SENTENCE = '剪辑工作台没加载起来（程序文件缺失或损坏），重启客户端试试；还不行就重新安装。';
const STUDIO_SENTENCE = '商品成片工作台没加载起来（程序文件缺失或损坏），重启客户端试试；还不行就重新安装。';
const REPORT_SENTENCE = '报告页面没加载起来（程序文件缺失或损坏），重启客户端试试；还不行就重新安装。';
const NIGHTLY_SENTENCE = '每晚复盘没加载起来（程序文件缺失或损坏），重启客户端试试；还不行就重新安装。';

test('a workbench whose chunk does not load is told where it was asked for; a typed request stays in the box', async () => {
  const page = openPage({ handlers: { diag_list: () => [] } });
  await import('../../../web/features/index.js');
  const { mountApp } = await import('../../../web/app/mount.js');
  mountApp();
  const said = (sentence, what) => until(() => alertText() === sentence, `${what}: the sentence`, 20000);

  // the sidebar's button
  $('btnClip').click();
  await said(CLIP_SENTENCE, 'the clip button');
  $('alertBox').textContent = '';

  // the palette's entry
  const { openPalette } = await import('../../../web/home/palette.js');
  openPalette();
  $('cmdInput').value = '商品成片';
  $('cmdInput').dispatchEvent(new page.window.Event('input', { bubbles: true }));
  $('cmdInput').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await said(STUDIO_SENTENCE, 'the palette');
  $('alertBox').textContent = '';

  // typed into the composer: the sentence, and the text back in the box
  for (const [typed, sentence] of [
    ['剪辑', CLIP_SENTENCE],
    ['成片', STUDIO_SENTENCE],
  ]) {
    const box = $('fTranscript');
    box.value = typed;
    box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    $('btnAnalyze').click();
    await said(sentence, typed);
    await until(() => box.value === typed, `${typed}: back in the box`, 20000);
    assert.equal($('btnAnalyze').disabled, false, `${typed}: it can be sent again`);
    $('alertBox').textContent = '';
  }
});

test('a stored report opened from the history while the report view does not load says so', async () => {
  const body = ['### 一句话结论', '开场讲价让留人变好', '### 三判断', '1. 福袋结束后掉人一半'].join('\n');
  openPage({ stored: { ve_hist: JSON.stringify([{ id: 'h1', title: '10-19 岩序旗舰店', updated: 1, body, verdict: null }]) } });
  const { loadRecordLists } = await import('../../../web/history/store.js');
  const { installHistoryList, renderHistoryList } = await import('../../../web/history/list.js');
  loadRecordLists();
  installHistoryList();
  renderHistoryList();
  [...document.querySelectorAll('#sideHist .side-item')].find((r) => r.textContent.includes('10-19 岩序旗舰店')).click();
  await until(() => alertText() === REPORT_SENTENCE, 'the sentence', 20000);
  assert.equal($('hdrTitle').textContent, '10-19 岩序旗舰店');
  assert.equal(document.querySelector('#chatBody .rd-doc'), null);
});

test('the evening review whose code does not load is told once while the schedule is on, and loaded again later', async () => {
  const schedule = (enabled) => JSON.stringify({ enabled, time: '22:00', confirmGate: true });
  openPage({ stored: { velkor_scheduler: schedule(false) } });
  const lazy = await import('../../../web/features/lazy.js');
  const { callFeature } = await import('../../../web/app/features.js');
  lazy.provideLazyFeatures();
  // the scheduler's start with a clock of the test's own, whose timers run when the test says
  const timers = [];
  const clock = { now: () => new Date(2026, 9, 19, 12, 0), setTimeout: (fn, ms) => timers.push({ fn, ms }), clearTimeout: () => {} };
  callFeature('startNightlyScheduler', {}, clock);

  // with the schedule off the failed load is not told, and is tried again a tick later
  await lazy.prefetchFeatures(async () => {}, ['nightly']);
  assert.equal(alertText(), '');
  assert.equal(lazy.isFeatureLoaded('nightly'), false);
  assert.deepEqual(timers.map((t) => t.ms), [lazy.NIGHTLY_RETRY_MS], 'the load is tried again a tick later');

  // the schedule turned on: the next try that fails is told
  localStorage.setItem('velkor_scheduler', schedule(true));
  await until(() => nightlyAsked > 0, 'the first load asked for', 20000);
  let asked = nightlyAsked;
  timers.shift().fn();
  await until(() => nightlyAsked > asked && timers.length === 1, 'the second try', 20000);
  assert.equal(alertText(), NIGHTLY_SENTENCE);
  assert.equal(lazy.isFeatureLoaded('nightly'), false);

  // the next try: the module is asked for again; it fails again and is not told twice
  $('alertBox').textContent = '';
  asked = nightlyAsked;
  timers.shift().fn();
  await until(() => nightlyAsked > asked && timers.length === 1, 'the third try', 20000);
  assert.equal(alertText(), '');
});

import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from './lib/page.mjs';
import { mountApp, newReviewSession, modelChipName } from '../../web/app/mount.js';
import { applyTheme, setTheme } from '../../web/app/theme.js';
import { provide } from '../../web/app/features.js';
import { snapshotState, createAutomationSurface } from '../../web/app/automation.js';
import { loadSecrets } from '../../web/core/secrets.js';
import { pageState } from '../../web/core/page_state.js';
import { openModal } from '../../web/core/modal.js';
import { SEARCH_DELAY_MS } from '../../web/app/history_search.js';

afterEach(() => {
  mock.timers.reset();
  closePage();
});

const theme = () => document.documentElement.getAttribute('data-theme');
const select = () => document.getElementById('sTheme').value;

test('theme rules', async (t) => {
  const cases = [
    // stored choice, system light at start, system switches to, theme at start, after the switch, select after
    { stored: undefined, start: false, to: true, first: 'light', after: 'light', shown: 'system' },
    { stored: undefined, start: true, to: false, first: 'light', after: 'dark', shown: 'system' },
    { stored: 'dark', start: false, to: true, first: 'dark', after: 'dark', shown: 'dark' },
    { stored: 'light', start: true, to: false, first: 'light', after: 'light', shown: 'light' },
    { stored: 'system', start: true, to: false, first: 'light', after: 'dark', shown: 'system' },
    { stored: 'system', start: false, to: true, first: 'dark', after: 'light', shown: 'system' },
    { stored: 'sepia', start: true, to: false, first: 'light', after: 'dark', shown: 'system' },
  ];
  for (const c of cases) {
    await t.test(`stored ${c.stored}, system ${c.start ? 'light' : 'dark'} → ${c.to ? 'light' : 'dark'}`, () => {
      const { setSystemLight } = openPage({
        stored: c.stored ? { velkor_theme: c.stored } : {},
        systemLight: c.start,
      });
      assert.equal(theme(), null, 'no theme before mount');
      mountApp();
      assert.equal(theme(), c.first);
      setSystemLight(c.to);
      assert.equal(theme(), c.after);
      if (c.stored === undefined || c.stored === 'sepia' || c.stored === 'system' || c.first === c.after) {
        // an explicit choice is never changed by the system; a system change stores nothing
        assert.equal(localStorage.getItem('velkor_theme'), c.stored ?? null);
      }
      if (c.stored !== 'dark' && c.stored !== 'light' && c.start !== c.to) assert.equal(select(), c.shown);
      closePage();
    });
  }
});

test('setTheme stores and applies; the select changes the theme too', () => {
  openPage({ systemLight: true });
  mountApp();
  setTheme('dark');
  assert.deepEqual([theme(), select(), localStorage.getItem('velkor_theme')], ['dark', 'dark', 'dark']);
  const s = document.getElementById('sTheme');
  s.value = 'system';
  s.dispatchEvent(new window.Event('change'));
  assert.deepEqual([theme(), localStorage.getItem('velkor_theme')], ['light', 'system']);
  setTheme('bogus');
  assert.equal(localStorage.getItem('velkor_theme'), 'system');
  applyTheme('dark'); // applying alone stores nothing
  assert.deepEqual([theme(), localStorage.getItem('velkor_theme')], ['dark', 'system']);
});

test('a fresh state() snapshot, then what the page knows', async () => {
  openPage();
  assert.deepEqual(snapshotState(), {
    backendLen: 0,
    transcriptLen: 0,
    auth: { transcript: false, backend: false },
    replayBusy: false,
    hasToken: false,
    hasKey: false,
    quotaFen: null,
  });
  closePage();
  const { secretStore } = openPage({ stored: { velkor_auth: '{"transcript":true,"backend":"yes"}' } });
  secretStore.set('velkor_token', 'tok');
  secretStore.set('velkor_model_key', 'sk-1');
  await loadSecrets();
  pageState.setBackendText('后台文本');
  pageState.setQuotaFen(6800);
  document.getElementById('fTranscript').value = '  逐字稿  ';
  const s = createAutomationSurface().state();
  assert.deepEqual(s, {
    backendLen: 4,
    transcriptLen: 3,
    auth: { transcript: true, backend: false },
    replayBusy: false,
    hasToken: true,
    hasKey: true,
    quotaFen: 6800,
  });
  s.auth.backend = true; // a copy: changing it changes nothing
  assert.equal(snapshotState().auth.backend, false);
  assert.doesNotThrow(() => JSON.stringify(s));
});

test('window.__velkor offers the features that exist, as they are provided', () => {
  openPage();
  const surface = createAutomationSurface();
  assert.equal(typeof surface.oneClickReplay, 'undefined');
  const replay = () => 'started';
  provide({ oneClickReplay: replay });
  assert.equal(surface.oneClickReplay, replay);
  assert.throws(() => {
    'use strict';
    surface.state = null;
  });
});

test('the "/" key focuses the history search only outside text fields', () => {
  openPage();
  mountApp();
  const press = (target, init = {}) => {
    const e = new window.KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const search = document.getElementById('histSearch');
  const box = document.getElementById('fTranscript');
  box.focus();
  assert.equal(press(box), false, 'typed into the input box');
  assert.equal(document.activeElement, box);
  const editable = document.createElement('div');
  editable.contentEditable = 'true';
  document.body.append(editable);
  assert.equal(press(editable), false);
  box.blur();
  assert.equal(press(document.body, { ctrlKey: true }), false);
  assert.equal(press(document.body, { altKey: true }), false);
  assert.equal(press(document.body), true);
  assert.equal(document.activeElement, search);
});

test('"/" is typed in every kind of editable content', () => {
  openPage();
  mountApp();
  const search = document.getElementById('histSearch');
  const cases = [
    // markup, the node the key is pressed on
    ['<div contenteditable="true">x</div>', (n) => n],
    ['<div contenteditable="">x</div>', (n) => n],
    ['<div contenteditable="plaintext-only">x</div>', (n) => n],
    ['<div contenteditable="true"><p><b>粗体</b></p></div>', (n) => n.querySelector('b')],
  ];
  for (const [markup, target] of cases) {
    const holder = document.createElement('div');
    holder.innerHTML = markup;
    document.body.append(holder);
    const e = new window.KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true });
    target(holder.firstChild).dispatchEvent(e);
    assert.equal(e.defaultPrevented, false, markup);
    assert.notEqual(document.activeElement, search, markup);
    holder.remove();
  }
});

test('"/" leaves a search box the user cannot see alone: behind a dialog, or off screen in a narrow window', () => {
  const cases = [
    // window width, what is on screen, whether "/" focuses the search
    [1280, () => {}, true],
    [1280, () => openModal('mdlAbout'), false],
    [1280, () => openModal('mdlSettings'), false],
    [860, () => {}, false],
    [800, () => {}, false],
    // the header's button slid the sidebar in: the box is in view
    [800, () => document.getElementById('btnSide').click(), true],
    [861, () => {}, true],
  ];
  for (const [width, setup, focuses] of cases) {
    openPage({ width });
    mountApp();
    setup();
    const from = document.activeElement;
    const e = new window.KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true });
    (from ?? document.body).dispatchEvent(e);
    const search = document.getElementById('histSearch');
    assert.deepEqual([e.defaultPrevented, document.activeElement === search], [focuses, focuses], `${width} ${setup}`);
    if (!focuses) assert.equal(document.activeElement, from, 'the focus stays where it was');
    closePage();
  }
  // behind a dialog the next Escape closes the dialog and leaves the search as it was
  openPage();
  mountApp();
  openModal('mdlAbout');
  const search = document.getElementById('histSearch');
  search.value = '上周';
  const at = document.activeElement;
  at.dispatchEvent(new window.KeyboardEvent('keydown', { key: '/', bubbles: true, cancelable: true }));
  at.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.deepEqual([document.getElementById('mdlAbout').classList.contains('hidden'), search.value], [true, '上周']);
});

test('history search: a result that arrives after the text changed is not shown', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  openPage();
  const corpora = [deferred(), deferred()];
  const loads = [...corpora];
  const shown = [];
  provide({
    renderHistoryList: () => shown.push('list'),
    loadSearchCorpus: () => loads.shift()?.promise ?? Promise.resolve(['late']),
    renderSearchResults: (q, corpus) => shown.push(`${q}:${corpus}`),
  });
  mountApp();
  shown.length = 0;
  const box = document.getElementById('histSearch');
  const type = (text) => {
    box.value = text;
    box.dispatchEvent(new window.Event('input'));
  };
  type('复盘');
  mock.timers.tick(SEARCH_DELAY_MS);
  type('复盘话术'); // typed while the saved items were still loading
  corpora[0].resolve(['old']);
  await flush();
  assert.deepEqual(shown, [], 'no results for a text the box no longer holds');
  mock.timers.tick(SEARCH_DELAY_MS);
  corpora[1].resolve(['new']);
  await flush();
  assert.deepEqual(shown, ['复盘话术:new']);
});

test('history search: under two characters the plain list, else the results for the same text', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  openPage();
  const calls = [];
  provide({
    renderHistoryList: () => calls.push('list'),
    loadSearchCorpus: async () => {
      calls.push('corpus');
      return ['item'];
    },
    renderSearchResults: (q, corpus) => calls.push(`results:${q}:${corpus}`),
  });
  mountApp();
  calls.length = 0;
  const box = document.getElementById('histSearch');
  const type = (text) => {
    box.value = text;
    box.dispatchEvent(new window.Event('input'));
  };
  type('复');
  mock.timers.tick(SEARCH_DELAY_MS - 1);
  assert.deepEqual(calls, []);
  mock.timers.tick(1);
  assert.deepEqual(calls, ['list']);
  type(' 复盘 ');
  mock.timers.tick(100);
  type(' 复盘话术 '); // restarts the timer
  mock.timers.tick(SEARCH_DELAY_MS);
  await flush();
  assert.deepEqual(calls, ['list', 'corpus', 'results:复盘话术:item']);
  box.focus(); // focus loads the saved items ahead of typing
  assert.equal(calls.at(-1), 'corpus');
  box.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(box.value, '');
  assert.equal(calls.at(-1), 'list');
  assert.notEqual(document.activeElement, box);
});

test('the input box: blanks keep send disabled, the count is the trimmed length', () => {
  openPage();
  mountApp();
  const box = document.getElementById('fTranscript');
  const send = document.getElementById('btnAnalyze');
  const stat = document.getElementById('inputStat');
  for (const [value, disabled, count] of [
    ['', true, ''],
    ['  \n\t ', true, ''],
    [' 你好 ', false, '2 字'],
  ]) {
    box.value = value;
    box.dispatchEvent(new window.Event('input'));
    assert.deepEqual([send.disabled, stat.textContent], [disabled, count], JSON.stringify(value));
  }
});

test('mountApp without any feature stands, writes the version line and the start record', async () => {
  const { bridge } = openPage();
  const errors = [];
  mock.method(console, 'error', (...a) => errors.push(a.join(' ')));
  mountApp();
  mountApp(); // runs once
  await flush();
  assert.equal(document.getElementById('appVersionText').textContent, '客户端版本 0.7.41');
  assert.equal(document.getElementById('wModelName').textContent, '托管通道');
  assert.deepEqual(
    bridge.calls.filter((c) => !c.name.startsWith('plugin:secrets|')).map((c) => [c.name, c.args]),
    [
      ['plugin:app|version', {}],
      ['append_event_log', { event: { event: 'app_start', v: '0.7.41' } }],
    ],
  );
  // clicks on controls whose feature is missing do nothing but say so once per name
  for (const id of ['btnAnalyze', 'chipReplay', 'btnClip', 'btnLocalFetch', 'delConfirm', 'btnUpdate']) {
    document.getElementById(id).click();
    document.getElementById(id).click();
  }
  const missing = errors.map((e) => /^\[features\] (\w+) is not provided$/.exec(e)?.[1]);
  assert.ok(missing.every(Boolean), errors.join('\n'));
  assert.equal(new Set(missing).size, missing.length, 'one line per name');
  for (const name of ['oneClickReplay', 'openClipWorkbench', 'confirmDelete', 'checkUnfinishedRun']) {
    assert.ok(missing.includes(name), name);
  }
});

test('a workbench whose async start-up fails is logged like one that throws', async () => {
  openPage();
  const errors = [];
  mock.method(console, 'error', (...a) => errors.push(a.map(String).join(' ')));
  provide({
    initClip: () => {
      throw new Error('sync boom');
    },
    initRemix: async () => {
      throw new Error('async boom');
    },
    initStudio: () => Promise.reject(new Error('rejected')),
  });
  mountApp();
  await flush();
  assert.ok(errors.some((e) => e.startsWith('[clip] initClip 挂载失败：') && e.includes('sync boom')), errors.join('\n'));
  assert.ok(errors.some((e) => e.startsWith('[remix] initRemix 挂载失败：') && e.includes('async boom')), errors.join('\n'));
  assert.ok(errors.some((e) => e.startsWith('[studio] initStudio 挂载失败：') && e.includes('rejected')), errors.join('\n'));
});

test('mountApp binds controls to their features and survives a failing workbench', async () => {
  openPage({ handlers: { 'plugin:app|version': () => Promise.reject('no version') } });
  const seen = [];
  const errors = [];
  mock.method(console, 'error', (...a) => errors.push(a.map(String).join(' ')));
  provide({
    analyze: () => seen.push('analyze'),
    oneClickReplay: () => seen.push('replay'),
    captureTranscript: (room) => seen.push(`transcript:${room}`),
    checkFetchEnv: () => seen.push('checkFetchEnv'),
    fillSettingsForm: () => seen.push('fill'),
    initClip: () => {
      throw new Error('boom');
    },
    initRemix: (host) => seen.push(`remix:${Object.keys(host).sort().join(',')}`),
    initStudio: (host) => seen.push(`studio:${Object.keys(host).sort().join(',')}`),
    openClipWorkbench: () => seen.push('clip'),
    MODEL_PRESETS: [{ id: 'deepseek', name: 'DeepSeek' }],
  });
  mountApp();
  await flush();
  assert.equal(document.getElementById('wModelName').textContent, 'DeepSeek');
  assert.equal(document.getElementById('appVersionText').textContent, '');
  assert.ok(errors.some((e) => e.startsWith('[clip] initClip 挂载失败：')), errors.join('\n'));
  document.getElementById('btnClip').click();
  document.getElementById('chipReplay').click();
  const box = document.getElementById('fTranscript');
  box.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, cancelable: true }));
  box.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', cancelable: true }));
  document.getElementById('replayRoomId').value = '  ';
  document.getElementById('btnPullTranscript').click();
  document.getElementById('replayRoomId').value = ' 7301 ';
  document.getElementById('btnPullTranscript').click();
  document.getElementById('toolFetch').click();
  assert.equal(document.getElementById('mdlFetch').classList.contains('hidden'), false);
  document.getElementById('fClose').click();
  assert.equal(document.getElementById('mdlFetch').classList.contains('hidden'), true);
  document.getElementById('wModel').click();
  assert.deepEqual(seen, [
    'remix:callLLMStream,closeModal,logEvent,openModal,showAlert',
    'studio:KB_VIDEO,callLLMStream,closeModal,journalLog,logEvent,openModal,showAlert',
    'clip',
    'replay',
    'analyze',
    'transcript:undefined',
    'transcript:7301',
    'checkFetchEnv',
    'fill',
  ]);
});

test('the model chip: preset name, else the model, else the managed route', () => {
  openPage();
  const presets = [{ id: 'deepseek', name: 'DeepSeek' }, { id: 'qwen', name: '通义千问（兼容模式）' }];
  assert.equal(modelChipName({ preset: 'qwen', model: 'x' }, presets), '通义千问（兼容模式）');
  assert.equal(modelChipName({ preset: 'gone', model: 'glm-4.5' }, presets), 'glm-4.5');
  assert.equal(modelChipName({ preset: 'gone', model: '' }, presets), '托管通道');
  assert.equal(modelChipName({ preset: 'deepseek', model: '' }, undefined), '托管通道');
});

test('newReviewSession empties the conversation and keeps the welcome element', () => {
  openPage();
  const cleared = [];
  provide({ clearCurrentHistory: () => cleared.push(true) });
  const body = document.getElementById('chatBody');
  body.insertAdjacentHTML('beforeend', '<div class="msg user">a</div><div class="msg report">b</div>');
  document.body.classList.remove('session-empty');
  document.getElementById('hdrTitle').textContent = '某场复盘';
  newReviewSession();
  assert.equal(body.querySelectorAll('.msg').length, 0);
  assert.ok(document.getElementById('welcome'));
  assert.ok(document.body.classList.contains('session-empty'));
  assert.equal(document.getElementById('hdrTitle').textContent, '新复盘');
  assert.deepEqual(cleared, [true]);
});

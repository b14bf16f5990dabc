// Evaluating the page's module: guarded feature starts, window.__velkor, the mount without waiting
// for the secret store, the secrets applied when they arrive.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred, until as waitUntil } from './lib/page.mjs';
import { provide } from '../../web/app/features.js';
import { pageState } from '../../web/core/page_state.js';

after(closePage);

const until = (cond) => waitUntil(cond, 'the condition');

test('module evaluation starts the guarded features, sets window.__velkor, mounts and applies the secrets', async () => {
  const { secretStore, bridge } = openPage({ stored: { velkor_token: 'from-old-version' } });
  secretStore.set('velkor_model_key', 'sk-1');
  const order = [];
  let hooks;
  // the feature modules register themselves first; the stubs below take their places
  await import('../../web/features/index.js');
  provide({
    startNightlyScheduler: (h) => {
      hooks = h;
      order.push('nightly');
      throw new Error('scheduler broken');
    },
    renderAccountButton: () => order.push(`mount:hasToken=${window.__velkor.state().hasToken}`),
  });
  const errors = [];
  const originalError = console.error;
  console.error = (...a) => errors.push(a.map(String).join(' '));
  try {
    await import('../../web/main.js');
    assert.equal(typeof window.__velkor.state, 'function', 'set during evaluation');
    // the chat feature's deep-mode switch was installed during evaluation, before the mount
    assert.ok(document.getElementById('deepModeToggle'));
    await until(() => document.documentElement.dataset.secrets === '1');
    assert.equal(document.documentElement.dataset.mounted, '1');
  } finally {
    console.error = originalError;
  }
  assert.deepEqual(order, ['nightly', 'mount:hasToken=true']);
  assert.ok(errors.some((e) => e.includes('scheduler broken')));
  assert.deepEqual(window.__velkor.state(), {
    backendLen: 0,
    transcriptLen: 0,
    auth: { transcript: false, backend: false },
    replayBusy: false,
    hasToken: true,
    hasKey: true,
    quotaFen: null,
  });
  // the old token moved into the store and left local storage
  assert.equal(localStorage.getItem('velkor_token'), null);
  assert.equal(secretStore.get('velkor_token'), 'from-old-version');
  assert.ok(bridge.calls.some((c) => c.name === 'plugin:app|version'));

  // the nightly hooks read the last review with its broadcast and report through the page
  assert.equal(hooks.getLatestTranscript(), null);
  pageState.setReviewed({ transcript: '逐字稿', meta: { start_time: '2026-12-12 20:00:00', room_id: '7' }, backendText: '后台' });
  assert.deepEqual(hooks.getLatestTranscript(), {
    date: '2026-12-12',
    transcript: '逐字稿',
    sessionMeta: { start_time: '2026-12-12 20:00:00', room_id: '7' },
    backendText: '后台',
  });
  pageState.setReviewed({ transcript: '逐字稿' });
  assert.deepEqual(hooks.getLatestTranscript(), { date: '', transcript: '逐字稿', sessionMeta: {}, backendText: '' });
  const calls = [];
  provide({
    callLLMStream: async (text, opts) => {
      calls.push([text, opts]);
      return 'ok';
    },
    REVIEW_PROMPT: 'R',
    KB_REVIEW: 'KR',
    VERIFY_PROMPT: 'V',
    KB_FALSIFY: 'KF',
  });
  await hooks.llmReview('证据');
  await hooks.llmFalsify('证据', '报告');
  assert.deepEqual(calls, [
    ['证据', { system: 'R', pack: 'KR' }],
    ['## 逐字稿与后台数据\n证据\n\n## 刚生成的报告\n报告', { system: 'V', pack: 'KF' }],
  ]);
  // the evidence hook hands the model text, not the builder's record
  provide({ buildEvidence: (t, deps) => ({ sessMeta: {}, userPayload: `## 逐字稿\n${t}${deps.backendText}` }) });
  assert.equal(hooks.buildEvidence({ transcript: '字幕' }), '## 逐字稿\n字幕');
});

test('start-up: theme and model chip first, clicks live at once, secrets applied when the store answers', async () => {
  const store = deferred();
  const { secretStore } = openPage({
    stored: { velkor_theme: 'dark', velkor_settings: '{"preset":"qwen"}' },
    handlers: { 'plugin:secrets|get': async ({ key }) => (await store.promise, secretStore.get(key) ?? null) },
  });
  secretStore.set('velkor_token', 'tok');
  const seen = [];
  provide({
    MODEL_PRESETS: [{ id: 'qwen', name: '通义千问（兼容模式）' }],
    loadModelSettings: () => seen.push('settings'),
    renderAccountButton: () => seen.push(`account:${window.__velkor.state().hasToken}`),
    refreshQuota: () => seen.push('quota'),
    pullSyncOnce: () => seen.push('pull'),
    fillSettingsForm: () => seen.push('fill'),
  });
  assert.equal(document.documentElement.getAttribute('data-theme'), null);
  await import('../../web/main.js?start-up-order');
  // evaluated: the stored theme and the chip are painted before anything answers
  assert.equal(document.documentElement.getAttribute('data-theme'), 'dark');
  assert.equal(document.getElementById('wModelName').textContent, '通义千问（兼容模式）');
  await until(() => document.documentElement.dataset.mounted === '1');
  document.getElementById('btnSettings').click();
  assert.equal(document.getElementById('mdlSettings').classList.contains('hidden'), false, 'a click works while the store is silent');
  assert.deepEqual(seen, ['fill']);
  store.resolve();
  await until(() => seen.includes('quota'));
  assert.deepEqual(seen, ['fill', 'settings', 'account:true', 'pull', 'quota']);
});

test('a login made while the secret store is slow stays when the store answers with the old token', async () => {
  const store = deferred();
  const { secretStore, bridge } = openPage({
    handlers: {
      'plugin:secrets|get': async ({ key }) => {
        const value = secretStore.get(key) ?? null; // read when asked, answered late
        await store.promise;
        return value;
      },
      api_login: () => 'tok-new',
      api_quota: () => ({ quota_fen: 6800 }),
      api_get_sync: () => ({ hist: [], memory: [] }),
      api_put_sync: () => ({}),
    },
  });
  secretStore.set('velkor_token', 'tok-old');
  const { submitAuth, toggleAuthMode, refreshAuthToggle, sendAuthCode } = await import('../../web/accounts/auth_dialog.js');
  const { refreshQuota, renderAccountButton } = await import('../../web/accounts/account.js');
  provide({ submitAuth, toggleAuthMode, refreshAuthToggle, sendAuthCode, refreshQuota, renderAccountButton });
  await import('../../web/main.js?late-store');
  await until(() => document.documentElement.dataset.mounted === '1');
  // the user logs in through the dialog before the store has answered
  document.getElementById('btnAccount').click();
  document.getElementById('authAccount').value = 'a@b.c';
  document.getElementById('authPassword').value = 'secret1';
  document.getElementById('authSubmit').click();
  await until(() => document.getElementById('alertBox').textContent === '登录成功 ✓');
  store.resolve();
  await until(() => document.documentElement.dataset.secrets === '1');
  await flush();
  const { getSecret } = await import('../../web/core/secrets.js');
  assert.equal(getSecret('token'), 'tok-new');
  assert.equal(secretStore.get('velkor_token'), 'tok-new');
  const quotaTokens = bridge.calls.filter((c) => c.name === 'api_quota').map((c) => c.args.token);
  assert.ok(quotaTokens.length >= 2, 'the quota was read after the login and after the store answered');
  assert.deepEqual([...new Set(quotaTokens)], ['tok-new'], 'every quota read runs on the new account');
});

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from './lib/page.mjs';
import * as storage from '../../web/core/storage.js';
import { loadSecrets, getSecret, setSecret } from '../../web/core/secrets.js';

afterEach(closePage);

test('readers give the defaults for missing, unparsable or wrongly typed values', () => {
  const broken = ['', 'not json', '[1,2]', '"text"', 'null', '42'];
  for (const value of [undefined, ...broken]) {
    const stored = value === undefined ? {} : Object.fromEntries(Object.values(storage.KEYS).map((k) => [k, value]));
    openPage({ stored });
    const label = `stored ${JSON.stringify(value)}`;
    assert.deepEqual(storage.readModelSettings(), { ...storage.MODEL_SETTINGS_DEFAULTS }, label);
    assert.deepEqual(storage.readDataAuth(), { transcript: false, backend: false }, label);
    assert.deepEqual(storage.readSchedule(), { enabled: false, time: '22:00', webhookUrl: '', confirmGate: false }, label);
    assert.deepEqual(storage.readStudioBrand(), { brand_line: 'TORVA 岩序', cover_tag: '新品实测' }, label);
    assert.equal(storage.readStudioTts(), null, label);
    assert.equal(storage.readTheme(), null, label);
    assert.equal(storage.readToken(), '', label);
    assert.equal(storage.readDeepMode(), false, label);
    assert.equal(storage.readMmSelect(), false, label);
    assert.equal(storage.readClipCostNoteSeen(), false, label);
    assert.equal(storage.readClipAutopick(), true, label);
    assert.deepEqual(storage.readClipGlossary([{ wrong: 'a', right: 'b' }]), value === '[1,2]' ? [1, 2] : [{ wrong: 'a', right: 'b' }], label);
    const arrays = [storage.readHistory(), storage.readReviewMemory(), storage.readCustomViolations(), storage.readClipGlossaryGone(), storage.readActions()];
    if (value === '[1,2]') {
      assert.deepEqual(arrays, [[1, 2], [1, 2], [1, 2], [], []], label);
    } else {
      assert.deepEqual(arrays, [[], [], [], [], []], label);
    }
    closePage();
  }
});

test('stored members are laid over the defaults and unknown members kept', () => {
  openPage({
    stored: {
      velkor_settings: '{"preset":"qwen","maxTokens":"8192","extra":1}',
      velkor_scheduler: '{"enabled":true}',
      velkor_studio_brand: '{"cover_tag":"上新"}',
      ve_actions: '[{"content":"补货"},{"content":""},{"owner":"主播"},null,{"content":"测款","status":"已验证"}]',
      velkor_clip_autopick: '0',
      ve_deep_mode: '1',
      velkor_theme: 'system',
      velkor_studio_tts: '{"provider":"doubao","voice":"v1"}',
    },
  });
  assert.deepEqual(storage.readModelSettings(), { ...storage.MODEL_SETTINGS_DEFAULTS, preset: 'qwen', maxTokens: '8192', extra: 1 });
  assert.equal(storage.readSchedule().enabled, true);
  assert.equal(storage.readSchedule().time, '22:00');
  assert.deepEqual(storage.readStudioBrand(), { brand_line: 'TORVA 岩序', cover_tag: '上新' });
  assert.deepEqual(storage.readActions().map((a) => a.content), ['补货', '测款']);
  assert.equal(storage.readClipAutopick(), false);
  assert.equal(storage.readDeepMode(), true);
  assert.equal(storage.readTheme(), 'system');
  assert.deepEqual(storage.readStudioTts(), { provider: 'doubao', voice: 'v1', apiKey: '' });
});

test('secrets stay out of local storage: written through to the store, read from memory', async () => {
  const { secretStore, bridge } = openPage();
  storage.writeModelSettings({ ...storage.MODEL_SETTINGS_DEFAULTS, apiKey: 'sk-live', model: 'm' });
  storage.writeToken('tok-1');
  storage.writeStudioTts({ provider: 'openai', endpoint: 'https://x/v1', apiKey: 'tts-key', voice: 'a', speed: 1 });
  await flush();
  for (const key of Object.values(storage.KEYS)) {
    const text = localStorage.getItem(key) ?? '';
    for (const secret of ['sk-live', 'tok-1', 'tts-key']) assert.ok(!text.includes(secret), `${key} holds a secret`);
  }
  assert.deepEqual(Object.fromEntries(secretStore), {
    velkor_model_key: 'sk-live',
    velkor_token: 'tok-1',
    velkor_speech_key: 'tts-key',
  });
  assert.equal(storage.readModelSettings().apiKey, 'sk-live');
  assert.equal(storage.readModelSettings().model, 'm');
  assert.equal(storage.readToken(), 'tok-1');
  assert.equal(storage.readStudioTts().apiKey, 'tts-key');
  // an unchanged value is not written again; writes reach the store in call order
  const before = bridge.calls.length;
  storage.writeToken('tok-1');
  setSecret('token', 'a');
  setSecret('token', 'b');
  await flush();
  assert.deepEqual(bridge.calls.slice(before).map((c) => c.args.value), ['a', 'b']);
  assert.equal(secretStore.get('velkor_token'), 'b');
  // clearing a secret removes it from the store
  assert.equal(await setSecret('token', ''), true);
  assert.deepEqual(bridge.calls.at(-1).args, { key: 'velkor_token', value: null });
  assert.equal(secretStore.has('velkor_token'), false);
});

test('secrets that an older version kept in local storage move into the store', async () => {
  const { secretStore } = openPage({
    stored: {
      velkor_token: 'old-token',
      velkor_settings: '{"preset":"openai","apiKey":"sk-old"}',
      velkor_studio_tts: '{"provider":"doubao","apiKey":"app:tok"}',
      velkor_scheduler: '{"enabled":true,"webhookUrl":"https://hook.invalid/x"}',
    },
  });
  await loadSecrets();
  await storage.moveSecretsOutOfStorage();
  assert.deepEqual(JSON.parse(localStorage.getItem('velkor_scheduler')), { enabled: true });
  assert.equal(secretStore.get('velkor_webhook_url'), 'https://hook.invalid/x');
  assert.equal(storage.readSchedule().webhookUrl, 'https://hook.invalid/x');
  assert.equal(localStorage.getItem('velkor_token'), null);
  assert.deepEqual(JSON.parse(localStorage.getItem('velkor_settings')), { preset: 'openai' });
  assert.deepEqual(JSON.parse(localStorage.getItem('velkor_studio_tts')), { provider: 'doubao' });
  assert.equal(secretStore.get('velkor_token'), 'old-token');
  assert.equal(storage.readModelSettings().apiKey, 'sk-old');
  assert.equal(getSecret('speechKey'), 'app:tok');
});

test('the store keeps its own value; a store that refuses leaves the old copy in place', async () => {
  let page = openPage({ stored: { velkor_token: 'stale' } });
  page.secretStore.set('velkor_token', 'current');
  await loadSecrets();
  await storage.moveSecretsOutOfStorage();
  assert.equal(storage.readToken(), 'current');
  assert.equal(localStorage.getItem('velkor_token'), null);
  closePage();

  page = openPage({
    stored: { velkor_token: 'only-here' },
    handlers: {
      'plugin:secrets|get': () => {
        throw '密钥库不可用';
      },
      'plugin:secrets|set': () => {
        throw '密钥库不可用';
      },
    },
  });
  await loadSecrets();
  await storage.moveSecretsOutOfStorage();
  assert.equal(storage.readToken(), 'only-here', 'usable for this session');
  assert.equal(localStorage.getItem('velkor_token'), 'only-here', 'not lost');
});

test('an old copy leaves local storage only when the store keeps values beyond this run', async () => {
  // a store that keeps values for the session only answers persistent false: the copy stays
  let page = openPage({ stored: { velkor_token: 'old', velkor_settings: '{"apiKey":"sk-old"}' }, secretsLast: false });
  await loadSecrets();
  await storage.moveSecretsOutOfStorage();
  assert.equal(storage.readToken(), 'old', 'usable now');
  assert.equal(localStorage.getItem('velkor_token'), 'old');
  assert.deepEqual(JSON.parse(localStorage.getItem('velkor_settings')), { apiKey: 'sk-old' });
  closePage();
  // the store already holds a value of its own but keeps it for the session only: the copy stays too
  page = openPage({ stored: { velkor_token: 'old' }, secretsLast: false });
  page.secretStore.set('velkor_token', 'session');
  await loadSecrets();
  await storage.moveSecretsOutOfStorage();
  assert.equal(storage.readToken(), 'session');
  assert.equal(localStorage.getItem('velkor_token'), 'old');
  // a set answers whether it lasts
  assert.equal(await storage.writeToken('new'), false);
  closePage();
  page = openPage();
  assert.equal(await storage.writeToken('new'), true);
});

test('a record list never writes an empty list over a stored one unless told it may', () => {
  openPage({ stored: { ve_hist: '[{"id":"a"}]', ve_actions: '{broken', ve_review_memory: '[]' } });
  const cases = [
    // [key, list, options, written, stored after]
    ['ve_hist', [], {}, false, '[{"id":"a"}]'],
    ['ve_actions', [], {}, false, '{broken'],
    ['ve_review_memory', [], {}, true, '[]'],
    ['ve_custom_violations', [], {}, true, '[]'],
    ['ve_hist', [{ id: 'b' }], {}, true, '[{"id":"b"}]'],
    ['ve_hist', [], { emptyOk: true }, true, '[]'],
  ];
  for (const [key, list, options, written, after] of cases) {
    assert.equal(storage.writeList(key, list, options), written, `${key} ${JSON.stringify(list)}`);
    assert.equal(localStorage.getItem(key), after, key);
  }
});

test('a second copy of this module in the page checks the same start mark and keeps writing', async () => {
  openPage({ stored: { velkor_theme: 'dark' } });
  storage.resetStoreCheck();
  assert.equal(storage.setItem('velkor_theme', 'light'), true);
  // a bundle of its own (as a test harness injects) loads another copy of the module
  const copy = await import('../../web/core/storage.js?second-copy');
  assert.equal(copy.getItem('velkor_theme'), 'light');
  assert.equal(copy.setItem('velkor_theme', 'dark'), true);
  assert.equal(storage.setItem('velkor_theme', 'light'), true);
  assert.equal(storage.localStoreProblem(), '');
  assert.equal(copy.localStoreProblem(), '');
});

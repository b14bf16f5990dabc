// The settings page opened before the secret store has answered: the model key and the nightly
// webhook address show once the store answers (unless the seller typed into the field), and a save
// never clears a stored value that its field never showed. A secret the store kept only for this
// run, refused or did not answer for is never reported as kept, and a write that does not answer
// holds no later one.
import { test, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred, until } from '../lib/page.mjs';
import { loadSecrets, getSecret, SECRET_WRITE_LIMIT_MS } from '../../../web/core/secrets.js';
import { moveSecretsOutOfStorage } from '../../../web/core/storage.js';
import { provide } from '../../../web/app/features.js';
import { mountApp, applySecrets } from '../../../web/app/mount.js';
import { resetGateway, loadModelSettings, modelSettings } from '../../../web/review/gateway.js';
import { fillSettingsForm, saveSettingsForm, showSettingsPane, applyPresetToForm, resetSettings } from '../../../web/home/settings.js';
import { FORM_TEXTS } from '../../../web/nightly/settings.js';
import { installNightlyForm } from '../../../web/nightly/form.js';
import { submitAuth, resetAuthDialog } from '../../../web/accounts/auth_dialog.js';
import { resetSync } from '../../../web/history/sync.js';

afterEach(() => {
  mock.timers.reset();
  closePage();
});

const KEY = 'sk-stored-key';
const HOOK = 'https://hook.invalid/kept';
const QUIET = ['checkUnfinishedRun', 'initClip', 'initClipWorkspace', 'initRemix', 'initStudio', 'bindPalette', 'refreshAuthToggle', 'renderAuthHint', 'renderHistoryList', 'bindUpdatePrompts', 'checkForUpdate', 'renderAccountButton', 'pullSyncOnce', 'refreshQuota'];

// The page as main.js starts it, with a secret store that answers only when told to.
function start({ oldKey } = {}) {
  const answer = deferred();
  const page = openPage({
    stored: {
      velkor_scheduler: JSON.stringify({ enabled: true, time: '21:30', confirmGate: true }),
      // an earlier version kept the key in local storage
      ...(oldKey ? { velkor_settings: JSON.stringify({ preset: 'deepseek', apiKey: oldKey }) } : {}),
    },
    handlers: {
      'plugin:secrets|get': ({ key }) => answer.promise.then(() => page.secretStore.get(key) ?? null),
      check_update: () => ({ has_update: false, current: '0.7.41' }),
    },
  });
  if (!oldKey) page.secretStore.set('velkor_model_key', KEY);
  page.secretStore.set('velkor_webhook_url', HOOK);
  resetGateway();
  resetSettings();
  provide({ fillSettingsForm, saveSettingsForm, showSettingsPane, applyPresetToForm, loadModelSettings, ...Object.fromEntries(QUIET.map((n) => [n, () => {}])) });
  const loaded = loadSecrets().then(moveSecretsOutOfStorage).then(applySecrets);
  mountApp();
  const $ = (id) => document.getElementById(id);
  installNightlyForm();
  const storeAnswers = async () => {
    answer.resolve();
    await loaded;
    await flush();
  };
  return { page, $, storeAnswers };
}

const pane = ($, name) => document.querySelector(`.set-nav-item[data-pane="${name}"]`).click();

test('the model key: shown when the store answers, kept by a save that never showed it, replaced when typed', async () => {
  const cases = [
    { name: 'saved after the store answered', typed: null, saveBefore: false, shown: KEY, stored: KEY },
    { name: 'saved before the store answered', typed: null, saveBefore: true, shown: KEY, stored: KEY },
    { name: 'a key typed before the store answered', typed: 'sk-typed', saveBefore: false, shown: 'sk-typed', stored: 'sk-typed' },
    // the key an earlier version left in local storage reaches the store after the store answered
    { name: 'a key moved into the store after it answered', oldKey: 'sk-old', typed: null, saveBefore: false, stored: 'sk-old' },
  ];
  for (const c of cases) {
    const { page, $, storeAnswers } = start({ oldKey: c.oldKey });
    $('btnSettings').click();
    pane($, 'model');
    assert.equal($('sKey').value, '', c.name);
    if (c.typed) $('sKey').value = c.typed;
    if (c.saveBefore) $('sSave').click();
    await storeAnswers();
    if (c.shown) assert.equal($('sKey').value, c.shown, `${c.name}: the field`);
    $('sSave').click();
    await flush();
    assert.equal($('alertBox').textContent, '模型设置已保存（Key 只存本机）', c.name);
    assert.equal(page.secretStore.get('velkor_model_key'), c.stored, `${c.name}: the store`);
    assert.equal(getSecret('apiKey'), c.stored, c.name);
    assert.equal(modelSettings().apiKey, c.stored, `${c.name}: what reviews use`);
    closePage();
  }
});

test('the nightly webhook address: shown when the store answers, kept by a save that never showed it', async () => {
  const cases = [
    { name: 'saved after the store answered', typed: null, saveBefore: false, shown: HOOK, stored: HOOK },
    { name: 'saved before the store answered', typed: null, saveBefore: true, shown: HOOK, stored: HOOK },
    { name: 'an address typed before the store answered', typed: 'https://hook.invalid/new', saveBefore: false, shown: 'https://hook.invalid/new', stored: 'https://hook.invalid/new' },
  ];
  for (const c of cases) {
    const { page, $, storeAnswers } = start();
    $('btnSettings').click();
    pane($, 'nightly');
    await flush();
    assert.equal($('nightlyTime').value, '21:30', c.name);
    assert.equal($('nightlyWebhook').value, '', c.name);
    if (c.typed) $('nightlyWebhook').value = c.typed;
    if (c.saveBefore) {
      $('nightlySave').click();
      await flush();
    }
    await storeAnswers();
    assert.equal($('nightlyWebhook').value, c.shown, `${c.name}: the field`);
    $('nightlySave').click();
    await flush();
    assert.equal($('nightlyWebhook').value, c.shown, `${c.name}: the field after the save`);
    assert.equal($('nightlyNote').textContent, FORM_TEXTS.savedOn('21:30'), c.name);
    assert.equal(page.secretStore.get('velkor_webhook_url'), c.stored, `${c.name}: the store`);
    closePage();
  }
});

// The desktop layer's answers to a secret set (platform secret store): {persistent, store} when it
// kept the value, a rejection with its failure text when the keyring refused it.
const KEYRING_REFUSED = '密钥环读写失败: Cannot create an item in a locked collection';
const SET_ANSWERS = {
  // no keyring and no data folder: the value is kept in memory for this run
  session: (store, { key, value }) => {
    if (value === null) store.delete(key);
    else store.set(key, value);
    return { persistent: false, store: 'memory' };
  },
  refused: () => Promise.reject(KEYRING_REFUSED),
  never: () => new Promise(() => {}),
};

// The page with its secrets read; `set` answers the secret store's writes. The login dialog, the
// settings page and the nightly pane are the page's own.
async function startWithStore(set, held = {}) {
  const page = openPage({
    stored: { velkor_scheduler: JSON.stringify({ enabled: true, time: '21:30', confirmGate: true }) },
    handlers: {
      'plugin:secrets|set': (args) => set(page.secretStore, args),
      check_update: () => ({ has_update: false, current: '0.7.41' }),
      api_login: () => 'tok-1',
      api_quota: () => ({ quota_fen: 6800 }),
      api_get_sync: () => ({ memory: [], hist: [] }),
      api_put_sync: () => ({ ok: true }),
    },
  });
  resetGateway();
  resetSettings();
  resetAuthDialog();
  resetSync();
  for (const [key, value] of Object.entries(held)) page.secretStore.set(key, value);
  await loadSecrets();
  provide({
    fillSettingsForm,
    saveSettingsForm,
    showSettingsPane,
    applyPresetToForm,
    loadModelSettings,
    submitAuth,
    ...Object.fromEntries(QUIET.map((n) => [n, () => {}])),
  });
  mountApp();
  installNightlyForm();
  const $ = (id) => document.getElementById(id);
  const login = () => {
    $('btnAccount').click();
    $('authAccount').value = 'seller@shop.cn';
    $('authPassword').value = 'secret1';
    $('authSubmit').click();
  };
  const saveKey = (key) => {
    $('btnSettings').click();
    pane($, 'model');
    $('sKey').value = key;
    $('sSave').click();
  };
  const alert = () => [$('alertBox').textContent, $('alertBox').classList.contains('ok') ? 'ok' : $('alertBox').classList.contains('err') ? 'err' : ''];
  return { page, $, login, saveKey, alert };
}

test('a model key or login token the store kept for this run only, refused or never answered for is not reported as kept', async () => {
  const late = `（密钥存储 ${SECRET_WRITE_LIMIT_MS / 1000} 秒没有回应，`;
  const cases = [
    {
      answer: 'session',
      key: ['模型设置已保存（本机没有可长期保存密钥的地方，Key 只保留到这次关闭程序）', 'ok'],
      login: ['登录成功 ✓（本机没有可长期保存密钥的地方，登录凭证只保留到这次关闭程序）', 'ok'],
    },
    {
      answer: 'refused',
      key: [`模型设置已保存（Key 没存上：${KEYRING_REFUSED}；只保留到这次关闭程序）`, 'err'],
      login: [`登录成功 ✓（登录凭证没存上：${KEYRING_REFUSED}；只保留到这次关闭程序）`, 'err'],
    },
    {
      answer: 'never',
      key: [`模型设置已保存${late}Key 可能没存上，先只保留到这次关闭程序）`, 'err'],
      login: [`登录成功 ✓${late}登录凭证可能没存上，先只保留到这次关闭程序）`, 'err'],
    },
  ];
  for (const c of cases) {
    for (const what of ['key', 'login']) {
      const { page, $, login, saveKey, alert } = await startWithStore(SET_ANSWERS[c.answer]);
      mock.timers.enable({ apis: ['setTimeout'] });
      if (what === 'key') saveKey('sk-new');
      else login();
      await until(() => page.bridge.calls.some((call) => call.name === 'plugin:secrets|set'), `${c.answer} ${what}: the write`);
      await flush();
      if (c.answer === 'never') {
        assert.notDeepEqual(alert(), ['模型设置已保存（Key 只存本机）', 'ok'], `${what}: nothing said to be kept while the store is silent`);
        mock.timers.tick(SECRET_WRITE_LIMIT_MS);
        await flush();
      }
      assert.deepEqual(alert(), c[what], `${c.answer}: ${what}`);
      // the value is used for the rest of this run
      if (what === 'key') assert.equal(modelSettings().apiKey, 'sk-new', c.answer);
      else assert.equal(getSecret('token'), 'tok-1', c.answer);
      mock.timers.reset();
      closePage();
    }
  }
});

// A key or address the seller cleared stays in the store when the store refuses the removal or does
// not answer: the next start brings it back, so the save does not report it gone.
test('a model key or webhook address cleared while the store refuses or does not answer is not reported as removed', async () => {
  const late = `（密钥存储 ${SECRET_WRITE_LIMIT_MS / 1000} 秒没有回应，`;
  const cases = [
    {
      answer: 'refused',
      key: [`模型设置已保存（Key 没删掉：${KEYRING_REFUSED}；下次打开程序时它还在）`, 'err'],
      webhook: [FORM_TEXTS.savedNoWebhook('21:30') + `（飞书地址没删掉：${KEYRING_REFUSED}；下次打开程序时它还在）`, 'err'],
    },
    {
      answer: 'never',
      key: [`模型设置已保存${late}Key 可能没删掉，下次打开程序时它可能还在）`, 'err'],
      webhook: [FORM_TEXTS.savedNoWebhook('21:30') + `${late}飞书地址可能没删掉，下次打开程序时它可能还在）`, 'err'],
    },
  ];
  for (const c of cases) {
    for (const what of ['key', 'webhook']) {
      const { page, $, saveKey, alert } = await startWithStore(SET_ANSWERS[c.answer], { velkor_model_key: KEY, velkor_webhook_url: HOOK });
      mock.timers.enable({ apis: ['setTimeout'] });
      if (what === 'key') saveKey('');
      else {
        $('btnSettings').click();
        pane($, 'nightly');
        await flush();
        $('nightlyWebhook').value = '';
        $('nightlySave').click();
      }
      await until(() => page.bridge.calls.some((call) => call.name === 'plugin:secrets|set'), `${c.answer} ${what}: the write`);
      await flush();
      if (c.answer === 'never') {
        mock.timers.tick(SECRET_WRITE_LIMIT_MS);
        await flush();
      }
      const note = () => [$('nightlyNote').textContent, $('nightlyNote').classList.contains('err') ? 'err' : 'ok'];
      assert.deepEqual(what === 'key' ? alert() : note(), c[what], `${c.answer}: ${what}`);
      mock.timers.reset();
      closePage();
    }
  }
});

test('a secret write that never answers is told after the limit and holds no later write; a later login silences an earlier one\'s', async () => {
  // the store never answers for the first address nor for the token "tok-2"; every other write it
  // answers at once
  let hung = false;
  const { page, $, login, alert } = await startWithStore((store, args) => {
    if ((args.key === 'velkor_webhook_url' && !hung) || args.value === 'tok-2') {
      hung ||= args.key === 'velkor_webhook_url';
      return new Promise(() => {});
    }
    store.set(args.key, args.value);
    return { persistent: true, store: 'keyring' };
  });
  mock.timers.enable({ apis: ['setTimeout'] });
  $('btnSettings').click();
  pane($, 'nightly');
  await flush();
  $('nightlyWebhook').value = 'https://hook.invalid/first';
  $('nightlySave').click();
  await until(() => hung, 'the first write');
  assert.equal($('nightlySave').disabled, true, 'the save waits for the store');
  // a login meanwhile: its token is written at once and reported kept
  $('sClose').click();
  login();
  await until(() => page.secretStore.get('velkor_token') === 'tok-1', 'the token written');
  await flush();
  assert.deepEqual(alert(), ['登录成功 ✓', 'ok']);
  // the limit passes: the nightly pane says so and its button comes back
  mock.timers.tick(SECRET_WRITE_LIMIT_MS);
  await flush();
  assert.equal($('nightlySave').disabled, false);
  assert.equal(
    $('nightlyNote').textContent,
    FORM_TEXTS.savedOn('21:30') + `（密钥存储 ${SECRET_WRITE_LIMIT_MS / 1000} 秒没有回应，飞书地址可能没存上，先只保留到这次关闭程序）`,
  );
  assert.ok($('nightlyNote').classList.contains('err'));
  // a later write of the same address goes out and is kept
  $('nightlyWebhook').value = 'https://hook.invalid/second';
  $('nightlySave').click();
  await until(() => page.secretStore.get('velkor_webhook_url') === 'https://hook.invalid/second', 'the second address written');
  await flush();
  assert.equal($('nightlyNote').textContent, FORM_TEXTS.savedOn('21:30'));
  assert.ok($('nightlyNote').classList.contains('ok'));
  // a login whose token the store does not answer for, then another login, whose write waits for
  // the first one's limit: when that passes, its note is not shown over the later login's success
  $('sClose').click();
  page.bridge.handlers.api_login = () => 'tok-2';
  login();
  await until(() => getSecret('token') === 'tok-2', 'the second login');
  await flush();
  mock.timers.tick(1000);
  page.bridge.handlers.api_login = () => 'tok-3';
  login();
  await until(() => getSecret('token') === 'tok-3', 'the third login');
  await flush();
  assert.deepEqual(alert(), ['登录成功 ✓', 'ok']);
  mock.timers.tick(SECRET_WRITE_LIMIT_MS - 1000);
  await until(() => page.secretStore.get('velkor_token') === 'tok-3', 'the third login written');
  await flush();
  assert.deepEqual(alert(), ['登录成功 ✓', 'ok']);
  assert.equal(getSecret('token'), 'tok-3');
});

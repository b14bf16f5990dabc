// The settings page opened before the secret store has answered: the model key and the nightly
// webhook address show once the store answers (unless the seller typed into the field), and a save
// never clears a stored value that its field never showed.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import { loadSecrets, getSecret } from '../../../web/core/secrets.js';
import { moveSecretsOutOfStorage } from '../../../web/core/storage.js';
import { provide } from '../../../web/app/features.js';
import { mountApp, applySecrets } from '../../../web/app/mount.js';
import { resetGateway, loadModelSettings, modelSettings } from '../../../web/review/gateway.js';
import { fillSettingsForm, saveSettingsForm, showSettingsPane, applyPresetToForm, resetSettings } from '../../../web/home/settings.js';
import { FORM_TEXTS } from '../../../web/nightly/settings.js';
import { installNightlyForm } from '../../../web/nightly/form.js';

afterEach(() => closePage());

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

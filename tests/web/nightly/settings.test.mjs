// The nightly pane of the settings page: filled from what is stored when it comes into view, and
// saved with the webhook address in the secret store, never in local storage.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { loadSecrets } from '../../../web/core/secrets.js';
import { installNightlySettings, FORM_TEXTS } from '../../../web/nightly/settings.js';

afterEach(closePage);

function form(document) {
  const $ = (id) => document.getElementById(id);
  const els = {
    pane: $('pane-nightly'),
    dialog: $('mdlSettings'),
    enabled: $('nightlyEnabled'),
    time: $('nightlyTime'),
    webhook: $('nightlyWebhook'),
    confirm: $('nightlyConfirm'),
    save: $('nightlySave'),
    note: $('nightlyNote'),
  };
  const api = installNightlySettings(els);
  const show = async () => {
    els.dialog.classList.remove('hidden');
    els.pane.classList.remove('hidden');
    await flush();
  };
  return { els, api, show };
}

test('the pane shows what is stored when it comes into view, and a save stores the address as a secret', async () => {
  const { document, secretStore, window } = openPage({ stored: { velkor_scheduler: '{"enabled":true,"time":"21:30"}' } });
  secretStore.set('velkor_webhook_url', 'https://hook.invalid/old');
  await loadSecrets();
  const { els, show } = form(document);
  assert.equal(els.time.value, '', 'not filled while hidden');
  await show();
  assert.deepEqual([els.enabled.checked, els.time.value, els.webhook.value, els.confirm.checked], [true, '21:30', 'https://hook.invalid/old', false]);

  els.time.value = ' 22:15 ';
  els.webhook.value = ' https://hook.invalid/new ';
  els.confirm.checked = true;
  els.save.click();
  await flush();
  assert.deepEqual(JSON.parse(window.localStorage.getItem('velkor_scheduler')), { enabled: true, time: '22:15', confirmGate: true });
  assert.equal(secretStore.get('velkor_webhook_url'), 'https://hook.invalid/new');
  assert.equal(els.note.textContent, FORM_TEXTS.savedOn('22:15'));
  assert.equal(els.note.className, 'note ok');

  // an edit that was not saved is gone the next time the pane is shown
  els.time.value = '23:59';
  els.dialog.classList.add('hidden');
  await flush();
  await show();
  assert.equal(els.time.value, '22:15');
});

test('save: wrong time or address shapes are refused; the note says what the saved schedule will do', async () => {
  const cases = [
    // [time, address, enabled, confirmed, note, state, saved]
    ['24:00', '', true, true, FORM_TEXTS.badTime, 'err', false],
    ['9:00', '', true, true, FORM_TEXTS.badTime, 'err', false],
    ['22:00', 'http://hook.invalid/x', true, true, FORM_TEXTS.badWebhook, 'err', false],
    ['22:00', 'https://hook.invalid/a b', true, true, FORM_TEXTS.badWebhook, 'err', false],
    ['22:00', '', false, true, FORM_TEXTS.savedOff, 'ok', true],
    ['22:00', 'https://hook.invalid/x', true, false, FORM_TEXTS.savedUnconfirmed, 'ok', true],
    ['22:00', '', true, true, FORM_TEXTS.savedNoWebhook('22:00'), 'ok', true],
  ];
  for (const [time, url, enabled, confirmed, note, state, saved] of cases) {
    const { document, window } = openPage();
    const { els, show } = form(document);
    await show();
    Object.assign(els.time, { value: time });
    Object.assign(els.webhook, { value: url });
    els.enabled.checked = enabled;
    els.confirm.checked = confirmed;
    els.save.click();
    await flush();
    assert.deepEqual([els.note.textContent, els.note.className], [note, `note ${state}`], `${time} ${url}`);
    assert.equal(window.localStorage.getItem('velkor_scheduler') !== null, saved, `${time} ${url}`);
    closePage();
  }
  // a store that keeps the address for this run only says so
  const { document } = openPage({ secretsLast: false });
  const { els, show } = form(document);
  await show();
  Object.assign(els.webhook, { value: 'https://hook.invalid/x' });
  els.enabled.checked = true;
  els.confirm.checked = true;
  els.save.click();
  await flush();
  assert.equal(els.note.textContent, FORM_TEXTS.savedOn('22:00') + FORM_TEXTS.sessionOnly);
});

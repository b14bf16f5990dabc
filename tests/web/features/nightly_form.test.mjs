// The nightly review's settings pane works from the page's first moment: a schedule saved before the
// scheduler's chunk has loaded is stored, and the chunk loading later leaves the form as it is.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { FORM_TEXTS } from '../../../web/nightly/settings.js';

after(closePage);

test('a schedule saved before the nightly chunk has loaded is stored, and the chunk keeps the form', async () => {
  const { document, window, secretStore } = openPage();
  await import('../../../web/features/index.js');
  const lazy = await import('../../../web/features/lazy.js');
  const { mountApp } = await import('../../../web/app/mount.js');
  mountApp();
  const $ = (id) => document.getElementById(id);
  $('btnSettings').click();
  document.querySelector('.set-nav-item[data-pane="nightly"]').click();
  await flush();
  assert.equal($('pane-nightly').classList.contains('hidden'), false);
  assert.equal(lazy.isFeatureLoaded('nightly'), false);

  $('nightlyEnabled').checked = true;
  $('nightlyTime').value = '22:00';
  $('nightlyWebhook').value = 'https://hook.invalid/night';
  $('nightlyConfirm').checked = true;
  $('nightlySave').click();
  await flush();
  assert.equal($('nightlyNote').textContent, FORM_TEXTS.savedOn('22:00'));
  assert.deepEqual(JSON.parse(window.localStorage.getItem('velkor_scheduler')), { enabled: true, time: '22:00', confirmGate: true });
  assert.equal(secretStore.get('velkor_webhook_url'), 'https://hook.invalid/night');

  // the scheduler's chunk arriving while the pane is open does not fill the form again
  $('nightlyTime').value = '23:15';
  await lazy.loadFeature('nightly');
  await flush();
  assert.equal($('nightlyTime').value, '23:15');
  assert.equal($('nightlyNote').textContent, FORM_TEXTS.savedOn('22:00'));
});

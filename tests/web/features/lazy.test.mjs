// The features that load when first used: before that the shell holds stubs, the page's own
// buttons load and open them, and the idle prefetch loads the rest in order.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';
import { feature, callFeature } from '../../../web/app/features.js';

after(closePage);

async function until(cond, what) {
  for (const end = Date.now() + 60000; !cond(); await new Promise((r) => setTimeout(r, 5))) {
    if (Date.now() > end) throw new Error(what + ' not seen');
  }
}

const shown = (id) => !document.getElementById(id).classList.contains('hidden');

test('the workbenches load on their first use from the page\'s buttons, with the hosts the shell gave them', async () => {
  openPage();
  await import('../../../web/features/index.js');
  const lazy = await import('../../../web/features/lazy.js');
  const { mountApp } = await import('../../../web/app/mount.js');
  // the scheduler's start waits for its module (a clock of the test's own sees its first timer)
  const timers = [];
  callFeature('startNightlyScheduler', {}, { now: () => new Date('2026-12-14T10:00:00'), setTimeout: (fn, ms) => timers.push(ms), clearTimeout: () => {} });
  mountApp();
  for (const key of lazy.LAZY_FEATURES) assert.equal(lazy.isFeatureLoaded(key), false, key);
  assert.equal(document.getElementById('mdlClip').childElementCount, 0, 'the clip dialog is not built before its first use');
  assert.equal(feature('clipAutoPilot'), undefined, 'the automation hook shows only once the workbench is there');
  assert.deepEqual(timers, []);

  document.getElementById('btnClip').click();
  await until(() => shown('mdlClip'), 'the clip workbench');
  assert.ok(document.querySelector('#mdlClip .modal-box.modal-clip #clBody'));
  assert.equal(lazy.isFeatureLoaded('clip'), true);
  assert.equal(typeof feature('clipAutoPilot'), 'function');
  // its workspace mode was set up too: another workbench's button closes it
  document.getElementById('btnRemix').click();
  await until(() => shown('mdlRemix'), 'the remix workbench');
  assert.equal(shown('mdlClip'), false);
  assert.ok(document.getElementById('rzBody'));
  assert.equal(lazy.isFeatureLoaded('studio'), false);

  // the idle prefetch loads the rest, the nightly review first, and starts its scheduler
  const order = [];
  await lazy.prefetchFeatures(async () => order.push([...lazy.LAZY_FEATURES].filter((k) => lazy.isFeatureLoaded(k)).length));
  assert.deepEqual(lazy.LAZY_FEATURES.map((k) => lazy.isFeatureLoaded(k)), lazy.LAZY_FEATURES.map(() => true));
  assert.equal(lazy.LAZY_FEATURES[0], 'nightly');
  assert.equal(order.length, lazy.LAZY_FEATURES.length);
  assert.ok(timers.length > 0, 'the scheduler started with the hooks and clock it was given');
  // a loaded workbench opens from its button at once, already built by its kept init
  assert.ok(document.getElementById('studioBody'));
  document.getElementById('btnStudio').click();
  assert.equal(shown('mdlStudio'), true);
});

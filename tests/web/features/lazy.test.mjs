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

  // the idle prefetch loads the nightly review first, then the report view, and starts the
  // scheduler; the workbenches and the deep agent wait for the seller's intent
  assert.deepEqual(lazy.idleFeatures(), ['nightly', 'report']);
  const order = [];
  await lazy.prefetchFeatures(async () => order.push(lazy.LAZY_FEATURES.filter((k) => lazy.isFeatureLoaded(k))));
  assert.deepEqual(order, [['clip', 'remix'], ['nightly', 'clip', 'remix']]);
  assert.deepEqual(lazy.LAZY_FEATURES.filter((k) => lazy.isFeatureLoaded(k)), ['nightly', 'clip', 'remix', 'report']);
  assert.ok(timers.length > 0, 'the scheduler started with the hooks and clock it was given');
  // the pointer over the studio's button loads it, so the click finds it built by its kept init
  lazy.prefetchOnIntent(document);
  document.getElementById('btnStudio').dispatchEvent(new window.Event('pointerover', { bubbles: true }));
  await until(() => lazy.isFeatureLoaded('studio'), 'the studio loaded on intent');
  assert.ok(document.getElementById('studioBody'));
  document.getElementById('btnStudio').click();
  assert.equal(shown('mdlStudio'), true);
  assert.equal(lazy.isFeatureLoaded('agent'), false);
});

test('the deep agent loads on the intent to switch deep mode on, and with the idle prefetch while deep mode is on', async () => {
  openPage({ stored: { ve_deep_mode: '1' } });
  const lazy = await import('../../../web/features/lazy.js');
  const { installDeepModeToggle } = await import('../../../web/chat/deep_mode.js');
  assert.deepEqual(lazy.idleFeatures(), ['nightly', 'report', 'agent']);
  window.localStorage.setItem('ve_deep_mode', '0');
  assert.deepEqual(lazy.idleFeatures(), ['nightly', 'report']);
  installDeepModeToggle();
  lazy.prefetchOnIntent(document);
  assert.equal(lazy.isFeatureLoaded('agent'), false);
  document.querySelector('#deepModeToggle input').dispatchEvent(new window.Event('focusin', { bubbles: true }));
  await until(() => lazy.isFeatureLoaded('agent'), 'the agent loaded on intent');
});

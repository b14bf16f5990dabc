// The automation surface's member of a lazily loaded feature: asking for it loads the feature, and it
// appears once the feature is in (the clip workbench's automatic chain).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';

after(closePage);

test('asking window.__velkor for clipAutoPilot loads the clip workbench, and the member appears', async () => {
  openPage();
  await import('../../../web/features/index.js');
  const lazy = await import('../../../web/features/lazy.js');
  const { createAutomationSurface } = await import('../../../web/app/automation.js');
  const { mountApp } = await import('../../../web/app/mount.js');
  mountApp();
  const surface = createAutomationSurface();
  assert.equal(lazy.isFeatureLoaded('clip'), false);
  assert.equal(surface.clipAutoPilot, undefined, 'not there before the workbench');
  for (const end = Date.now() + 60000; typeof surface.clipAutoPilot !== 'function'; await new Promise((r) => setTimeout(r, 5))) {
    if (Date.now() > end) throw new Error('clipAutoPilot not seen');
  }
  assert.equal(lazy.isFeatureLoaded('clip'), true);
  assert.deepEqual(surface.clipAutoPilot(''), { ok: false, err: 'no srcPath' });
});

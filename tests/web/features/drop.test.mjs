// Files dropped on the window before the clip workbench has loaded still reach its knowledge
// import: the shell loads the workbench and hands the drop on; after that the workbench's own
// handler takes every drop, once.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';

after(closePage);

async function until(cond, what) {
  for (const end = Date.now() + 60000; !cond(); await new Promise((r) => setTimeout(r, 5))) {
    if (Date.now() > end) throw new Error(what + ' not seen');
  }
}

test('a drop before the clip workbench has loaded loads it and is imported', async () => {
  const page = openPage();
  const reads = [];
  globalThis.fetch = async (url) => {
    reads.push(String(url));
    return new Response('卖点：轻量防泼水');
  };
  await import('../../../web/features/index.js');
  const lazy = await import('../../../web/features/lazy.js');
  const { mountApp } = await import('../../../web/app/mount.js');
  mountApp();
  await lazy.forwardDropsUntilClipLoads();
  assert.equal(lazy.isFeatureLoaded('clip'), false);

  page.bridge.emit('drag-drop', { type: 'drop', paths: ['/kb/notes.txt', '/kb/photo.png'] });
  await until(() => lazy.isFeatureLoaded('clip'), 'the clip workbench');
  await until(() => document.getElementById('clipKbTa')?.value.includes('卖点：轻量防泼水'), 'the imported text');
  assert.equal(reads.length, 1, reads.join());
  // loaded: the workbench's own handler takes the next drop, and only it
  await new Promise((r) => setTimeout(r, 50));
  page.bridge.emit('drag-drop', { type: 'drop', paths: ['/kb/more.txt'] });
  await until(() => reads.length >= 2, 'the second drop');
  await new Promise((r) => setTimeout(r, 50));
  assert.equal(reads.length, 2, reads.join());
});

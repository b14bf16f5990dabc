// The workbenches load on the seller's intent, before the click that opens them: the pointer over
// or the focus on their sidebar buttons, and their palette entries picked out with the keys or the
// pointer. Nothing loads them before that.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';

after(closePage);

async function until(cond, what) {
  for (const end = Date.now() + 60000; !cond(); await new Promise((r) => setTimeout(r, 5))) {
    if (Date.now() > end) throw new Error(what + ' not seen');
  }
}

test('a workbench loads when its button or palette entry is picked out, and not before', async () => {
  openPage();
  await import('../../../web/features/index.js');
  const lazy = await import('../../../web/features/lazy.js');
  const { bindPalette, openPalette } = await import('../../../web/home/palette.js');
  const { bindModalKeys } = await import('../../../web/core/modal.js');
  bindModalKeys(document);
  bindPalette();
  lazy.prefetchOnIntent(document);
  const loaded = () => lazy.LAZY_FEATURES.filter((k) => lazy.isFeatureLoaded(k));

  // the palette opens on its first entry, which loads nothing; the keys move to the clip entry
  openPalette();
  assert.deepEqual(loaded(), []);
  const input = document.getElementById('cmdInput');
  input.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
  await until(() => lazy.isFeatureLoaded('clip'), 'the clip workbench loaded from its palette entry');
  // the pointer over the remix entry
  const row = [...document.querySelectorAll('#cmdList .cmd-row')].find((r) => r.textContent.includes('达人素材混剪'));
  row.querySelector('.cmd-hint').dispatchEvent(new window.Event('pointerover', { bubbles: true }));
  await until(() => lazy.isFeatureLoaded('remix'), 'the remix workbench loaded from its palette entry');
  assert.deepEqual(loaded(), ['clip', 'remix']);

  // the keyboard focus on the studio's sidebar button
  document.getElementById('btnStudio').dispatchEvent(new window.FocusEvent('focusin', { bubbles: true }));
  await until(() => lazy.isFeatureLoaded('studio'), 'the studio loaded from its button');
  assert.deepEqual(loaded(), ['clip', 'remix', 'studio']);
});

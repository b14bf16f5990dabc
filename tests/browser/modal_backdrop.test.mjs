// The dialogs' backdrops in the built page (dist/): the workbenches, whose long lists scroll inside
// the box, darken the page without blurring it (a blur under software painting is redone on every
// frame the list moves); the small dialogs keep their blurred backdrop. Both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from './lib/chromium.mjs';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
let server;
before(async () => {
  server = await serveStatic(dist);
});
after(() => server?.close());

for (const theme of ['light', 'dark']) {
  test(`workbench dialogs darken the page without a blur in the ${theme} theme`, async () => {
    const { page, close } = await openPage();
    try {
      await page.addInitScript((t) => {
        localStorage.setItem('velkor_theme', t);
        window.__VELKOR_IPC__ = {
          invoke: (name) => (name === 'plugin:app|version' ? Promise.resolve('0.7.41') : Promise.resolve(null)),
          listen: () => Promise.resolve(() => {}),
        };
      }, theme);
      await page.goto(`${server.url}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
      const looks = await page.evaluate(() =>
        Object.fromEntries(
          ['mdlClip', 'mdlRemix', 'mdlStudio', 'mdlAbout'].map((id) => {
            const m = document.getElementById(id);
            m.classList.remove('hidden');
            const s = getComputedStyle(m);
            const look = { blur: s.backdropFilter, alpha: Number(/rgba\([^)]*,\s*([\d.]+)\)/.exec(s.backgroundColor)?.[1] ?? 1) };
            m.classList.add('hidden');
            return [id, look];
          }),
        ),
      );
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      for (const id of ['mdlClip', 'mdlRemix', 'mdlStudio']) {
        assert.equal(looks[id].blur, 'none', id);
        // darker than the blurred dialogs' veil, so the page behind stays quiet
        assert.ok(looks[id].alpha > looks.mdlAbout.alpha, `${id}: ${JSON.stringify(looks)}`);
      }
      assert.match(looks.mdlAbout.blur, /blur/);
    } finally {
      await close();
    }
  });
}

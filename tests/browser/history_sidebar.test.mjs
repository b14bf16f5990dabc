// The sidebar's history list and search in the built page (dist/) over a fake bridge, light and dark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { historyFixture } from './lib/history_fixture.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const shots = join(root, 'out', 'screenshots');
const fixture = historyFixture({ entries: 60, items: 40, bodyChars: 1200, itemChars: 800 });

let server;
before(async () => {
  server = await serveStatic(join(root, 'dist'), {});
  mkdirSync(shots, { recursive: true });
});
after(() => server?.close());

function fakeBridge({ fx, theme }) {
  localStorage.setItem('ve_hist', JSON.stringify(fx.hist));
  localStorage.setItem('velkor_theme', theme);
  window.__scans = 0;
  window.__VELKOR_IPC__ = {
    invoke(name) {
      if (name === 'plugin:app|version') return Promise.resolve('0.7.41');
      if (name === 'asset_scan') {
        window.__scans++;
        return Promise.resolve(fx.saved);
      }
      if (name === 'plugin:secrets|get' || name === 'append_event_log') return Promise.resolve(null);
      return Promise.reject(`Command ${name} not found`);
    },
    listen: () => Promise.resolve(() => {}),
  };
}

for (const theme of ['light', 'dark']) {
  test(`the history list and the search, ${theme}`, async () => {
    const { page, errors, close } = await openPage();
    try {
      await page.setViewportSize({ width: 1100, height: 760 });
      await page.addInitScript(fakeBridge, { fx: fixture, theme });
      await page.goto(`${server.url}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
      await page.evaluate(() => document.fonts.ready);
      const labels = await page.locator('#sideHist .side-group-label').allTextContents();
      assert.deepEqual(labels, ['置顶', '历史']);
      assert.equal(await page.locator('#sideHist .side-item').count(), 60);
      await page.screenshot({ path: join(shots, `history-list-${theme}.png`) });

      // a row far down the list, once scrolled to, is laid out and opens its review
      const last = page.locator('#sideHist .side-item').last();
      await last.scrollIntoViewIfNeeded();
      const box = await last.boundingBox();
      assert.ok(box && box.height > 20, `laid out: ${JSON.stringify(box)}`);
      const title = await last.locator('.t1').textContent();
      await last.click();
      await page.waitForFunction((t) => document.getElementById('hdrTitle').textContent === t, title);

      // focus loads the saved items once; two terms are AND-ed over history and saved items
      await page.click('#histSearch');
      await page.waitForFunction(() => window.__scans === 1);
      await page.keyboard.type('直播间 转化');
      await page.waitForFunction(() => /^搜索结果 \d+$/.test(document.querySelector('#sideHist .side-group-label')?.textContent ?? ''));
      assert.equal(await page.evaluate(() => document.getElementById('sideHist').scrollTop), 0);
      const hits = await page.locator('#sideHist .side-hit').count();
      assert.ok(hits > 0 && hits <= 20, `hits: ${hits}`);
      const kinds = new Set(await page.locator('#sideHist .side-hit .kind-tag').allTextContents());
      assert.ok(kinds.has('复盘') && kinds.size > 1, `kinds: ${[...kinds]}`);
      await page.screenshot({ path: join(shots, `history-search-${theme}.png`) });
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.querySelectorAll('#sideHist .side-item').length === 60);
      assert.equal(await page.evaluate(() => window.__scans), 1);
      assert.deepEqual(unexpectedErrors(errors), []);
    } finally {
      await close();
    }
  });
}

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from './lib/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

test('the bridge module runs in Chromium over an injected bridge', async () => {
  const server = await serveStatic(root, {
    '/fixture.html': (req, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><script type="module">
        import { invoke } from '/web/bridge.js';
        window.__VELKOR_IPC__ = { invoke: (n, a) => n === 'ok' ? Promise.resolve({ echo: a }) : Promise.reject('失败: ' + n), listen: () => Promise.resolve(() => {}) };
        window.results = [await invoke('ok', { a: 1 }), await invoke('bad').catch((e) => e)];
      </script>`);
    },
  });
  const { page, errors, close } = await openPage();
  try {
    await page.goto(`${server.url}/fixture.html`);
    await page.waitForFunction(() => window.results);
    assert.deepEqual(await page.evaluate(() => window.results), [{ echo: { a: 1 } }, '失败: bad']);
    assert.deepEqual(errors, []);
  } finally {
    await close();
    await server.close();
  }
});

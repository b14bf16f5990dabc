// The nightly pane of the settings page in headless Chromium over a fake bridge: filled, saved,
// the address kept in the secret store only; screenshots in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync } from 'node:fs';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'dist');
const shots = join(root, 'out', 'screenshots');

function installFakeBridge({ stored }) {
  const secrets = new Map([['velkor_webhook_url', 'https://open.feishu.cn/open-apis/bot/v2/hook/old']]);
  window.__secrets = secrets;
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      switch (name) {
        case 'plugin:app|version':
          return Promise.resolve('0.7.41');
        case 'plugin:secrets|get':
          return Promise.resolve(secrets.get(args.key) ?? null);
        case 'plugin:secrets|set':
          secrets.set(args.key, args.value);
          return Promise.resolve({ persistent: true, store: 'file' });
        case 'plugin:secrets|info':
          return Promise.resolve({ store: 'file', path: '/home/u/.local/share/team.velkor.client/secrets.json' });
        case 'append_event_log':
          return Promise.resolve(null);
        default:
          return Promise.reject(`Command ${name} not found`);
      }
    },
    listen: () => Promise.resolve(() => {}),
  };
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
}

let server;
before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is built (node tools/build-web.mjs)');
  server = await serveStatic(dist, {});
  mkdirSync(shots, { recursive: true });
});
after(() => server?.close());

for (const theme of ['light', 'dark']) {
  test(`the nightly pane fills, saves and keeps the address out of local storage (${theme})`, async () => {
    const { page, errors, close } = await openPage();
    try {
      await page.setViewportSize({ width: 1100, height: 760 });
      await page.addInitScript(installFakeBridge, {
        stored: { velkor_theme: theme, velkor_scheduler: JSON.stringify({ enabled: true, time: '21:30', confirmGate: false }) },
      });
      await page.goto(`${server.url}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.secrets === '1');
      // open the settings and show the nightly pane as the settings navigation does
      await page.evaluate(() => {
        document.getElementById('mdlSettings').classList.remove('hidden');
        for (const b of document.querySelectorAll('.set-nav-item')) b.classList.toggle('active', b.dataset.pane === 'nightly');
        for (const p of document.querySelectorAll('.set-pane')) p.classList.toggle('hidden', p.id !== 'pane-nightly');
      });
      await page.waitForFunction(() => document.getElementById('nightlyTime').value === '21:30');
      assert.equal(await page.inputValue('#nightlyWebhook'), 'https://open.feishu.cn/open-apis/bot/v2/hook/old');
      assert.equal(await page.isChecked('#nightlyEnabled'), true);
      await page.fill('#nightlyTime', '22:00');
      await page.click('#pane-nightly .switch:has(#nightlyConfirm)');
      await page.click('#nightlySave');
      await page.waitForFunction(() => document.getElementById('nightlyNote').textContent !== '');
      assert.equal(await page.textContent('#nightlyNote'), '已保存：每天 22:00 自动复盘并推送到飞书群');
      assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('velkor_scheduler'))), {
        enabled: true,
        time: '22:00',
        confirmGate: true,
      });
      await page.screenshot({ path: join(shots, `nightly-settings-${theme}.png`) });
      assert.deepEqual(unexpectedErrors(errors), []);
    } finally {
      await close();
    }
  });
}

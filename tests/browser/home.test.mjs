// The account and home dialogs of the built front end (dist/) in headless Chromium over a fake
// bridge, as a user sees them in both themes: the login dialog in both modes with the quota pill
// after a login, the settings page on its model pane with a connection test, the command palette,
// and the update dialog with its release notes. Screenshots go to out/screenshots/.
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

// Runs in the page before its module: the secret store, the account and update commands.
function installFakeBridge({ stored }) {
  const calls = [];
  const secrets = new Map();
  const listeners = new Map();
  window.__calls = calls;
  window.__emit = (event, payload) => (listeners.get(event) || []).forEach((cb) => cb(payload));
  const answers = {
    'plugin:app|version': () => '0.7.41',
    'plugin:secrets|get': ({ key }) => secrets.get(key) ?? null,
    'plugin:secrets|set': ({ key, value }) => {
      secrets.set(key, value);
      return { persistent: true, store: 'file' };
    },
    'plugin:secrets|info': () => ({ store: 'file', path: '/home/u/.local/share/team.velkor.client/secrets.json' }),
    append_event_log: () => null,
    api_login: ({ password }) => (password === 'secret1' ? 'tok-1' : Promise.reject('登录失败 (HTTP 401 Unauthorized): {}')),
    api_send_code: () => '{"cooldown_sec": 60}',
    api_quota: () => ({ quota_fen: 420 }),
    api_get_sync: () => ({ memory: [], hist: [] }),
    check_update: () => ({ has_update: true, latest: '0.8.0', current: '0.7.41', url: '', notes: '' }),
    updater_check: () => ({ version: '0.8.0', notes: '本版重点：登录更稳，导出更快' }),
    fetch_changelog: () => [
      { version: '0.8.0', date: '2026-12-10', title: '登录更稳', fixes: ['登录态过期后点一次就能重登', '导出长报告不再卡住'], improves: ['额度药丸显示更准'] },
      { version: '0.7.41', date: '2026-11-28', title: '', fixes: ['修复夜间复盘偶尔漏推'], improves: [] },
    ],
    updater_install: () => new Promise(() => {}),
    llm_chat: () => 'ok',
  };
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      calls.push({ name, args });
      const answer = answers[name];
      if (!answer) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(answer(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(cb);
      return Promise.resolve(() => listeners.set(event, listeners.get(event).filter((x) => x !== cb)));
    },
  };
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
}

let server;
before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is built (node tools/build-web.mjs)');
  server = await serveStatic(dist);
  mkdirSync(shots, { recursive: true });
});
after(() => server?.close());

async function load(theme) {
  const opened = await openPage();
  await opened.page.emulateMedia({ colorScheme: theme });
  await opened.page.setViewportSize({ width: 1100, height: 760 });
  await opened.page.addInitScript(installFakeBridge, { stored: { velkor_theme: theme } });
  await opened.page.goto(`${server.url}/index.html`);
  await opened.page.waitForFunction(() => document.documentElement.dataset.secrets === '1');
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

// The dialog box lies inside the window and nothing of it is cut off.
async function fits(page, selector) {
  const box = await page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { top: r.top, left: r.left, bottom: r.bottom, right: r.right, w: innerWidth, h: innerHeight };
  }, selector);
  assert.ok(box.top >= 0 && box.left >= 0 && box.bottom <= box.h && box.right <= box.w, `${selector}: ${JSON.stringify(box)}`);
}

for (const theme of ['light', 'dark']) {
  test(`login, settings, palette and update dialogs, ${theme}`, async () => {
    const { page, errors, close } = await load(theme);
    try {
      // the update pill is offered at start
      await page.waitForFunction(() => document.getElementById('btnUpdate').classList.contains('show'));
      assert.equal(await page.textContent('#btnUpdate'), '更新到 0.8.0');

      // login: a wrong password keeps the dialog; register mode shows the code row
      await page.click('#btnAccount');
      await page.fill('#authAccount', 'seller@shop.cn');
      await page.fill('#authPassword', 'wrong-1');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('authErr').textContent === '登录没成功，请检查手机号和密码。');
      await fits(page, '#authBox');
      await page.screenshot({ path: join(shots, `login-${theme}.png`) });
      await page.click('#authToggle');
      assert.equal(await page.isVisible('#authCode'), true);
      await page.click('#authSendCode');
      await page.waitForFunction(() => document.getElementById('authSendCode').textContent === '60 秒后再发');
      assert.equal(await page.isDisabled('#authSendCode'), true);
      await page.screenshot({ path: join(shots, `register-${theme}.png`) });
      await page.click('#authToggle');
      await page.fill('#authPassword', 'secret1');
      await page.click('#authSubmit');
      await page.waitForFunction(() => !document.getElementById('hdrQuota').classList.contains('hidden'));
      assert.equal(await page.isVisible('#mdlAuth'), false);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('hdrQuota').textContent, document.getElementById('btnAccount').textContent, localStorage.getItem('velkor_token')]), ['额度 ¥4.20', '已登录', null]);
      // the low state reads in this theme: the pill's text differs from a plain pill's
      const colours = await page.evaluate(() => [getComputedStyle(document.getElementById('hdrQuota')).color, getComputedStyle(document.getElementById('btnAccount')).color]);
      assert.notEqual(colours[0], colours[1]);
      await page.screenshot({ path: join(shots, `quota-${theme}.png`), clip: { x: 500, y: 0, width: 600, height: 60 } });

      // settings: the model pane with a passed connection test
      await page.click('#btnSettings');
      await page.waitForFunction(() => document.getElementById('verTag').textContent === 'v0.7.41');
      assert.equal(await page.textContent('#dataModeTag'), '云端同步');
      await page.click('.set-nav-item[data-pane="model"]');
      await page.selectOption('#sPreset', 'deepseek-r1');
      assert.equal(await page.inputValue('#sReasoning'), 'on');
      await page.fill('#sKey', 'sk-test');
      await page.click('#sTest');
      await page.waitForFunction(() => document.getElementById('sTestDesc').textContent.startsWith('✓'));
      await page.screenshot({ path: join(shots, `settings-model-${theme}.png`) });
      await page.click('#sClose');

      // the palette: Ctrl+K, a search, the arrows
      await page.keyboard.press('Control+k');
      assert.equal(await page.isVisible('#cmdPanel'), true);
      await page.keyboard.type('主题');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.textContent('#cmdList .cmd-row.active .cmd-label'), '切换主题 · 深色');
      await fits(page, '.cmd-box');
      await page.screenshot({ path: join(shots, `palette-${theme}.png`) });
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#cmdPanel'), false);

      // the update dialog with the release's changes, then the download progress on the pill
      await page.click('#btnUpdate');
      await page.waitForFunction(() => document.querySelectorAll('#updBody .upd-item').length === 3);
      assert.equal(await page.textContent('#updSub'), '本版重点——更新内容如下。');
      await fits(page, '#mdlUpdate .modal-box');
      await page.screenshot({ path: join(shots, `update-${theme}.png`) });
      await page.click('#updGo');
      await page.evaluate(() => window.__emit('update-progress', { downloaded: 350, total: 350 }));
      assert.equal(await page.textContent('#btnUpdate'), '更新下载中 99%');

      // About: the release list
      await page.keyboard.press('Control+k');
      await page.keyboard.type('关于');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.getElementById('changelogSec').classList.contains('hidden'));
      // it opens at its top, although the focus goes to the close button at its foot
      assert.equal(await page.evaluate(() => document.querySelector('#mdlAbout .modal-box').scrollTop), 0);
      await page.screenshot({ path: join(shots, `about-${theme}.png`) });
      assert.deepEqual(unexpectedErrors(errors), []);
    } finally {
      await close();
    }
  });
}

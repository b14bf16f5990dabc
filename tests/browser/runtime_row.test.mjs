// The runtime row's manual route in the built page (dist/) in headless Chromium over a fake bridge:
// the clip workbench's first step on a machine that lacks the transcription packages and the speech
// model, the details opened, in both themes; the route names this system's packages and folders.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync, statSync } from 'node:fs';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'dist');
const shots = join(root, 'out', 'screenshots');

// Runs in the page before its module: a probe as the native side reports a Debian machine with the
// distribution's interpreter and ffmpeg but without the packages and the model.
function installFakeBridge(stored) {
  const listeners = new Map();
  window.__VELKOR_IPC__ = {
    invoke(name) {
      switch (name) {
        case 'plugin:app|version':
          return Promise.resolve('0.7.41');
        case 'plugin:secrets|get':
          return Promise.resolve(null);
        case 'plugin:secrets|info':
          return Promise.resolve({ store: 'file', path: '/tmp/s.json' });
        case 'append_event_log':
        case 'journal_append':
          return Promise.resolve(null);
        case 'env_probe':
          return Promise.resolve({
            ready: false,
            missing: ['deps', 'model'],
            runtime: { installed: false, version: null },
            components: {
              python: { ok: true, source: 'system', path: '/usr/bin/python3', fakeAlias: false },
              deps: { ok: false, source: 'none', detail: { sherpa_onnx: false, numpy: false, PIL: false } },
              ffmpeg: { ok: true, source: 'path', path: '/usr/bin/ffmpeg' },
              model: { ok: false, source: 'none' },
            },
          });
        case 'clip_root':
          return Promise.resolve('/home/u/.local/share/team.velkor.client/clip');
        case 'clip_read':
          return Promise.resolve(null);
        case 'clip_list_dirs':
          return Promise.resolve([]);
        default:
          return Promise.reject(`Command ${name} not found`);
      }
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return Promise.resolve(() => listeners.get(event).delete(cb));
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

for (const theme of ['light', 'dark']) {
  test(`the runtime row's manual route in the ${theme} theme`, async () => {
    const { page, errors, close } = await openPage();
    try {
      await page.setViewportSize({ width: 1280, height: 860 });
      await page.addInitScript(installFakeBridge, { velkor_theme: theme });
      await page.goto(`${server.url}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
      await page.click('#btnClip');
      await page.waitForSelector('#clipEnvRow .clip-env-miss');
      assert.equal(await page.textContent('#clipEnvRow .clip-env-miss > span'), '环境缺：转写依赖、识别模型');
      await page.click('#clipEnvRow .clip-env-link');
      await page.waitForSelector('#clipEnvRow .clip-env-guide');
      assert.equal(await page.getAttribute('html', 'data-theme'), theme);
      const guide = page.locator('#clipEnvRow .clip-env-guide');
      await guide.scrollIntoViewIfNeeded();
      await page.evaluate(() => document.fonts.ready);
      const row = join(shots, `runtime-row-manual-${theme}.png`);
      const full = join(shots, `runtime-row-manual-${theme}-window.png`);
      await page.locator('#clipEnvRow').screenshot({ path: row });
      await page.screenshot({ path: full });
      assert.ok(statSync(row).size > 1000 && statSync(full).size > 1000);
      // what is on screen: this system's packages, the pip line and the model's folder
      assert.ok(await guide.isVisible());
      const text = await guide.innerText();
      for (const part of [
        '手动路线',
        'sudo apt install python3 python3-pip python3-numpy python3-pil ffmpeg',
        'python3 -m pip install --user --break-system-packages sherpa-onnx',
        'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17',
        '~/.local/share/team.velkor.client/runtime/models/',
      ]) {
        assert.ok(text.includes(part), `${part} in ${text}`);
      }
      assert.doesNotMatch(text, /python\.exe|Add .* to PATH|Marlune/);
      // the guide stays inside the workbench's body: long commands wrap instead of running out
      const overflow = await page.evaluate(() => {
        const body = document.getElementById('clBody').getBoundingClientRect();
        return [...document.querySelectorAll('#clipEnvRow *')]
          .filter((n) => n.getBoundingClientRect().right > body.right + 1)
          .map((n) => n.tagName + (n.className ? '.' + n.className : '') + ':' + n.textContent.slice(0, 30));
      });
      assert.deepEqual(overflow, []);
      // the colours follow the theme: the guide's text stands out from what lies behind it, and the
      // background is dark in the dark theme and light in the light one
      const contrastOf = (n) => {
        const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
        const lum = ([r, g, b]) => {
          const ch = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
          return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
        };
        let at = n;
        let back = [255, 255, 255];
        for (; at; at = at.parentElement) {
          const c = rgb(getComputedStyle(at).backgroundColor);
          if (c.length === 3 || (c.length === 4 && c[3] > 0.5)) {
            back = c.slice(0, 3);
            break;
          }
        }
        const text = lum(rgb(getComputedStyle(n).color));
        const behind = lum(back);
        return { behind, contrast: (Math.max(text, behind) + 0.05) / (Math.min(text, behind) + 0.05) };
      };
      const prose = await guide.evaluate(contrastOf);
      const commands = await guide.locator('code').first().evaluate(contrastOf);
      assert.ok(theme === 'dark' ? prose.behind < 0.2 : prose.behind > 0.6, JSON.stringify(prose));
      // the commands and folders to copy read at full contrast, the muted words around them at least 3:1
      assert.ok(commands.contrast >= 4.5, JSON.stringify(commands));
      assert.ok(prose.contrast >= 3, JSON.stringify(prose));
      assert.deepEqual(unexpectedErrors(errors), []);
    } finally {
      await close();
    }
  });
}

// The runtime row and the step wizard drawn inside the built page (its tokens and fonts) in
// headless Chromium, in both themes, over a fake bridge whose runtime-log events the test sends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync } from 'node:fs';
import { build } from 'esbuild';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'dist');
const shots = join(root, 'out', 'screenshots');

function installFakeBridge(theme) {
  localStorage.setItem('velkor_theme', theme);
  const listeners = new Map();
  const report = {
    components: {
      python: { ok: true, source: 'system' },
      deps: { ok: false, source: 'none' },
      ffmpeg: { ok: true, source: 'path' },
      model: { ok: false, source: 'none' },
    },
  };
  window.__emit = (event, payload) => (listeners.get(event) || []).forEach((cb) => cb(payload));
  window.__VELKOR_IPC__ = {
    invoke(name) {
      const answers = { 'plugin:app|version': '0.7.41', 'plugin:secrets|get': null, env_probe: report, runtime_install: null };
      return name in answers ? Promise.resolve(answers[name]) : Promise.resolve(null);
    },
    listen(event, cb) {
      listeners.set(event, [...(listeners.get(event) || []), cb]);
      return Promise.resolve(() => {});
    },
  };
}

let server;
let parts;
before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is built (node tools/build-web.mjs)');
  server = await serveStatic(dist);
  mkdirSync(shots, { recursive: true });
  const out = await build({
    stdin: {
      contents: `import * as row from './web/sidecar/env_row.js';
        import { createWizard } from './web/wizard/wizard.js';
        window.__parts = { ...row, createWizard };`,
      resolveDir: root,
    },
    bundle: true,
    format: 'iife',
    write: false,
    logLevel: 'warning',
  });
  parts = out.outputFiles[0].text;
});
after(() => server?.close());

// Builds a dialog-like panel with a three-step wizard over the runtime row, mid-installation.
async function drawPanel(page) {
  await page.evaluate(async () => {
    const { createWizard, showEnvRow, bindRuntimeLog, startRuntimeInstall } = window.__parts;
    const panel = document.createElement('div');
    panel.id = 'partsPanel';
    panel.style.cssText = 'position:fixed;left:40px;top:40px;width:640px;background:var(--bg-elev);border:1px solid var(--border);border-radius:12px;z-index:9999;padding-bottom:16px';
    panel.innerHTML = '<div id="pStepper"></div><div id="pBody" style="padding:16px 20px"></div><div id="pFoot"></div><div id="pRow" style="padding:0 20px"></div><div id="pRow2" style="padding:0 20px"></div>';
    document.body.append(panel);
    const wiz = createWizard({
      stepper: document.getElementById('pStepper'),
      body: document.getElementById('pBody'),
      foot: document.getElementById('pFoot'),
      steps: ['商品图', '分镜脚本', '配音', '出片'].map((name) => ({ name, render: (body) => (body.textContent = name + ' 的内容') })),
      blocker: (n) => (n === 3 ? '先生成分镜脚本' : n === 4 ? '先生成配音' : ''),
      satisfied: (n) => n === 1,
    });
    wiz.reset(2);
    bindRuntimeLog({ showAlert() {}, logEvent() {} });
    await showEnvRow(document.getElementById('pRow2'));
    await showEnvRow(document.getElementById('pRow'), { open: true });
    await startRuntimeInstall();
    window.__emit('runtime-log', { t: 'stage', id: 'python', state: 'download', pct: 42, done: 1, total: 157286400 });
    window.__emit('runtime-log', { t: 'stage', id: 'ffmpeg', state: 'ok', pct: 100, done: 0, total: 0 });
    await document.fonts.ready;
  });
}

for (const theme of ['light', 'dark']) {
  test(`the runtime row and the step wizard render in the ${theme} theme`, async () => {
    const { page, errors, close } = await openPage();
    try {
      await page.emulateMedia({ colorScheme: theme });
      await page.setViewportSize({ width: 760, height: 520 });
      await page.addInitScript(installFakeBridge, theme);
      await page.goto(`${server.url}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
      await page.evaluate(parts);
      await drawPanel(page);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      const look = await page.evaluate(() => {
        const css = (node, prop) => getComputedStyle(node)[prop];
        const probe = document.createElement('div');
        document.body.append(probe);
        const token = (name) => {
          probe.style.color = `var(${name})`;
          return getComputedStyle(probe).color;
        };
        const steps = [...document.querySelectorAll('#pStepper .wiz-step')];
        const bar = document.querySelector('#pRow .clip-env-bar');
        const guard = document.getElementById('wizGuard');
        return {
          stepWidths: steps.map((s) => Math.round(s.getBoundingClientRect().width)),
          disabledOpacity: css(steps[3], 'opacity'),
          doneBadge: [steps[0].querySelector('.n').textContent, css(steps[0].querySelector('.n'), 'color') === token('--pass')],
          guard: [guard.textContent, css(guard, 'color') === token('--debt'), guard.getBoundingClientRect().top > steps[0].getBoundingClientRect().bottom],
          bar: [Math.round(bar.getBoundingClientRect().width), Math.round(bar.firstChild.getBoundingClientRect().width)],
          busy: css(document.querySelector('#pRow .st.busy'), 'color') === token('--text'),
          box: css(document.querySelector('#pRow .clip-env-miss'), 'color') === token('--debt'),
          statuses: [...document.querySelectorAll('#pRow .st')].map((n) => n.textContent),
          otherRow: document.getElementById('pRow2').textContent,
        };
      });
      assert.equal(new Set(look.stepWidths).size, 1, `equal shares: ${look.stepWidths}`);
      assert.equal(look.disabledOpacity, '0.55');
      assert.deepEqual(look.doneBadge, ['✓', true]);
      assert.deepEqual(look.guard, ['⚠ 先生成分镜脚本——补上就能进下一步', true, true]);
      assert.equal(look.bar[0], 180);
      // the fill grows with a transition: wait for it to reach 42 %
      await page.waitForFunction(() => {
        const i = document.querySelector('#pRow .clip-env-bar i');
        return Math.round(i.getBoundingClientRect().width) === Math.round(180 * 0.42);
      });
      assert.ok(look.busy && look.box);
      assert.deepEqual(look.statuses, ['下载中 42% · 150.0 MB', '未装', '本机已有', '未装']);
      // the row shown earlier is not redrawn
      assert.equal(look.otherRow, '环境缺：转写依赖、识别模型一键配齐详情');
      await page.locator('#partsPanel').screenshot({ path: join(shots, `wizard-env-row-${theme}.png`) });
      assert.deepEqual(unexpectedErrors(errors), []);
    } finally {
      await close();
    }
  });
}

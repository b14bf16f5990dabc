// Desktop run of the features that load when first used: the real executable under Xvfb serves the
// page, its entry module and the chunks from its embedded table. A page script opens each lazily
// loaded feature with the page's own controls (the clip, remix and studio workbenches from the
// sidebar, the nightly review's pane of the settings page, whose form saves), and the test takes a
// screenshot of the window at each. The deep agent and the PDF reader are driven in the real window
// by chat.test.mjs and pdf_import.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exe, makeRuntimeDir, reportServer, startApp, startDisplay, afternoonZone } from './lib/app.mjs';

const skip = !existsSync(join(process.cwd(), 'src', 'platform', 'gtk'))
  ? 'the desktop layer is not in this tree'
  : !existsSync(exe)
    ? 'no release executable'
    : false;
const root = mkdtempSync(join(tmpdir(), 'velkor-lazy-'));
const shots = join(process.cwd(), 'out', 'screenshots');

// Evaluated in the main page after its load. GET /shot/<name> is answered once the test has
// photographed the window.
const PAGE = `
(async () => {
  const base = window.__VELKOR_TEST_BASE__;
  const send = (name, value) => fetch(base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
  const shot = (name) => fetch(base + '/shot/' + name, { mode: 'no-cors' });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (id) => document.getElementById(id);
  const shown = (id) => $(id) && !$(id).classList.contains('hidden');
  const until = async (pred, what, limit = 60000) => {
    const end = Date.now() + limit;
    while (!pred()) {
      if (Date.now() > end) throw new Error(what + ' not seen in time; notice: ' + ($('alertBox')?.textContent || ''));
      await sleep(25);
    }
  };
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const errors = [];
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason && (e.reason.stack || e.reason))));
  const r = { errors };
  try {
    await until(() => document.documentElement.dataset.mounted === '1', 'the mount');
    const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
    r.firstPaint = fcp ? fcp.startTime : null;
    r.preloaded = [...document.querySelectorAll('link[rel="modulepreload"]')].map((l) => new URL(l.href).pathname);
    await frames();
    await shot('home');

    $('btnClip').click();
    await until(() => shown('mdlClip') && $('clBody') && $('clBody').textContent.trim(), 'the clip workbench');
    await frames();
    r.clip = { steps: $('clStepper').children.length, body: $('clBody').textContent.slice(0, 200), autopilot: typeof window.__velkor.clipAutoPilot };
    await shot('clip');
    document.querySelector('#mdlClip .cl-x').click();
    await until(() => !shown('mdlClip'), 'the clip workbench closing');

    $('btnRemix').click();
    await until(() => shown('mdlRemix') && $('rzBody') && $('rzBody').textContent.trim(), 'the remix workbench');
    await frames();
    r.remix = { body: $('rzBody').textContent.slice(0, 200) };
    await shot('remix');
    $('rzClose').click();
    await until(() => !shown('mdlRemix'), 'the remix workbench closing');

    $('btnStudio').click();
    await until(() => shown('mdlStudio') && $('studioBody') && $('studioBody').textContent.trim(), 'the studio workbench');
    await frames();
    r.studio = { body: $('studioBody').textContent.slice(0, 200) };
    await shot('studio');
    $('stClose').click();
    await until(() => !shown('mdlStudio'), 'the studio workbench closing');

    $('btnSettings').click();
    await until(() => shown('mdlSettings'), 'the settings page');
    document.querySelector('.set-nav-item[data-pane="nightly"]').click();
    await until(() => shown('pane-nightly'), 'the nightly pane');
    $('nightlyEnabled').checked = true;
    $('nightlyConfirm').checked = true;
    $('nightlyTime').value = '21:30';
    // the form saves once its module is in: press until the note answers
    await until(() => {
      if (!$('nightlyNote').textContent) $('nightlySave').click();
      return $('nightlyNote').textContent;
    }, 'the nightly form saving');
    r.nightly = { note: $('nightlyNote').textContent };
    await frames();
    await shot('nightly');

    // every chunk the page asked for after the start: what the browser lists of its requests
    r.requests = performance.getEntriesByType('resource').map((e) => [new URL(e.name).pathname, e.startTime]);
  } catch (e) {
    r.error = String((e && e.stack) || e);
  }
  await send('lazy', r);
})();
`;

let screen;
let reports;
let base;
let app;
const taken = [];

before(async () => {
  if (skip) return;
  mkdirSync(shots, { recursive: true });
  reports = reportServer({
    limit: 240000,
    route: (url, req, res) => {
      const name = /^\/shot\/([a-z]+)$/.exec(url.pathname)?.[1];
      if (!name) return res.writeHead(404).end();
      const png = execFileSync('import', ['-display', screen.display, '-window', 'root', 'png:-']);
      writeFileSync(join(shots, `lazy-${name}.png`), png);
      taken.push(name);
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
    },
  });
  base = await reports.listen();
  screen = await startDisplay('1280x900x24');
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('each feature that loads later opens from the page\'s own controls in the real window and works', { skip }, async () => {
  const runtimeDir = join(root, 'run');
  makeRuntimeDir(runtimeDir);
  const script = join(root, 'page.js');
  writeFileSync(script, `window.__VELKOR_TEST_BASE__ = ${JSON.stringify(base)};\n${PAGE}`);
  app = startApp([], {
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(root, 'data'),
    VELKOR_TEST_SCRIPT: script,
    // the page's own scheduler neither fires nor catches up during the run
    TZ: afternoonZone(),
  });
  const r = await reports.report('lazy').catch((e) => {
    throw new Error(`${e.message}\nstderr:\n${app.stderrText.slice(-3000)}`);
  });
  assert.equal(r.error, undefined, r.error);
  assert.deepEqual(r.errors, []);
  assert.deepEqual(taken, ['home', 'clip', 'remix', 'studio', 'nightly']);
  // the page asks for the first screen's chunks at once
  assert.ok(r.preloaded.length > 0 && r.preloaded.every((p) => /^\/assets\/chunk-[A-Z0-9]+\.js$/.test(p)), String(r.preloaded));
  assert.ok(r.clip.steps >= 3, JSON.stringify(r.clip));
  assert.equal(r.clip.autopilot, 'function');
  assert.ok(r.remix.body.length > 0);
  assert.ok(r.studio.body.length > 0);
  assert.equal(r.nightly.note, '已保存：每天 21:30 自动复盘；还没填飞书地址，报告做完了也发不出去');
  // where the browser lists its requests, the chunks not preloaded were asked for after the first paint
  const late = r.requests.filter(([path]) => /^\/assets\/chunk-/.test(path) && !r.preloaded.includes(path));
  if (late.length && r.firstPaint !== null) {
    assert.deepEqual(late.filter(([, at]) => at < r.firstPaint), [], `first paint at ${r.firstPaint}`);
  }
  await quit();
});

async function quit() {
  app.kill('SIGTERM');
  await new Promise((r) => (app.exitCode !== null ? r() : app.on('exit', r)));
}

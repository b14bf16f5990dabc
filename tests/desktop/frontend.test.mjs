// Desktop smoke of the front end: the real executable, on an Xvfb display of its own (so that no
// other test's window covers it), serves the built page from its embedded table. A test script in the main page (VELKOR_TEST_SCRIPT) reports the fonts and the
// shell once mounted; the automation self-test (VELKOR_AUTORUN) posts its records to a loopback
// receiver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { mkdtempSync, writeFileSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeRuntimeDir, startApp, startDisplay } from './lib/app.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = mkdtempSync(join(tmpdir(), 'velkor-frontend-'));
const shots = join(process.cwd(), 'out', 'screenshots');
const TAG = `desk "1" \\ '`;
// The desktop layer's sources: without them the executable has no window to test.
const desktop = existsSync(join(process.cwd(), 'src', 'platform', 'gtk'));
const skip = desktop ? false : 'the desktop layer is not in this tree';

const records = [];
const reports = new Map();
const waiters = new Set();
const server = createServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/log') records.push(JSON.parse(body));
    else if (url.pathname.startsWith('/report/')) reports.set(url.pathname.slice(8), JSON.parse(body));
    for (const w of [...waiters]) w();
    // the page's origin is velkor://app: without this header its fetch of the answer is refused
    res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
  });
});

// Resolves with pred()'s value once it is truthy; checked whenever something arrives.
function until(pred, what, limit = 90000) {
  return new Promise((resolve, reject) => {
    const check = () => {
      const v = pred();
      if (!v) return;
      waiters.delete(check);
      clearTimeout(timer);
      resolve(v);
    };
    const timer = setTimeout(() => {
      waiters.delete(check);
      reject(new Error(`${what}: not seen in time; stderr:\n${app?.stderrText}`));
    }, limit);
    waiters.add(check);
    check();
  });
}

const pageScript = (base) => `(async () => {
  // a refused send must not surface as an unhandled rejection: the self-test records those
  const send = (v) =>
    fetch(${JSON.stringify(base)} + '/report/shell', { method: 'POST', body: JSON.stringify(v) }).catch((e) => console.warn('report not sent: ' + e));
  try {
    while (document.documentElement.dataset.mounted !== '1') await new Promise((r) => setTimeout(r, 20));
    await document.fonts.ready;
    // the mono faces load when first used; ask for them as a report would
    await Promise.all([document.fonts.load('400 13px "Geist Mono"'), document.fonts.load('500 13px "Geist Mono"')]);
    const faces = [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replace(/"/g, '') + ' ' + f.weight);
    send({
      href: location.href,
      title: document.title,
      theme: document.documentElement.dataset.theme,
      faces: faces.sort(),
      geist: document.fonts.check('13px Geist') && document.fonts.check('500 13px "Geist Mono"'),
      bodyFont: getComputedStyle(document.body).fontFamily,
      ids: ['sidebar', 'chipReplay', 'fTranscript', 'alertBox', 'chatBody', 'mdlSettings'].filter((id) => document.getElementById(id)),
      version: document.getElementById('appVersionText').textContent,
      velkor: typeof window.__velkor.state,
    });
  } catch (e) {
    send({ error: String(e && e.stack || e) });
  }
})();`;

// Starts an Xvfb server on a free display and resolves with its name (":N").

let app;
let screen;
before(async () => {
  if (skip) return;
  screen = await startDisplay();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  const runtimeDir = join(root, 'run');
  makeRuntimeDir(runtimeDir);
  writeFileSync(join(root, 'page.js'), pageScript(`http://127.0.0.1:${port}`));
  app = startApp([], {
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(root, 'data'),
    VELKOR_TEST_SCRIPT: join(root, 'page.js'),
    VELKOR_AUTORUN: '',
    // no delay: the self-test is asked for before the page has loaded and must still run in it
    VELKOR_AUTORUN_DELAY_MS: '+0',
    VELKOR_LOG_PORT: String(port),
    VELKOR_LOG_TAG: TAG,
  });
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  server.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('the real window shows the shell with the Geist fonts loaded', { skip }, async () => {
  const r = await until(() => reports.get('shell'), 'the shell report');
  assert.equal(r.error, undefined, r.error);
  assert.equal(r.href, 'velkor://app/index.html');
  assert.equal(r.theme, 'light');
  assert.equal(r.version, '客户端版本 0.7.41');
  assert.equal(r.velkor, 'function');
  assert.deepEqual(r.ids, ['sidebar', 'chipReplay', 'fTranscript', 'alertBox', 'chatBody', 'mdlSettings']);
  assert.ok(r.geist, `fonts: ${r.faces}`);
  assert.ok(r.faces.includes('Geist 400'), `fonts: ${r.faces}`);
  assert.match(r.bodyFont, /^Geist,/);
  // the screen shows the painted page: photographs until it holds more than a few colours
  mkdirSync(shots, { recursive: true });
  const shot = join(shots, 'desktop-shell.png');
  let colours = 0;
  for (const end = Date.now() + 60000; colours <= 16 && Date.now() < end; ) {
    execFileSync('import', ['-display', screen.display, '-window', 'root', '-crop', '900x700+0+0', shot]);
    colours = Number(execFileSync('convert', [shot, '-format', '%k', 'info:'], { encoding: 'utf8' }));
    if (colours <= 16) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(colours > 16, `the screen has ${colours} colours`);
});

test('with VELKOR_AUTORUN the self-test posts its hook and state records', { skip }, async () => {
  const hook = await until(() => records.find((r) => r.lv === 'hook'), 'the hook record');
  assert.deepEqual(hook, { lv: 'hook', m: 'probe installed', tag: TAG });
  const state = await until(() => records.find((r) => r.lv === 'state'), 'a state record');
  assert.equal(state.tag, TAG);
  // The self-test starts the one-click review, which may be under way (or may have found a local
  // assistant on this machine) when the state is posted.
  const { replayBusy, backendLen, auth, ...rest } = JSON.parse(state.m);
  assert.equal(typeof replayBusy, 'boolean');
  assert.equal(typeof backendLen, 'number');
  assert.deepEqual(Object.keys(auth).sort(), ['backend', 'transcript']);
  assert.deepEqual(rest, { transcriptLen: 0, hasToken: false, hasKey: false, quotaFen: null });
  const probe = await until(() => records.find((r) => r.lv === 'probe'), 'the probe record');
  assert.match(probe.m, /^chipReplay rect=\{"x":\d+,"y":\d+,"w":\d+,"h":\d+\}$/);
  await until(() => records.find((r) => r.lv === 'run' && r.m === 'oneClickReplay available=true'), 'the run record');
  // the page's one line per feature still being built is expected; nothing else
  const errors = unexpectedErrors(records.filter((r) => r.lv === 'error').map((r) => r.m));
  assert.deepEqual(errors, []);
  assert.ok(!records.some((r) => r.lv === 'pageerror' || r.lv === 'unhandled'), JSON.stringify(records));
});

// Desktop smoke of page capture: the real executable under Xvfb opens a live-review capture
// window on a loopback fixture page; the page's value in window.__VELKOR_CAPTURE__ is pulled into
// the capture store and get_capture hands it out once. A test script evaluated in the main page
// (VELKOR_TEST_SCRIPT) drives the commands and reports to a loopback server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, writeFileSync, mkdirSync, chmodSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const build = process.env.VELKOR_RELEASE_DIR || join(process.cwd(), 'build', 'release');
const exe = join(build, 'velkor');
const hasDesktop = existsSync(join(process.cwd(), 'src', 'platform', 'gtk'));
const root = mkdtempSync(join(tmpdir(), 'velkor-capture-'));
const runtimeDir = join(root, 'run');

const captured = { transcript: '第一句 字幕 ✓', source: 'fixture' };
const fixturePage = `<!doctype html><meta charset=utf-8><title>fixture</title><script>
// The live-review probe's guard is set, so only this page's own value is there to pull.
window.__VELKOR_PROBE = 1;
window.__VELKOR_CAPTURE__ = { kind: 'transcript', payload: ${JSON.stringify(captured)}, nonce: 1 };
</script><p>fixture</p>`;

const reports = new Map();
const waiters = [];
let releaseQuit;
const quitGate = new Promise((r) => (releaseQuit = r));
const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname.startsWith('/report/')) {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      reports.set(url.pathname.slice(8), JSON.parse(body));
      waiters.splice(0).forEach((w) => w());
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
    });
  } else if (url.pathname === '/fixture.html') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(fixturePage);
  } else if (url.pathname === '/wait-quit') {
    quitGate.then(() => res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('quit'));
  } else {
    res.writeHead(404).end();
  }
});
let base;

function report(name, limit = 40000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no report "${name}" in time`)), limit);
    const check = () => {
      if (reports.has(name)) {
        clearTimeout(timer);
        resolve(reports.get(name));
      } else waiters.push(check);
    };
    check();
  });
}

function mainScript() {
  return `(async () => {
  const B = ${JSON.stringify(base)};
  const send = (name, value) => fetch(B + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) });
  try {
    const ipc = window.__VELKOR_IPC__;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const r = {};
    r.port = await ipc.invoke('start_capture', { url: B + '/fixture.html' });
    // The pull loop reads the page every 1.2 s; poll like the front end does.
    let value = null;
    for (let i = 0; i < 100 && value === null; i++) {
      await sleep(200);
      value = await ipc.invoke('get_capture', { kind: 'transcript' });
    }
    r.first = value;
    r.again = await ipc.invoke('get_capture', { kind: 'transcript' });
    r.stopped = await ipc.invoke('stop_capture');
    send('capture', r);
    await fetch(B + '/wait-quit');
    ipc.invoke('quit_app');
  } catch (e) {
    send('capture', { error: String((e && e.stack) || e) });
  }
})();`;
}

let app;
before(async () => {
  if (!hasDesktop) return;
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  mkdirSync(runtimeDir, { mode: 0o700 });
  chmodSync(runtimeDir, 0o700);
  writeFileSync(join(root, 'main.js'), mainScript());
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(root, 'data'),
    VELKOR_TEST_SCRIPT: join(root, 'main.js'),
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  app = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  app.stderrText = '';
  app.stderr.on('data', (d) => (app.stderrText += d));
  app.exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  server.closeAllConnections?.();
  server.close();
  rmSync(root, { recursive: true, force: true });
});

test('a capture window pulls the page value, and get_capture hands it out once', { skip: !hasDesktop && 'no desktop layer in this tree' }, async () => {
  const r = await report('capture');
  assert.equal(r.error, undefined, r.error);
  assert.ok(Number.isInteger(r.port) && r.port > 0 && r.port < 65536);
  assert.deepEqual(r.first, captured);
  assert.equal(r.again, null);
  assert.equal(r.stopped, null);
  assert.match(app.stderrText, /\[velkor\] douyin: 回拉到字幕 \d+ 字节 → transcript 槽/);

  releaseQuit();
  let timer;
  const end = await Promise.race([
    app.exited,
    new Promise((_, rej) => (timer = setTimeout(() => rej(new Error('quit timed out')), 15000))),
  ]).finally(() => clearTimeout(timer));
  assert.deepEqual(end, { code: 0, signal: null }, app.stderrText);
});

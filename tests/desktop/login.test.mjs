// Desktop smoke of the account: the real executable under Xvfb logs in through its own login
// dialog against a fake service host on loopback (the test build tree's service host,
// 127.0.0.1:9131, held under its lock file). The token must land in the secret store (the file
// store: the test gives the app no session bus) and nowhere in local storage, and the quota pill
// must show the fake's figure; a second start reads the token back from the store.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  makeRuntimeDir,
  reportServer,
  startApp,
  within,
  startDisplay,
  holdPortLock,
  debugExe,
  loopbackSkip,
} from './lib/app.mjs';

const PORT = 9131;
const TOKEN = 'tok-desk-7f3a';
const PASSWORD = 'secret-1';


const skip = loopbackSkip(PORT);

const root = mkdtempSync(join(tmpdir(), 'velkor-login-'));
const shots = join(process.cwd(), 'out', 'screenshots');
const requests = [];
let host;
let lock;
let reports;
let screen;
let base;
const apps = [];

// The page's side: waits for the secrets, then either logs in through the dialog (part "login") or
// only reads what the header shows (part "restart"), and reports.
const pageScript = (part) => `(async () => {
  const send = (v) => fetch(${JSON.stringify(base)} + '/report/${part}', { method: 'POST', body: JSON.stringify(v) }).catch(() => {});
  const $ = (id) => document.getElementById(id);
  const until = async (pred, what) => {
    for (const end = Date.now() + 60000; !pred(); await new Promise((r) => setTimeout(r, 20))) {
      if (Date.now() > end) throw new Error(what + ' not seen');
    }
  };
  try {
    await until(() => document.documentElement.dataset.secrets === '1', 'the secrets');
    const header = () => ({
      button: $('btnAccount').textContent,
      quota: $('hdrQuota').classList.contains('hidden') ? null : $('hdrQuota').textContent,
      quotaClass: $('hdrQuota').className,
    });
    const start = header();
    if (${JSON.stringify(part)} === 'login') {
      $('btnAccount').click();
      $('authAccount').value = ' seller@shop.cn ';
      $('authPassword').value = ${JSON.stringify(PASSWORD)};
      $('authSubmit').click();
      await until(() => $('hdrQuota').textContent !== '' && !$('hdrQuota').classList.contains('hidden'), 'the quota pill');
    } else {
      await until(() => !$('hdrQuota').classList.contains('hidden'), 'the quota pill');
    }
    const stored = {};
    for (let i = 0; i < localStorage.length; i++) stored[localStorage.key(i)] = localStorage.getItem(localStorage.key(i));
    send({ start, end: header(), dialogOpen: !$('mdlAuth').classList.contains('hidden'), alert: $('alertBox').textContent, stored, state: window.__velkor.state() });
  } catch (e) {
    send({ error: String((e && e.stack) || e) });
  }
})();`;

// The fake service host: login, quota and the history document.
function serviceFake(req, res) {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname, auth: req.headers.authorization ?? null, body });
    const json = (status, value) => res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(value));
    const bearer = req.headers.authorization === `Bearer ${TOKEN}`;
    if (req.method === 'POST' && url.pathname === '/api/auth/login') {
      const { account, password } = JSON.parse(body || '{}');
      if (account === 'seller@shop.cn' && password === PASSWORD) json(200, { token: TOKEN });
      else json(401, { detail: 'bad login' });
    } else if (req.method === 'GET' && url.pathname === '/api/quota') {
      if (bearer) json(200, { quota_fen: 4321 });
      else json(401, { detail: 'no' });
    } else if (url.pathname === '/api/sync') {
      if (bearer) json(200, { memory: [], hist: [] });
      else json(401, { detail: 'no' });
    } else {
      json(404, { detail: 'not here' });
    }
  });
}

function launch(part, dataHome) {
  const dir = join(root, part);
  mkdirSync(dir);
  const runtimeDir = join(dir, 'run');
  makeRuntimeDir(runtimeDir);
  writeFileSync(join(dir, 'page.js'), pageScript(part));
  const app = startApp(
    [],
    {
      DISPLAY: screen.display,
      XDG_RUNTIME_DIR: runtimeDir,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(dir, 'config'),
      VELKOR_TEST_SCRIPT: join(dir, 'page.js'),
      ASAN_OPTIONS: 'detect_leaks=0',
    },
    debugExe,
  );
  apps.push(app);
  return app;
}

async function quit(app) {
  app.kill('SIGTERM');
  await within(app.exited, 30000, 'the app to end');
}

before(async () => {
  if (skip) return;
  reports = reportServer({ limit: 120000, route: (url, req, res) => res.writeHead(404).end() });
  base = await reports.listen();
  screen = await startDisplay();
  lock = await holdPortLock();
  host = createServer(serviceFake);
  await new Promise((resolve, reject) => host.once('error', reject).listen(PORT, '127.0.0.1', resolve));
});

after(() => {
  for (const app of apps) if (app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  host?.close();
  reports?.close();
  lock?.stdin.end();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('a login through the dialog keeps the token in the secret store and shows the quota', { skip }, async () => {
  const dataHome = join(root, 'data');
  const first = launch('login', dataHome);
  const r = await reports.report('login').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${first.stderrText}`);
  });
  assert.equal(r.error, undefined, r.error);
  assert.deepEqual(r.start, { button: '登录', quota: null, quotaClass: 'pill hdr-quota hidden' });
  assert.deepEqual(r.end, { button: '已登录', quota: '额度 ¥43.21', quotaClass: 'hdr-quota' });
  assert.equal(r.dialogOpen, false);
  assert.equal(r.alert, '登录成功 ✓');
  assert.equal(r.state.hasToken, true);
  assert.equal(r.state.quotaFen, 4321);
  // nothing of the token in local storage, under any key
  assert.ok(!JSON.stringify(r.stored).includes(TOKEN), JSON.stringify(r.stored));
  // the service saw the trimmed account, then the token as bearer
  const login = requests.find((q) => q.path === '/api/auth/login');
  assert.deepEqual(JSON.parse(login.body), { account: 'seller@shop.cn', password: PASSWORD });
  assert.ok(requests.some((q) => q.path === '/api/quota' && q.auth === `Bearer ${TOKEN}`));
  // the file store holds it, readable by this user only
  // (the page uses the token at once and writes it to the store meanwhile)
  const file = join(dataHome, 'team.velkor.client', 'secrets.json');
  const holds = () => existsSync(file) && readFileSync(file, 'utf8').includes(TOKEN);
  for (let i = 0; i < 600 && !holds(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(holds(), 'the token in secrets.json');
  assert.equal(statSync(file).mode & 0o777, 0o600);
  mkdirSync(shots, { recursive: true });
  execFileSync('import', ['-display', screen.display, '-window', 'root', '-crop', '1000x700+0+0', join(shots, 'desktop-login.png')]);
  await quit(first);

  // a second start finds the token in the store: logged in, the quota read again
  const second = launch('restart', dataHome);
  const again = await reports.report('restart').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${second.stderrText}`);
  });
  assert.equal(again.error, undefined, again.error);
  assert.deepEqual(again.end, { button: '已登录', quota: '额度 ¥43.21', quotaClass: 'hdr-quota' });
  await quit(second);
});

// Desktop smoke of the shell: the real executable under Xvfb. A test script evaluated in the main
// page (VELKOR_TEST_SCRIPT) calls commands and reports what it saw to a loopback server; a second
// window on a loopback page (VELKOR_TEST_WINDOW_URL) reports what it could reach.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, statSync, mkdirSync, rmSync, copyFileSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeRuntimeDir, reportServer, startApp as startVelkor, within } from './lib/app.mjs';

const root = mkdtempSync(join(tmpdir(), 'velkor-desktop-'));
const runtimeDir = join(root, 'run');
const dataHome = join(root, 'data');
const fakeBin = join(root, 'bin');
const openedLog = join(root, 'opened.txt');
const textFile = join(root, '文件 #1.txt');
const imageFile = join(root, 'pic.png');
const secretFile = join(dataHome, 'team.velkor.client', 'secrets.json');
// what a secrets write killed before its rename leaves; dated ahead so that the start keeps it
const secretTemporary = join(dataHome, 'team.velkor.client', '.secrets.json.x9Y8z7');

// --- loopback server: reports in, the second page out, a held "quit" answer ---------------------
const REFUSED = '[velkor] the main page stays on the app origin: a navigation away was refused';
const server = reportServer({
  limit: 90000,
  route(url, req, res) {
    if (url.pathname === '/wait-refused') {
      // answered once the application has said that it refused the main page's navigation
      const refused = () => first.stderrText.includes(REFUSED);
      const answer = () => res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('refused');
      if (refused()) return answer();
      const check = () => refused() && (first.stderr.off('data', check), answer());
      first.stderr.on('data', check);
    } else if (url.pathname === '/second.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(secondPage());
    } else {
      reports.set('hit:' + url.pathname, true);
      res.writeHead(404).end();
    }
  },
});
const { reports, report } = server;
let base;

function fileUrl(path) {
  return 'velkor-file://localhost' + path.split('/').map(encodeURIComponent).join('/');
}

function secondPage() {
  return `<!doctype html><meta charset=utf-8><title>second</title><script>
(async () => {
  const r = {};
  r.ipc = typeof window.__VELKOR_IPC__;
  r.handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velkor);
  for (const [k, u] of [['file', ${JSON.stringify(fileUrl(textFile))}], ['app', 'velkor://app/index.html']]) {
    try { const x = await fetch(u); r[k] = 'read ' + x.status; } catch (e) { r[k] = 'refused'; }
  }
  r.image = await new Promise((done) => {
    const img = new Image();
    img.onload = () => done('loaded');
    img.onerror = () => done('refused');
    img.src = ${JSON.stringify(fileUrl(imageFile))};
  });
  await fetch('/report/second', { method: 'POST', body: JSON.stringify(r) }).catch(() => {});
})();
</script>`;
}

function mainScript() {
  return `(async () => {
  const B = ${JSON.stringify(base)};
  const send = (name, value) =>
    fetch(B + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
  try {
    const ipc = window.__VELKOR_IPC__;
    const until = async (pred) => { while (!pred()) await new Promise((r) => setTimeout(r, 10)); };
    const rejection = (p) => p.then((v) => ({ resolved: v }), (e) => e);
    const r = { origin: location.href, size: [innerWidth, innerHeight] };
    r.version = await ipc.invoke('plugin:app|version');
    r.unknown = await rejection(ipc.invoke('no_such_command', {}));
    r.missingKey = await rejection(ipc.invoke('journal_read', {}));
    r.fileScheme = await rejection(ipc.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));
    // the checks of open_external: an attachment, a control character
    r.openerRefusals = [];
    for (const url of ['mailto:a@b.test?subject=x;%2561ttach=/etc/passwd', 'https://a.test/\u0085x'])
      r.openerRefusals.push(await rejection(ipc.invoke('plugin:opener|open_url', { url })));
    r.badFilters = await rejection(ipc.invoke('plugin:dialog|open', { title: '选择', filters: 'mp4' }));
    r.opened = await ipc.invoke('plugin:opener|open_url', { url: 'https://example.com/a?b=1&c=-x' });
    r.order = Object.keys(await ipc.invoke('test:answer', { json: '{"version":"1.0.0","notes":"","a":{"z":1,"b":2}}' }));

    const got = [];
    const unlisten = await ipc.listen('test-event', (p) => got.push(p));
    await ipc.invoke('test:emit', { event: 'test-event', payloads: [{ n: 1 }, 'two', [3], null, { s: '引号"\\u2028</script>' }] });
    await until(() => got.length >= 5);
    r.events = got.slice();
    await unlisten();
    // a member named __proto__ arrives as a member, as JSON.parse reads it
    const proto = [];
    const unlistenProto = await ipc.listen('proto', (p) => proto.push(p));
    await ipc.invoke('test:emit', { event: 'proto', payloads: [JSON.parse('{"__proto__":{"polluted":1},"k":"__proto__"}')] });
    await until(() => proto.length === 1);
    r.proto = { own: Object.keys(proto[0]), polluted: proto[0].polluted === 1, inner: proto[0]['__proto__'] };
    await unlistenProto();
    // a burst far larger than one main-loop turn takes arrives whole and in order
    const burst = [];
    const unlistenBurst = await ipc.listen('burst', (p) => burst.push(p.i));
    await ipc.invoke('test:emit', { event: 'burst', payloads: Array.from({ length: 20000 }, (_, i) => ({ i })) });
    await until(() => burst.length >= 20000);
    r.burst = { count: burst.length, inOrder: burst.every((v, i) => v === i) };
    await unlistenBurst();
    const fence = [];
    await ipc.listen('fence', (p) => fence.push(p));
    await ipc.invoke('test:emit', { event: 'test-event', payloads: [{ n: 6 }] });
    await ipc.invoke('test:emit', { event: 'fence', payloads: [1] });
    await until(() => fence.length === 1);
    r.afterUnlisten = got.length;

    const f = await fetch(ipc.fileUrl(${JSON.stringify(textFile)}));
    r.file = { status: f.status, type: f.headers.get('content-type'), text: await f.text() };
    r.missingFile = (await fetch(ipc.fileUrl('/nonexistent/x.txt'))).status;
    r.image = await new Promise((done) => {
      const img = new Image();
      img.onload = () => done([img.naturalWidth, img.naturalHeight]);
      img.onerror = () => done('refused');
      img.src = ipc.fileUrl(${JSON.stringify(imageFile)});
    });

    r.secretBefore = await ipc.invoke('plugin:secrets|get', { key: 'velkor_token' });
    r.secretSet = await ipc.invoke('plugin:secrets|set', { key: 'velkor_token', value: 's3cret' });
    r.secret = await ipc.invoke('plugin:secrets|get', { key: 'velkor_token' });
    // the secrets file and a temporary of its rewrite, by any spelling of their paths
    r.secretServed = {};
    const secretUrl = ipc.fileUrl(${JSON.stringify(secretFile)});
    for (const [k, url] of [['plain', secretUrl], ['slash', secretUrl + '/'], ['dot', secretUrl + '/.'],
      ['slashes', secretUrl + '///'], ['double', secretUrl.replace('/secrets.json', '//secrets.json')],
      ['temporary', ipc.fileUrl(${JSON.stringify(secretTemporary)})]]) {
      const res = await fetch(url);
      r.secretServed[k] = [res.status, (await res.text()).includes('s3cret')];
    }
    await ipc.invoke('plugin:secrets|set', { key: 'velkor_token', value: null });
    r.secretCleared = await ipc.invoke('plugin:secrets|get', { key: 'velkor_token' });
    r.badKey = await rejection(ipc.invoke('plugin:secrets|get', { key: '../x' }));
    r.secretInfo = await ipc.invoke('plugin:secrets|info', {});
    // kept for the restart below
    await ipc.invoke('plugin:secrets|set', { key: 'velkor_model_key', value: 'sk-kept' });

    r.storedBefore = localStorage.getItem('velkor_probe');
    localStorage.setItem('velkor_probe', 'kept');

    // A navigation away from the app origin is refused and nothing else opens: the page waits
    // until the application reports the refusal (were the navigation let through, this page would
    // be gone and its report never sent).
    location.href = B + '/away';
    await fetch(B + '/wait-refused');
    r.originAfter = location.href;
    send('main', r);
    await fetch(B + '/wait-quit').catch(() => {});
    ipc.invoke('quit_app');
  } catch (e) {
    send('main', { error: String(e && e.stack || e) });
  }
})();`;
}

function startApp(args = [], extra = {}) {
  return startVelkor(args, {
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: dataHome,
    PATH: fakeBin + ':' + process.env.PATH,
    ...extra,
  });
}

let first;
before(async () => {
  base = await server.listen();
  makeRuntimeDir(runtimeDir);
  mkdirSync(fakeBin);
  writeFileSync(join(fakeBin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" > '${openedLog}'\n`, { mode: 0o755 });
  writeFileSync(textFile, 'hello 你好\n');
  copyFileSync(join(process.cwd(), 'config', 'icons', '32x32.png'), imageFile);
  writeFileSync(join(root, 'main.js'), mainScript());
  mkdirSync(join(dataHome, 'team.velkor.client'), { recursive: true, mode: 0o700 });
  writeFileSync(secretTemporary, '{"velkor_token":"s3cret"}', { mode: 0o600 });
  utimesSync(secretTemporary, new Date(Date.now() + 3600e3), new Date(Date.now() + 3600e3));
  first = startApp([], {
    VELKOR_TEST_SCRIPT: join(root, 'main.js'),
    VELKOR_TEST_WINDOW_URL: base + '/second.html',
    VELKOR_LOADED_FILE: join(root, 'loaded'),
  });
});

after(() => {
  if (first && first.exitCode === null) first.kill('SIGKILL');
  server.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('main page: window size, commands answer and reject with their texts', async () => {
  const r = await report('main');
  assert.equal(r.error, undefined, r.error);
  assert.equal(r.origin, 'velkor://app/index.html');
  assert.deepEqual(r.size, [900, 700]);
  assert.equal(r.version, '0.7.41');
  assert.equal(r.unknown, 'Command no_such_command not found');
  assert.equal(r.missingKey, 'command journal_read missing required key runId');
  assert.equal(r.fileScheme, '不允许打开此地址: file:///etc/passwd');
  assert.deepEqual(r.openerRefusals, ['不允许打开此地址: 邮件地址不能带附件', '不允许打开此地址: 文本含有控制字符']);
  assert.equal(r.badFilters, 'invalid args `filters` for command `plugin:dialog|open`: expected a sequence');
  assert.equal(r.opened, null);
  // a fixed record reaches the page with its members in their own order
  assert.deepEqual(r.order, ['version', 'notes', 'a']);
  assert.deepEqual(readFileSync(openedLog, 'utf8').split('\n'), ['1', 'https://example.com/a?b=1&c=-x', '']);
  assert.equal(r.originAfter, 'velkor://app/index.html');
  assert.equal(reports.has('hit:/away'), false, 'the main page never loads another origin');
});

test('the main window: title, 900 × 700, minimum 720 × 560, the 32 × 32 icon', async () => {
  await report('main');
  const info = execFileSync('xwininfo', ['-name', '岚舟 QZ · 直播复盘'], { encoding: 'utf8' });
  assert.match(info, /Width: 900\n/);
  assert.match(info, /Height: 700\n/);
  const id = info.match(/Window id: (0x[0-9a-f]+)/)[1];
  const hints = execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS', '_NET_WM_ICON'], { encoding: 'utf8' });
  assert.match(hints, /minimum size: 720 by 560/);
  assert.match(hints, /Icon \(32 x 32\)/);
});

test('main page: events arrive parsed, in order, and stop after unlisten', async () => {
  const r = await report('main');
  assert.deepEqual(r.events, [{ n: 1 }, 'two', [3], null, { s: '引号"\u2028</script>' }]);
  assert.equal(r.afterUnlisten, 5);
  assert.deepEqual(r.proto, { own: ['__proto__', 'k'], polluted: false, inner: { polluted: 1 } });
  assert.deepEqual(r.burst, { count: 20000, inOrder: true });
});

test('main page: the file scheme reads local files by path', async () => {
  const r = await report('main');
  assert.deepEqual(r.file, { status: 200, type: 'text/plain', text: 'hello 你好\n' });
  assert.equal(r.missingFile, 404);
  assert.deepEqual(r.image, [32, 32]);
});

test('main page: the secret store keeps, clears and checks its keys', async () => {
  const r = await report('main');
  assert.equal(r.secretBefore, null);
  // no session bus, so no keyring: the user-only file in the data folder keeps them
  const file = join(dataHome, 'team.velkor.client', 'secrets.json');
  assert.deepEqual(r.secretSet, { persistent: true, store: 'file' });
  assert.deepEqual(r.secretInfo, { store: 'file', path: file });
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(r.secret, 's3cret');
  assert.deepEqual(r.secretServed, {
    plain: [403, false], slash: [404, false], dot: [404, false], slashes: [404, false], double: [403, false],
    temporary: [403, false],
  });
  assert.equal(r.secretCleared, null);
  assert.equal(r.badKey, '非法的密钥名: ../x');
});

test('a second web view on a loopback page reaches neither the bridge nor the schemes', async () => {
  const r = await report('second');
  assert.deepEqual(r, { ipc: 'undefined', handler: false, file: 'refused', app: 'refused', image: 'refused' });
});

test('web view data lives in a private folder under the application data root', async () => {
  await report('main');
  const dir = join(dataHome, 'team.velkor.client', 'webview');
  assert.ok(existsSync(dir));
  assert.equal(statSync(dir).mode & 0o777, 0o700);
});

test('the web process answers the other platforms\' interface font names with this system\'s faces', async () => {
  await report('main');
  const children = (pid) =>
    execFileSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' }).split(/\s+/).filter(Boolean);
  const web = children(first.pid).find((pid) => {
    try { return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProc'); } catch { return false; }
  });
  assert.ok(web, 'a web process runs under the application');
  const vars = Object.fromEntries(readFileSync(`/proc/${web}/environ`, 'utf8').split('\0').filter(Boolean)
    .map((v) => [v.slice(0, v.indexOf('=')), v.slice(v.indexOf('=') + 1)]));
  assert.equal(vars.FONTCONFIG_FILE, join(runtimeDir, 'team.velkor.client-fonts.conf'));
  // fontconfig's name syntax: a '-' in the family is escaped
  const escaped = (pattern) => pattern.replace(/^[^:]*/, (family) => family.replace(/-/g, '\\-'));
  const file = (pattern, conf) => execFileSync('fc-match', ['-f', '%{file}#%{index}', '--', escaped(pattern)],
    { encoding: 'utf8', env: { ...process.env, ...(conf ? { FONTCONFIG_FILE: conf } : {}) } });
  const system = { sans: file('sans-serif'), cjk: file('sans-serif:lang=zh-cn'), mono: file('monospace') };
  const want = {
    '-apple-system': system.sans, 'Segoe UI': system.sans, 'SF Pro Text': system.sans,
    'PingFang SC': system.cjk, 'Microsoft YaHei UI': system.cjk, Menlo: system.mono, Consolas: system.mono,
    // the system's own names answer as before
    'sans-serif': system.sans, monospace: system.mono, 'sans-serif:lang=zh-cn': system.cjk,
  };
  const got = Object.fromEntries(Object.keys(want).map((name) => [name, file(name, vars.FONTCONFIG_FILE)]));
  assert.deepEqual(got, want);
});

test('a second start hands over and ends with 0; the screen shows the window; quit_app exits 0', async () => {
  await report('main');
  await report('second');
  const second = startApp(['--from-second', 'x y']);
  const { code } = await within(second.exited, 60000, 'second start');
  assert.equal(code, 0, second.stderrText);
  assert.equal(first.exitCode, null, 'the first instance keeps running');

  const shot = join(root, 'screen.png');
  execFileSync('import', ['-window', 'root', shot]);
  const colours = Number(execFileSync('convert', [shot, '-format', '%k', 'info:'], { encoding: 'utf8' }));
  assert.ok(colours > 16, `the screenshot has ${colours} colours`);
  if (process.env.VELKOR_KEEP_SCREENSHOT) copyFileSync(shot, process.env.VELKOR_KEEP_SCREENSHOT);

  server.releaseQuit();
  const end = await within(first.exited, 60000, 'quit');
  assert.deepEqual(end, { code: 0, signal: null }, first.stderrText);
});

test('local storage and the secrets file survive a restart; the font file of a relaunch does not include itself', async () => {
  await within(first.exited, 60000, 'first run');
  reports.delete('restart');
  writeFileSync(
    join(root, 'restart.js'),
    `(async () => fetch(${JSON.stringify(base)} + '/report/restart', { method: 'POST', mode: 'no-cors',
       body: JSON.stringify({ stored: localStorage.getItem('velkor_probe'),
         secret: await window.__VELKOR_IPC__.invoke('plugin:secrets|get', { key: 'velkor_model_key' }) }) })
       .catch(() => {}).finally(() => window.__VELKOR_IPC__.invoke('quit_app')))();`,
  );
  // started as the relaunch after an update starts it: with the variable the first run set
  const fontFile = join(runtimeDir, 'team.velkor.client-fonts.conf');
  const again = startApp([], { VELKOR_TEST_SCRIPT: join(root, 'restart.js'), FONTCONFIG_FILE: fontFile });
  assert.deepEqual(await report('restart'), { stored: 'kept', secret: 'sk-kept' });
  const included = /<include ignore_missing="yes">([^<]*)<\/include>/.exec(readFileSync(fontFile, 'utf8'))[1];
  assert.notEqual(included, fontFile);
  assert.ok(included.startsWith('/') && existsSync(included), included);
  const end = await within(again.exited, 60000, 'quit');
  assert.equal(end.code, 0, again.stderrText);
});

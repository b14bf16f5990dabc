// Desktop test of the tray: the real executable on a private session bus, once with a fake item
// watcher (the item registers with its title, icon and two menu items; the menu brings the hidden
// main window back and quits) and once with no item host (the close button quits).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { makeRuntimeDir, reportServer, startApp, within } from './lib/app.mjs';

const root = mkdtempSync(join(tmpdir(), 'velkor-tray-'));
const children = [];
after(() => {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

// A child whose standard output is read as lines; next(pred) waits for a matching line.
function lineChild(cmd, args, env) {
  const child = spawn(cmd, args, { env, stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    waiters.splice(0).forEach((w) => w());
  });
  child.next = (pred, what) =>
    within(
      new Promise((resolve) => {
        const check = () => {
          const hit = lines.find(pred);
          if (hit !== undefined) resolve(hit);
          else waiters.push(check);
        };
        check();
      }),
      20000,
      what,
    );
  return child;
}

// A session bus of this test's own that starts no services (no keyring, no accessibility bus).
async function privateBus() {
  const config = join(root, 'bus.conf');
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${root}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>`,
  );
  const bus = lineChild('dbus-daemon', ['--config-file=' + config, '--nofork', '--print-address=1'], process.env);
  return bus.next((l) => l.startsWith('unix:'), 'session bus');
}

// The map state of the application's top-level window titled `title` ("IsViewable", "IsUnMapped").
function mapState(pid, title) {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  for (const m of tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)"/gm)) {
    if (m[2] !== title) continue;
    const owner = execFileSync('xprop', ['-id', m[1], '_NET_WM_PID'], { encoding: 'utf8' });
    if (!owner.includes(`= ${pid}`)) continue;
    return execFileSync('xwininfo', ['-id', m[1]], { encoding: 'utf8' }).match(/Map State: (\w+)/)[1];
  }
  return 'absent';
}

async function until(pred, what) {
  const end = Date.now() + 20000;
  while (!pred()) {
    if (Date.now() > end) throw new Error(what + ' timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

const TITLE = '岚舟 QZ · 直播复盘';

// Starts the application in a folder of its own; its page reports "ready", waits for the gate
// "close" (when `gated`), then presses the main window's close button and reports "closed".
async function start(name, bus, gated) {
  const server = reportServer({
    limit: 20000,
    route(url, req, res) {
      if (url.pathname === '/gate/close') gate.then(() => res.writeHead(204).end());
      else res.writeHead(404).end();
    },
  });
  let open;
  const gate = new Promise((r) => (open = r));
  const base = await server.listen();
  const dir = join(root, name);
  makeRuntimeDir(dir);
  const script = join(root, name + '.js');
  writeFileSync(
    script,
    `(async () => {
  const B = ${JSON.stringify(base)};
  const send = (n) => fetch(B + '/report/' + n, { method: 'POST', mode: 'no-cors', body: '{}' });
  await send('ready');
  if (${gated}) await fetch(B + '/gate/close', { mode: 'no-cors' });
  await window.__VELKOR_IPC__.invoke('test:close_main', {});
  await send('closed');
})();`,
  );
  const app = startApp([], {
    XDG_RUNTIME_DIR: dir,
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    DBUS_SESSION_BUS_ADDRESS: bus,
    NO_AT_BRIDGE: '1',
    VELKOR_TEST_SCRIPT: script,
  });
  children.push(app);
  return { app, server, open };
}

test('the tray registers with an item host; its menu brings the hidden window back and quits', async () => {
  const bus = await privateBus();
  const watcher = lineChild('/usr/bin/python3', [join(import.meta.dirname, 'lib', 'fake_watcher.py')], {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: bus,
  });
  await watcher.next((l) => l.includes('"watching"'), 'watcher');
  const { app, server, open } = await start('host', bus, true);
  try {
    const item = JSON.parse(await watcher.next((l) => l.includes('"registered"'), 'registration'));
    assert.equal(item.id, 'team.velkor.client');
    assert.equal(item.title, '岚舟取数 · 后台常驻，点图标呼出');
    assert.equal(item.status, 'Active');
    assert.equal(item.iconName, 'velkor-tray');
    assert.match(item.iconThemePath, /team\.velkor\.client\/tray$/);
    assert.deepEqual(item.menu, ['显示 岚舟取数', '退出']);

    await server.report('ready');
    await until(() => mapState(app.pid, TITLE) === 'IsViewable', 'main window shown');
    open();
    await server.report('closed');
    await until(() => mapState(app.pid, TITLE) === 'IsUnMapped', 'main window hidden');
    assert.equal(app.exitCode, null, 'closing the window leaves the application in the tray');

    watcher.stdin.write('click 显示 岚舟取数\n');
    await until(() => mapState(app.pid, TITLE) === 'IsViewable', 'main window shown again');

    watcher.stdin.write('click 退出\n');
    const end = await within(app.exited, 15000, 'quit');
    assert.deepEqual(end, { code: 0, signal: null }, app.stderrText);
  } finally {
    server.close();
  }
});

test('without an item host the close button quits the application with 0', async () => {
  const bus = await privateBus();
  const { app, server } = await start('nohost', bus, false);
  try {
    await server.report('ready');
    const end = await within(app.exited, 15000, 'quit on close');
    assert.deepEqual(end, { code: 0, signal: null }, app.stderrText);
  } finally {
    server.close();
  }
});

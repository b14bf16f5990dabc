// Shared pieces of the desktop smoke tests: the release executable started with a private
// environment, the loopback server to which a test script in its page reports, and a private display.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { mkdirSync, chmodSync, existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { build as bundle } from 'esbuild';

const build = process.env.VELKOR_RELEASE_DIR || join(process.cwd(), 'build', 'release');
export const exe = join(build, 'velkor');

// A runtime folder only this user may enter, as XDG_RUNTIME_DIR must be.
export function makeRuntimeDir(dir) {
  mkdirSync(dir, { mode: 0o700 });
  chmodSync(dir, 0o700);
}

// Starts the executable (the release one unless told) with `vars` added to this process's
// environment and no session bus, unless `vars` names one. The child keeps its standard error in
// `stderrText`; `exited` resolves with { code, signal }.
export function startApp(args = [], vars = {}, executable = exe) {
  const env = { ...process.env, ...vars };
  if (!('DBUS_SESSION_BUS_ADDRESS' in vars)) delete env.DBUS_SESSION_BUS_ADDRESS;
  const child = spawn(executable, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderrText = '';
  child.stderr.on('data', (d) => (child.stderrText += d));
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

// `promise`, or a rejection "<what> timed out" after `ms`.
export function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, rej) => (timer = setTimeout(() => rej(new Error(what + ' timed out')), ms)));
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// A loopback server for a page's reports: POST /report/<name> keeps the JSON body under <name>;
// GET /wait-quit is answered "quit" only once releaseQuit() is called. Every other request goes to
// `route(url, req, res)`. report(name) waits (up to `limit` ms) for a report.
export function reportServer({ route, limit: defaultLimit }) {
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
    } else if (url.pathname === '/wait-quit') {
      quitGate.then(() => res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('quit'));
    } else {
      route(url, req, res);
    }
  });
  return {
    reports,
    releaseQuit: () => releaseQuit(),
    // Listens on 127.0.0.1 and resolves with the server's base address.
    async listen() {
      await new Promise((r) => server.listen(0, '127.0.0.1', r));
      return `http://127.0.0.1:${server.address().port}`;
    },
    report(name, limit = defaultLimit) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no report "${name}" in time`)), limit);
        // a wait nobody needs any more never keeps the test process alive
        timer.unref?.();
        const check = () => {
          if (reports.has(name)) {
            clearTimeout(timer);
            resolve(reports.get(name));
          } else waiters.push(check);
        };
        check();
      });
    },
    close() {
      server.closeAllConnections?.();
      server.close();
    },
  };
}

// A private X display for one test file: {xvfb, display}. Xvfb picks a free display number;
// `extra` are more Xvfb arguments (such as -br for a black root).
export async function startDisplay(screen = '1280x1024x24', extra = []) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', ...extra], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  await Promise.race([
    new Promise((resolve) =>
      xvfb.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve();
      }),
    ),
    once(xvfb, 'exit').then(() => {
      throw new Error('Xvfb did not start');
    }),
  ]);
  return { xvfb, display: ':' + text.trim() };
}

// Holds the lock of the one fixed port a test may use (127.0.0.1:9131) until the returned
// process's standard input is ended.
export async function holdPortLock(lockFile = '/tmp/velkor-port-9131.lock') {
  const child = spawn('flock', [lockFile, 'sh', '-c', 'echo locked; exec cat'], { stdio: ['pipe', 'pipe', 'ignore'] });
  let out = '';
  await within(
    new Promise((resolve) =>
      child.stdout.on('data', (d) => {
        out += d;
        if (out.includes('locked')) resolve();
      }),
    ),
    240000,
    'the port lock',
  );
  return child;
}

// A time zone in which the real clock reads mid-afternoon, so a page's own nightly scheduler
// (started with the real clock) neither fires nor catches up while a test runs one of its own.
export function afternoonZone() {
  let offset = (16 - new Date().getUTCHours() + 24) % 24;
  if (offset > 12) offset -= 24;
  // POSIX-style names: Etc/GMT-3 is three hours ahead of UTC
  return offset === 0 ? 'Etc/UTC' : `Etc/GMT${offset > 0 ? '-' : '+'}${Math.abs(offset)}`;
}

// The system's CA bundle, which a test replaces inside a mount namespace of its own so that the
// executable trusts a loopback HTTPS server.
export const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

// Whether this process may replace the CA bundle in a mount namespace of its own.
export function namespaceWorks() {
  if (!existsSync(SYSTEM_BUNDLE)) return false;
  const r = spawnSync('unshare', ['-m', '--propagation', 'private', 'mount', '--bind', SYSTEM_BUNDLE, SYSTEM_BUNDLE], { stdio: 'ignore' });
  return r.status === 0;
}

// A self-signed certificate for 127.0.0.1 in dir and a CA bundle that trusts it besides the system's.
export function makeTls(dir) {
  mkdirSync(dir);
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1', '-addext', 'basicConstraints=critical,CA:TRUE',
  ], { stdio: 'ignore' });
  const cert = readFileSync(join(dir, 'cert.pem'));
  writeFileSync(join(dir, 'bundle.pem'), Buffer.concat([readFileSync(SYSTEM_BUNDLE), Buffer.from('\n'), cert]));
  return { key: readFileSync(join(dir, 'key.pem')), cert, bundle: join(dir, 'bundle.pem') };
}

// The service host a build tree was configured with ('' when it cannot be read).
export function serviceHostOf(buildDir) {
  try {
    const cache = readFileSync(join(buildDir, 'CMakeCache.txt'), 'utf8');
    return /^VELKOR_SERVICE_HOST:STRING=(.*)$/m.exec(cache)?.[1] ?? '';
  } catch {
    return '';
  }
}

// A page script of tests/desktop/lib bundled into one classic script, with build-time constants.
export async function bundleHarness(file, define = {}) {
  const result = await bundle({
    entryPoints: [join(process.cwd(), 'tests', 'desktop', 'lib', file)],
    bundle: true,
    format: 'iife',
    target: ['es2022'],
    write: false,
    logLevel: 'warning',
    define,
  });
  return result.outputFiles[0].text;
}

// The debug tree, whose service host is on loopback, and why a test that needs it is skipped here.
export const debugDir = process.env.VELKOR_BUILD_DIR || join(process.cwd(), 'build', 'debug');
export const debugExe = join(debugDir, 'velkor');
export function loopbackSkip(port = 9131) {
  if (!existsSync(join(process.cwd(), 'src', 'platform', 'gtk'))) return 'the desktop layer is not in this tree';
  if (!existsSync(debugExe)) return 'no debug executable';
  if (serviceHostOf(debugDir) !== `http://127.0.0.1:${port}`) return 'the test build tree does not use the loopback service host';
  return false;
}

// The process ids below `pid` (its children, theirs, and so on), read from /proc.
export function descendantsOf(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  for (let todo = [pid]; todo.length; ) {
    for (const c of children.get(todo.pop()) ?? []) {
      found.push(c);
      todo.push(c);
    }
  }
  return found;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Ends the app with SIGTERM and waits until it has ended, and with it the processes it had started
// (the web engine's helpers end once their parent has gone, and may still write into the data
// folder until then; a test removes that folder only after they are gone).
export async function quitApp(child) {
  const helpers = child.exitCode === null ? descendantsOf(child.pid) : [];
  child.kill('SIGTERM');
  await within(child.exited, 60000, 'the app to end');
  for (const end = Date.now() + 30000; helpers.some(alive); await new Promise((r) => setTimeout(r, 25))) {
    if (Date.now() > end) {
      helpers.filter(alive).forEach((p) => process.kill(p, 'SIGKILL'));
      break;
    }
  }
}

// The page's report `name` from the test's receiver; fails at once when the page reports a failure
// (its report "error") or the app ends, with the end of the app's standard error.
export async function pageReport(reports, app, name) {
  const failed = reports.report('error').then(
    (r) => {
      throw new Error(`the page failed: ${r.error}\nalert: ${r.alert}`);
    },
    () => new Promise(() => {}),
  );
  const ended = app.exited.then(({ code, signal }) => {
    throw new Error(`the app ended (${code ?? signal})`);
  });
  // the app ends at every quit as well: only the race hears of it
  ended.catch(() => {});
  failed.catch(() => {});
  try {
    return await Promise.race([reports.report(name), failed, ended]);
  } catch (e) {
    throw new Error(`${e.message}\nstderr:\n${app?.stderrText.slice(-4000)}`);
  }
}

// Listens on 127.0.0.1 (a port the system picks unless one is given); answers the port.
export const listen = (server, port = 0) =>
  new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });

// The whole body of a request, as text.
export const readBody = (req) =>
  new Promise((resolve) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => resolve(body));
  });

// Why the desktop tests that run the release executable cannot run here, or false.
export function desktopMissing() {
  if (!existsSync(join(process.cwd(), 'src', 'platform', 'gtk'))) return 'the desktop layer is not in this tree';
  return existsSync(exe) ? false : 'no release executable';
}

// Why a test that makes or checks media cannot run here (the Python modules or ffmpeg missing), or
// false.
export function mediaMissing(python, modules) {
  try {
    execFileSync(python, ['-c', `import ${modules.join(', ')}`], { stdio: 'ignore' });
    execFileSync('ffmpeg', ['-hide_banner', '-version'], { stdio: 'ignore' });
    return false;
  } catch {
    const names = modules.map((m) => (m === 'PIL' ? 'Pillow' : m));
    return `no ${names.join(', ')} or ffmpeg on this machine`;
  }
}

// Starts the release executable on `display` with a home, a runtime folder and data and settings
// folders of its own under `root` ("home", "run", "data", "config"), `vars` added.
export function startAppIn(root, display, vars = {}) {
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  const runtimeDir = join(root, 'run');
  makeRuntimeDir(runtimeDir);
  return startApp([], {
    DISPLAY: display,
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    PATH: '/usr/bin:/bin',
    ASAN_OPTIONS: 'detect_leaks=0',
    ...vars,
  });
}

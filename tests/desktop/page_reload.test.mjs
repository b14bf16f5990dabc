// Desktop: when the main page's web process dies (killed here by its process id), the window loads
// the page anew instead of staying blank, and says so. The real executable under a private Xvfb;
// the test hook VELKOR_LOADED_FILE marks every load of the main page once it has painted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exe, makeRuntimeDir, startApp, startDisplay, quitApp, descendantsOf } from './lib/app.mjs';

const skip = existsSync(join(process.cwd(), 'src', 'platform', 'gtk'))
  ? existsSync(exe)
    ? false
    : 'no release executable'
  : 'the desktop layer is not in this tree';
const RELOADED = '页面进程意外结束，已重新载入页面；刚才没保存的输入可能丢了';

let root;
let screen;
let app;

async function until(pred, what, limit = 60000) {
  for (const end = Date.now() + limit; !pred(); await new Promise((r) => setTimeout(r, 25))) {
    if (Date.now() > end) throw new Error(`${what} not seen\nstderr:\n${app?.stderrText.slice(-4000)}`);
  }
}

// The web processes among the app's descendants (a sandbox may stand between them).
function webProcesses(pid) {
  return descendantsOf(pid).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false; // ended meanwhile
    }
  });
}

before(async () => {
  if (skip) return;
  root = mkdtempSync(join(tmpdir(), 'velkor-reload-'));
  screen = await startDisplay();
  makeRuntimeDir(join(root, 'run'));
  mkdirSync(join(root, 'data'));
  app = startApp([], {
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: join(root, 'run'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    VELKOR_LOADED_FILE: join(root, 'loaded'),
  });
});

after(async () => {
  if (app && app.exitCode === null) await quitApp(app).catch(() => app.kill('SIGKILL'));
  screen?.xvfb.kill();
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('a killed web process: the page is loaded again and the window says so', { skip }, async () => {
  const mark = join(root, 'loaded');
  await until(() => existsSync(mark), 'the first load');
  const [first] = webProcesses(app.pid);
  assert.ok(first, 'a web process of the app');
  rmSync(mark);

  process.kill(first, 'SIGKILL');
  await until(() => existsSync(mark), 'the page loaded again');
  await until(() => app.stderrText.includes(RELOADED), 'the notice');
  const now = webProcesses(app.pid);
  assert.ok(now.length > 0 && !now.includes(first), `a new web process (${now} after ${first})`);
  assert.equal(app.exitCode, null, 'the app still runs');
});

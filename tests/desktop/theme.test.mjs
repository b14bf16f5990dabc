// Desktop: the first frame of the main window is in the stored theme. The real executable under an
// Xvfb with a black root; a first start switches the page to the dark theme through the settings'
// own theme control and quits. A second start on the same data folder is watched from before the
// process starts (tests/desktop/lib/frame_watch.py reads the window's area as fast as it can): no
// frame that shows the window may be light, and the page ends dark.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeRuntimeDir, reportServer, startApp, within, startDisplay, debugExe } from './lib/app.mjs';

const skip = existsSync(join(process.cwd(), 'src', 'platform', 'gtk'))
  ? existsSync(debugExe)
    ? false
    : 'no debug executable'
  : 'the desktop layer is not in this tree';
const root = mkdtempSync(join(tmpdir(), 'velkor-theme-'));
const dataHome = join(root, 'data');
const appData = join(dataHome, 'team.velkor.client');
const frames = join(process.cwd(), 'out', 'screenshots', 'first-frames');
// the main window's size (config/app.json); with no window manager it sits at the top left
const AREA = [0, 0, 900, 700];

let screen;
let reports;
let app;

// The first start's page script: the settings' theme select, as the seller changes it.
const darkScript = (base) => `(async () => {
  const $ = (id) => document.getElementById(id);
  const send = (name, value) => fetch(${JSON.stringify(base)} + '/report/' + name, { method: 'POST', body: JSON.stringify(value) });
  try {
    for (const end = Date.now() + 60000; document.documentElement.dataset.mounted !== '1'; await new Promise((r) => setTimeout(r, 25)))
      if (Date.now() > end) throw new Error('the page did not mount');
    $('btnSettings').click();
    const select = $('sTheme');
    select.value = 'dark';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    $('sClose').click();
    const refused = await window.__VELKOR_IPC__.invoke('plugin:theme|set', { theme: 'system' }).then(() => 'answered', (e) => e);
    await send('dark', { theme: document.documentElement.dataset.theme, stored: localStorage.getItem('velkor_theme'), painted: window.__VELKOR_WINDOW_THEME__, refused });
  } catch (e) {
    await send('dark', { error: String(e) });
  }
})();`;

function launch(phase, vars = {}) {
  const dir = join(root, phase);
  mkdirSync(dir);
  makeRuntimeDir(join(dir, 'run'));
  return startApp(
    [],
    {
      DISPLAY: screen.display,
      XDG_RUNTIME_DIR: join(dir, 'run'),
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(root, 'config'),
      ASAN_OPTIONS: 'detect_leaks=0',
      ...vars,
    },
    debugExe,
  );
}

async function quit(child) {
  child.kill('SIGTERM');
  await within(child.exited, 60000, 'the app to end');
}

async function until(pred, what, limit = 60000) {
  for (const end = Date.now() + limit; !pred(); await new Promise((r) => setTimeout(r, 25))) {
    if (Date.now() > end) throw new Error(what + ' not seen');
  }
}

before(async () => {
  if (skip) return;
  reports = reportServer({ limit: 90000, route: (url, req, res) => res.writeHead(404).end() });
  const base = await reports.listen();
  screen = await startDisplay('1280x1024x24', ['-br']);
  writeFileSync(join(root, 'dark.js'), darkScript(base));
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  screen?.xvfb.kill('SIGTERM');
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('with the dark theme stored, no frame of the starting window is light', { skip }, async () => {
  // --- the first start: the seller picks the dark theme --------------------------------------
  app = launch('first', { VELKOR_TEST_SCRIPT: join(root, 'dark.js') });
  const picked = await reports.report('dark').catch((e) => {
    throw new Error(`${e.message}\nstderr:\n${app.stderrText.slice(-3000)}`);
  });
  // a fresh data folder starts light; only the page's two looks are kept
  assert.deepEqual(picked, {
    theme: 'dark',
    stored: 'dark',
    painted: 'light',
    refused: 'invalid args `theme` for command `plugin:theme|set`: expected "light" or "dark"',
  });
  // the page told the desktop layer, which keeps the look in the data folder
  const kept = join(appData, 'window_theme');
  await until(() => existsSync(kept) && readFileSync(kept, 'utf8') === 'dark\n', 'the kept look');
  await quit(app);

  // --- the second start, watched from before the process exists ------------------------------
  rmSync(frames, { recursive: true, force: true });
  const watch = spawn('/usr/bin/python3', [join('tests', 'desktop', 'lib', 'frame_watch.py'), frames, ...AREA.map(String), '120'], {
    env: { ...process.env, DISPLAY: screen.display },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines = [];
  let out = '';
  let err = '';
  watch.stdout.on('data', (d) => {
    out += d;
    for (let at = out.indexOf('\n'); at >= 0; at = out.indexOf('\n')) {
      lines.push(JSON.parse(out.slice(0, at)));
      out = out.slice(at + 1);
    }
  });
  watch.stderr.on('data', (d) => (err += d));
  const watchEnded = new Promise((r) => watch.on('exit', r));
  await until(() => lines.length >= 3, `the frame watcher (${err})`);
  assert.ok(lines.every((l) => l.kind === 'bare'), 'the screen is bare before the start');

  const mark = join(root, 'loaded');
  app = launch('second', { VELKOR_LOADED_FILE: mark });
  await until(() => existsSync(mark), 'the painted page', 90000).catch((e) => {
    throw new Error(`${e.message}\nstderr:\n${app.stderrText.slice(-3000)}`);
  });
  const painted = Date.now();
  // a few more frames of the painted page, then the watch ends
  const seen = lines.length;
  await until(() => lines.length >= seen + 10 && lines.at(-1).t >= painted + 300, 'frames after the paint');
  watch.stdin.end();
  await within(watchEnded, 30000, 'the frame watcher to end');
  await quit(app);

  const shown = lines.filter((l) => !l.end && l.kind !== 'bare');
  const kinds = shown.map((l) => l.kind);
  const summaryText = lines
    .filter((l) => l.png || l.end)
    .map((l) => JSON.stringify(l))
    .join('\n');
  assert.ok(shown.length > 0, 'the window was seen');
  assert.ok(shown[0].t < painted, `the window was seen before the page had painted\n${summaryText}`);
  assert.ok(!kinds.includes('light'), `a light frame was shown (frames in ${frames})\n${summaryText}`);
  // every frame that shows the window is the dark background, or the dark page on it
  assert.ok(shown.every((l) => l.bright < 0.2), summaryText);
  assert.equal(kinds.at(-1), 'dark', summaryText);
});

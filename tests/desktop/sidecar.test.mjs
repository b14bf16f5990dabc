// Desktop smoke of the page's sidecar client and runtime row: the real executable under Xvfb runs
// the page's own modules (bundled into the test script evaluated in the main page) against the
// native side. A stub interpreter stands in for the sidecar's Python, so clip_spawn prints known
// lines; the runtime installer fetches its manifest and components from a loopback server on the
// service host of the test build tree (127.0.0.1:9131, held under its lock file) and installs them
// into a temporary data folder, while the row on the page follows the progress.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  exe,
  makeRuntimeDir,
  reportServer,
  startApp,
  startDisplay,
  holdPortLock,
  bundleHarness,
  debugExe,
  loopbackSkip,
} from './lib/app.mjs';

const PORT = 9131;


const noDesktop = existsSync(join(process.cwd(), 'src', 'platform', 'gtk')) ? false : 'the desktop layer is not in this tree';
const noLoopbackHost = loopbackSkip(PORT);

const root = mkdtempSync(join(tmpdir(), 'velkor-sidecar-'));
const shots = join(process.cwd(), 'out', 'screenshots');
const MODEL_DIR = 'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17';

// The stub interpreter: started with the interpreter's options, the script path and the run's
// arguments, it prints a fixed run.
const STUB = `#!/bin/sh
while [ $# -gt 0 ]; do case "$1" in *.py) shift; break;; esac; shift; done
printf '%s\\n' '{"t":"stage","pct":0.25,"msg":"开始"}'
printf '{"t":"log","msg":"arg %s"}\\n' "$1"
echo 'plain text line'
printf '%s\\n' '{"t":"stage","pct":0.75,"msg":"快好了"}'
if [ "$1" = fail ]; then exit 3; fi
printf '{"t":"done","result":{"n":%s,"mode":"%s"}}\\n' "$#" "$1"
`;

// Component files: a one-file interpreter, a ZIP of the three package folders, a ZIP of the model
// (big enough for several progress records) and an unused ffmpeg that the skip list leaves out.
function makeComponents() {
  const src = join(root, 'src');
  const pkgs = join(src, 'pkgs', 'site-packages');
  for (const name of ['sherpa_onnx', 'numpy', 'PIL']) {
    mkdirSync(join(pkgs, name), { recursive: true });
    writeFileSync(join(pkgs, name, '__init__.py'), '');
  }
  execFileSync('zip', ['-qr', join(src, 'pkgs.zip'), 'site-packages'], { cwd: join(src, 'pkgs') });
  const model = join(src, 'model');
  mkdirSync(model, { recursive: true });
  writeFileSync(join(model, 'model.int8.onnx'), randomBytes(1600 * 1024));
  writeFileSync(join(model, 'tokens.txt'), 'a\nb\n');
  execFileSync('zip', ['-q0', join(src, 'model.zip'), 'model.int8.onnx', 'tokens.txt'], { cwd: model });
  const files = {
    '/c/python3': Buffer.from('#!/bin/sh\nexit 0\n'),
    '/c/pkgs.zip': readFileSync(join(src, 'pkgs.zip')),
    '/c/model.zip': readFileSync(join(src, 'model.zip')),
    '/c/ffmpeg': Buffer.from('unused'),
  };
  const entry = (id, path, kind, dest) => ({
    id,
    urls: [`http://127.0.0.1:${PORT}${path}`],
    sha256: createHash('sha256').update(files[path]).digest('hex'),
    bytes: files[path].length,
    kind,
    dest,
  });
  const manifest = {
    version: '2026.12-test',
    components: [
      entry('python', '/c/python3', 'file', 'python/bin/python3'),
      entry('site-packages', '/c/pkgs.zip', 'zip', 'python/lib/python3.12'),
      entry('ffmpeg', '/c/ffmpeg', 'file', 'ffmpeg/bin/ffmpeg'),
      entry('model', '/c/model.zip', 'zip', `models/${MODEL_DIR}`),
    ],
  };
  return { files, manifest };
}

const requests = [];
let host;
let lock;
let reports;
let screen;
let base;
const apps = [];

// Starts an Xvfb server on a free display and resolves with its name (":N").


let harness;
async function harnessScript(part) {
  if (!harness) harness = await bundleHarness('sidecar_harness.js');
  return `window.__VELKOR_TEST_BASE__ = ${JSON.stringify(base)};\nwindow.__VELKOR_TEST_PART__ = ${JSON.stringify(part)};\n${harness}`;
}

// Starts the executable on the shared display with a data folder of its own; resolves with the
// app and its data root.
async function launch(part, executable, vars = {}) {
  const dir = join(root, part);
  mkdirSync(dir);
  const runtimeDir = join(dir, 'run');
  makeRuntimeDir(runtimeDir);
  writeFileSync(join(dir, 'page.js'), await harnessScript(part));
  const app = startApp(
    [],
    {
      DISPLAY: screen.display,
      XDG_RUNTIME_DIR: runtimeDir,
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CONFIG_HOME: join(dir, 'config'),
      PATH: '/usr/bin:/bin',
      VELKOR_TEST_SCRIPT: join(dir, 'page.js'),
      ASAN_OPTIONS: 'detect_leaks=0',
      ...vars,
    },
    executable,
  );
  apps.push(app);
  return { app, dataRoot: join(dir, 'data', 'team.velkor.client') };
}

before(async () => {
  if (noDesktop) return;
  reports = reportServer({ limit: 90000, route: (url, req, res) => res.writeHead(404).end() });
  base = await reports.listen();
  screen = await startDisplay();
});

after(() => {
  for (const app of apps) if (app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  host?.close();
  reports?.close();
  lock?.stdin.end();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

const report = async (name, app) => {
  const r = await reports.report(name).catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(r.error, undefined, r.error);
  return r;
};

test('a clip_spawn run of a stub script reaches the page line by line, in order', { skip: noDesktop }, async () => {
  const stub = join(root, 'stub-python');
  writeFileSync(stub, STUB);
  chmodSync(stub, 0o755);
  const { app } = await launch('sidecar', exe, { VELKOR_CLIP_PYTHON: stub });
  const r = await report('sidecar', app);
  assert.deepEqual(r.seen, [
    ['stage', 0.25, '开始'],
    ['log', null, 'arg alpha'],
    ['log', null, 'plain text line'],
    ['stage', 0.75, '快好了'],
  ]);
  assert.deepEqual(r.result, { n: 2, mode: 'alpha' });
  assert.equal(r.failed, '脚本退出了（3）');
  assert.deepEqual(r.faults, []);
  app.kill('SIGTERM');
});

test('a runtime install from the loopback manifest: the row follows its progress and the files land', { skip: noLoopbackHost }, async () => {
  const { files, manifest } = makeComponents();
  lock = await holdPortLock();
  host = createServer((req, res) => {
    requests.push(req.url);
    if (req.url === '/runtime/runtime-manifest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(manifest));
    } else if (files[req.url]) {
      res.writeHead(200, { 'Content-Length': files[req.url].length }).end(files[req.url]);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => host.once('error', reject).listen(PORT, '127.0.0.1', resolve));
  const { app, dataRoot } = await launch('runtime', debugExe);
  const r = await report('runtime', app);
  assert.equal(r.initial.split('详情')[0], '环境缺：转写依赖、识别模型一键配齐收起');
  assert.deepEqual(r.alerts, [['ok', '环境配齐了——点「一键出片」就会自动转写挑片']]);
  assert.deepEqual(r.events, [
    ['clip_env_install_clicked', { missing: ['deps', 'model'] }],
    ['clip_env_installed', { version: '2026.12-test' }],
  ]);
  // ffmpeg was found on the machine, so it is skipped and never fetched
  assert.ok(!requests.includes('/c/ffmpeg'), requests.join(' '));
  const ffmpegLines = r.snapshots.filter((s) => s.id === 'ffmpeg').map((s) => s.lines[2]);
  assert.deepEqual(ffmpegLines, ['本机已有']);
  const downloads = r.snapshots.filter((s) => s.id === 'model' && s.state === 'download').map((s) => [s.lines[3], s.bar]);
  assert.ok(downloads.length >= 3, JSON.stringify(downloads));
  assert.deepEqual(downloads[0], ['下载中 0% · 1.6 MB', '0%']);
  assert.ok(downloads.some(([line, bar]) => /^下载中 [1-9]\d% · 1\.6 MB$/.test(line) && bar === line.match(/\d+%/)[0]), JSON.stringify(downloads));
  const oks = r.snapshots.filter((s) => s.state === 'ok' && s.id === 'model').map((s) => s.lines);
  // components the probe had found read "本机已有", the others "已装好"
  assert.deepEqual(oks, [['本机已有', '已装好', '本机已有', '已装好']]);
  assert.equal(r.snapshots.at(-1).t, 'done');
  assert.match(r.final, /^环境就绪 · Python 自带 · ffmpeg 系统 · 模型 自带/);
  // on disk
  const runtime = join(dataRoot, 'runtime');
  assert.equal(readFileSync(join(runtime, '.version'), 'utf8'), '2026.12-test');
  assert.ok(existsSync(join(runtime, 'python', 'bin', 'python3')));
  assert.ok(existsSync(join(runtime, 'python', 'lib', 'python3.12', 'site-packages', 'PIL', '__init__.py')));
  assert.equal(readFileSync(join(runtime, 'models', MODEL_DIR, 'tokens.txt'), 'utf8'), 'a\nb\n');
  // the row as the user sees it
  mkdirSync(shots, { recursive: true });
  execFileSync('import', ['-display', screen.display, '-window', 'root', '-crop', '560x420+0+0', join(shots, 'desktop-env-row.png')]);
  app.kill('SIGTERM');
});

// Desktop smoke of the clip workbench: the real executable under Xvfb, a stub interpreter standing in
// for the sidecar's Python. The page's automation hook runs the one-click chain on a recording on
// disk (transcription through clip_spawn, the glossary file through clip_write); then an earlier
// batch on disk is resumed through the real source fingerprint, and refused once the recording at
// that path was replaced by another file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createHash } from 'node:crypto';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exe, makeRuntimeDir, reportServer, startApp, startDisplay } from './lib/app.mjs';

const noDesktop = existsSync(join(process.cwd(), 'src', 'platform', 'gtk')) ? false : 'the desktop layer is not in this tree';
const root = mkdtempSync(join(tmpdir(), 'velkor-clip-'));
const shots = join(process.cwd(), 'out', 'screenshots');

// The stub interpreter: the transcription prints a stage and a result naming the glossary it got.
const STUB = `#!/bin/sh
while [ $# -gt 0 ]; do case "$1" in *.py) shift; break;; esac; shift; done
if [ "$1" = transcribe ]; then
  printf '%s\\n' '{"t":"stage","pct":0.5,"msg":"识别中"}'
  printf '{"t":"done","result":{"segments":[{"start":0,"end":2.5,"text":"大家好"},{"start":2.5,"end":6,"text":"今天实测"}],"segmentCount":2,"durationSec":6,"glossaryFixed":1,"via":"sherpa-onnx","glossary":"%s","src":"%s"}}\\n' "$7" "$3"
  exit 0
fi
printf '%s\\n' '{"t":"done","result":{}}'
`;

// Evaluated in the main page: drives the workbench through its automation hook and its buttons and
// reports what the page showed.
const PAGE = `
(async () => {
  const base = window.__VELKOR_TEST_BASE__;
  const send = (name, value) => fetch(base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (pred, what, limit = 60000) => {
    const end = Date.now() + limit;
    while (!pred()) {
      if (Date.now() > end) throw new Error(what + ' not seen in time: ' + document.getElementById('clBody')?.textContent);
      await sleep(25);
    }
  };
  const cur = () => document.querySelector('#clStepper .cl-step.cur')?.textContent || '';
  const byText = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent === text);
  try {
    await until(() => document.documentElement.dataset.mounted === '1' && window.__velkor && window.__velkor.clipAutoPilot, 'the mount');
    const started = window.__velkor.clipAutoPilot(window.__VELKOR_TEST_SRC__);
    await until(() => cur() === '2AI 挑切片', 'step 2');
    const chain = { started, step: cur(), done: document.querySelector('#clStepper .cl-step')?.className };
    // step 2 starts the selection by itself; it ends without a model (no key, no login)
    await until(() => document.getElementById('clipDetectFail'), 'the selection failure');
    chain.selection = document.getElementById('clipDetectFail').textContent;
    // back to step 1: the transcript stays
    byText(document.getElementById('clFoot'), '上一步').click();
    chain.status = document.getElementById('clipTStatus').textContent;
    // resume the batch on disk
    document.getElementById('clipResumeToggle').click();
    await until(() => document.querySelector('#clipBatchBox .cl-batch'), 'the batch list');
    chain.rows = [...document.querySelectorAll('#clipBatchBox .cl-batch')].map((n) => n.textContent);
    byText(document.getElementById('clipBatchBox'), '续做这一批').click();
    await until(() => cur() === '3出片', 'step 3');
    await send('chain', chain);
    // wait until the test replaced the recording, then try again
    await fetch(base + '/wait-quit');
    byText(document.getElementById('clFoot'), '上一步').click();
    byText(document.getElementById('clFoot'), '上一步').click();
    document.getElementById('clipResumeToggle').click();
    await until(() => document.querySelector('#clipBatchBox .cl-batch'), 'the batch list again');
    byText(document.getElementById('clipBatchBox'), '续做这一批').click();
    await until(() => document.querySelector('#clipBatchBox .cl-relink'), 'the relink panel');
    await send('replaced', { panel: document.querySelector('#clipBatchBox .cl-relink').textContent, step: cur() });
  } catch (e) {
    await send('chain', { error: String((e && e.stack) || e) });
  }
})();
`;

// The source fingerprint: small files are hashed whole, followed by the size as 8 bytes LE.
function fingerprint(bytes) {
  const size = Buffer.alloc(8);
  size.writeBigUInt64LE(BigInt(bytes.length));
  return createHash('sha256').update(bytes).update(size).digest('hex');
}

let screen;
let reports;
let base;
const apps = [];

before(async () => {
  if (noDesktop) return;
  reports = reportServer({ limit: 90000, route: (url, req, res) => res.writeHead(404).end() });
  base = await reports.listen();
  screen = await startDisplay('1280x900x24');
});

after(() => {
  for (const app of apps) if (app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('the one-click chain transcribes a recording; a batch resumes only onto its own recording', { skip: noDesktop || (!existsSync(exe) && 'no release executable') }, async () => {
  const stub = join(root, 'stub-python');
  writeFileSync(stub, STUB);
  chmodSync(stub, 0o755);
  const recording = join(root, 'rec', '1213 夜场.mp4');
  mkdirSync(join(root, 'rec'));
  const content = Buffer.from('not really a video, but bytes to fingerprint');
  writeFileSync(recording, content);
  // an earlier batch of this recording in the clip folder
  const dataRoot = join(root, 'data', 'team.velkor.client');
  const batch = join(dataRoot, 'clip', 'VK-1212-abc');
  mkdirSync(batch, { recursive: true });
  const editList = { schema_version: 1, source: recording, product: { name: '冲锋衣' }, pieces: { p1: { in: 1, out: 5 } }, captions: {}, cards: {}, videos: [{ id: 'v1', file: 'a.mp4', title: '开场讲清防泼水', blocks: [{ piece: 'p1' }] }] };
  writeFileSync(join(batch, 'edit_list.json'), JSON.stringify(editList, null, 1));
  writeFileSync(join(batch, 'batch_meta.json'), JSON.stringify({ v: 1, srcPath: recording, size: content.length, mtimeMs: 0, fp: fingerprint(content), deliveries: 1 }, null, 1));

  const runtimeDir = join(root, 'run');
  makeRuntimeDir(runtimeDir);
  const script = join(root, 'page.js');
  writeFileSync(
    script,
    `window.__VELKOR_TEST_BASE__ = ${JSON.stringify(base)};\nwindow.__VELKOR_TEST_SRC__ = ${JSON.stringify(recording)};\n${PAGE}`,
  );
  const app = startApp([], {
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    PATH: '/usr/bin:/bin',
    VELKOR_TEST_SCRIPT: script,
    VELKOR_CLIP_PYTHON: stub,
    ASAN_OPTIONS: 'detect_leaks=0',
  });
  apps.push(app);
  const chain = await reports.report('chain').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(chain.error, undefined, chain.error);
  assert.deepEqual(chain.started, { ok: true });
  assert.equal(chain.step, '2AI 挑切片');
  assert.match(chain.selection, /^AI 挑切片没成|^AI 挑片没成/);
  assert.match(chain.done, /\bdone\b/);
  assert.equal(chain.status, '已转写 2 段——可以直接点「下一步 · AI 挑切片」，或换热词/引擎后「重新转写」');
  assert.deepEqual(chain.rows, ['VK-1212-abc · 1 条开场讲清防泼水源：1213 夜场.mp4 · 已出 1 条成片，可改字后续渲续做这一批']);
  // the glossary the transcription was handed is on disk
  const glossary = JSON.parse(readFileSync(join(dataRoot, 'clip', '_glossary.json'), 'utf8'));
  assert.equal(glossary.length, 19);
  mkdirSync(shots, { recursive: true });
  execFileSync('import', ['-display', screen.display, '-window', 'root', join(shots, 'desktop-clip-step3.png')]);
  // another video at the same path: the batch is refused and the relink panel offered
  writeFileSync(recording, Buffer.from('another recording with other bytes'));
  reports.releaseQuit();
  const replaced = await reports.report('replaced');
  assert.equal(replaced.step, '1素材转写');
  assert.match(replaced.panel, /^这个位置上的文件已经换成了另一个视频（内容对不上原素材）/);
  app.kill('SIGTERM');
});

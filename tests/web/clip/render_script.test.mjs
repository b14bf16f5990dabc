// The clip workbench's render through the real clip script on a tiny generated recording: the
// page names the clips (here from a summary and a title holding an ellipsis), writes the edit list
// into a temporary clip folder, and the script delivers the files into a temporary desktop.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openClip, closeClip, waitFor } from './lib.mjs';
import { clip, setClipHooks, applyTranscript, stampVideos } from '../../../web/clip/state.js';
import { videoContentKey } from '../../../web/clip/identity.js';
import { renderStep2, resetStep2 } from '../../../web/clip/step2.js';
import { step3Hooks, resetStep3 } from '../../../web/clip/step3.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const SCRIPT = join(root, 'resources', 'clip', 'velkor_clip.py');
const PYTHON = '/usr/bin/python3';
const noMedia = spawnSync('ffmpeg', ['-version']).status !== 0 || spawnSync(PYTHON, ['-c', '']).status !== 0;

const SEGS = [
  { start: 0, end: 1, text: '峰脊软壳只要一百九十九' },
  { start: 1.1, end: 2, text: '防泼水面料实测过' },
];
// the model's title and summary both hold "…"
const EDIT = JSON.stringify({ title: '软壳…防泼水', hook: '峰脊软壳只要一百九十九', cut_list: [{ in: 0, out: 2 }] });
const IDENTITY = JSON.stringify({
  products: [{ name: '峰脊软壳', alias: '峰脊软壳', quote: '峰脊软壳只要', segmentId: 's0' }],
  summary: '防泼水…实测',
  summaryEvidence: ['s0'],
});

let dir;
let source;
// process ids stay unique across the tests, and every script run has ended before the next test
let pid = 700;
let running = [];

before(() => {
  if (noMedia) return;
  dir = mkdtempSync(join(tmpdir(), 'velkor-cliprun-'));
  source = join(dir, '录屏.mp4');
  const made = spawnSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=2',
    '-f', 'lavfi', '-i', 'sine=f=440:d=2',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', source,
  ]);
  assert.equal(made.status, 0, String(made.stderr));
});

after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

afterEach(async () => {
  await Promise.all(running);
  running = [];
  resetStep2();
  resetStep3();
  closeClip();
});

// The script's environment: a home of its own, so the desktop folder lies inside the test folder.
function scriptEnv() {
  const home = join(dir, 'home');
  mkdirSync(join(home, '.config'), { recursive: true });
  const env = {};
  for (const [k, v] of Object.entries(process.env)) if (!k.startsWith('VELKOR_') && !k.startsWith('XDG_')) env[k] = v;
  return { ...env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), PYTHONIOENCODING: 'utf-8' };
}

// The workbench over a clip folder on disk whose runs are real script runs: every printed line
// goes to the page as the native side sends it, then the exit record.
function onDisk() {
  const clipDir = join(dir, 'clip');
  mkdirSync(clipDir, { recursive: true });
  const c = openClip({
    stored: { velkor_clip_autopick: '0' },
    handlers: {
      clip_root: () => clipDir,
      clip_read: () => null,
      clip_write: ({ rel, content }) => {
        const path = join(clipDir, rel);
        mkdirSync(dirname(path), { recursive: true });
        writeFileSync(path, content);
        return path;
      },
      clip_src_fingerprint: () => ({ exists: true, size: 10, mtimeMs: 5, fp: 'f'.repeat(64) }),
      clip_spawn: ({ args }) => {
        const mine = String(++pid);
        const child = spawn(PYTHON, ['-u', SCRIPT, ...args], { env: scriptEnv() });
        running.push(new Promise((r) => child.on('close', r)));
        let rest = '';
        child.stdout.setEncoding('utf8');
        child.stdout.on('data', (chunk) => {
          const lines = (rest + chunk).split('\n');
          rest = lines.pop();
          for (const line of lines) c.bridge.emit('clip-log', [mine, '1', line]);
        });
        child.on('close', (code) => c.bridge.emit('clip-log', [mine, '1', JSON.stringify({ t: 'exit', code })]));
        return Number(mine);
      },
    },
  });
  setClipHooks({ renderStep2: (b, f) => (resetStep3(), renderStep2(b, f)), ...step3Hooks() });
  c.host.callLLMStream = async (prompt, options) => (options.phase === 'material-identity' ? IDENTITY : options.phase.startsWith('clip-edit') ? EDIT : '{}');
  return { c, clipDir };
}

test('a summary and a title with an ellipsis are rendered to files by the real script', { skip: noMedia, timeout: 400000 }, async () => {
  const { c } = onDisk();
  const s = clip.S;
  s.srcPath = source;
  s.srcName = '录屏.mp4';
  applyTranscript(s, SEGS, 2);
  s.candidates = [{ id: 'c1', topic: '开场', title: '开场', in: 0, out: 2, score: 8, reason: '证据', keywords: [], captions: SEGS, adopted: false }];
  s.candidatesVer += 1;
  s.step = 2;
  clip.ui.redraw();
  c.click(c.buttonByText('采纳', c.document.querySelector('.clip-cand')));
  await waitFor(() => s.videos.length === 1 && !s.candidates[0].editing);
  assert.equal(s.candidates[0].edit.gate.ok, true);
  c.click(c.document.querySelectorAll('#clStepper .cl-step')[2]);
  await waitFor(() => /^(完成|已出|出片)/.test(c.text('clipDeliveries') ?? '') || c.byId('clipRenderStatus')?.classList.contains('err'), 300000);
  assert.equal(c.text('clipRenderStatus'), '');
  assert.match(c.text('clipDeliveries'), /^完成 1 条/);
  const [out] = s.outputs;
  assert.match(out.file, /^VK_峰脊软壳_防泼水\.实测_\d{8}_001\.mp4$/);
  assert.ok(existsSync(join(s.deliveryDir, out.file)), out.file);
  assert.deepEqual(readdirSync(s.deliveryDir), [out.file]);
  const list = JSON.parse(readFileSync(join(dir, 'clip', s.batchDir, 'edit_list.json'), 'utf8'));
  assert.equal(list.videos[0].title, '软壳…防泼水', 'the title is shown as written');
});

test('a batch whose edit list holds a name with ".." (written by an older page) is named again and rendered', { skip: noMedia, timeout: 400000 }, async () => {
  const { c } = onDisk();
  const s = clip.S;
  s.srcPath = source;
  s.srcName = '录屏.mp4';
  s.batchDir = 'VK-1212-old';
  s.pieces = { p1: { in: 0, out: 2 } };
  s.captions = { p1: [[0, 1, '峰脊软壳只要一百九十九'], [1.1, 2, '防泼水面料实测过']] };
  const bad = 'VK_峰脊软壳_防泼水...实测_20261212_001.mp4';
  const video = { id: 'v1', file: bad, topic: '防泼水...实测', title: '开场', blocks: [{ piece: 'p1' }] };
  video.identity = { summarySource: 'model', editorialTitle: '开场', contentKey: videoContentKey(video, s), product: '峰脊软壳', summary: '防泼水...实测' };
  s.videos = [video];
  stampVideos(s);
  s.resumedBatch = true;
  s.step = 3;
  clip.ui.redraw();
  await waitFor(() => /^(完成|已出|出片)/.test(c.text('clipDeliveries') ?? '') || c.byId('clipRenderStatus')?.classList.contains('err'), 300000);
  assert.match(c.text('clipDeliveries'), /^完成 1 条/);
  assert.match(s.outputs[0].file, /^VK_峰脊软壳_防泼水\.实测_\d{8}_001\.mp4$/);
  assert.ok(existsSync(join(s.deliveryDir, s.outputs[0].file)));
});

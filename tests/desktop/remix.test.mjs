// Desktop run of the remix workbench: the real executable under Xvfb splits two generated creator
// videos with the real clip script (its speech engine a stand-in package on PYTHONPATH), plans,
// composes and checks the variants. The page's remix modules are bundled into the test script;
// the file dialog and the model (a loopback service) stand in. Checks what the page shows and the
// variants on disk with ffprobe.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { desktopMissing, mediaMissing, reportServer, startAppIn, startDisplay, bundleHarness, readBody } from './lib/app.mjs';

const PYTHON = '/usr/bin/python3';
const noDesktop = desktopMissing();
const noMedia = mediaMissing(PYTHON, ['numpy', 'PIL']);

const root = mkdtempSync(join(tmpdir(), 'velkor-remix-'));
const STAND_IN = join(process.cwd(), 'tests', 'sidecar', 'stand_in');
const SENSE_VOICE = 'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17';
// the tags the model gives, per tagging call in file order
const ROLES = [
  ['hook', 'promise', 'mechanism', 'cta'],
  ['details', 'evidence', 'mechanism', 'other'],
];

let reports;
let base;
let screen;
let app;
const asked = { tag: 0, other: 0 };

// The model on loopback: a tagging prompt gets one item per piece with the next file's roles;
// anything else (the identification) an answer that is no JSON, so its placeholder is used.
function model(url, req, res) {
  if (url.pathname !== '/model' || req.method !== 'POST') return res.writeHead(404).end();
  readBody(req).then((body) => {
    const { prompt } = JSON.parse(body);
    let reply = '看不出来';
    const at = prompt.indexOf('句段列表：\n');
    if (at >= 0) {
      const list = JSON.parse(prompt.slice(at + '句段列表：\n'.length));
      const roles = ROLES[asked.tag++] ?? [];
      reply = '```json\n' + JSON.stringify(list.map((p, i) => ({ i, role: roles[i] ?? 'other', summary: `段${i}`, keep: true }))) + '\n```';
    } else asked.other++;
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'Access-Control-Allow-Origin': '*' }).end(reply);
  });
}

before(async () => {
  if (noDesktop || noMedia) return;
  reports = reportServer({ limit: 600000, route: model });
  base = await reports.listen();
  screen = await startDisplay();
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

const probe = (file) =>
  JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,width,height:format=duration', '-of', 'json', file]));

test('two creator videos split, planned, rendered and checked through the real executable', { skip: noDesktop || noMedia, timeout: 600000 }, async () => {
  // two 10 s creator videos: a test pattern and a tone with three pauses (four sentences each)
  const material = join(root, '达人素材');
  mkdirSync(material);
  const videos = [];
  for (const [name, pattern, freq] of [
    ['达人A', 'testsrc', 440],
    ['达人B', 'testsrc2', 660],
  ]) {
    const file = join(material, `${name}.mp4`);
    execFileSync('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
      '-f', 'lavfi', '-i', `${pattern}=size=360x640:rate=15:duration=10`,
      '-f', 'lavfi', '-i', `sine=frequency=${freq}:duration=10`,
      '-af', "volume=enable='between(t,2.5,3)+between(t,5.5,6)+between(t,8,8.5)':volume=0",
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', file,
    ]);
    videos.push(file);
  }
  const models = join(root, 'models');
  for (const f of ['model.int8.onnx', 'tokens.txt']) {
    mkdirSync(join(models, SENSE_VOICE), { recursive: true });
    writeFileSync(join(models, SENSE_VOICE, f), 'stand-in\n');
  }
  const bundled = await bundleHarness('remix_harness.js');
  const script = join(root, 'page.js');
  writeFileSync(script, `window.__VELKOR_TEST_BASE__ = ${JSON.stringify(base)};\nwindow.__VELKOR_TEST_REMIX__ = ${JSON.stringify({ videos })};\n${bundled}`);
  app = startAppIn(root, screen.display, {
    PYTHONPATH: STAND_IN,
    VELKOR_MODELS_DIR: models,
    VELKOR_CLIP_PYTHON: PYTHON,
    VELKOR_TEST_SCRIPT: script,
  });
  const r = await reports.report('remix').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(r.error, undefined, r.error);
  assert.deepEqual(r.files, [
    ['达人A', 360, 640, 10],
    ['达人B', 360, 640, 10],
  ]);
  assert.equal(r.tagNote, '完成：ASR 2 条，AI 打标成功 2 条');
  assert.deepEqual(
    r.pieces.map((list) => list.map(([role]) => role)),
    ROLES,
  );
  assert.deepEqual(r.openBefore, [['err', '还没出过片']]);
  assert.deepEqual(r.planned.map(([id, res]) => [id, res]), [
    ['V1', '360x640'],
    ['V2', '360x640'],
  ]);
  assert.match(r.renderNote, new RegExp(`^出片完成：2 条在 ${r.batch}/delivery；pHash 双重自检 `), r.renderNote);
  assert.deepEqual(r.alerts, []);
  assert.ok(r.events.includes('remix_compose_done'), r.events.join(' '));
  assert.equal(asked.tag, 2);
  assert.equal(asked.other, 2, 'one identification per variant');

  // on disk: the plan and the delivered variants, each as long as its planned pieces
  const batchDir = join(root, 'data', 'team.velkor.client', 'clip', r.batch);
  const plan = JSON.parse(readFileSync(join(batchDir, 'plan.json'), 'utf8'));
  const delivered = readdirSync(join(batchDir, 'delivery')).filter((f) => f.endsWith('.mp4')).sort();
  assert.deepEqual(delivered, plan.variants.map((v) => v.file).sort());
  for (const v of plan.variants) {
    assert.ok(v.segments.every((g) => videos.includes(g.src)), v.id);
    const info = probe(join(batchDir, 'delivery', v.file));
    assert.deepEqual(
      info.streams.map((s) => [s.codec_type, s.width ?? null, s.height ?? null]),
      [
        ['video', 360, 640],
        ['audio', null, null],
      ],
      v.file,
    );
    const planned = v.segments.reduce((sum, g) => sum + (g.end - g.start), 0);
    assert.ok(planned >= 8, `${v.id} lasts ${planned}s`);
    assert.ok(Math.abs(Number(info.format.duration) - planned) < 0.5, `${v.file}: ${info.format.duration} vs ${planned}`);
  }
  app.kill('SIGTERM');
});

// Desktop run of the whole clip workbench: the real executable under Xvfb, the real clip script with
// the stand-in speech engine on PYTHONPATH, a generated recording (test picture and three bursts of
// tone) and a model on loopback. The seller sets the model in the settings dialog, the one-click
// chain transcribes, selects, adopts and renders; then "重新渲染" renders the same files again.
// The delivered files are checked with ffprobe: how many, how long, how named.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { desktopMissing, mediaMissing, reportServer, startAppIn, startDisplay, listen, readBody } from './lib/app.mjs';

const PYTHON = '/usr/bin/python3';
const noDesktop = desktopMissing();
const noMedia = mediaMissing(PYTHON, ['PIL', 'numpy']);

const STAND_IN = join(process.cwd(), 'tests', 'sidecar', 'stand_in');
const SENSE_VOICE = 'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17';
const API_KEY = 'sk-clip-flow-test';
const root = mkdtempSync(join(tmpdir(), 'velkor-clipflow-'));

// The model: which of the workbench's four calls it is, from its system text; every answer is
// built from what the call itself carries (the transcript lines, the candidate, the clip's text).
const model = { calls: [] };
function answer(system, user) {
  if (system.includes('选题编辑')) {
    // the first sentence alone, the second and third together
    const starts = [...user.matchAll(/^\[(\d+):(\d\d)\] /gm)].map((m) => Number(m[1]) * 60 + Number(m[2]));
    const c = (i, a, b) => ({ topic: `实测${i}`, title: `实测片段${i}`, in: a, out: b, score: 8, reason: '主播原声实测', keywords: ['实测'] });
    return ['detect', JSON.stringify({ candidates: [c(1, starts[0], starts[1] - 0.3), c(2, starts[1], starts[2] + 2.6)] })];
  }
  if (system.includes('剪辑手')) {
    const span = /候选区间 ([\d.]+)-([\d.]+)/.exec(user);
    const hook = /^\[[\d:]+-[\d:]+\] (.+)$/m.exec(user)[1];
    return ['edit', JSON.stringify({ title: hook, hook, cut_list: [{ in: Number(span[1]), out: Number(span[2]) }] })];
  }
  if (system.includes('时间线标注员')) return ['timeline', '{"anchors":[]}'];
  if (system.includes('识别与素材归档员')) {
    const input = JSON.parse(user);
    const first = input.segments.find((s) => s.scope === 'selected');
    return ['identity', JSON.stringify({ products: [], summary: first.text, summaryEvidence: [first.id] })];
  }
  return ['other', '{}'];
}

async function modelRoute(req, res) {
  const body = JSON.parse(await readBody(req));
  const text = (role) => (body.messages || []).filter((m) => m.role === role).map((m) => String(m.content)).join('\n');
  const [kind, reply] = answer(text('system'), text('user'));
  model.calls.push({ kind, auth: req.headers.authorization, path: req.url });
  if (!body.stream) {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ choices: [{ message: { content: reply } }] }));
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream' });
  const half = Math.floor(reply.length / 2);
  for (const piece of [reply.slice(0, half), reply.slice(half)]) res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: piece } }] })}\n\n`);
  res.end('data: [DONE]\n\n');
}

// Evaluated in the main page: the seller's clicks, reported to the test's receiver.
const PAGE = `
(async () => {
  const cfg = window.__VELKOR_TEST_FLOW__;
  const $ = (id) => document.getElementById(id);
  const send = (name, value) => fetch(cfg.base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (pred, what, limit = 400000) => {
    const end = Date.now() + limit;
    while (!pred()) {
      if (Date.now() > end) throw new Error(what + ' not seen in time: ' + ($('clBody')?.textContent || '') + ' | ' + ($('alertBox')?.textContent || ''));
      await sleep(50);
    }
  };
  const setField = (id, value) => {
    const field = $(id);
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
  };
  const steps = () => [...document.querySelectorAll('#clStepper .cl-step')].map((b) => b.className);
  try {
    await until(() => document.documentElement.dataset.mounted === '1' && document.documentElement.dataset.secrets === '1', 'the page');
    $('btnSettings').click();
    document.querySelector('.set-nav-item[data-pane="model"]').click();
    setField('sPreset', 'custom');
    setField('sKey', cfg.apiKey);
    setField('sBase', cfg.modelBase);
    setField('sModel', 'fake-clip-model');
    $('sSave').click();
    $('sClose').click();
    $('btnClip').click();
    // the workbench's automation hook is there once its chunk has loaded
    await until(() => window.__velkor.clipAutoPilot, 'the clip workbench');
    const started = window.__velkor.clipAutoPilot(cfg.source);
    await until(() => /^完成 \\d+ 条/.test($('clipDeliveries')?.textContent || ''), 'the deliveries');
    const first = { started, panel: $('clipDeliveries').textContent, steps: steps(), videos: $('clipVideos').textContent, label: $('clipRender').textContent };
    await send('first', first);
    $('clipRender').click();
    await until(() => $('clipRender').disabled, 'the second render starting');
    await until(() => !$('clipRender').disabled, 'the second render ending');
    await send('second', { panel: $('clipDeliveries').textContent, status: $('clipRenderStatus').textContent, steps: steps() });
  } catch (e) {
    await send('first', { error: String((e && e.stack) || e) });
  }
})();
`;

let reports;
let base;
let screen;
let app;
let modelServer;

before(async () => {
  if (noDesktop || noMedia) return;
  reports = reportServer({ limit: 400000, route: (url, req, res) => res.writeHead(404).end() });
  base = await reports.listen();
  modelServer = createServer(modelRoute);
  screen = await startDisplay();
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  modelServer?.closeAllConnections?.();
  modelServer?.close();
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

const duration = (file) =>
  Number(JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'json', file])).format.duration);

test('a generated recording goes from transcription to delivered clips, and a second render replaces the same files', { skip: noDesktop || noMedia, timeout: 900000 }, async () => {
  const source = join(root, 'rec', '夜场 录屏.mp4');
  mkdirSync(join(root, 'rec'));
  const gate = [[0.3, 2.7], [3.6, 6.4], [7.3, 9.7]].map(([a, b]) => `between(t\\,${a}\\,${b})`).join('+');
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
    '-f', 'lavfi', '-i', 'testsrc=size=360x640:rate=30:duration=10',
    '-f', 'lavfi', '-i', `aevalsrc=if(${gate}\\,0.5*sin(2*PI*440*t)\\,0):s=44100:d=10`,
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', source,
  ]);
  const models = join(root, 'models', SENSE_VOICE);
  mkdirSync(models, { recursive: true });
  for (const f of ['model.int8.onnx', 'tokens.txt']) writeFileSync(join(models, f), 'stand-in\n');
  const modelPort = await listen(modelServer);
  const script = join(root, 'page.js');
  writeFileSync(
    script,
    `window.__VELKOR_TEST_FLOW__ = ${JSON.stringify({ base, source, apiKey: API_KEY, modelBase: `http://127.0.0.1:${modelPort}/v1` })};\n${PAGE}`,
  );
  const home = join(root, 'home');
  app = startAppIn(root, screen.display, {
    VELKOR_CLIP_PYTHON: PYTHON,
    PYTHONPATH: STAND_IN,
    VELKOR_MODELS_DIR: join(root, 'models'),
    STAND_IN_ENGINE_LOG: join(root, 'engine.jsonl'),
    VELKOR_TEST_SCRIPT: script,
  });
  const first = await reports.report('first').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(first.error, undefined, first.error);
  assert.deepEqual(first.started, { ok: true });
  assert.deepEqual(
    model.calls.map((c) => c.kind).filter((k, i, all) => all.indexOf(k) === i),
    ['detect', 'edit', 'timeline', 'identity'],
  );
  assert.ok(model.calls.every((c) => c.auth === `Bearer ${API_KEY}` && c.path === '/v1/chat/completions'));
  // the speech engine heard the three bursts
  const heard = readFileSync(join(root, 'engine.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l)).filter((e) => e.decode);
  assert.equal(heard.length, 3);
  assert.match(first.panel, /^完成 2 条/);
  assert.equal(first.label, '重新渲染');
  assert.match(first.steps[2], /\bdone\b/);

  const clipDir = join(root, 'data', 'team.velkor.client', 'clip');
  const batch = readdirSync(clipDir).find((n) => /^VK-\d{4}-[0-9a-z]{3}$/.test(n));
  const list = JSON.parse(readFileSync(join(clipDir, batch, 'edit_list.json'), 'utf8'));
  const day = new Date();
  const ymd = `${day.getFullYear()}${String(day.getMonth() + 1).padStart(2, '0')}${String(day.getDate()).padStart(2, '0')}`;
  const names = list.videos.map((v) => v.file);
  assert.deepEqual(names, [`VK_直播素材_克罗值实测第1句_${ymd}_001.mp4`, `VK_直播素材_实测第2句_${ymd}_002.mp4`]);
  const delivery = join(home, 'Desktop', '岚舟成片', batch);
  assert.deepEqual(readdirSync(delivery).filter((f) => f.endsWith('.mp4')).sort(), [...names].sort());
  const length = (v) => v.blocks.reduce((sum, b) => sum + (list.pieces[b.piece].out - list.pieces[b.piece].in), 0);
  for (const v of list.videos) {
    const got = duration(join(delivery, v.file));
    assert.ok(Math.abs(got - length(v)) < 0.3, `${v.file}: ${got} s, pieces ${length(v)} s`);
  }
  const meta = JSON.parse(readFileSync(join(clipDir, batch, 'batch_meta.json'), 'utf8'));
  assert.equal(meta.deliveries, 2);

  const second = await reports.report('second');
  assert.match(second.panel, /^完成 2 条/);
  assert.match(second.steps[2], /\bdone\b/);
  const again = JSON.parse(readFileSync(join(clipDir, batch, 'edit_list.json'), 'utf8'));
  assert.deepEqual(again.videos.map((v) => v.file), names, 'the second render replaces the same files');
  assert.deepEqual(readdirSync(delivery).filter((f) => f.endsWith('.mp4')).sort(), [...names].sort());
  app.kill('SIGTERM');
});

// Desktop run of the clip workbench's editing room and render: the real executable under Xvfb
// spawns the real clip script's render on a tiny generated recording. The page's clip modules are
// bundled into the test script; only the model stands in. Checks the delivered file's duration.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { desktopMissing, mediaMissing, reportServer, startAppIn, startDisplay, bundleHarness } from './lib/app.mjs';

const PYTHON = '/usr/bin/python3';
const noDesktop = desktopMissing();
const noMedia = mediaMissing(PYTHON, ['PIL']);

const root = mkdtempSync(join(tmpdir(), 'velkor-cliprender-'));
const TRANSCRIPT = [
  { start: 0, end: 2, text: '峰脊软壳只要一百九十九' },
  { start: 2.5, end: 4.5, text: '防泼水面料实测过' },
];
const EDIT_REPLY = JSON.stringify({ title: '峰脊软壳一百九十九', hook: '峰脊软壳只要一百九十九', cut_list: [{ in: 0, out: 2 }, { in: 2.5, out: 4.5 }] });
const IDENTITY_REPLY = JSON.stringify({
  products: [{ name: '峰脊软壳', alias: '峰脊软壳', quote: '峰脊软壳只要', segmentId: 's0' }],
  summary: '软壳防泼水实测',
  summaryEvidence: ['s0'],
});

let reports;
let base;
let screen;
let app;

before(async () => {
  if (noDesktop || noMedia) return;
  reports = reportServer({ limit: 400000, route: (url, req, res) => res.writeHead(404).end() });
  base = await reports.listen();
  screen = await startDisplay();
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('one adopted clip rendered end to end through clip_spawn and the real render', { skip: noDesktop || noMedia, timeout: 480000 }, async () => {
  const source = join(root, '录屏.mp4');
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
    '-f', 'lavfi', '-i', 'testsrc2=size=360x640:rate=30:duration=6',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', source,
  ]);
  const bundled = await bundleHarness('clip_render_harness.js');
  const script = join(root, 'page.js');
  writeFileSync(
    script,
    `window.__VELKOR_TEST_BASE__ = ${JSON.stringify(base)};\nwindow.__VELKOR_TEST_CLIP__ = ${JSON.stringify({ source, transcript: TRANSCRIPT, editReply: EDIT_REPLY, identityReply: IDENTITY_REPLY })};\n${bundled}`,
  );
  const home = join(root, 'home');
  app = startAppIn(root, screen.display, {
    VELKOR_CLIP_PYTHON: PYTHON,
    VELKOR_TEST_SCRIPT: script,
  });
  const r = await reports.report('clip').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(r.error, undefined, r.error);
  assert.equal(r.ok, true, JSON.stringify(r.statuses));
  assert.deepEqual(r.edit.gate, { ok: true, reasons: [] });
  assert.equal(r.outputs.length, 1);
  const file = r.outputs[0].file;
  assert.match(file, /^VK_峰脊软壳_软壳防泼水实测_\d{8}_001\.mp4$/);
  assert.equal(r.outputs[0].buildKey, 'VK-e2e-001|c1:0-2+2.5-4.5|1|1');
  assert.match(r.panel, /^完成 1 条/);
  assert.ok(r.events.some((e) => e[0] === 'clip_rendered'));
  const list = JSON.parse(readFileSync(join(root, 'data', 'team.velkor.client', 'clip', 'VK-e2e-001', 'edit_list.json'), 'utf8'));
  assert.deepEqual(list.pieces, { p1_1: { in: 0, out: 2 }, p1_2: { in: 2.5, out: 4.5 } });
  const video = join(r.deliveryDir, file);
  assert.ok(video.startsWith(join(home, 'Desktop', '岚舟成片')), video);
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'json', video]));
  assert.ok(Math.abs(Number(probe.format.duration) - 4) < 0.3, probe.format.duration);
  app.kill('SIGTERM');
});

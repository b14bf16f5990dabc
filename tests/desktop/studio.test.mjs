// Desktop run of the studio workbench: the real executable under Xvfb renders a product video with
// the real studio script from three generated images. The page's studio modules are bundled into
// the test script; only the image dialog and the model stand in. Checks what the page shows and
// what lands on disk (the edit list in the clip folder, the video in the desktop folder).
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

const root = mkdtempSync(join(tmpdir(), 'velkor-studio-'));
const shots = join(process.cwd(), 'out', 'screenshots');
const REPLY = JSON.stringify({
  scenes: [
    { img: 1, dur: 1.5, sub: '下雨天通勤也不怕湿', motion: 'in', hook: '一件顶三件', hookSub: '通勤党看过来' },
    { img: 2, dur: 1.5, sub: '三合一可拆内胆', motion: 'left' },
    { img: 3, dur: 1.5, sub: '点下方小黄车', motion: 'up' },
  ],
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

test('a render through the real executable and studio script from three generated images', { skip: noDesktop || noMedia, timeout: 480000 }, async () => {
  const pics = join(root, '图片');
  mkdirSync(pics);
  const images = [];
  for (const [k, src] of [
    [1, 'testsrc2=size=300x400'],
    [2, 'color=c=0x3b6ea5:s=300x400'],
    [3, 'color=c=0xd98c3a:s=400x300'],
  ]) {
    const file = join(pics, `p${k}.png`);
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i', src, '-frames:v', '1', file]);
    images.push(file);
  }
  const bundled = await bundleHarness('studio_harness.js');
  const script = join(root, 'page.js');
  writeFileSync(
    script,
    `window.__VELKOR_TEST_BASE__ = ${JSON.stringify(base)};\nwindow.__VELKOR_TEST_STUDIO__ = ${JSON.stringify({ images, reply: REPLY })};\n${bundled}`,
  );
  const home = join(root, 'home');
  app = startAppIn(root, screen.display, {
    VELKOR_CLIP_PYTHON: PYTHON,
    VELKOR_TEST_SCRIPT: script,
  });
  const r = await reports.report('studio').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(r.error, undefined, r.error);
  const { batch } = r.rendered;
  assert.match(batch, /^ST-\d{4}-[0-9a-z]{3}$/);
  assert.deepEqual(r.rendered.status, ['完成 1 条', 'st-status ok']);
  assert.equal(r.rendered.warn, '');
  assert.equal(r.rendered.outs.length, 1);
  assert.equal(r.rendered.outs[0][0], '01_三合一冲锋衣.mp4');
  assert.match(r.rendered.outs[0][1], /^4\.5s · \d+\.\dMB · 1080×1920$/);
  assert.ok(r.rendered.statuses.includes('合成中…（共 3 镜）'), r.rendered.statuses.join(' | '));
  assert.match(r.env[0], /^ffmpeg ✓ · 抠图 ✗（本机装一下 rembg：pip install rembg\[cpu\]）/);
  assert.equal(r.env[1], 'st-status err');
  assert.deepEqual(
    r.events.map((e) => e[0]),
    ['studio_opened', 'studio_scripted', 'studio_rendered'],
  );
  assert.deepEqual(r.alerts, []);
  // on disk: the edit list in the clip folder, the video in the desktop folder
  const list = JSON.parse(readFileSync(join(root, 'data', 'team.velkor.client', 'clip', batch, 'edit_list.json'), 'utf8'));
  assert.deepEqual(list.product, { name: '三合一冲锋衣', file: '01_三合一冲锋衣' });
  assert.deepEqual(list.scenes.map((s) => s.src), images);
  const video = join(home, 'Desktop', '岚舟成片', batch, '01_三合一冲锋衣.mp4');
  const probe = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,width,height:format=duration', '-of', 'json', video]),
  );
  assert.deepEqual(
    probe.streams.map((s) => [s.codec_type, s.width ?? null, s.height ?? null]),
    [
      ['video', 1080, 1920],
      ['audio', null, null],
    ],
  );
  assert.ok(Math.abs(Number(probe.format.duration) - 4.5) < 0.2, probe.format.duration);
  mkdirSync(shots, { recursive: true });
  execFileSync('import', ['-display', screen.display, '-window', 'root', '-crop', '900x700+0+0', join(shots, 'desktop-studio.png')]);
  app.kill('SIGTERM');
});

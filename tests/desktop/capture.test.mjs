// Desktop smoke of page capture: the real executable under Xvfb opens a live-review capture
// window on a loopback fixture page; the page's value in window.__VELKOR_CAPTURE__ is pulled into
// the capture store and get_capture hands it out once. Then the real probes run in capture windows
// on the probe fixture pages, so their reading of the rendered text is checked against WebKitGTK's
// own innerText, and a competitor window whose page cannot be resolved hands its end to the
// sampling poll. A test script evaluated in the main page (VELKOR_TEST_SCRIPT) drives the commands
// and reports to a loopback server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, basename } from 'node:path';
import { makeRuntimeDir, reportServer, startApp, within } from './lib/app.mjs';

const hasDesktop = existsSync(join(process.cwd(), 'src', 'platform', 'gtk'));
const root = mkdtempSync(join(tmpdir(), 'velkor-capture-'));
const runtimeDir = join(root, 'run');
const probeFixtures = join(process.cwd(), 'tests', 'browser', 'probes', 'fixtures');

const captured = { transcript: '第一句 字幕 ✓', source: 'fixture' };
const fixturePage = `<!doctype html><meta charset=utf-8><title>fixture</title><script>
// The live-review probe's guard is set, so only this page's own value is there to pull.
window.__VELKOR_PROBE = 1;
window.__VELKOR_CAPTURE__ = { kind: 'transcript', payload: ${JSON.stringify(captured)}, nonce: 1 };
</script><p>fixture</p>`;

const server = reportServer({
  limit: 240000,
  route(url, req, res) {
    if (url.pathname === '/fixture.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(fixturePage);
    } else if (url.pathname.startsWith('/probes/') && existsSync(join(probeFixtures, basename(url.pathname)))) {
      const page = readFileSync(join(probeFixtures, basename(url.pathname)));
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(page);
    } else {
      res.writeHead(404).end();
    }
  },
});
const report = server.report;
let base;

function mainScript() {
  return `(async () => {
  const B = ${JSON.stringify(base)};
  const ipc = window.__VELKOR_IPC__;
  const send = (name, value) =>
    fetch(B + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Polls get_capture as the front end does until it hands out a value, for up to 90 s (the pull
  // loop reads the page every 1.2 s; a busy machine makes that slower).
  const poll = async (kind) => {
    for (const end = Date.now() + 90000; Date.now() < end; await sleep(200)) {
      const v = await ipc.invoke('get_capture', { kind });
      if (v !== null) return v;
    }
    return null;
  };
  try {
    const r = {};
    r.port = await ipc.invoke('start_capture', { url: B + '/fixture.html' });
    r.first = await poll('transcript');
    r.again = await ipc.invoke('get_capture', { kind: 'transcript' });
    r.stopped = await ipc.invoke('stop_capture');
    send('capture', r);
  } catch (e) {
    send('capture', { error: String((e && e.stack) || e) });
  }
  try {
    const r = {};
    await ipc.invoke('start_capture', { url: B + '/probes/live-review.html' });
    r.transcript = await poll('transcript');
    r.lives = await poll('lives');
    await ipc.invoke('stop_capture');
    await ipc.invoke('start_competitor_capture', { mode: 'monitor', url: B + '/probes/live-room.html', intervalSecs: 600 });
    r.samples = await poll('competitor_samples');
    await ipc.invoke('close_competitor_capture');
    await ipc.invoke('start_competitor_capture', { mode: 'search', url: B + '/probes/search-results.html', intervalSecs: 15 });
    r.rooms = await poll('competitor_rooms');
    await ipc.invoke('close_competitor_capture');
    send('probes', r);
  } catch (e) {
    send('probes', { error: String((e && e.stack) || e) });
  }
  try {
    // a competitor window whose page cannot load ends the sampling with a sentence
    const r = {};
    await ipc.invoke('start_competitor_capture', { mode: 'monitor', url: 'http://velkor-offline.invalid/', intervalSecs: 600 });
    r.samples = await poll('competitor_samples');
    await ipc.invoke('close_competitor_capture');
    send('ended', r);
  } catch (e) {
    send('ended', { error: String((e && e.stack) || e) });
  }
  await fetch(B + '/wait-quit').catch(() => {});
  ipc.invoke('quit_app');
})();`;
}

let app;
before(async () => {
  if (!hasDesktop) return;
  base = await server.listen();
  makeRuntimeDir(runtimeDir);
  writeFileSync(join(root, 'main.js'), mainScript());
  app = startApp([], {
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(root, 'data'),
    VELKOR_TEST_SCRIPT: join(root, 'main.js'),
  });
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  server.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('a capture window pulls the page value, and get_capture hands it out once', { skip: !hasDesktop && 'no desktop layer in this tree' }, async () => {
  const r = await report('capture');
  assert.equal(r.error, undefined, r.error);
  assert.ok(Number.isInteger(r.port) && r.port > 0 && r.port < 65536);
  assert.deepEqual(r.first, captured);
  assert.equal(r.again, null);
  assert.equal(r.stopped, null);
  assert.match(app.stderrText, /\[velkor\] douyin: 回拉到字幕 \d+ 字节 → transcript 槽/);
});

test('the probes read the fixture pages through WebKitGTK', { skip: !hasDesktop && 'no desktop layer in this tree' }, async () => {
  const r = await report('probes', 90000);
  assert.equal(r.error, undefined, r.error);

  const { transcript, ...meta } = r.transcript ?? {};
  assert.deepEqual(meta, {
    url: `${base}/probes/live-review.html`,
    date: '2026-9-3',
    store: '',
    anchor: '小鹿',
    room_id: '7351234567890123456',
    start_time: '2026-09-03 19:00:00',
    end_time: '2026-09-03 21:30:05',
    title: '春季新品专场',
    source: 'douyin-official',
  });
  // The record panel wins over the chatter list and the shorter subtitle list inside it.
  assert.ok(transcript.startsWith('逐字稿\n'), transcript);
  for (const line of ['00:01 主播：欢迎来到直播间', '02:10 中控：一号链接已经上好了', '03:00 主播：下一款是配套的半身裙'])
    assert.ok(transcript.includes(line), line);
  assert.ok(!transcript.includes('观众'), transcript);
  assert.deepEqual(r.lives, {
    items: [
      { room_id: '7351234567890123456', start_time: '2026-09-03 19:00:00', title: '春季新品专场', duration: '2小时30分5秒' },
      { room_id: '', start_time: '2026-09-01 20:00:00', title: '周年庆'.repeat(13), duration: '58分' },
    ],
  });

  const [sample, ...more] = r.samples?.samples ?? [];
  assert.deepEqual(more, []);
  const { bodyLen, ts, ...figures } = sample;
  assert.deepEqual(figures, {
    title: '小鹿的直播间 · 春季新品专场',
    viewers: '1.2万',
    likes: '3.5万',
    url: `${base}/probes/live-room.html`,
    type: 'sample',
  });
  assert.ok(bodyLen > 20, String(bodyLen));
  assert.match(ts, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  assert.deepEqual(
    r.rooms.rooms.map((room) => room.href),
    [1, 2, 3, 4, 5, 7, 8, 9, 10, 11].map((n) => `https://live.douyin.com/${n}`),
  );
  assert.deepEqual(
    r.rooms.rooms.slice(0, 3).map((room) => room.txt),
    ['一号直播间', '二号直播间', '三号 直播间'],
  );
  assert.equal(r.rooms.rooms[3].txt.length, 49);  // cut before the emoji's second half
  assert.deepEqual([r.rooms.type, r.rooms.url], ['search', `${base}/probes/search-results.html`]);
  assert.match(app.stderrText, /\[velkor\] competitor: 探针注入成功/);

  server.releaseQuit();
  const end = await within(app.exited, 60000, 'quit');
  assert.deepEqual(end, { code: 0, signal: null }, app.stderrText);
});

test('a competitor window whose page cannot load hands its end to the sampling poll', { skip: !hasDesktop && 'no desktop layer in this tree' }, async () => {
  const r = await report('ended', 120000);
  assert.equal(r.error, undefined, r.error);
  assert.deepEqual(Object.keys(r.samples ?? {}), ['captureEnded']);
  assert.match(r.samples.captureEnded, /^竞品页没能打开，请检查网络连接（.+）$/);
});

// Desktop smoke of the one-click review: the real executable under Xvfb, a fake local assistant on
// 127.0.0.1:9131 (held under its lock file) that answers the back-end figures, and the live-review
// probe fixture on loopback as the anchor review page. The page's pipeline modules (bundled into the
// test script) run the flow; the step card must reach its last step, the figures and the transcript
// must reach the review step, and the run's journal and artifacts must land in the data folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, basename } from 'node:path';
import { makeRuntimeDir, reportServer, startApp, within, startDisplay, holdPortLock, bundleHarness } from './lib/app.mjs';

const PORT = 9131;
const noDesktop = existsSync(join(process.cwd(), 'src', 'platform', 'gtk')) ? false : 'the desktop layer is not in this tree';
const root = mkdtempSync(join(tmpdir(), 'velkor-pipeline-'));
const shots = join(process.cwd(), 'out', 'screenshots');
const probeFixtures = join(process.cwd(), 'tests', 'browser', 'probes', 'fixtures');

const BACKEND =
  '直播间 2026-09-03 19:00 场次\n成交金额 12,345 元 · 观看人数 8,000 · 商品点击率 3.5% · 成交转化率 1.2% · 千次观看成交 1,540 元\n' +
  '平均停留时长 48 秒 · 新增粉丝 320 · 评论数 1,024';

let screen;
let reports;
let assistant;
let lock;
let app;
const assistantRequests = [];

async function pageScript(base) {
  const result = await bundleHarness('pipeline_harness.js', { __VELKOR_SERVICE_HOST__: '""' });
  return `window.__VELKOR_TEST_BASE__ = ${JSON.stringify(base)};\n${result}`;
}

before(async () => {
  if (noDesktop) return;
  reports = reportServer({
    limit: 150000,
    route(url, req, res) {
      const file = join(probeFixtures, basename(url.pathname));
      if (url.pathname.startsWith('/probes/') && existsSync(file)) {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(readFileSync(file));
      } else {
        res.writeHead(404).end();
      }
    },
  });
  const base = await reports.listen();
  screen = await startDisplay();
  lock = await holdPortLock();
  assistant = createServer((req, res) => {
    assistantRequests.push(req.url);
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/fetch') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ ok: true, text: BACKEND }));
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => {
    assistant.once('error', reject);
    assistant.listen(PORT, '127.0.0.1', resolve);
  });
  const dir = join(root, 'app');
  mkdirSync(dir);
  makeRuntimeDir(join(dir, 'run'));
  writeFileSync(join(dir, 'page.js'), await pageScript(base));
  app = startApp([], {
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: join(dir, 'run'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    VELKOR_TEST_SCRIPT: join(dir, 'page.js'),
    ASAN_OPTIONS: 'detect_leaks=0',
  });
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  screen?.xvfb.kill('SIGTERM');
  assistant?.close();
  reports?.close();
  lock?.stdin.end();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('the one-click review reaches its last step with the assistant figures and the captured transcript', { skip: noDesktop }, async () => {
  const r = await reports.report('replay').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(r.error, undefined, r.error);

  // the local assistant was asked for the live review with an empty day and shop (other apps on this
  // machine, such as a self-test's one-click review, may ask the same port too)
  assert.ok(assistantRequests.includes('/fetch?section=live_review&day=&shop='), assistantRequests.join());
  // the review step got the assistant's figures and the fixture page's transcript and broadcast
  assert.equal(r.handed.backend, BACKEND);
  assert.ok(r.handed.transcript.includes('02:10 中控：一号链接已经上好了'), r.handed.transcript);
  assert.deepEqual(r.handed.meta, {
    room_id: '7351234567890123456',
    start_time: '2026-09-03 19:00:00',
    end_time: '2026-09-03 21:30:05',
    title: '春季新品专场',
  });
  assert.deepEqual(
    r.handed.rowsBefore.map(([label, icon]) => [label, icon]),
    [
      ['读经营数据', '✓'],
      ['认场次', '✓'],
      ['拉直播记录', '✓'],
      ['数据体检', '✓'],
      ['生成报告', '○'],
      ['独立复核', '○'],
    ],
  );
  assert.deepEqual(r.rows.map(([, icon]) => icon), ['✓', '✓', '✓', '✓', '✓', '✓']);
  assert.equal(r.fetchStat, `已取到后台数据（${BACKEND.length} 字）✓`);
  assert.match(r.replayStat, /^已取到字幕（\d+ 字）✓，场次 2026-09-03 19:00:00$/);
  assert.equal(r.hint, '授权已就绪 · 点一下就开始');
  assert.deepEqual(r.auth, { transcript: true, backend: true });
  assert.equal(r.busy, false);

  // what landed on disk: the run's journal and its two artifacts
  const data = join(root, 'app', 'data', 'team.velkor.client');
  const journals = readdirSync(join(data, 'journal'));
  assert.equal(journals.length, 1, journals.join());
  assert.match(journals[0], /^r_[0-9a-z]+_[0-9a-z]{4}\.jsonl$/);
  const runId = journals[0].slice(0, -'.jsonl'.length);
  const events = readFileSync(join(data, 'journal', journals[0]), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(events.map((e) => e.type), ['run_start', 'backend_saved', 'transcript_saved']);
  assert.equal(events[0].sessionKey, 'one-click');
  assert.equal(events[2].room_id, '7351234567890123456');
  assert.equal(readFileSync(join(data, 'artifacts', runId, 'backend.txt'), 'utf8'), BACKEND);
  assert.equal(readFileSync(join(data, 'artifacts', runId, 'transcript.txt'), 'utf8'), r.handed.transcript);

  mkdirSync(shots, { recursive: true });
  execFileSync('import', ['-display', screen.display, '-window', 'root', '-crop', '900x700+0+0', join(shots, 'desktop-one-click.png')]);
  app.kill('SIGTERM');
  await within(app.exited, 60000, 'exit');
});

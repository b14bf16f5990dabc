// Desktop: review flows through the real executable under Xvfb, driven only through the page's own
// controls by a plain page script (tests/desktop/lib/review_flows_page.js). The debug executable
// (service host http://127.0.0.1:9131, held under its lock file) runs on a temporary data folder
// against fakes on loopback: the service host and local assistant, and a chat-completions endpoint.
// First start: the model is set in the settings page, a transcript is pasted and "看看我最近的直播"
// pressed while the model answers HTTP 500; the step card keeps the failure sentence after the
// notice has gone, and the run is left open with its transcript saved. Second start on the same
// data folder: the resume banner continues the report, the run's journal closes with run_done, and
// the report view's share image and spreadsheet buttons write a PNG and an XLSX file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeRuntimeDir, reportServer, startApp, startDisplay, holdPortLock, debugExe, loopbackSkip, afternoonZone, quitApp as quit, pageReport as pageReportOf, listen, readBody } from './lib/app.mjs';

const PORT = 9131;
const skip = loopbackSkip(PORT);
const root = mkdtempSync(join(tmpdir(), 'velkor-flows-'));
const dataHome = join(root, 'data');
const appData = join(dataHome, 'team.velkor.client');

const API_KEY = 'sk-flows-own-key';
const TRANSCRIPT = [
  '直播间 2026-09-03 19:00 场次 全程字幕',
  '00:01 主播：欢迎来到直播间，今天上春季新款外套，三种颜色都有现货。',
  '00:45 主播：先点个关注，等下有福利。',
  '02:10 中控：一号链接已经上好了，库存两百件。',
  '03:30 主播：这件外套面料是双面羊绒，尺码从 S 到 XL，身高一米六五穿 M。',
  '05:12 主播：到手价 299，拍一发二，库存不多了。',
].join('\n');
const BACKEND =
  '直播间 2026-09-03 19:00 场次\n成交金额 12,345 元 · 观看人数 8,000 · 商品点击率 3.5% · 成交转化率 1.2% · 千次观看成交 1,540 元\n' +
  '平均停留时长 48 秒 · 新增粉丝 320 · 评论数 1,024';
const REPORT = [
  '### 一句话结论',
  '外套讲得细，但讲品节奏偏慢，到手价出来得太晚',
  '### 三判断',
  '- 开场 45 秒就催关注，留人靠福利而不是货',
  '- 外套三色尺码讲清楚了，评论区的尺码问题少',
  '- 上链接前没有报价，5 分钟后才说到手价 299',
  '### 行动项',
  '- 【负责人：主播】开场 5 分钟内报到手价；验证：回放 5 分钟前出现价格',
  '- 【负责人：中控】上链接前倒数时同步口播价格；验证：下一场口播价格早于上链接',
  '### 合规红线',
  '- 未发现',
].join('\n');
const VERIFICATION = 'Verdict: PASS\n1. 到手价 299 与字幕一致\n裁决：可以执行';
const SCORE = '人话: 9/50（黑话 2 · 句长 2 · 不直接 2 · 冗余 2 · AI味 1）\n- 第一句略长';
const HTTP_500_SENTENCE = '模型服务暂时出错（HTTP 500），稍后重试一般能过。';
const EXPORTS = [
  ['生成分享图', '分享图已生成 ✓'],
  ['导出 Excel', 'Excel 已导出 ✓'],
];

const model = { mode: 'error500', calls: [] };
let reports;
let lock;
let hostServer;
let modelServer;
let screen;
let app;
let settings;
let firstStart;


// 127.0.0.1:9131: the local assistant's back-end figures; the service host's API knows nobody.
async function hostRoute(req, res) {
  await readBody(req);
  const url = new URL(req.url, 'http://127.0.0.1');
  const json = (status, value) => res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(value));
  if (url.pathname === '/fetch') json(200, { ok: true, text: BACKEND });
  else if (url.pathname.startsWith('/api/')) json(401, { detail: 'no' });
  else json(404, { detail: 'not here' });
}

// The chat-completions endpoint: "error500" answers every call HTTP 500; "ok" streams each reply.
async function modelRoute(req, res) {
  const body = JSON.parse(await readBody(req));
  const user = body.messages?.find((m) => m.role === 'user')?.content ?? '';
  const kind = user.startsWith('## 逐字稿与后台数据') ? 'verify' : user.startsWith('## 待评分报告') ? 'score' : 'report';
  model.calls.push({ mode: model.mode, kind, stream: body.stream, auth: req.headers.authorization });
  if (model.mode === 'error500') {
    res.writeHead(500, { 'Content-Type': 'application/json' }).end('{"error":{"message":"upstream exploded"}}');
    return;
  }
  const reply = { report: REPORT, verify: VERIFICATION, score: SCORE }[kind];
  if (!body.stream) {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ choices: [{ message: { content: reply } }] }));
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream' });
  const half = Math.floor(reply.length / 2);
  for (const text of [reply.slice(0, half), reply.slice(half)]) res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`);
  res.end('data: [DONE]\n\n');
}

async function launch(phase) {
  const dir = join(root, phase);
  mkdirSync(dir);
  makeRuntimeDir(join(dir, 'run'));
  const script = readFileSync(join(process.cwd(), 'tests', 'desktop', 'lib', 'review_flows_page.js'), 'utf8');
  writeFileSync(join(dir, 'page.js'), `window.__VELKOR_TEST_FLOWS__ = ${JSON.stringify({ ...settings, phase })};\n${script}`);
  return startApp(
    [],
    {
      DISPLAY: screen.display,
      XDG_RUNTIME_DIR: join(dir, 'run'),
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(root, 'config'),
      VELKOR_TEST_SCRIPT: join(dir, 'page.js'),
      ASAN_OPTIONS: 'detect_leaks=0',
      // the page's own nightly scheduler runs on the real clock: mid-afternoon, it never fires
      TZ: afternoonZone(),
      NO_PROXY: '127.0.0.1',
      no_proxy: '127.0.0.1',
    },
    debugExe,
  );
}

// The page's report `name`; fails at once when the page reports a failure or the app ends.
const pageReport = (name) => pageReportOf(reports, app, name);

const journalIds = () =>
  existsSync(join(appData, 'journal'))
    ? readdirSync(join(appData, 'journal')).filter((f) => f.startsWith('r_')).map((f) => f.slice(0, -'.jsonl'.length))
    : [];
const journalOf = (runId) =>
  readFileSync(join(appData, 'journal', runId + '.jsonl'), 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));

async function until(pred, what, limit = 30000) {
  for (const end = Date.now() + limit; !pred(); await new Promise((r) => setTimeout(r, 50))) {
    if (Date.now() > end) throw new Error(what + ' not seen');
  }
}

before(async () => {
  if (skip) return;
  reports = reportServer({ limit: 240000, route: (url, req, res) => res.writeHead(404).end() });
  const base = await reports.listen();
  screen = await startDisplay();
  lock = await holdPortLock();
  hostServer = createServer(hostRoute);
  await listen(hostServer, PORT);
  modelServer = createServer(modelRoute);
  const modelPort = await listen(modelServer);
  settings = {
    base,
    apiKey: API_KEY,
    modelBase: `http://127.0.0.1:${modelPort}/v1`,
    model: 'fake-flows-model',
    transcript: TRANSCRIPT,
    continueLabel: '继续生成报告',
    exports: EXPORTS,
  };
  // the first start, which both tests read: the one-click review against a model that answers 500
  firstStart = (async () => {
    app = await launch('first');
    const r = await pageReport('oneclick');
    // the page's last writes of the failed run land a moment after the notice
    await until(() => journalIds().length === 1 && journalOf(journalIds()[0]).some((e) => e.type === 'transcript_saved'), 'the saved transcript');
    await quit(app);
    return r;
  })();
  firstStart.catch(() => {});
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  screen?.xvfb.kill('SIGTERM');
  hostServer?.close();
  modelServer?.closeAllConnections?.();
  modelServer?.close();
  reports?.close();
  lock?.stdin.end();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('a one-click review whose model answers HTTP 500 keeps the sentence on the step card after the notice', { skip }, async () => {
  const r = await firstStart;
  assert.equal(r.alert, HTTP_500_SENTENCE);
  assert.equal(r.alertAfter, '', 'the notice has gone');
  assert.deepEqual(r.steps.find(([label]) => label === '生成报告'), ['生成报告', '✕']);
  assert.ok(r.card.includes(HTTP_500_SENTENCE), `the step card reads: ${r.card}`);
  // the model was asked with the settings' key: the stream, the whole-reply fallback and its retry
  assert.ok(model.calls.length >= 1 && model.calls.every((c) => c.kind === 'report' && c.auth === `Bearer ${API_KEY}`), JSON.stringify(model.calls));
});

test('after a restart the resume banner continues the report; the report view exports a PNG and an XLSX', { skip }, async () => {
  await firstStart;
  // the run left open: its transcript saved, no report
  const [runId] = journalIds();
  const before = journalOf(runId).map((e) => e.type);
  assert.ok(before.includes('transcript_saved') && !before.includes('report_saved'), before.join());
  assert.equal(readFileSync(join(appData, 'artifacts', runId, 'transcript.txt'), 'utf8'), TRANSCRIPT);

  model.mode = 'ok';
  const callsBefore = model.calls.length;
  app = await launch('second');
  const r = await pageReport('resume');
  assert.equal(r.bannerText, '上次的字幕已经取好，报告还没生成。');
  assert.deepEqual(r.buttons, ['继续生成报告', '忽略']);
  assert.deepEqual(r.title, ['外套讲得细，但讲品节奏偏慢，到手价出来得太晚']);
  assert.deepEqual(model.calls.slice(callsBefore).map((c) => c.kind), ['report', 'verify', 'score']);

  // the same run, continued in its own journal to its end; the report is its artifact
  await until(() => journalOf(runId).some((e) => e.type === 'run_done'), 'run_done');
  assert.deepEqual(journalIds(), [runId]);
  const types = journalOf(runId).map((e) => e.type);
  const from = types.lastIndexOf('report_saved');
  assert.ok(from > before.length - 1, types.join());
  assert.deepEqual(types.slice(from), ['report_saved', 'falsify_started', 'falsify_done', 'run_done']);
  assert.equal(readFileSync(join(appData, 'artifacts', runId, 'report.txt'), 'utf8'), REPORT);

  // the exports, made by the report script through report_render, where the notices say
  const png = r.exports['生成分享图'];
  const xlsx = r.exports['导出 Excel'];
  assert.match(png, /\.png$/);
  assert.match(xlsx, /\.xlsx$/);
  const pngBytes = readFileSync(png);
  assert.ok(pngBytes.length > 1000, String(pngBytes.length));
  assert.deepEqual([...pngBytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const xlsxBytes = readFileSync(xlsx);
  assert.ok(statSync(xlsx).size > 1000);
  assert.equal(xlsxBytes.subarray(0, 4).toString('latin1'), 'PK\x03\x04');
  for (const member of ['[Content_Types].xml', 'xl/workbook.xml']) assert.ok(xlsxBytes.includes(member), member);
  await quit(app);
});

// End to end: a night's work through the real application. The debug executable (whose service
// host is http://127.0.0.1:9131) runs under Xvfb with a temporary data folder against fakes on
// loopback: the local assistant and the service host on 127.0.0.1:9131 (held under its lock file),
// the live-review fixture page for the capture window, a chat-completions endpoint that streams
// the report, the verification and the score, and a Feishu webhook on loopback HTTPS whose
// certificate only a private mount namespace trusts. The page logs in and sets the model, the
// theme and the nightly schedule through its own dialogs; the automation surface runs the
// one-click review (tests/desktop/lib/e2e_harness.js). The test then reads the report document,
// the journal, the artifacts, the history, memory and ledger, the service's copy and exactly one
// nightly push; restarts on the same data folder and finds it all again; and runs the same review
// against a model that drops the stream half-way, answers 500 and stalls, each time checking the
// sentence on the page, the run's records and that nothing stored earlier changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, basename, relative } from 'node:path';
import {
  makeRuntimeDir,
  reportServer,
  startDisplay,
  holdPortLock,
  afternoonZone,
  SYSTEM_BUNDLE,
  namespaceWorks,
  makeTls,
  bundleHarness,
  debugExe,
  loopbackSkip,
  quitApp as quit,
  pageReport as pageReportOf,
  listen,
  readBody,
} from './lib/app.mjs';
import { contentHash } from '../../web/core/hash.js';
import { buildNightlyMessage, broadcastHeader, reportActionItems, readVerdictLoose } from '../../web/nightly/logic.js';

const PORT = 9131;
const probeFixtures = join(process.cwd(), 'tests', 'browser', 'probes', 'fixtures');
const shots = join(process.cwd(), 'out', 'screenshots');

const skip =
  loopbackSkip(PORT) || (namespaceWorks() ? false : 'no private mount namespace here (needs unshare -m and mount)');

const root = mkdtempSync(join(tmpdir(), 'velkor-e2e-'));
const dataHome = join(root, 'data');
const appData = join(dataHome, 'team.velkor.client');

const TOKEN = 'tok-e2e-51c9';
const API_KEY = 'sk-e2e-own-key';
const ACCOUNT = 'seller@shop.cn';
const PASSWORD = 'night-shift-1';
// the smallest time limit the native side allows a model call
const STALL_LIMIT_S = 30;

const BACKEND =
  '直播间 2026-09-03 19:00 场次\n成交金额 12,345 元 · 观看人数 8,000 · 商品点击率 3.5% · 成交转化率 1.2% · 千次观看成交 1,540 元\n' +
  '平均停留时长 48 秒 · 新增粉丝 320 · 评论数 1,024';
const REPORT = [
  '### 一句话结论',
  '外套讲得细，成交 12,345 元，但讲品节奏偏慢，转化率只有 1.2%',
  '### 三判断',
  '- 开场 45 秒就催关注，留人靠福利而不是货',
  '- 外套三色尺码讲清楚了，评论区的尺码问题少',
  '- 上链接前没有报价，平均停留 48 秒偏短',
  '### 行动项',
  '- 【负责人：主播】开场 5 分钟内报到手价；验证：回放 5 分钟前出现价格',
  '- 【负责人：中控】上链接前倒数时同步口播价格；验证：下一场转化率高于 1.2%',
  '### 合规红线',
  '- 未发现',
].join('\n');
const VERIFICATION = 'Verdict: PASS\n1. 成交金额与后台一致（12,345 元）\n裁决：可以执行';
const SCORE = '人话: 9/50（黑话 2 · 句长 2 · 不直接 2 · 冗余 2 · AI味 1）\n- 第一句略长';

// The sentences the page shows for each failure of the report call.
const FAULTS = {
  drop: '生成报告中途断开了。本场素材都在，请重试。',
  error500: '模型服务暂时出错（HTTP 500），稍后重试一般能过。',
  stall: '模型接口超时了。再试一次一般能过；反复超时就换个时段，或用更短的素材。',
};
const PARTIAL_NOTE = '模型中途断开，下面是已经写出的部分（已存进本次运行记录），可稍后重试整份报告。';


// --- the fakes ---------------------------------------------------------------------------------

const host = { requests: [], doc: { memory: [], hist: [] }, syncReads: 0, syncWrites: 0 };
const model = { mode: 'ok', calls: [], open: new Set() };
const pushes = [];
const gates = new Map();
let reports;
let lock;
let assistantHost;
let modelServer;
let hook;
let screen;
let app;

// 127.0.0.1:9131: the local assistant's back-end figures and the service host's API.
async function hostRoute(req, res) {
  const body = await readBody(req);
  const url = new URL(req.url, 'http://127.0.0.1');
  host.requests.push({ method: req.method, path: url.pathname, auth: req.headers.authorization ?? null });
  const json = (status, value) => res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(value));
  const bearer = req.headers.authorization === `Bearer ${TOKEN}`;
  if (url.pathname === '/fetch') json(200, { ok: true, text: BACKEND });
  else if (req.method === 'POST' && url.pathname === '/api/auth/login') {
    const { account, password } = JSON.parse(body || '{}');
    if (account === ACCOUNT && password === PASSWORD) json(200, { token: TOKEN });
    else json(401, { detail: 'bad login' });
  } else if (!bearer && url.pathname.startsWith('/api/')) json(401, { detail: 'no' });
  else if (req.method === 'GET' && url.pathname === '/api/quota') json(200, { quota_fen: 6800 });
  else if (req.method === 'GET' && url.pathname === '/api/sync') {
    host.syncReads++;
    json(200, host.doc);
  } else if (req.method === 'PUT' && url.pathname === '/api/sync') {
    host.doc = JSON.parse(body);
    host.syncWrites++;
    json(200, { ok: true });
  } else json(404, { detail: 'not here' });
}

// The chat-completions endpoint. "ok": every call answered, streamed in two pieces; "drop": the
// report stream breaks off after its first half; "error500": every call answered 500; "stall": the
// report stream sends its first half and then nothing.
async function modelRoute(req, res) {
  const body = JSON.parse(await readBody(req));
  const user = body.messages?.find((m) => m.role === 'user')?.content ?? '';
  const kind = user.startsWith('## 逐字稿与后台数据') ? 'verify' : user.startsWith('## 待评分报告') ? 'score' : 'report';
  model.calls.push({ mode: model.mode, kind, stream: body.stream, auth: req.headers.authorization, path: req.url, model: body.model });
  const reply = { report: REPORT, verify: VERIFICATION, score: SCORE }[kind];
  if (model.mode === 'error500') {
    res.writeHead(500, { 'Content-Type': 'application/json' }).end('{"error":{"message":"upstream exploded"}}');
    return;
  }
  if (!body.stream) {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ choices: [{ message: { content: reply } }] }));
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/event-stream' });
  const half = Math.floor(reply.length / 2);
  const piece = (text) => res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`);
  piece(reply.slice(0, half));
  if (model.mode === 'drop' && kind === 'report') {
    // the first half reaches the page before the connection breaks
    setTimeout(() => res.socket?.destroy(), 300);
    return;
  }
  if (model.mode === 'stall' && kind === 'report') {
    model.open.add(res);
    return;
  }
  piece(reply.slice(half));
  res.end('data: [DONE]\n\n');
}


// The page's receiver: reports, the fixture pages, the gates and the service host's counters.
function receiverRoute(url, req, res) {
  const file = join(probeFixtures, basename(url.pathname));
  if (url.pathname.startsWith('/probes/') && existsSync(file)) {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(readFileSync(file));
  } else if (url.pathname.startsWith('/gate/')) {
    gateOf(url.pathname.slice(6)).reached(() => res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('go'));
  } else if (url.pathname === '/host') {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.end(JSON.stringify({ syncReads: host.syncReads, syncWrites: host.syncWrites }));
  } else {
    res.writeHead(404).end();
  }
}

// A gate holds the page at a named point: reachedBy() resolves when the page arrives, open() lets
// it go on.
function gateOf(name) {
  if (!gates.has(name)) {
    let arrive;
    let release;
    const arrived = new Promise((r) => (arrive = r));
    const released = new Promise((r) => (release = r));
    gates.set(name, {
      reached: (go) => {
        arrive();
        released.then(go);
      },
      arrived,
      open: release,
    });
  }
  return gates.get(name);
}

// --- the application ---------------------------------------------------------------------------

let settings;
let tls;

async function launch(phase) {
  const dir = join(root, phase);
  mkdirSync(dir);
  const runtimeDir = join(dir, 'run');
  makeRuntimeDir(runtimeDir);
  const harness = await bundleHarness('e2e_harness.js', { __VELKOR_SERVICE_HOST__: JSON.stringify(`http://127.0.0.1:${PORT}`) });
  writeFileSync(join(dir, 'page.js'), `window.__VELKOR_TEST_E2E__ = ${JSON.stringify({ ...settings, phase })};\n${harness}`);
  const env = {
    ...process.env,
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: join(root, 'config'),
    VELKOR_TEST_SCRIPT: join(dir, 'page.js'),
    ASAN_OPTIONS: 'detect_leaks=0',
    UBSAN_OPTIONS: 'print_stacktrace=1',
    // the page's own nightly scheduler runs on the real clock: mid-afternoon, it never fires
    TZ: afternoonZone(),
    NO_PROXY: '127.0.0.1',
    no_proxy: '127.0.0.1',
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // in a mount namespace where the system's CA bundle also trusts the fake webhook
  const child = spawn(
    'unshare',
    ['-m', '--propagation', 'private', 'sh', '-c', 'mount --bind "$1" "$2" && exec "$3"', 'sh', tls.bundle, SYSTEM_BUNDLE, debugExe],
    { env, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  child.stderrText = '';
  child.stderr.on('data', (d) => (child.stderrText += d));
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

// The page's report `name`; fails at once when the page reports a failure or the app ends.
const pageReport = (name) => pageReportOf(reports, app, name);

// Every file of the data folder but the web view's own, by path relative to it.
function snapshot() {
  const files = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const rel = relative(appData, path);
      if (rel === 'webview') continue;
      if (statSync(path).isDirectory()) walk(path);
      else files.set(rel, readFileSync(path));
    }
  };
  walk(appData);
  return files;
}

const lines = (text) =>
  text
    .toString('utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
const journalOf = (runId) => lines(readFileSync(join(appData, 'journal', runId + '.jsonl')));
const journalIds = () => readdirSync(join(appData, 'journal')).filter((f) => f.startsWith('r_')).map((f) => f.slice(0, -'.jsonl'.length));

// Every file of `earlier` is still there with the same bytes; those named in `growing` may only
// have grown, by whole lines of the given types (any type when none is given).
function assertKept(earlier, now, growing = {}) {
  for (const [rel, bytes] of earlier) {
    assert.ok(now.has(rel), `${rel} is gone`);
    const later = now.get(rel);
    if (!(rel in growing)) {
      assert.ok(later.equals(bytes), `${rel} changed`);
      continue;
    }
    assert.ok(later.subarray(0, bytes.length).equals(bytes), `${rel} was rewritten, not appended to`);
    const types = growing[rel];
    if (types) assert.deepEqual(lines(later.subarray(bytes.length)).map((e) => e.type), types, rel);
  }
}

before(async () => {
  if (skip) return;
  tls = makeTls(join(root, 'tls'));
  reports = reportServer({ limit: 240000, route: receiverRoute });
  const base = await reports.listen();
  screen = await startDisplay();
  lock = await holdPortLock();
  assistantHost = createServer(hostRoute);
  await listen(assistantHost, PORT);
  modelServer = createServer(modelRoute);
  const modelPort = await listen(modelServer);
  hook = createHttpsServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    pushes.push({ path: req.url, method: req.method, body: await readBody(req) });
    res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"code":0,"msg":"success"}');
  });
  const hookPort = await listen(hook);
  settings = {
    base,
    account: ACCOUNT,
    password: PASSWORD,
    apiKey: API_KEY,
    modelBase: `http://127.0.0.1:${modelPort}/v1`,
    model: 'fake-night-model',
    webhookUrl: `https://127.0.0.1:${hookPort}/open-apis/bot/v2/hook/e2e-hook-token`,
    histTitle: '',
    faults: Object.keys(FAULTS),
    stallLimitSec: STALL_LIMIT_S,
  };
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  for (const res of model.open) res.socket?.destroy();
  screen?.xvfb.kill('SIGTERM');
  assistantHost?.close();
  modelServer?.closeAllConnections?.();
  modelServer?.close();
  hook?.closeAllConnections?.();
  hook?.close();
  reports?.close();
  lock?.stdin.end();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

// What the page's local storage holds on disk (the web view's store, read after the app ended).
function storedOnDisk() {
  const out = execFileSync('python3', ['-c', `
import json, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
print(json.dumps({k: v.decode('utf-16-le') for k, v in c.execute('select key, value from ItemTable')}))
`, join(appData, 'webview', 'data', 'localstorage', 'velkor_app_0.localstorage')]);
  return JSON.parse(out);
}

// The main window on screen, written to out/screenshots/<name>. With `unlike`, waits until the
// screen shows something else than that picture (the web view paints a change a little later).
async function screenshot(name, unlike = null) {
  mkdirSync(shots, { recursive: true });
  const take = () => execFileSync('import', ['-display', screen.display, '-window', 'root', '-crop', '900x700+0+0', 'png:-']);
  let png = take();
  for (let i = 0; unlike && png.equals(unlike) && i < 100; i++) {
    await new Promise((r) => setTimeout(r, 100));
    png = take();
  }
  writeFileSync(join(shots, name), png);
  return png;
}

// Waits until the page's writes of a finished step have landed (the last journal or event-log
// append follows the report by a few milliseconds).
async function quiet() {
  let last = '';
  for (let i = 0; i < 100; i++) {
    const now = [...snapshot()].map(([k, v]) => k + v.length).join();
    if (now === last) return;
    last = now;
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a night\'s work: review, nightly push, restart and three model failures', { skip }, async () => {
  // --- the first start: log in, set up, review, nightly -----------------------------------------
  app = await launch('first');
  const r = await pageReport('review');
  assert.equal(r.settingsNote, '已保存：每天 22:00 自动复盘并推送到飞书群');
  assert.equal(r.view.alert, '报告已生成 ✓');
  assert.deepEqual(r.view.steps.map(([, icon]) => icon), ['✓', '✓', '✓', '✓', '✓', '✓']);
  // the report document: conclusion, three judgments, two actions, figures that link, the
  // verdict and the plain-language line
  const doc = r.view.doc;
  assert.deepEqual(doc.title, ['外套讲得细，成交 12,345 元，但讲品节奏偏慢，转化率只有 1.2%']);
  assert.deepEqual(doc.judgments, [
    '01开场 45 秒就催关注，留人靠福利而不是货',
    '02外套三色尺码讲清楚了，评论区的尺码问题少',
    '03上链接前没有报价，平均停留 48 秒偏短',
  ]);
  assert.deepEqual(doc.actions, [
    '负责人：主播开场 5 分钟内报到手价验证：回放 5 分钟前出现价格',
    '负责人：中控上链接前倒数时同步口播价格验证：下一场转化率高于 1.2%',
  ]);
  assert.ok(doc.figures.includes('12,345'), doc.figures.join());
  assert.deepEqual(doc.verdictCaption, ['独立复核']);
  assert.match(doc.verdict[0], /^PASS/);
  assert.match(doc.plain[0], /9\/50/);
  assert.deepEqual(r.state.hasKey && r.state.hasToken, true);

  // the model saw the report, the verification and the score, with the key and model of the settings
  assert.deepEqual(model.calls.map((c) => [c.kind, c.stream]), [['report', true], ['verify', true], ['score', true]]);
  assert.ok(model.calls.every((c) => c.auth === `Bearer ${API_KEY}` && c.model === 'fake-night-model' && c.path === '/v1/chat/completions'));

  // the journal from run_start to run_done, its hashes those of the artifacts
  const [runId] = journalIds();
  assert.deepEqual(journalIds(), [runId]);
  const events = journalOf(runId);
  assert.deepEqual(events.map((e) => e.type), [
    'run_start', 'backend_saved', 'transcript_saved', 'context_budget', 'report_saved', 'falsify_started', 'falsify_done', 'run_done',
  ]);
  assert.equal(events[0].sessionKey, 'one-click');
  assert.deepEqual([events[6].tag, events[7].tag], ['PASS', 'PASS']);
  const artifact = (name) => readFileSync(join(appData, 'artifacts', runId, name + '.txt'), 'utf8');
  assert.deepEqual(readdirSync(join(appData, 'artifacts', runId)).sort(), ['backend.txt', 'report.txt', 'transcript.txt']);
  assert.equal(artifact('backend'), BACKEND);
  assert.equal(artifact('report'), REPORT);
  assert.equal(artifact('transcript'), r.rawTranscript);
  assert.ok(r.rawTranscript.includes('02:10 中控：一号链接已经上好了'), r.rawTranscript);
  assert.equal(events[1].hash, contentHash(BACKEND));
  assert.equal(events[2].hash, contentHash(r.rawTranscript));
  assert.equal(events[2].room_id, '7351234567890123456');
  assert.equal(events[4].hash, contentHash(REPORT));

  // the history entry, the memory and the ledger, as the page holds them
  const { hist, memory, actions } = r.records;
  assert.equal(hist.length, 1);
  const entry = hist[0];
  assert.equal(entry.body, REPORT);
  assert.equal(entry.verdict.tag, 'PASS');
  assert.equal(entry.verdict.reportHash, contentHash(REPORT));
  assert.equal(entry.verdict.transcriptHash, contentHash(r.rawTranscript));
  assert.equal(entry.plain.total, 9);
  assert.ok(r.view.sideHist.includes(entry.title), r.view.sideHist);
  assert.ok(memory.length >= 1 && memory.every((m) => m.room === '7351234567890123456'), JSON.stringify(memory));
  assert.ok(memory.some((m) => m.content.includes('外套讲得细')), JSON.stringify(memory));
  assert.deepEqual(
    actions.map((a) => [a.owner, a.content, a.verify, a.status, a.verdictTag]).sort(),
    [
      ['中控', '上链接前倒数时同步口播价格', '下一场转化率高于 1.2%', '待验收', 'PASS'],
      ['主播', '开场 5 分钟内报到手价', '回放 5 分钟前出现价格', '待验收', 'PASS'],
    ],
  );
  // the service holds the same history after the push
  assert.deepEqual(host.doc.hist.map((e) => e.id), [entry.id]);
  settings.histTitle = entry.title;

  // the report view in both themes
  await gateOf('shot-light').arrived;
  const light = await screenshot('e2e-report-light.png');
  gateOf('shot-light').open();
  await gateOf('shot-dark').arrived;
  assert.ok(!(await screenshot('e2e-report-dark.png', light)).equals(light), 'the dark theme shows');
  gateOf('shot-dark').open();

  // the nightly review at 22:00 of the broadcast's evening: one push, recorded in the state
  const n = await pageReport('nightly');
  assert.equal(n.theme, 'dark');
  assert.equal(n.toast, '晚间复盘已生成并推送到飞书（复核结论：通过）', app.stderrText.slice(-3000));
  assert.equal(n.alert, n.toast);
  assert.equal(n.again, null, 'a second tick the same evening does not run');
  assert.equal(pushes.length, 1, JSON.stringify(pushes));
  assert.equal(pushes[0].path, '/open-apis/bot/v2/hook/e2e-hook-token');
  const message = buildNightlyMessage({
    report: REPORT,
    actions: reportActionItems(REPORT),
    verdict: { tag: readVerdictLoose(VERIFICATION), text: VERIFICATION },
    sessionMeta: broadcastHeader({ date: '2026-09-03', sessionMeta: r.sessionMeta }),
  });
  assert.ok(message.startsWith('【晚间复盘 2026-09-03】'), message);
  assert.deepEqual(JSON.parse(pushes[0].body), { content: { text: message }, msg_type: 'text' });
  const state = JSON.parse(readFileSync(join(appData, 'scheduler.json'), 'utf8'));
  assert.deepEqual(state.last_run, { date: '2026-09-03', status: 'delivered' });
  assert.deepEqual(state.incidents, []);
  await quit(app);

  // on disk: the page's store holds the same records; secrets stay out of it and out of the files
  const disk = storedOnDisk();
  assert.deepEqual(JSON.parse(disk.ve_hist), hist);
  assert.deepEqual(JSON.parse(disk.ve_review_memory), memory);
  assert.deepEqual(JSON.parse(disk.ve_actions), actions);
  assert.equal(disk.velkor_theme, 'dark');
  const secrets = readFileSync(join(appData, 'secrets.json'), 'utf8');
  for (const secret of [API_KEY, TOKEN, 'e2e-hook-token']) {
    assert.ok(secrets.includes(secret), secret);
    assert.ok(!JSON.stringify(disk).includes(secret), secret);
    for (const [rel, bytes] of snapshot()) if (rel !== 'secrets.json') assert.ok(!bytes.toString('utf8').includes(secret), `${secret} in ${rel}`);
  }

  // --- the second start on the same data folder -----------------------------------------------
  const readsBefore = host.syncReads;
  app = await launch('second');
  const again = await pageReport('restart');
  assert.deepEqual(again.form, { preset: 'custom', base: settings.modelBase, model: 'fake-night-model', key: API_KEY });
  assert.deepEqual(again.nightly, { enabled: true, time: '22:00', webhook: settings.webhookUrl, confirm: true });
  assert.deepEqual(again.theme, { root: 'dark', select: 'dark' });
  assert.equal(again.chip, '自定义 / 任意兼容');
  assert.equal(again.state.hasKey, true);
  assert.equal(again.state.hasToken, true);
  assert.deepEqual(again.records.hist, hist);
  assert.deepEqual(again.records.memory, memory);
  assert.deepEqual(again.records.actions, actions);
  assert.ok(host.syncReads > readsBefore, 'the restarted page pulls the history');

  // --- the same review against a failing model ------------------------------------------------
  let previous = null;
  for (const mode of settings.faults) {
    await gateOf('fault-' + mode).arrived;
    const before = snapshot();
    const idsBefore = journalIds();
    const calls = model.calls.length;
    model.mode = mode;
    const t0 = Date.now();
    gateOf('fault-' + mode).open();
    const f = await pageReport('fault-' + mode);
    const took = Date.now() - t0;
    await quiet();
    const after = snapshot();

    assert.equal(f.view.alert, FAULTS[mode], mode);
    assert.equal(f.view.doc, null, mode);
    assert.deepEqual(f.view.steps.map(([, icon]) => icon).slice(4), ['✕', '○'], mode);
    // the run's own records: a journal that stops before the report, and the event log's reason
    const [fresh, ...more] = journalIds().filter((id) => !idsBefore.includes(id));
    assert.deepEqual(more, [], mode);
    const journal = journalOf(fresh);
    const types = journal.map((e) => e.type);
    // the back-end text is saved beside the transcript without waiting, so its line may come later
    assert.equal(types[0], 'run_start', mode);
    // the stream that broke off or stalled had shown half the report: that half is kept in the run
    const partial = mode !== 'error500';
    assert.deepEqual(types.slice(1).sort(), ['backend_saved', 'context_budget', 'transcript_saved', ...(partial ? ['report_partial'] : [])].sort(), mode);
    if (partial) {
      const half = REPORT.slice(0, Math.floor(REPORT.length / 2));
      assert.equal(readFileSync(join(appData, 'artifacts', fresh, 'report_partial.txt'), 'utf8'), half, mode);
      assert.equal(journal.find((e) => e.type === 'report_partial').hash, contentHash(half), mode);
      assert.deepEqual(f.view.partialNote, [PARTIAL_NOTE], mode);
      assert.ok(f.view.partialBody[0].startsWith('一句话结论外套讲得细'), f.view.partialBody[0]);
    } else {
      assert.deepEqual(f.view.partialNote, [], mode);
    }
    const logged = lines(after.get('event_log.jsonl').subarray(before.get('event_log.jsonl').length));
    const failure = logged.filter((e) => e.event === 'report_fail');
    assert.equal(failure.length, 1, mode);
    assert.deepEqual(logged.at(-1).event, 'replay_done', mode);
    const sent = model.calls.slice(calls).map((c) => [c.kind, c.stream]);
    if (mode === 'drop') {
      // no second try once some of the report was shown; what was written is kept in the run
      assert.deepEqual(sent, [['report', true]]);
      assert.equal(failure[0].err, FAULTS.drop);
    } else if (mode === 'error500') {
      // the stream, the whole-reply fallback and its one retry
      assert.deepEqual(sent, [['report', true], ['report', false], ['report', false]]);
      assert.equal(failure[0].err, '接口返回 HTTP 500 Internal Server Error: {"error":{"message":"upstream exploded"}}');
    } else {
      // ended by the call's own time limit, without a second try
      assert.deepEqual(sent, [['report', true]]);
      assert.equal(failure[0].err, FAULTS.stall);
      assert.ok(took >= STALL_LIMIT_S * 1000 && took < (STALL_LIMIT_S + 30) * 1000, String(took));
    }
    assert.ok(!existsSync(join(appData, 'artifacts', fresh, 'report.txt')), mode);
    // nothing stored earlier is lost or changed: the files (the event log and the journal of the
    // run this one superseded only grew) and the page's records
    assertKept(before, after, {
      'event_log.jsonl': null,
      ...(previous ? { [join('journal', previous + '.jsonl')]: ['run_dismissed'] } : {}),
    });
    for (const key of ['hist', 'memory', 'actions', 'settings', 'scheduler', 'theme']) {
      assert.deepEqual(f.records[key], again.records[key], `${mode}: ${key}`);
    }
    previous = fresh;
  }
  assert.equal(pushes.length, 1, 'still exactly one nightly push');
  await quit(app);
});

// Desktop run of the nightly review: the real executable under Xvfb runs the page's own scheduler
// and hooks (bundled into the test script evaluated in the main page) with the page clock at
// 22:00, against a fake model on loopback and a fake Feishu webhook on loopback HTTPS. The
// webhook's certificate is trusted only inside a private mount namespace, where the system's CA
// bundle is replaced by one that also holds it; the executable itself is not changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { mkdtempSync, writeFileSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exe, makeRuntimeDir, reportServer, startDisplay, afternoonZone, SYSTEM_BUNDLE, namespaceWorks, makeTls, bundleHarness, listen, readBody } from './lib/app.mjs';
import { buildNightlyMessage, broadcastHeader, reportActionItems, readVerdictLoose } from '../../web/nightly/logic.js';

const root = mkdtempSync(join(tmpdir(), 'velkor-nightly-'));

const skip = !existsSync(join(process.cwd(), 'src', 'platform', 'gtk'))
  ? 'the desktop layer is not in this tree'
  : !existsSync(exe)
    ? 'no release executable'
    : !namespaceWorks()
      ? 'no private mount namespace here (needs unshare -m and mount)'
      : false;

const REPORT = [
  '### 一句话结论',
  '福袋把停留拉上来了，但讲品节奏偏慢，Verdict 类英文不该出现在群里',
  '### 行动项',
  '- 【负责人：主播】开场 5 分钟内报到手价；验证：回放 5 分钟前出现价格',
  '- 【负责人：中控】福袋每 15 分钟一轮；验证：后台福袋间隔不超过 15 分钟',
  '### 缺口',
  '- 没有分钟级在线数据',
].join('\n');
const VERIFICATION = 'Verdict: PASS\n1. Known Debt[分钟数据]：缺分钟级在线\n裁决：可以执行';
const TRANSCRIPT = '大家晚上好，欢迎来到直播间。今天给大家带来冬季新品，先说到手价，一百二十九元两件，库存不多。'.repeat(3);



const pushes = [];
const modelCalls = [];
let reports;
let model;
let hook;
let screen;
let app;

before(async () => {
  if (skip) return;
  const tls = makeTls(join(root, 'tls'));
  reports = reportServer({ limit: 180000, route: (url, req, res) => res.writeHead(404).end() });
  const base = await reports.listen();
  // the model: the review, then the verification (its user message quotes the report)
  model = createServer(async (req, res) => {
    const body = JSON.parse(await readBody(req));
    const user = body.messages?.find((m) => m.role === 'user')?.content ?? '';
    const reply = user.startsWith('## 逐字稿与后台数据') ? VERIFICATION : REPORT;
    modelCalls.push({ path: req.url, stream: body.stream, verify: reply === VERIFICATION });
    if (!body.stream) {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ choices: [{ message: { content: reply } }] }));
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    const half = Math.floor(reply.length / 2);
    for (const piece of [reply.slice(0, half), reply.slice(half)]) {
      res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: piece } }] })}\n\n`);
    }
    res.end('data: [DONE]\n\n');
  });
  const modelPort = await listen(model);
  hook = createHttpsServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    pushes.push({ path: req.url, method: req.method, body: await readBody(req) });
    res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"code":0,"msg":"success"}');
  });
  const hookPort = await listen(hook);
  screen = await startDisplay();

  const harness = await bundleHarness('nightly_harness.js');
  const settings = {
    base,
    modelBase: `http://127.0.0.1:${modelPort}/v1`,
    webhookUrl: `https://127.0.0.1:${hookPort}/open-apis/bot/v2/hook/test-token`,
    transcript: TRANSCRIPT,
  };
  writeFileSync(join(root, 'page.js'), `window.__VELKOR_TEST_NIGHTLY__ = ${JSON.stringify(settings)};\n${harness}`);
  const runtimeDir = join(root, 'run');
  makeRuntimeDir(runtimeDir);
  const env = {
    ...process.env,
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    VELKOR_TEST_SCRIPT: join(root, 'page.js'),
    TZ: afternoonZone(),
    NO_PROXY: '127.0.0.1',
    no_proxy: '127.0.0.1',
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // the executable, in a mount namespace where the system's CA bundle also trusts the fake webhook
  app = spawn(
    'unshare',
    ['-m', '--propagation', 'private', 'sh', '-c', 'mount --bind "$1" "$2" && exec "$3"', 'sh', tls.bundle, SYSTEM_BUNDLE, exe],
    { env, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  app.stderrText = '';
  app.stderr.on('data', (d) => (app.stderrText += d));
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  model?.close();
  hook?.closeAllConnections?.();
  hook?.close();
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('at 22:00 the page reviews today\'s transcript, pushes one message and records the run', { skip }, async () => {
  const r = await reports.report('nightly').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(r.error, undefined, r.error);
  assert.equal(r.toast, '晚间复盘已生成并推送到飞书（复核结论：通过）', `stderr:\n${app.stderrText}`);
  assert.equal(r.alert, r.toast);
  assert.equal(r.again, null, 'a second tick the same evening does not run');

  // exactly one push, carrying the message built from the report and its verification
  assert.equal(pushes.length, 1, JSON.stringify(pushes));
  assert.equal(pushes[0].method, 'POST');
  assert.equal(pushes[0].path, '/open-apis/bot/v2/hook/test-token');
  const expected = buildNightlyMessage({
    report: REPORT,
    actions: reportActionItems(REPORT),
    verdict: { tag: readVerdictLoose(VERIFICATION), text: VERIFICATION },
    sessionMeta: broadcastHeader({ date: r.today, sessionMeta: r.sessionMeta }),
  });
  assert.ok(expected.startsWith(`【晚间复盘 ${r.today}】`), 'the header names the reviewed broadcast\'s day');
  assert.deepEqual(JSON.parse(pushes[0].body), { content: { text: expected }, msg_type: 'text' });
  assert.ok(expected.includes('1. 开场 5 分钟内报到手价\n   负责人：主播 ｜ 怎么算做好：回放 5 分钟前出现价格'), expected);
  assert.doesNotMatch(expected, /\b(pass|block|verdict|falsify)\b/i);
  assert.deepEqual(modelCalls.map((c) => [c.path, c.verify]), [
    ['/v1/chat/completions', false],
    ['/v1/chat/completions', true],
  ]);

  // the state document on disk records the run and keeps the native side's members
  const state = JSON.parse(readFileSync(join(root, 'data', 'team.velkor.client', 'scheduler.json'), 'utf8'));
  assert.deepEqual(state.last_run, { date: r.today, status: 'delivered' });
  assert.deepEqual(state.incidents, []);
  assert.equal(state.jobs[0].id, 'nightly_review');
  // the address is a secret: not in the state file, the event log or the journals
  const dataRoot = join(root, 'data', 'team.velkor.client');
  for (const file of ['scheduler.json', 'event_log.jsonl']) {
    if (existsSync(join(dataRoot, file))) assert.ok(!readFileSync(join(dataRoot, file), 'utf8').includes('test-token'), file);
  }
});

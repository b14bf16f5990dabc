// Desktop run of the chat: the real executable under Xvfb runs a plain chat turn, a diagnosis the
// model closes and a deep-mode turn with one tool call (the page's own modules, bundled into the
// test script evaluated in the main page), against a fake model on loopback. The records land in
// the data folder: the chat transcript, the diagnosis record, the journals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { mkdtempSync, writeFileSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { exe, makeRuntimeDir, reportServer, startDisplay, bundleHarness, listen, readBody } from './lib/app.mjs';

const root = mkdtempSync(join(tmpdir(), 'velkor-chat-desktop-'));
const skip = !existsSync(join(process.cwd(), 'src', 'platform', 'gtk'))
  ? 'the desktop layer is not in this tree'
  : !existsSync(exe)
    ? 'no release executable'
    : false;

const CLOSING = '收口回顾：「没流量」没有口径，拆成场观和停留后是停留掉了。\n### 行动项\n- 对比近 7 场停留；验证：看罗盘\n- 开场 5 分钟内报价；验证：看回放\n[诊断:结束]';


const asked = [];
let reports;
let model;
let screen;
let app;

before(async () => {
  if (skip) return;
  reports = reportServer({ limit: 180000, route: (url, req, res) => res.writeHead(404).end() });
  const base = await reports.listen();
  // the model: a plain answer, the diagnosis's closing, the deep loop's tool call and its answer
  model = createServer(async (req, res) => {
    const body = JSON.parse(await readBody(req));
    const system = body.messages?.find((m) => m.role === 'system')?.content ?? '';
    const user = body.messages?.find((m) => m.role === 'user')?.content ?? '';
    let reply;
    if (system.includes('生意诊断模式')) reply = CLOSING;
    else if (system.includes('## 工具协议')) {
      reply = user.includes('【工具结果') ? '你卖岩板，199 元。' : '我查一下。<tool_call>{"name":"read_merchant_kb","arguments":{}}</tool_call>';
    } else reply = '你好，我在。';
    asked.push({ auth: req.headers.authorization, stream: body.stream, kind: reply.slice(0, 4) });
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    const half = Math.floor(reply.length / 2);
    for (const piece of [reply.slice(0, half), reply.slice(half)]) {
      res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: piece } }] })}\n\n`);
    }
    res.end('data: [DONE]\n\n');
  });
  const modelPort = await listen(model);
  screen = await startDisplay();
  const harness = await bundleHarness('chat_harness.js', { __VELKOR_SERVICE_HOST__: JSON.stringify('https://svc.invalid') });
  const settings = { base, modelBase: `http://127.0.0.1:${modelPort}/v1` };
  writeFileSync(join(root, 'page.js'), `window.__VELKOR_TEST_CHAT__ = ${JSON.stringify(settings)};\n${harness}`);
  const runtimeDir = join(root, 'run');
  makeRuntimeDir(runtimeDir);
  const env = {
    ...process.env,
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    VELKOR_TEST_SCRIPT: join(root, 'page.js'),
    NO_PROXY: '127.0.0.1',
    no_proxy: '127.0.0.1',
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  app = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  app.stderrText = '';
  app.stderr.on('data', (d) => (app.stderrText += d));
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  model?.close();
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

const lines = (file) =>
  readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));

test('a chat turn, a closed diagnosis and a deep turn leave their records on disk', { skip }, async () => {
  const r = await reports.report('chat').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(r.error, undefined, r.error);
  assert.equal(r.diagnosisActive, false);
  assert.deepEqual(r.cards.slice(0, 2), ['你好，我在。', '生意诊断开始了。把你现在最想解决的经营问题直接说——说得乱也没关系。我会先检查问题本身成不成立（比如「流量不行」这种没口径的说法会先被拆掉），再给能落地的判断；说「结束诊断」随时收口，我会存一份诊断记录，下次接着看进展。']);
  assert.equal(r.cards.at(-1), '诊断记录已存（本机 diag/，共 1 份）。下次诊断我会先带出来看进展。');
  assert.deepEqual([r.deep.status, r.deep.reply, r.deep.turns], ['done', '你卖岩板，199 元。', 1]);
  assert.deepEqual(asked.map((a) => a.kind), ['你好，我', '收口回顾', '我查一下', '你卖岩板']);
  assert.ok(asked.every((a) => a.auth === 'Bearer sk-test-chat-key' && a.stream === true));

  // wait for the journal chains to drain: the deep run's closing line is the last one written
  const data = join(root, 'data', 'team.velkor.client');
  const deepJournal = join(data, 'journal', r.deep.runId + '.jsonl');
  for (const end = Date.now() + 60000; !(existsSync(deepJournal) && readFileSync(deepJournal, 'utf8').includes('run_done')) && Date.now() < end; ) {
    await new Promise((res) => setTimeout(res, 50));
  }
  assert.deepEqual(lines(deepJournal).map((e) => e.type), ['user', 'assistant', 'tool_call', 'tool_result', 'assistant', 'run_done']);
  const diags = readdirSync(join(data, 'diag'));
  assert.equal(diags.length, 1);
  assert.match(diags[0], /^diag-\d+\.json$/);
  const record = JSON.parse(readFileSync(join(data, 'diag', diags[0]), 'utf8'));
  assert.deepEqual(Object.keys(record), ['t', 'problem', 'layer', 'resolution', 'actions']);
  assert.equal(record.problem, '最近没流量怎么办');
  assert.deepEqual(record.actions, ['对比近 7 场停留；验证：看罗盘', '开场 5 分钟内报价；验证：看回放']);
  assert.equal(
    readFileSync(join(data, 'artifacts', r.chatRunId, 'chat_transcript.txt'), 'utf8'),
    '用户：你好\n\n助手：你好，我在。',
  );
  assert.deepEqual(lines(join(data, 'journal', r.chatRunId + '.jsonl')).map((e) => e.type), ['msg_user', 'msg_assistant', 'msg_user', 'msg_assistant']);
  // the key never reaches a record
  for (const dir of ['journal', 'diag', join('artifacts', r.chatRunId)]) {
    for (const f of readdirSync(join(data, dir))) assert.ok(!readFileSync(join(data, dir, f), 'utf8').includes('sk-test-chat-key'), f);
  }
  if (existsSync(join(data, 'event_log.jsonl'))) assert.ok(!readFileSync(join(data, 'event_log.jsonl'), 'utf8').includes('sk-test-chat-key'));
});

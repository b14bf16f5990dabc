import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { loadRecordLists } from '../../../web/history/store.js';
import { API_BASE } from '../../../web/core/service.js';
import {
  runDeepMode,
  deepModelCall,
  resetDeepLoop,
  createTree,
  newEntry,
  appendEntry,
  appendCompaction,
  replayContext,
  renderEntries,
  findCutPoint,
  checkCutPoint,
  recoverFromOverflow,
  agentTransition,
  createAgentMachine,
  isContextOverflow,
  summaryPrompt,
  DEEP_NEEDS_ROUTE,
  SUMMARY_SYSTEM,
} from '../../../web/agent/loop.js';

let page;
let model;

// The fake model: `answer(args, n)` gives the n-th main or summary reply (or throws a failure
// text); each content reply also streams as one piece.
function useModel(answer) {
  model = { calls: [] };
  page.bridge.handlers.llm_chat_stream = (args) => {
    model.calls.push(args);
    const reply = answer(args, model.calls.length);
    if (args.system !== SUMMARY_SYSTEM) page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: reply });
    return reply;
  };
}
const mainCalls = () => model.calls.filter((c) => c.system !== SUMMARY_SYSTEM);
const journalOf = (runId) =>
  page.bridge.calls.filter((c) => c.name === 'journal_append' && c.args.runId === runId).map((c) => JSON.parse(c.args.event));

beforeEach(() => {
  page = openPage({
    handlers: {
      journal_list: () => [],
      clip_read: () => '卖岩板',
      asset_scan: () => [],
    },
  });
  loadRecordLists();
  resetDeepLoop();
  setSecret('token', 'tok-1');
});
afterEach(() => {
  resetDeepLoop();
  closePage();
});

test('a reply without a tool call: done after one call, nothing counted, journaled in order', async () => {
  useModel(() => '直接回答：先看停留。');
  const pieces = [];
  const result = await runDeepMode('为什么没量', { onDelta: (p) => pieces.push(p) });
  assert.deepEqual(
    { ...result, runId: undefined },
    { status: 'done', reply: '直接回答：先看停留。', runId: undefined, turns: 0, tokensSpent: 0, error: '' },
  );
  assert.match(result.runId, /^a_[0-9a-z]+_[0-9a-z]{4}$/);
  assert.equal(model.calls.length, 1);
  const [call] = model.calls;
  assert.equal(call.user, '【用户】为什么没量');
  assert.ok(call.system.startsWith('你是「岚舟QZ」'));
  assert.ok(call.system.includes('## 坚持到底（深度模式纪律）\n深度模式里你是干活的 agent'));
  assert.ok(call.system.includes('\n\n## 工具协议（深度模式，本机只读工具）\n'));
  assert.deepEqual([call.base, call.model, call.apiKey, call.timeoutSec, call.maxTokens], [API_BASE, 'managed', 'tok-1', 600, 16384]);
  assert.match(call.callId, /^a_[0-9a-z]+_[0-9a-z]{6}$/);
  assert.deepEqual(pieces, ['直接回答：先看停留。']);
  await flush();
  const journal = journalOf(result.runId);
  assert.deepEqual(journal.map((e) => e.type), ['user', 'assistant', 'run_done']);
  assert.deepEqual(journal[0], { ...journal[0], id: 'e1', parentId: null, payload: { text: '为什么没量' } });
  assert.deepEqual(journal[1].payload, { text: '直接回答：先看停留。', visible: '直接回答：先看停留。', calls: [] });
  assert.deepEqual({ ...journal[2], t: 0 }, { t: 0, type: 'run_done', terminal: 'done', turns: 0, tokensSpent: 0 });
});

const TOOL_REPLY = '我查一下记忆。<tool_call>{"name":"read_memory","arguments":{}}</tool_call>';

test('a model that asks for a tool every time ends after ten turns with the limit sentence', async () => {
  useModel(() => TOOL_REPLY);
  const result = await runDeepMode('查');
  assert.equal(result.status, 'max_turns');
  assert.equal(result.turns, 10);
  assert.equal(mainCalls().length, 10);
  assert.equal(result.reply, '我查一下记忆。\n\n（已到深度模式的轮数上限 10 轮，先停在这里。你可以接着追问，或把方向说得更具体再让我继续查。）');
  await flush();
  const last = journalOf(result.runId).at(-1);
  assert.deepEqual([last.type, last.terminal, last.turns], ['run_error', 'max_turns', 10]);
  assert.equal(last.tokensSpent, result.tokensSpent);
});

test('the budget ends a run at the end of its tool turn; the turn limit is tested first', async () => {
  useModel(() => TOOL_REPLY);
  const budget = await runDeepMode('查', { config: { maxBudgetTokens: 40 } });
  assert.equal(budget.status, 'budget_exceeded');
  assert.equal(budget.turns, 2);
  assert.ok(budget.tokensSpent >= 40);
  assert.equal(budget.reply, '我查一下记忆。\n\n（这次对话占用的上下文预算到顶了，先停在这里。请新开一轮继续，刚才查到的资料已经记在会话里。）');
  const both = await runDeepMode('查', { config: { maxBudgetTokens: 1, maxTurns: 1 } });
  assert.equal(both.status, 'max_turns');
  let asked = 0;
  const aborted = await runDeepMode('查', { shouldAbort: () => ++asked > 3 });
  assert.equal(aborted.status, 'aborted');
  assert.equal(aborted.reply, '我查一下记忆。\n\n（你停掉了这次深度查询，已查到的都在，随时继续。）');
});

test('a stop during a call keeps what that call streamed under the last finished step, an unclosed tool block cut off', async () => {
  const stop = new AbortController();
  model = { calls: [] };
  page.bridge.handlers.llm_chat_stream = (args) => {
    model.calls.push(args);
    if (model.calls.length === 1) {
      page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: TOOL_REPLY });
      return TOOL_REPLY;
    }
    page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: '再对比近 7 场…<tool_call>{"name":' });
    stop.abort();
    return new Promise(() => {});
  };
  const pieces = [];
  const result = await runDeepMode('查', { onDelta: (p) => pieces.push(p), signal: stop.signal });
  assert.equal(result.status, 'aborted');
  assert.equal(result.reply, '我查一下记忆。\n\n再对比近 7 场…\n\n（你停掉了这次深度查询，已查到的都在，随时继续。）');
  assert.deepEqual(pieces, [TOOL_REPLY, '再对比近 7 场…<tool_call>{"name":']);
});

test('two tools in one reply replay in order; an unknown tool fails for the model and the run goes on', async () => {
  useModel((args, n) =>
    n === 1
      ? '查两样<tool_call>{"name":"read_merchant_kb","arguments":{}}</tool_call><tool_call>{"name":"open_file","arguments":{"path":"../x"}}</tool_call>'
      : '结论：卖岩板。',
  );
  const result = await runDeepMode('卖什么');
  assert.equal(result.status, 'done');
  assert.equal(result.turns, 1);
  assert.equal(result.reply, '结论：卖岩板。');
  const replay = mainCalls()[1].user.split('\n');
  assert.deepEqual(replay.slice(1), [
    replay[1],
    '【工具调用】read_merchant_kb {}',
    '【工具结果·read_merchant_kb】成功：商家商品知识库全文：',
    '卖岩板',
    '【工具调用】open_file {"path":"../x"}',
    '【工具结果·open_file】失败：失败：没有叫「open_file」的工具。可用工具只有：search_corpus、read_history_reports、read_memory、read_merchant_kb、get_recent_sessions。',
  ]);
  assert.ok(replay[1].startsWith('【助手】查两样<tool_call>'));
  await flush();
  const entries = journalOf(result.runId).filter((e) => e.type.startsWith('tool_'));
  assert.deepEqual(
    entries.map((e) => [e.id, e.parentId, e.type, e.payload.callId]),
    [
      ['e3', 'e2', 'tool_call', 't0'],
      ['e4', 'e3', 'tool_result', 't0'],
      ['e5', 'e4', 'tool_call', 't1'],
      ['e6', 'e5', 'tool_result', 't1'],
    ],
  );
});

test('one context overflow is recovered by a compaction; a second one ends the run with its reason', async () => {
  useModel((args, n) => {
    if (args.system === SUMMARY_SYSTEM) return '摘要：查过记忆。';
    if (n === 1) return TOOL_REPLY;
    if (n === 2) throw 'HTTP 400: maximum context length exceeded';
    if (n === 4) return TOOL_REPLY;
    throw 'HTTP 413 Payload Too Large';
  });
  const result = await runDeepMode('查');
  assert.deepEqual(
    model.calls.map((c) => (c.system === SUMMARY_SYSTEM ? 'summary' : 'main')),
    ['main', 'main', 'summary', 'main', 'main'],
  );
  assert.equal(result.status, 'error');
  assert.equal(result.error, 'HTTP 413 Payload Too Large');
  assert.equal(result.reply, '这次深度查询中途出了问题：HTTP 413 Payload Too Large 素材都在本机，重试一次或新开一轮都行。');
  assert.equal(result.turns, 2);
  assert.ok(model.calls[3].user.startsWith('【压缩摘要·此前对话的结论】\n摘要：查过记忆。\n'));
  await flush();
  const compaction = journalOf(result.runId).find((e) => e.type === 'compaction');
  assert.equal(compaction.payload.summary, '摘要：查过记忆。');
  assert.equal(journalOf(result.runId).at(-1).type, 'run_error');
});

test('a very long message is compacted once per thinking step, then sent anyway', async () => {
  useModel((args) => (args.system === SUMMARY_SYSTEM ? '摘要' : '好的。'));
  const result = await runDeepMode('长'.repeat(50000));
  assert.equal(result.status, 'done');
  assert.deepEqual(
    model.calls.map((c) => (c.system === SUMMARY_SYSTEM ? 'summary' : 'main')),
    ['summary', 'main'],
  );
  assert.ok(model.calls[1].user.startsWith('【压缩摘要·此前对话的结论】\n摘要\n【用户】长长'));
});

test('the model route: own key, managed fallback only before the first piece, no route at all', async () => {
  localStorage.setItem('velkor_settings', JSON.stringify({ preset: 'custom', base: ' https://my.example/v1 ', model: ' m1 ', maxTokens: '999999' }));
  setSecret('apiKey', 'sk-own');
  const seen = [];
  page.bridge.handlers.llm_chat_stream = (args) => {
    seen.push(args);
    if (args.apiKey === 'sk-own') throw 'HTTP 500';
    return 'managed answer';
  };
  assert.equal(await deepModelCall({ system: 's', user: 'u' }), 'managed answer');
  assert.deepEqual(
    seen.map((a) => [a.base, a.model, a.apiKey, a.maxTokens]),
    [
      ['https://my.example/v1', 'm1', 'sk-own', 65536],
      [API_BASE, 'managed', 'tok-1', 65536],
    ],
  );
  assert.equal(seen[0].thinking, undefined);
  assert.equal(seen[0].contentOnly, undefined);

  seen.length = 0;
  page.bridge.handlers.llm_chat_stream = (args) => {
    seen.push(args);
    page.bridge.emit('llm-delta', { callId: args.callId, kind: 'reasoning', delta: '想' });
    throw '接口流中断: reset';
  };
  const pieces = [];
  await assert.rejects(deepModelCall({ system: 's', user: 'u', onDelta: (p) => pieces.push(p) }), { message: '接口流中断: reset' });
  assert.equal(seen.length, 1);
  assert.deepEqual(pieces, []);

  localStorage.setItem('velkor_settings', JSON.stringify({ preset: 'qwen', maxTokens: 'x' }));
  seen.length = 0;
  page.bridge.handlers.llm_chat_stream = (args) => {
    seen.push(args);
    throw '';
  };
  await assert.rejects(deepModelCall({ system: 's', user: 'u' }), { message: '模型调用失败，请重试。' });
  assert.deepEqual(seen.map((a) => [a.base, a.model, a.maxTokens]), [
    ['https://dashscope.aliyuncs.com/compatible-mode/v1', 'qwen-plus', 16384],
    [API_BASE, 'managed', 16384],
  ]);

  setSecret('apiKey', '');
  setSecret('token', '');
  await assert.rejects(deepModelCall({ system: 's', user: 'u' }), { message: DEEP_NEEDS_ROUTE });
  const result = await runDeepMode('hi');
  assert.equal(result.status, 'error');
  assert.equal(result.reply, `这次深度查询中途出了问题：${DEEP_NEEDS_ROUTE} 素材都在本机，重试一次或新开一轮都行。`);
});

test('the conversation tree: append rules, replay after a compaction, cut points', () => {
  const tree = createTree({ runId: 'a_1' });
  const u = appendEntry(tree, newEntry('user', null, { text: 'q' }));
  assert.throws(() => appendEntry(tree, newEntry('user', 'e9', {})), { message: '会话条目的父节点（e9）不存在，拒绝写入——会话树只许在已有对话上追加。' });
  assert.throws(() => appendEntry(tree, { ...newEntry('user', null, {}), id: 'e1' }), { message: '会话条目 id 重复（e1），拒绝写入。这是程序 bug，请带截图反馈。' });
  assert.throws(() => appendEntry(tree, newEntry('note', null, {})), {
    message: '会话条目类型不认识（type=note），允许的类型：user/assistant/tool_call/tool_result/system_note/compaction/custom。这是程序 bug，请带截图反馈。',
  });
  assert.throws(() => appendEntry(null, newEntry('user')), { message: '会话树没初始化，请先 createTree()' });
  assert.deepEqual([tree.entries.size, tree.seq, tree.activeLeaf], [1, 1, 'e1']);
  const a = appendEntry(tree, newEntry('assistant', u.id, { text: 'a1' }));
  appendEntry(tree, newEntry('custom', a.id, { any: 1 }));
  const c1 = appendCompaction(tree, undefined, 'old', null, 5);
  const n = appendEntry(tree, newEntry('system_note', c1.id, { text: 'note' }));
  appendCompaction(tree, n.id, 'new', a.id, 'x');
  const tail = appendEntry(tree, newEntry('assistant', undefined, { text: 'a2' }));
  assert.equal(tail.parentId, null);
  assert.deepEqual(
    replayContext(tree, 'e6').entries.map((e) => [e.type, e.payload.summary ?? e.payload.text]),
    [
      ['compaction', 'new'],
      ['assistant', 'a1'],
      ['system_note', 'note'],
    ],
  );
  assert.equal(tree.entries.get('e6').payload.tokensBefore, 0);
  assert.throws(() => replayContext(tree, 'zz'), { message: '要回放的会话叶子（zz）不存在，可能账本损坏。' });
  assert.equal(renderEntries(replayContext(tree, 'e6').entries), '【压缩摘要·此前对话的结论】\nnew\n【助手】a1\n【系统备注】note');

  const call = (id, i) => ({ id: 'c' + i, type: 'tool_call', payload: { callId: id, name: 'x', arguments: {} } });
  const res = (id, i) => ({ id: 'r' + i, type: 'tool_result', payload: { callId: id, name: 'x', ok: true, data: 'd'.repeat(100) } });
  const list = [{ id: 'k', type: 'compaction', payload: { summary: 's' } }, call('t0', 1), res('t0', 1), call('t1', 2), res('t1', 2)];
  assert.deepEqual(findCutPoint(list, 60), { firstKeptIndex: 3, firstKeptEntryId: 'c2' });
  assert.deepEqual(findCutPoint(list, 100000), { firstKeptIndex: 1, firstKeptEntryId: 'c1' });
  assert.deepEqual(findCutPoint([], 10), { firstKeptIndex: 0, firstKeptEntryId: null });
  assert.deepEqual(checkCutPoint(list, 2), { ok: false, reason: '第 2 条工具结果被保留，但它对应的工具调用被切掉了（切点第 2 条）' });
  assert.deepEqual(checkCutPoint(list.slice(0, 4), 3), { ok: false, reason: '第 3 条工具调用被保留，但它对应的工具结果被切掉了' });
  assert.deepEqual(checkCutPoint(list, 3), { ok: true });
});

test('overflow recovery outcomes, the summary prompt and the machine rules', async () => {
  const entries = [{ id: 'e1', type: 'user', payload: { text: 'x'.repeat(13000) } }];
  assert.deepEqual(await recoverFromOverflow({ err: 'HTTP 500', entries }), {
    action: 'fatal',
    reason: '不是上下文超限错误，不做压缩恢复（原始错误：HTTP 500）',
  });
  const summaryFails = await recoverFromOverflow({ err: '上下文过长', entries, llmSummarize: () => Promise.reject('boom') });
  assert.equal(summaryFails.reason, '自动压缩时摘要没生成出来（boom）。素材都在本机，请新开一轮对话再试，或在设置里换上下文更长的模型。');
  const retryFails = await recoverFromOverflow({ err: 'Token limit', entries, llmSummarize: async () => 's', retryOnce: async () => ({ ok: false }) });
  assert.equal(retryFails.reason, '压缩后重试了一次仍失败（重试仍失败）。这次对话先停在这里，请新开一轮再继续。');
  const ok = await recoverFromOverflow({ err: 'overflow', entries, llmSummarize: async () => 's', retryOnce: async () => ({ ok: true, reply: 'r' }) });
  assert.deepEqual([ok.action, ok.summary, ok.firstKeptEntryId, ok.result.reply], ['recovered', 's', 'e1', 'r']);
  assert.equal(isContextOverflow(''), false);

  const prompt = summaryPrompt([{ type: 'user', payload: { text: 'y'.repeat(13000) } }], ' 上次 ');
  assert.ok(prompt.includes('\n\n【上一次摘要（要在此基础上累积，不要丢信息）】\n上次\n\n【待摘要对话】\n【用户】'));
  assert.ok(prompt.includes(`\n……[中段省略 ${13004 - 12000} 字]……\n`));

  assert.throws(() => agentTransition('weird', { type: 'start' }), { message: '状态机收到未知状态「weird」，这是程序 bug。' });
  assert.throws(() => agentTransition('idle', { type: 'complete' }), { message: '状态机不允许在「idle」处理事件「complete」，这是程序 bug。' });
  assert.throws(() => agentTransition('terminal', { type: 'abort' }), { message: '状态机不允许在「terminal」处理事件「abort」，这是程序 bug。' });
  const m = createAgentMachine({ maxTurns: 3 });
  assert.deepEqual(m.dispatch({ type: 'start' }), { state: 'thinking', effects: ['callModel'] });
  assert.deepEqual(m.dispatch({ type: 'model_reply', toolCalls: 2 }), { state: 'acting', effects: [] });
  assert.deepEqual(m.dispatch({ type: 'execute' }), { state: 'observing', effects: ['execTools'] });
  m.dispatch({ type: 'observed', turns: 1, tokensSpent: 0, config: { maxTurns: 3 } });
  assert.deepEqual([m.state, m.turns, m.tokensSpent], ['thinking', 1, 0]);
  assert.deepEqual(m.dispatch({ type: 'fail', reason: 'why' }), { state: 'terminal', effects: [], terminal: 'error' });
  assert.deepEqual([m.terminal, m.errorText], ['error', 'why']);
});

test('a long run: tool results count towards the budget, each compaction summarises only what it replaces, and a later step compacts again', async () => {
  // the knowledge file comes back cut to 2,000 characters at every read
  page.bridge.handlers.clip_read = () => 'K'.repeat(3000);
  let main = 0;
  let summaries = 0;
  useModel((args) => {
    if (args.system === SUMMARY_SYSTEM) return '摘要' + ++summaries;
    main += 1;
    return `第${main}轮` + '<tool_call>{"name":"read_merchant_kb","arguments":{}}</tool_call>'.repeat(8);
  });
  const result = await runDeepMode('查一下商品');
  // the replies alone (a few hundred tokens a turn) would run into the turn limit
  assert.equal(result.status, 'budget_exceeded');
  assert.equal(result.turns, 8);
  assert.ok(result.tokensSpent >= 60000 && result.tokensSpent > 8 * 8 * 1000, String(result.tokensSpent));

  const order = model.calls.map((c) => (c.system === SUMMARY_SYSTEM ? 'summary' : 'main'));
  assert.deepEqual(order, ['main', 'main', 'main', 'summary', 'main', 'main', 'summary', 'main', 'main', 'summary', 'main']);
  const summaryCalls = model.calls.filter((c) => c.system === SUMMARY_SYSTEM);
  // the first summary: the message and the older turns, never the newest turn that stays word for word
  const first = summaryCalls[0].user;
  assert.ok(first.includes('【用户】查一下商品'));
  assert.ok(!first.includes('【上一次摘要'));
  // what it summarises is the replay less the newest 12,000 tokens (24,000 characters) kept word
  // for word: the replay of that step is the third call's and its turn (each turn renders alike)
  const [m1, m2, m3] = mainCalls().map((c) => c.user.length);
  const replayed = m3 + (m2 - m1);
  const summarised = 12000 + Number(/中段省略 (\d+) 字/.exec(first)[1]);
  assert.ok(summarised <= replayed - 24000, `${summarised} of ${replayed}`);
  // later ones build on the summary before them
  assert.ok(summaryCalls[1].user.includes('【上一次摘要（要在此基础上累积，不要丢信息）】\n摘要1'));
  assert.ok(summaryCalls[2].user.includes('【上一次摘要（要在此基础上累积，不要丢信息）】\n摘要2'));
  // the step after each compaction replays its summary first
  const afterSummary = model.calls.filter((c, i) => i > 0 && model.calls[i - 1].system === SUMMARY_SYSTEM);
  assert.deepEqual(
    afterSummary.map((c) => c.user.split('\n').slice(0, 2).join('\n')),
    ['【压缩摘要·此前对话的结论】\n摘要1', '【压缩摘要·此前对话的结论】\n摘要2', '【压缩摘要·此前对话的结论】\n摘要3'],
  );
});

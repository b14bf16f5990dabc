import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';
import { loadRecordLists } from '../../../web/history/store.js';
import {
  prepareToolData,
  buildTools,
  executeTool,
  parseToolCalls,
  visibleReply,
  firstJsonObject,
  truncateToolResult,
  toolProtocolText,
  localDate,
} from '../../../web/agent/tools.js';
import { visibleStream } from '../../../web/agent/markup.js';

let page;
const day = (d) => new Date(2026, 10, d, 12).getTime();

const HIST = [
  { id: 'h1', title: '11月1日复盘', t: day(1), body: '第一场\n\n  退货 多' },
  { id: 'h2', title: '', updated: day(5), report: '第二场 报告正文' },
  { id: 'h3', title: '删掉的', updated: day(9), body: 'x', deleted: true },
  ...Array.from({ length: 12 }, (_, i) => ({ id: 'n' + i, title: '旧' + i, t: day(1) - (i + 1) * 86400000, body: 'b' })),
];
const MEMORY = [
  { t: day(2), store: '岩序', kind: 'baseline', content: '场观 1.2 万\n停留 40s' },
  { t: day(3), store: '别家', anchor: '只有锚点' },
  { t: day(4), store: '岩序', content: '' },
];

beforeEach(() => {
  page = openPage({
    stored: { ve_hist: JSON.stringify(HIST), ve_review_memory: JSON.stringify(MEMORY) },
    handlers: {
      journal_list: () => [
        { run_id: 'r_old', events: 3, updated_ms: day(1), last_type: 'run_done', finished: true },
        { run_id: 'c_new', events: 2, updated_ms: day(6), last_type: 'msg_assistant', finished: false },
        { run_id: '', events: 0, updated_ms: 0, last_type: '', finished: false },
      ],
      clip_read: () => '  卖岩板\n价格 199  ',
      asset_scan: () => [{ id: 'art:r_1:report', kind: 'review_report', title: '复盘报告 · 退货专场', run_id: 'r_1', name: 'report', updated: Date.UTC(2026, 10, 3), text: '主播讲了退货政策' }],
    },
  });
  loadRecordLists();
});
afterEach(() => closePage());

async function run(name, args) {
  const data = await prepareToolData();
  return executeTool(buildTools(data), name, args, data);
}

test('the five tools, their order, and the protocol text shown to the model', () => {
  const tools = buildTools({});
  assert.deepEqual(
    tools.map((t) => [t.name, t.risk, t.schemaHint]),
    [
      ['search_corpus', 'readonly', '{"query":"关键词1 关键词2"}'],
      ['read_history_reports', 'readonly', '{"limit":3}'],
      ['read_memory', 'readonly', '{"store":"店铺名"}'],
      ['read_merchant_kb', 'readonly', '{}'],
      ['get_recent_sessions', 'readonly', '{"limit":10}'],
    ],
  );
  const lines = toolProtocolText(tools).split('\n');
  assert.equal(lines[0], '## 工具协议（深度模式，本机只读工具）');
  assert.equal(lines[3], '<tool_call>{"name":"工具名","arguments":{...}}</tool_call>');
  assert.equal(lines[8], '');
  assert.equal(lines[9], '可用工具：');
  assert.equal(lines[13], '- read_merchant_kb({})：读商家商品知识库（merchant_kb.md：卖什么/价格/卖点/禁忌）。聊商品、写话术前先看这个。');
  assert.equal(lines.length, 15);
});

test('tool calls in a reply: JSON text arguments, fences, braces in strings, at most eight', () => {
  const reply = [
    '我查一下。',
    '<tool_call>{"name":" read_memory ","arguments":"{\\"store\\":\\"岩序\\"}"}</tool_call>',
    '<tool_call>\n```json\n{"name":"search_corpus","arguments":{"query":"a } b {"}}\n```\n</tool_call>',
    '<tool_call>{"name":"x","arguments":"not json"}</tool_call>',
    '<tool_call>{"name":"y","arguments":[1,2]}</tool_call>',
    '<tool_call>{"arguments":{}}</tool_call>',
    '<tool_call>no json here</tool_call>',
    '<tool_call>{"name":"read_merchant_kb"} trailing</tool_call>',
  ].join('\n');
  assert.deepEqual(parseToolCalls(reply), [
    { name: 'read_memory', arguments: { store: '岩序' } },
    { name: 'search_corpus', arguments: { query: 'a } b {' } },
    { name: 'x', arguments: {} },
    { name: 'y', arguments: {} },
    { name: 'read_merchant_kb', arguments: {} },
  ]);
  const nine = Array.from({ length: 9 }, (_, i) => `<tool_call>{"name":"t${i}","arguments":{}}</tool_call>`).join('');
  assert.deepEqual(parseToolCalls(nine).map((c) => c.name), ['t0', 't1', 't2', 't3', 't4', 't5', 't6', 't7']);
  assert.deepEqual(parseToolCalls('<tool_call>{"name":"a"}'), []);
  assert.equal(visibleReply('先查 <tool_call>{"name":"a"}</tool_call> 再说\n<tool_call>{"name":"b"'), '先查  再说');
  assert.deepEqual(firstJsonObject('x {"a":"}{\\"","b":{"c":1}} y'), { a: '}{"', b: { c: 1 } });
  assert.equal(firstJsonObject('{"a":1'), undefined);
  assert.equal(firstJsonObject('{bad}'), undefined);
});

test('a name that is no tool, a path for a name or an argument: refused or ignored, never read', async () => {
  for (const name of ['../../etc/passwd', '/etc/passwd', 'read_file']) {
    const out = await run(name, { path: '/etc/passwd' });
    assert.deepEqual(out, {
      ok: false,
      error: `没有叫「${name}」的工具。可用工具只有：search_corpus、read_history_reports、read_memory、read_merchant_kb、get_recent_sessions。`,
    });
  }
  const kb = await run('read_merchant_kb', { rel: '../../secrets.json', path: '/etc/passwd' });
  assert.deepEqual(kb, { ok: true, data: '商家商品知识库全文：\n卖岩板\n价格 199' });
  const reads = page.bridge.calls.filter((c) => c.name === 'clip_read').map((c) => c.args);
  assert.ok(reads.length >= 1);
  for (const args of reads) assert.deepEqual(args, { rel: 'merchant_kb.md' });
  const failing = [{ name: 'boom', exec: () => { throw new Error('x'.repeat(300)); } }];
  assert.deepEqual(await executeTool(failing, 'boom', null, {}), { ok: false, error: '工具「boom」执行失败：' + 'x'.repeat(200) });
  const objects = [{ name: 'obj', exec: () => ({ a: 1 }) }];
  assert.deepEqual(await executeTool(objects, ' obj ', undefined, {}), { ok: true, data: '{"a":1}' });
});

test('results are cut at 2000 characters', () => {
  assert.equal(truncateToolResult('a'.repeat(2000)), 'a'.repeat(2000));
  assert.equal(truncateToolResult('a'.repeat(2001)), 'a'.repeat(1960) + '\n……[结果已截断，原始共 2001 字]');
});

test('history reports: newest first, limit 3 by default, at most 10', async () => {
  const three = (await run('read_history_reports', { limit: 0 })).data;
  assert.equal(
    three,
    `最近 3 份复盘（共 14 份）：\n1. 未命名复盘（${localDate(day(5))}）\n  第二场 报告正文\n2. 11月1日复盘（${localDate(day(1))}）\n  第一场 退货 多\n3. 旧0（${localDate(day(0))}）\n  b`,
  );
  assert.match((await run('read_history_reports', { limit: 50 })).data, /^最近 10 份复盘（共 14 份）：/);
  assert.match((await run('read_history_reports', { limit: 'x' })).data, /^最近 3 份复盘/);
  assert.match((await run('read_history_reports', { limit: -4 })).data, /^最近 1 份复盘/);
});

test('memory: newest first, filtered by store, empty texts', async () => {
  const memory = (args) => executeTool(buildTools({}), 'read_memory', args, { memory: MEMORY }).then((r) => r.data);
  assert.equal(
    await memory({}),
    `记忆 2 条（新的在前，最多列 10 条）：\n- [${localDate(day(3))} · 别家] 只有锚点\n- [${localDate(day(2))} · 岩序 · baseline] 场观 1.2 万 停留 40s`,
  );
  assert.equal(
    await memory({ store: ' 岩序 ' }),
    `记忆 1 条（新的在前，最多列 10 条）：（已按店铺「岩序」过滤）\n- [${localDate(day(2))} · 岩序 · baseline] 场观 1.2 万 停留 40s`,
  );
  assert.equal(await memory({ store: '无此店' }), '没有「无此店」的记忆条目。');
  assert.match((await run('read_memory', {})).data, /^记忆 1 条/);
});

test('sessions, search and the empty answers', async () => {
  assert.equal(
    (await run('get_recent_sessions', { limit: 2 })).data,
    `最近 2 个会话（共 3 个）：\n- c_new [msg_assistant] ${localDate(day(6))} 未收尾\n- r_old [run_done] ${localDate(day(1))} 已收尾`,
  );
  assert.equal((await run('search_corpus', { query: '  ' })).data, '没给检索关键词。请带 query 参数，例如 {"query":"退货 主播"}。');
  assert.equal((await run('search_corpus', { query: '不存在的词' })).data, '没搜到与「不存在的词」相关的内容——换个更短的关键词再试。');
  const hits = (await run('search_corpus', { query: '退货' })).data.split('\n');
  assert.deepEqual(hits.slice(0, 2), ['检索「退货」命中 2 条：', '- [review_report] 复盘报告 · 退货专场（r_1） 2026-11-03 【标题命中】']);
  assert.equal(hits[3], '- [review_hist] 11月1日复盘');

  page.bridge.handlers.journal_list = () => {
    throw '列 journal 失败: denied';
  };
  page.bridge.handlers.clip_read = () => ({ not: 'text' });
  page.bridge.handlers.asset_scan = () => {
    throw 'no';
  };
  localStorage.setItem('ve_hist', '{broken');
  localStorage.removeItem('ve_review_memory');
  loadRecordLists();
  assert.equal((await run('get_recent_sessions', {})).data, '本机还没有会话账本记录。');
  assert.equal((await run('read_merchant_kb', {})).data, '商家还没填商品知识库（在剪辑工作台里维护 merchant_kb.md）。聊商品时先问用户，不要编。');
  assert.equal((await run('read_history_reports', {})).data, '本机还没有历史复盘记录。可以引导用户点「看看我最近的直播」生成第一份。');
  assert.equal((await run('read_memory', {})).data, '长期记忆还是空的。');
  assert.equal((await run('search_corpus', { query: '退货' })).data, '没搜到与「退货」相关的内容——换个更短的关键词再试。');
});

test('a streamed reply shows what visibleReply shows of the whole, however the pieces cut the tags', () => {
  const replies = [
    '先查 <tool_call>{"name":"a"}</tool_call> 再说\n<tool_call>{"name":"b"',
    '我查一下。<tool_call>{"name":"read_memory","arguments":{}}</tool_call><tool_call>{"name":"x"}</tool_call>好了 < 10 个',
    '没有工具调用，只有 <b> 和 </tool 这样的字',
    '<tool_call>{"name":"a"}</tool_call>',
  ];
  for (const reply of replies) {
    for (let i = 0; i <= reply.length; i++) {
      for (const j of [i, Math.min(reply.length, i + 7)]) {
        const stream = visibleStream();
        const shown = [reply.slice(0, i), reply.slice(i, j), reply.slice(j)].map((p) => stream.push(p)).join('');
        assert.equal(shown.trim(), visibleReply(reply), `${reply} cut at ${i}, ${j}`);
      }
    }
  }
  // the start of a tag is held back until the next piece tells it apart
  const stream = visibleStream();
  assert.equal(stream.push('先查<tool'), '先查');
  assert.equal(stream.push('s 不是标记'), '<tools 不是标记');
});

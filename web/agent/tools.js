// The deep agent's read-only tools: a search over everything saved, the newest review reports, the
// review memory, the merchant's product knowledge file and the run journals. The data is taken
// once per deep run (prepareToolData); no tool writes anything, and no argument a model gives
// names a file: every read goes through the record commands with fixed arguments.
import { invoke } from '../bridge.js';
import { errorText } from '../core/errors.js';
import { firstJsonObject } from '../core/reply_json.js';

export { firstJsonObject };
import { getHistory, getMemory } from '../history/store.js';
import { searchCorpus } from '../history/search.js';
import { TOOL_BLOCK, visibleReply } from './markup.js';

export { visibleReply };

export const TOOL_RESULT_LIMIT = 2000;
export const MAX_TOOL_CALLS = 8;
export const SEARCH_LIMIT = 20;
export const MERCHANT_KB_FILE = 'merchant_kb.md';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (v === null || v === undefined ? '' : String(v));
const collapse = (v) => text(v).replace(/\s+/g, ' ');

const pad2 = (n) => String(n).padStart(2, '0');
function dateOf(ms, utc) {
  const n = Number(ms);
  if (!ms || !Number.isFinite(n)) return '';
  const d = new Date(n);
  if (Number.isNaN(d.getTime())) return '';
  return utc
    ? `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`
    : `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}
export const localDate = (ms) => dateOf(ms, false);
export const utcDate = (ms) => dateOf(ms, true);

// The count a tool lists: the number value of the argument, `fallback` when it is missing, zero or
// not a number, kept within 1..max.
function countArg(value, fallback, max) {
  const n = Math.trunc(Number(value));
  const v = Number.isFinite(n) && n !== 0 ? n : fallback;
  return Math.min(max, Math.max(1, v));
}

// The corpus item of a live history entry.
function historyItem(e) {
  return {
    id: 'hist:' + e.id,
    kind: 'review_hist',
    title: e.title || '未命名复盘',
    runId: '',
    name: '',
    updated: e.updated || 0,
    text: text(e.body || e.report || ''),
  };
}

async function commandOr(name, args, fallback) {
  try {
    return await invoke(name, args);
  } catch {
    return fallback;
  }
}

// The tools' data, taken once: a failing command gives an empty part.
export async function prepareToolData() {
  const hist = [...(Array.isArray(getHistory()) ? getHistory() : [])];
  const memory = [...(Array.isArray(getMemory()) ? getMemory() : [])];
  const [sessions, kb, assets] = await Promise.all([
    commandOr('journal_list', {}, []),
    commandOr('clip_read', { rel: MERCHANT_KB_FILE }, ''),
    commandOr('asset_scan', {}, []),
  ]);
  const corpus = [
    ...(Array.isArray(assets) ? assets : []),
    ...hist.filter((e) => e && !e.deleted).map(historyItem),
  ];
  return {
    hist,
    memory,
    sessions: Array.isArray(sessions) ? sessions : [],
    merchantKb: typeof kb === 'string' ? kb : '',
    searchCorpus: (query) => searchCorpus(corpus, query, SEARCH_LIMIT),
  };
}

function searchTool(args, data) {
  const q = text(args.query).trim();
  if (!q) return '没给检索关键词。请带 query 参数，例如 ' + JSON.stringify({ query: '退货 主播' }) + '。';
  const hits = data.searchCorpus(q);
  if (!hits.length) return '没搜到与「' + q + '」相关的内容——换个更短的关键词再试。';
  const lines = hits.map(
    (h) =>
      '- [' +
      (h.kind || 'artifact') +
      '] ' +
      (h.title || '(无标题)') +
      (h.runId ? '（' + h.runId + '）' : '') +
      (h.updated ? ' ' + utcDate(h.updated) : '') +
      (h.titleHit ? ' 【标题命中】' : '') +
      '\n  ' +
      text(h.snippet),
  );
  return '检索「' + q + '」命中 ' + hits.length + ' 条：\n' + lines.join('\n');
}

const historyTime = (e) => Number(e.updated || e.t || 0) || 0;

function historyTool(args, data) {
  const entries = (data.hist || [])
    .filter((e) => isObject(e) && !e.deleted)
    .map((e, i) => ({ e, i }))
    .sort((a, b) => historyTime(b.e) - historyTime(a.e) || a.i - b.i)
    .map(({ e }) => e);
  if (!entries.length) return '本机还没有历史复盘记录。可以引导用户点「看看我最近的直播」生成第一份。';
  const shown = entries.slice(0, countArg(args.limit, 3, 10));
  const lines = shown.map(
    (e, i) =>
      `${i + 1}. ${e.title || '未命名复盘'}（${localDate(e.updated || e.t)}）\n  ` + collapse(e.body || e.report || '').slice(0, 600),
  );
  return `最近 ${shown.length} 份复盘（共 ${entries.length} 份）：\n` + lines.join('\n');
}

function memoryTool(args, data) {
  const s = text(args.store).trim();
  const list = (data.memory || [])
    .filter((m) => isObject(m) && (!s || m.store === s) && (m.content || m.anchor))
    .map((m, i) => ({ m, i }))
    .sort((a, b) => (Number(b.m.t) || 0) - (Number(a.m.t) || 0) || a.i - b.i)
    .map(({ m }) => m);
  if (!list.length) return s ? '没有「' + s + '」的记忆条目。' : '长期记忆还是空的。';
  const lines = list.slice(0, 10).map(
    (m) =>
      '- [' +
      localDate(m.t) +
      (m.store ? ' · ' + m.store : '') +
      (m.kind ? ' · ' + m.kind : '') +
      '] ' +
      collapse(m.content || m.anchor).slice(0, 160),
  );
  return `记忆 ${list.length} 条（新的在前，最多列 10 条）：` + (s ? '（已按店铺「' + s + '」过滤）' : '') + '\n' + lines.join('\n');
}

function merchantKbTool(_args, data) {
  const kb = text(data.merchantKb).trim();
  if (!kb) return '商家还没填商品知识库（在剪辑工作台里维护 merchant_kb.md）。聊商品时先问用户，不要编。';
  return '商家商品知识库全文：\n' + kb;
}

function sessionsTool(args, data) {
  const sessions = (data.sessions || []).filter(isObject);
  if (!sessions.length) return '本机还没有会话账本记录。';
  const sorted = sessions
    .map((s, i) => ({ s, i }))
    .sort((a, b) => (Number(b.s.updated_ms) || 0) - (Number(a.s.updated_ms) || 0) || a.i - b.i)
    .map(({ s }) => s);
  const shown = sorted.slice(0, countArg(args.limit, 10, 20));
  const lines = shown.map(
    (s) => '- ' + (s.run_id || '(无id)') + ' [' + (s.last_type || '?') + '] ' + localDate(s.updated_ms) + (s.finished ? ' 已收尾' : ' 未收尾'),
  );
  return `最近 ${shown.length} 个会话（共 ${sessions.length} 个）：\n` + lines.join('\n');
}

const readonlyTool = (name, description, schemaHint, exec) => Object.freeze({ name, description, risk: 'readonly', schemaHint, exec });

export function buildTools() {
  return [
    readonlyTool(
      'search_corpus',
      '全库检索：在历史复盘报告、直播逐字稿、聊天记录、剪辑批次、诊断档案里按关键词找资料。多个关键词用空格隔开（全命中才入选）。',
      '{"query":"关键词1 关键词2"}',
      searchTool,
    ),
    readonlyTool('read_history_reports', '读最近的直播复盘报告（本机历史列表，新的在前）。想看某场的历史结论/行动项用这个。', '{"limit":3}', historyTool),
    readonlyTool(
      'read_memory',
      '读长期复盘记忆（画像/基线/历史结论，含可能未复核的推断）。想回忆「这个店之前怎么样」用这个。可按店铺名过滤。',
      '{"store":"店铺名"}',
      memoryTool,
    ),
    readonlyTool('read_merchant_kb', '读商家商品知识库（merchant_kb.md：卖什么/价格/卖点/禁忌）。聊商品、写话术前先看这个。', '{}', merchantKbTool),
    readonlyTool(
      'get_recent_sessions',
      '列最近的本机会话账本（复盘/聊天/剪辑/成片/诊断各批次：run_id、类型、时间、是否收尾）。想确认「做过什么、什么时候做的」用这个。',
      '{"limit":10}',
      sessionsTool,
    ),
  ];
}

export function findTool(tools, name) {
  const wanted = text(name).trim();
  return (Array.isArray(tools) ? tools : []).find((t) => t.name === wanted) ?? null;
}

export function truncateToolResult(value) {
  const s = text(value);
  if (s.length <= TOOL_RESULT_LIMIT) return s;
  return s.slice(0, TOOL_RESULT_LIMIT - 40) + `\n……[结果已截断，原始共 ${s.length} 字]`;
}

export async function executeTool(tools, name, args, data) {
  const tool = findTool(tools, name);
  if (!tool) {
    return { ok: false, error: '没有叫「' + text(name) + '」的工具。可用工具只有：' + tools.map((t) => t.name).join('、') + '。' };
  }
  try {
    const result = await tool.exec(isObject(args) ? args : {}, data);
    let out;
    if (typeof result === 'string') out = result;
    else {
      try {
        out = JSON.stringify(result) ?? '';
      } catch {
        out = text(result);
      }
    }
    return { ok: true, data: truncateToolResult(out) };
  } catch (e) {
    return { ok: false, error: '工具「' + tool.name + '」执行失败：' + (errorText(e) || '未知错误').slice(0, 200) };
  }
}

export function toolProtocolText(tools) {
  return [
    '## 工具协议（深度模式，本机只读工具）',
    '你身后有一批本机只读工具。需要查资料时，按以下协议调用：',
    '1. 先用一两句话告诉用户你在查什么（他会看到），再输出工具调用标记，可一条回复里发多个：',
    '<tool_call>{"name":"工具名","arguments":{...}}</tool_call>',
    '2. arguments 必须是合法 JSON。系统执行后会把结果以【工具结果】回填进会话，你再继续。',
    '3. 每个工具每轮最多调一次；标记必须成对闭合；不要把标记嵌进代码块。',
    '4. 不需要工具就直接给最终回答——回答里不要出现 <tool_call> 标记。',
    '5. 这些工具全部只读，不会改动用户任何数据；查不到就明说查不到，禁止编造。',
    '',
    '可用工具：',
    ...(Array.isArray(tools) ? tools : []).map((t) => '- ' + t.name + '(' + (t.schemaHint || '{}') + ')：' + t.description),
  ].join('\n');
}

const LEADING_FENCE = /^```[A-Za-z]*\s*/;
const TRAILING_FENCE = /```\s*$/;

// The tool calls of a reply, in order, at most eight.
export function parseToolCalls(reply) {
  const calls = [];
  for (const m of text(reply).matchAll(TOOL_BLOCK)) {
    const inner = m[1].trim().replace(LEADING_FENCE, '').replace(TRAILING_FENCE, '').trim();
    const obj = firstJsonObject(inner);
    if (!isObject(obj)) continue;
    const name = typeof obj.name === 'string' ? obj.name.trim() : '';
    if (!name) continue;
    let args = obj.arguments;
    if (typeof args === 'string') {
      try {
        args = JSON.parse(args);
      } catch {
        args = {};
      }
    }
    calls.push({ name, arguments: isObject(args) ? args : {} });
    if (calls.length >= MAX_TOOL_CALLS) break;
  }
  return calls;
}

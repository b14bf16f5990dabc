// The deep agent loop. A chat message in deep mode is answered by a small state machine: the model
// thinks, may ask for read-only tools, sees their results and thinks again, until it answers
// without a tool call, the turn limit or the token budget is reached, or the run fails. The
// conversation is a tree of typed entries, journaled entry by entry under the run's identifier and
// replayed as one text for every model call; a replay grown too long is compacted into a
// model-written summary, and one context-overflow refusal per run is recovered the same way.
import { invoke, listen } from '../bridge.js';
import { errorText } from '../core/errors.js';
import { journalText, newRunId, RUN_FAMILIES } from '../core/records.js';
import { readModelSettings, readToken } from '../core/storage.js';
import { API_BASE } from '../core/service.js';
import { MODEL_PRESETS, MANAGED_MODEL, STOPPED_SENTENCE, stopWatch, abandonOnAbort } from '../review/gateway.js';
import { CHAT_PROMPT } from '../chat/prompts.js';
import { prepareToolData, buildTools, executeTool, parseToolCalls, visibleReply, toolProtocolText } from './tools.js';

// --- token estimate ---

export function estimateTokens(value) {
  return Math.ceil(String(value ?? '').length / 2);
}

export const CONTEXT_WINDOW = 30000;
export const RESERVE_TOKENS = 8000;
export const KEEP_RECENT_TOKENS = 12000;
export const SUMMARY_INPUT_LIMIT = 12000;

// --- the conversation tree ---

export const ENTRY_TYPES = Object.freeze(['user', 'assistant', 'tool_call', 'tool_result', 'system_note', 'compaction', 'custom']);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const fail = (text) => {
  throw new Error(text);
};

export function createTree(meta = {}) {
  return { entries: new Map(), seq: 0, activeLeaf: null, meta };
}

export function newEntry(type, parentId, payload) {
  return { id: '', parentId: parentId ?? null, ts: Date.now(), type, payload };
}

// Stores an entry under its parent and makes it the active leaf; a broken rule fails and leaves
// the tree as it was.
export function appendEntry(tree, entry) {
  if (!tree || !(tree.entries instanceof Map)) fail('会话树没初始化，请先 createTree()');
  const type = entry?.type;
  if (!ENTRY_TYPES.includes(type)) {
    fail('会话条目类型不认识（type=' + type + '），允许的类型：' + ENTRY_TYPES.join('/') + '。这是程序 bug，请带截图反馈。');
  }
  const generated = !entry.id;
  const id = generated ? 'e' + (tree.seq + 1) : String(entry.id);
  if (tree.entries.has(id)) fail('会话条目 id 重复（' + id + '），拒绝写入。这是程序 bug，请带截图反馈。');
  const parentId = entry.parentId === undefined || entry.parentId === null || entry.parentId === '' ? null : String(entry.parentId);
  if (parentId !== null && !tree.entries.has(parentId)) {
    fail('会话条目的父节点（' + parentId + '）不存在，拒绝写入——会话树只许在已有对话上追加。');
  }
  if (generated) tree.seq += 1;
  const stored = {
    id,
    parentId,
    ts: typeof entry.ts === 'number' ? entry.ts : Date.now(),
    type,
    payload: isObject(entry.payload) ? entry.payload : {},
  };
  tree.entries.set(id, stored);
  tree.activeLeaf = id;
  return stored;
}

export function pathToLeaf(tree, leafId) {
  const id = leafId === undefined || leafId === null ? tree?.activeLeaf : leafId;
  if (id === undefined || id === null || !tree?.entries?.has(id)) fail('要回放的会话叶子（' + id + '）不存在，可能账本损坏。');
  const path = [];
  const seen = new Set();
  for (let at = tree.entries.get(id); at && !seen.has(at.id); at = at.parentId ? tree.entries.get(at.parentId) : null) {
    seen.add(at.id);
    path.push(at);
  }
  return path.reverse();
}

// The entries a model call sees: after the last compaction on the path only that compaction and
// the part it kept.
export function replayContext(tree, leafId) {
  const path = pathToLeaf(tree, leafId);
  let c = -1;
  for (let i = path.length - 1; i >= 0; i--) {
    if (path[i].type === 'compaction') {
      c = i;
      break;
    }
  }
  if (c < 0) return { entries: path.filter((e) => e.type !== 'custom') };
  const keptId = path[c].payload.firstKeptEntryId;
  const keptAt = keptId ? path.findIndex((e) => e.id === keptId) : -1;
  const start = keptAt >= 0 && keptAt <= c ? keptAt : c + 1;
  const kept = path.slice(start).filter((e) => e.type !== 'custom' && e.type !== 'compaction');
  return { entries: [path[c], ...kept] };
}

const str = (v) => (v === null || v === undefined ? '' : String(v));

function argumentsJson(args) {
  try {
    return JSON.stringify(args) ?? '{}';
  } catch {
    return '{}';
  }
}

export function renderEntries(entries) {
  const lines = [];
  for (const e of entries || []) {
    const p = isObject(e?.payload) ? e.payload : {};
    switch (e?.type) {
      case 'user':
        lines.push('【用户】' + str(p.text));
        break;
      case 'assistant':
        lines.push('【助手】' + str(p.text));
        break;
      case 'tool_call':
        lines.push('【工具调用】' + str(p.name) + ' ' + argumentsJson(p.arguments));
        break;
      case 'tool_result':
        lines.push('【工具结果·' + str(p.name) + '】' + (p.ok ? '成功' : '失败') + '：' + str(p.data || p.error));
        break;
      case 'system_note':
        lines.push('【系统备注】' + str(p.text));
        break;
      case 'compaction':
        lines.push('【压缩摘要·此前对话的结论】\n' + str(p.summary));
        break;
      default:
        break;
    }
  }
  return lines.join('\n');
}

export function appendCompaction(tree, parentId, summary, firstKeptEntryId, tokensBefore) {
  return appendEntry(
    tree,
    newEntry('compaction', parentId ?? tree?.activeLeaf ?? null, {
      summary: str(summary),
      firstKeptEntryId: firstKeptEntryId ?? null,
      tokensBefore: typeof tokensBefore === 'number' ? tokensBefore : 0,
    }),
  );
}

// --- compaction ---

export function needsCompaction(tokens) {
  return tokens > CONTEXT_WINDOW - RESERVE_TOKENS;
}

// A tool call and its result always share a group.
export function groupEntries(entries) {
  const groups = [];
  for (const e of entries || []) {
    const current = groups.at(-1);
    if (e?.type === 'tool_result' && current && current[0].type === 'tool_call') current.push(e);
    else groups.push([e]);
  }
  return groups;
}

// Where the kept part starts: the newest groups that hold keepRecentTokens. The cut never falls on
// a compaction entry (its summary goes into the next one instead).
export function findCutPoint(entries, keepRecentTokens = KEEP_RECENT_TOKENS) {
  const list = entries || [];
  const groups = groupEntries(list);
  if (!groups.length) return { firstKeptIndex: 0, firstKeptEntryId: list[0]?.id ?? null };
  let sum = 0;
  let stop = 0;
  for (let g = groups.length - 1; g >= 0; g--) {
    for (const e of groups[g]) sum += estimateTokens(renderEntries([e]));
    stop = g;
    if (sum >= keepRecentTokens) break;
  }
  let index = Math.max(0, list.indexOf(groups[stop][0]));
  while (index < list.length && list[index]?.type === 'compaction') index++;
  return { firstKeptIndex: index, firstKeptEntryId: list[index]?.id ?? null };
}

export function checkCutPoint(entries, cutIndex) {
  const list = entries || [];
  const callAt = new Map();
  const results = [];
  list.forEach((e, i) => {
    const id = e?.payload?.callId;
    if (e?.type === 'tool_call' && id !== undefined) callAt.set(id, i >= cutIndex ? i : -1);
    if (e?.type === 'tool_result' && i >= cutIndex && id !== undefined) results.push({ id, i });
  });
  for (const r of results) {
    const at = callAt.get(r.id);
    if (at === undefined || at < 0) {
      return { ok: false, reason: '第 ' + r.i + ' 条工具结果被保留，但它对应的工具调用被切掉了（切点第 ' + cutIndex + ' 条）' };
    }
  }
  const resultIds = new Set(results.map((r) => r.id));
  for (let i = cutIndex; i < list.length; i++) {
    const e = list[i];
    const id = e?.payload?.callId;
    if (e?.type === 'tool_call' && id !== undefined && !resultIds.has(id)) {
      return { ok: false, reason: '第 ' + i + ' 条工具调用被保留，但它对应的工具结果被切掉了' };
    }
  }
  return { ok: true };
}

export const SUMMARY_SYSTEM = '你是会话摘要员。只输出摘要正文，不寒暄、不解释、不重写对话。';

export function summaryPrompt(entries, prevSummary) {
  let conversation = renderEntries(entries);
  if (conversation.length > SUMMARY_INPUT_LIMIT) {
    conversation =
      conversation.slice(0, 9000) + `\n……[中段省略 ${conversation.length - SUMMARY_INPUT_LIMIT} 字]……\n` + conversation.slice(-3000);
  }
  let text = [
    '请把下面的对话过程压缩成一份结构化摘要，供后续对话无缝接续。只输出摘要正文，含以下小节（每节一行起，没有内容写「无」）：',
    '1. 目标：用户最初要什么',
    '2. 约束：过程里确定的边界与纪律',
    '3. 进展：已完成 · 进行中 · 受阻（逐条写事实，带数字）',
    '4. 关键决定：已拍板的选择和理由',
    '5. 下一步：紧接着该做什么',
    '6. 关键上下文：后续绕不开的数字/口径/称呼',
    '7. 已读资料累积：此前摘要与本次过程中查过的历史报告/记忆/知识库，按关键词逐条累积（供下次不用重查）',
  ].join('\n');
  const prev = str(prevSummary).trim();
  if (prev) text += '\n\n【上一次摘要（要在此基础上累积，不要丢信息）】\n' + prev;
  return text + '\n\n【待摘要对话】\n' + conversation;
}

const OVERFLOW_WORDS = [
  'context length',
  'context_length',
  'maximum context',
  'too many tokens',
  'token limit',
  'overflow',
  'payload too large',
  'request entity too large',
  '上下文过长',
  '上下文超限',
  '请求太长',
  '内容过长',
];

export function isContextOverflow(failure) {
  const t = errorText(failure).toLowerCase();
  return t !== '' && OVERFLOW_WORDS.some((w) => t.includes(w));
}

export function shortError(failure) {
  return (errorText(failure) || '未知错误').slice(0, 200);
}

// Compacts after a context-overflow refusal and retries once. retryOnce answers {ok, reply} or
// {ok: false, error}; a recovered outcome carries it as `result`.
export async function recoverFromOverflow({ err, entries, keepRecentTokens, prevSummary, llmSummarize, retryOnce }) {
  if (!isContextOverflow(err)) {
    return { action: 'fatal', reason: '不是上下文超限错误，不做压缩恢复（原始错误：' + shortError(err) + '）' };
  }
  const cut = findCutPoint(entries, keepRecentTokens ?? KEEP_RECENT_TOKENS);
  const check = checkCutPoint(entries, cut.firstKeptIndex);
  if (!check.ok) return { action: 'fatal', reason: '自动压缩的切点校验没过：' + check.reason + '。这是程序 bug，请带截图反馈。' };
  let summary;
  try {
    summary = await llmSummarize(summaryPrompt(entries.slice(0, cut.firstKeptIndex), prevSummary));
  } catch (e) {
    return {
      action: 'fatal',
      reason: '自动压缩时摘要没生成出来（' + shortError(e) + '）。素材都在本机，请新开一轮对话再试，或在设置里换上下文更长的模型。',
    };
  }
  let result;
  try {
    result = await retryOnce({ summary, firstKeptEntryId: cut.firstKeptEntryId });
    if (!result || result.ok === false) throw result?.error || '重试仍失败';
  } catch (e) {
    return { action: 'fatal', reason: '压缩后重试了一次仍失败（' + shortError(e) + '）。这次对话先停在这里，请新开一轮再继续。' };
  }
  return { action: 'recovered', summary, firstKeptEntryId: cut.firstKeptEntryId, result };
}

// --- the agent machine ---

export const AGENT_LIMITS = Object.freeze({ maxTurns: 10, maxBudgetTokens: 60000 });
export const AGENT_STATES = Object.freeze(['idle', 'thinking', 'acting', 'observing', 'final', 'terminal']);

const ALLOWED = {
  idle: ['start'],
  thinking: ['model_reply', 'abort', 'fail'],
  acting: ['execute', 'abort', 'fail'],
  observing: ['observed', 'abort', 'fail'],
  final: ['complete', 'abort', 'fail'],
  terminal: [],
};

const ended = (terminal) => ({ state: 'terminal', effects: [], terminal });

export function agentTransition(state, event) {
  if (!AGENT_STATES.includes(state)) fail('状态机收到未知状态「' + state + '」，这是程序 bug。');
  const type = event?.type;
  if (!ALLOWED[state].includes(type)) fail('状态机不允许在「' + state + '」处理事件「' + type + '」，这是程序 bug。');
  if (type === 'abort') return ended('aborted');
  if (type === 'fail') return ended('error');
  switch (state) {
    case 'idle':
      return { state: 'thinking', effects: ['callModel'] };
    case 'thinking':
      return Number(event.toolCalls) > 0 ? { state: 'acting', effects: [] } : { state: 'final', effects: ['finish'] };
    case 'acting':
      return { state: 'observing', effects: ['execTools'] };
    case 'observing': {
      const limits = { ...AGENT_LIMITS, ...(isObject(event.config) ? event.config : {}) };
      if (event.turns >= limits.maxTurns) return ended('max_turns');
      if (event.tokensSpent >= limits.maxBudgetTokens) return ended('budget_exceeded');
      return { state: 'thinking', effects: ['callModel'] };
    }
    default:
      return ended('done');
  }
}

export function createAgentMachine(config) {
  const machine = {
    config: { ...AGENT_LIMITS, ...(isObject(config) ? config : {}) },
    state: 'idle',
    terminal: null,
    turns: 0,
    tokensSpent: 0,
    errorText: '',
    dispatch(event) {
      const t = agentTransition(machine.state, event);
      if (event.type === 'observed') {
        if (typeof event.turns === 'number' && event.turns) machine.turns = event.turns;
        if (typeof event.tokensSpent === 'number' && event.tokensSpent) machine.tokensSpent = event.tokensSpent;
      }
      if (event.type === 'fail') machine.errorText = str(event.reason);
      if (t.terminal) machine.terminal = t.terminal;
      machine.state = t.state;
      return t;
    },
  };
  return machine;
}

export function countTurn(turns, tokensSpent, replyText, results) {
  let spent = tokensSpent + estimateTokens(replyText);
  for (const r of results || []) spent += estimateTokens(r);
  return { turns: turns + 1, tokensSpent: spent };
}

// --- the model call ---

export const DEEP_NEEDS_ROUTE = '深度模式需要模型通道：点右上角「登录」用平台免费额度，或去设置里配一个自己的 Key。';
export const DEEP_CALL_FAILED = '模型调用失败，请重试。';
export const DEEP_TIMEOUT_SEC = 600;
const DEEP_PRESETS = ['deepseek', 'deepseek-r1', 'zhipu', 'qwen', 'openai', 'openrouter'];

const handlers = new Map();
let listening = null;

function ensureListener() {
  if (!listening) {
    listening = listen('llm-delta', (payload) => {
      if (!isObject(payload)) return;
      handlers.get(str(payload.callId))?.(payload);
    }).then(
      () => true,
      () => {
        listening = null;
        return false;
      },
    );
  }
  return listening;
}

function random36(n) {
  let s = '';
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function newDeepCallId() {
  return `a_${Date.now().toString(36)}_${random36(6)}`;
}

function deepMaxTokens(value) {
  const n = typeof value === 'number' ? Math.trunc(value) : parseInt(str(value), 10);
  return Number.isFinite(n) ? Math.min(65536, Math.max(2048, n)) : 16384;
}

function ownRoute(settings) {
  const id = DEEP_PRESETS.includes(settings.preset) ? settings.preset : 'deepseek';
  const row = MODEL_PRESETS.find((p) => p.id === id);
  return {
    base: String(settings.base || row.base).trim(),
    apiKey: settings.apiKey,
    model: String(settings.model || row.model).trim(),
  };
}

// One model call of the loop: the user's own key first, then (when that failed before any piece
// arrived and a login token exists) the managed route; without a key the managed route only. With
// `signal` (an AbortSignal) the wait ends at once when it is aborted: no more pieces are handed on
// and the native call is ended (llm_abandon with its call id).
export async function deepModelCall({ system, user, onDelta, signal } = {}) {
  const stop = stopWatch(signal);
  const callId = newDeepCallId();
  const unwatch = abandonOnAbort(signal, callId);
  try {
    return await Promise.race([stop.promise, modelCall(callId, { system, user, onDelta, signal })]);
  } finally {
    stop.off();
    handlers.delete(callId);
    unwatch();
  }
}

async function modelCall(callId, { system, user, onDelta, signal }) {
  await ensureListener();
  if (signal?.aborted) throw new Error(STOPPED_SENTENCE);
  const state = { streamed: false };
  if (typeof onDelta === 'function') {
    handlers.set(callId, (payload) => {
      const kind = payload.kind === undefined || payload.kind === null ? 'content' : payload.kind;
      const piece = str(payload.delta);
      if (!piece || signal?.aborted) return;
      state.streamed = true;
      if (kind !== 'reasoning') onDelta(piece);
    });
  }
  let settings;
  try {
    settings = readModelSettings();
  } catch {
    settings = {};
  }
  const token = readToken() || '';
  const common = { callId, system: str(system), user: str(user), maxTokens: deepMaxTokens(settings.maxTokens), timeoutSec: DEEP_TIMEOUT_SEC };
  const managed = () => invoke('llm_chat_stream', { ...common, base: API_BASE, apiKey: token, model: MANAGED_MODEL });
  try {
    let reply;
    if (settings.apiKey) {
      try {
        reply = await invoke('llm_chat_stream', { ...common, ...ownRoute(settings) });
      } catch (failure) {
        if (state.streamed || !token || signal?.aborted) throw failure;
        reply = await managed();
      }
    } else {
      if (!token) throw DEEP_NEEDS_ROUTE;
      reply = await managed();
    }
    return str(reply);
  } catch (failure) {
    throw new Error(errorText(failure) || DEEP_CALL_FAILED);
  }
}

// For tests.
export function resetDeepLoop() {
  handlers.clear();
  listening = null;
}

// --- the loop ---

export const DEEP_DISCIPLINE = [
  '## 坚持到底（深度模式纪律）',
  '深度模式里你是干活的 agent，把用户的问题查透、办完再收口：',
  '- 不确定先查再答：先用只读工具查（历史报告/长期记忆/商品知识库/会话账本），查不到换个更短的关键词再查一次；禁止把「我不确定」当结论收口——给出最合理的判断并说明依据。',
  '- 不让用户补充自己能查到的东西：工具查得到的绝不动嘴问；确实缺数据时一次说清缺什么、为什么需要，别挤牙膏式追问。',
  '- 假设写明就继续：按「我按X理解，不对你再纠正」处理，照着干完，不等确认。',
  '- 判断类问题（该不该做X）：答案=判断+依据+怎么验证，一次给全；经营决策仍标「待人工确认」，但不把「要不要我继续分析」当收尾。',
  '- 中途收口只有三种正当理由：问题已答完；轮数/预算到顶（说清查到了哪一步）；工具反复查不到所需数据（说清缺什么）。',
].join('\n');

export function deepSystemPrompt(tools) {
  return CHAT_PROMPT + '\n\n' + DEEP_DISCIPLINE + '\n\n' + toolProtocolText(tools);
}

export function newDeepRunId() {
  return newRunId(RUN_FAMILIES.agent);
}

function journalEntry(runId, entry) {
  let textOf;
  try {
    textOf = JSON.stringify(entry);
  } catch {
    return;
  }
  journalText(runId, textOf);
}

function closeJournal(runId, status, fields) {
  journalEntry(runId, { t: Date.now(), type: status === 'done' ? 'run_done' : 'run_error', terminal: status, ...fields });
}

function nearestAssistantText(tree) {
  let at = tree.activeLeaf ? tree.entries.get(tree.activeLeaf) : null;
  while (at) {
    if (at.type === 'assistant') return str(at.payload.text);
    at = at.parentId ? tree.entries.get(at.parentId) : null;
  }
  return '';
}

// Answers one message with the agent loop; never fails (a failure is a result with status
// "error").
export async function runDeepMode(message, options = {}) {
  const opts = isObject(options) ? options : {};
  const limits = { ...AGENT_LIMITS, ...(isObject(opts.config) ? opts.config : {}) };
  const runId = newDeepRunId();
  const result = { status: 'error', reply: '', runId, turns: 0, tokensSpent: 0, error: '' };
  // what the main model call under way has streamed so far: a stop keeps it in the reply
  let streamedNow = '';
  const onDelta =
    typeof opts.onDelta === 'function'
      ? (piece) => {
          streamedNow += piece;
          opts.onDelta(piece);
        }
      : undefined;
  // the seller's stop: checked before every step, and it ends a model call that is awaited
  const signal = opts.signal && typeof opts.signal === 'object' ? opts.signal : undefined;
  const stopped = () => !!signal?.aborted || (typeof opts.shouldAbort === 'function' && !!opts.shouldAbort());

  let data;
  let tools;
  try {
    data = await prepareToolData();
    tools = buildTools(data);
  } catch (e) {
    result.error = '深度模式初始化失败：' + errorText(e);
    result.reply = '工具数据没准备好（' + result.error + '）。普通对话还能用，请重试一次。';
    closeJournal(runId, 'error', { why: result.error });
    return result;
  }

  const tree = createTree({ runId });
  const append = (type, parentId, payload) => {
    const entry = appendEntry(tree, newEntry(type, parentId, payload));
    journalEntry(runId, entry);
    return entry;
  };
  const system = deepSystemPrompt(tools);
  let machine = null;
  let prevSummary = '';
  let recovered = false;
  let compactedThisStep = false;
  let earlierError = '';

  try {
    append('user', null, { text: str(message) });
    machine = createAgentMachine(limits);
    machine.dispatch({ type: 'start' });
    while (!machine.terminal) {
      if (stopped()) {
        machine.dispatch({ type: 'abort' });
        break;
      }
      if (machine.state === 'thinking') {
        const ctx = replayContext(tree).entries;
        const text = renderEntries(ctx);
        const tokens = estimateTokens(text);
        // One compaction per thinking step at most: a kept part that is itself over the limit is
        // sent as it is, and the overflow recovery stands behind it.
        if (needsCompaction(tokens) && !compactedThisStep) {
          compactedThisStep = true;
          const cut = findCutPoint(ctx, KEEP_RECENT_TOKENS);
          const summary = await deepModelCall({ system: SUMMARY_SYSTEM, user: summaryPrompt(ctx.slice(0, cut.firstKeptIndex), prevSummary), signal });
          journalEntry(runId, appendCompaction(tree, tree.activeLeaf, summary, cut.firstKeptEntryId, tokens));
          prevSummary = summary;
          continue;
        }
        let reply;
        streamedNow = '';
        try {
          reply = await deepModelCall({ system, user: text, onDelta, signal });
        } catch (failure) {
          if (recovered || stopped() || !isContextOverflow(failure)) throw failure;
          recovered = true;
          const outcome = await recoverFromOverflow({
            err: failure,
            entries: replayContext(tree).entries,
            keepRecentTokens: KEEP_RECENT_TOKENS,
            prevSummary,
            llmSummarize: (prompt) => deepModelCall({ system: SUMMARY_SYSTEM, user: prompt, signal }),
            retryOnce: async ({ summary, firstKeptEntryId }) => {
              journalEntry(runId, appendCompaction(tree, tree.activeLeaf, summary, firstKeptEntryId, tokens));
              prevSummary = summary;
              const again = renderEntries(replayContext(tree).entries);
              streamedNow = '';
              return { ok: true, reply: await deepModelCall({ system, user: again, onDelta, signal }) };
            },
          });
          if (outcome.action !== 'recovered') throw new Error(outcome.reason);
          reply = outcome.result.reply;
        }
        compactedThisStep = false;
        // the whole reply is in the tree from here on
        streamedNow = '';
        const calls = parseToolCalls(reply);
        const visible = visibleReply(reply);
        append('assistant', tree.activeLeaf, {
          text: reply,
          visible,
          calls: calls.map((c, i) => ({ callId: 't' + i, name: c.name, arguments: c.arguments })),
        });
        machine.dispatch({ type: 'model_reply', toolCalls: calls.length });
        if (machine.state === 'final') {
          result.reply = visible || reply;
          machine.dispatch({ type: 'complete' });
        }
      } else if (machine.state === 'acting') {
        machine.dispatch({ type: 'execute' });
      } else if (machine.state === 'observing') {
        const assistant = tree.entries.get(tree.activeLeaf);
        const shownTexts = [];
        for (const call of assistant.payload.calls) {
          const callEntry = append('tool_call', tree.activeLeaf, { callId: call.callId, name: call.name, arguments: call.arguments });
          const outcome = await executeTool(tools, call.name, call.arguments, data);
          const shown = outcome.ok ? outcome.data : '失败：' + outcome.error;
          shownTexts.push(shown);
          append('tool_result', callEntry.id, { callId: call.callId, name: call.name, ok: !!outcome.ok, data: shown });
        }
        const counts = countTurn(machine.turns, machine.tokensSpent, assistant.payload.text, shownTexts);
        machine.dispatch({ type: 'observed', ...counts, config: limits });
      } else {
        fail('状态机收到未知状态「' + machine.state + '」，这是程序 bug。');
      }
    }
  } catch (e) {
    earlierError = errorText(e) || '未知错误';
    if (machine && !machine.terminal) {
      try {
        // a step the seller stopped ends the run as stopped, not as failed
        machine.dispatch(stopped() ? { type: 'abort' } : { type: 'fail', reason: earlierError });
      } catch {
        // the machine had ended already
      }
    }
  }

  result.turns = machine ? machine.turns : 0;
  result.tokensSpent = machine ? machine.tokensSpent : 0;
  result.status = machine?.terminal || 'error';
  const last = visibleReply(nearestAssistantText(tree));
  const prefix = last ? last + '\n\n' : '';
  switch (result.status) {
    case 'done':
      break;
    case 'max_turns':
      result.reply = prefix + `（已到深度模式的轮数上限 ${limits.maxTurns} 轮，先停在这里。你可以接着追问，或把方向说得更具体再让我继续查。）`;
      break;
    case 'budget_exceeded':
      result.reply = prefix + '（这次对话占用的上下文预算到顶了，先停在这里。请新开一轮继续，刚才查到的资料已经记在会话里。）';
      break;
    case 'aborted': {
      // what the stopped call had streamed stays under the last finished step, as the seller read it
      const kept = [last, visibleReply(streamedNow)].filter(Boolean).join('\n\n');
      result.reply = (kept ? kept + '\n\n' : '') + '（你停掉了这次深度查询，已查到的都在，随时继续。）';
      break;
    }
    default:
      result.error = machine?.errorText || earlierError || '未知错误';
      result.reply = `这次深度查询中途出了问题：${result.error} 素材都在本机，重试一次或新开一轮都行。`;
  }
  closeJournal(runId, result.status, { turns: result.turns, tokensSpent: result.tokensSpent });
  return result;
}

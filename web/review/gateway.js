// The model gateway: the one way the front end asks a chat model for text. It chooses the route
// (the service's managed model with the login token, or the user's own endpoint and key), joins
// the system prompt with a knowledge pack, streams the answer through llm_chat_stream with the
// pieces routed to their caller by call id, falls back once to a whole reply through llm_chat when
// the stream fails before its first piece, and words failures for the user. It also owns the
// model settings record and the presets the settings dialog offers.
import { invoke, listen } from '../bridge.js';
import { readModelSettings, writeModelSettings, readToken, MODEL_SETTINGS_DEFAULTS } from '../core/storage.js';
import { humanError, errorText } from '../core/errors.js';
import { API_BASE } from '../core/service.js';
import { withKnowledgePack } from './evidence.js';
import { REVIEW_PROMPT, KB_REVIEW } from './prompts.js';
import { skillIndex } from '../agent/skills.js';

// The service's API base (the build's service host); the managed chat route is served under it.
export { API_BASE };
export const MANAGED_MODEL = 'managed';
export const DEFAULT_TIMEOUT_SEC = 600;
export const MAX_TOKENS_CAP = 65536;
export const MAX_TOKENS_FLOOR = 2048;
export const TRANSIENT_RETRY_MS = 1500;

export const LOGIN_SENTENCE = '点右上角「登录」注册个账号就行：新用户免费送 ¥68 平台额度，不用配 Key 也能出报告';
export const INTERRUPTED_SENTENCES = Object.freeze({
  clip: 'AI 挑片中途断开了，稍后重试一般能过。',
  report: '生成报告中途断开了。本场素材都在，请重试。',
});

const preset = (id, name, base, model) => Object.freeze({ id, name, base, model });

export const MODEL_PRESETS = Object.freeze([
  preset('deepseek', 'DeepSeek', 'https://api.deepseek.com/v1', 'deepseek-chat'),
  preset('deepseek-r1', 'DeepSeek Reasoner', 'https://api.deepseek.com/v1', 'deepseek-reasoner'),
  preset('zhipu', '智谱 GLM', 'https://open.bigmodel.cn/api/paas/v4', 'glm-4.5'),
  preset('qwen', '通义千问（兼容模式）', 'https://dashscope.aliyuncs.com/compatible-mode/v1', 'qwen-plus'),
  preset('openai', 'OpenAI', 'https://api.openai.com/v1', 'gpt-4o-mini'),
  preset('openrouter', 'OpenRouter', 'https://openrouter.ai/api/v1', 'deepseek/deepseek-chat'),
  preset('custom', '自定义 / 任意兼容', 'https://your-gateway/v1', 'your-model'),
]);

export function presetRow(id) {
  return MODEL_PRESETS.find((p) => p.id === id) || MODEL_PRESETS[0];
}

// --- the model settings record ---

// The one in-memory record every call reads. It is loaded from storage (the key from the secret
// store) at the first call, after the page has its secrets, and again by loadModelSettings().
export const ModelSettings = { ...MODEL_SETTINGS_DEFAULTS };
let settingsLoaded = false;

export function loadModelSettings() {
  const stored = readModelSettings();
  for (const k of Object.keys(ModelSettings)) delete ModelSettings[k];
  Object.assign(ModelSettings, stored);
  settingsLoaded = true;
  return ModelSettings;
}

// Takes the given members into the record (when given) and writes the whole record.
// Answers whether the settings reached the store (the key goes to the secret store either way).
export function saveModelSettings(changes) {
  const record = modelSettings();
  if (changes && typeof changes === 'object') Object.assign(record, changes);
  return writeModelSettings(record);
}

export function modelSettings() {
  return settingsLoaded ? ModelSettings : loadModelSettings();
}

// For tests: forget the record, the listener and the running calls.
export function resetGateway() {
  for (const k of Object.keys(ModelSettings)) delete ModelSettings[k];
  Object.assign(ModelSettings, MODEL_SETTINGS_DEFAULTS);
  settingsLoaded = false;
  listenerReady = null;
  deltaHandlers.clear();
}

// --- output limit, thinking switch, reasoning models ---

// The output limit: the value (else the settings' maxTokens) read as a base-10 integer, 16384 when
// it is not a number, kept within [max(2048, floor), 65536].
export function clampMaxTokens(value, floor) {
  const v = value === undefined || value === null ? modelSettings().maxTokens : value;
  let n = typeof v === 'number' ? Math.trunc(v) : parseInt(String(v), 10);
  if (!Number.isFinite(n)) n = MODEL_SETTINGS_DEFAULTS.maxTokens;
  const lo = Math.max(MAX_TOKENS_FLOOR, Number(floor) || 0);
  return Math.min(MAX_TOKENS_CAP, Math.max(lo, n));
}

// The Zhipu platform's host, at the start of the address or after a ".", then "/", ":" or the end.
const ZHIPU_HOST = /(?:^|\.)bigmodel\.cn(?:[/:]|$)/i;

// The `thinking` argument for a base: only the Zhipu platform gets one, and only to switch
// thinking off (reasoning "off", or the caller's noThinking unless reasoning is "on").
export function thinkingParam(base, noThinking) {
  const rest = String(base ?? '').replace(/^https?:\/\//i, '');
  if (!ZHIPU_HOST.test(rest)) return null;
  const reasoning = modelSettings().reasoning;
  if (reasoning === 'on') return null;
  if (reasoning === 'off' || noThinking) return { type: 'disabled' };
  return null;
}

export function isReasoningModel(model) {
  const reasoning = modelSettings().reasoning;
  if (reasoning === 'on') return true;
  if (reasoning === 'off') return false;
  return /r1|reasoner|thinking|qz-alpha|hy4/i.test(String(model ?? ''));
}

// --- failures ---

// A sentence the gateway wrote for the user; later wording passes it through unchanged.
export class ModelUserError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ModelUserError';
    this.userFacing = true;
  }
}

// The text of any failure: its message, else the value itself.
export const failureText = errorText;

// Status numbers count only as whole numbers, never as digits inside a longer number.
const STATUS_401 = /(?<![0-9])401(?![0-9])/;
const STATUS_402 = /(?<![0-9])402(?![0-9])/;
const STATUS_403 = /(?<![0-9])403(?![0-9])/;
const STATUS_429 = /(?<![0-9])429(?![0-9])/;
const STATUS_4XX_LOW = /(?<![0-9])40[0-4](?![0-9])/;
const HTTP_5XX = /http (5[0-9]{2})(?![0-9])/i;
const HTTP_4XX = /http (4[0-9]{2})(?![0-9])/i;

const hasAny = (text, words) => words.some((w) => text.includes(w));

// Whether a stream failure before the first piece may still be retried as a whole call when the
// caller asked not to fall back on time-outs, authorisation and quota failures.
export function fallbackAllowed(failure) {
  const t = failureText(failure).toLowerCase();
  if (hasAny(t, ['没返回', '超时', 'timeout', 'timed out', 'unauthorized', 'forbidden', '额度已用完', '免费额度'])) return false;
  if (STATUS_401.test(t) || STATUS_402.test(t) || STATUS_403.test(t)) return false;
  return true;
}

// Whether a failed whole call is worth one more try after a short wait.
export function isTransientModelError(failure) {
  const raw = failureText(failure);
  const t = raw.toLowerCase();
  if (hasAny(t, ['没返回', '超时', 'timeout', 'timed out', '额度已用完', '免费额度'])) return false;
  if (STATUS_4XX_LOW.test(t)) return false;
  if (HTTP_5XX.test(t) || STATUS_429.test(t)) return true;
  if (hasAny(raw, ['网络请求失败', '接口请求失败', '空内容', 'EMPTY_CONTENT'])) return true;
  return hasAny(t, ['connection', 'connect', 'network', 'reset', 'empty_content']);
}

const QUOTA_SENTENCE = '平台免费额度已用完。去设置里配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。';
const AUTH_KEY_SENTENCE = '模型服务拒绝了请求（401）：你配置的模型 Key 或参数可能失效，请到设置检查 Key 和模型名。';
const AUTH_LOGIN_SENTENCE = '平台登录态过期了（401）：点右上角「登录」重新登录即可，不用退出重装。';
const FORBIDDEN_SENTENCE = '模型服务拒绝了请求（403）：请到设置检查模型配置，或稍后再试。';
const RATE_SENTENCE = '模型服务限流了（429）：请求太频繁或并发超限，稍等一两分钟再试。';
const EMPTY_SENTENCE = '模型这次没给出正文（空回复或只有思考过程）。重试一般能过；反复出现请检查模型名，或把「推理兼容」设为「强制关」。';
const TIMEOUT_SENTENCE = '模型接口超时了。再试一次一般能过；反复超时就换个时段，或用更短的素材。';
const NETWORK_SENTENCE = '连不上模型服务，请检查网络后重试。';

// Fixed sentences of the gateway, recognised also when a caller hands back only their text.
const GATEWAY_SENTENCES = new Set([
  LOGIN_SENTENCE,
  INTERRUPTED_SENTENCES.clip,
  INTERRUPTED_SENTENCES.report,
  QUOTA_SENTENCE,
  AUTH_KEY_SENTENCE,
  AUTH_LOGIN_SENTENCE,
  FORBIDDEN_SENTENCE,
  RATE_SENTENCE,
  EMPTY_SENTENCE,
  TIMEOUT_SENTENCE,
  NETWORK_SENTENCE,
]);

// The sentence for the user of a model failure; the first matching rule decides. A refusal (401)
// blames the user's own key when one is in use: the stored one, or `ownKey` when the caller says
// (the settings' connection test sends the form's key, which may not be saved yet).
export function modelErrorText(failure, fallback, { ownKey } = {}) {
  if (failure && typeof failure === 'object' && failure.userFacing === true) return failureText(failure);
  const raw = failureText(failure);
  if (GATEWAY_SENTENCES.has(raw)) return raw;
  const t = raw.toLowerCase();
  let m;
  if (STATUS_402.test(t) || hasAny(t, ['额度已用完', '免费额度'])) return QUOTA_SENTENCE;
  if (STATUS_401.test(t) || t.includes('unauthorized')) {
    return (ownKey ?? !!modelSettings().apiKey) ? AUTH_KEY_SENTENCE : AUTH_LOGIN_SENTENCE;
  }
  if (STATUS_403.test(t) || t.includes('forbidden')) return FORBIDDEN_SENTENCE;
  if (STATUS_429.test(t) || t.includes('too many requests') || /rate[\s\S]?limit/.test(t)) return RATE_SENTENCE;
  if ((m = HTTP_5XX.exec(raw))) return `模型服务暂时出错（HTTP ${m[1]}），稍后重试一般能过。`;
  if (hasAny(t, ['empty_content', '只输出了思考', '返回空内容'])) return EMPTY_SENTENCE;
  if (hasAny(t, ['没返回', '超时', 'timeout', 'timed out'])) return TIMEOUT_SENTENCE;
  if (hasAny(t, ['网络请求失败', 'network', 'failed to fetch', 'load failed', 'tls', 'certificate', 'connection', 'connect'])) {
    return NETWORK_SENTENCE;
  }
  if ((m = HTTP_4XX.exec(raw))) return `模型服务不接受这次请求（HTTP ${m[1]}）：请到设置检查模型名/接口地址。`;
  return humanError(failure, fallback);
}

// --- the call's scope (only chooses the sentence for an interrupted call) ---

// A call's own scope, from its options: "clip" for the workbenches' calls, the report's otherwise.
// Each call carries its own, so calls of two features running at once never borrow each other's.
const interruptedSentence = (opts) => (opts.scope === 'clip' ? INTERRUPTED_SENTENCES.clip : INTERRUPTED_SENTENCES.report);

// --- pieces of running streams ---

const deltaHandlers = new Map();
let listenerReady = null;

function onDelta(payload) {
  if (!payload || typeof payload !== 'object' || payload.callId === undefined || payload.callId === null) return;
  const handler = deltaHandlers.get(String(payload.callId));
  if (handler) handler(payload);
}

// The page's one llm-delta listener, registered before the first call; a failed registration is
// tried again by the next call (the current one works on without pieces).
function ensureListener() {
  if (!listenerReady) {
    listenerReady = listen('llm-delta', onDelta).then(
      () => true,
      () => {
        listenerReady = null;
        return false;
      },
    );
  }
  return listenerReady;
}

function random36(n) {
  let s = '';
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function newCallId() {
  let id;
  do id = `c_${Date.now().toString(36)}_${random36(6)}`;
  while (deltaHandlers.has(id));
  return id;
}

function registerDeltaHandler(callId, options, state) {
  deltaHandlers.set(callId, (payload) => {
    const kind = payload.kind === undefined || payload.kind === null ? 'content' : payload.kind;
    const delta = payload.delta === undefined || payload.delta === null ? '' : String(payload.delta);
    if (delta === '' || options.signal?.aborted) return;
    state.seen = true;
    const cb = kind === 'reasoning' ? options.onReasoning : options.onContent;
    if (typeof cb !== 'function') return;
    try {
      cb(delta);
    } catch (e) {
      console.error('[llm-delta] handler:', e);
    }
  });
}

// --- the call ---

function systemPrompt(options) {
  const packGiven = options.pack !== undefined;
  const system = withKnowledgePack(options.system || REVIEW_PROMPT, packGiven ? options.pack : KB_REVIEW);
  if (packGiven) return system;
  let index = '';
  try {
    index = skillIndex() ?? '';
  } catch (e) {
    console.warn('skill index failed:', e);
  }
  return system + (typeof index === 'string' ? index : '');
}

function outputLimit(minTokens, maxTokensCap) {
  return Math.min(clampMaxTokens(modelSettings().maxTokens, minTokens), Number(maxTokensCap) || MAX_TOKENS_CAP);
}

// Base, key, model and (user's route only) thinking, from the settings at this moment.
function route(noThinking) {
  const s = modelSettings();
  if (!s.apiKey) {
    const token = readToken();
    if (!token) throw new ModelUserError(LOGIN_SENTENCE);
    return { base: API_BASE, apiKey: token, model: MANAGED_MODEL };
  }
  const row = presetRow(s.preset);
  const base = String(s.base || row.base).trim();
  const out = { base, apiKey: s.apiKey, model: String(s.model || row.model).trim() };
  const thinking = thinkingParam(base, noThinking);
  if (thinking !== null) out.thinking = thinking;
  return out;
}

const asReply = (r) => (r === undefined || r === null ? '' : String(r));
const asError = (failure) => (failure instanceof Error ? failure : new Error(failureText(failure)));

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The failure of a call the user stopped.
export const STOPPED_SENTENCE = '已停止等待模型回复。';

// Ends the native call `callId` (llm_abandon) once `signal` is aborted; answers the undo.
export function abandonOnAbort(signal, callId) {
  if (typeof signal?.addEventListener !== 'function') return () => {};
  const abandon = () => {
    Promise.resolve()
      .then(() => invoke('llm_abandon', { callId }))
      .catch(() => {});
  };
  signal.addEventListener('abort', abandon, { once: true });
  return () => signal.removeEventListener('abort', abandon);
}

// A promise that fails with the stop sentence once `signal` is aborted (never without a signal);
// `off` drops the watch.
export function stopWatch(signal) {
  if (!signal || typeof signal.addEventListener !== 'function') return { promise: new Promise(() => {}), off() {} };
  let onAbort = null;
  const promise = new Promise((resolve, reject) => {
    onAbort = () => reject(new ModelUserError(STOPPED_SENTENCE));
    if (signal.aborted) onAbort();
    else signal.addEventListener('abort', onAbort, { once: true });
  });
  return { promise, off: () => signal.removeEventListener('abort', onAbort) };
}

// Asks the model for text, streaming the pieces to onContent / onReasoning; see the module note.
// With `signal` (an AbortSignal) the caller can stop waiting: the call fails at once with
// STOPPED_SENTENCE, no more pieces are handed on and no whole-reply retry follows. The native call
// is ended too (llm_abandon with its call id), so it stops paying for a reply nobody reads.
export async function callLLMStream(user, options) {
  const opts = options && typeof options === 'object' ? options : {};
  const stop = stopWatch(opts.signal);
  try {
    return await Promise.race([stop.promise, streamCall(user, opts, opts.signal)]);
  } finally {
    stop.off();
  }
}

async function streamCall(user, opts, signal) {
  await ensureListener();
  if (signal?.aborted) throw new ModelUserError(STOPPED_SENTENCE);
  const system = systemPrompt(opts);
  const maxTokens = outputLimit(opts.minTokens, opts.maxTokensCap);
  const timeoutSec = Number(opts.timeoutSec) || DEFAULT_TIMEOUT_SEC;
  const target = route(opts.noThinking);
  const callId = newCallId();
  const state = { seen: false };
  registerDeltaHandler(callId, opts, state);
  // a stop ends the native call as well (a failure here leaves it to its own limit)
  const unwatch = abandonOnAbort(signal, callId);
  try {
    try {
      const reply = await invoke('llm_chat_stream', {
        callId,
        ...target,
        system,
        user: asReply(user),
        maxTokens,
        timeoutSec,
        contentOnly: !!opts.contentOnly,
      });
      return asReply(reply);
    } catch (failure) {
      if (signal?.aborted) throw new ModelUserError(STOPPED_SENTENCE);
      if (state.seen || (opts.noTimeoutFallback && !fallbackAllowed(failure))) {
        throw new ModelUserError(modelErrorText(failure, interruptedSentence(opts)));
      }
      return await callLLMWhole(user, system, opts.pack, opts.minTokens, {
        systemBuilt: true,
        maxTokensCap: opts.maxTokensCap,
        timeoutSec,
        contentOnly: opts.contentOnly,
        noThinking: opts.noThinking,
        transientRetry: true,
        callId,
      });
    }
  } finally {
    deltaHandlers.delete(callId);
    unwatch();
  }
}

// One whole-reply request through llm_chat, retried once after 1.5 s when the failure looks
// transient and the caller asks for it. A failure is passed on with the command's own text.
// `callId` (the fallback of a streamed call passes its own) lets a stop end the native call.
export async function callLLMWhole(user, system, pack, minTokens, options) {
  const opts = options && typeof options === 'object' ? options : {};
  const prompt = opts.systemBuilt ? asReply(system) : systemPrompt({ system, pack });
  const args = {
    ...route(opts.noThinking),
    system: prompt,
    user: asReply(user),
    maxTokens: outputLimit(minTokens, opts.maxTokensCap),
    timeoutSec: Number(opts.timeoutSec) || DEFAULT_TIMEOUT_SEC,
    contentOnly: !!opts.contentOnly,
  };
  if (opts.callId) args.callId = String(opts.callId);
  try {
    return asReply(await invoke('llm_chat', args));
  } catch (failure) {
    if (!opts.transientRetry || !isTransientModelError(failure)) throw asError(failure);
  }
  await sleep(TRANSIENT_RETRY_MS);
  try {
    return asReply(await invoke('llm_chat', args));
  } catch (failure) {
    throw asError(failure);
  }
}

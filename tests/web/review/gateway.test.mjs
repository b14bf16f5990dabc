import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import {
  callLLMStream,
  clampMaxTokens,
  thinkingParam,
  modelErrorText,
  fallbackAllowed,
  isTransientModelError,
  isReasoningModel,
  loadModelSettings,
  saveModelSettings,
  resetGateway,
  ModelSettings,
  MODEL_PRESETS,
  API_BASE,
  LOGIN_SENTENCE,
  ModelUserError,
  STOPPED_SENTENCE,
} from '../../../web/review/gateway.js';
import { REVIEW_PROMPT, KB_REVIEW, KB_FALSIFY } from '../../../web/review/prompts.js';

let page;

function useSettings(settings = {}, { apiKey = '', token = '' } = {}) {
  localStorage.setItem('velkor_settings', JSON.stringify(settings));
  setSecret('apiKey', apiKey);
  setSecret('token', token);
  loadModelSettings();
}

const llmCalls = () => page.bridge.calls.filter((c) => c.name.startsWith('llm_'));
const rejection = async (promise) => {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('expected a rejection');
};

beforeEach(() => {
  page = openPage();
  resetGateway();
});
afterEach(() => {
  mock.timers.reset();
  resetGateway();
  closePage();
});

test('the seven presets in order; an unknown preset id uses the first row', async () => {
  assert.deepEqual(
    MODEL_PRESETS.map((p) => [p.id, p.model]),
    [
      ['deepseek', 'deepseek-chat'],
      ['deepseek-r1', 'deepseek-reasoner'],
      ['zhipu', 'glm-4.5'],
      ['qwen', 'qwen-plus'],
      ['openai', 'gpt-4o-mini'],
      ['openrouter', 'deepseek/deepseek-chat'],
      ['custom', 'your-model'],
    ],
  );
  for (const p of MODEL_PRESETS) assert.ok(p.base.startsWith('https://'), p.id);
  useSettings({ preset: 'gone', base: '', model: '' }, { apiKey: 'sk-1' });
  page.bridge.handlers.llm_chat_stream = () => 'ok';
  assert.equal(await callLLMStream('hi', { pack: null }), 'ok');
  const args = llmCalls()[0].args;
  assert.equal(args.base, 'https://api.deepseek.com/v1');
  assert.equal(args.model, 'deepseek-chat');
  assert.equal(args.apiKey, 'sk-1');
});

test('settings: stored members over the defaults, the key from the secret store; save writes the record', () => {
  localStorage.setItem('velkor_settings', '{"preset":"qwen","extra":1}');
  setSecret('apiKey', 'sk-9');
  loadModelSettings();
  assert.equal(ModelSettings.preset, 'qwen');
  assert.equal(ModelSettings.reasoning, 'auto');
  assert.equal(ModelSettings.maxTokens, 16384);
  assert.equal(ModelSettings.extra, 1);
  assert.equal(ModelSettings.apiKey, 'sk-9');
  localStorage.setItem('velkor_settings', 'not json');
  loadModelSettings();
  assert.equal(ModelSettings.preset, 'deepseek');
  saveModelSettings({ model: 'glm-4.5', apiKey: 'sk-2' });
  const stored = JSON.parse(localStorage.getItem('velkor_settings'));
  assert.equal(stored.model, 'glm-4.5');
  assert.equal('apiKey' in stored, false, 'the key never goes to local storage');
  assert.equal(ModelSettings.apiKey, 'sk-2');
});

test('clampMaxTokens: settings value, floor and ceiling', () => {
  const cases = [
    // [settings maxTokens, floor, expected]
    [1000, undefined, 2048],
    ['many', undefined, 16384],
    [90000, undefined, 65536],
    ['12000 tokens', undefined, 12000],
    [16384, 9000, 16384],
    [4000, 9000, 9000],
    [4000, 100000, 65536],
    [-5, undefined, 2048],
  ];
  for (const [max, floor, want] of cases) {
    useSettings({ maxTokens: max });
    assert.equal(clampMaxTokens(undefined, floor), want, `${max} / ${floor}`);
  }
  assert.equal(clampMaxTokens('3000'), 3000, 'a given value wins over the settings');
});

test('the output limit of a call: minTokens as floor, maxTokensCap as ceiling', async () => {
  useSettings({}, { apiKey: 'sk' });
  page.bridge.handlers.llm_chat_stream = () => 'ok';
  const cases = [
    [{}, 16384],
    [{ minTokens: 9000 }, 16384],
    [{ maxTokensCap: 5000 }, 5000],
    [{ minTokens: 20000, maxTokensCap: 16384 }, 16384],
  ];
  for (const [opts, want] of cases) {
    page.bridge.calls.length = 0;
    await callLLMStream('x', { ...opts, pack: null });
    assert.equal(llmCalls()[0].args.maxTokens, want, JSON.stringify(opts));
  }
});

test('thinkingParam: only the Zhipu host gets a switch, and only to turn thinking off', () => {
  const zhipu = 'https://open.bigmodel.cn/api/paas/v4';
  const cases = [
    // [base, reasoning, noThinking, expected]
    [zhipu, 'auto', false, null],
    [zhipu, 'auto', true, { type: 'disabled' }],
    [zhipu, 'off', false, { type: 'disabled' }],
    [zhipu, 'on', true, null],
    ['HTTPS://Open.BigModel.CN/api/paas/v4', 'off', false, { type: 'disabled' }],
    ['https://bigmodel.cn:8443/v4', 'off', false, { type: 'disabled' }],
    ['open.bigmodel.cn', 'off', false, { type: 'disabled' }],
    ['https://notbigmodel.cn/v4', 'off', true, null],
    ['https://bigmodel.cn.example.com/v4', 'off', true, null],
    ['https://api.deepseek.com/v1', 'off', true, null],
  ];
  for (const [base, reasoning, noThinking, want] of cases) {
    useSettings({ reasoning });
    assert.deepEqual(thinkingParam(base, noThinking), want, `${base} ${reasoning} ${noThinking}`);
  }
});

test('thinking reaches the user route on the Zhipu host; the managed route never gets it', async () => {
  page.bridge.handlers.llm_chat_stream = () => 'ok';
  useSettings({ preset: 'zhipu', reasoning: 'auto' }, { apiKey: 'zk' });
  await callLLMStream('x', { pack: null, noThinking: true });
  await callLLMStream('x', { pack: null });
  useSettings({ preset: 'zhipu', reasoning: 'off' }, { token: 'tok' });
  await callLLMStream('x', { pack: null, noThinking: true });
  const [a, b, c] = llmCalls().map((x) => x.args);
  assert.deepEqual(a.thinking, { type: 'disabled' });
  assert.equal('thinking' in b, false);
  assert.equal(c.base, API_BASE);
  assert.equal(c.apiKey, 'tok');
  assert.equal(c.model, 'managed');
  assert.equal('thinking' in c, false);
});

test('isReasoningModel follows the reasoning switch, else the model name', () => {
  const cases = [
    ['auto', 'deepseek-reasoner', true],
    ['auto', 'DeepSeek-R1', true],
    ['auto', 'glm-4.5-thinking', true],
    ['auto', 'gpt-4o-mini', false],
    ['on', 'gpt-4o-mini', true],
    ['off', 'deepseek-reasoner', false],
  ];
  for (const [reasoning, model, want] of cases) {
    useSettings({ reasoning });
    assert.equal(isReasoningModel(model), want, `${reasoning} ${model}`);
  }
});

test('no key and no login: the login sentence, and no chat command is invoked', async () => {
  useSettings();
  page.bridge.handlers.llm_chat_stream = () => 'never';
  const e = await rejection(callLLMStream('x'));
  assert.equal(e.message, LOGIN_SENTENCE);
  assert.equal(llmCalls().length, 0);
  // the gateway's own sentence passes through later wording unchanged
  assert.equal(modelErrorText(e, '兜底'), LOGIN_SENTENCE);
  assert.equal(modelErrorText(LOGIN_SENTENCE, '兜底'), LOGIN_SENTENCE);
});

test('the system prompt: absent pack adds KB_REVIEW and the skills index (empty: every skill is built in); null or "" adds nothing', async () => {
  useSettings({}, { apiKey: 'sk' });
  page.bridge.handlers.llm_chat_stream = () => 'ok';
  await callLLMStream('x');
  await callLLMStream('x', { pack: null });
  await callLLMStream('x', { pack: '  ' });
  await callLLMStream('x', { system: 'VERIFY', pack: KB_FALSIFY });
  const [a, b, c, d] = llmCalls().map((x) => x.args.system);
  assert.ok(a.startsWith(REVIEW_PROMPT + '\n\n---\n\n# 知识基座'));
  assert.ok(a.includes(KB_REVIEW.trim()));
  assert.ok(a.endsWith(KB_REVIEW.trim()));
  assert.equal(b, REVIEW_PROMPT);
  assert.equal(c, REVIEW_PROMPT);
  assert.ok(d.startsWith('VERIFY\n\n---\n\n'));
  assert.ok(d.endsWith(KB_FALSIFY.trim()));
});

test('pieces are routed by call id: two calls at once never cross, and reasoning goes to onReasoning', async () => {
  useSettings({}, { apiKey: 'sk' });
  const pending = [];
  page.bridge.handlers.llm_chat_stream = (args) => {
    // the listener exists before the first command is invoked
    assert.equal(page.bridge.listenerCount('llm-delta'), 1);
    const d = deferred();
    pending.push({ id: args.callId, d });
    return d.promise;
  };
  const got = { a: [], b: [] };
  const pa = callLLMStream('a', { pack: null, onContent: (t) => got.a.push('c:' + t), onReasoning: (t) => got.a.push('r:' + t) });
  const pb = callLLMStream('b', { pack: null, onContent: (t) => got.b.push('c:' + t) });
  await flush();
  assert.equal(pending.length, 2);
  const [ca, cb] = pending;
  assert.notEqual(ca.id, cb.id);
  assert.match(ca.id, /^c_[0-9a-z]+_[0-9a-z]{1,6}$/);
  const emit = (payload) => page.bridge.emit('llm-delta', payload);
  emit({ callId: cb.id, kind: 'content', delta: 'B1' });
  emit({ callId: ca.id, kind: 'reasoning', delta: '想' });
  emit({ callId: ca.id, delta: 'A1' }); // no kind: content
  emit({ callId: ca.id, kind: 'content', delta: '' }); // empty: dropped
  emit({ callId: 'c_other', kind: 'content', delta: 'X' });
  emit({ kind: 'content', delta: 'no id' });
  emit(null);
  ca.d.resolve('A');
  cb.d.resolve(null);
  assert.equal(await pa, 'A');
  assert.equal(await pb, '', 'an absent result gives the empty text');
  emit({ callId: ca.id, kind: 'content', delta: 'late' });
  assert.deepEqual(got, { a: ['r:想', 'c:A1'], b: ['c:B1'] });
  assert.equal(page.bridge.listenerCount('llm-delta'), 1, 'one listener for the page');
});

test('a stream that fails before any piece falls back to llm_chat; a 503 there is retried once after 1.5 s', async () => {
  useSettings({}, { apiKey: 'sk' });
  mock.timers.enable({ apis: ['setTimeout'] });
  const fail503 = '接口返回 HTTP 503 Service Unavailable: busy';
  page.bridge.handlers.llm_chat_stream = () => {
    throw fail503;
  };
  const whole = [() => { throw fail503; }, () => 'second try'];
  page.bridge.handlers.llm_chat = () => whole.shift()();
  const p = callLLMStream('x', { pack: null, minTokens: 9000, timeoutSec: 120, contentOnly: true });
  await flush();
  assert.deepEqual(llmCalls().map((c) => c.name), ['llm_chat_stream', 'llm_chat']);
  mock.timers.tick(1499);
  await flush();
  assert.equal(llmCalls().length, 2);
  mock.timers.tick(1);
  assert.equal(await p, 'second try');
  const [stream, first, second] = llmCalls().map((c) => c.args);
  // the same arguments, the call id too: a stop during the fallback ends its native call
  assert.deepEqual(first, stream, 'the fallback sends the stream call arguments');
  assert.deepEqual(second, first);
  assert.equal(first.timeoutSec, 120);
  assert.equal(first.contentOnly, true);
});

test('a failed retry is final, with the command text unchanged', async () => {
  useSettings({}, { apiKey: 'sk' });
  mock.timers.enable({ apis: ['setTimeout'] });
  page.bridge.handlers.llm_chat_stream = () => {
    throw '接口请求失败: connection reset';
  };
  const texts = ['接口返回 HTTP 502 Bad Gateway: a', '接口返回 HTTP 503 Service Unavailable: b', 'never'];
  page.bridge.handlers.llm_chat = () => {
    throw texts.shift();
  };
  const p = rejection(callLLMStream('x', { pack: null }));
  await flush();
  mock.timers.tick(1500);
  const e = await p;
  assert.equal(e.message, '接口返回 HTTP 503 Service Unavailable: b');
  assert.equal(llmCalls().length, 3);
});

test('fallback failures that are not transient are not retried', async () => {
  useSettings({}, { apiKey: 'sk' });
  for (const text of ['接口 600 秒都没返回。这场内容可能太长或模型在深度思考——去设置里把超时调大，或换个更快的模型', '接口返回 HTTP 404 Not Found: no model']) {
    page.bridge.calls.length = 0;
    page.bridge.handlers.llm_chat_stream = () => {
      throw '接口请求失败: connect error';
    };
    page.bridge.handlers.llm_chat = () => {
      throw text;
    };
    const e = await rejection(callLLMStream('x', { pack: null }));
    assert.equal(e.message, text);
    assert.equal(llmCalls().length, 2, text);
  }
});

test('after a piece was seen (also reasoning only) a failure never falls back', async () => {
  useSettings({}, { apiKey: 'sk' });
  page.bridge.handlers.llm_chat = () => 'must not run';
  page.bridge.handlers.llm_chat_stream = (args) => {
    page.bridge.emit('llm-delta', { callId: args.callId, kind: 'reasoning', delta: '先想想' });
    throw '接口流中断: error decoding response body';
  };
  const e = await rejection(callLLMStream('x', { pack: null }));
  assert.equal(e.message, '生成报告中途断开了。本场素材都在，请重试。');
  const e2 = await rejection(callLLMStream('x', { pack: null, scope: 'clip' }));
  assert.equal(e2.message, 'AI 挑片中途断开了，稍后重试一般能过。');
  page.bridge.handlers.llm_chat_stream = (args) => {
    page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: '一半' });
    throw '接口 600 秒内没输出完，超时断开（流式读取超时）';
  };
  const e3 = await rejection(callLLMStream('x', { pack: null }));
  assert.equal(e3.message, '模型接口超时了。再试一次一般能过；反复超时就换个时段，或用更短的素材。');
  assert.equal(llmCalls().filter((c) => c.name === 'llm_chat').length, 0);
  assert.equal(modelErrorText(e, '兜底'), e.message, 'an already worded failure keeps its sentence');
});

test('noTimeoutFallback: time-out, authorisation and quota failures are worded at once; others still fall back', async () => {
  useSettings({}, { apiKey: 'sk' });
  page.bridge.handlers.llm_chat = () => 'whole';
  const cases = [
    ['接口 300 秒都没返回。这场内容可能太长或模型在深度思考——去设置里把超时调大，或换个更快的模型', '模型接口超时了。再试一次一般能过；反复超时就换个时段，或用更短的素材。'],
    ['接口返回 HTTP 401 Unauthorized: bad key', '模型服务拒绝了请求（401）：你配置的模型 Key 或参数可能失效，请到设置检查 Key 和模型名。'],
    ['接口返回 HTTP 402 Payment Required: 免费额度', '平台免费额度已用完。去设置里配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。'],
    ['接口返回 HTTP 503 Service Unavailable: busy', 'whole'],
  ];
  for (const [failure, want] of cases) {
    page.bridge.handlers.llm_chat_stream = () => {
      throw failure;
    };
    const p = callLLMStream('x', { pack: null, noTimeoutFallback: true });
    if (want === 'whole') assert.equal(await p, 'whole');
    else assert.equal((await rejection(p)).message, want, failure);
  }
});

test('a listener that cannot be registered leaves the call working; the next call registers it', async () => {
  useSettings({}, { apiKey: 'sk' });
  const realListen = page.bridge.listen.bind(page.bridge);
  let refuse = true;
  page.bridge.listen = (event, cb) => (refuse ? Promise.reject('no events') : realListen(event, cb));
  page.bridge.handlers.llm_chat_stream = () => 'whole text';
  assert.equal(await callLLMStream('x', { pack: null }), 'whole text');
  assert.equal(page.bridge.listenerCount('llm-delta'), 0);
  refuse = false;
  await callLLMStream('x', { pack: null });
  await callLLMStream('x', { pack: null });
  assert.equal(page.bridge.listenerCount('llm-delta'), 1);
});

test('failure classes', () => {
  const cases = [
    // [text, fallbackAllowed, isTransient]
    ['接口 600 秒都没返回。', false, false],
    ['Request timed out', false, false],
    ['接口返回 HTTP 401 Unauthorized: x', false, false],
    ['接口返回 HTTP 403 Forbidden: x', false, false],
    // a refusal worded without its status number
    ['接口返回 Forbidden: this key may not use the model', false, false],
    ['接口返回 HTTP 500 Internal Server Error: id 4021', true, true],
    ['接口返回 HTTP 500 Internal Server Error: ts 14035', true, true],
    ['接口返回 HTTP 429 Too Many Requests: slow down', true, true],
    ['接口返回 HTTP 404 Not Found: x', true, false],
    ['网络请求失败: dns', true, true],
    ['接口请求失败: Connection refused', true, true],
    ['模型返回空内容，请检查模型名是否正确', true, true],
    ['EMPTY_CONTENT：模型只输出了思考过程、没给正文（多半是思考把输出额度吃光了）', true, true],
    ['接口响应解析失败: expected value', true, false],
  ];
  for (const [text, fallback, transient] of cases) {
    assert.equal(fallbackAllowed(text), fallback, 'fallbackAllowed ' + text);
    assert.equal(isTransientModelError(new Error(text)), transient, 'transient ' + text);
  }
});

test('modelErrorText with and without a key of the user', () => {
  const quota = '平台免费额度已用完。去设置里配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。';
  const keyAuth = '模型服务拒绝了请求（401）：你配置的模型 Key 或参数可能失效，请到设置检查 Key 和模型名。';
  const loginAuth = '平台登录态过期了（401）：点右上角「登录」重新登录即可，不用退出重装。';
  const network = '连不上模型服务，请检查网络后重试。';
  const cases = [
    // [text, with key, without key]
    ['接口返回 HTTP 402 Payment Required: x', quota, quota],
    ['额度已用完', quota, quota],
    ['接口返回 HTTP 401 Unauthorized: x', keyAuth, loginAuth],
    ['invalid token: unauthorized', keyAuth, loginAuth],
    ['接口返回 HTTP 403 Forbidden: x', '模型服务拒绝了请求（403）：请到设置检查模型配置，或稍后再试。', null],
    ['接口返回 HTTP 429 Too Many Requests: x', '模型服务限流了（429）：请求太频繁或并发超限，稍等一两分钟再试。', null],
    ['rate-limit reached', '模型服务限流了（429）：请求太频繁或并发超限，稍等一两分钟再试。', null],
    ['接口返回 HTTP 503 Service Unavailable: x', '模型服务暂时出错（HTTP 503），稍后重试一般能过。', null],
    // a status inside a longer number is not that status
    ['接口返回 HTTP 500 Internal Server Error: {"id":"a4021"}', '模型服务暂时出错（HTTP 500），稍后重试一般能过。', null],
    ['模型返回空内容，请检查模型名是否正确', '模型这次没给出正文（空回复或只有思考过程）。重试一般能过；反复出现请检查模型名，或把「推理兼容」设为「强制关」。', null],
    ['接口 600 秒内没输出完，超时断开（流式读取超时）', '模型接口超时了。再试一次一般能过；反复超时就换个时段，或用更短的素材。', null],
    ['网络请求失败: dns', network, null],
    ['接口流中断: tls handshake eof', network, null],
    ['接口返回 HTTP 404 Not Found: x', '模型服务不接受这次请求（HTTP 404）：请到设置检查模型名/接口地址。', null],
    ['推送流式增量失败: closed', '兜底句', null],
  ];
  for (const [text, withKey, withoutKey] of cases) {
    useSettings({}, { apiKey: 'sk' });
    assert.equal(modelErrorText(text, '兜底句'), withKey, 'key: ' + text);
    useSettings({}, { apiKey: '' });
    assert.equal(modelErrorText(new Error(text), '兜底句'), withoutKey ?? withKey, 'no key: ' + text);
  }
  assert.equal(modelErrorText(new ModelUserError('登录没成功的账号句子'), 'x'), '登录没成功的账号句子');
});

test('a stop ends the native call as well: the stalled stream, or its whole-reply fallback, is abandoned by its call id', async () => {
  useSettings({}, { apiKey: 'sk' });
  page.bridge.handlers.llm_abandon = () => null;
  const abandoned = () => llmCalls().filter((c) => c.name === 'llm_abandon').map((c) => c.args);
  const cases = [
    { stream: () => new Promise(() => {}), whole: () => 'never', calls: ['llm_chat_stream'] },
    {
      stream: () => {
        throw '接口请求失败: connection reset';
      },
      whole: () => new Promise(() => {}),
      calls: ['llm_chat_stream', 'llm_chat'],
    },
  ];
  for (const c of cases) {
    page.bridge.handlers.llm_chat_stream = c.stream;
    page.bridge.handlers.llm_chat = c.whole;
    const before = llmCalls().length;
    const stop = new AbortController();
    const call = rejection(callLLMStream('x', { pack: null, signal: stop.signal }));
    await flush();
    const made = llmCalls().slice(before);
    assert.deepEqual(made.map((m) => m.name), c.calls);
    const callId = made[0].args.callId;
    assert.ok(callId);
    assert.equal(made.at(-1).args.callId, callId);
    assert.deepEqual(abandoned(), [], 'not before the stop');
    stop.abort();
    assert.equal((await call).message, STOPPED_SENTENCE);
    await flush();
    assert.deepEqual(abandoned(), [{ callId }]);
    page.bridge.calls.length = 0;
  }
  // a call that has answered is not abandoned by a later stop
  page.bridge.handlers.llm_chat_stream = () => 'ok';
  const stop = new AbortController();
  assert.equal(await callLLMStream('x', { pack: null, signal: stop.signal }), 'ok');
  stop.abort();
  await flush();
  assert.deepEqual(abandoned(), []);
});

test("two calls of different features at once: each failure is told in its own call's words", async () => {
  useSettings({}, { apiKey: 'sk' });
  // the page as it runs: the gateway registered for the shell, the clip workbench's host over it
  await import('../../../web/review/index.js');
  const { workbenchHost } = await import('../../../web/app/hosts.js');
  const clipHeld = deferred();
  page.bridge.handlers.llm_chat = () => 'must not run';
  page.bridge.handlers.llm_chat_stream = (args) => {
    page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: '一半' });
    if (args.system.startsWith('挑片')) return clipHeld.promise;
    throw '接口流中断: error decoding response body';
  };
  const clipCall = rejection(workbenchHost('clip').callLLMStream('这场的素材', { system: '挑片' }));
  await flush();
  // the review's stream breaks while the clip selection's call is out
  const review = await rejection(callLLMStream('逐字稿', { pack: null }));
  assert.equal(review.message, '生成报告中途断开了。本场素材都在，请重试。');
  clipHeld.reject('接口流中断: error decoding response body');
  assert.equal((await clipCall).message, 'AI 挑片中途断开了，稍后重试一般能过。');
  // and the other way round: a review call out while the clip call breaks
  const reviewHeld = deferred();
  page.bridge.handlers.llm_chat_stream = (args) => {
    page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: '一半' });
    if (!args.system.startsWith('挑片')) return reviewHeld.promise;
    throw '接口流中断: error decoding response body';
  };
  const reviewCall = rejection(callLLMStream('逐字稿', { pack: null }));
  await flush();
  const clip = await rejection(workbenchHost('clip').callLLMStream('这场的素材', { system: '挑片' }));
  assert.equal(clip.message, 'AI 挑片中途断开了，稍后重试一般能过。');
  reviewHeld.reject('接口流中断: error decoding response body');
  assert.equal((await reviewCall).message, '生成报告中途断开了。本场素材都在，请重试。');
});

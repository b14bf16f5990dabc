import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import { syncService } from '../history/sync_service.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { contentHash } from '../../../web/core/hash.js';
import { getCurrentRun } from '../../../web/core/records.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { VERIFY_PROMPT, SCORE_PROMPT } from '../../../web/review/prompts.js';
import { loadRecordLists, getHistory, getMemory } from '../../../web/history/store.js';
import { installHistoryList } from '../../../web/history/list.js';
import { runReview, reviewRequest, resetReview, TEXTS } from '../../../web/run/review.js';
import { analyze, typedReviewRequest } from '../../../web/composer/send.js';
import { resetWork, activeWork } from '../../../web/core/work.js';
import { broadcastOf } from '../../../web/core/broadcast.js';
import { routeText } from '../../../web/composer/route.js';
import { retryFalsify, updateEntryVerdict, showVerdictCard, resetRetry } from '../../../web/run/verdict.js';
import '../../../web/run/index.js';

let page;
let seen;
// what the review is handed besides its request: the step marker and the quota reader
let deps;

const TRANSCRIPT = '2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。';
const REPORT = [
  '### 一句话结论',
  '开场讲价让留人变好',
  '### 三判断',
  '- 价格锚点有效',
  '### 行动项',
  '- 【负责人：运营】上架新款；验证：次日看点击率',
  '### 合规红线',
  '- 未发现',
].join('\n');

// A fake model: the report streams in pieces (reasoning first), the verification and the score
// answer whole. Each reply can be replaced per test.
function fakeModel(over = {}) {
  const replies = { report: REPORT, verify: 'Verdict: DEBT\n有一处口径没写清。', score: '人话: 12/50（黑话 2 · 句长 3 · 不直接 2 · 冗余 3 · AI味 2）\n- 句子偏长', ...over };
  const calls = [];
  const handler = async (args) => {
    const kind = args.system.startsWith(VERIFY_PROMPT) ? 'verify' : args.system.startsWith(SCORE_PROMPT) ? 'score' : 'report';
    calls.push({ kind, args });
    const reply = replies[kind];
    if (typeof reply === 'function') return reply(args);
    if (kind === 'report') {
      page.bridge.emit('llm-delta', { callId: args.callId, kind: 'reasoning', delta: '先看数据' });
      for (let i = 0; i < reply.length; i += 40) page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: reply.slice(i, i + 40) });
    }
    return reply;
  };
  page.bridge.handlers.llm_chat_stream = handler;
  page.bridge.handlers.llm_chat = handler;
  return calls;
}

async function useRoute({ apiKey = 'sk-own', token = '' } = {}) {
  await setSecret('apiKey', apiKey);
  await setSecret('token', token);
  loadModelSettings();
}

function journal() {
  return page.bridge.calls.filter((c) => c.name === 'journal_append').map((c) => JSON.parse(c.args.event));
}
const journalTypes = () => journal().map((e) => e.type);
const artifacts = () => page.bridge.calls.filter((c) => c.name === 'artifact_write').map((c) => c.args.name);
const alertText = () => document.getElementById('alertBox')?.textContent ?? '';

// A typed text reviewed as the composer's send builds its request, with the test's step marker
// and quota reader passed along.
async function send(text) {
  document.getElementById('fTranscript').value = text;
  await runReview(typedReviewRequest(text.trim()), deps);
  await flush();
}

beforeEach(async () => {
  resetWork();
  page = openPage();
  resetGateway();
  resetReview();
  resetRetry();
  loadRecordLists();
  installHistoryList();
  seen = [];
  const note = (name) => (...args) => {
    seen.push([name, ...args]);
  };
  deps = {
    setStep: note('setStep'),
    refreshQuota: async () => {
      seen.push(['refreshQuota']);
      return null;
    },
  };
  await useRoute();
});
afterEach(() => {
  closePage();
});

test('the routing table', () => {
  const long = 'x'.repeat(60);
  const cases = [
    ['   ', {}, 'empty'],
    ['结束诊断', { diagnosisActive: true }, 'diagnosis-end'],
    ['复盘', { diagnosisActive: true }, 'diagnosis-turn'],
    ['诊断', {}, 'diagnosis-start'],
    ['生意诊断', {}, 'diagnosis-start'],
    ['帮我诊断' + long, {}, 'diagnosis-start'],
    ['诊断一下', {}, 'chat'],
    ['剪辑', {}, 'clip'],
    ['切片', {}, 'clip'],
    ['剪辑一下', {}, 'chat'],
    ['带货视频', {}, 'studio'],
    ['复盘', {}, 'review'],
    ['复盘一下昨天', {}, 'review'],
    ['复盘竞品 岩序', {}, 'competitor'],
    ['复盘竞品' + 'y'.repeat(56), {}, 'review'],
    ['y'.repeat(59), {}, 'chat'],
    ['y'.repeat(60), {}, 'review'],
  ];
  for (const [text, opts, to] of cases) assert.equal(routeText(text, opts).to, to, text);
  assert.equal(routeText('  复盘竞品  岩序户外 旗舰  ').name, '岩序户外');
});

test('a review: streamed report, verdict, history, memory, ledger, score; no quota read with an own key', async () => {
  const calls = fakeModel();
  await send(TRANSCRIPT);
  assert.deepEqual(calls.map((c) => c.kind), ['report', 'verify', 'score']);
  assert.ok(calls[1].args.user.startsWith('## 逐字稿与后台数据\n## 逐字稿\n' + TRANSCRIPT));
  assert.ok(calls[1].args.user.endsWith('\n\n## 刚生成的报告\n' + REPORT));
  assert.equal(calls[2].args.user, '## 待评分报告\n' + REPORT);

  assert.deepEqual(journalTypes(), ['run_start', 'context_budget', 'transcript_saved', 'report_saved', 'falsify_started', 'falsify_done', 'run_done']);
  const j = journal();
  assert.deepEqual(j[2].hash, contentHash(TRANSCRIPT));
  assert.deepEqual(j[3], { ...j[3], hash: contentHash(REPORT), len: REPORT.length });
  assert.equal(j[6].tag, 'DEBT');
  assert.equal(getCurrentRun(), null);
  assert.deepEqual(artifacts(), ['transcript', 'report']);

  const [entry] = getHistory();
  assert.equal(entry.body, REPORT);
  assert.deepEqual(entry.verdict, {
    tag: 'DEBT',
    text: 'Verdict: DEBT\n有一处口径没写清。',
    reportHash: contentHash(REPORT),
    transcriptHash: contentHash(TRANSCRIPT),
    backendHash: contentHash(''),
  });
  assert.deepEqual(entry.plain, { total: 12, dims: { 黑话: 2, 句长: 3, 不直接: 2, 冗余: 3, AI味: 2 }, issues: ['句子偏长'] });
  assert.deepEqual(entry.lang, { jargon: 0, metaphor: 0, emoji: 0, tilde: 0 });
  assert.deepEqual(JSON.parse(localStorage.getItem('ve_hist'))[0].plain.total, 12);
  assert.ok(!getMemory().some((m) => m.kind === 'behavior'), 'a DEBT report keeps only figures');

  // the page: the report view in place of the card, the verdict, the plain line, the ledger card
  const doc = document.querySelector('#chatBody .rd-doc');
  assert.ok(doc);
  assert.equal(document.querySelector('#chatBody .think-box'), null);
  assert.equal(doc.querySelector('.rd-verdict-line .verdict-badge').textContent, 'DEBT');
  assert.match(doc.querySelector('.rd-plain-line').textContent, /人话及格 · 五维扣分 12\/50/);
  assert.deepEqual([...doc.querySelectorAll('.rd-bar button')].map((b) => b.textContent), ['生成分享图', '导出 Excel', '换个场次复盘', '重新独立复核']);
  assert.equal(doc.querySelector('.rd-cost'), null);
  const ledger = [...document.querySelectorAll('#chatBody .msg.report .who')].map((w) => w.textContent);
  assert.ok(ledger.includes('行动项台账'));
  assert.equal(JSON.parse(localStorage.getItem('ve_actions'))[0].verdictTag, 'DEBT');

  assert.deepEqual(
    seen.filter((s) => s[0] === 'setStep').map((s) => s.slice(1, 3)),
    [['生成报告', 'running'], ['生成报告', 'ok'], ['独立复核', 'running'], ['独立复核', 'ok']],
  );
  assert.ok(!seen.some((s) => s[0] === 'refreshQuota'));
  assert.ok(!page.bridge.calls.some((c) => c.name === 'api_quota'));
  assert.equal(alertText(), '报告已生成 ✓');
  assert.equal(pageState.rawTranscript, TRANSCRIPT);
  const events = page.bridge.calls.filter((c) => c.name === 'append_event_log').map((c) => c.args.event.event);
  assert.ok(events.includes('report_ok') && events.includes('actions_stored'));
});

test('with a login the entry keeps its language counts and score when a sync push runs meanwhile', async () => {
  const svc = syncService({});
  Object.assign(page.bridge.handlers, svc.handlers);
  await useRoute({ apiKey: 'sk-own', token: 'tok' });
  svc.holdPuts = true;
  const puts = () => svc.log.filter((x) => x === 'PUT').length;
  fakeModel({
    // the score comes back while the follow-up push (it read the service's copy of the entry)
    // waits for its reply
    verify: 'Verdict: PASS\n口径都对得上。',
    score: async () => {
      for (let i = 0; puts() < 1 && i < 100; i++) await flush();
      svc.release();
      for (let i = 0; puts() < 2 && i < 100; i++) await flush();
      assert.equal(puts(), 2, 'the memory change started a follow-up push');
      return '人话: 12/50（黑话 2 · 句长 3 · 不直接 2 · 冗余 3 · AI味 2）\n- 句子偏长';
    },
  });
  await send(TRANSCRIPT);
  for (let i = 0; i < 5; i++) {
    svc.release();
    await flush();
  }
  const [entry] = getHistory();
  assert.equal(entry.plain?.total, 12);
  assert.deepEqual(entry.lang, { jargon: 0, metaphor: 0, emoji: 0, tilde: 0 });
  assert.equal(JSON.parse(localStorage.getItem('ve_hist'))[0].plain?.total, 12);
  assert.equal(svc.doc.hist[0].plain?.total, 12);
  assert.deepEqual(svc.doc.hist[0].lang, entry.lang);
  assert.ok(entry.updated > svc.log.length && svc.doc.hist[0].updated === entry.updated);
});

test('no verdict line: UNKNOWN, falsify_unknown without run_done, a draft notice and the step crossed', async () => {
  fakeModel({ verify: '我觉得还行。' });
  await send(TRANSCRIPT);
  assert.deepEqual(journalTypes().slice(-2), ['falsify_started', 'falsify_unknown']);
  assert.equal(journal().at(-1).err, '我觉得还行。');
  assert.ok(getCurrentRun(), 'the run stays open for the resume');
  assert.equal(getHistory()[0].verdict.tag, 'UNKNOWN');
  assert.deepEqual(seen.filter((s) => s[0] === 'setStep').at(-1).slice(1, 3), ['独立复核', 'err']);
  assert.equal(alertText(), '报告已生成；独立复核未完成，先当草稿用，可点「重新独立复核」。');
  assert.equal(document.querySelector('.rd-doc .rd-verdict-cap').textContent, '独立复核未完成，先当草稿用');

  // a failing verification call gives UNKNOWN with the failure's text
  fakeModel({ verify: () => Promise.reject('接口返回 HTTP 400 Bad Request: boom') });
  await send(TRANSCRIPT + '再来');
  assert.equal(getHistory()[0].verdict.text.startsWith('复核调用失败：接口返回 HTTP 400'), true);
});

test('managed route: the quota before and after gives the cost line', async () => {
  await useRoute({ apiKey: '', token: 'tok-1' });
  const quota = [1000, 870];
  deps.refreshQuota = async () => quota.shift();
  fakeModel();
  await send(TRANSCRIPT);
  assert.equal(document.querySelector('.rd-doc .rd-cost').textContent, '本次复盘消耗 ¥1.30 · 余额 ¥8.70');
  assert.equal(quota.length, 0);

  // a failing read after the report: no cost line
  deps.refreshQuota = async () => (quota.length ? null : (quota.push(1), 500));
  await send(TRANSCRIPT + '又一场');
  const docs = document.querySelectorAll('.rd-doc');
  assert.equal(docs.length, 2);
  assert.equal(docs[1].querySelector('.rd-cost'), null);
});

test('a model that breaks off half-way keeps the streamed part on the page and in the run', async () => {
  fakeModel({
    report: (args) => {
      page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: '### 一句话结论\n开场' });
      page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: '讲价有效，最后一句' });
      return Promise.reject('接口流中断: connection reset');
    },
  });
  await send(TRANSCRIPT);
  const card = document.querySelector('#chatBody .card-body.report');
  assert.ok(card, 'the card stays');
  assert.match(card.querySelector('.report-body').textContent, /开场讲价有效，最后一句/);
  assert.ok(card.querySelector('.report-partial'));
  assert.deepEqual(artifacts(), ['transcript', 'report_partial']);
  assert.deepEqual(journalTypes().slice(-1), ['report_partial']);
  assert.ok(!journalTypes().includes('report_saved'));
  assert.equal(getHistory().length, 0);
  assert.equal(alertText(), '连不上模型服务，请检查网络后重试。');
  assert.deepEqual(seen.filter((s) => s[0] === 'setStep').at(-1).slice(1, 3), ['生成报告', 'err']);

  // nothing streamed and the whole reply fails too: the card goes, the fallback sentence shows
  fakeModel({ report: () => Promise.reject('奇怪的失败') });
  await send(TRANSCRIPT + '再来');
  assert.equal(document.querySelectorAll('#chatBody .card-body.report').length, 1);
  assert.equal(alertText(), '生成报告没成功，请稍后重试。');
  const fails = page.bridge.calls.filter((c) => c.name === 'append_event_log' && c.args.event.event === 'report_fail');
  assert.equal(fails.length, 2);
});

test('one review at a time: a second send while one runs is refused and keeps the input', async () => {
  const hold = deferred();
  fakeModel({ report: () => hold.promise });
  document.getElementById('fTranscript').value = TRANSCRIPT;
  const first = analyze();
  await flush();
  document.getElementById('fTranscript').value = TRANSCRIPT + '第二场';
  await analyze();
  assert.equal(alertText(), '正在处理别的任务，先等它完成。');
  assert.equal(document.getElementById('fTranscript').value, TRANSCRIPT + '第二场');
  assert.equal(pageState.rawTranscript, TRANSCRIPT);
  hold.resolve(REPORT);
  await first;
  await flush();
  assert.equal(getHistory().length, 1);
  assert.equal(document.getElementById('btnAnalyze').disabled, false);
});

test('re-verification: refused after the transcript changed; no conclusion keeps DEBT; PASS updates the entry', async () => {
  const calls = fakeModel();
  await send(TRANSCRIPT);
  const entry = getHistory()[0];

  pageState.setRawTranscript('另一场完全不同的字幕');
  await retryFalsify(entry.id, REPORT);
  assert.equal(alertText(), '这场报告的原始字幕已经不在本机当前会话里了，没法只重跑复核；请对这场重新出一次报告。');
  assert.equal(calls.length, 3);

  pageState.setRawTranscript(TRANSCRIPT);
  const before = journal().length;
  fakeModel({ verify: '' });
  const btn = document.querySelector('.rd-bar button:last-child');
  await retryFalsify(entry.id, REPORT, btn);
  assert.equal(getHistory()[0].verdict.tag, 'DEBT');
  assert.equal(alertText(), '这次复核没给出结论，历史条目保留原复核结果；可再试一次。');
  assert.equal(btn.textContent, '重新独立复核');
  assert.equal(btn.disabled, false);

  fakeModel({ verify: 'Verdict: PASS\n全部对得上。' });
  const memoryBefore = getMemory().length;
  await retryFalsify(entry.id, REPORT, btn);
  const v = getHistory()[0].verdict;
  assert.equal(v.tag, 'PASS');
  assert.equal(v.reportHash, contentHash(REPORT));
  assert.equal(typeof v.retriedAt, 'number');
  assert.equal(alertText(), '复核完成：PASS');
  assert.equal(document.querySelector('.rd-doc .rd-verdict-line .verdict-badge').textContent, 'PASS');
  assert.ok(getMemory().length > memoryBefore);
  assert.ok(getMemory().some((m) => m.kind === 'behavior' && m.content === '值得复用: 开场讲价让留人变好'));
  assert.equal(journal().length, before, 're-verification writes no journal');

  // updateEntryVerdict refuses another report and an unknown id
  assert.equal(updateEntryVerdict(entry.id, REPORT + 'x', { tag: 'BLOCK', text: '' }), false);
  assert.equal(updateEntryVerdict('nope', REPORT, { tag: 'BLOCK', text: '' }), false);
});

test('the stand-alone verification card', async () => {
  fakeModel();
  await send(TRANSCRIPT);
  const entry = getHistory()[0];
  const card = showVerdictCard({ tag: 'UNKNOWN', text: '' }, { retryReport: REPORT, entryId: entry.id });
  assert.equal(card.querySelector('.who').textContent, '独立复核');
  assert.equal(card.querySelector('.verdict-badge').className, 'verdict-badge unknown');
  assert.equal(card.querySelector('.verdict-badge').textContent, '未完成');
  assert.equal(card.querySelector('.verdict-header b').textContent, '独立复核未完成');
  assert.equal(card.querySelector('.verdict-body').textContent, '复核没有给出明确结论，这份报告不能算已通过复核。可点下方「重新独立复核」再试一次。');
  assert.equal(card.querySelector('.verdict-retry button').textContent, '重新独立复核');
  const pass = showVerdictCard({ tag: 'PASS', text: '**好**' }, { retryReport: REPORT, entryId: entry.id });
  assert.equal(pass.querySelector('.verdict-header b').textContent, '独立复核结果');
  assert.equal(pass.querySelector('.verdict-body strong')?.textContent ?? pass.querySelector('.verdict-body').textContent, '好');
  assert.equal(pass.querySelector('.verdict-retry'), null);
  const odd = showVerdictCard({ tag: 'weird', text: 'x' });
  assert.equal(odd.querySelector('.verdict-badge').className, 'verdict-badge unknown');
});

test('streamed rendering: at most one render per frame and 50 ms, the last piece always shows', async () => {
  const { createStreamRenderer } = await import('../../../web/run/review.js');
  const { mock } = await import('node:test');
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const frames = [];
    const shown = [];
    const r = createStreamRenderer((t) => shown.push(t), { frame: (fn) => (frames.push(fn), () => frames.splice(frames.indexOf(fn), 1)) });
    r.push('a');
    r.push('b');
    mock.timers.tick(49);
    assert.equal(frames.length, 0);
    mock.timers.tick(1);
    assert.equal(frames.length, 1);
    r.push('c'); // pending: no second frame
    assert.equal(frames.length, 1);
    frames.shift()();
    assert.deepEqual(shown, ['abc']);
    r.push('d');
    mock.timers.tick(50);
    r.flush(); // the call ended: render now, the pending frame is dropped
    assert.deepEqual(shown, ['abc', 'abcd']);
    assert.equal(frames.length, 0);
    assert.equal(r.renders, 2);
  } finally {
    mock.timers.reset();
  }
});

test('a failure after the report is shown and saved is no report failure', async () => {
  const { setReportActionHooks, getReportActionHooks } = await import('../../../web/report/view.js');
  const saved = getReportActionHooks();
  setReportActionHooks({
    findEntry: () => {
      throw new Error('history unreadable');
    },
  });
  const errors = [];
  const realError = console.error;
  console.error = (...args) => errors.push(args.join(' '));
  try {
    fakeModel();
    await send(TRANSCRIPT);
  } finally {
    console.error = realError;
    setReportActionHooks({ findEntry: saved.findEntry });
  }
  assert.ok(errors.some((e) => e.includes('[review] actions bar')), errors.join('\n'));
  assert.equal(alertText(), '报告已生成 ✓');
  assert.ok(journalTypes().includes('run_done'));
  assert.equal(getHistory()[0].plain.total, 12);
  const events = page.bridge.calls.filter((c) => c.name === 'append_event_log').map((c) => c.args.event.event);
  assert.ok(events.includes('report_ok') && !events.includes('report_fail'));
});

test('re-verification paints the report view that holds the re-verified report', async () => {
  const REPORT2 = REPORT.replace('开场讲价让留人变好', '第二场福袋拉高了互动');
  const TRANSCRIPT2 = TRANSCRIPT.replace('三遍', '五遍');
  fakeModel();
  await send(TRANSCRIPT);
  fakeModel({ report: REPORT2 });
  await send(TRANSCRIPT2);
  const second = getHistory()[0];
  assert.equal(second.body, REPORT2);
  fakeModel({ verify: 'Verdict: PASS\n全部对得上。' });
  await retryFalsify(second.id, REPORT2);
  const docs = [...document.querySelectorAll('#chatBody .rd-doc')];
  assert.equal(docs.length, 2);
  const badge = (doc) => doc.querySelector('.rd-verdict-line .verdict-badge').textContent;
  assert.deepEqual(docs.map(badge), ['DEBT', 'PASS']);
  assert.equal(document.querySelectorAll('#chatBody .verdict-card').length, 0, 'no stand-alone card');
});

test('a failed report call keeps its sentence in the chat and on the step; an empty reply is a failed call', async () => {
  const cases = [
    ['empty reply', '  \n ', '模型这次没给出正文（空回复或只有思考过程）。重试一般能过；反复出现请检查模型名，或把「推理兼容」设为「强制关」。'],
    ['HTTP 500', () => Promise.reject('接口返回 HTTP 500 Internal Server Error'), '模型服务暂时出错（HTTP 500），稍后重试一般能过。'],
  ];
  for (const [name, report, sentence] of cases) {
    page.bridge.calls.length = 0;
    seen.length = 0;
    const calls = fakeModel({ report });
    await send(TRANSCRIPT + name);
    assert.deepEqual(calls.filter((c) => c.kind !== 'report'), [], `${name}: no verification or score`);
    assert.equal(alertText(), sentence, name);
    assert.deepEqual(seen.filter((s) => s[0] === 'setStep').at(-1).slice(1), ['生成报告', 'err', seen.filter((s) => s[0] === 'setStep').at(-1)[3], sentence], name);
    const lines = [...document.querySelectorAll('#chatBody .review-fail')];
    assert.equal(lines.at(-1)?.textContent, sentence, name);
    assert.equal(document.querySelector('#chatBody .card-body.report'), null, name);
    assert.ok(!journalTypes().includes('report_saved'), name);
    assert.equal(getCurrentRun()?.closed, false, `${name}: the run stays open for the resume`);
    assert.equal(getHistory().length, 0, name);
    const events = page.bridge.calls.filter((c) => c.name === 'append_event_log').map((c) => c.args.event.event);
    assert.ok(events.includes('report_fail') && !events.includes('report_ok'), name);
  }
  assert.equal(document.querySelectorAll('#chatBody .review-fail').length, 2);
});

test('the cost line needs no registered quota reader', async () => {
  deps = {};
  await useRoute({ apiKey: '', token: 'tok-1' });
  const quota = [1000, 870];
  page.bridge.handlers.api_quota = () => ({ quota_fen: quota.shift() });
  fakeModel();
  await send(TRANSCRIPT);
  assert.equal(document.querySelector('.rd-doc .rd-cost')?.textContent, '本次复盘消耗 ¥1.30 · 余额 ¥8.70');
});

test('a failing score call only clears its line', async () => {
  const warned = [];
  const realWarn = console.warn;
  console.warn = (...args) => warned.push(args.join(' '));
  try {
    fakeModel({ score: () => Promise.reject('接口返回 HTTP 502 Bad Gateway') });
    await send(TRANSCRIPT);
  } finally {
    console.warn = realWarn;
  }
  const doc = document.querySelector('#chatBody .rd-doc');
  assert.equal(doc.querySelector('.rd-plain-line').textContent, '');
  assert.equal(doc.querySelector('.rd-verdict-line .verdict-badge').textContent, 'DEBT');
  const [entry] = getHistory();
  assert.equal(entry.plain, null);
  assert.deepEqual(entry.lang, { jargon: 0, metaphor: 0, emoji: 0, tilde: 0 });
  assert.deepEqual(journalTypes().slice(-2), ['falsify_done', 'run_done']);
  assert.equal(alertText(), '报告已生成 ✓');
  assert.ok(warned.some((w) => w.startsWith('score pass error:')));
});

const BACKEND_0903 = '2026-09-03 罗盘直播复盘 GMV：98765 观看人数：4.2万 转化率：3.1% 成交 2345 单 平均停留 61 秒 新增粉丝 321 人';

test("the report of a broadcast carries its own date and never another broadcast's figures", async () => {
  const figuresOf = (doc) => [...doc.querySelectorAll('.m-value')].map((n) => n.textContent);
  // a typed transcript of 10-19 beside the back-end text read for 09-03: no figures, its own date
  pageState.setBackendText(BACKEND_0903, broadcastOf({ roomId: '735', startTime: '2026-09-03 19:00:00' }));
  pageState.setSessionMeta({ room_id: '735', start_time: '2026-09-03 19:00:00', title: '春季专场' });
  let calls = fakeModel();
  await send(TRANSCRIPT);
  let doc = document.querySelectorAll('#chatBody .rd-doc')[0];
  assert.ok(!calls[0].args.user.includes('98765') && !calls[1].args.user.includes('98765'));
  assert.equal(doc.querySelector('.rd-date').textContent, '2026-10-19');
  assert.ok(!figuresOf(doc).includes('98765'));

  // a picked broadcast: the date of its record, the figures of its own back-end text, even when
  // another back-end text is loaded while the report is written
  const OWN = BACKEND_0903.replace('2026-09-03', '2026-08-30').replace('98765', '55555');
  const hold = deferred();
  calls = fakeModel({ report: () => hold.promise });
  const untimed = TRANSCRIPT.replace('2026年10月19日 ', '');
  const running = runReview(
    reviewRequest({
      text: untimed,
      backend: { text: OWN, broadcast: broadcastOf({ roomId: '612', startTime: '2026-08-30 20:00:00' }) },
      record: { room_id: '612', start_time: '2026-08-30 20:00:00', title: '' },
    }),
    deps,
  );
  await flush();
  pageState.setBackendText(BACKEND_0903, broadcastOf({ roomId: '735', startTime: '2026-09-03 19:00:00' }));
  hold.resolve(REPORT);
  await running;
  await flush();
  doc = document.querySelectorAll('#chatBody .rd-doc')[1];
  assert.equal(doc.querySelector('.rd-date').textContent, '2026-08-30');
  assert.ok(figuresOf(doc).includes('55555'), figuresOf(doc).join());
  assert.ok(!doc.textContent.includes('98765'));
  // the evidence (memory blocks aside) of the report and the verification
  const evidence = (call) => call.args.user.split('\n## 上一场')[0];
  for (const call of calls.slice(0, 2)) assert.ok(evidence(call).includes('55555') && !evidence(call).includes('98765'), call.kind);
  assert.equal(journal().find((e) => e.type === 'transcript_saved' && e.hash === contentHash(untimed)).room_id, '612');
  assert.equal(activeWork(), null);
});

test('a full history store is said at the end of the review, with where the report is kept', async () => {
  const setItem = page.window.Storage.prototype.setItem;
  page.window.Storage.prototype.setItem = function (k, v) {
    if (k === 've_hist') throw new page.window.DOMException('quota', 'QuotaExceededError');
    return setItem.call(this, k, v);
  };
  try {
    const cases = [
      // [the run's artifact write answers, the final notice]
      [true, TEXTS.historyFull],
      [false, TEXTS.historyFullUnkept],
    ];
    for (const [written, notice] of cases) {
      page.bridge.handlers.artifact_write = ({ runId, name }) => {
        if (!written && name === 'report') throw '写入失败: 磁盘已满';
        return `/data/artifacts/${runId}/${name}.txt`;
      };
      fakeModel();
      await send(TRANSCRIPT);
      assert.equal(alertText(), notice, String(written));
      assert.ok(document.querySelector('#chatBody .rd-doc'), 'the report stays on the page');
    }
  } finally {
    page.window.Storage.prototype.setItem = setItem;
  }
});

test("a report the run's records could not keep is said, with how to keep it; the report stays on screen", async () => {
  const cases = [
    // [what fails to write, the final notice]
    ['nothing', TEXTS.done],
    ['the report artifact', TEXTS.runUnkept],
    ['the journal', TEXTS.runUnkept],
  ];
  for (const [failing, notice] of cases) {
    page.bridge.handlers.artifact_write = ({ runId, name }) => {
      if (failing === 'the report artifact' && name === 'report') throw '写入失败: 磁盘已满';
      return `/data/artifacts/${runId}/${name}.txt`;
    };
    page.bridge.handlers.journal_append = () => {
      if (failing === 'the journal') throw '写入失败: 磁盘已满';
      return 1;
    };
    fakeModel({ verify: 'Verdict: PASS\n口径清楚。' });
    await send(TRANSCRIPT);
    assert.equal(alertText(), notice, failing);
    assert.ok(document.querySelector('#chatBody .rd-doc'), 'the report stays on the page');
  }
});

test('a report the model stalls on can be stopped from its card: the written part stays, the step says why', async () => {
  let callId = '';
  const never = new Promise(() => {});
  const calls = fakeModel({
    report: (args) => {
      callId = args.callId;
      page.bridge.emit('llm-delta', { callId, kind: 'content', delta: '### 一句话结论\n开场讲价' });
      return never;
    },
  });
  document.getElementById('fTranscript').value = TRANSCRIPT;
  const sent = runReview(typedReviewRequest(TRANSCRIPT.trim()), deps);
  let stop = null;
  for (let i = 0; i < 50 && !stop; i++) {
    await flush();
    stop = document.querySelector('#chatBody .reply-stop');
  }
  assert.ok(stop, 'the card offers a stop while the reply is awaited');
  assert.equal(stop.textContent, '停止等待');
  stop.click();
  await sent;
  await flush();
  // a piece that still arrives for the stopped call is not drawn
  page.bridge.emit('llm-delta', { callId, kind: 'content', delta: '不该出现' });
  await flush();
  const card = document.querySelector('#chatBody .card-body.report');
  assert.match(card.querySelector('.report-body').textContent, /开场讲价/);
  assert.doesNotMatch(card.textContent, /不该出现/);
  assert.ok(card.querySelector('.report-partial'));
  assert.equal(document.querySelector('#chatBody .reply-stop'), null);
  assert.equal(alertText(), '已停止等待模型回复。');
  assert.deepEqual(seen.filter((s) => s[0] === 'setStep').at(-1).slice(1, 5).filter((v, i) => i !== 2), ['生成报告', 'err', '已停止等待模型回复。']);
  // no whole-reply retry after a stop, and the page's work slot is free again
  assert.deepEqual(calls.map((c) => c.kind), ['report']);
  // the stop ends the native call too
  assert.deepEqual(page.bridge.calls.filter((c) => c.name === 'llm_abandon').map((c) => c.args), [{ callId }]);
  assert.equal(activeWork(), null);
});

// The composer's send routes a typed text; the flows that start reviews on their own build their
// request and are not routed. Through the page's own controls, with the real chat, diagnosis,
// pipeline and review run behind a fake bridge and a fake model.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, until, flush, deferred } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { activeWork, WORK_KINDS } from '../../../web/core/work.js';
import { latestBroadcast, broadcastOf } from '../../../web/core/broadcast.js';
import { provide } from '../../../web/app/features.js';
import { mountApp } from '../../../web/app/mount.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { VERIFY_PROMPT, SCORE_PROMPT } from '../../../web/review/prompts.js';
import { CHAT_PROMPT, DIAGNOSIS_PROMPT } from '../../../web/chat/prompts.js';
import { loadRecordLists, getHistory, getMemory, replaceMemory } from '../../../web/history/store.js';
import { renderHistoryList, clearCurrentHistory } from '../../../web/history/list.js';
import { resetReview } from '../../../web/run/review.js';
import { resetChat } from '../../../web/chat/chat.js';
import { diagnosisState, resetDiagnosis } from '../../../web/chat/diagnosis.js';
import { resetSteps } from '../../../web/pipeline/steps.js';
import { oneClickReplay, pickSession, showLivesPicker } from '../../../web/pipeline/replay.js';
import { competitorReviewText, resetCompetitor } from '../../../web/pipeline/competitor.js';
import { analyze } from '../../../web/composer/send.js';
import { endDiagnosis, stopChatTurn } from '../../../web/chat/index.js';
import { routeText } from '../../../web/composer/route.js';
import { resetDeepLoop } from '../../../web/agent/loop.js';

const TRANSCRIPT = '2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。';
// a captured transcript: the anchor page's text names no day
const UNDATED = '主播：欢迎来到直播间，今天给大家带来三款春季新品，第一款连衣裙原价299今天只要199，库存只有50件。'.repeat(2);
const REPORT = ['### 一句话结论', '开场讲价让留人变好', '### 行动项', '- 【负责人：运营】上架新款；验证：次日看点击率', '### 合规红线', '- 未发现'].join('\n');
const BACKEND_0903 =
  '2026-09-03 罗盘直播复盘 GMV：98765 观看人数：4.2万 转化率：3.1% 成交 2345 单 平均停留 61 秒 新增粉丝 321 人 退款率：1.2% 点击率：5.6% 客单价：¥129 千次观看成交 1,533 元';
const DIAG_REPLY = '先说说「没量」指什么？';

let page;
let model; // what the model was asked, by kind
let diagReply; // a held diagnosis reply, when a test holds one
const $ = (id) => page.document.getElementById(id);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);
const kinds = () => model.map((m) => m.kind);
const reportCalls = () => model.filter((m) => m.kind === 'report');

function kindOf(system = '') {
  if (system.startsWith(VERIFY_PROMPT)) return 'verify';
  if (system.startsWith(SCORE_PROMPT)) return 'score';
  if (system.startsWith(DIAGNOSIS_PROMPT)) return 'diagnosis';
  if (system.startsWith(CHAT_PROMPT)) return 'chat';
  return 'report';
}

beforeEach(async () => {
  page = openPage({ handlers: { diag_list: () => [], diag_save: () => 'diag/1.json', stop_capture: () => null } });
  resetGateway();
  resetReview();
  resetChat();
  resetDiagnosis();
  resetSteps();
  resetCompetitor();
  loadRecordLists();
  model = [];
  diagReply = null;
  const handler = async (args) => {
    const kind = kindOf(args.system);
    model.push({ kind, user: args.user });
    if (kind === 'verify') return 'Verdict: DEBT\n有一处口径没写清。';
    if (kind === 'score') return '人话: 12/50（黑话 2 · 句长 3 · 不直接 2 · 冗余 3 · AI味 2）';
    if (kind === 'diagnosis') return diagReply ? diagReply.promise : DIAG_REPLY;
    if (kind === 'chat') return '好的。';
    return REPORT;
  };
  page.bridge.handlers.llm_chat_stream = handler;
  page.bridge.handlers.llm_chat = handler;
  await setSecret('apiKey', 'sk-own');
  loadModelSettings();
  provide({ analyze, oneClickReplay, pickSession, clearCurrentHistory, renderHistoryList, endDiagnosis, stopChatTurn });
  mountApp();
});
afterEach(() => {
  resetSteps();
  resetDiagnosis();
  resetGateway();
  closePage();
});

// Types the text into the box and presses send (the turn it starts still runs).
async function press(text) {
  const box = $('fTranscript');
  box.value = text;
  box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  $('btnAnalyze').click();
  await flush();
}

// Types the text into the box, presses send and waits until what it started has ended.
async function type(text) {
  await press(text);
  await settled();
}

// Waits until no work runs and the send button is let go (a reply is drawn over animation frames,
// which run on the page's clock).
async function settled() {
  await flush();
  await until(() => !activeWork() && $('btnAnalyze').title !== '复盘中…', 'the send let go');
  await flush();
}

async function startDiagnosisByTyping() {
  await type('诊断');
  assert.equal(diagnosisState.active, true);
}

test('the routing table: where a typed text goes', () => {
  const long = 'x'.repeat(60);
  const cases = [
    ['   ', {}, 'empty'],
    ['结束诊断', { diagnosisActive: true }, 'diagnosis-end'],
    [long, { diagnosisActive: true }, 'diagnosis-turn'],
    ['诊断', {}, 'diagnosis-start'],
    ['复盘竞品 岩序', {}, 'competitor'],
    ['诊断一下', {}, 'chat'],
    [long, {}, 'review'],
  ];
  for (const [text, opts, to] of cases) assert.equal(routeText(text, opts).to, to, text);
});

test('the send hands short texts to chat, diagnosis and competitor monitoring with the text echoed', async () => {
  page.bridge.handlers.start_competitor_capture = () => null;
  page.bridge.handlers.get_capture = () => null;
  page.bridge.handlers.close_competitor_capture = () => null;
  $('fTranscript').value = '';
  await analyze();
  assert.equal($('alertBox').textContent, '请先备齐本场字幕或转写文本');
  await type('诊断一下');
  assert.deepEqual(kinds(), ['chat']);
  await type('帮我诊断' + 'z'.repeat(80));
  assert.equal(diagnosisState.active, true);
  await type('结束诊断');
  assert.equal(diagnosisState.active, false);
  const bubbles = [...page.document.querySelectorAll('#chatBody .msg.user .bubble')].map((b) => b.textContent);
  assert.deepEqual(bubbles.slice(0, 1), ['诊断一下']);
  assert.equal($('fTranscript').value, '');
  $('fTranscript').value = '复盘竞品 岩序';
  await analyze();
  assert.equal($('mdlCompetitor').classList.contains('hidden'), false, 'the competitor dialog is open');
  assert.equal($('compKw').value, '岩序');
  resetCompetitor();
});

test('with a diagnosis on, a one-click review and a picked broadcast each make a report', async () => {
  const flows = [
    ['看看我最近的直播', () => $('chipReplay').click()],
    [
      'a picked broadcast',
      () => {
        showLivesPicker([{ time: '10-19 20:00', summary: '' }], {});
        $('livesPicker').querySelector('button').click();
      },
    ],
  ];
  for (const [name, press] of flows) {
    await startDiagnosisByTyping();
    const turns = diagnosisState.turns.length;
    model = [];
    pageState.setDataAuth({ transcript: true, backend: true });
    pageState.setBackendText(BACKEND_0903.replace('2026-09-03', '2026-10-19'), latestBroadcast());
    $('fTranscript').value = TRANSCRIPT;
    const before = getHistory().length;
    press();
    await settled();
    assert.deepEqual(kinds(), ['report', 'verify', 'score'], `${name}: ${$('alertBox').textContent}`);
    assert.equal(getHistory().length, before + 1, name);
    assert.equal(diagnosisState.turns.length, turns, `${name}: no diagnosis turn`);
    assert.equal(diagnosisState.active, false, `${name}: the diagnosis ended with its chat`);
    const report = [...page.document.querySelectorAll('.step-item')].filter((r) => r.querySelector('.step-tx').textContent === '生成报告').at(-1);
    assert.equal(report.querySelector('.step-ic').textContent, '✓', name);
    resetDiagnosis();
  }
});

test('新复盘 ends a diagnosis that is on; the next pasted transcript is reviewed', async () => {
  await startDiagnosisByTyping();
  $('btnNewChat').click();
  await settled();
  assert.equal(diagnosisState.active, false);
  model = [];
  await type(TRANSCRIPT);
  assert.deepEqual(kinds(), ['report', 'verify', 'score']);
});

test('a diagnosis reply belongs to its diagnosis: late after it ended, or after another began', async () => {
  // ended by 新复盘 while the reply was out: the reply with its end marker archives nothing more
  await startDiagnosisByTyping();
  diagReply = deferred();
  await press('最近没流量怎么办');
  const out = diagReply;
  $('btnNewChat').click();
  await settled();
  const archived = calls('diag_save').length;
  out.resolve('结论：先拉停留。\n### 行动\n- 开场报价\n[诊断:结束]');
  await settled();
  assert.equal(calls('diag_save').length, archived, 'no second archive record');

  // a reply from an earlier diagnosis lands after a new one started: the new one goes on
  await startDiagnosisByTyping();
  diagReply = deferred();
  await press('转化低怎么办');
  const old = diagReply;
  $('btnNewChat').click();
  await settled();
  diagReply = null;
  await startDiagnosisByTyping();
  const current = diagnosisState.runId;
  const saved = calls('diag_save').length;
  old.resolve('结论：看点击。\n[诊断:结束]');
  await settled();
  assert.deepEqual([diagnosisState.active, diagnosisState.runId], [true, current]);
  assert.equal(calls('diag_save').length, saved);
  assert.ok(!diagnosisState.turns.some((t) => t.text.includes('看点击')), 'the old reply is no turn of the new diagnosis');
});

test("a transcript in the box of another day or room is reviewed with neither the page's record nor its figures", async () => {
  const cases = [
    {
      name: 'a captured 09-01 transcript of room 111 beside figures read on 09-03',
      record: { room_id: '111', start_time: '2026-09-01 20:00:00', end_time: '', title: '' },
      room: '111',
      text: UNDATED + ' GMV：1234',
      date: '',
      captured: true,
    },
    {
      name: 'a pasted 10-19 text after a capture of room 7351 on 09-03',
      text: TRANSCRIPT + ' GMV：1234',
      record: { room_id: '7351', start_time: '2026-09-03 19:00:00', end_time: '', title: '' },
      room: '',
      date: '2026-10-19',
    },
  ];
  for (const c of cases) {
    replaceMemory([]);
    model = [];
    // a captured transcript comes with its record
    pageState.setSessionMeta(c.record, c.captured ? c.text : '');
    pageState.setBackendText(BACKEND_0903, { ...latestBroadcast(), date: '2026-09-03' });
    $('fTranscript').value = c.text;
    $('chipReplay').click();
    await settled();
    assert.deepEqual(kinds(), ['report', 'verify', 'score'], c.name);
    for (const m of model.slice(0, 2)) assert.ok(!m.user.includes('98765'), `${c.name}: no foreign figure (${m.kind})`);
    assert.ok(reportCalls()[0].user.includes('本场的后台经营数据这次没能读到'), `${c.name}: the gap is named`);
    const doc = [...page.document.querySelectorAll('.rd-doc')].at(-1);
    if (c.date) assert.equal(doc.querySelector('.rd-date').textContent, c.date, c.name);
    else assert.ok(!doc.textContent.includes('09-03'), c.name);
    // the memory keeps the text's own figures under the text's own room
    const items = getMemory();
    assert.deepEqual(items.map((m) => [m.room, m.metrics.map((x) => x.num)]), [[c.room, [1234]]], c.name);
  }
});

test("a competitor sampling is reviewed without the shop's figures and stays out of its memory", async () => {
  pageState.setBackendText(BACKEND_0903, broadcastOf({ roomId: '7351', startTime: '2026-09-03 19:00:00' }));
  pageState.setSessionMeta({ room_id: '7351', start_time: '2026-09-03 19:00:00', end_time: '', title: '' });
  replaceMemory([]);
  const samples = Array.from({ length: 6 }, (_, i) => ({ ts: `2026-09-03T12:0${i}:00Z`, viewers: '1.2万', likes: String(300 + i) }));
  await type(competitorReviewText('岩序户外', samples));
  assert.deepEqual(kinds(), ['report', 'verify', 'score']);
  for (const m of model.slice(0, 2)) {
    assert.ok(!m.user.includes('本场后台数据'), `no back-end section (${m.kind})`);
    assert.ok(!m.user.includes('98765') && !m.user.includes('所选场次'), m.kind);
  }
  assert.deepEqual(getMemory(), [], 'no memory item');
  assert.equal(getHistory().length, 1);
});

test('the baseline compares the figures under review as 本场 with the last stored broadcast', async () => {
  const stored = (gmv, t) => ({ kind: 'metrics', content: '本场指标锚点', anchor: '阿舟', store: '岩序旗舰店', src: '', t, room: '', metrics: [{ label: 'GMV', num: gmv, raw: String(gmv) }] });
  replaceMemory([stored(1000, 1), stored(2000, 2)]);
  pageState.setBackendText(BACKEND_0903.replace('2026-09-03', '2026-10-19').replace('98765', '5000'), broadcastOf({ startTime: '2026-10-19 20:00:00' }));
  await type(TRANSCRIPT);
  const user = reportCalls()[0].user;
  assert.match(user, /## 本场 vs 近期基线（机械计算，窗口口径见上节）\n- GMV: 本场 5000 vs 基线中位 1500/);
  assert.match(user, /## 成长对比（本场 vs 上一场，机械计算）\n- GMV: 2000 → 5000（\+3000，\+150%）/);

  // without figures under review the two comparisons are left out
  model = [];
  pageState.setBackendText('');
  await type(TRANSCRIPT + '又一场');
  const plain = reportCalls()[0].user;
  assert.ok(!plain.includes('本场 vs 近期基线') && !plain.includes('成长对比'), plain.slice(-400));
});

test("a chat reply's review marker holds the send button until the review ends; Ctrl+Enter sends nothing meanwhile", async () => {
  const report = deferred();
  page.bridge.handlers.llm_chat_stream = async (args) => {
    const kind = kindOf(args.system);
    model.push({ kind, user: args.user });
    if (kind === 'chat') return '好，我来看看。[打开:复盘]';
    if (kind === 'report') return report.promise;
    if (kind === 'verify') return 'Verdict: PASS\n站得住。';
    return '人话: 12/50';
  };
  page.bridge.handlers.llm_chat = page.bridge.handlers.llm_chat_stream;
  pageState.setDataAuth({ transcript: true, backend: true });
  pageState.setBackendText(BACKEND_0903, latestBroadcast());
  // the one-click review captures the latest broadcast's transcript
  page.bridge.handlers.start_capture = () => 1;
  page.bridge.handlers.get_capture = ({ kind }) => (kind === 'transcript' ? { transcript: UNDATED, room_id: '7', start_time: '' } : null);
  const box = $('fTranscript');
  box.value = '帮我看看最近一场';
  box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  $('btnAnalyze').click();
  await until(() => reportCalls().length > 0, 'the report call');
  assert.equal(activeWork()?.kind, WORK_KINDS.oneClick);
  assert.equal($('btnAnalyze').disabled, true, 'the send button is held while the review runs');
  box.value = '再问一句';
  box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  box.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
  await flush();
  assert.equal(model.filter((m) => m.kind === 'chat').length, 1, 'Ctrl+Enter sent nothing');
  report.resolve(REPORT);
  await settled();
  assert.equal(activeWork(), null);
});

test('Ctrl+Enter sends nothing while a chat turn holds the send button', async () => {
  const reply = deferred();
  page.bridge.handlers.llm_chat_stream = async (args) => {
    model.push({ kind: kindOf(args.system), user: args.user });
    return reply.promise;
  };
  const box = $('fTranscript');
  box.value = '第一句';
  box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  $('btnAnalyze').click();
  await flush();
  box.value = '第二句';
  box.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
  await flush();
  assert.equal(model.length, 1);
  reply.resolve('好的。');
  await settled();
});

test('an older broadcast is judged only against what came before it: carried items and history reference', async () => {
  const item = (date, content) => ({ id: 'a_' + date, content, owner: '运营', verify: '看点击率', status: '待验收', date, store: '岩序旗舰店', t: Date.parse(date) });
  page.window.localStorage.setItem('ve_actions', JSON.stringify([item('2026-12-14', '十四号的行动项'), item('2026-12-10', '十号的行动项')]));
  replaceMemory([
    { kind: 'behavior', content: '值得复用: 十四号的结论', anchor: '阿舟', store: '岩序旗舰店', src: '2026-12-14', t: 3, room: '' },
    { kind: 'behavior', content: '值得复用: 十号的结论', anchor: '阿舟', store: '岩序旗舰店', src: '2026-12-10', t: 2, room: '' },
  ]);
  await type(TRANSCRIPT.replace('2026年10月19日', '2026年12月12日'));
  const user = reportCalls()[0].user;
  assert.ok(user.includes('十号的行动项') && user.includes('十号的结论'), 'what came before is carried');
  assert.ok(!user.includes('十四号的行动项') && !user.includes('十四号的结论'), 'nothing of a later broadcast');
});

// The deep loop reads its tools' data from these commands (all empty here).
function deepModeOn() {
  page.window.localStorage.setItem('ve_deep_mode', '1');
  Object.assign(page.bridge.handlers, { journal_list: () => [], clip_read: () => '', asset_scan: () => [] });
  resetDeepLoop();
}

// A model that holds every chat, diagnosis and deep reply until the test lets it go, after
// streaming `streamed` when given.
function stallingModel(streamed = '') {
  const asked = [];
  const held = deferred();
  const report = page.bridge.handlers.llm_chat_stream;
  page.bridge.handlers.llm_chat_stream = (args) => {
    if (!['chat', 'diagnosis'].includes(kindOf(args.system))) return report(args);
    asked.push(args);
    if (streamed) page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: streamed });
    return held.promise;
  };
  return { asked, held };
}

test('a diagnosis ends with the chat it lives in: after a history entry or the one-click review the next transcript is reviewed', async () => {
  await type(TRANSCRIPT);
  assert.equal(getHistory().length, 1, 'a report in the history to open');
  const entries = [
    [
      'a history entry',
      () => {
        renderHistoryList();
        $('sideHist').querySelector('.side-item').click();
      },
    ],
    [
      '看看我最近的直播',
      () => {
        pageState.setBackendText(BACKEND_0903.replace('2026-09-03', '2026-10-19'), latestBroadcast());
        $('fTranscript').value = TRANSCRIPT;
        $('chipReplay').click();
      },
    ],
  ];
  for (const [name, open] of entries) {
    await startDiagnosisByTyping();
    open();
    await settled();
    assert.equal(diagnosisState.active, false, `${name} ends the diagnosis`);
    model = [];
    $('fTranscript').value = '';
    await type(TRANSCRIPT + '（' + name + '之后）');
    assert.deepEqual(kinds(), ['report', 'verify', 'score'], `${name}: the pasted transcript makes a report`);
    assert.ok(!calls('diag_save').some((c) => c.args.record.includes(name + '之后')), `${name}: no diagnosis problem archived`);
  }
});

test('while a chat turn runs (plain, diagnosis or deep), typing leaves 发送 held and neither a click nor the keys start a second call', async () => {
  const turns = [
    ['plain', async () => {}],
    ['diagnosis', () => startDiagnosisByTyping()],
    ['deep', async () => deepModeOn()],
  ];
  for (const [name, enter] of turns) {
    await enter();
    const { asked, held } = stallingModel();
    await press('第一句');
    await until(() => asked.length === 1, `${name}: the first call`);
    const box = $('fTranscript');
    box.value = '第二句';
    box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    assert.equal($('btnAnalyze').disabled, true, `${name}: 发送 stays held`);
    $('btnAnalyze').click();
    box.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    await flush();
    assert.equal(asked.length, 1, `${name}: one model call`);
    assert.equal(box.value, '第二句', `${name}: the typed text waits in the box`);
    held.resolve('好的。');
    await settled();
    assert.equal($('btnAnalyze').disabled, false, `${name}: let go once the reply is in`);
    resetDiagnosis();
    page.window.localStorage.removeItem('ve_deep_mode');
  }
});

test('a deep-mode turn the model stalls on is stopped from its card, keeping what streamed, or freed by 新复盘', async () => {
  const STREAMED = '我先看一下这场的数据，再对比近 7 场…';
  const STOPPED = '（你停掉了这次深度查询，已查到的都在，随时继续。）';
  const stoppers = [
    ['停止等待', () => page.document.querySelector('#chatBody .reply-stop').click()],
    ['新复盘', () => $('btnNewChat').click()],
  ];
  const lastCard = () => [...page.document.querySelectorAll('#chatBody .msg.report')].at(-1);
  deepModeOn();
  for (const [name, stop] of stoppers) {
    const { asked } = stallingModel(STREAMED);
    await press('查查上一场');
    await until(
      () => asked.length === 1 && lastCard()?.querySelector('.reply-stop') && lastCard().querySelector('.report-body').textContent === STREAMED,
      `${name}: the streamed text and the stop on the card`,
      10000,
    );
    // the deep turn streams into the body and hands on no thinking: no thinking box stands empty above it
    assert.equal(lastCard().querySelector('.think-box'), null, `${name}: no thinking box`);
    stop();
    await settled();
    assert.equal($('btnAnalyze').title, '发送', `${name}: the send is let go`);
    assert.deepEqual(
      calls('llm_abandon').map((c) => c.args.callId).slice(-1),
      [asked[0].callId],
      `${name}: the native call is ended`,
    );
    if (name === '停止等待') {
      const card = lastCard();
      assert.deepEqual(
        [...card.querySelector('.report-body').children].map((p) => p.textContent),
        [STREAMED, STOPPED],
        'the text read so far stays above the stop sentence',
      );
      assert.equal(card.querySelector('.think-box'), null);
      assert.equal(card.querySelector('.reply-stop'), null);
      const transcript = calls('artifact_write').filter((c) => c.args.name === 'chat_transcript').at(-1);
      assert.equal(transcript.args.content, `用户：查查上一场\n\n助手：${STREAMED}\n\n${STOPPED}`, 'the turn is kept as the card shows it');
    }
  }
});

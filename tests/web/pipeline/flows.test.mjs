// Where the one-click review and the broadcast picker meet other work and other broadcasts: the
// one owner of running work, the controls it disables, the room id of the capture dialog, the
// figures of the broadcast under review (through the real review run and a fake model), and the
// failure sentences that stay on the step card.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import { provide } from '../../../web/app/features.js';
import { mountApp } from '../../../web/app/mount.js';
import { setSecret } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { beginWork, workBusy, WORK_KINDS, BUSY_TEXT } from '../../../web/core/work.js';
import { ALERT_MS } from '../../../web/core/notice.js';
import { bindWorkControls } from '../../../web/core/input.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { VERIFY_PROMPT, SCORE_PROMPT } from '../../../web/review/prompts.js';
import { loadRecordLists, createHistoryEntry, setCurrentHistoryId, getHistory, currentHistoryId } from '../../../web/history/store.js';
import { installHistoryList, renderHistoryList, clearCurrentHistory } from '../../../web/history/list.js';
import { resetReview } from '../../../web/run/review.js';
import { resetRetry } from '../../../web/run/verdict.js';
import { resetSteps, STEP_LABELS } from '../../../web/pipeline/steps.js';
import { captureTranscript, captureBackend, TRANSCRIPT_BUSY_TEXT, TRANSCRIPT_STOPPED_TEXT } from '../../../web/pipeline/capture.js';
import { openModal } from '../../../web/core/modal.js';
import { loadReportView } from '../../../web/report/load.js';
import { renderAuthHint } from '../../../web/pipeline/panels.js';
import { analyze } from '../../../web/composer/send.js';
import {
  oneClickReplay,
  pickSession,
  showLivesPicker,
  showNoDataCard,
  openLivesPicker,
} from '../../../web/pipeline/replay.js';
import { resumeRun } from '../../../web/resume/resume.js';

// The review the flows hand over to: a stand-in of the test (passed as the flow's argument), else
// the real review run.
let standIn = null;
const setStandIn = (fn) => {
  standIn = typeof fn === 'function' ? fn : null;
};
const flowOptions = () => (standIn ? { review: (request) => standIn(request) } : undefined);
const oneClick = () => oneClickReplay(flowOptions());
const pick = (item) => pickSession(item, flowOptions());

const TRANSCRIPT = '主播：欢迎来到直播间，今天给大家带来三款春季新品，第一款连衣裙原价299今天只要199，库存只有50件。'.repeat(2);
// the back-end page of two broadcasts, each with figures of its own
const BACKEND_0903 = '直播间 9 月 3 日场 成交金额 93,031 元，观看人数 9,032，点击率 3.9%，千次观看成交 1,933 元。'.repeat(3);
const BACKEND_0830 = '直播间 8 月 30 日场 成交金额 83,081 元，观看人数 8,082，点击率 3.8%，千次观看成交 1,833 元。'.repeat(3);
const MENU = '登录 扫码 密码 验证码 首页 设置 帮助中心 客服 搜索 '.repeat(4);

let page;
const $ = (id) => page.document.getElementById(id);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);
const events = (name) => calls('append_event_log').map((c) => c.args.event).filter((e) => e.event === name);
const journal = () => calls('journal_append').map((c) => JSON.parse(c.args.event));
// the row of the step card posted last
const row = (label) => {
  const card = [...page.document.querySelectorAll('.step-list')].at(-1);
  const item = [...card.querySelectorAll('.step-item')].find((r) => r.querySelector('.step-tx').textContent === label);
  return { icon: item.querySelector('.step-ic').textContent, why: item.querySelector('.step-why')?.textContent ?? '' };
};
const alertShown = () => $('alertBox')?.classList.contains('show') ?? false;

async function advance(ms, step = 200) {
  for (let t = 0; t < ms; t += step) {
    mock.timers.tick(Math.min(step, ms - t));
    await flush(4);
  }
}

// Runs `flow` while advancing fake time until it settles. The flows' one real load (the report
// view's module, which a finished review mounts) is in before the fake clock runs, so the clock
// never races it; every other step of a flow is a promise of the fake bridge or a fake timer, which
// one turn of the event loop runs. A flow that is still out after an hour of fake time hangs.
const FLOW_CLOCK_LIMIT = 3600 * 1000;
async function settle(flow) {
  let done = false;
  flow.then(
    () => (done = true),
    () => (done = true),
  );
  await loadReportView();
  const start = Date.now();
  for (await flush(1); !done; await flush(1)) {
    assert.ok(Date.now() - start < FLOW_CLOCK_LIMIT, 'the flow settled');
    mock.timers.tick(200);
  }
  return flow;
}

// A get_capture that hands each queued value of a kind out once.
function captures(queue) {
  return ({ kind }) => (queue[kind]?.length ? queue[kind].shift() : null);
}

function open(handlers = {}) {
  page = openPage({
    handlers: { stop_capture: () => null, start_capture: () => 4101, start_compass_capture: () => 4102, ...handlers },
  });
  resetSteps();
  // as the page does at start
  bindWorkControls();
}

beforeEach(() => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: Date.UTC(2026, 8, 3, 13, 0, 0) });
});

afterEach(() => {
  setStandIn(null);
  resetSteps();
  mock.timers.reset();
  closePage();
});

test('a one-click review while a typed review runs is refused before it clears anything', async () => {
  open({ fetch_backend_data: () => ({ ok: true, text: BACKEND_0903 }) });
  const reviewed = [];
  setStandIn(async () => reviewed.push(1));
  const card = page.document.createElement('div');
  card.className = 'msg';
  $('chatBody').appendChild(card);
  $('hdrTitle').textContent = '上一份报告';
  const typed = beginWork(WORK_KINDS.review);
  await oneClick();
  assert.equal($('alertBox').textContent, BUSY_TEXT);
  assert.equal(card.isConnected, true);
  assert.equal($('hdrTitle').textContent, '上一份报告');
  assert.equal(page.document.querySelector('.step-list'), null);
  assert.deepEqual([events('replay_start').length, events('replay_done').length, journal().length], [0, 0, 0]);
  assert.deepEqual([calls('fetch_backend_data').length, reviewed.length], [0, 0]);
  assert.equal(pageState.replayBusy, true);
  typed.end();
  assert.equal(pageState.replayBusy, false);
});

test('the controls that start work are disabled while work runs and enabled when it ends', async () => {
  open();
  $('fTranscript').value = '一段字幕';
  bindWorkControls();
  showLivesPicker([{ roomId: '7001', time: 't', title: '新品', isLatest: true }], {});
  const retry = showNoDataCard().querySelector('button');
  const pick = $('livesPicker').querySelector('button');
  const ids = ['chipReplay', 'toolFetch', 'btnPullTranscript', 'btnAnalyze'];
  const state = () => [...ids.map((id) => $(id).disabled), pick.disabled, retry.disabled, $('btnLocalFetch').disabled];
  assert.deepEqual(state(), [false, false, false, false, false, false, true]);
  const work = beginWork(WORK_KINDS.backend);
  assert.deepEqual(state(), [true, true, true, true, true, true, true]);
  // a picker posted while work runs starts disabled
  showLivesPicker([{ roomId: '7002', time: 't2', title: '旧场', isLatest: false }], {});
  const late = $('livesPicker').querySelector('button');
  assert.equal(late.disabled, true);
  work.end();
  // the back-end dialog's button keeps its own rule (enabled when the dialog is opened)
  assert.deepEqual([...state().slice(0, 4), late.disabled], [false, false, false, false, false]);
  assert.equal($('btnLocalFetch').disabled, true);
  $('fTranscript').value = '';
  beginWork(WORK_KINDS.review).end();
  assert.equal($('btnAnalyze').disabled, true, 'the send button follows the box again');
});

test('the room typed into the capture dialog is read by its own button only', async () => {
  const latest = { transcript: TRANSCRIPT, room_id: '735', start_time: '2026-09-03 19:00:00' };
  open({ fetch_backend_data: () => ({ ok: true, text: BACKEND_0903 }), get_capture: captures({ transcript: [latest, latest, { ...latest, room_id: '999' }] }) });
  setStandIn(async () => {});
  provide({ captureTranscript });
  mountApp();
  $('replayRoomId').value = ' 999 ';
  await settle(oneClick());
  $('fTranscript').value = '';
  await settle(pick({ time: '9-3 19:00', summary: '成交 1.2万' }));
  $('fTranscript').value = '';
  $('btnPullTranscript').click();
  await advance(1400);
  assert.deepEqual(
    calls('start_capture').map((c) => c.args.url),
    [
      'https://anchor.douyin.com/anchor/review',
      'https://anchor.douyin.com/anchor/review',
      'https://anchor.douyin.com/anchor/review?roomId=999',
    ],
  );
  assert.equal(workBusy(), false);
});

// A fake model that records every report request's user message.
function fakeModel() {
  const requests = [];
  const handler = async (args) => {
    const kind = args.system.startsWith(VERIFY_PROMPT) ? 'verify' : args.system.startsWith(SCORE_PROMPT) ? 'score' : 'report';
    if (kind === 'verify') return 'Verdict: PASS\n无异议。';
    if (kind === 'score') return '人话: 40/50（黑话 8 · 句长 8 · 不直接 8 · 冗余 8 · AI味 8）';
    requests.push(JSON.stringify(args));
    return '### 一句话结论\n开场讲价让留人变好\n### 行动项\n- 【负责人：运营】上架新款；验证：次日看点击率';
  };
  page.bridge.handlers.llm_chat_stream = handler;
  page.bridge.handlers.llm_chat = handler;
  return requests;
}

async function realReview() {
  resetGateway();
  resetReview();
  resetRetry();
  loadRecordLists();
  await setSecret('apiKey', 'sk-own');
  loadModelSettings();
  return fakeModel();
}

test('a picked older broadcast after a one-click of the latest is reviewed with its own figures, or none', async () => {
  const cases = [
    // [what the assistant gives for 2026-08-30, what the second report must carry]
    [() => ({ ok: true, text: BACKEND_0830 }), '83,081'],
    [
      () => {
        throw '本机助手：no_data: 这一天没有数据';
      },
      '本场的后台经营数据这次没能读到',
    ],
  ];
  for (const [older, carried] of cases) {
    const latest = { transcript: TRANSCRIPT, room_id: '735', start_time: '2026-09-03 19:00:00', title: '春季专场' };
    const picked = { transcript: TRANSCRIPT.replace('三款', '两款'), room_id: '700', start_time: '2026-08-30 20:00:00', title: '夏末' };
    open({
      fetch_backend_data: ({ day }) => (day === '' ? { ok: true, text: BACKEND_0903 } : older()),
      get_capture: captures({ transcript: [latest, picked] }),
    });
    const requests = await realReview();
    await settle(oneClick());
    assert.equal(requests.length, 1);
    assert.ok(requests[0].includes('93,031'));
    assert.equal(row(STEP_LABELS.report).icon, '✓');

    $('fTranscript').value = '';
    await settle(pick({ roomId: '700', time: '2026-08-30 20:00:00', title: '夏末', isLatest: false }));
    assert.deepEqual(calls('fetch_backend_data').map((c) => c.args.day), ['', '2026-08-30'], 'the back-end data is read again');
    assert.equal(requests.length, 2);
    assert.ok(requests[1].includes(carried), carried);
    for (const figure of ['93,031', '9,032', '1,933']) assert.ok(!requests[1].includes(figure), figure);
    assert.equal(events('replay_done').length, 2);
    closePage();
  }
});

test('a back-end text read on another day does not stand for the latest broadcast', async () => {
  const latest = { transcript: TRANSCRIPT, room_id: '735', start_time: '2026-09-03 19:00:00' };
  open({ fetch_backend_data: () => ({ ok: true, text: BACKEND_0903 }), get_capture: captures({ transcript: [latest, latest, latest] }) });
  const handed = [];
  setStandIn(async (opts) => handed.push(opts.backend?.text ?? null));
  await settle(oneClick());
  $('fTranscript').value = '';
  await settle(oneClick());
  // the same day: the text read for the latest broadcast is used again
  assert.equal(calls('fetch_backend_data').length, 1);
  assert.equal(row(STEP_LABELS.read).icon, '✓');
  mock.timers.tick(24 * 3600 * 1000);
  $('fTranscript').value = '';
  await settle(oneClick());
  assert.equal(calls('fetch_backend_data').length, 2, 'the next day it is read again');
  assert.deepEqual(handed, [BACKEND_0903, BACKEND_0903, BACKEND_0903]);
});

test('a second broadcast the same day reads the figures again; the first one is bound to its own', async () => {
  const first = { transcript: TRANSCRIPT, room_id: '735', start_time: '2026-09-03 10:00:00' };
  const second = { transcript: TRANSCRIPT.replace('三款', '四款'), room_id: '736', start_time: '2026-09-03 20:00:00' };
  const reads = [BACKEND_0903, BACKEND_0903.replaceAll('93,031', '93,999')];
  open({ fetch_backend_data: () => ({ ok: true, text: reads[Math.min(calls('fetch_backend_data').length - 1, 1)] }), get_capture: captures({ transcript: [first, second] }) });
  const handed = [];
  setStandIn(async (request) => handed.push([request.record?.room_id, request.backend?.text ?? null]));
  await settle(oneClick());
  assert.equal(pageState.backendBroadcast.roomId, '735', 'the text read for the latest is bound to the broadcast the capture told');
  $('fTranscript').value = '';
  await settle(oneClick());
  assert.equal(calls('fetch_backend_data').length, 2, 'the later broadcast reads its figures');
  assert.deepEqual(handed, [
    ['735', reads[0]],
    ['736', reads[1]],
  ]);
  assert.equal(pageState.backendBroadcast.roomId, '736');
});

test('a transcript capture from its dialog that fails after the dialog was closed is told as a notice', async () => {
  open({ start_capture: () => 1, get_capture: captures({ transcript: [{ transcript: 'a'.repeat(59), room_id: '1' }] }) });
  provide({ captureTranscript });
  mountApp();
  // the palette's 「获取直播录屏」 opens the dialog; the seller presses pull and closes it
  page.document.getElementById('btnPullTranscript').click();
  page.document.getElementById('replayClose').click();
  await advance(1400);
  await advance(600);
  assert.equal($('replayStat').className, 'note err');
  assert.deepEqual([$('alertBox').textContent, alertShown()], ['拉字幕没成功。', true]);
});

test('a transcript capture waiting for the login from its dialog says what runs, and closing the dialog ends the wait', async () => {
  open({ start_capture: () => 1, get_capture: () => null });
  provide({ captureTranscript });
  mountApp();
  openModal('mdlReplay');
  $('btnPullTranscript').click();
  await advance(6000);
  assert.equal(workBusy(), true, 'the wait holds the work slot');
  // another flow is refused with a sentence that names the wait and how to end it
  await oneClick();
  assert.equal($('alertBox').textContent, TRANSCRIPT_BUSY_TEXT);
  const asked = calls('get_capture').length;
  $('replayClose').click();
  await advance(1400);
  assert.equal(workBusy(), false, 'the work slot is free at once');
  assert.equal(calls('get_capture').length, asked, 'no poll after the stop');
  assert.ok(calls('stop_capture').length >= 1, 'the capture window is closed');
  assert.deepEqual([$('alertBox').textContent, alertShown()], [TRANSCRIPT_STOPPED_TEXT, true]);
  assert.equal(pageState.sessionMeta?.room_id ?? '', '');
});

test('a failed step keeps its sentence after the notice is gone', async () => {
  const cases = [
    {
      name: 'the transcript capture is refused by its check',
      handlers: { fetch_backend_data: () => ({ ok: true, text: BACKEND_0903 }), get_capture: captures({ transcript: [{ transcript: MENU, room_id: '735' }] }) },
      run: () => oneClick(),
      label: STEP_LABELS.pull,
      why: '取数失败：读到的是页面上的登录/菜单文字，不是直播数据——请先在弹出的页面里登录，再试一次。',
      logged: 'replay_error',
    },
    {
      name: 'the back-end read fails: the no-data card retries',
      handlers: { fetch_backend_data: () => ({ ok: true, text: '成交 12 件' }) },
      run: () => oneClick(),
      label: STEP_LABELS.read,
      why: '拉后台数据没成功。',
      logged: 'replay_backend_fail',
      retry: '登录并重试（一次就好）',
    },
    {
      name: 'the data check blocks the transcript in the box',
      handlers: { fetch_backend_data: () => ({ ok: true, text: BACKEND_0903 }) },
      auth: true,
      box: MENU,
      run: () => pick({ time: '9-3 19:00', summary: '' }),
      label: STEP_LABELS.check,
      why: '取数失败：读到的是页面上的登录/菜单文字，不是直播数据——请先在弹出的页面里登录，再试一次。',
      logged: 'replay_gate_block',
    },
  ];
  for (const c of cases) {
    open(c.handlers);
    const reviewed = [];
    setStandIn(async () => reviewed.push(1));
    if (c.auth) pageState.setDataAuth({ transcript: true, backend: true });
    if (c.box) $('fTranscript').value = c.box;
    await settle(c.run());
    await advance(ALERT_MS.err + 200, 1000);
    assert.equal(alertShown(), false, c.name + ': ' + $('alertBox').textContent);
    assert.deepEqual(row(c.label), { icon: '✕', why: c.why }, c.name);
    assert.equal(events(c.logged).length, 1, c.name);
    assert.deepEqual([reviewed.length, events('replay_done').length], [0, 0], c.name);
    if (c.retry) {
      const card = [...page.document.querySelectorAll('#chatBody .msg')].at(-1);
      assert.equal(card.querySelector('button').textContent, c.retry);
      assert.equal(card.querySelector('button').disabled, false);
    }
    assert.equal(workBusy(), false, c.name);
    closePage();
  }
});

test('a back-end capture started while its dialog is hidden shows its failure as a notice', async () => {
  open({
    fetch_backend_data: () => {
      throw '本机助手：not_logged_in: 请先登录抖店';
    },
  });
  await assert.rejects(captureBackend());
  // the assistant's own reason, not advice about a window that never opened
  assert.deepEqual([$('alertBox').textContent, alertShown()], ['本机助手：请先登录抖店', true]);
  assert.equal(workBusy(), false);
  // refused while other work runs: the busy sentence, and no read
  const other = beginWork(WORK_KINDS.oneClick);
  await assert.rejects(captureBackend());
  assert.equal($('alertBox').textContent, BUSY_TEXT);
  assert.equal(calls('fetch_backend_data').length, 1);
  other.end();
});

test('the evidence reads the broadcast header and the review is reached with no name registered', async () => {
  open();
  const { buildEvidence } = await import('../../../web/review/evidence.js');
  const { sessMeta } = buildEvidence('2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点');
  assert.deepEqual(sessMeta, { date: '2026-10-19', store: '岩序旗舰店', anchor: '阿舟' });
});

test('a one-click review starts from an empty conversation: an earlier report view goes too', async () => {
  open();
  setStandIn(async () => {});
  const old = page.document.createElement('section');
  old.className = 'rd-doc';
  old.textContent = '主播 都答到了';
  $('chatBody').appendChild(old);
  $('fTranscript').value = TRANSCRIPT;
  await settle(oneClick());
  assert.equal(page.document.querySelectorAll('#chatBody .rd-doc').length, 0);
  assert.ok($('welcome'), 'the start screen stays in the page');
});

test('a back-end text that fails the data check is not kept, and a one-click review that fails says why', async () => {
  const { checkCaptureText } = await import('../../../web/review/evidence.js');
  const { humanError, DEFAULT_FALLBACK } = await import('../../../web/core/errors.js');
  const zeros = '成交金额 0 元，观看人数 0，点击率 0%，千次观看成交 0 元；'.repeat(4);
  open({ fetch_backend_data: () => ({ ok: true, text: zeros }) });
  await assert.rejects(captureBackend(), (e) => String(e?.message ?? e) === checkCaptureText(zeros, 'backend'));
  assert.equal(pageState.backendText, '');
  assert.equal(events('backend_ok').length, 0);
  closePage();

  for (const failure of [new Error('timeout'), new Error('模型那边出了点怪事')]) {
    open();
    setStandIn(async () => {
      throw failure;
    });
    $('fTranscript').value = TRANSCRIPT;
    await settle(oneClick());
    assert.deepEqual([$('alertBox').textContent, alertShown()], [humanError(failure, DEFAULT_FALLBACK), true], failure.message);
    assert.equal(events('replay_error').length, 1);
    assert.equal(workBusy(), false);
    closePage();
  }
});

// Settles once no work runs.
const workEnded = () =>
  new Promise((resolve) => {
    const wait = () => (workBusy() ? setImmediate(wait) : resolve());
    wait();
  });

// A one-click review waits at the login; the seller opens a stored report and presses 新复盘
// meanwhile. Both are refused with the busy sentence, so the flow's step card stays in view; once
// the login is done the report lands under it, or a failed capture keeps its ✕ row.
test('a history entry or 新复盘 while a one-click review waits at the login leaves its step card in view', async () => {
  const cases = [
    { name: 'the login succeeds', value: { transcript: TRANSCRIPT, room_id: '735', start_time: '2026-09-03 19:00:00' } },
    { name: 'the capture fails', value: { transcript: MENU, room_id: '735' } },
  ];
  for (const c of cases) {
    let loggedIn = false;
    open({
      fetch_backend_data: () => ({ ok: true, text: BACKEND_0903 }),
      get_capture: ({ kind }) => (kind === 'transcript' && loggedIn ? c.value : null),
    });
    await realReview();
    const OLD = '### 一句话结论\n上一场的老报告，讲解节奏慢。\n' + '老报告正文。'.repeat(120);
    createHistoryEntry(OLD, { tag: 'PASS', text: 'Verdict: PASS' }, Date.UTC(2026, 8, 1, 12, 0, 0));
    setCurrentHistoryId(null);
    installHistoryList();
    provide({ oneClickReplay, clearCurrentHistory, renderHistoryList });
    mountApp();
    renderHistoryList();
    await loadReportView();

    $('chipReplay').click();
    await advance(6000);
    assert.equal(row(STEP_LABELS.pull).icon, '◐', `${c.name}: waiting at the login`);
    const steps = page.document.querySelector('#chatBody .step-list');

    page.document.querySelector('#sideHist .side-item').click();
    await flush();
    assert.equal($('alertBox').textContent, BUSY_TEXT, c.name);
    $('btnNewChat').click();
    assert.equal($('alertBox').textContent, BUSY_TEXT, c.name);
    assert.equal(steps.isConnected, true, `${c.name}: the step card stays`);
    assert.equal(page.document.querySelectorAll('#chatBody .rd-doc').length, 0, `${c.name}: no other report drawn`);
    assert.equal(page.document.body.classList.contains('session-empty'), false, `${c.name}: no start screen`);
    assert.equal(currentHistoryId(), null, c.name);

    loggedIn = true;
    await settle(workEnded());
    await advance(ALERT_MS.err + 200, 1000);
    assert.equal(steps.isConnected, true, c.name);
    if (c.value.transcript === TRANSCRIPT) {
      assert.deepEqual([row(STEP_LABELS.report).icon, row(STEP_LABELS.falsify).icon], ['✓', '✓'], c.name);
      const views = [...page.document.querySelectorAll('#chatBody .rd-doc')];
      assert.equal(views.length, 1, c.name);
      assert.ok(!views[0].textContent.includes('老报告'), `${c.name}: the new report, not the stored one`);
      assert.equal(steps.compareDocumentPosition(views[0]) & page.window.Node.DOCUMENT_POSITION_FOLLOWING, page.window.Node.DOCUMENT_POSITION_FOLLOWING);
      assert.equal(getHistory().length, 2, c.name);
      assert.equal(currentHistoryId(), getHistory()[0].id, `${c.name}: the new entry is current`);
    } else {
      assert.equal(alertShown(), false, c.name);
      assert.deepEqual(row(STEP_LABELS.pull), { icon: '✕', why: '取数失败：读到的是页面上的登录/菜单文字，不是直播数据——请先在弹出的页面里登录，再试一次。' }, c.name);
      assert.equal(getHistory().length, 1, c.name);
    }
    // with the flow over, the stored report opens
    [...page.document.querySelectorAll('#sideHist .side-item')].at(-1).click();
    await flush();
    assert.equal(steps.isConnected, false, c.name);
    closePage();
  }
});

// The other flows whose cards stand in the conversation hold it as the one-click review does: a
// picked broadcast's review waiting for its figures, a read of the broadcast list waiting for the
// review page, a resume waiting for its journal. A stored report or 新复盘 meanwhile is refused and
// what the flow posted stays.
test('a history entry or 新复盘 while a picked broadcast, a broadcast-list read or a resume waits is refused', async () => {
  const picked = { transcript: TRANSCRIPT, room_id: '700', start_time: '2026-08-30 20:00:00' };
  const lives = { items: [{ room_id: '735', start_time: '2026-09-03 19:00:00', title: '春季专场' }, { room_id: '700', start_time: '2026-08-30 20:00:00', title: '夏末' }] };
  const cases = [
    ['a picked broadcast', 'fetch_backend_data', () => pick({ roomId: '700', time: '2026-08-30 20:00:00', title: '夏末', isLatest: false }), { ok: true, text: BACKEND_0830 }],
    ['the broadcast list', 'start_capture', () => openLivesPicker(), 4101],
    ['a resume', 'journal_read', () => resumeRun('r_mabc123_x7q1', 'report'), []],
  ];
  for (const [name, held, start, answer] of cases) {
    const gate = deferred();
    open({ [held]: () => gate.promise, get_capture: captures({ transcript: [picked], lives: [lives] }) });
    setStandIn(async () => {});
    loadRecordLists();
    createHistoryEntry('### 一句话结论\n上一场的老报告。\n' + '老报告正文。'.repeat(120), null, Date.UTC(2026, 8, 1, 12, 0, 0));
    setCurrentHistoryId(null);
    installHistoryList();
    provide({ clearCurrentHistory, renderHistoryList });
    mountApp();
    renderHistoryList();
    const flow = start();
    await flush();
    assert.equal(workBusy(), true, `${name}: waiting`);
    const posted = [...$('chatBody').children];
    const empty = page.document.body.classList.contains('session-empty');
    $('hdrTitle').textContent = '这一场';

    page.document.querySelector('#sideHist .side-item').click();
    assert.equal($('alertBox').textContent, BUSY_TEXT, name);
    $('btnNewChat').click();
    assert.equal($('alertBox').textContent, BUSY_TEXT, name);
    assert.equal(currentHistoryId(), null, name);
    assert.equal($('hdrTitle').textContent, '这一场', name);
    assert.equal(page.document.body.classList.contains('session-empty'), empty, name);
    assert.ok(posted.every((n) => n.isConnected), `${name}: what the flow posted stays`);

    gate.resolve(answer);
    await settle(flow);
    assert.equal(workBusy(), false, name);
    closePage();
  }
});

// 新复盘 while a typed review waits for the model: refused, so no start screen offers a start whose
// controls the review holds; the report lands under the review's own bubble.
test('新复盘 while a typed review waits for the model leaves the review on screen', async () => {
  open();
  await realReview();
  const answer = deferred();
  const model = page.bridge.handlers.llm_chat_stream;
  page.bridge.handlers.llm_chat_stream = async (args) => (args.system.startsWith(VERIFY_PROMPT) || args.system.startsWith(SCORE_PROMPT) ? model(args) : answer.promise);
  pageState.setDataAuth({ transcript: true, backend: true });
  provide({ analyze, renderAuthHint });
  mountApp();
  await loadReportView();
  $('fTranscript').value = TRANSCRIPT;
  $('fTranscript').dispatchEvent(new page.window.Event('input', { bubbles: true }));
  $('btnAnalyze').click();
  await flush();
  assert.equal(workBusy(), true, 'the review waits for the model');

  $('btnNewChat').click();
  assert.equal($('alertBox').textContent, BUSY_TEXT);
  assert.equal(page.document.body.classList.contains('session-empty'), false, 'no start screen');
  const bubble = page.document.querySelector('#chatBody .msg.user');
  assert.equal(bubble?.textContent.includes('欢迎来到直播间'), true);

  answer.resolve(await model({ system: '', user: '' }));
  await settle(workEnded());
  assert.equal(bubble.isConnected, true);
  assert.equal(page.document.querySelectorAll('#chatBody .rd-doc').length, 1, 'the report lands under its bubble');
  assert.equal($('chipReplay').disabled, false);
});

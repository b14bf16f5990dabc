// The one-click review, the broadcast picker and the capture steps, on the real page with a fake
// bridge and fake timers. The review run is a stand-in that records what it was handed.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { pageState } from '../../../web/core/page_state.js';
import { latestBroadcast } from '../../../web/core/broadcast.js';
import { beginWork, WORK_KINDS } from '../../../web/core/work.js';
import { getCurrentRun } from '../../../web/core/records.js';
import { resetSteps, createStepCard, setStep, STEP_LABELS } from '../../../web/pipeline/steps.js';
import {
  pollCapture,
  checkSessionMatch,
  anchorReviewUrl,
  captureBackend,
  captureTranscript,
  BACKEND_TIMEOUT_TEXT,
} from '../../../web/pipeline/capture.js';
import {
  oneClickReplay,
  pickSession,
  openLivesPicker,
  LIVES_PICKER_MAX,
  parseLives,
  NO_DATA_TEXT,
} from '../../../web/pipeline/replay.js';
import { renderAuthHint, checkFetchEnv, openRightPanel, hideRightPanel } from '../../../web/pipeline/panels.js';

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
const BACKEND = '直播间成交金额 12,345 元，观看人数 8,000，点击率 3.5%，成交转化率 1.2%，千次观看成交 1,540 元。'.repeat(3);
const LOGIN = '还没登录。请先在弹出的页面里登录抖音/罗盘，登录完再试一次。';

let page;
let analyzed;
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);
const names = () => page.bridge.calls.map((c) => c.name).filter((n) => n !== 'append_event_log' && n !== 'journal_append');
const events = (name) => calls('append_event_log').map((c) => c.args.event).filter((e) => e.event === name);
const journal = () => calls('journal_append').map((c) => JSON.parse(c.args.event));
const $ = (id) => page.document.getElementById(id);
// the rows of the step card posted last
const rowsOf = () =>
  [...([...page.document.querySelectorAll('.step-list')].at(-1)?.querySelectorAll('.step-item') ?? [])].map((r) => [
    r.querySelector('.step-tx').textContent,
    r.querySelector('.step-ic').textContent,
    r.querySelector('.step-tm').textContent,
  ]);
const alertText = () => $('alertBox').textContent;

// Fake time in steps, letting the bridge's promises settle between them.
async function advance(ms, step = 200) {
  for (let t = 0; t < ms; t += step) {
    mock.timers.tick(Math.min(step, ms - t));
    await flush(4);
  }
}

// A get_capture that answers null for `kind` until `afterMs` of fake time, then `value` once.
function captureAt(values) {
  const start = Date.now();
  return ({ kind }) => {
    const slot = values[kind];
    if (!slot || slot.taken || Date.now() - start < (slot.afterMs ?? 0)) return null;
    slot.taken = true;
    return slot.value;
  };
}

function open(handlers = {}, stored = {}) {
  page = openPage({
    stored,
    handlers: {
      stop_capture: () => null,
      start_capture: () => 4101,
      start_compass_capture: () => 4102,
      ...handlers,
    },
  });
  resetSteps();
  analyzed = [];
  setStandIn(async (opts) => {
    analyzed.push({ text: opts.text, box: $('fTranscript').value, backend: pageState.backendText, meta: pageState.sessionMeta, opts });
  });
}

beforeEach(() => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_765_000_000_000 });
});

afterEach(() => {
  setStandIn(null);
  resetSteps();
  mock.timers.reset();
  closePage();
});

test('a transcript of 60 characters in the box goes straight to the report', async () => {
  open();
  $('fTranscript').value = '  ' + 'x'.repeat(60) + '  ';
  await oneClick();
  assert.deepEqual(names(), []);
  assert.equal(analyzed.length, 1);
  assert.deepEqual(
    rowsOf().slice(0, 4).map(([, ic, tm]) => [ic, tm]),
    Array(4).fill(['✓', '0.0s']),
  );
  assert.deepEqual(rowsOf()[4], ['生成报告', '○', '预期 约 1~3 分钟 · 模型在深度思考，别关窗口']);
  assert.deepEqual(events('replay_existing_transcript').map((e) => e.len), [60]);
  assert.equal(journal()[0].type, 'run_start');
  assert.equal(journal()[0].sessionKey, 'one-click');
  assert.equal(pageState.replayBusy, false);
});

test('the local assistant and a captured transcript reach the review step', async () => {
  const get = captureAt({ transcript: { afterMs: 6000, value: { transcript: TRANSCRIPT, room_id: '735', start_time: '2026-09-03 19:00:00', end_time: '', title: '春季专场' } } });
  open({ fetch_backend_data: () => ({ ok: true, text: BACKEND }), get_capture: get });
  $('fTranscript').value = 'x'.repeat(59);
  const flow = oneClick();
  await flush();
  assert.equal(rowsOf()[2][1], '◐');
  await advance(3000);
  // the first empty answer reports the wait at once
  assert.equal($('replayStat').textContent, '正在等你登录抖音（已等 1 秒）——登录完自动继续，不用再点。');
  await advance(5000);
  await flow;
  assert.deepEqual(names().slice(0, 4), ['fetch_backend_data', 'artifact_write', 'stop_capture', 'start_capture']);
  assert.deepEqual(calls('start_capture')[0].args, { url: 'https://anchor.douyin.com/anchor/review' });
  assert.equal(calls('start_compass_capture').length, 0);
  assert.equal(analyzed.length, 1);
  assert.equal(analyzed[0].text, TRANSCRIPT);
  // the seller's own short text is not written over
  assert.equal(analyzed[0].box, 'x'.repeat(59));
  assert.equal(analyzed[0].backend, BACKEND);
  assert.deepEqual(analyzed[0].meta, { room_id: '735', start_time: '2026-09-03 19:00:00', end_time: '', title: '春季专场' });
  assert.deepEqual(rowsOf().slice(0, 4).map(([, ic]) => ic), ['✓', '✓', '✓', '✓']);
  assert.match(rowsOf()[2][2], /^[0-9]+\.[0-9]s$/);
  assert.deepEqual(pageState.dataAuth, { transcript: true, backend: true });
  assert.equal(JSON.parse(page.window.localStorage.getItem('velkor_auth')).transcript, true);
  assert.equal($('obMiniState').textContent, '授权已就绪 · 点一下就开始');
  assert.ok($('obMiniState').classList.contains('all-set'));
  assert.equal($('replayStat').textContent, '已取到字幕（' + TRANSCRIPT.length + ' 字）✓，场次 2026-09-03 19:00:00');
  const types = journal().map((e) => e.type);
  assert.deepEqual(types, ['run_start', 'backend_saved', 'transcript_saved']);
  assert.equal(getCurrentRun().transcriptSavedHash, journal()[2].hash);
  assert.deepEqual(calls('artifact_write').map((c) => c.args.name), ['backend', 'transcript']);
  assert.equal(events('replay_done').length, 1);
  assert.ok(calls('stop_capture').length >= 1);
});

test('a refusal of the local assistant is told with its reason; the one-click review goes on without figures', async () => {
  const cases = [
    ['本机助手：not_logged_in: 小店后台没登录，请先在本机助手里登录一次', '本机助手：小店后台没登录，请先在本机助手里登录一次'],
    ['本机助手：not_logged_in', '本机助手：小店后台没登录，请先在本机助手里登录一次。'],
    ['本机助手：wrong_shop: 当前登录的不是这家店', '本机助手：当前登录的不是这家店'],
  ];
  for (const [refusal, told] of cases) {
    open({
      fetch_backend_data: () => {
        throw refusal;
      },
      get_capture: captureAt({ transcript: { value: { transcript: TRANSCRIPT, room_id: '735', start_time: '2026-09-03 19:00:00' } } }),
    });
    const flow = oneClick();
    await advance(1400);
    await flow;
    assert.equal(calls('start_compass_capture').length, 0, refusal);
    assert.deepEqual([$('fetchStat').textContent, $('fetchStat').className], [told, 'note err'], refusal);
    assert.deepEqual(rowsOf()[0].slice(0, 2), ['读经营数据', '✕'], refusal);
    assert.equal(events('replay_backend_fail').length, 1, refusal);
    // no window to log in to and no 「继续」: the assistant's own reason, and the review goes on
    assert.ok(!$('alertBox').textContent.includes('继续'), refusal);
    assert.equal($('alertBox').textContent, '这次没带上后台数据：' + told, refusal);
    assert.equal(page.document.querySelector('#chatBody .pick-lead'), null, 'no no-data card');
    assert.equal(analyzed.length, 1, refusal);
    assert.deepEqual([analyzed[0].opts.backend, analyzed[0].opts.gap], [null, true], refusal);
    assert.equal(pageState.replayBusy, false);
    resetSteps();
    closePage();
  }
});

test('an unreachable assistant falls back to Compass, and 90 seconds without data close it', async () => {
  open({
    fetch_backend_data: () => {
      throw '本机助手未启动或不可达: connection refused';
    },
    get_capture: () => null,
  });
  const failed = captureBackend().then(
    () => assert.fail('resolved'),
    (e) => e,
  );
  await flush();
  assert.deepEqual(calls('start_compass_capture')[0].args, { url: 'https://compass.jinritemai.com/shop/live-review' });
  await advance(89000, 600);
  assert.equal(calls('stop_capture').length, 0);
  assert.match($('fetchStat').textContent, /^正在等你登录罗盘（已等 8[5-9] 秒）/);
  await advance(3000, 600);
  const e = await failed;
  assert.equal(e.message, BACKEND_TIMEOUT_TEXT);
  assert.equal(calls('stop_capture').length, 1);
  assert.equal(events('backend_fallback_timeout')[0].waited, 90);
  // the flow's own sentence reaches the user as it is, in the dialog and (the dialog is hidden) as a notice
  assert.equal($('fetchStat').textContent, BACKEND_TIMEOUT_TEXT);
  assert.deepEqual([alertText(), $('alertBox').className], [BACKEND_TIMEOUT_TEXT, 'alert show err']);
  assert.equal(pageState.backendText, '');
});

test('captured texts below their lengths fail: 59 transcript characters, 99 back-end characters', async () => {
  open({ get_capture: captureAt({ transcript: { value: { transcript: 'a'.repeat(59), room_id: '1' } }, backend: { value: { text: '9'.repeat(99) } } }), fetch_backend_data: () => ({ ok: true, text: '' }) });
  const t = captureTranscript().catch((e) => e);
  await advance(1400);
  assert.equal((await t).message, '字幕过短');
  assert.equal($('replayStat').className, 'note err');
  const b = captureBackend().catch((e) => e);
  await advance(1400);
  assert.equal((await b).message, '后台数据过短');
  assert.equal($('fTranscript').value, '');
  assert.deepEqual(pageState.dataAuth, { transcript: false, backend: false });
});

test('a box of 59 characters is captured again even when the transcript was authorised', async () => {
  const get = captureAt({ transcript: { value: { transcript: TRANSCRIPT, room_id: '9' } } });
  open({ get_capture: get }, { velkor_auth: JSON.stringify({ transcript: true, backend: true }) });
  // read today for the latest broadcast: it stands for the latest broadcast
  pageState.setBackendText(BACKEND, latestBroadcast());
  $('fTranscript').value = 'y'.repeat(59);
  const flow = oneClick();
  await advance(1400);
  await flow;
  assert.equal(calls('start_capture').length, 1);
  assert.equal(calls('fetch_backend_data').length, 0);
  assert.equal(rowsOf()[0][2], '0.0s');
  assert.equal(analyzed.length, 1);
});

test('a picked broadcast on a page of another room fails with the mismatch and closes the run', async () => {
  open({
    get_capture: captureAt({ transcript: { value: { transcript: TRANSCRIPT, room_id: '222', start_time: '2026-09-01 20:00:00' } } }),
    fetch_backend_data: () => ({ ok: true, text: BACKEND }),
  });
  // the record of an earlier capture stays the page's: the other room's is never taken
  const earlier = { room_id: '735', start_time: '2026-09-03 19:00:00', end_time: '', title: '春季专场' };
  pageState.setSessionMeta(earlier);
  const flow = pick({ roomId: '111', time: '2026-09-03 19:00:00', title: 'A', isLatest: false });
  await advance(1400);
  await flow;
  assert.deepEqual(calls('start_capture')[0].args, { url: 'https://anchor.douyin.com/anchor/review?roomId=111' });
  const sentence = '场次对不上：你要看 111，页面实际是 222（开播 2026-09-01 20:00:00）。没有生成报告——请在选场卡重选，或确认页面场次后再试。';
  assert.deepEqual(events('transcript_room_mismatch').map(({ want, got }) => [want, got]), [['111', '222']]);
  assert.equal(analyzed.length, 0);
  assert.equal($('fTranscript').value, '');
  const j = journal();
  assert.deepEqual(j.map((e) => e.type), ['run_start', 'backend_saved', 'run_error']);
  assert.equal(j[0].sessionKey, 'room:111');
  assert.equal(j[2].err, sentence.slice(0, 150));
  assert.equal(rowsOf()[2][1], '✕');
  // the flow's own sentence, not "没成功，请稍后重试。": retrying cannot fix a wrong room
  assert.equal(alertText(), sentence);
  assert.equal(page.document.querySelector('.step-item.err .step-why').textContent, sentence);
  assert.equal(getCurrentRun(), null);
  assert.deepEqual(pageState.sessionMeta, earlier);
});

test('a page without a room id cannot be verified; an older broadcast is reviewed with its own figures, no caveat', async () => {
  open({ get_capture: captureAt({ transcript: { value: { transcript: TRANSCRIPT, room_id: '' } } }) });
  pageState.setBackendText(BACKEND);
  const flow = pick({ roomId: '111', isLatest: false });
  await advance(1400);
  await flow;
  assert.equal(events('transcript_room_unverified')[0].want, '111');
  assert.equal(analyzed.length, 0);

  open({
    get_capture: captureAt({ transcript: { value: { transcript: TRANSCRIPT, room_id: '111' } } }),
    fetch_backend_data: () => ({ ok: true, text: BACKEND }),
  });
  const ok = pick({ roomId: '111', time: '2026-09-01 20:00:00', isLatest: false });
  await advance(1400);
  await ok;
  assert.equal(analyzed.length, 1);
  // the figures were read for that very day: no caveat that they may be another broadcast's
  assert.deepEqual(calls('fetch_backend_data').map((c) => c.args), [{ shop: '', day: '2026-09-01' }]);
  assert.equal(alertText(), '正在生成报告…');
});

test('a pick whose back-end figures cannot be read is reviewed without them', async () => {
  open({
    get_capture: captureAt({ transcript: { value: { transcript: TRANSCRIPT, room_id: '' } } }),
    fetch_backend_data: () => {
      throw '本机助手：not_logged_in: 请先登录抖店';
    },
  });
  createStepCard();
  const flow = pick({ time: '9-3 19:00', summary: '成交 1.2万' });
  await advance(1400);
  await flow;
  assert.deepEqual(calls('fetch_backend_data').map((c) => c.args), [{ shop: '', day: '' }]);
  assert.deepEqual(rowsOf()[0].slice(0, 2), ['读经营数据', '✕']);
  assert.equal(analyzed.length, 1);
  assert.equal(analyzed[0].opts.backend, null);
  assert.equal(analyzed[0].backend, '');
  assert.equal(events('replay_gate_block').length, 0);
  assert.deepEqual(journal().map((e) => e.type), ['run_start', 'transcript_saved']);
  assert.equal(journal()[0].sessionKey, 'time:9-3 19:00');
});

test('pollCapture: an error field fails at once, failures pass on, the wait is reported every 5 s', async () => {
  let answers = [null, { error: '本机助手：wrong_shop' }];
  open({ get_capture: () => answers.shift() ?? null });
  const failed = pollCapture('backend', 90000).catch((e) => e);
  await advance(2400);
  assert.equal((await failed).message, '本机助手：wrong_shop');

  open({
    get_capture: () => {
      throw 'get failed';
    },
  });
  const rejected = pollCapture('lives', 45000).catch((e) => e);
  await advance(1200);
  assert.equal(await rejected, 'get failed');

  open({ get_capture: () => null });
  const waits = [];
  const timed = pollCapture('lives', 20000, (n) => waits.push(n)).catch((e) => e);
  await advance(21000);
  const t = await timed;
  assert.equal(t.message, 'timeout');
  assert.equal(t.waitedSec, 20);
  assert.deepEqual(waits, [1, 7, 13, 19]);
});

// The native side's answer once the seller closed the capture window (or its page could not
// load): a captured value {"captureEnded": sentence}. The wait ends at that poll, not after 600 s,
// and the sentence is the step's own (shown as it is).
test('pollCapture: the word that the capture window is gone ends the wait with its sentence', async () => {
  const answers = [null, { captureEnded: '抖音取数窗口已关闭，这次没有取到数据' }];
  open({ get_capture: () => answers.shift() ?? null });
  const ended = pollCapture('transcript', 600000).catch((e) => e);
  await advance(2400);
  const e = await ended;
  assert.equal(e.message, '抖音取数窗口已关闭，这次没有取到数据');
  assert.equal(e.ownSentence, true);
});

test('pollCapture skips its tick while a get_capture is out, and a late answer still counts', async () => {
  const pending = [];
  open({ get_capture: () => new Promise((resolve) => pending.push(resolve)) });
  const poll = pollCapture('transcript', 3000);
  await advance(4000);
  // one call only: ticks at 2.4 s and 3.6 s found it still out
  assert.equal(calls('get_capture').length, 1);
  pending[0]({ transcript: 'late' });
  assert.deepEqual(await poll, { transcript: 'late' });
});

test('the broadcast list: two or more become the picker, one falls back to the back-end text', async () => {
  const items = [
    { room_id: '7001', start_time: '2026-09-03 19:00:00', title: '新品', duration: '2小时' },
    { room_id: '', start_time: '2026-09-01 20:00:00', title: '', duration: '58分' },
  ];
  open({ get_capture: captureAt({ lives: { value: { items } } }) });
  const p = openLivesPicker();
  await advance(1400);
  await p;
  const picker = $('livesPicker');
  assert.equal(picker.querySelector('.pick-lead').textContent, '你最近有 2 场直播，看哪一场？');
  assert.deepEqual(
    [...picker.querySelectorAll('button')].map((b) => b.textContent),
    ['新品 · 2026-09-03 19:00:00', '2026-09-01 20:00:00', '都不是这场？粘贴字幕试试 ›'],
  );
  assert.equal(picker.querySelector('.pick-hint').textContent, '按场次直达取数，取完自动核对场次再出报告。');
  assert.equal(calls('stop_capture').length, 1);
  assert.deepEqual(events('lives_list_ok').map((e) => e.count), [2]);

  open({ get_capture: captureAt({ lives: { value: { items: items.slice(0, 1) } } }) });
  pageState.setBackendText('场次 9-3 19:00 成交金额 1.2万 观看 3000\n场次 9-1 20:00 GMV 8,000元\n重复 9-3 19:00');
  const q = openLivesPicker();
  await advance(1400);
  await q;
  assert.deepEqual(
    [...$('livesPicker').querySelectorAll('button')].map((b) => b.textContent),
    ['9-3 19:00 · 成交金额 1.2万', '9-1 20:00 · 8,000元', '都不是这场？粘贴字幕试试 ›'],
  );

  // a list of 100,000 broadcasts: the picker keeps the newest it can show
  const many = Array.from({ length: 100000 }, (_, i) => ({ room_id: String(9000 + i), start_time: `第 ${i} 场`, title: '' }));
  open({ get_capture: captureAt({ lives: { value: { items: many } } }) });
  const m = openLivesPicker();
  await advance(1400);
  await m;
  const shown = [...$('livesPicker').querySelectorAll('button')].map((b) => b.textContent);
  assert.equal(shown.length, LIVES_PICKER_MAX + 1);
  assert.deepEqual([shown[0], shown.at(-2)], ['第 0 场', `第 ${LIVES_PICKER_MAX - 1} 场`]);
  assert.equal($('livesPicker').querySelector('.pick-lead').textContent, `你最近有 ${LIVES_PICKER_MAX} 场直播，看哪一场？`);
  assert.deepEqual(events('lives_list_ok').map((e) => e.count), [LIVES_PICKER_MAX]);

  open({ get_capture: captureAt({ lives: { value: { items: [] } } }) });
  const r = openLivesPicker();
  await advance(1400);
  await r;
  assert.equal($('livesPicker'), null);
  assert.equal(alertText(), '暂时读不到场次列表。可以直接点「看看我最近的直播」复盘最近一场。');

  const other = beginWork(WORK_KINDS.review);
  await openLivesPicker();
  assert.equal(alertText(), '正在处理别的任务，先等它完成。');
  other.end();
});

test('pressing a picker button removes the card and reviews that broadcast', async () => {
  open({ get_capture: captureAt({ transcript: { value: { transcript: TRANSCRIPT, room_id: '7001' } } }) });
  pageState.setBackendText(BACKEND, latestBroadcast());
  const { showLivesPicker } = await import('../../../web/pipeline/replay.js');
  showLivesPicker([{ roomId: '7001', time: 't', title: '新品', isLatest: true }], {});
  $('livesPicker').querySelector('button').click();
  assert.equal($('livesPicker'), null);
  await advance(1400);
  // the button starts the real pick: its own run, its transcript, and the review on its own card
  assert.equal(journal()[0].sessionKey, 'room:7001');
  assert.ok(journal().some((e) => e.type === 'transcript_saved'));
  assert.equal(rowsOf()[4][0], '生成报告');
  assert.notEqual(rowsOf()[4][1], '○', 'the review was reached');
});

test('parseLives lists each month, day and time once, at most six', () => {
  const text = Array.from({ length: 8 }, (_, i) => `10-${i + 1} 20:0${i} 成交额：3,${i}00 元`).join('\n') + '\n10-1 20:00 again';
  const items = parseLives(text);
  assert.equal(items.length, 6);
  assert.deepEqual(items[0], { time: '10-1 20:00', summary: '成交额：3,000 ' });
  assert.deepEqual(parseLives('9-3  7:05 观看 10 人 卖出 88元'), [{ time: '9-3 7:05', summary: '88元' }]);
  assert.deepEqual(parseLives('12-31 23:59 成交' + '一'.repeat(13) + '5 万'), [{ time: '12-31 23:59', summary: '' }]);
  assert.deepEqual(parseLives('没有场次'), []);
  assert.deepEqual(parseLives(null), []);
});

test('checkSessionMatch and the room id in the page address', () => {
  const cases = [
    ['', '', 'pass'],
    ['  ', '123', 'pass'],
    ['123', '', 'unverified'],
    ['123', ' 123 ', 'pass'],
    ['123', '124', 'mismatch'],
  ];
  for (const [want, got, result] of cases) assert.equal(checkSessionMatch(want, got), result, `${want}/${got}`);
  // a typed id cannot add query keys or change the path
  assert.equal(anchorReviewUrl('7&roomId=8#x/../y'), 'https://anchor.douyin.com/anchor/review?roomId=7%26roomId%3D8%23x%2F..%2Fy');
});

test('the step card: expectations, the ticker of running rows, labels it lacks', () => {
  open();
  setStep(STEP_LABELS.read, 'running'); // no card yet: nothing
  createStepCard();
  assert.equal(page.document.querySelector('.step-total').textContent.startsWith('全程预期：第一次约 5~8 分钟'), true);
  setStep(STEP_LABELS.pull, 'running');
  assert.equal(rowsOf()[2][2], '已等 0s · 预期 首次约 1~2 分钟（要登录抖音，登录完自动继续）· 以后 10~30 秒');
  mock.timers.tick(3000);
  assert.equal(rowsOf()[2][2].slice(0, 6), '已等 3s ');
  setStep(STEP_LABELS.pull, 'ok', 12345);
  assert.deepEqual(rowsOf()[2], ['拉直播记录', '✓', '12.3s']);
  setStep('没有这一步', 'ok', 1);
  assert.equal(page.document.querySelectorAll('.step-item.ok').length, 1);
});

test('the authorisation hint, the right panel and the back-end dialog check', async () => {
  open({ preflight: () => ({ ok: false, checks: [{ ok: true, error: 'x' }, { ok: false, error: '未登录罗盘' }, { ok: false }] }) });
  const hints = [
    [{ transcript: true, backend: false }, '直播记录已授权 · 点主按钮补一次数据授权'],
    [{ transcript: false, backend: true }, '经营数据已授权 · 点主按钮补一次记录授权'],
    [{ transcript: false, backend: false }, '首次使用需登录授权一次 · 数据只在本机'],
  ];
  for (const [auth, text] of hints) {
    pageState.setDataAuth(auth);
    renderAuthHint();
    assert.equal($('obMiniState').textContent, text);
    assert.equal($('obMiniState').classList.contains('all-set'), false);
  }

  openRightPanel();
  assert.equal($('rightPanel').classList.contains('hidden'), false);
  assert.equal($('rightBody').querySelector('.right-empty').textContent.startsWith('点上方「看看我最近的直播」'), true);
  pageState.setBackendText('<b>成交</b> 100');
  openRightPanel();
  assert.equal($('rightBody').querySelector('.right-pre').textContent, '<b>成交</b> 100');
  assert.equal($('rightBody').querySelector('b'), null);
  hideRightPanel();
  assert.equal($('rightPanel').classList.contains('hidden'), true);

  let authorised = 0;
  await checkFetchEnv(() => authorised++);
  assert.equal($('btnLocalFetch').disabled, false);
  assert.equal($('fetchStat').textContent, '取数环境还没就绪');
  assert.equal($('fetchStat').className, 'note debt');
  assert.equal($('fetchGuideBody').textContent, '未登录罗盘');
  assert.equal($('fetchGuide').classList.contains('hidden'), false);
  $('fetchGuideActions').querySelector('button').click();
  await flush();
  assert.equal(authorised, 1);

  page.bridge.handlers.preflight = () => ({ ok: true, checks: [] });
  await checkFetchEnv();
  assert.deepEqual([$('fetchStat').textContent, $('fetchStat').className], ['取数环境已就绪，可以拉取 ✓', 'note ok']);
  assert.equal($('fetchGuide').classList.contains('hidden'), true);
  page.bridge.handlers.preflight = () => {
    throw '本机助手未启动或不可达: refused';
  };
  await checkFetchEnv();
  assert.equal($('fetchStat').textContent, '点「拉取后台数据」开始取数');
});

test('a second press while a flow runs is ignored', async () => {
  open({ fetch_backend_data: () => new Promise(() => {}) });
  const first = oneClick();
  await flush();
  await oneClick();
  await pick({ roomId: '1' });
  assert.equal(calls('fetch_backend_data').length, 1);
  assert.equal(page.document.querySelectorAll('.step-list').length, 1);
  assert.equal(pageState.replayBusy, true);
  void first;
});

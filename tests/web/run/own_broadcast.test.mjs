// Each review is of its own broadcast at every entry that builds one: the send, "看看我最近的直播",
// the picker card, the resume banner and the evening review. Through the page's own controls with
// the real review run behind a fake bridge whose model records what it is sent; each case reads
// what the model got, what memory and history keep, and what the evening review pushes.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until, deferred } from '../lib/page.mjs';
import { useRecordingModel, armNightly, nightlyOnce } from '../lib/recording_model.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { contentHash } from '../../../web/core/hash.js';
import { activeWork } from '../../../web/core/work.js';
import { latestBroadcast, backendRecord, broadcastOf } from '../../../web/core/broadcast.js';
import { provide } from '../../../web/app/features.js';
import { mountApp } from '../../../web/app/mount.js';
import { resetGateway } from '../../../web/review/gateway.js';
import { loadRecordLists, getHistory, getMemory, replaceMemory } from '../../../web/history/store.js';
import { renderHistoryList, clearCurrentHistory, installHistoryList, resetHistoryList, openHistoryEntry } from '../../../web/history/list.js';
import { resetReview, unmatchedFiguresText } from '../../../web/run/review.js';
import { resetRetry } from '../../../web/run/verdict.js';
import { resetSteps } from '../../../web/pipeline/steps.js';
import { oneClickReplay, pickSession, showLivesPicker } from '../../../web/pipeline/replay.js';
import { competitorReviewText, resetCompetitor } from '../../../web/pipeline/competitor.js';
import { checkUnfinishedRun } from '../../../web/resume/resume.js';
import { captureBackend } from '../../../web/pipeline/capture.js';
import { checkFetchEnv } from '../../../web/pipeline/panels.js';
import { incidentText } from '../../../web/nightly/logic.js';
import { analyze } from '../../../web/composer/send.js';
import '../../../web/features/index.js';

// a transcript of 2026-10-19 that names its day, shop and anchor
const DATED = '2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。';
// pasted transcripts that name no day and no room
const CAPTURED = '主播：欢迎来到直播间，今天给大家带来三款春季新品，第一款连衣裙原价299今天只要199，库存只有50件。'.repeat(2);
const PASTED = '主播 这款羽绒服充绒量两百克，今天直播间专属价六百九十九，拍一发二，库存不多了，想要的家人们抓紧时间下单。'.repeat(2);
const BACKEND_0830 = '2026-08-30 罗盘直播复盘 GMV：6789 观看人数：1.1万 转化率：2.1% 成交 345 单 平均停留 41 秒 新增粉丝 21 人 退款率：1.1% 点击率：4.6% 客单价：¥99 千次观看成交 833 元';
const BACKEND_0903 = '2026-09-03 罗盘直播复盘 GMV：98765 观看人数：4.2万 转化率：3.1% 成交 2345 单 平均停留 61 秒 新增粉丝 321 人 退款率：1.2% 点击率：5.6% 客单价：¥129 千次观看成交 1,533 元';
const BACKEND_1019 = '2026-10-19 罗盘直播复盘 GMV：5000 观看人数：1.2万 转化率：3.0% 成交 120 单 平均停留 50 秒 新增粉丝 80 人 退款率：1.0% 点击率：5.0% 客单价：¥42 主播说最便宜 千次观看成交 410 元';
const REPORT = ['### 一句话结论', '开场讲价让留人变好', '### 行动项', '- 【负责人：运营】上架新款；验证：次日看点击率', '### 合规红线', '- 夸大：「最便宜」出现一次'].join('\n');
const samples = Array.from({ length: 6 }, (_, i) => ({ ts: `2026-10-19T12:0${i}:00Z`, viewers: '1.2万', likes: String(300 + i) }));
const COMPETITOR = competitorReviewText('岩序户外', samples);

let page;
let model; // what the model was asked: {kind, user}
let verifyReply;
let disk; // the run records: runId -> {events, artifacts, updated}
const $ = (id) => page.document.getElementById(id);
const reportCalls = () => model.filter((m) => m.kind === 'report');
const verifyCalls = () => model.filter((m) => m.kind === 'verify');
const metricsItems = () => getMemory().filter((m) => m.kind === 'metrics');

beforeEach(async () => {
  disk = {};
  page = openPage({
    handlers: {
      stop_capture: () => null,
      journal_list: () =>
        Object.entries(disk).map(([run_id, r]) => ({
          run_id,
          finished: ['run_done', 'run_dismissed'].includes(r.events.at(-1)?.type),
          last_type: r.events.at(-1)?.type ?? '',
          updated_ms: r.updated ?? 0,
          events: r.events.length,
        })),
      journal_read: ({ runId }) => disk[runId]?.events ?? [],
      // a missing artifact reads as null, as the native read answers it
      artifact_read: ({ runId, name }) => disk[runId]?.artifacts?.[name] ?? null,
    },
  });
  resetGateway();
  resetReview();
  resetRetry();
  resetSteps();
  resetCompetitor();
  loadRecordLists();
  resetHistoryList();
  installHistoryList();
  model = [];
  verifyReply = 'Verdict: DEBT\n有一处口径没写清。';
  await useRecordingModel(page, { report: REPORT, verify: () => verifyReply, record: (call) => model.push(call) });
  provide({ analyze, oneClickReplay, pickSession, clearCurrentHistory, renderHistoryList });
  mountApp();
});
afterEach(() => {
  resetSteps();
  resetCompetitor();
  resetGateway();
  closePage();
});

// Waits until no work runs and the send button is let go.
async function settled() {
  await flush();
  for (let i = 0; i < 400 && (activeWork() || $('btnAnalyze').title === '复盘中…'); i++) await flush();
  await flush();
}

// Types the text into the box and presses send.
async function type(text) {
  const box = $('fTranscript');
  box.value = text;
  box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  $('btnAnalyze').click();
  await settled();
}

// A saved review run as the review writes it: the transcript (with the broadcast the journal
// names), the back-end text when given, and the report when given.
function savedRun(runId, { transcript, room = '', start = '', backend = null, report = null, updated = 10, t = 1 }) {
  const events = [{ t, type: 'run_start' }];
  const artifacts = { transcript };
  if (backend !== null) {
    events.push({ t, type: 'backend_saved', hash: contentHash(backend), len: backend.length });
    artifacts.backend = backend;
  }
  events.push({ t, type: 'transcript_saved', hash: contentHash(transcript), len: transcript.length, room_id: room, ...(start ? { start_time: start } : {}) });
  if (report !== null) {
    events.push({ t, type: 'report_saved', hash: contentHash(report), len: report.length });
    artifacts.report = report;
  }
  disk[runId] = { events, artifacts, updated };
}

// Presses the resume banner's continue button and waits for the run to end.
async function resumeByBanner() {
  await checkUnfinishedRun();
  await flush();
  const go = $('resumeBanner').querySelector('button.btn:not(.ghost)');
  go.click();
  await settled();
}

test('a pasted transcript naming no day is not told the loaded figures are its own, and the seller sees whose they are', async () => {
  // figures read for the picked broadcast of 2026-08-30, with the transcript captured for it
  const broadcast = broadcastOf({ roomId: '700', startTime: '2026-08-30 20:00:00' });
  pageState.setBackendText(BACKEND_0830, broadcast);
  pageState.setSessionMeta({ room_id: '700', start_time: '2026-08-30 20:00:00', end_time: '', title: '夏末' }, CAPTURED);

  await type(PASTED);
  const user = reportCalls()[0].user;
  assert.ok(!user.includes('就是这一场的后台数据'), 'not told the figures are this broadcast’s');
  assert.ok(!user.includes('所选场次：700'), 'nor given the loaded record');
  assert.ok(user.includes('未核对场次') && user.includes('场次 700（2026-08-30 20:00:00）'), 'the figures are marked with their broadcast');
  assert.ok(!user.includes('## 本场 vs 近期基线'), 'no comparison of figures not known to be its own');
  assert.equal(page.document.querySelector('#chatBody .figures-source')?.textContent, unmatchedFiguresText(broadcast));
  // the head names no anchor: "主播 这款羽绒服…" is speech, not a name
  const head = [...page.document.querySelectorAll('#chatBody .rd-doc .rd-meta > span')].map((s) => s.textContent);
  assert.ok(!head.some((s) => s.startsWith('主播')), head.join('|'));
  assert.ok(!$('hdrTitle').textContent.includes('这款') && !getHistory()[0].title.includes('这款'), $('hdrTitle').textContent);
  // the memory keeps none of the loaded figures (the text has none of its own)
  assert.deepEqual(getMemory(), []);

  // the captured transcript itself is that broadcast's: its record and figures go along as its own
  model = [];
  await type(CAPTURED);
  const own = reportCalls()[0].user;
  assert.ok(own.includes('就是这一场的后台数据') && own.includes('所选场次：700 2026-08-30 20:00:00「夏末」'));
  assert.equal(page.document.querySelectorAll('#chatBody .figures-source').length, 1, 'no note for its own figures');
  assert.deepEqual(metricsItems().map((m) => [m.room, m.metrics[0].num]), [['700', 6789]]);
});

test('a broadcast picked without a room id checks the text in the box for its day before the loaded figures go with it', async () => {
  // figures of the latest broadcast read today and bound to 2026-09-03's room by an earlier one-click
  const held = { ...backendRecord(latestBroadcast(), BACKEND_0903), roomId: '735', startTime: '2026-09-03 19:00:00', date: '2026-09-03' };
  pageState.setBackendText(BACKEND_0903, held);
  pageState.setDataAuth({ transcript: true, backend: true });
  const text = '2026年9月1日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍，GMV：1234';
  $('fTranscript').value = text;
  showLivesPicker([{ time: '9-3 19:00', summary: '成交 9.8万' }, { time: '9-1 20:00', summary: '' }], {});
  $('livesPicker').querySelector('button').click();
  await settled();
  assert.equal(reportCalls().length, 1);
  for (const m of model.filter((x) => x.kind !== 'score')) {
    assert.ok(!m.user.includes('98765'), `no figure of 09-03 (${m.kind})`);
    assert.ok(m.user.includes('本场的后台经营数据这次没能读到'), `the gap is named (${m.kind})`);
  }
  assert.deepEqual(metricsItems().map((m) => [m.src, m.room, m.metrics.map((x) => x.num)]), [['2026-09-01', '', [1234]]]);
});

test("a competitor sampling is a competitor review through 看看我最近的直播 and through both resumes", async () => {
  const shopFigures = (m) => m.user.includes('98765') || m.user.includes('本场后台数据') || m.user.includes('所选场次');
  const cases = [
    {
      name: '看看我最近的直播 with the sampling in the box',
      run: async () => {
        pageState.setBackendText(BACKEND_0903, broadcastOf({ roomId: '7351', startTime: '2026-09-03 19:00:00' }));
        pageState.setSessionMeta({ room_id: '7351', start_time: '2026-09-03 19:00:00', end_time: '', title: '' }, COMPETITOR);
        $('fTranscript').value = COMPETITOR;
        $('chipReplay').click();
        await settled();
      },
      calls: ['report', 'verify', 'score'],
      history: 1,
    },
    {
      name: '继续生成报告 of an unfinished competitor review',
      run: async () => {
        savedRun('r_comp_aaaa', { transcript: COMPETITOR });
        await resumeByBanner();
      },
      calls: ['report', 'verify', 'score'],
      history: 1,
    },
    {
      name: '继续独立复核 of an unfinished competitor review that passes',
      run: async () => {
        verifyReply = 'Verdict: PASS\n站得住。';
        savedRun('r_comp_bbbb', { transcript: COMPETITOR, report: REPORT + '\n' + '补充说明：竞品开场节奏很快。'.repeat(12) });
        await resumeByBanner();
      },
      calls: ['verify'],
      history: 0,
    },
  ];
  for (const c of cases) {
    const before = getHistory().length;
    await c.run();
    assert.deepEqual(model.map((m) => m.kind), c.calls, c.name);
    for (const m of model) assert.ok(!shopFigures(m), `${c.name}: no shop figures or record (${m.kind})`);
    assert.deepEqual(getMemory(), [], `${c.name}: nothing enters the shop's memory`);
    assert.equal(getHistory().length - before, c.history, c.name);
    model = [];
    disk = {};
    pageState.setBackendText('');
    pageState.setSessionMeta(null);
  }
});

test('the evening review takes the seller’s own broadcast, never a competitor review made after it', async () => {
  const pushed = [];
  await armNightly(page, { lastRun: '2026-10-18', pushed });
  // the seller's own broadcast of the evening, captured with its record, then a competitor's room
  pageState.setSessionMeta({ room_id: '7351', start_time: '2026-10-19 19:00:00', end_time: '', title: '' }, DATED);
  await type(DATED);
  await type(COMPETITOR);
  const { result, seen } = await nightlyOnce(new Date(2026, 9, 19, 22, 0, 5), REPORT);
  assert.notEqual(result.reason, incidentText('no_new_session', ''));
  assert.equal(result.status, 'delivered');
  assert.deepEqual(seen, [DATED]);
  assert.equal(pushed.length, 1);
  assert.ok(!pushed[0].includes('竞品'), pushed[0]);
});

test('after a resume, a pasted transcript of another broadcast takes neither the resumed figures nor its room', async () => {
  const resumed = 'GMV：55555 ' + CAPTURED;
  const backend = BACKEND_0903.replace('98765', '55555');
  // the journal names the room but not the broadcast's day
  savedRun('r_room_cccc', { transcript: resumed, room: '7788', backend });
  await resumeByBanner();
  assert.equal(reportCalls().length, 1);
  assert.ok(reportCalls()[0].user.includes('55555'), 'the resumed run is reviewed with its own figures');
  assert.equal(pageState.sessionMeta, null, 'no partial record goes into the page');

  model = [];
  replaceMemory([]);
  await type(PASTED + ' GMV：4321');
  // (the resumed broadcast's stored figures may stand in the shop's baseline; its text may not)
  for (const m of model.filter((x) => x.kind !== 'score')) assert.ok(!m.user.includes('GMV：55555') && !m.user.includes('7788'), m.kind);
  assert.deepEqual(metricsItems().map((m) => [m.room, m.metrics.map((x) => x.num)]), [['', [4321]]], 'its own figures, under no room');
});

test('a broadcast reviewed again is not its own baseline and keeps one memory entry', async () => {
  const cases = [
    ['a typed text sent twice', null],
    ['the captured broadcast sent twice', { room_id: '7351', start_time: '2026-10-19 19:00:00', end_time: '', title: '' }],
  ];
  verifyReply = 'Verdict: PASS\n站得住。';
  for (const [name, record] of cases) {
    replaceMemory([]);
    model = [];
    pageState.setBackendText(BACKEND_1019, record ? broadcastOf({ roomId: '7351', startTime: record.start_time }) : broadcastOf({ startTime: '2026-10-19 20:00:00' }));
    pageState.setSessionMeta(record, record ? DATED : '');
    await type(DATED);
    await type(DATED);
    const [first, second] = reportCalls().map((m) => m.user);
    // the back-end text's own risky words are scanned too
    assert.match(first, /「最便宜」×1/, name);
    assert.ok(!second.includes('## 成长对比') && !second.includes('5000 → 5000'), `${name}: ${second.slice(-600)}`);
    assert.ok(!second.includes('## 店铺基线'), `${name}: no window made of itself`);
    assert.deepEqual(metricsItems().map((m) => [m.room, m.metrics[0].num]), [[record?.room_id ?? '', 5000]], name);
    assert.equal(getMemory().filter((m) => m.kind === 'behavior').length, 1, name);
  }
});

test('a passed resumed verification or re-verification keeps conclusions only; a report of exactly 200 characters resumes', async () => {
  verifyReply = 'Verdict: PASS\n站得住。';
  const report = (REPORT + '\n' + '补'.repeat(200)).slice(0, 200);
  assert.equal(report.length, 200);
  savedRun('r_pass_dddd', { transcript: DATED, room: '7351', start: '2026-10-19 19:00:00', backend: BACKEND_1019, report });
  await resumeByBanner();
  assert.deepEqual(model.map((m) => m.kind), ['verify']);
  assert.deepEqual(getMemory().map((m) => m.kind), ['behavior', '合规'], 'no figures from a verification');

  // the re-verification of a stored report from its verdict card
  replaceMemory([]);
  model = [];
  verifyReply = 'Verdict: DEBT\n一处没写清。';
  pageState.setBackendText(BACKEND_1019, broadcastOf({ startTime: '2026-10-19 20:00:00' }));
  await type(DATED);
  replaceMemory([]);
  verifyReply = 'Verdict: PASS\n站得住。';
  openHistoryEntry(getHistory()[0]);
  const retryButton = () => [...page.document.querySelectorAll('.rd-bar button')].find((b) => b.textContent === '重新独立复核') ?? null;
  await until(retryButton, 'the re-verification button');
  retryButton().click();
  await until(() => getHistory()[0].verdict.tag === 'PASS', 'the passed re-verification');
  await flush();
  assert.equal(getHistory()[0].verdict.tag, 'PASS');
  assert.deepEqual(getMemory().map((m) => m.kind), ['behavior', '合规'], 'no figures from a re-verification');
});

test('the evening review after a restart takes a run of the seller’s own broadcast of that day, dated by its broadcast', async () => {
  const now = new Date(2026, 9, 19, 22, 0, 5);
  const savedToday = new Date(2026, 9, 19, 21, 0).getTime();
  const EARLIER = DATED.replace('2026年10月19日', '2026年10月12日');
  const cases = [
    {
      name: 'an earlier day’s pasted transcript saved today',
      runs: () => savedRun('r_past_aaaa', { transcript: EARLIER, t: savedToday }),
      delivered: null,
    },
    {
      name: 'a transcript naming no day, saved today',
      runs: () => savedRun('r_none_aaaa', { transcript: PASTED, t: savedToday }),
      delivered: null,
    },
    {
      name: 'today’s own broadcast, then a competitor sampling saved after it',
      runs: () => {
        savedRun('r_own_aaaa', { transcript: CAPTURED, room: '7351', start: '2026-10-19 19:00:00', t: savedToday, updated: 10 });
        savedRun('r_comp_aaaa', { transcript: COMPETITOR, t: savedToday + 60000, updated: 20 });
      },
      delivered: CAPTURED,
    },
    {
      name: 'a later pasted transcript of an earlier day after today’s own broadcast',
      runs: () => {
        savedRun('r_own_bbbb', { transcript: CAPTURED, room: '7351', start: '2026-10-19 19:00:00', t: savedToday, updated: 10 });
        savedRun('r_past_bbbb', { transcript: EARLIER, t: savedToday + 60000, updated: 20 });
      },
      delivered: CAPTURED,
    },
  ];
  for (const c of cases) {
    disk = {};
    c.runs();
    await armNightly(page, { lastRun: '2026-10-18' });
    const { result, seen } = await nightlyOnce(now, REPORT);
    if (c.delivered === null) {
      assert.deepEqual([result.status, result.reason, seen], ['skipped', incidentText('no_new_session', ''), []], c.name);
    } else {
      assert.deepEqual([result.status, seen], ['delivered', [c.delivered]], c.name);
    }
  }
});

// a transcript of 2026-09-01 with one figure of its own
const DATED_0901 = '2026年9月1日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍，GMV：1234';

test('a transcript pasted while 看看我最近的直播 reads the figures is checked like any text: no other day’s figures, a competitor’s stays one', async () => {
  const cases = [
    {
      name: 'a text of 2026-09-01 beside the figures of 2026-09-03',
      text: DATED_0901,
      memory: [['2026-09-01', '', [1234]]],
      check: (m) => {
        assert.ok(!m.user.includes('98765'), `no figure of 09-03 (${m.kind})`);
        if (m.kind !== 'score') assert.ok(m.user.includes('本场的后台经营数据这次没能读到'), `the gap is named (${m.kind})`);
      },
    },
    {
      name: 'a competitor sampling',
      text: COMPETITOR,
      memory: [],
      check: (m) => assert.ok(!m.user.includes('98765') && !m.user.includes('本场后台数据') && !m.user.includes('所选场次'), m.kind),
    },
  ];
  for (const c of cases) {
    model = [];
    replaceMemory([]);
    pageState.setBackendText('');
    // the transcript was authorised before: a text in the box is not captured again
    pageState.setDataAuth({ transcript: true, backend: true });
    const read = deferred();
    page.bridge.handlers.fetch_backend_data = () => read.promise;
    $('chipReplay').click();
    await until(() => page.bridge.calls.some((x) => x.name === 'fetch_backend_data'), 'the back-end read');
    // the seller pastes a transcript while the figures are read
    $('fTranscript').value = c.text;
    $('fTranscript').dispatchEvent(new page.window.Event('input', { bubbles: true }));
    read.resolve({ ok: true, text: BACKEND_0903 });
    await settled();
    assert.equal(reportCalls().length, 1, c.name);
    for (const m of model) c.check(m);
    assert.deepEqual(metricsItems().map((m) => [m.src, m.room, m.metrics.map((x) => x.num)]), c.memory, c.name);
    page.bridge.calls.length = 0;
  }
});

test('figures loaded as the latest broadcast, naming no day, are not the own figures of a text that names one', async () => {
  // the back-end dialog loads the latest broadcast's figures; their text names no day
  page.bridge.handlers.fetch_backend_data = () => ({ ok: true, text: BACKEND_0903.replace('2026-09-03 ', '') });
  provide({ captureBackend, checkFetchEnv: () => checkFetchEnv(captureBackend) });
  $('toolFetch').click();
  await until(() => !$('btnLocalFetch').disabled, 'the dialog ready');
  $('btnLocalFetch').click();
  await until(() => pageState.backendText !== '', 'the figures loaded');
  assert.equal(pageState.backendBroadcast.latest, true);
  assert.equal(pageState.backendBroadcast.date, '');
  await type(DATED_0901);
  assert.equal(reportCalls().length, 1);
  for (const m of model.filter((x) => x.kind !== 'score')) {
    assert.ok(!m.user.includes('98765'), `no figure of the latest broadcast (${m.kind})`);
    assert.ok(!m.user.includes('就是这一场的后台数据'), `not told they are its own (${m.kind})`);
    assert.ok(m.user.includes('本场的后台经营数据这次没能读到'), `the gap is named (${m.kind})`);
  }
  assert.deepEqual(metricsItems().map((m) => [m.src, m.room, m.metrics.map((x) => x.num)]), [['2026-09-01', '', [1234]]]);
});

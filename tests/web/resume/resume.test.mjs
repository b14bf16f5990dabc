import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred, until } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { contentHash } from '../../../web/core/hash.js';
import { getCurrentRun, startRun } from '../../../web/core/records.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { VERIFY_PROMPT, SCORE_PROMPT } from '../../../web/review/prompts.js';
import { loadRecordLists, getHistory } from '../../../web/history/store.js';
import { resetReview } from '../../../web/run/review.js';
import { analyze } from '../../../web/composer/send.js';
import { beginWork, activeWork, resetWork, WORK_KINDS } from '../../../web/core/work.js';
import { broadcastOf } from '../../../web/core/broadcast.js';
import { checkUnfinishedRun, resumeAction, resumeRun, showResumeBanner, TEXTS } from '../../../web/resume/resume.js';
import { bindWorkControls } from '../../../web/core/input.js';
import '../../../web/features/index.js';

const RUN = 'r_mabc123_x7q1';
const TRANSCRIPT = '2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。';
const REPORT = [
  '### 一句话结论',
  '开场讲价让留人变好',
  '### 三判断',
  '- 价格锚点有效，开场三十秒内就报了到手价，停留明显变长',
  '- 福袋节奏偏慢',
  '### 行动项',
  '- 【负责人：运营】上架新款；验证：次日看点击率',
  '### 合规红线',
  '- 未发现',
  '',
  '补充说明：本场整体节奏平稳，讲解覆盖了核心卖点，后半段互动下降，建议下一场在第四十分钟加一次福袋。',
  '补充说明：本场整体节奏平稳，讲解覆盖了核心卖点，后半段互动下降，建议下一场在第四十分钟加一次福袋。',
].join('\n');

let page;
let disk; // runId -> {events, artifacts}
let modelArgs; // what the model was sent, call by call

function fakeModel(replies = {}) {
  const all = { report: REPORT, verify: 'Verdict: PASS\n站得住。', score: '人话: 5/50（黑话 1 · 句长 1 · 不直接 1 · 冗余 1 · AI味 1）', ...replies };
  const calls = [];
  modelArgs = [];
  const handler = async (args) => {
    const kind = args.system.startsWith(VERIFY_PROMPT) ? 'verify' : args.system.startsWith(SCORE_PROMPT) ? 'score' : 'report';
    calls.push(kind);
    modelArgs.push(args);
    return typeof all[kind] === 'function' ? all[kind](args) : all[kind];
  };
  page.bridge.handlers.llm_chat_stream = handler;
  page.bridge.handlers.llm_chat = handler;
  return calls;
}

function openWith(runs) {
  disk = runs;
  page = openPage({
    handlers: {
      journal_list: () =>
        Object.entries(disk).map(([run_id, r]) => ({
          run_id,
          finished: ['run_done', 'run_dismissed'].includes(r.events.at(-1)?.type),
          updated_ms: r.updated ?? 0,
          events: r.events.length,
        })),
      journal_read: ({ runId }) => disk[runId]?.events ?? [],
      artifact_read: ({ runId, name }) => disk[runId]?.artifacts?.[name] ?? null,
    },
  });
}

const appended = () => page.bridge.calls.filter((c) => c.name === 'journal_append').map((c) => ({ runId: c.args.runId, ...JSON.parse(c.args.event) }));
const types = () => appended().map((e) => e.type);
const alertText = () => document.getElementById('alertBox')?.textContent ?? '';
const banner = () => document.getElementById('resumeBanner');

beforeEach(async () => {
  resetWork();
  openWith({});
  resetGateway();
  resetReview();
  loadRecordLists();
  await setSecret('apiKey', 'sk-own');
  loadModelSettings();
});
afterEach(() => {
  closePage();
});

const ev = (type, fields = {}) => ({ t: 1, type, ...fields });

test('the resume action of a journal', () => {
  const cases = [
    [[], 'none'],
    [null, 'none'],
    [[1, 'x', { t: 1 }], 'none'],
    [[ev('run_start'), ev('transcript_saved')], 'report'],
    [[ev('run_start'), ev('transcript_saved'), ev('context_budget')], 'report'],
    [[ev('run_start'), ev('transcript_saved'), ev('report_saved')], 'falsify'],
    [[ev('report_saved'), ev('falsify_started'), ev('falsify_unknown', { err: 'x' })], 'falsify'],
    [[ev('transcript_saved'), ev('report_saved'), ev('run_error', { stage: 'falsify' })], 'none'],
    [[ev('transcript_saved'), ev('run_dismissed')], 'none'],
    [[ev('report_saved'), ev('falsify_done', { tag: 'PASS' })], 'none'],
    [[ev('report_saved'), ev('falsify_done', { tag: 'PASS' }), ev('run_done')], 'none'],
    [[ev('run_start'), ev('backend_saved')], 'none'],
    [[ev('transcript_saved'), ev('report_saved'), 'junk'], 'falsify'],
  ];
  for (const [events, want] of cases) assert.equal(resumeAction(events), want, JSON.stringify(events));
});

test('the start-up check offers the newest unfinished review run and ignores other flows', async () => {
  Object.assign(disk, {
    r_old_aaaa: { updated: 10, events: [ev('transcript_saved')] },
    r_new_bbbb: { updated: 20, events: [ev('run_start'), ev('transcript_saved'), ev('report_saved')] },
    c_chat_cccc: { updated: 90, events: [ev('run_start')] },
    k_VK_1213_abc: { updated: 91, events: [ev('run_start')] },
    r_done_dddd: { updated: 99, events: [ev('run_start'), ev('run_done')] },
  });
  await checkUnfinishedRun();
  await flush();
  const b = banner();
  assert.ok(b, 'banner shown');
  assert.equal(b.className, 'msg report');
  assert.equal(document.getElementById('chatBody').firstChild, b);
  assert.ok(document.getElementById('welcome').classList.contains('hidden'));
  assert.ok(!document.body.classList.contains('session-empty'));
  assert.equal(b.querySelector('div').textContent, TEXTS.bannerFalsify);
  const buttons = [...b.querySelectorAll('button')];
  assert.deepEqual(buttons.map((x) => [x.className, x.textContent]), [['btn', '继续独立复核'], ['btn ghost', '忽略']]);
  assert.deepEqual(page.bridge.calls.filter((c) => c.name === 'journal_read').map((c) => c.args.runId), ['r_new_bbbb']);

  buttons[1].click();
  await flush();
  assert.equal(banner(), null);
  assert.deepEqual(appended().map((e) => [e.runId, e.type]), [['r_new_bbbb', 'run_dismissed']]);
});

test('a run that ended in an error is dismissed silently; a failing list shows nothing', async () => {
  Object.assign(disk, { r_err_aaaa: { updated: 5, events: [ev('transcript_saved'), ev('run_error', { stage: 'report' })] } });
  await checkUnfinishedRun();
  await flush();
  assert.equal(banner(), null);
  assert.deepEqual(appended().map((e) => [e.runId, e.type]), [['r_err_aaaa', 'run_dismissed']]);

  page.bridge.handlers.journal_list = () => {
    throw new Error('列 journal 失败');
  };
  const logged = mock.method(console, 'error', () => {});
  await checkUnfinishedRun();
  await flush();
  logged.mock.restore();
  assert.equal(banner(), null);
  assert.equal(alertText(), '');
  assert.equal(logged.mock.callCount(), 0, 'not even on the console');
});

function falsifyRun({ report = REPORT, transcript = TRANSCRIPT, reportHash = contentHash(report), transcriptHash = contentHash(transcript) } = {}) {
  disk[RUN] = {
    events: [
      ev('run_start'),
      ev('transcript_saved', { hash: transcriptHash, len: transcript.length, room_id: '7788' }),
      ev('report_saved', { hash: reportHash, len: report.length }),
    ],
    artifacts: { transcript, report },
  };
}

test('resuming a verification: the report and verdict are shown, the run closes in its own journal', async () => {
  falsifyRun();
  pageState.setSessionMeta({ anchor: '阿舟', room_id: '' });
  const calls = fakeModel();
  await resumeRun(RUN, 'falsify');
  await flush();
  assert.deepEqual(calls, ['verify']);
  assert.deepEqual(appended().map((e) => [e.runId, e.type]), [[RUN, 'falsify_done'], [RUN, 'run_done']]);
  assert.equal(appended()[1].tag, 'PASS');
  assert.equal(alertText(), '复核完成：PASS ✓');
  assert.equal(document.querySelector('#chatBody .rd-doc .rd-verdict-line .verdict-badge').textContent, 'PASS');
  // the journal names a room without its day: no partial record goes into the page
  assert.deepEqual(pageState.sessionMeta, { anchor: '阿舟', room_id: '' });
  assert.equal(pageState.rawTranscript, TRANSCRIPT);
  assert.equal(getHistory().length, 0, 'no history entry is created');
  assert.equal(getCurrentRun(), null);
  assert.equal(pageState.replayBusy, false);
  assert.equal(document.getElementById('btnAnalyze').disabled, false);
});

test('a verification without a verdict keeps the run open for the next start', async () => {
  falsifyRun();
  fakeModel({ verify: '我觉得还行。' });
  await resumeRun(RUN, 'falsify');
  await flush();
  assert.deepEqual(types(), ['falsify_unknown']);
  assert.equal(alertText(), TEXTS.unknown);
  assert.equal(resumeAction([...disk[RUN].events, ...appended()]), 'falsify');
});

test('short, missing or edited artifacts refuse the resume and mark the run', async () => {
  const cases = [
    ['report of 199 characters', () => falsifyRun({ report: 'x'.repeat(199) }), 'falsify', 'resume_artifact_check', TEXTS.badArtifacts],
    ['transcript edited after saving', () => falsifyRun({ transcriptHash: contentHash('another text') }), 'falsify', 'resume_artifact_check', TEXTS.badArtifacts],
    ['report edited after saving', () => falsifyRun({ reportHash: contentHash('old') }), 'falsify', 'resume_artifact_check', TEXTS.badArtifacts],
    ['report missing', () => { falsifyRun(); delete disk[RUN].artifacts.report; }, 'falsify', 'resume_artifact_check', TEXTS.badArtifacts],
    ['transcript short', () => falsifyRun({ transcript: '太短了' }), 'report', 'resume_missing_transcript', TEXTS.badTranscript],
    ['transcript edited', () => falsifyRun({ transcriptHash: contentHash('x') }), 'report', 'resume_missing_transcript', TEXTS.badTranscript],
  ];
  for (const [name, setUp, action, stage, text] of cases) {
    page.bridge.calls.length = 0;
    setUp();
    const calls = fakeModel();
    await resumeRun(RUN, action);
    await flush();
    assert.deepEqual(appended().map((e) => [e.runId, e.type, e.stage]), [[RUN, 'run_error', stage]], name);
    assert.equal(alertText(), text, name);
    assert.deepEqual(calls, [], name);
    assert.equal(pageState.replayBusy, false, name);
  }
});

test('events without a hash do not block the resume', async () => {
  falsifyRun();
  for (const e of disk[RUN].events) delete e.hash;
  fakeModel();
  await resumeRun(RUN, 'falsify');
  await flush();
  assert.deepEqual(types(), ['falsify_done', 'run_done']);
});

test('resuming the report writes it inside the same run; a busy page refuses', async () => {
  disk[RUN] = { events: [ev('run_start'), ev('transcript_saved', { hash: contentHash(TRANSCRIPT) })], artifacts: { transcript: TRANSCRIPT } };
  const other = startRun('another');
  const calls = fakeModel();
  await resumeRun(RUN, 'report');
  await flush();
  assert.deepEqual(calls, ['report', 'verify', 'score']);
  const own = appended().filter((e) => e.runId === RUN).map((e) => e.type);
  assert.equal(own[0], 'context_budget');
  assert.ok(own.includes('report_saved') && own.at(-1) === 'run_done', own.join());
  const superseded = appended().filter((e) => e.runId === other.runId);
  assert.deepEqual(superseded.map((e) => [e.type, e.superseded]), [['run_start', undefined], ['run_dismissed', true]]);
  assert.ok(!appended().some((e) => e.runId === RUN && e.type === 'run_start'));
  assert.equal(getHistory().length, 1);

  page.bridge.calls.length = 0;
  const busy = beginWork(WORK_KINDS.oneClick);
  await resumeRun(RUN, 'report');
  assert.equal(alertText(), TEXTS.busy);
  assert.deepEqual(appended(), []);
  assert.equal(activeWork(), busy, 'the other task keeps running');
});

test('the banner waits while other work runs: its continue button is disabled and the banner stays', async () => {
  const unbind = bindWorkControls();
  try {
    const busy = beginWork(WORK_KINDS.oneClick);
    showResumeBanner(RUN, 'report');
    const go = banner().querySelectorAll('button')[0];
    assert.equal(go.textContent, TEXTS.continueReport);
    assert.equal(go.disabled, true);
    // a press that gets through anyway is refused and leaves the banner for later
    go.disabled = false;
    go.click();
    assert.equal(alertText(), TEXTS.busy);
    assert.ok(banner(), 'the banner is still offered');
    busy.end();
    assert.equal(go.disabled, false);
  } finally {
    unbind();
  }
});

test('a resume while a typed review runs is refused; the review keeps its own run and report', async () => {
  falsifyRun();
  const hold = deferred();
  fakeModel({ report: () => hold.promise, verify: 'Verdict: DEBT\n有缺口。' });
  document.getElementById('fTranscript').value = TRANSCRIPT + '这是另一场';
  const review = analyze();
  await flush();
  await resumeRun(RUN, 'falsify');
  assert.equal(alertText(), TEXTS.busy);
  assert.ok(!page.bridge.calls.some((c) => c.name === 'journal_read'), 'the resume read nothing');
  hold.resolve(REPORT + '\n另一场的报告');
  await review;
  await flush();
  const own = appended().filter((e) => e.runId !== RUN);
  assert.ok(own.length && own.every((e) => e.runId === own[0].runId));
  assert.ok(!own.some((e) => e.type === 'run_dismissed'), 'the review run is not dismissed');
  assert.deepEqual(appended().filter((e) => e.runId === RUN), [], 'nothing lands in the old run');
  const reports = page.bridge.calls.filter((c) => c.name === 'artifact_write' && c.args.name === 'report');
  assert.deepEqual(reports.map((c) => c.args.runId), [own[0].runId]);
  assert.equal(disk[RUN].artifacts.report, REPORT);
  assert.equal(activeWork(), null);
});

test('a failed verification call during a resume is no verdict: the report shows and the run stays offered', async () => {
  falsifyRun();
  fakeModel({ verify: () => Promise.reject('接口返回 HTTP 500 Internal Server Error') });
  const warned = mock.method(console, 'warn', () => {});
  await resumeRun(RUN, 'falsify');
  await flush();
  warned.mock.restore();
  assert.deepEqual(types(), ['falsify_unknown']);
  assert.match(appended()[0].err, /^复核调用失败：/);
  const doc = document.querySelector('#chatBody .rd-doc');
  assert.ok(doc, 'the report is shown');
  assert.equal(doc.querySelector('.rd-verdict-line .verdict-badge').textContent, '未完成');
  assert.ok(![...doc.querySelectorAll('.rd-bar button')].some((b) => b.textContent === '重新独立复核'));
  assert.equal(alertText(), TEXTS.unknown);
  assert.equal(resumeAction([...disk[RUN].events, ...appended()]), 'falsify');
  assert.equal(activeWork(), null);
});

test("a resumed report uses its own run's back-end data or none, never the page's other broadcast", async () => {
  const OTHER = '2026-09-03 直播数据 成交金额 98765 元 观看人数 12345 人 平均停留 61 秒 商品点击 2345 次 曝光 56789 次 新增粉丝 321 人 转化率 3.2%';
  pageState.setBackendText(OTHER, broadcastOf({ roomId: '999', startTime: '2026-09-03 20:00' }));
  disk[RUN] = {
    events: [ev('run_start'), ev('transcript_saved', { hash: contentHash(TRANSCRIPT), room_id: '7788', start_time: '2026-10-19 19:00' })],
    artifacts: { transcript: TRANSCRIPT },
  };
  const calls = fakeModel();
  await resumeRun(RUN, 'report');
  await flush();
  assert.deepEqual(calls, ['report', 'verify', 'score']);
  for (const args of modelArgs.slice(0, 2)) assert.ok(!args.user.includes('98765'), 'no figure of the other broadcast');
  const doc = document.querySelector('#chatBody .rd-doc');
  assert.ok(!doc.textContent.includes('98765'));
  assert.equal(doc.querySelector('.rd-date').textContent, '2026-10-19');
});

test('a failing read ends as a resume error with the fallback text', async () => {
  page.bridge.handlers.journal_read = () => {
    throw new Error('');
  };
  await resumeRun(RUN, 'falsify');
  await flush();
  assert.deepEqual(appended().map((e) => [e.type, e.stage]), [['run_error', 'resume']]);
  assert.equal(alertText(), TEXTS.failed);
});

test('「继续生成报告」 with a diagnosis on makes the report, and no diagnosis turn', async () => {
  const { diagnosisState, resetDiagnosis } = await import('../../../web/chat/diagnosis.js');
  resetDiagnosis();
  Object.assign(diagnosisState, { active: true, runId: 'd_on', turns: [] });
  disk[RUN] = { events: [ev('run_start'), ev('transcript_saved', { hash: contentHash(TRANSCRIPT) })], artifacts: { transcript: TRANSCRIPT } };
  const calls = fakeModel();
  showResumeBanner(RUN, 'report');
  const go = banner().querySelectorAll('button')[0];
  assert.equal(go.textContent, TEXTS.continueReport);
  go.click();
  await until(() => !activeWork(), 'the resumed run ended');
  await flush();
  assert.deepEqual(calls, ['report', 'verify', 'score']);
  assert.equal(getHistory().length, 1);
  assert.ok(appended().some((e) => e.runId === RUN && e.type === 'run_done'));
  assert.deepEqual(diagnosisState.turns, [], 'the transcript was no diagnosis turn');
  assert.equal(diagnosisState.active, false, 'the diagnosis ended with its chat');
  resetDiagnosis();
});

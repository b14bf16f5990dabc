// What the page reads back from the run records at a later start: the unfinished-run check beside
// the nightly scheduler's journal, an emptied local storage, the re-verification of a stored
// report and the nightly run after a restart. The native journal answers have the shape the
// journal commands really give (fixtures/journals_with_scheduler.json, recorded with velkor-invoke).
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { contentHash } from '../../../web/core/hash.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { loadRecordLists, getHistory } from '../../../web/history/store.js';
import { installHistoryList, resetHistoryList, openHistoryEntry } from '../../../web/history/list.js';
import { newReviewSession } from '../../../web/app/mount.js';
import { resetRetry, TEXTS as VERDICT_TEXTS } from '../../../web/run/verdict.js';
import { checkUnfinishedRun, TEXTS } from '../../../web/resume/resume.js';
import { startNightlyScheduler } from '../../../web/nightly/scheduler.js';
import { nightlyHooks } from '../../../web/app/hosts.js';
import { incidentText } from '../../../web/nightly/logic.js';
import { resetWork } from '../../../web/core/work.js';
import '../../../web/features/index.js';

const FIXTURE = JSON.parse(readFileSync(new URL('./fixtures/journals_with_scheduler.json', import.meta.url), 'utf8'));
const REVIEW_RUN = 'r_mj4k2a1b_q7x2';

const TRANSCRIPT = '2026年12月14日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。';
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

let page;
let disk; // runId -> {events, artifacts, updated}
let modelCalls;

// The journal commands over `disk`, answering as the native ones do (see the fixture).
function journalHandlers() {
  return {
    journal_list: () =>
      Object.entries(disk).map(([run_id, r]) => ({
        events: r.events.length,
        finished: ['run_done', 'run_dismissed'].includes(r.events.at(-1)?.type),
        last_type: r.events.at(-1)?.type ?? '',
        run_id,
        updated_ms: r.updated,
      })),
    journal_read: ({ runId }) => disk[runId]?.events ?? [],
    // a missing artifact reads as null, as the native read answers it
    artifact_read: ({ runId, name }) => disk[runId]?.artifacts?.[name] ?? null,
  };
}

async function open({ stored = {}, runs = {}, handlers = {} } = {}) {
  disk = runs;
  page = openPage({ stored, handlers: { ...journalHandlers(), ...handlers } });
  resetWork();
  resetGateway();
  resetRetry();
  loadRecordLists();
  resetHistoryList();
  installHistoryList();
  await setSecret('apiKey', 'sk-own');
  loadModelSettings();
}

function model(reply) {
  modelCalls = [];
  const handler = async (args) => {
    modelCalls.push(args);
    return typeof reply === 'function' ? reply(args) : reply;
  };
  page.bridge.handlers.llm_chat_stream = handler;
  page.bridge.handlers.llm_chat = handler;
}

const appended = () => page.bridge.calls.filter((c) => c.name === 'journal_append').map((c) => ({ runId: c.args.runId, ...JSON.parse(c.args.event) }));
const alertText = () => document.getElementById('alertBox')?.textContent ?? '';
const banner = () => document.getElementById('resumeBanner');

afterEach(() => closePage());

test('the nightly scheduler\'s newer journal is neither offered nor dismissed; the review run is offered', async () => {
  const runs = {};
  for (const item of FIXTURE.journal_list) runs[item.run_id] = { events: FIXTURE.journal_read[item.run_id], updated: item.updated_ms };
  await open({ stored: { velkor_scheduler: JSON.stringify({ enabled: true, time: '22:00', confirmGate: false }) }, runs });
  await checkUnfinishedRun();
  await flush();
  assert.ok(banner(), 'the unfinished review is offered');
  assert.equal(banner().querySelector('div').textContent, TEXTS.bannerFalsify);
  assert.deepEqual(page.bridge.calls.filter((c) => c.name === 'journal_read').map((c) => c.args.runId), [REVIEW_RUN]);
  assert.deepEqual(appended(), [], 'nothing is dismissed');

  // opening a stored entry or a new session keeps the offer
  await open({ stored: { ve_hist: JSON.stringify([{ id: 'h_1', title: '旧场', updated: 1, body: REPORT, verdict: null }]) }, runs });
  await checkUnfinishedRun();
  await flush();
  openHistoryEntry(getHistory()[0]);
  assert.ok(banner()?.isConnected, 'kept when an entry opens');
  // the report view mounts once its module is in
  for (const end = Date.now() + 60000; !document.querySelector('#chatBody .rd-doc') && Date.now() < end; ) await flush();
  assert.ok(document.querySelector('#chatBody .rd-doc'));
  newReviewSession();
  assert.ok(banner()?.isConnected, 'kept on a new session');
  assert.equal(document.querySelector('#chatBody .rd-doc'), null);
  assert.ok(!document.body.classList.contains('session-empty'), 'the offer stays in view');
});

test('a local storage found empty beside finished review runs is told; a fresh one is not', async () => {
  const finished = { events: [{ t: 1, type: 'run_start' }, { t: 2, type: 'run_done', tag: 'PASS' }], updated: 5 };
  const cases = [
    // [stored, runs, told]
    [{}, { r_mj4k2a1b_done: finished }, true],
    [{ velkor_theme: 'dark' }, { r_mj4k2a1b_done: finished }, false],
    [{}, { scheduler_daily: { events: FIXTURE.journal_read.scheduler_daily, updated: 9 } }, false],
    [{}, {}, false],
  ];
  for (const [stored, runs, told] of cases) {
    await open({ stored, runs });
    await checkUnfinishedRun();
    await flush();
    assert.equal(alertText() === TEXTS.storeEmpty, told, JSON.stringify(stored) + Object.keys(runs));
    closePage();
  }
});

// A review run whose report and verification were stored, as the run writes them.
function storedReview({ tag = 'DEBT' } = {}) {
  const runs = {
    r_mj4k2a1b_q7x2: {
      updated: 10,
      events: [
        { t: 1, type: 'run_start', sessionKey: '阿舟' },
        { t: 2, type: 'transcript_saved', hash: contentHash(TRANSCRIPT), len: TRANSCRIPT.length, room_id: '7301' },
        { t: 3, type: 'report_saved', hash: contentHash(REPORT), len: REPORT.length },
        { t: 4, type: 'falsify_done', tag },
        { t: 5, type: 'run_done', tag },
      ],
      artifacts: { transcript: TRANSCRIPT, report: REPORT },
    },
  };
  const entry = {
    id: 'h_1',
    title: '2026-12-14 阿舟',
    updated: 1,
    body: REPORT,
    verdict: { tag, text: 'Verdict: DEBT', reportHash: contentHash(REPORT), transcriptHash: contentHash(TRANSCRIPT), backendHash: contentHash('') },
  };
  return { runs, stored: { ve_hist: JSON.stringify([entry]) } };
}

const retryButton = () => [...document.querySelectorAll('.rd-bar button')].find((b) => b.textContent === '重新独立复核');

test('re-verification after a restart takes the transcript saved with the report\'s run', async () => {
  await open(storedReview());
  model('Verdict: PASS\n站得住。');
  openHistoryEntry(getHistory()[0]);
  retryButton().click();
  await flush(40);
  assert.notEqual(alertText(), VERDICT_TEXTS.transcriptGone);
  assert.equal(modelCalls.length, 1);
  assert.ok(JSON.stringify(modelCalls[0]).includes('冲锋衣今天到手价三百九十九'), 'the saved transcript was verified against');
  assert.equal(getHistory()[0].verdict.tag, 'PASS');
  assert.equal(alertText(), VERDICT_TEXTS.retryDone + 'PASS');

  // a report whose run records hold no transcript still says so
  await open({ ...storedReview(), runs: {} });
  model('Verdict: PASS');
  openHistoryEntry(getHistory()[0]);
  retryButton().click();
  await flush(40);
  assert.equal(alertText(), VERDICT_TEXTS.transcriptGone);
  assert.equal(modelCalls.length, 0);
});

test('two presses of the retry while the first call is out make one call; a view that left the chat gets a card', async () => {
  await open(storedReview());
  const reply = deferred();
  model(() => reply.promise);
  openHistoryEntry(getHistory()[0]);
  const b = retryButton();
  b.click();
  b.disabled = false; // a second press as if the button had not been disabled yet
  b.click();
  await flush(40);
  assert.equal(modelCalls.length, 1);

  // the view leaves the chat while the call is out
  newReviewSession();
  assert.equal(document.querySelector('#chatBody .rd-doc'), null);
  reply.resolve('Verdict: PASS\n站得住。');
  await flush(40);
  const cards = [...document.querySelectorAll('#chatBody .msg.report')].filter((c) => c.querySelector('.who')?.textContent === '独立复核');
  assert.equal(cards.length, 1, 'the verdict is posted as a card');
  assert.equal(cards[0].querySelector('.verdict-badge').textContent, 'PASS');
});

test('the nightly run after a restart reviews the broadcast reviewed earlier that day from the run records', async () => {
  const now = new Date(2026, 11, 14, 22, 0, 5);
  const { runs } = storedReview();
  runs.r_mj4k2a1b_q7x2.events[1].t = new Date(2026, 11, 14, 20, 30).getTime();
  const native = { text: JSON.stringify({ incidents: [], last_run: { date: '2026-12-13', status: 'delivered' } }) };
  await open({
    stored: { velkor_scheduler: JSON.stringify({ enabled: true, time: '22:00', confirmGate: true }) },
    runs,
    handlers: {
      scheduler_state: () => native.text,
      scheduler_state_save: ({ state }) => {
        native.text = state;
        return null;
      },
      feishu_webhook_post: () => '{"code":0}',
    },
  });
  await setSecret('webhookUrl', 'https://open.feishu.invalid/open-apis/bot/v2/hook/abc');
  const seen = [];
  const hooks = {
    ...nightlyHooks(),
    buildEvidence: ({ transcript }) => {
      seen.push(transcript);
      return `证据 ${transcript}`;
    },
    llmReview: async () => REPORT,
    llmFalsify: async () => 'Verdict: PASS',
    toast: () => {},
  };
  const handle = startNightlyScheduler(hooks, { now: () => now, setTimeout: () => 0, clearTimeout: () => {} });
  const result = await handle.tickOnce();
  handle.stop();
  assert.notEqual(result.reason, incidentText('no_new_session', ''));
  assert.equal(result.status, 'delivered');
  assert.deepEqual(seen, [TRANSCRIPT]);
});

// The nightly scheduler over the fake bridge: its ticks, the state document it reads and writes,
// the push, the notice, and the guards (one run at a time, no tick on a state it cannot read).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { startNightlyScheduler, FIRST_TICK_MS, TICK_MS } from '../../../web/nightly/scheduler.js';
import { incidentText, missedEveningText } from '../../../web/nightly/logic.js';
import { activeWork, beginWork, resetWork, WORK_KINDS } from '../../../web/core/work.js';

afterEach(closePage);

const HOOK = 'https://open.feishu.invalid/open-apis/bot/v2/hook/abc';
const SCHEDULE = JSON.stringify({ enabled: true, time: '22:00', confirmGate: true });
const DEFAULT_DOC = {
  delivery_queue: [{ id: 'q1' }],
  incidents: [],
  jobs: [{ id: 'nightly_review', time: '22:00' }],
  last_run: { date: '2026-12-11', status: 'delivered' },
};

// The transcript of the evening before 2026-12-13, which a catch-up that morning reviews.
const LAST_EVENING = () => ({ date: '2026-12-12', transcript: '昨晚这场的逐字稿', sessionMeta: { anchor: '小岚' } });

// A clock the test moves, and timers it fires by hand.
function fakeClock(start) {
  let at = start;
  const timers = new Map();
  let next = 1;
  return {
    now: () => new Date(at),
    set(date) {
      at = date.getTime();
    },
    setTimeout(fn, ms) {
      timers.set(next, { fn, ms });
      return next++;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    pending: () => [...timers.values()].map((t) => t.ms),
    fire() {
      const [[id, t]] = timers;
      timers.delete(id);
      t.fn();
    },
  };
}

// The page with a native side that keeps the state document as text, as scheduler.json does, and
// holds no saved review runs.
async function setup({ doc = DEFAULT_DOC, handlers = {}, hooks = {}, now = new Date(2026, 11, 13, 22, 0, 5), webhook = HOOK } = {}) {
  const native = { text: doc === null ? null : JSON.stringify(doc), saves: 0, posts: [] };
  const page = openPage({
    stored: { velkor_scheduler: SCHEDULE },
    handlers: {
      journal_list: () => [],
      scheduler_state: () => native.text,
      scheduler_state_save: ({ state }) => {
        native.saves++;
        native.text = JSON.stringify(JSON.parse(state));
        return null;
      },
      feishu_webhook_post: ({ url, text }) => {
        native.posts.push({ url, text });
        return '{"code":0}';
      },
      ...handlers,
    },
  });
  resetWork();
  await setSecret('webhookUrl', webhook);
  const clock = fakeClock(now.getTime());
  const events = [];
  const toasts = [];
  const handle = startNightlyScheduler(
    {
      getLatestTranscript: () => ({ date: '2026-12-13', transcript: '今天这场的逐字稿', sessionMeta: { anchor: '小岚' } }),
      buildEvidence: ({ transcript }) => `证据 ${transcript}`,
      llmReview: async () => '### 一句话结论\n福袋拉动了转化\n### 行动项\n- 【负责人：主播】开场报价；验证：五分钟内出现价格',
      llmFalsify: async () => 'Verdict: PASS',
      logEvent: (type, fields) => events.push(type),
      toast: (text) => toasts.push(text),
      ...hooks,
    },
    clock,
  );
  return { page, native, clock, handle, events, toasts, state: () => JSON.parse(native.text) };
}

test('a fired run pushes once, records last_run and keeps the other members; the same evening does not run again', async () => {
  const t = await setup();
  const result = await t.handle.tickOnce();
  assert.equal(result.status, 'delivered');
  assert.equal(t.native.posts.length, 1);
  assert.equal(t.native.posts[0].url, HOOK);
  assert.ok(t.native.posts[0].text.startsWith('【晚间复盘 2026-12-13】福袋拉动了转化\n场次：小岚\n\n要做的事：\n1. 开场报价'), t.native.posts[0].text);
  assert.deepEqual(t.state(), { ...DEFAULT_DOC, last_run: { date: '2026-12-13', status: 'delivered' } });
  assert.deepEqual(t.toasts, ['晚间复盘已生成并推送到飞书（复核结论：通过）']);
  // the run's events reach the page's logger, none of them carries the address
  assert.equal(t.events[0], 'nightly_start');
  assert.equal(t.events.at(-1), 'nightly_delivered');
  assert.equal(await t.handle.tickOnce(), null);
  assert.equal(t.native.posts.length, 1);
  assert.equal(t.native.saves, 1);
});

test('failed and skipped runs: incidents of the trigger kind, last_run only for a fired run or a delivered catch-up', async () => {
  const cases = [
    // [label, now, hooks, webhook, expected last_run, incident detail]
    ['fired, skipped', new Date(2026, 11, 13, 22, 1), { getLatestTranscript: () => null }, HOOK, { date: '2026-12-13', status: 'skipped' }, ['tick_fire', incidentText('no_new_session')]],
    // a catch-up at 07:00 makes up for the evening of 12-12: a transcript of another day is skipped
    ['catch-up, skipped', new Date(2026, 11, 13, 7, 0), { getLatestTranscript: () => ({ date: '2026-12-11', transcript: '前天' }) }, HOOK, DEFAULT_DOC.last_run, ['tick_catchup', missedEveningText('2026-12-12', new Date(2026, 11, 13, 7, 0))]],
    ['catch-up, delivered', new Date(2026, 11, 13, 7, 0), { getLatestTranscript: LAST_EVENING }, HOOK, { date: '2026-12-12', status: 'delivered' }, null],
    ['fired, no address', new Date(2026, 11, 13, 22, 1), {}, '', { date: '2026-12-13', status: 'failed' }, ['tick_fire', incidentText('no_webhook')]],
  ];
  for (const [label, now, hooks, webhook, lastRun, incident] of cases) {
    const t = await setup({ now, hooks, webhook });
    await t.handle.tickOnce();
    const doc = t.state();
    assert.deepEqual(doc.last_run, lastRun, label);
    assert.deepEqual(doc.jobs, DEFAULT_DOC.jobs, label);
    if (incident) {
      assert.equal(doc.incidents.length, 1, label);
      assert.deepEqual([doc.incidents[0].kind, doc.incidents[0].detail], incident, label);
      assert.equal(doc.incidents[0].ts, now.getTime(), label);
      assert.deepEqual(t.toasts, [incident[1]], label);
    } else assert.deepEqual(doc.incidents, [], label);
    closePage();
  }
});

test('one catch-up attempt per day per page, whatever its outcome', async () => {
  const t = await setup({ now: new Date(2026, 11, 13, 7, 0), hooks: { getLatestTranscript: LAST_EVENING, llmReview: async () => '' } });
  assert.equal((await t.handle.tickOnce()).status, 'failed');
  t.clock.set(new Date(2026, 11, 13, 8, 0));
  assert.equal(await t.handle.tickOnce(), null);
  // the next morning may try again (for the evening of 12-13, which this transcript is not of)
  t.clock.set(new Date(2026, 11, 14, 7, 0));
  assert.equal((await t.handle.tickOnce()).status, 'skipped');
  assert.equal(t.state().incidents.length, 2);
});

test('a state that cannot be loaded skips the tick; a reload that fails skips the save', async () => {
  for (const [label, answer] of [
    ['rejected', () => { throw '读定时任务状态失败: Permission denied (os error 13)'; }],
    ['not JSON', () => '{torn'],
    ['not an object', () => '[]'],
  ]) {
    const t = await setup({ handlers: { scheduler_state: answer } });
    assert.equal(await t.handle.tickOnce(), null, label);
    assert.deepEqual([t.native.posts.length, t.native.saves, t.events.length], [0, 0, 0], label);
    closePage();
  }
  // loads for the decision, fails on the reload after the run: nothing is written over
  let loads = 0;
  const t = await setup({
    handlers: {
      scheduler_state: () => {
        if (++loads > 1) throw '定时任务状态文件被占用（上一次写入未完成），请稍后再试';
        return JSON.stringify(DEFAULT_DOC);
      },
    },
  });
  assert.equal((await t.handle.tickOnce()).status, 'delivered');
  assert.equal(t.native.saves, 0);
});

test('a state document that cannot be saved or read back: five ticks of the evening make one run, one push, one notice', async () => {
  const kept = (cause) =>
    `晚间复盘已生成并推送到飞书（复核结论：通过）\n晚间复盘的运行记录没存上（${cause}）：这次打开客户端期间不会重复跑，重启客户端后今晚可能再跑一次；请检查磁盘空间和数据目录能否写入。`;
  const full = '写定时任务状态失败: No space left on device (os error 28)';
  const busy = '定时任务状态文件被占用（上一次写入未完成），请稍后再试';
  let loads = 0;
  const cases = [
    ['the save fails', { scheduler_state_save: () => { throw full; } }, full],
    [
      'the reload after the run fails once',
      {
        scheduler_state: () => {
          if (++loads === 2) throw busy;
          return JSON.stringify(DEFAULT_DOC);
        },
      },
      busy,
    ],
  ];
  for (const [label, handlers, cause] of cases) {
    let modelCalls = 0;
    const t = await setup({
      handlers,
      hooks: {
        llmReview: async () => (modelCalls++, '### 一句话结论\n结论'),
        llmFalsify: async () => (modelCalls++, 'Verdict: PASS'),
      },
    });
    for (let minute = 0; minute < 5; minute++) {
      t.clock.set(new Date(2026, 11, 13, 22, minute, 5));
      await t.handle.tickOnce();
    }
    assert.deepEqual([t.native.posts.length, modelCalls], [1, 2], label);
    assert.deepEqual(t.toasts, [kept(cause)], label);
    assert.equal(t.events.filter((e) => e === 'nightly_start').length, 1, label);
    closePage();
  }
});

test('the schedule blocks without asking the native side', async () => {
  const off = await setup();
  off.page.window.localStorage.setItem('velkor_scheduler', JSON.stringify({ enabled: true, time: '22:00', confirmGate: 'true' }));
  assert.equal(await off.handle.tickOnce(), null);
  assert.equal(off.page.bridge.calls.filter((c) => c.name === 'scheduler_state').length, 0);
  assert.deepEqual(off.handle.getConfig(), { enabled: true, time: '22:00', webhookUrl: HOOK, confirmGate: 'true' });
});

test('ticks: 3 s after start, then every 60 s; none while a run is under way; none after stop', async () => {
  const review = deferred();
  const t = await setup({ hooks: { llmReview: () => review.promise } });
  assert.deepEqual(t.clock.pending(), [FIRST_TICK_MS]);
  t.clock.fire();
  assert.deepEqual(t.clock.pending(), [TICK_MS]);
  await flush();
  assert.ok(t.events.includes('nightly_report_done') === false && t.events.includes('nightly_evidence_ready'));
  // a tick and a manual tick during the run do nothing
  t.clock.fire();
  assert.equal(await t.handle.tickOnce(), null);
  review.resolve('### 一句话结论\n结论');
  await flush(30);
  assert.equal(t.native.posts.length, 1);
  assert.equal(t.events.filter((e) => e === 'nightly_start').length, 1);
  t.handle.stop();
  assert.deepEqual(t.clock.pending(), []);
  assert.equal(await t.handle.tickOnce(), null);
});

test('two ticks that overlap while loading the state run the review once', async () => {
  const load = deferred();
  const t = await setup({ handlers: { scheduler_state: () => load.promise } });
  const first = t.handle.tickOnce();
  const second = t.handle.tickOnce();
  load.resolve(JSON.stringify(DEFAULT_DOC));
  assert.equal(await second, null);
  assert.equal((await first).status, 'delivered');
  await flush();
  assert.equal(t.native.posts.length, 1);
});

test('without a logger hook the events go to the scheduler_daily journal', async () => {
  const t = await setup({ hooks: { logEvent: undefined } });
  await t.handle.tickOnce();
  await flush();
  const lines = t.page.bridge.calls.filter((c) => c.name === 'journal_append');
  assert.ok(lines.length >= 5);
  for (const { args } of lines) assert.equal(args.runId, 'scheduler_daily');
  const first = JSON.parse(lines[0].args.event);
  assert.equal(first.type, 'nightly_start');
  assert.equal(first.ts, new Date(2026, 11, 13, 22, 0, 5).toISOString());
  const last = JSON.parse(lines.at(-1).args.event);
  assert.deepEqual(last, { type: 'nightly_delivered', ts: new Date(2026, 11, 13, 22, 0, 5).getTime(), verdictTag: 'PASS' });
  for (const { args } of lines) assert.ok(!args.event.includes(HOOK));
});

test('the run is the running work: none beside other work, the catch-up attempt kept for a later tick', async () => {
  const review = deferred();
  const t = await setup({ now: new Date(2026, 11, 13, 7, 0), hooks: { getLatestTranscript: LAST_EVENING, llmReview: () => review.promise } });
  const other = beginWork(WORK_KINDS.oneClick);
  assert.equal(await t.handle.tickOnce(), null);
  assert.deepEqual([t.native.posts.length, t.events.length, t.native.saves], [0, 0, 0]);
  other.end();
  t.clock.set(new Date(2026, 11, 13, 7, 1));
  const ticked = t.handle.tickOnce();
  await flush();
  assert.equal(activeWork()?.kind, WORK_KINDS.nightly);
  assert.equal(beginWork(WORK_KINDS.review), null);
  review.resolve('### 一句话结论\n结论');
  assert.equal((await ticked).status, 'delivered');
  assert.equal(t.native.posts.length, 1);
  assert.equal(activeWork(), null);
});

// The evening review's day, through the scheduler's own ticks (fake timers) over real reviews in the
// page (the page's modules, a fake model and bridge, run records on a fake disk): a catch-up the
// morning after a missed evening reviews that evening and leaves the evening's own run to come; an
// afternoon start past the run time marks no day before today's broadcast is reviewed; a start
// past the run time whose catch-up finds nothing pushes that evening once it is reviewed later in
// the page, also when another broadcast is reviewed after it, and a review of another day alone
// repeats nothing, and a review found while other work takes the tick's turn waits for a later tick;
// the evening's own run takes the evening's review from under a later review of another day (also
// when that one's saved run is damaged), and the page's own review of the evening that its run
// could not save; a run is dated by its broadcast in the page and after a restart alike; saved
// reviews that cannot be read (the list, or a review that may be the evening's newest) fail the
// run, which says so once and leaves the evening to a later tick, while a review that cannot be
// read and is older than the evening's newest that reads, or is of another day, stops nothing, nor
// does the list while the page holds the evening's review.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { closePage, flush, deferred } from '../lib/page.mjs';
import { runDisk, openApp, oneClick, storedOf, until } from '../lib/saved_reviews.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { activeWork, beginWork, WORK_KINDS } from '../../../web/core/work.js';
import { nightlyHooks } from '../../../web/app/hosts.js';
import { installNightlyForm } from '../../../web/nightly/form.js';
import { FORM_TEXTS } from '../../../web/nightly/settings.js';
import { showLivesPicker } from '../../../web/pipeline/replay.js';
import { startNightlyScheduler } from '../../../web/nightly/scheduler.js';
import { INCIDENTS } from '../../../web/nightly/logic.js';
import { contentHash } from '../../../web/core/hash.js';
import { competitorReviewText } from '../../../web/pipeline/competitor.js';

let handle = null;
afterEach(() => {
  handle?.stop();
  handle = null;
  closePage();
});

const HOOK = 'https://open.feishu.invalid/open-apis/bot/v2/hook/abc';
const REPORT = ['### 一句话结论', '开场讲价让留人变好', '### 行动项', '- 【负责人：运营】上架新款；验证：次日看点击率'].join('\n');
const VERIFIED = 'Verdict: PASS\n站得住。';
// captured transcripts that name no day, and a pasted one that names its day
const CAPTURED_19 = '主播：欢迎来到直播间，今天给大家带来三款秋季新品，第一款冲锋衣原价599今天只要399，库存只有50件。'.repeat(2);
const CAPTURED_20 = '主播：家人们晚上好，福袋每十分钟一轮，第二款羽绒服充绒量两百克，今天直播间专属价六百九十九。'.repeat(2);
const CAPTURED_18 = '主播：宝宝们好，今天清仓夏季短袖，两件起包邮，拍下备注尺码，客服会在下播后统一核对发货。'.repeat(2);
const CAPTURED_20_LATE = '主播：夜场的家人们好，最后一轮福袋马上开，冲锋衣和羽绒服一起拍再减五十，库存见底就下架。'.repeat(2);
const PASTED_19 = '2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。';
const PASTED_20 = '2026年10月20日 岩序旗舰店 主播阿舟 开场先讲价格锚点，羽绒服今天到手价六百九十九，福袋每十分钟一轮，讲了三遍。';
// a competitor's room sampled: its review text names no day
const COMPETITOR = competitorReviewText(
  '岩序户外',
  Array.from({ length: 6 }, (_, i) => ({ ts: `2026-10-20T12:0${i}:00Z`, viewers: '1.2万', likes: String(300 + i) })),
);
const record = (room, day) => ({ room_id: room, start_time: `2026-10-${day} 20:00:00`, end_time: '', title: '' });
const at = (day, hh, mm = 0, ss = 0) => new Date(2026, 9, day, hh, mm, ss);

// The native side of the scheduler: the state document (kept across page lives) and the pushes.
function nativeSide(lastRun) {
  const native = {
    text: JSON.stringify({ incidents: [], last_run: { date: lastRun, status: 'delivered' } }),
    pushed: [],
    state: () => JSON.parse(native.text),
  };
  native.handlers = {
    scheduler_state: () => native.text,
    scheduler_state_save: ({ state }) => {
      native.text = state;
      return null;
    },
    feishu_webhook_post: ({ text }) => {
      native.pushed.push(text);
      return '{"code":0}';
    },
  };
  return native;
}

// A clock the test sets, with the scheduler's timers fired by hand.
function fakeClock(start) {
  let now = start.getTime();
  const timers = new Map();
  let next = 1;
  return {
    now: () => new Date(now),
    set: (date) => {
      now = date.getTime();
    },
    setTimeout(fn, ms) {
      timers.set(next, { fn, ms });
      return next++;
    },
    clearTimeout: (id) => timers.delete(id),
    // the next tick
    fire() {
      const [[id, t]] = timers;
      timers.delete(id);
      t.fn();
    },
  };
}

// One page life over the disk, the native side and what local storage kept, with the schedule at
// `time`; the model writes the seller's reviews.
async function pageLife({ disk, native, stored = {}, time = '22:00', handlers = {} }) {
  const page = await openApp({
    disk,
    stored,
    handlers: { ...native.handlers, ...handlers },
    replies: { report: () => REPORT, verify: VERIFIED },
  });
  page.window.localStorage.setItem('velkor_scheduler', JSON.stringify({ enabled: true, time, confirmGate: true }));
  await setSecret('webhookUrl', HOOK);
  return page;
}

// Starts the page's evening review at `start` with the page's own hooks (its model stubbed).
// Answers {clock, toasts, tick, reviewed}: tick() fires the next tick and waits for its notice (none
// when `quiet`); `reviewed` holds the transcripts the runs built their evidence from.
function startEvening(start) {
  const clock = fakeClock(start);
  const toasts = [];
  const reviewed = [];
  const hooks = {
    ...nightlyHooks(),
    buildEvidence: ({ transcript }) => {
      reviewed.push(transcript);
      return `证据 ${transcript}`;
    },
    llmReview: async () => REPORT,
    llmFalsify: async () => 'Verdict: PASS',
    toast: (text) => toasts.push(text),
  };
  handle = startNightlyScheduler(hooks, clock);
  const tick = async ({ quiet = false } = {}) => {
    const before = toasts.length;
    clock.fire();
    if (quiet) {
      await flush();
      assert.equal(toasts.length, before, `no run at ${clock.now().toString()}`);
      return null;
    }
    await until(() => toasts.length > before && !activeWork(), 'the run’s notice');
    return toasts.at(-1);
  };
  return { clock, toasts, tick, reviewed };
}

// The seller's review of a broadcast captured with its record (the text in the box, the chip).
async function reviewCaptured(page, meta, transcript) {
  pageState.setSessionMeta({ ...meta }, transcript);
  await oneClick(page, transcript);
}

// The id of the saved run of a transcript on the disk.
const savedRunId = (disk, transcript) => Object.keys(disk.runs).find((id) => disk.runs[id].artifacts.transcript === transcript);

// The saved run of a transcript on the disk, its journal damaged: the broadcast's room id in its
// "transcript_saved" line is an object, as a journal line written over by hand may hold. Answers
// the mend.
function damageSavedRun(disk, transcript) {
  const saved = disk.runs[savedRunId(disk, transcript)].events.findLast((e) => e.type === 'transcript_saved');
  const roomId = saved.room_id;
  saved.room_id = JSON.parse('{"toString": 1}');
  return () => {
    saved.room_id = roomId;
  };
}

// A command of the page's native side that fails as the native one does (throwing its failure
// text) for the calls `when` picks, or answers `answer` instead; answers the mend.
function breakCommand(page, name, { when = () => true, cause = null, answer } = {}) {
  const own = page.bridge.handlers[name];
  page.bridge.handlers[name] = (args) => {
    if (!when(args)) return own(args);
    if (cause !== null) throw cause;
    return answer;
  };
  return () => {
    page.bridge.handlers[name] = own;
  };
}

// The journal list's rows changed as `change` gives them for the run `runId`; answers the mend.
function changeListRow(page, runId, change) {
  const own = page.bridge.handlers.journal_list;
  page.bridge.handlers.journal_list = (args) => own(args).map((r) => (r.run_id === runId ? change(r) : r));
  return () => {
    page.bridge.handlers.journal_list = own;
  };
}
// The row the native list gives a journal it cannot read: the failure in place of its events.
const unreadableRow = ({ events, ...row }, cause) => ({ ...row, finished: false, last_type: '', read_error: cause });

const DENIED = 'Permission denied (os error 13)';
// Reads of the saved reviews that fail: [what, the cause the notice names, break(page, disk, the
// transcript of the saved run it breaks): answers the mend].
const BROKEN_LIST = ['the list of saved reviews cannot be read', `列 journal 失败: ${DENIED}`, (page) => breakCommand(page, 'journal_list', { cause: `列 journal 失败: ${DENIED}` })];
const BROKEN_RUN = {
  events: [
    'its events cannot be read',
    `读 journal 失败: ${DENIED}`,
    (page, disk, transcript) => {
      const runId = savedRunId(disk, transcript);
      const cause = `读 journal 失败: ${DENIED}`;
      // the list cannot read the journal either
      const mendList = changeListRow(page, runId, (row) => unreadableRow(row, cause));
      const mendRead = breakCommand(page, 'journal_read', { when: (a) => a.runId === runId, cause });
      return () => {
        mendRead();
        mendList();
      };
    },
  ],
  transcript: [
    'its transcript cannot be read',
    `读产物失败: ${DENIED}`,
    (page, disk, transcript) => {
      const runId = savedRunId(disk, transcript);
      return breakCommand(page, 'artifact_read', { when: (a) => a.runId === runId && a.name === 'transcript', cause: `读产物失败: ${DENIED}` });
    },
  ],
  field: ['a field of its saved transcript is no text', 'room_id 不是文字', (page, disk, transcript) => damageSavedRun(disk, transcript)],
};
// Reads of a saved review that answer what is no read: its events no list, its transcript no text.
const ANSWERED_AMISS = {
  events: [
    'its events read answers no list',
    '事件记录（读出来不是列表）',
    (page, disk, transcript) => {
      const runId = savedRunId(disk, transcript);
      return breakCommand(page, 'journal_read', { when: (a) => a.runId === runId, answer: { type: 'run_done' } });
    },
  ],
  transcript: [
    'its transcript read answers no text',
    '逐字稿（读出来不是文字）',
    (page, disk, transcript) => {
      const runId = savedRunId(disk, transcript);
      return breakCommand(page, 'artifact_read', { when: (a) => a.runId === runId && a.name === 'transcript', answer: { text: transcript } });
    },
  ],
};
// A saved review whose journal cannot be read, written in the same millisecond as the saved
// review before it.
const SAME_TIME = [
  'its events cannot be read, and it was written in the same millisecond as the one before it',
  BROKEN_RUN.events[1],
  (page, disk, transcript) => {
    const runId = savedRunId(disk, transcript);
    const before = Math.max(...Object.entries(disk.runs).filter(([id, r]) => id !== runId && r.artifacts.transcript).map(([, r]) => r.updated));
    const mendRead = BROKEN_RUN.events[2](page, disk, transcript);
    const mendTime = changeListRow(page, runId, (row) => ({ ...row, updated_ms: before }));
    return () => {
      mendTime();
      mendRead();
    };
  },
];
// A saved review whose journal cannot be read, nor its time (the list answers 0 for it).
const UNTIMED = [
  'its events cannot be read, nor when it was written',
  BROKEN_RUN.events[1],
  (page, disk, transcript) => {
    const mendRead = BROKEN_RUN.events[2](page, disk, transcript);
    const mendTime = changeListRow(page, savedRunId(disk, transcript), (row) => ({ ...row, updated_ms: 0 }));
    return () => {
      mendTime();
      mendRead();
    };
  },
];

const delivered = '晚间复盘已生成并推送到飞书（复核结论：通过）';

// The broadcast of 10-20, reviewed before 22:00, goes out at 22:00 as that evening's run.
async function eveningOf20(page, evening, native) {
  await reviewCaptured(page, record('7302', 20), CAPTURED_20);
  evening.clock.set(at(20, 22));
  assert.equal(await evening.tick(), delivered);
  assert.ok(native.pushed.at(-1).startsWith('【晚间复盘 2026-10-20】'), native.pushed.at(-1));
  assert.deepEqual(native.state().last_run, { date: '2026-10-20', status: 'delivered' });
}
// What a catch-up that found no reviewed broadcast says: the day it was for, by name and date.
const nothingFor = (named) =>
  `补跑的是${named}的跑点，但没找到这一天复盘过的直播场次，这次没有推送。怎么修：跑点后 12 小时内在客户端复盘这一天的直播，会自动补跑并推送；这一天没有直播就不用管。`;

test('a catch-up at 07:00 reviews the missed evening’s broadcast, and that day’s own evening run still fires', async () => {
  const disk = runDisk();
  const native = nativeSide('2026-10-18');
  // the evening of 10-19: the broadcast is reviewed, and the client is closed before 22:00
  const first = await pageLife({ disk, native });
  await reviewCaptured(first, record('7301', 19), CAPTURED_19);
  const stored = storedOf(first.window);
  closePage();

  // the next morning
  const page = await pageLife({ disk, native, stored });
  const evening = startEvening(at(20, 7));
  assert.equal(await evening.tick(), delivered);
  assert.equal(native.pushed.length, 1);
  assert.ok(native.pushed[0].startsWith('【晚间复盘 2026-10-19】开场讲价让留人变好'), native.pushed[0]);
  assert.deepEqual(native.state().last_run, { date: '2026-10-19', status: 'delivered' });
  evening.clock.set(at(20, 7, 1));
  await evening.tick({ quiet: true });

  // that evening's own broadcast goes out at 22:00
  await eveningOf20(page, evening, native);
  assert.equal(native.pushed.length, 2);
});

test('an afternoon start past the run time marks no day before today’s broadcast is reviewed; the new time saved runs that evening', async () => {
  const disk = runDisk();
  const native = nativeSide('2026-10-19');
  const page = await pageLife({ disk, native, time: '13:00' });
  installNightlyForm();
  const evening = startEvening(at(20, 15));
  assert.equal(await evening.tick(), nothingFor('今天（2026-10-20）'));
  assert.deepEqual(native.state().last_run, { date: '2026-10-19', status: 'delivered' }, 'the day is not marked done');
  evening.clock.set(at(20, 15, 1));
  await evening.tick({ quiet: true });

  // the seller sets the evening time in the settings, then reviews today's broadcast
  const $ = (id) => page.document.getElementById(id);
  $('btnSettings').click();
  page.document.querySelector('.set-nav-item[data-pane="nightly"]').click();
  await flush();
  $('nightlyEnabled').checked = true;
  $('nightlyTime').value = '22:00';
  $('nightlyWebhook').value = HOOK;
  $('nightlyConfirm').checked = true;
  $('nightlySave').click();
  await until(() => $('nightlyNote').textContent === FORM_TEXTS.savedOn('22:00'), 'the saved time');
  evening.clock.set(at(20, 21, 59));
  await evening.tick({ quiet: true });
  await eveningOf20(page, evening, native);
  assert.equal(native.pushed.length, 1);
});

test('a start past the run time whose catch-up finds nothing leaves the evening to a later tick: reviewed then, it is pushed once', async () => {
  const cases = [
    // {name, time, lastRun, start, notice: the first tick's, reviews: [when, the broadcast, its
    // transcript] in turn, the first of the evening the catch-up is for, unread: [the tick at which
    // the evening's saved review cannot be read, how] (the look-up fails then, and reads after
    // it), pushAt, later: quiet ticks, restart}
    {
      name: '23:05 start, run time 22:00, reviewed at 23:20',
      time: '22:00',
      lastRun: '2026-10-19',
      start: at(20, 23, 5),
      notice: nothingFor('今天（2026-10-20）'),
      reviews: [[at(20, 23, 20), record('7302', 20), CAPTURED_20]],
      pushAt: at(20, 23, 21),
      later: [at(20, 23, 22), at(21, 0, 5)],
      restart: at(21, 0, 30),
    },
    {
      name: '23:05 start, run time 22:00, reviewed at 23:59: pushed after midnight',
      time: '22:00',
      lastRun: '2026-10-19',
      start: at(20, 23, 5),
      notice: nothingFor('今天（2026-10-20）'),
      reviews: [[at(20, 23, 59), record('7302', 20), CAPTURED_20]],
      pushAt: at(21, 0, 0),
      later: [at(21, 0, 1), at(21, 7)],
      restart: at(21, 8),
    },
    {
      name: '15:00 start, run time 13:00, reviewed at 15:30',
      time: '13:00',
      lastRun: '2026-10-19',
      start: at(20, 15),
      notice: nothingFor('今天（2026-10-20）'),
      reviews: [[at(20, 15, 30), { ...record('7302', 20), start_time: '2026-10-20 11:00:00' }, CAPTURED_20]],
      pushAt: at(20, 15, 31),
      later: [at(20, 15, 32), at(20, 23)],
      restart: at(20, 23, 30),
    },
    {
      name: '09:00 catch-up of the evening before, its broadcast reviewed at 09:30',
      time: '22:00',
      lastRun: '2026-10-18',
      start: at(20, 9),
      notice: nothingFor('昨天（2026-10-19）'),
      reviews: [[at(20, 9, 30), record('7301', 19), CAPTURED_19]],
      pushAt: at(20, 9, 31),
      later: [at(20, 9, 32), at(20, 21, 59)],
      restart: at(20, 9, 45),
    },
    {
      name: '23:05 start, run time 22:00, tonight’s broadcast reviewed at 23:20 and an older one 30 s later',
      time: '22:00',
      lastRun: '2026-10-19',
      start: at(20, 23, 5),
      notice: nothingFor('今天（2026-10-20）'),
      reviews: [
        [at(20, 23, 20), record('7302', 20), CAPTURED_20],
        [at(20, 23, 20, 30), record('7301', 19), CAPTURED_19],
      ],
      pushAt: at(20, 23, 21),
      later: [at(20, 23, 22), at(21, 0, 5)],
      restart: at(21, 0, 30),
    },
    {
      name: '23:05 start, run time 22:00, tonight’s broadcast reviewed at 23:20 and an older one 30 s later, tonight’s saved transcript unreadable at 23:21',
      time: '22:00',
      lastRun: '2026-10-19',
      start: at(20, 23, 5),
      notice: nothingFor('今天（2026-10-20）'),
      reviews: [
        [at(20, 23, 20), record('7302', 20), CAPTURED_20],
        [at(20, 23, 20, 30), record('7301', 19), CAPTURED_19],
      ],
      unread: [at(20, 23, 21), BROKEN_RUN.transcript],
      pushAt: at(20, 23, 22),
      later: [at(20, 23, 23), at(21, 0, 5)],
      restart: at(21, 0, 30),
    },
    {
      name: '09:00 catch-up of the evening before, its broadcast reviewed at 09:30 and another one just after',
      time: '22:00',
      lastRun: '2026-10-18',
      start: at(20, 9),
      notice: nothingFor('昨天（2026-10-19）'),
      reviews: [
        [at(20, 9, 30), record('7301', 19), CAPTURED_19],
        [at(20, 9, 30, 30), record('7300', 18), CAPTURED_18],
      ],
      pushAt: at(20, 9, 31),
      later: [at(20, 9, 32), at(20, 21, 59)],
      restart: at(20, 9, 45),
    },
  ];
  for (const c of cases) {
    const disk = runDisk();
    const native = nativeSide(c.lastRun);
    const page = await pageLife({ disk, native, time: c.time });
    const evening = startEvening(c.start);
    assert.equal(await evening.tick(), c.notice, c.name);
    assert.deepEqual(native.state().last_run, { date: c.lastRun, status: 'delivered' }, `${c.name}: the evening is not used up`);
    assert.equal(native.state().incidents.at(-1).detail, c.notice, c.name);
    // the next tick finds nothing new: no run, no second notice
    const noRun = async (when) => {
      evening.clock.set(when);
      assert.equal(await handle.tickOnce(), null, `${c.name}: no run at ${when.toString()}`);
    };
    await noRun(new Date(c.start.getTime() + 60000));

    for (const [when, meta, transcript] of c.reviews) {
      evening.clock.set(when);
      await reviewCaptured(page, meta, transcript);
    }
    if (c.unread) {
      const [when, [, cause, breakIt]] = c.unread;
      const mend = breakIt(page, disk, c.reviews[0][2]);
      evening.clock.set(when);
      const failure = await evening.tick();
      assert.ok(failure.includes(cause) && failure.endsWith(INCIDENTS.lookup_failed[1]), `${c.name}: ${failure}`);
      assert.equal(native.pushed.length, 0, c.name);
      mend();
    }
    evening.clock.set(c.pushAt);
    assert.equal(await evening.tick(), delivered, c.name);
    const day = c.reviews[0][1].start_time.slice(0, 10);
    assert.deepEqual(native.pushed.length, 1, c.name);
    assert.ok(native.pushed[0].startsWith(`【晚间复盘 ${day}】开场讲价让留人变好`), `${c.name}: ${native.pushed[0]}`);
    assert.deepEqual(native.state().last_run, { date: day, status: 'delivered' }, c.name);
    for (const later of c.later) await noRun(later);

    // a restart after the push does not push it again
    const stored = storedOf(page.window);
    handle.stop();
    closePage();
    await pageLife({ disk, native, stored, time: c.time });
    startEvening(c.restart);
    assert.equal(await handle.tickOnce(), null, `${c.name}: after a restart`);
    assert.equal(native.pushed.length, 1, c.name);
    handle.stop();
    closePage();
  }
});

test('a review of another day alone, after a catch-up that found nothing, pushes nothing and repeats nothing', async () => {
  const cases = [
    // {name, lastRun, start, notice, review: [when, the broadcast, its transcript], later: ticks after it}
    {
      name: '23:05 start, the broadcast of the evening before reviewed at 23:20',
      lastRun: '2026-10-19',
      start: at(20, 23, 5),
      notice: nothingFor('今天（2026-10-20）'),
      review: [at(20, 23, 20), record('7301', 19), CAPTURED_19],
      later: [at(20, 23, 21), at(20, 23, 22), at(21, 0, 5)],
    },
    {
      name: '09:00 catch-up of the evening before, a broadcast of the day before it reviewed at 09:30',
      lastRun: '2026-10-18',
      start: at(20, 9),
      notice: nothingFor('昨天（2026-10-19）'),
      review: [at(20, 9, 30), record('7300', 18), CAPTURED_18],
      later: [at(20, 9, 31), at(20, 9, 32), at(20, 10)],
    },
  ];
  const diskReads = (page) => page.bridge.calls.filter((c) => ['journal_list', 'journal_read', 'artifact_read'].includes(c.name)).length;
  for (const c of cases) {
    const disk = runDisk();
    const native = nativeSide(c.lastRun);
    const page = await pageLife({ disk, native });
    const evening = startEvening(c.start);
    assert.equal(await evening.tick(), c.notice, c.name);
    const [when, meta, transcript] = c.review;
    evening.clock.set(when);
    await reviewCaptured(page, meta, transcript);
    for (const [i, later] of c.later.entries()) {
      evening.clock.set(later);
      const readsBefore = diskReads(page);
      assert.equal(await handle.tickOnce(), null, `${c.name}: no run at ${later.toString()}`);
      // the runs saved since the catch-up are looked at once; a tick after that reads nothing
      if (i > 0) assert.equal(diskReads(page), readsBefore, `${c.name}: the tick at ${later.toString()} reads no saved run`);
    }
    await flush();
    assert.equal(native.pushed.length, 0, c.name);
    assert.deepEqual(native.state().last_run, { date: c.lastRun, status: 'delivered' }, c.name);
    assert.deepEqual(native.state().incidents.map((i) => i.detail), [c.notice], `${c.name}: one incident`);
    assert.deepEqual(evening.toasts, [c.notice], `${c.name}: one notice`);
    const started = disk.runs.scheduler_daily.events.filter((e) => e.type === 'nightly_start');
    assert.equal(started.length, 1, `${c.name}: one run`);
    handle.stop();
    closePage();
  }
});

test('an evening review found while other work takes the tick’s turn is pushed by a later tick', async () => {
  const disk = runDisk();
  const native = nativeSide('2026-10-19');
  const page = await pageLife({ disk, native });
  const evening = startEvening(at(20, 23, 5));
  assert.equal(await evening.tick(), nothingFor('今天（2026-10-20）'));
  evening.clock.set(at(20, 23, 20));
  await reviewCaptured(page, record('7302', 20), CAPTURED_20);
  await reviewCaptured(page, record('7301', 19), CAPTURED_19);
  // the tick reads the saved runs; the seller starts other work meanwhile
  const gate = deferred();
  let held = false;
  const read = page.bridge.handlers.artifact_read;
  page.bridge.handlers.artifact_read = async (args) => {
    held = true;
    await gate.promise;
    return read(args);
  };
  evening.clock.set(at(20, 23, 21));
  const ticked = handle.tickOnce();
  await until(() => held, 'the tick’s read of the saved runs');
  const other = beginWork(WORK_KINDS.oneClick);
  gate.resolve();
  assert.equal(await ticked, null);
  other.end();
  assert.equal(native.pushed.length, 0);
  evening.clock.set(at(20, 23, 22));
  assert.equal(await evening.tick(), delivered);
  assert.equal(native.pushed.length, 1);
  assert.ok(native.pushed[0].startsWith('【晚间复盘 2026-10-20】'), native.pushed[0]);
});

test('the evening’s run at 22:00 takes tonight’s review from under a later review of another day, and pushes it once', async () => {
  const cases = [
    // [name, the later review of another day]
    ['an older captured broadcast reviewed at 21:45', (page) => reviewCaptured(page, record('7301', 19), CAPTURED_19)],
    ['a pasted text that names the day before reviewed at 21:45', (page) => oneClick(page, PASTED_19)],
    [
      'an older captured broadcast reviewed at 21:45, its saved run damaged',
      async (page, disk) => {
        await reviewCaptured(page, record('7301', 19), CAPTURED_19);
        damageSavedRun(disk, CAPTURED_19);
      },
    ],
  ];
  for (const [name, reviewOther] of cases) {
    const disk = runDisk();
    const native = nativeSide('2026-10-19');
    const page = await pageLife({ disk, native });
    const evening = startEvening(at(20, 21));
    await evening.tick({ quiet: true });
    evening.clock.set(at(20, 21, 30));
    await reviewCaptured(page, record('7302', 20), CAPTURED_20);
    evening.clock.set(at(20, 21, 45));
    await reviewOther(page, disk);
    evening.clock.set(at(20, 22));
    assert.equal(await evening.tick(), delivered, name);
    assert.equal(native.pushed.length, 1, name);
    assert.ok(native.pushed[0].startsWith('【晚间复盘 2026-10-20】开场讲价让留人变好'), `${name}: ${native.pushed[0]}`);
    assert.deepEqual(native.state().last_run, { date: '2026-10-20', status: 'delivered' }, name);
    evening.clock.set(at(20, 22, 1));
    assert.equal(await handle.tickOnce(), null, name);

    // a restart after the push does not push it again
    const stored = storedOf(page.window);
    handle.stop();
    closePage();
    await pageLife({ disk, native, stored });
    startEvening(at(20, 22, 30));
    assert.equal(await handle.tickOnce(), null, `${name}: after a restart`);
    assert.equal(native.pushed.length, 1, name);
    handle.stop();
    closePage();
  }
});

test('the evening’s run takes the page’s review of the evening that its run could not save, over one of that day saved before it', async () => {
  const disk = runDisk();
  const native = nativeSide('2026-10-19');
  const page = await pageLife({ disk, native });
  const evening = startEvening(at(20, 21));
  await evening.tick({ quiet: true });
  await reviewCaptured(page, record('7302', 20), CAPTURED_20);
  // the late broadcast of the evening is reviewed while its transcript cannot be written
  const write = page.bridge.handlers.artifact_write;
  page.bridge.handlers.artifact_write = (args) => {
    if (args.name === 'transcript') throw '写入产物失败: No space left on device (os error 28)';
    return write(args);
  };
  await reviewCaptured(page, { ...record('7303', 20), start_time: '2026-10-20 21:00:00' }, CAPTURED_20_LATE);
  page.bridge.handlers.artifact_write = write;
  const savedHashes = Object.values(disk.runs).flatMap((r) => r.events.filter((e) => e.type === 'transcript_saved').map((e) => e.hash));
  assert.ok(!savedHashes.includes(contentHash(CAPTURED_20_LATE)), 'the late review is not saved');
  evening.clock.set(at(20, 22));
  assert.equal(await evening.tick(), delivered);
  assert.deepEqual(evening.reviewed, [CAPTURED_20_LATE]);
  assert.equal(native.pushed.length, 1);
});

test('saved reviews that cannot be read fail the evening’s run and its catch-up, once; a later tick pushes the evening’s newest once they read', async () => {
  const runs = [
    // {name, start: the page's, run: the tick that runs, trigger}: the last run was 10-19's
    { name: 'the 22:00 run', start: at(20, 21, 30), run: at(20, 22), trigger: 'tick_fire' },
    { name: 'the morning catch-up', start: at(21, 7), run: at(21, 7), trigger: 'tick_catchup' },
  ];
  // the evening's reviews, before a restart: a captured broadcast of 10-20, or a pasted text that
  // only its words date; a later broadcast of 10-20; one of 10-19
  const captured = [record('7302', 20), CAPTURED_20];
  const pasted = [null, PASTED_20];
  const late = [{ ...record('7303', 20), start_time: '2026-10-20 21:00:00' }, CAPTURED_20_LATE];
  const before = [record('7301', 19), CAPTURED_19];
  const cases = [
    // [what, the cause the notice names, break, the reviews in turn, the one broken (the last when
    // not given), the one pushed once it reads (the broken one when not given)]
    [...BROKEN_LIST, [captured]],
    ['the list of saved reviews answers no list', '列表读出来不是列表', (page) => breakCommand(page, 'journal_list', { answer: {} }), [captured]],
    ...[...Object.values(BROKEN_RUN), ...Object.values(ANSWERED_AMISS)].map(([what, cause, breakIt]) => [`the evening’s saved review: ${what}`, cause, breakIt, [captured]]),
    [`a pasted review of the evening, whose day only its words name: ${BROKEN_RUN.transcript[0]}`, ...BROKEN_RUN.transcript.slice(1), [pasted]],
    // the evening's newest saved review cannot be read beside an older one of the evening that reads:
    // the older one is never pushed as the evening
    ...[...Object.values(BROKEN_RUN), SAME_TIME, UNTIMED].map(([what, cause, breakIt]) => [`a later broadcast of the evening: ${what}`, cause, breakIt, [captured, late]]),
    // what can be read of a later saved review (nothing) does not date it to another day
    [`a broadcast of the day before reviewed after the evening: ${BROKEN_RUN.events[0]}`, ...BROKEN_RUN.events.slice(1), [captured, before], before, captured],
  ];
  for (const c of runs) {
    for (const [what, cause, breakIt, reviews, broken = reviews.at(-1), pushed = broken] of cases) {
      const name = `${c.name}, ${what}`;
      const disk = runDisk();
      const native = nativeSide('2026-10-19');
      const first = await pageLife({ disk, native });
      for (const [meta, transcript] of reviews) {
        if (meta) await reviewCaptured(first, meta, transcript);
        else await oneClick(first, transcript);
      }
      const stored = storedOf(first.window);
      closePage();
      const page = await pageLife({ disk, native, stored });
      const mend = breakIt(page, disk, broken[1]);
      const evening = startEvening(c.start);
      if (c.start < c.run) {
        await evening.tick({ quiet: true });
        evening.clock.set(c.run);
      }
      const notice = await evening.tick();
      const [clause, remedy] = INCIDENTS.lookup_failed;
      assert.ok(notice.startsWith(clause + '（') && notice.includes(cause) && notice.endsWith(remedy), `${name}: ${notice}`);
      assert.doesNotMatch(notice, /不用修|没找到/, name);
      assert.equal(native.pushed.length, 0, name);
      assert.deepEqual(native.state().last_run, { date: '2026-10-19', status: 'delivered' }, `${name}: the evening is not used up`);
      assert.deepEqual(native.state().incidents.map((i) => [i.kind, i.detail]), [[c.trigger, notice]], name);
      // while the reviews still cannot be read, a tick runs nothing and says nothing
      evening.clock.set(new Date(c.run.getTime() + 60000));
      assert.equal(await handle.tickOnce(), null, name);
      assert.equal(native.state().incidents.length, 1, name);
      assert.equal(evening.toasts.length, 1, name);

      mend();
      evening.clock.set(new Date(c.run.getTime() + 120000));
      assert.equal(await evening.tick(), delivered, name);
      assert.deepEqual(evening.reviewed, [pushed[1]], name);
      assert.equal(native.pushed.length, 1, name);
      assert.ok(native.pushed[0].startsWith('【晚间复盘 2026-10-20】开场讲价让留人变好'), `${name}: ${native.pushed[0]}`);
      assert.deepEqual(native.state().last_run, { date: '2026-10-20', status: 'delivered' }, name);
      evening.clock.set(new Date(c.run.getTime() + 180000));
      assert.equal(await handle.tickOnce(), null, name);
      assert.equal(native.pushed.length, 1, name);
      handle.stop();
      closePage();
    }
  }
});

test('saved reviews that fail at every other read for an hour make one incident and one notice, and the evening is pushed once', async () => {
  const cases = [
    // [what fails besides the list at every other read, from the first read on]
    ['the list alone', null],
    ['the list, and the evening’s transcript the whole hour', BROKEN_RUN.transcript[2]],
  ];
  for (const [name, breakRun] of cases) {
    const disk = runDisk();
    const native = nativeSide('2026-10-19');
    const first = await pageLife({ disk, native });
    await reviewCaptured(first, record('7301', 19), CAPTURED_19);
    await reviewCaptured(first, record('7302', 20), CAPTURED_20);
    const stored = storedOf(first.window);
    closePage();
    const page = await pageLife({ disk, native, stored });
    const other = savedRunId(disk, CAPTURED_19);
    const readsOfOther = () => page.bridge.calls.filter((c) => c.name === 'journal_read' && c.args?.runId === other).length;
    let reads = 0;
    const mendList = breakCommand(page, 'journal_list', { when: () => reads++ % 2 === 0, cause: `列 journal 失败: ${DENIED}` });
    const mendRun = breakRun ? breakRun(page, disk, CAPTURED_20) : () => {};
    const evening = startEvening(at(20, 22));
    for (let minute = 0; minute < 60; minute++) {
      evening.clock.set(at(20, 22, minute));
      await handle.tickOnce();
    }
    // while the list says what it said at the failure, a tick reads again only the review that failed
    assert.ok(readsOfOther() <= 1, `${name}: the other review was read ${readsOfOther()} times`);
    mendList();
    mendRun();
    evening.clock.set(at(20, 23));
    await handle.tickOnce();
    evening.clock.set(at(20, 23, 1));
    assert.equal(await handle.tickOnce(), null, name);
    const [failure, ...rest] = evening.toasts;
    assert.ok(failure.startsWith(INCIDENTS.lookup_failed[0]) && failure.endsWith(INCIDENTS.lookup_failed[1]), `${name}: ${failure}`);
    assert.deepEqual(rest, [delivered], `${name}: one notice of the failure`);
    assert.deepEqual(native.state().incidents.map((i) => [i.kind, i.detail]), [['tick_fire', failure]], `${name}: one incident`);
    assert.equal(native.pushed.length, 1, name);
    assert.deepEqual(native.state().last_run, { date: '2026-10-20', status: 'delivered' }, name);
    handle.stop();
    closePage();
  }
});

test('a saved review that cannot be read, older than the evening’s newest that reads, or known to be of another day or a competitor’s room, does not stop the evening', async () => {
  const C19 = [record('7301', 19), CAPTURED_19];
  const C20 = [record('7302', 20), CAPTURED_20];
  const C20_LATE = [{ ...record('7303', 20), start_time: '2026-10-20 21:00:00' }, CAPTURED_20_LATE];
  const cases = [
    // {name, reviews: [record, transcript] in turn before a restart (a pasted text without a
    // record), broken: the transcript whose saved run cannot be read, how, pushed: the review the
    // 22:00 run pushes (none: it finds none of the evening)}
    // what can be read of it dates it to the day before
    ...[BROKEN_RUN.transcript, BROKEN_RUN.field].map(([what, , breakIt]) => ({ name: `the day before reviewed after the evening, ${what}`, reviews: [C20, C19], broken: C19, breakIt, pushed: CAPTURED_20 })),
    // older than the evening's newest that reads
    ...Object.values(BROKEN_RUN).map(([what, , breakIt]) => ({ name: `an earlier broadcast of the evening, ${what}`, reviews: [C20, C20_LATE], broken: C20, breakIt, pushed: CAPTURED_20_LATE })),
    { name: 'a competitor’s room sampled after the evening, a field of its saved transcript no text', reviews: [C20, [null, COMPETITOR]], broken: [null, COMPETITOR], breakIt: BROKEN_RUN.field[2], pushed: CAPTURED_20 },
    { name: 'only the day before, its transcript cannot be read and its start dates it', reviews: [C19], broken: C19, breakIt: BROKEN_RUN.transcript[2], pushed: null },
    { name: 'only a competitor’s room, a field of its saved transcript no text', reviews: [[null, COMPETITOR]], broken: [null, COMPETITOR], breakIt: BROKEN_RUN.field[2], pushed: null },
  ];
  for (const c of cases) {
    const disk = runDisk();
    const native = nativeSide('2026-10-19');
    const first = await pageLife({ disk, native });
    for (const [meta, transcript] of c.reviews) {
      if (meta) await reviewCaptured(first, meta, transcript);
      else await oneClick(first, transcript);
    }
    const stored = storedOf(first.window);
    closePage();
    const page = await pageLife({ disk, native, stored });
    c.breakIt(page, disk, c.broken[1]);
    const evening = startEvening(at(20, 22));
    const notice = await evening.tick();
    if (c.pushed) {
      assert.equal(notice, delivered, c.name);
      assert.deepEqual(evening.reviewed, [c.pushed], c.name);
      assert.equal(native.pushed.length, 1, c.name);
      assert.ok(native.pushed[0].startsWith('【晚间复盘 2026-10-20】开场讲价让留人变好'), `${c.name}: ${native.pushed[0]}`);
      assert.deepEqual(native.state().last_run, { date: '2026-10-20', status: 'delivered' }, c.name);
    } else {
      assert.equal(notice, INCIDENTS.no_new_session.join(''), c.name);
      assert.equal(native.pushed.length, 0, c.name);
      assert.deepEqual(native.state().last_run, { date: '2026-10-20', status: 'skipped' }, c.name);
    }
    evening.clock.set(at(20, 22, 1));
    assert.equal(await handle.tickOnce(), null, c.name);
    assert.equal(native.pushed.length, c.pushed ? 1 : 0, c.name);
    handle.stop();
    closePage();
  }
});

test('the page’s own review of the evening is pushed while the list of saved reviews cannot be read', async () => {
  const cases = [
    // [name, reviewed in the page before 22:00 (else after the 22:00 look-up failed)]
    ['reviewed at 21:30, the list unreadable from 21:45', true],
    ['reviewed at 22:10, after the 22:00 look-up failed', false],
  ];
  for (const [name, before] of cases) {
    const disk = runDisk();
    const native = nativeSide('2026-10-19');
    const page = await pageLife({ disk, native });
    const evening = startEvening(at(20, 21));
    await evening.tick({ quiet: true });
    if (before) {
      evening.clock.set(at(20, 21, 30));
      await reviewCaptured(page, record('7302', 20), CAPTURED_20);
    }
    evening.clock.set(at(20, 21, 45));
    BROKEN_LIST[2](page);
    evening.clock.set(at(20, 22));
    if (!before) {
      const failure = await evening.tick();
      assert.ok(failure.startsWith(INCIDENTS.lookup_failed[0]), `${name}: ${failure}`);
      evening.clock.set(at(20, 22, 10));
      await reviewCaptured(page, record('7302', 20), CAPTURED_20);
      evening.clock.set(at(20, 22, 11));
    }
    assert.equal(await evening.tick(), delivered, name);
    assert.deepEqual(evening.reviewed, [CAPTURED_20], name);
    assert.equal(native.pushed.length, 1, name);
    assert.deepEqual(native.state().last_run, { date: '2026-10-20', status: 'delivered' }, name);
    assert.equal(native.state().incidents.length, before ? 0 : 1, name);
    handle.stop();
    closePage();
  }
});

test('a pasted transcript that names its day is that day’s run at 22:00 in the page and after a restart', async () => {
  const cases = [
    {
      name: 'in the page',
      run: async ({ disk, native }) => {
        const page = await pageLife({ disk, native });
        const evening = startEvening(at(19, 21));
        await evening.tick({ quiet: true });
        await oneClick(page, PASTED_19);
        evening.clock.set(at(19, 22));
        return evening.tick();
      },
    },
    {
      name: 'after a restart',
      run: async ({ disk, native }) => {
        const first = await pageLife({ disk, native });
        await oneClick(first, PASTED_19);
        const stored = storedOf(first.window);
        closePage();
        await pageLife({ disk, native, stored });
        return startEvening(at(19, 22, 30)).tick();
      },
    },
  ];
  for (const c of cases) {
    const disk = runDisk();
    const native = nativeSide('2026-10-18');
    assert.equal(await c.run({ disk, native }), delivered, c.name);
    assert.equal(native.pushed.length, 1, c.name);
    assert.ok(native.pushed[0].startsWith('【晚间复盘 2026-10-19】开场讲价让留人变好\n'), `${c.name}: ${native.pushed[0]}`);
    assert.deepEqual(native.state().last_run, { date: '2026-10-19', status: 'delivered' }, c.name);
    handle?.stop();
    closePage();
  }
});

test('a captured transcript ending in a line break keeps its broadcast’s start in the run: the evening review after a restart takes it', async () => {
  const disk = runDisk();
  const native = nativeSide('2026-10-18');
  const start = '2026-10-19 20:00:00';
  const first = await pageLife({
    disk,
    native,
    handlers: {
      start_capture: () => 4101,
      get_capture: ({ kind }) => (kind === 'transcript' ? { transcript: CAPTURED_19 + '\n', room_id: '7351', start_time: start, end_time: '', title: '秋季上新' } : null),
      fetch_backend_data: () => {
        throw '本机助手：not_logged_in: 请先登录抖店';
      },
    },
  });
  // the seller picks the broadcast of 10-19 on the picker card
  showLivesPicker([
    { roomId: '7351', time: start, title: '秋季上新', isLatest: false },
    { roomId: '7350', time: '2026-10-18 20:00:00', title: '', isLatest: false },
  ]);
  first.document.getElementById('livesPicker').querySelector('button').click();
  await until(() => Object.values(disk.runs).some((r) => r.events.some((e) => e.type === 'run_done')), 'the reviewed broadcast');
  await until(() => !activeWork(), 'the pick’s end');
  const saved = Object.values(disk.runs).flatMap((r) => r.events.filter((e) => e.type === 'transcript_saved'));
  assert.ok(saved.length >= 1);
  assert.deepEqual(
    saved.map((e) => [e.room_id, e.start_time]),
    saved.map(() => ['7351', start]),
    'every saved transcript names its broadcast',
  );
  const stored = storedOf(first.window);
  closePage();

  await pageLife({ disk, native, stored });
  assert.equal(await startEvening(at(19, 22)).tick(), delivered);
  assert.ok(native.pushed[0]?.startsWith('【晚间复盘 2026-10-19】'), native.pushed[0]);
});

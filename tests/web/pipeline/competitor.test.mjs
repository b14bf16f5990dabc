// Competitor monitoring on the real page with a fake bridge and fake timers: the search and its
// room buttons, the sampling polls, stopping, and the review text.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import {
  openCompetitorMonitor,
  searchCompetitor,
  startCompetitorMonitor,
  stopCompetitorMonitor,
  competitorReviewText,
  competitorState,
  resetCompetitor,
  roomIdOf,
  searchPageUrl,
  NO_SAMPLES_TEXT,
  MONITORING_TEXT,
  samplingBusyText,
} from '../../../web/pipeline/competitor.js';
import { closeModal } from '../../../web/core/modal.js';
import { activeWork, beginWork, beginOrRefuse, resetWork, BUSY_TEXT, WORK_KINDS } from '../../../web/core/work.js';
import { mountApp } from '../../../web/app/mount.js';
import { provide } from '../../../web/app/features.js';
import { analyze } from '../../../web/composer/send.js';

let page;
const $ = (id) => page.document.getElementById(id);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);
const stat = () => $('compStat').textContent;

async function advance(ms, step = 500) {
  for (let t = 0; t < ms; t += step) {
    mock.timers.tick(Math.min(step, ms - t));
    await flush(4);
  }
}

const sample = (ts, viewers, likes) => ({ title: 't', viewers, likes, bodyLen: 100, url: 'u', type: 'sample', ts });

function open(handlers = {}) {
  page = openPage({
    handlers: {
      start_competitor_capture: () => 5101,
      close_competitor_capture: () => null,
      get_capture: () => null,
      ...handlers,
    },
  });
  resetWork();
  resetCompetitor();
}

beforeEach(() => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_765_000_000_000 });
});

afterEach(() => {
  resetCompetitor();
  mock.timers.reset();
  closePage();
});

test('a search with twelve rooms shows eight buttons and skips links off the live-room host', async () => {
  const rooms = [
    { href: 'https://www.douyin.com/user/123', txt: '别处' },
    ...Array.from({ length: 11 }, (_, i) => ({ href: `https://live.douyin.com/${100 + i}`, txt: i === 1 ? '' : `直播间<b>${i}</b>` })),
  ];
  let polls = 0;
  open({ get_capture: ({ kind }) => (kind === 'competitor_rooms' && ++polls === 2 ? { rooms, url: 'x', type: 'search', ts: '' } : null) });
  const search = openCompetitorMonitor('  山野 行&type=user ');
  assert.equal($('mdlCompetitor').classList.contains('hidden'), false);
  assert.equal(stat(), '正在打开抖音搜索「山野 行&type=user」…');
  await advance(4000);
  await search;
  assert.deepEqual(calls('start_competitor_capture')[0].args, {
    mode: 'search',
    url: 'https://www.douyin.com/search/%E5%B1%B1%E9%87%8E%20%E8%A1%8C%26type%3Duser?type=live',
    intervalSecs: 15,
  });
  const buttons = [...$('compResults').querySelectorAll('button')];
  assert.equal(buttons.length, 8);
  assert.deepEqual(buttons.slice(0, 3).map((b) => b.textContent), ['直播间<b>0</b>', '直播间 101', '直播间<b>2</b>']);
  assert.equal($('compResults').querySelector('b'), null);
  assert.equal($('compResults').classList.contains('hidden'), false);
  assert.equal(stat(), '搜到 12 个直播间，点一个开始监控');
  assert.equal(calls('close_competitor_capture').length, 1);

  buttons[1].click();
  await flush();
  assert.deepEqual(calls('start_competitor_capture')[1].args, { mode: 'monitor', url: 'https://live.douyin.com/101', intervalSecs: 15 });
  assert.deepEqual(competitorState(), { sampling: true, host: '竞品', url: 'https://live.douyin.com/101', buffered: 0 });
  assert.equal($('btnCompStop').classList.contains('hidden'), false);
});

test('an empty name opens no window; a search without rooms gives up after 45 s and closes it', async () => {
  open();
  await searchCompetitor();
  assert.deepEqual([stat(), $('compStat').className], ['先输入竞品名', 'note err']);
  assert.equal(calls('start_competitor_capture').length, 0);

  $('compKw').value = '竞品A';
  const search = searchCompetitor();
  await advance(48000, 1500);
  await search;
  assert.equal(stat(), '没搜到直播间。试试加「直播」两个字，或确认抖音已登录。');
  assert.equal(calls('get_capture').length, 30);
  assert.equal(calls('close_competitor_capture').length, 1);

  page.bridge.handlers.start_competitor_capture = () => {
    throw '网络请求失败: offline';
  };
  await searchCompetitor();
  assert.equal(stat(), '网络没连上。请检查网络后重试。');
  assert.equal(calls('close_competitor_capture').length, 2);
});

test('room ids come only from the live-room host', () => {
  const cases = [
    ['https://live.douyin.com/7351234', '7351234'],
    ['https://live.douyin.com/123abc', '123'],
    ['https://live.douyin.com/abc', ''],
    ['https://live.douyin.com.evil.example/123', ''],
    ['https://evil.example/live.douyin.com/123', ''],
    ['javascript://live.douyin.com/123', ''],
    ['', ''],
    [null, ''],
  ];
  for (const [href, id] of cases) assert.equal(roomIdOf(href), id, String(href));
  assert.equal(searchPageUrl('a/b?c#d'), 'https://www.douyin.com/search/a%2Fb%3Fc%23d?type=live');
});

test('sampling: the count grows per batch, missing counts show "-", stop writes the review text', async () => {
  const batches = [
    [sample('2026-12-13T12:00:05.000Z', '1.2万', '3万'), sample('2026-12-13T12:00:20.000Z', null, '3.1万'), sample('2026-12-13T12:00:35.000Z', '1.3万', null)],
    [sample('2026-12-13T12:05:00.000Z', '1万', '4万'), sample('2026-12-13T12:10:00.000Z', '9000', '4.5万'), sample('2026-12-13T12:14:59.000Z', '8000', '5万')],
  ];
  open({ get_capture: ({ kind }) => (kind === 'competitor_samples' && batches.length ? { samples: batches.shift() } : null) });
  $('fTranscript').value = 'old';
  openCompetitorMonitor();
  await startCompetitorMonitor('7351', '山野行旗舰店山野行旗舰店山野行旗舰店山野行');
  assert.equal(stat(), '监控中…想让报告更准就多录一会儿（建议 ≥5 分钟），录完点「停止并出报告」。');
  await advance(5000);
  assert.equal(stat(), '监控中 · 已采 3 个样本 · 最新在线 1.3万 点赞 -');
  await advance(5000);
  assert.equal(stat(), '监控中 · 已采 6 个样本 · 最新在线 8000 点赞 5万');
  await stopCompetitorMonitor();
  assert.equal($('mdlCompetitor').classList.contains('hidden'), true);
  assert.equal($('btnCompStop').classList.contains('hidden'), true);
  const text = $('fTranscript').value;
  assert.equal(
    text,
    [
      '复盘 竞品「山野行旗舰店山野行旗舰店山野行旗舰店山野」直播监控报告',
      '监控时段 12:00 ~ 12:14（6 个样本，15 秒间隔）',
      '12:00 在线 1.2万 点赞 3万',
      '12:00 在线 - 点赞 3.1万',
      '12:00 在线 1.3万 点赞 -',
      '12:05 在线 1万 点赞 4万',
      '12:10 在线 9000 点赞 4.5万',
      '12:14 在线 8000 点赞 5万',
      '（音频话术转写需配置 BYOK 转写 Key，当前仅指标曲线）',
    ].join('\n'),
  );
  assert.ok(text.startsWith('复盘') && text.length > 60);
  assert.equal($('inputStat').textContent, `${text.trim().length} 字`);
  assert.equal($('alertBox').textContent, '竞品监控完成 · 6 个样本已进输入框，点「发送」出报告 ✓');
  assert.deepEqual(competitorState(), { sampling: false, host: '', url: '', buffered: 0 });
  // no poll after the stop
  const before = calls('get_capture').length;
  await advance(10000);
  assert.equal(calls('get_capture').length, before);
});

test('stopping before the first sample gives the no-sample notice and leaves the box alone', async () => {
  open();
  $('fTranscript').value = '我自己的草稿';
  await startCompetitorMonitor('42', '竞品B');
  await stopCompetitorMonitor();
  assert.equal($('alertBox').textContent, NO_SAMPLES_TEXT);
  assert.equal($('fTranscript').value, '我自己的草稿');
  assert.equal(calls('close_competitor_capture').length, 1);
  assert.deepEqual(calls('get_capture').map((c) => c.args.kind), ['competitor_samples']);
});

test('the last poll and a poll still out both reach the text; a second room stops the first', async () => {
  let release;
  const later = [sample('2026-12-13T08:01:00Z', '5', '6')];
  open({
    get_capture: () => {
      if (!release) return new Promise((r) => (release = () => r({ samples: [sample('2026-12-13T08:00:00Z', '1', '2')] })));
      return later.length ? { samples: later.splice(0) } : null;
    },
  });
  await startCompetitorMonitor('1', '甲');
  await advance(5000);
  const stopping = stopCompetitorMonitor();
  await flush();
  release();
  await stopping;
  assert.match($('fTranscript').value, /监控时段 08:00 ~ 08:01（2 个样本/);

  open();
  await startCompetitorMonitor('1', '甲');
  await startCompetitorMonitor('2', '乙');
  assert.equal(calls('close_competitor_capture').length, 1);
  assert.deepEqual(competitorState(), { sampling: true, host: '乙', url: 'https://live.douyin.com/2', buffered: 0 });
  await advance(5000);
  // one poll timer only
  assert.equal(calls('get_capture').length, 1);

  page.bridge.handlers.start_competitor_capture = () => {
    throw '打开竞品页失败: boom';
  };
  await startCompetitorMonitor('3', '丙');
  assert.equal(stat(), '进直播间没成功。');
  assert.equal(competitorState().sampling, false);
});

test('the review text names the period in UTC hours and minutes', () => {
  const text = competitorReviewText('', [sample('2026-12-13T12:00:05.123Z', '1', '2'), sample('2026-12-13T12:14:59.999Z', '', undefined)]);
  assert.deepEqual(text.split('\n').slice(0, 4), [
    '复盘 竞品「竞品」直播监控报告',
    '监控时段 12:00 ~ 12:14（2 个样本，15 秒间隔）',
    '12:00 在线 1 点赞 2',
    '12:14 在线 - 点赞 -',
  ]);
});

// Samples as the probe reports them: the page address of the room they were taken in.
const roomSample = (room, ts, viewers, likes) => ({ ...sample(ts, viewers, likes), url: `https://live.douyin.com/${room}` });

test('sampling is the running work: held from the start to the stop, refused beside other work, let go when the start fails', async () => {
  open();
  await startCompetitorMonitor('7351', '甲');
  assert.deepEqual([activeWork()?.kind, activeWork()?.room], [WORK_KINDS.competitor, '7351']);
  await stopCompetitorMonitor();
  assert.equal(activeWork(), null);

  page.bridge.handlers.start_competitor_capture = () => {
    throw '打开竞品页失败: boom';
  };
  await startCompetitorMonitor('7351', '甲');
  assert.equal(stat(), '进直播间没成功。');
  assert.equal(activeWork(), null);

  page.bridge.handlers.start_competitor_capture = () => 5101;
  const other = beginWork(WORK_KINDS.review);
  const before = calls('start_competitor_capture').length;
  await startCompetitorMonitor('7351', '甲');
  assert.deepEqual([stat(), $('compStat').className], [BUSY_TEXT, 'note err']);
  assert.equal(calls('start_competitor_capture').length, before);
  assert.equal(competitorState().sampling, false);
  assert.equal(activeWork(), other);
});

test('a search while a room is sampled reopens the sampling: no second window, and the text holds that room only', async () => {
  const batches = [
    [roomSample('7351', '2026-12-13T12:00:05.000Z', '1万', '2万')],
    // a sample of another room's window does not belong to this sampling
    [roomSample('999', '2026-12-13T12:00:10.000Z', '50', '60'), roomSample('7351', '2026-12-13T12:00:20.000Z', '1.1万', '2.1万')],
  ];
  open({ get_capture: ({ kind }) => (kind === 'competitor_samples' && batches.length ? { samples: batches.shift() } : null) });
  $('compKw').value = '甲店';
  await startCompetitorMonitor('7351', '甲店');
  await advance(5000);
  closeModal('mdlCompetitor');

  // "复盘竞品 乙店" while 甲店 is sampled
  await openCompetitorMonitor('乙店');
  assert.equal($('mdlCompetitor').classList.contains('hidden'), false);
  assert.equal($('btnCompStop').classList.contains('hidden'), false);
  assert.equal(stat(), '监控中 · 已采 1 个样本 · 最新在线 1万 点赞 2万');
  assert.equal($('compKw').value, '甲店');
  // the dialog's own search button
  $('compKw').value = '乙店';
  await searchCompetitor();
  assert.equal(stat(), BUSY_TEXT);
  assert.deepEqual(calls('start_competitor_capture').map((c) => c.args.mode), ['monitor']);
  assert.equal(calls('close_competitor_capture').length, 0);
  assert.equal(competitorState().sampling, true);

  await advance(5000);
  await stopCompetitorMonitor();
  const lines = $('fTranscript').value.split('\n');
  assert.equal(lines[0], '复盘 竞品「甲店」直播监控报告');
  assert.deepEqual(lines.slice(2, -1), ['12:00 在线 1万 点赞 2万', '12:00 在线 1.1万 点赞 2.1万']);
});

test('reopening the dialog without a name during sampling shows the stop button and the sampling line', async () => {
  open();
  await startCompetitorMonitor('7351', '甲');
  $('compStat').textContent = '';
  openCompetitorMonitor();
  assert.equal($('btnCompStop').classList.contains('hidden'), false);
  assert.equal(stat(), MONITORING_TEXT);
  assert.equal(calls('start_competitor_capture').length, 1);
});

test('a second press on stop does nothing: one close, one text, one notice', async () => {
  const notices = [];
  open({
    get_capture: ({ kind }) => (kind === 'competitor_samples' ? { samples: [roomSample('7351', '2026-12-13T12:00:05.000Z', '1', '2')] } : null),
  });
  await startCompetitorMonitor('7351', '甲');
  await advance(5000);
  const box = $('alertBox');
  new page.window.MutationObserver(() => notices.push(box.textContent)).observe(box, { childList: true, characterData: true, subtree: true });
  const first = stopCompetitorMonitor();
  const second = stopCompetitorMonitor();
  await Promise.all([first, second]);
  await flush();
  const text = $('fTranscript').value;
  await stopCompetitorMonitor();
  await flush();
  assert.equal(calls('close_competitor_capture').length, 1);
  assert.equal($('fTranscript').value, text);
  assert.match(text, /（2 个样本/);
  assert.deepEqual(notices, ['竞品监控完成 · 2 个样本已进输入框，点「发送」出报告 ✓']);
  assert.equal(activeWork(), null);
});

test('while a room is sampled the composer stays open: "复盘竞品 …" sent through it reopens the sampling, a review is refused', async () => {
  open();
  provide({ analyze });
  mountApp();
  await startCompetitorMonitor('7351', '甲店');
  closeModal('mdlCompetitor');
  $('fTranscript').value = '复盘竞品 乙店';
  $('fTranscript').dispatchEvent(new page.window.Event('input'));
  assert.equal($('btnAnalyze').disabled, false);
  $('btnAnalyze').click();
  await flush(8);
  assert.equal($('mdlCompetitor').classList.contains('hidden'), false);
  assert.equal($('btnCompStop').classList.contains('hidden'), false);
  assert.equal(calls('start_competitor_capture').length, 1, 'no search was started');
  // a review beside the sampling is refused before anything is cleared
  closeModal('mdlCompetitor');
  const review = '复盘 ' + '今天开场先讲福利，然后过款，'.repeat(8);
  $('fTranscript').value = review;
  $('fTranscript').dispatchEvent(new page.window.Event('input'));
  $('btnAnalyze').click();
  await flush(8);
  // the refusal says what runs and how to stop it
  assert.equal($('alertBox').textContent, samplingBusyText('甲店'));
  assert.equal($('fTranscript').value, review);
  assert.equal(activeWork()?.kind, WORK_KINDS.competitor);
});

test('with its dialog closed a sampling keeps a visible stop: the composer chip stops it and fills the box', async () => {
  open({ get_capture: ({ kind }) => (kind === 'competitor_samples' ? { samples: [sample('2026-09-03T12:00:05Z', '1.2万', '300')] } : null) });
  mountApp();
  assert.equal($('compStopChip'), null);
  await startCompetitorMonitor('7351', '甲店');
  closeModal('mdlCompetitor');
  const chip = $('compStopChip');
  assert.ok(chip && chip.closest('.composer-tools'), 'the stop chip shows in the composer');
  assert.equal(chip.textContent, '停止竞品监控');
  assert.equal(chip.disabled, false);
  await advance(5000);
  // other work is refused with the sampling's own sentence, naming the way to stop it
  beginOrRefuse(WORK_KINDS.oneClick);
  assert.match($('alertBox').textContent, /竞品「甲店」.*「停止竞品监控」/);
  chip.click();
  await advance(1000);
  assert.equal($('compStopChip'), null);
  assert.equal(activeWork(), null);
  assert.match($('fTranscript').value, /^复盘 竞品「甲店」直播监控报告/);
});

// The competitor window closed by the seller, or unable to load its page, as get_capture hands it
// out: the search's rooms slot holds {captureEnded}, the samples come with it.
const CLOSED = '竞品窗口已关闭';
const OFFLINE = '竞品页没能打开，请检查网络连接（Error resolving \u201clive.douyin.com\u201d: Name or service not known）';

test('a search whose window ends stops waiting at once and says so with the name', async () => {
  let polls = 0;
  open({ get_capture: ({ kind }) => (kind === 'competitor_rooms' && ++polls === 2 ? { captureEnded: CLOSED } : null) });
  $('compKw').value = '竞品A';
  const search = searchCompetitor();
  await advance(6000, 1500);
  assert.deepEqual([stat(), $('compStat').className], ['搜索「竞品A」没有完成：竞品窗口已关闭。', 'note err']);
  await search;
  assert.equal(calls('get_capture').length, 2);
  assert.equal(calls('close_competitor_capture').length, 1);
  // a new search can start
  page.bridge.handlers.get_capture = () => null;
  const again = searchCompetitor();
  await flush();
  assert.equal(calls('start_competitor_capture').length, 2);
  await advance(48000, 1500);
  await again;
});

test('a sampling whose window ends lets go of its work, chip and busy sentence and names the competitor', async () => {
  const cases = [
    {
      answers: [{ samples: [roomSample('7351', '2026-12-13T12:00:05.000Z', '1万', '2万')] }, { samples: [roomSample('7351', '2026-12-13T12:00:20.000Z', '1.1万', '2.1万')], captureEnded: OFFLINE }],
      alert: `竞品「甲店」的监控已结束：${OFFLINE}。2 个样本已进输入框，点「发送」出报告。`,
      box: /^复盘 竞品「甲店」直播监控报告\n监控时段 12:00 ~ 12:00（2 个样本/,
    },
    { answers: [{ captureEnded: CLOSED }], alert: '竞品「甲店」的监控已结束：竞品窗口已关闭。没采到样本。', box: /^我自己的草稿$/ },
  ];
  for (const c of cases) {
    open({ get_capture: ({ kind }) => (kind === 'competitor_samples' && c.answers.length ? c.answers.shift() : null) });
    mountApp();
    $('fTranscript').value = '我自己的草稿';
    await startCompetitorMonitor('7351', '甲店');
    closeModal('mdlCompetitor');
    assert.ok($('compStopChip'));
    await advance(10000);
    assert.equal($('compStopChip'), null, 'the stop chip goes');
    assert.equal(activeWork(), null);
    assert.equal($('alertBox').textContent, c.alert);
    assert.match($('fTranscript').value, c.box);
    assert.deepEqual(competitorState(), { sampling: false, host: '', url: '', buffered: 0 });
    assert.equal(calls('close_competitor_capture').length, 1);
    // no poll after the end, and other work starts without the sampling's busy sentence
    const before = calls('get_capture').length;
    await advance(10000);
    assert.equal(calls('get_capture').length, before);
    const other = beginOrRefuse(WORK_KINDS.oneClick);
    assert.ok(other);
    other.end();
  }
});

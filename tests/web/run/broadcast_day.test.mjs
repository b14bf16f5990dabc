// A review is dated by its broadcast and names its broadcast's anchor: the action items, the
// memory and the carry-over through real reviews (the page's modules, a fake model and bridge) of
// captured broadcasts that name no day in their transcripts, each reviewed the day after.
import { test, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { closePage } from '../lib/page.mjs';
import { runDisk, openApp, oneClick } from '../lib/saved_reviews.mjs';
import { pageState } from '../../../web/core/page_state.js';
import { getHistory, getMemory } from '../../../web/history/store.js';
import { loadActionItems } from '../../../web/ledger/actions.js';

afterEach(() => {
  mock.timers.reset();
  closePage();
});

// Two broadcasts captured with their records; their transcripts name no day.
const RECORD_A = { room_id: '7301', start_time: '2026-10-19 20:00:00', end_time: '', title: '' };
const RECORD_B = { room_id: '7302', start_time: '2026-10-20 20:00:00', end_time: '', title: '' };
const TRANSCRIPT_A = '主播：欢迎来到直播间，今天给大家带来三款秋季新品，第一款冲锋衣原价599今天只要399，库存只有50件。'.repeat(2);
const TRANSCRIPT_B = '主播：家人们晚上好，福袋每十分钟一轮，第二款羽绒服充绒量两百克，今天直播间专属价六百九十九。'.repeat(2);
const reportOf = (conclusion, action) =>
  ['### 一句话结论', conclusion, '### 三判断', '- 开场讲价', '### 行动项', action, '### 合规红线', '- 未发现', '### 缺口', '- 没有分钟级在线数据'].join('\n');
const REPORT_A = reportOf('开场讲价让留人变好', '- 【负责人：运营】上架新款；验证：次日看点击率');
const REPORT_B = reportOf('福袋太密讲品太少', '- 【负责人：主播】开场五分钟内报到手价；验证：回放里五分钟前出现价格');

const at = (day, hour = 10) => new Date(2026, 9, day, hour, 0).getTime();

// The page over a fake disk whose model answers each broadcast's report and passes it; `asked`
// gets the user message of every report request.
async function openReviews() {
  const asked = [];
  const replies = {
    report: (user) => {
      asked.push(user);
      return user.includes('福袋每十分钟') ? REPORT_B : REPORT_A;
    },
    verify: 'Verdict: PASS\n站得住。',
  };
  const page = await openApp({ disk: runDisk(), replies });
  return { page, asked };
}

// The one-click review of a broadcast captured with its record.
async function reviewCaptured(page, record, transcript) {
  pageState.setSessionMeta({ ...record }, transcript);
  await oneClick(page, transcript);
}

const section = (user, heading) => {
  const start = user.indexOf(heading);
  if (start < 0) return '';
  const next = user.indexOf('\n## ', start + heading.length);
  return user.slice(start, next < 0 ? undefined : next);
};

test('two captured broadcasts reviewed the day after each: items and memory carry their broadcast’s day, the older one’s review lists no later result', async () => {
  mock.timers.enable({ apis: ['Date'], now: at(20) });
  const { page, asked } = await openReviews();
  await reviewCaptured(page, RECORD_A, TRANSCRIPT_A);

  mock.timers.setTime(at(21));
  await reviewCaptured(page, RECORD_B, TRANSCRIPT_B);
  assert.equal(asked.length, 2);
  // the first broadcast's open item reaches the next day's review, dated by its broadcast
  const carried = section(asked[1], '## 上一场留下的行动项（待验收）');
  assert.ok(carried.includes('- [2026-10-19]【运营】上架新款；原验证方式：次日看点击率'), asked[1].slice(-1500));
  assert.deepEqual(
    loadActionItems().map((x) => [x.roomId, x.date, x.content]),
    [
      ['7302', '2026-10-20', '开场五分钟内报到手价'],
      ['7301', '2026-10-19', '上架新款'],
    ],
  );
  assert.deepEqual(
    getMemory().map((m) => [m.room, m.src, m.content]),
    [
      ['7301', '2026-10-19', '值得复用: 开场讲价让留人变好'],
      ['7302', '2026-10-20', '值得复用: 福袋太密讲品太少'],
    ],
  );

  // the older broadcast picked again: what came after it is no history of it
  await reviewCaptured(page, RECORD_A, TRANSCRIPT_A);
  assert.equal(asked.length, 3);
  const again = asked[2];
  assert.ok(!again.includes('福袋太密讲品太少'), section(again, '## 历史参照'));
  assert.ok(!again.includes('开场五分钟内报到手价'), section(again, '## 上一场留下的行动项（待验收）'));
});

test('a transcript that opens with the speaker label 主播： names no anchor; the record’s title does', async () => {
  mock.timers.enable({ apis: ['Date'], now: at(20) });
  const { page, asked } = await openReviews();
  const speech = '00:02 主播：晚上好，今天是秋季上新专场，冲锋衣原价599今天只要399，库存只有50件，想要的家人们抓紧时间下单。';
  const cases = [
    // [record, anchor of the head, history title, memory anchor]
    [{ ...RECORD_A }, '', '复盘 10-19', '未知'],
    // a live title's words name no one; a title shaped as a header does
    [{ ...RECORD_B, title: '秋季上新 主播阿舟' }, '', '复盘 10-20', '未知'],
    [{ ...RECORD_B, title: '秋季上新 | 主播阿舟' }, '阿舟', '阿舟', '阿舟'],
  ];
  for (const [i, [record, anchor, title, memoryAnchor]] of cases.entries()) {
    mock.timers.setTime(at(20, 10 + i));
    await reviewCaptured(page, record, speech);
    const head = [...page.document.querySelectorAll('#chatBody .rd-doc')].at(-1).querySelector('.rd-meta');
    const spans = head ? [...head.querySelectorAll('span')].map((s) => s.textContent) : [];
    assert.deepEqual(
      spans.filter((s) => s.startsWith('主播')),
      anchor ? [`主播 ${anchor}`] : [],
      record.title,
    );
    assert.equal(getHistory()[0].title, title, record.title);
    assert.equal(page.document.getElementById('hdrTitle').textContent, title, record.title);
    assert.deepEqual(
      getMemory()
        .filter((m) => m.room === record.room_id)
        .map((m) => m.anchor),
      [memoryAnchor],
      record.title,
    );
  }
  assert.equal(asked.length, 3);
});

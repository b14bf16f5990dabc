// What a broadcast's header lines name, read the same way by every place that names a broadcast:
// the reader, the report's head, the history title, the share image's data and the memory.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';
import { detectSessionMeta, dateFromText } from '../../../web/core/session_meta.js';
import { broadcastDay, dayOf, namedDay } from '../../../web/core/broadcast.js';
import { mountReportDocument } from '../../../web/report/view.js';
import { defaultReviewTitle, memoryFromReview, loadRecordLists } from '../../../web/history/store.js';
import { buildCardData } from '../../../web/resume/export.js';
import { addActionItems, utcToday } from '../../../web/ledger/actions.js';
import { isValidDate, broadcastHeader } from '../../../web/nightly/logic.js';
import { buildEvidence } from '../../../web/review/evidence.js';

const REPORT = ['### 一句话结论', '开场讲价让留人变好', '### 行动项', '- 【负责人：运营】上架新款；验证：次日看点击率'].join('\n');
// the history title's day when no anchor is named
const DAY = new Date(2026, 9, 9);

let page;
beforeEach(() => {
  page = openPage();
  loadRecordLists();
});
afterEach(() => closePage());

const texts = (root, sel) => [...root.querySelectorAll(sel)].map((n) => n.textContent);

// The report's head over a transcript (no back-end text, no broadcast record).
function headOf(transcript) {
  const view = mountReportDocument(REPORT, { rawTranscript: () => transcript, backendText: () => '', broadcast: null, backendBroadcast: null });
  return texts(view.root, '.rd-meta > span:not(.rd-sep)');
}

const cardTitle = (transcript) => buildCardData(REPORT, null, { transcript, backendText: '' }).title;
const memoryOf = (transcript) => memoryFromReview(transcript, REPORT, 'infer', 1, { meta: null, backendText: '' })[0];
// what the review's evidence reads of the broadcast: {date, store, anchor}
const evidenceOf = (transcript, record = null) =>
  buildEvidence(transcript, { backendText: '', sessionMeta: record, customViolations: [], memory: [], now: 1, carryOverBlock: () => '' }).sessMeta;

test('the anchor a header names, and speech that names none, through every reader', () => {
  const cases = [
    // [transcript, anchor, history title, share-image title]
    // a comma or another field after the name
    [
      '2025-03-14 晚场直播逐字稿 店铺：山岚户外旗舰店 主播：小林，场控阿杰，时长三小时。\n00:01 家人们帮主播点点赞',
      '小林',
      '2025-03-14 小林',
      '03-14 · 山岚户外旗舰店 · 小林',
    ],
    ['直播 2025/12/9 岩序旗舰店 主播：小周，今天主推冲锋衣', '小周', '2025/12/9 小周', '12-09 · 岩序旗舰店 · 小周'],
    ['1999年1月1日 主播:Lily_Wang；XX专营店', 'Lily_Wang', 'Lily_Wang', 'XX专营店 · Lily_Wang'],
    // a word of speech is no anchor
    ['关注主播参与，三分钟后开奖', '', '复盘 10-09', null],
    ['00:15 家人们帮主播点点赞', '', '复盘 10-09', null],
    ['00:20 关注主播领福袋', '', '复盘 10-09', null],
    ['2026-10-19 岩序旗舰店\n00:30 给主播点个关注', '', '复盘 10-09', '10-19 · 岩序旗舰店'],
    // what was read right before
    ['00:02 主播：晚上好，今天是秋季上新专场', '', '复盘 10-09', null],
    ['主播：晚上好，今天是秋季上新专场', '', '复盘 10-09', null],
    ['主播：晚上好，岩序旗舰店秋季上新', '', '复盘 10-09', '岩序旗舰店'],
    // a shop in a line that a speaker's tag starts is none
    ['00:02 主播：晚上好，2026-10-19 岩序旗舰店专场', '', '复盘 10-09', '10-19'],
    ['00:02 主播：晚上好，我是主播小岩 今天', '小岩', '小岩', '小岩'],
    ['直播日期 2026年3月7日 主播：阿舟 岩序旗舰店', '阿舟', '阿舟', '03-07 · 岩序旗舰店 · 阿舟'],
    ['2026/10/19 主播 小满，今天', '小满', '2026/10/19 小满', '10-19 · 小满'],
    ['2026-1-2 主播阿舟。TORVA专营店', '阿舟', '2026-1-2 阿舟', '01-02 · TORVA专营店 · 阿舟'],
    ['主播：阿舟\n场次：秋季上新', '阿舟', '阿舟', '阿舟'],
    ['主播 这款羽绒服充绒量两百克，今天专属价', '', '复盘 10-09', null],
    // a field named after 主播 ("主播昵称：") labels the name that follows its colon
    ['主播昵称：小林\n店铺：山岚户外旗舰店', '小林', '小林', '山岚户外旗舰店 · 小林'],
    ['直播日期：2026-03-14 主播昵称：小林，场控：阿杰', '小林', '2026-03-14 小林', '03-14 · 小林'],
    ['主播姓名：小周 | 场次：晚场', '小周', '小周', '小周'],
    ['主播ID：lin_123', 'lin_123', 'lin_123', 'lin_123'],
    // a speaker's tag written once is a field of notes
    ['00:12 主播小林：今天这款上新', '', '复盘 10-09', null],
    // the label after other text of a header line, and a name set apart by a blank there
    ['2026-03-14 本场主播：小林，场控阿杰', '小林', '2026-03-14 小林', '03-14 · 小林'],
    ['2026-03-14 岩序旗舰店 本场主播 小林', '小林', '2026-03-14 小林', '03-14 · 岩序旗舰店 · 小林'],
    ['2026-03-14 岩序旗舰店 家人们帮主播点点赞', '', '复盘 10-09', '03-14 · 岩序旗舰店'],
    ['2026-03-14 岩序旗舰店 关注主播 领福袋', '', '复盘 10-09', '03-14 · 岩序旗舰店'],
    ['主播：好的，链接：三号', '', '复盘 10-09', null],
    // a header over several lines: another field after the name's comma
    ['日期：2026-03-14\n主播：小林，场控：阿杰', '小林', '2026-03-14 小林', '03-14 · 小林'],
    // a shape each: a header field, stock words, a time stamp, a subtitle block, a dialogue, a
    // self-introduction, a table
    ['2026-03-14 主播：小林（新人）', '小林', '2026-03-14 小林', '03-14 · 小林'],
    ['【岩序旗舰店 2026-03-14】主播：大家好，欢迎来到直播间', '', '复盘 10-09', '03-14 · 岩序旗舰店'],
    ['00:00:01-00:00:04 主播：小林', '', '复盘 10-09', null],
    ['1\n00:00:01,000 --> 00:00:03,000\n主播：晚上好\n', '', '复盘 10-09', null],
    ['主播：晚上好\n助播：宝宝们扣1\n主播：今天这款冲锋衣', '', '复盘 10-09', null],
    ['我是今天的主播小林', '小林', '小林', '小林'],
    ['日期\t主播\t店铺\t时长\n2026-03-14\t小林\t岩序旗舰店\t3小时', '小林', '2026-03-14 小林', '03-14 · 岩序旗舰店 · 小林'],
    // a name only from a line shaped as a header: pasted tables, comments, a lone 主播： line, a
    // self-introduction after the label, 主播 against a name, a shop in speech
    ['日期\t主播\t成交金额\n2026-12-15\t阿杰\t8000', '阿杰', '2026-12-15 阿杰', '12-15 · 阿杰'],
    ['日期,主播,GMV\n2026-12-15,阿杰,8000', '阿杰', '2026-12-15 阿杰', '12-15 · 阿杰'],
    ['| 日期 | 主播 | 场观 |\n|---|---|---|\n| 2026-12-15 | 阿杰 | 1200 |', '阿杰', '2026-12-15 阿杰', '12-15 · 阿杰'],
    ['用户：主播多高\n主播：一米六八', '', '复盘 10-09', null],
    ['场控：主播喝口水', '', '复盘 10-09', null],
    ['主播：上链接\n00:01 家人们晚上好\n00:05 链接三号', '', '复盘 10-09', null],
    ['主播：我是小鹿，欢迎', '小鹿', '小鹿', '小鹿'],
    ['主播小岚 岩序旗舰店秋冬上新', '小岚', '小岚', '岩序旗舰店 · 小岚'],
    ['主播加油', '', '复盘 10-09', null],
    ['大家好，我是小鹿，欢迎来到鹿鸣旗舰店直播间', '', '复盘 10-09', null],
    // a table's header row over a short rule row, and over a row with no name under the label; a
    // table of keys and values whose next key is a figure
    ['| 主播 | GMV |\n|--|--|\n| 小鹿 | 3万 |', '小鹿', '小鹿', '小鹿'],
    ['主播\tGMV\n\t35210', '', '复盘 10-09', null],
    ['主播\t小林\n观看\t1200', '小林', '小林', '小林'],
    // a field of notes against the label; a speaker's tag that starts two lines
    ['主播表现：讲解清晰\n场控表现：配合及时', '', '复盘 10-09', null],
    ['主播小林：欢迎\n助播糖糖：来了来了\n主播小林：上链接', '小林', '小林', '小林'],
    // a self-introduction of a relation, or in a viewer's line
    ['大家好，我是主播的妹妹，今天替她播', '', '复盘 10-09', null],
    ['用户123：我是主播老公', '', '复盘 10-09', null],
    // a shop in a comment above the shop's field
    ['用户：隔壁旗舰店更便宜\n店铺：鹿鸣旗舰店', '', '复盘 10-09', '鹿鸣旗舰店'],
    // a pasted row shaped as a header row: a role's or a field's label where a value would stand,
    // or a figure in the row under it where a key would stand
    ['主播\t品类\t时段\t场控\n小林\t女装\t20-23\t阿杰', '小林', '小林', '小林'],
    ['主播,品类,时段,场控\n小林,女装,20-23,阿杰', '小林', '小林', '小林'],
    ['| 主播 | 品类 | 时段 | 场控 |\n| 小林 | 女装 | 20-23 | 阿杰 |', '小林', '小林', '小林'],
    ['主播\t城市\t粉丝量\t等级\n小林\t杭州\t1.2万\tA', '小林', '小林', '小林'],
    ['主播,城市,粉丝量,等级\n小林,杭州,1.2万,A', '小林', '小林', '小林'],
    ['| 主播 | 城市 | 粉丝量 | 等级 |\n| 小林 | 杭州 | 1.2万 | A |', '小林', '小林', '小林'],
    // a row that reads as a header row and as a row of fields, each giving a name: nobody
    ['主播\t备注\n小林\t新人首播', '', '复盘 10-09', null],
    ['主播\t小林\n备注\t新人', '', '复盘 10-09', null],
    // what only one reading names, or both name alike
    ['主播\t场控\n小林\t阿杰', '小林', '小林', '小林'],
    ['主播\t小林\n场控\t阿杰', '小林', '小林', '小林'],
    // empty cells at a row's end do not count in its width
    ['日期\t主播\tGMV\t\n12-13\t小鹿\t3万', '小鹿', '小鹿', '小鹿'],
    // a key/value table drawn with a rule row; a dash under the label of a header row
    ['| 主播 | 小林 |\n|---|---|\n| 场控 | 阿杰 |', '小林', '小林', '小林'],
    ['| 主播 | 品类 | GMV |\n|---|---|---|\n| — | 女装 | 3万 |', '', '复盘 10-09', null],
    ['日期\t主播\t直播标题\n2026-12-13\t冬季羽绒服专场', '', '复盘 10-09', '12-13'],
    // a bracket tag that starts two lines is a speaker's tag; written once it is a label
    ['[主播] 家人们晚上好\n[用户123] 主播多高\n[主播] 一米六八', '', '复盘 10-09', null],
    ['【主播】糖糖\n【时间】20:00-22:30', '糖糖', '糖糖', '糖糖'],
    ['主播小林：欢迎\n主播小林：上链接', '小林', '小林', '小林'],
    // a note's field of several roles, a label over a list, a viewer's and a helper's Chinese id,
    // a relation after an introduced name, a figure, a note's field twice, a verdict, a
    // placeholder, a competitor's shop
    ['主播状态：疲惫\n场控状态：正常\n主播状态：后半场好转', '', '复盘 10-09', null],
    ['主播 声音 很哑\n场控 声音 太小', '', '复盘 10-09', null],
    ['主播失误：\n1. 开场慢\n主播失误：\n2. 不看评论', '', '复盘 10-09', null],
    ['观众小红：多少钱\n主播：三百九', '', '复盘 10-09', null],
    ['观众小红：隔壁旗舰店更便宜', '', '复盘 10-09', null],
    ['助播小美：我是主播小林', '', '复盘 10-09', null],
    ['助播小美：多少钱\n主播：三百九', '', '复盘 10-09', null],
    ['观众人数：1200\n主播：小林', '小林', '小林', '小林'],
    ['我是主播阿花老公', '', '复盘 10-09', null],
    ['| 主播 | 3万 |', '', '复盘 10-09', null],
    ['主播表现：很好\n主播表现：还行', '', '复盘 10-09', null],
    ['主播：状态一般\n场控：上链接及时', '', '复盘 10-09', null],
    ['主播：暂无\n店铺：未绑定', '', '复盘 10-09', null],
    ['竞品：南山旗舰店 同时段场观两万', '', '复盘 10-09', null],
    ['竞品：南山旗舰店\n主播：小林 鹿鸣旗舰店', '小林', '小林', '鹿鸣旗舰店 · 小林'],
  ];
  for (const [transcript, anchor, title, card] of cases) {
    const meta = detectSessionMeta(transcript);
    assert.equal(meta.anchor, anchor, transcript);
    const head = [meta.store, anchor ? '主播 ' + anchor : '', meta.date].filter(Boolean);
    assert.deepEqual(headOf(transcript), head, transcript);
    assert.equal(defaultReviewTitle(DAY, { transcript, meta: null }), title, transcript);
    // a card without date, shop or anchor takes the default title, of today
    if (card) assert.equal(cardTitle(transcript), card, transcript);
    else assert.match(cardTitle(transcript), /^复盘 \d\d-\d\d$/, transcript);
    assert.equal(memoryOf(transcript).anchor, anchor || meta.store || '未知', transcript);
    // the evening message's header reads a record's title the same way
    const evening = broadcastHeader({ sessionMeta: { title: transcript } });
    assert.deepEqual([evening.anchor, evening.store], [anchor, meta.store], transcript);
    // and the review's evidence, which the memory's baseline and the carry-over are read by
    const evidence = evidenceOf(transcript);
    assert.deepEqual([evidence.anchor, evidence.store], [anchor, meta.store], transcript);
  }
});

test('a date that does not exist is no day of the broadcast, of an action item or of a memory entry', () => {
  const now = Date.UTC(2026, 9, 9, 12);
  const today = utcToday(now);
  const cases = [
    // [transcript, the broadcast's day, history title]
    ['2026-02-30 主播：阿舟 开播', '', '阿舟'],
    ['2026-13-01 主播：阿舟 开播', '', '阿舟'],
    ['2026年2月30日 主播：阿舟 开播', '', '阿舟'],
    ['2025-02-29 主播：阿舟 开播', '', '阿舟'],
    ['2026年2月30日 口误，是 2026年3月2日 主播：阿舟', '2026-03-02', '阿舟'],
    ['2026-02-30 口误，是 2026-03-02 主播：阿舟', '2026-03-02', '2026-03-02 阿舟'],
    ['2024-02-29 主播：阿舟 开播', '2024-02-29', '2024-02-29 阿舟'],
    ['2026/10/19 主播：阿舟 开播', '2026-10-19', '2026/10/19 阿舟'],
  ];
  for (const [transcript, day, title] of cases) {
    assert.equal(dateFromText(transcript), day, transcript);
    assert.equal(detectSessionMeta(transcript).date, day, transcript);
    assert.equal(broadcastDay(null, transcript), day, transcript);
    assert.equal(broadcastDay({ start_time: transcript.slice(0, 11) }, ''), dateFromText(transcript.slice(0, 11)), transcript);
    assert.equal(namedDay(transcript), day, transcript);
    assert.equal(dayOf(transcript), day, transcript);
    assert.equal(memoryOf(transcript).src, day, transcript);
    localStorage.removeItem('ve_actions');
    const [item] = addActionItems(REPORT, 'DEBT', { transcript, now }).added;
    assert.equal(item.date, day || today, transcript);
    const head = headOf(transcript);
    assert.equal(head.at(-1), day || '主播 阿舟', transcript);
    assert.equal(defaultReviewTitle(DAY, { transcript, meta: null }), title, transcript);
  }
  // a month and day of a start time, and the stored "YYYY-MM-DD" of the evening review
  const days = [
    ['02-30 20:00', ''],
    ['13-01', ''],
    ['02-29 20:00', '02-29'],
    ['10-19 20:00', '10-19'],
    ['2026-02-30 20:00', ''],
    ['2026-2-29', ''],
  ];
  for (const [text, day] of days) assert.equal(dayOf(text), day, text);
  const stored = [
    ['2026-02-30', false],
    ['2026-13-01', false],
    ['2026-04-31', false],
    ['2025-02-29', false],
    ['2024-02-29', true],
    ['2026-10-19', true],
  ];
  for (const [text, ok] of stored) assert.equal(isValidDate(text), ok, text);
});

// A Markdown table with the label in column `column` of three, a rule row of `dashes` dashes in each
// cell (between colons or not) under it, and a row that names 小鹿 under the label.
function ruledTable(column, dashes, colons) {
  const row = (cells, cell) => `| ${cells.toSpliced(column, 0, cell).join(' | ')} |`;
  const rule = colons ? `:${'-'.repeat(dashes)}:` : '-'.repeat(dashes);
  return [row(['日期', '备注'], '主播'), `|${Array(3).fill(rule).join('|')}|`, row(['12-15', '新人'], '小鹿')].join('\n');
}

// One row for each rule of the anchor reader, grouped by the text's shape: [text, anchor].
const SHAPES = {
  'header fields': [
    ['主播：小林', '小林'],
    ['本场主播 小林', '小林'],
    ['本期主播：小林', '小林'],
    ['带货主播：阿杰', '阿杰'],
    ['主播名：小林', '小林'],
    ['主播昵称：小林', '小林'],
    ['主播ID：lin_123', 'lin_123'],
    ['【主播】小林', '小林'],
    ['主播\t小林', '小林'],
    ['主播：@小林', '小林'],
    // a name is what the label's field holds, whole
    ['主播：山岚户外小林', '山岚户外小林'],
    ['主播：小林Lin', '小林Lin'],
    ['主播：Lily Wang', 'Lily Wang'],
    ['主播：山岚户外旗舰店官方直播间小林', ''],
    // the field ends at a separator, a bracket note, or another field, a shop or a date
    ['主播：小林（新人）', '小林'],
    ['主播：小林、阿杰', '小林'],
    ['主播：小林 | 场控：阿杰', '小林'],
    ['主播：小林，场控阿杰', '小林'],
    ['主播：阿舟 岩序旗舰店', '阿舟'],
    ['主播：lin_123 粉丝：3万', 'lin_123'],
    ['主播：山岚户外小林 2026-03-14', '山岚户外小林'],
    // a short name followed by other words; a long one is not told from speech
    ['主播：小周，今天主推冲锋衣', ''],
    ['2026-11-05 岩序旗舰店 主播：小周 今天主推围巾', '小周'],
    ['主播：山岚户外小林，今天到了', ''],
    // 主播 straight against the name: a short name that ends the field
    ['2026-1-2 主播阿舟。TORVA专营店', '阿舟'],
    ['岩序旗舰店 主播阿舟 冬季上新', '阿舟'],
    ['主播说了，今天全场包邮', ''],
    ['主播拿起这件衣服', ''],
    ['主播小岩，开始讲款', ''],
    ['主播小乙 开场', ''],
    ['主播同款羽绒服', ''],
    ['主播今天嗓子哑了', ''],
    ['家人们，主播给大家准备了福利', ''],
    // the label set apart from the words before it
    ['关注主播参与，三分钟后开奖', ''],
    ['2026-03-14 岩序旗舰店 关注主播 领福袋', ''],
  ],
  'stock words': [
    ['【岩序旗舰店 2026-03-14】主播：大家好，欢迎来到直播间', ''],
    ['2026-03-14 山岚户外旗舰店 主播：晚上好，今天上新', ''],
    ['主播：欢迎欢迎', ''],
    ['主播：来了来了', ''],
    ['家人们，主播来了！', ''],
    ['主播推荐，必属精品', ''],
    ['主播：家人们 晚上好', ''],
    ['主播：好的，链接：三号', ''],
    ['主播：欢迎来到直播间', ''],
    ['主播 这款羽绒服充绒量两百克，今天专属价', ''],
    ['主播：店铺', ''],
    ['主播：hello 大家好', ''],
  ],
  'time-stamped lines': [
    ['00:02 主播：小林', ''],
    ['[00:00:05] 主播：小林', ''],
    ['02:15:33 主播：小林', ''],
    ['00:00:01-00:00:04 主播：小林', ''],
    ['00:12 主播小林：今天这款上新', ''],
    ['00:05 家人们 主播小林：晚上好', ''],
    ['00:05 大家好我是主播小林，今天福利多', '小林'],
  ],
  'subtitle blocks': [
    ['1\n00:00:01,000 --> 00:00:03,000\n主播：晚上好\n\n2\n00:00:03,000 --> 00:00:05,000\n今天上新', ''],
    ['1\n00:00:01,000 --> 00:00:03,000\n主播：小林\n', ''],
    ['1\n00:00:01,000 --> 00:00:03,000\n我是主播小林\n', '小林'],
  ],
  dialogues: [
    ['主播：晚上好\n助播：宝宝们扣1\n主播：今天这款冲锋衣', ''],
    ['主播：小林\n助播：宝宝们扣1\n主播：今天这款冲锋衣', ''],
    ['主播小林：晚上好\n助播：扣1', ''],
  ],
  // "主播" against a name and a colon is a speaker's tag only when it starts two or more lines;
  // written once it is a field of notes
  'speakers’ tags and fields of notes': [
    ['主播小林：欢迎\n主播小林：上链接', '小林'],
    ['00:01 主播小林：欢迎\n00:05 主播小林：上链接', '小林'],
    ['主播小林：欢迎\n助播糖糖：来了来了\n主播小林：上链接', '小林'],
    ['主播小鹿：家人们晚上好\n助播糖糖：来了来了', ''],
    ['主播小林：欢迎\n主播小鹿：上链接', ''],
    ['主播表现：讲解清晰\n场控表现：配合及时', ''],
    ['主播话术：开场太慢，福袋节奏好', ''],
    ['主播评分：8分', ''],
    ['主播状态：嗓子有点哑', ''],
    ['主播建议：多讲面料', ''],
    ['主播节奏：前半场偏慢', ''],
    ['主播助理：小周', ''],
    // only where the line's words begin
    ['00:05 家人们 主播小林：晚上好\n00:06 家人们 主播小林：上链接', ''],
    // the anchor's own fields are no speaker's tag; on a header line the label's own token stands
    ['主播ID：lin_1\n主播ID：lin_2', 'lin_1'],
    ['主播阿舟 场控：阿杰', '阿舟'],
  ],
  // a bracket tag "[主播]" or "【主播】" that starts two or more lines, both forms together, is a
  // speaker's tag; written once it is a label
  'bracket tags': [
    ['[主播] 家人们晚上好\n[用户123] 主播多高\n[主播] 一米六八', ''],
    ['[主播] 欢迎新进来的宝宝\n[主播] 点点关注', ''],
    ['【主播】小林\n【主播】上链接', ''],
    ['【主播】欢迎新进来的宝宝\n[主播] 点点关注', ''],
    ['【主播】\t小林\n【主播】\t上链接', ''],
    ['【主播】糖糖\n【时间】20:00-22:30', '糖糖'],
    ['[主播] 小林\n[日期] 2026-03-12', '小林'],
    ['[主播] 小林\n[场控] 阿杰\n[主播昵称] 小林', '小林'],
    // a self-introduction in its speech still names the anchor
    ['[主播] 我是小林\n[主播] 上链接', '小林'],
    ['[主播] 大家好我是主播小鹿\n[主播] 上链接', '小鹿'],
  ],
  'self-introductions': [
    ['我是主播小林', '小林'],
    ['我是今天的主播小林', '小林'],
    ['大家好，我是本场主播阿杰，今天', '阿杰'],
    ['我是主播，今天给大家讲讲', ''],
    // never a relation or a helper, nor on a line a viewer or another speaker speaks
    ['大家好，我是主播的妹妹，今天替她播', ''],
    ['我是主播助理小林', ''],
    ['我是主播阿花老公', ''],
    ['我是主播小林妹妹', ''],
    ['主播：我是阿花老公', ''],
    ['我是主播阿花', '阿花'],
    ['用户123：我是主播老公', ''],
    ['用户123：我是主播小林', ''],
    ['助播：大家好，我是主播小林', ''],
    ['说话人1：大家好，我是主播小林', ''],
    ['00:05 场控：我是主播小林', ''],
    ['场控：收到 我是主播小林', ''],
    ['场控：阿杰｜主播：小林', '小林'],
    // a header's field or a subtitle's line is no speaker's tag
    ['日期：2026-03-14 我是主播小林', '小林'],
    ['Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,大家好我是主播小林', '小林'],
  ],
  'header lines': [
    // only the label and the name, symbols, a separator or a bracket note aside
    ['主播 小林', '小林'],
    ['主播（小林）', '小林'],
    ['主播：小林。', '小林'],
    ['🔥主播：山岚户外小林🔥', '山岚户外小林'],
    ['主播：山岚户外小林（新人）', '山岚户外小林'],
    ['主播 山岚户外小林', ''],
    ['主播 小林！', '小林'],
    ['主播 山岚户外小林 | 晚场', '山岚户外小林'],
    ['主播 山岚户外小林 ｜ 晚场', '山岚户外小林'],
    ['主播 穿的什么码', ''],
    // a short name and a comma or other words after it: a header line's own
    ['2026-03-14 主播：小周，今天主推冲锋衣', '小周'],
    ['5月12日 主播：小周，今天主推冲锋衣', '小周'],
    ['2026.3.14 主播：小周，今天主推冲锋衣', '小周'],
    ['主播：小周，今天主推冲锋衣 | 晚场', '小周'],
    ['主播：小周，今天主推冲锋衣 岩序旗舰店', '小周'],
    ['主播 阿明，今天', ''],
    ['主播：小林！今天上新', ''],
    // another field set apart by a blank makes a header line; one run into the words does not
    ['主播：小周，今天主推冲锋衣 场控 阿杰', '小周'],
    ['主播：小周，欢迎来到直播间 今天上新', ''],
    // the label and the name alone, with nothing before them
    ['快来 主播：小林！', ''],
    // off a header line, a name followed by a blank is a short one
    ['主播：冬季羽绒服福利来了 快拍', ''],
    // wide blanks split a row of three cells or more
    ['主播  穿的什么码', ''],
    ['主播：好！', ''],
    // a blank still ends the field of a short name
    ['主播 阿花 今天上新', '阿花'],
    ['主播：阿花 今天上新', '阿花'],
    // a name ends where another field's label and colon begin; a Latin name holds "-" and "."
    ['主播：小林场控：阿强', '小林'],
    ['主播：A-Mei', 'A-Mei'],
    ['主播：Mr.Lin 2026-03-14', 'Mr.Lin'],
    // a bracketed name right after the label
    ['主播(小林)：欢迎', '小林'],
    ['00:02 主播（小林）：欢迎', '小林'],
    ['00:02 主播（小林）来了', ''],
    ['主播（新人）', ''],
  ],
  'names before a field end': [
    ['主播：山岚户外小林、今天', '山岚户外小林'],
    ['主播：山岚户外小林；今天', '山岚户外小林'],
    ['主播：山岚户外小林 | 今天', '山岚户外小林'],
    ['主播：山岚户外小林（新人）今天上新', '山岚户外小林'],
    ['主播：山岚户外小林 场控：阿强', '山岚户外小林'],
    ['主播：山岚户外小林场控：阿强', '山岚户外小林'],
    ['主播：山岚户外小林 岩序旗舰店', '山岚户外小林'],
    ['主播：山岚户外小林，场控阿杰', '山岚户外小林'],
    ['主播：山岚户外小林 5月12日', '山岚户外小林'],
    // twelve characters at most, never cut from a longer run
    ['主播：一二三四五六七八九十甲乙', '一二三四五六七八九十甲乙'],
    ['主播：一二三四五六七八九十甲乙丙', ''],
    ['主播：@一二三四五六七八九十甲乙丙', ''],
    ['主播：Lily Wang An', 'Lily Wang An'],
    ['主播：Lily Wang Ann', ''],
    ['主播 一二三四五六七八九十甲乙丙 2026-03-14', ''],
    ['2026-03-14 主播：Alexander_Smith', ''],
    [`${'家人们晚上好，'.repeat(700)}2026-03-14 主播：小林 店铺：鹿鸣旗舰店`, '小林'],
    ['日期\t主播\n2026-03-14\t一二三四五六七八九十甲乙丙', ''],
  ],
  '主播 against the name': [
    // its own token on a header line
    ['【主播阿舟】2026-03-14', '阿舟'],
    ['主播小岚 岩序旗舰店秋冬上新', '小岚'],
    ['主播阿舟 冬季上新 | 晚场', '阿舟'],
    ['2026-03-14｜主播阿舟｜晚场', '阿舟'],
    // never on a line that is no header, after another label's colon or after other words
    ['主播亲测 冬季羽绒服', ''],
    ['主播力荐 限时秒杀', ''],
    ['主播复盘 5月12日', ''],
    ['今晚主播亲自试穿 冬季新品', ''],
    ['2026-03-14 今晚主播亲自试穿 冬季新品', ''],
    ['本场主播强烈推荐', ''],
    ['2026-03-14 本场主播强烈推荐 冬季新品', ''],
    ['2026-03-14 TOP1主播阿舟 开场', ''],
    ['2026-03-14 主播山岚户外小林 开场', ''],
    ['场控：主播喝口水 2026-03-14', ''],
    ['2026-03-14，主播阿舟 开场', ''],
    ['主播加油', ''],
    ['主播是谁', ''],
    ['主播下播了', ''],
    ['秋季上新 主播阿舟', ''],
  ],
  'comments and other speakers': [
    ['用户：主播多高', ''],
    ['用户123：主播好漂亮', ''],
    ['场控：主播喝口水', ''],
    // a viewer's tag makes the text a dialogue, whose 主播： lines are speech
    ['用户：主播多高\n主播：一米六八', ''],
    ['用户123：主播多高\n主播：一米六八', ''],
    ['观众：主播多高\n主播：一米六八', ''],
    ['网友A：主播多高\n主播：一米六八', ''],
    ['评论：主播多高\n主播：一米六八', ''],
    ['主播：一米六八', '一米六八'],
    ['用户123：主播 阿花 今天好美\n主播：谢谢', ''],
  ],
  'a lone 主播： line and then speech': [
    ['主播：上链接\n00:01 家人们晚上好\n00:05 链接三号', ''],
    ['主播：来来来，家人们\n00:01 晚上好', ''],
    ['主播：库存不多了', ''],
    ['主播：准备开始', ''],
    ['主播：三二一上车', ''],
    ['主播：老铁们 双击666', ''],
    ['主播：新人 福利', ''],
  ],
  'a self-introduction after the label': [
    ['主播：我是小鹿，欢迎', '小鹿'],
    ['主播：我是小鹿', '小鹿'],
    ['00:05 主播：我是小鹿，欢迎来到直播间', '小鹿'],
    ['主播：我是说这款不错', ''],
    // only a short name
    ['主播：我是卖羽绒服的老板娘，欢迎', ''],
    // never on a line another speaker speaks
    ['说话人2：主播：我是小鹿', ''],
    ['00:05 家人们 主播：我是小鹿', ''],
  ],
  'pasted tables': [
    // a header row: the cell under the label, whatever the other headers are
    ['日期\t主播\t成交金额\n2026-12-15\t阿杰\t8000', '阿杰'],
    ['日期\t主播\tGMV\n2026-12-15\t阿杰\t8000', '阿杰'],
    ['日期\t主播\t观看人数\n2026-12-15\t阿杰\t1200', '阿杰'],
    ['日期\t主播\t商品\n2026-12-15\t阿杰\t羽绒服', '阿杰'],
    ['日期\t主播\t场观\n2026-12-15\t阿杰\t1200', '阿杰'],
    ['日期\t主播\t开播时间\n2026-12-15\t阿杰\t20:00', '阿杰'],
    // the label in each column
    ['主播\t日期\tGMV\n阿杰\t2026-12-15\t8000', '阿杰'],
    ['日期\tGMV\t主播\n2026-12-15\t8000\t阿杰', '阿杰'],
    ['主播昵称\t场观\n阿杰\t1200', '阿杰'],
    // commas, Markdown and wide blanks
    ['日期,主播,成交金额\n2026-12-15,阿杰,8000', '阿杰'],
    ['主播,日期,GMV\n阿杰,2026-12-15,8000', '阿杰'],
    ['| 日期 | 主播 | GMV |\n|---|---|---|\n| 2026-12-15 | 阿杰 | 8000 |', '阿杰'],
    ['| 日期 | GMV | 主播 |\n| :--- | ---: | :---: |\n| 2026-12-15 | 8000 | 阿杰 |', '阿杰'],
    ['| 日期 | 主播 |\n|---|---|\n| 2026-12-15 | 阿杰 |', '阿杰'],
    ['| 字段 | 值 |\n|---|---|\n| 主播 | 小林 |\n| 店铺 | 鹿鸣旗舰店 |', '小林'],
    ['日期    主播    GMV\n2026-12-15    阿杰    8000', '阿杰'],
    // a header row over a rule row of any number of dashes, with or without colons, the label in
    // any column
    ...[1, 2, 3].flatMap((dashes) => [0, 1, 2].flatMap((column) => [false, true].map((colons) => [ruledTable(column, dashes, colons), '小鹿']))),
    ['| 主播 | GMV |\n|-|-|\n| 小鹿 | 3万 |', '小鹿'],
    ['| 主播 | GMV |\n|--|--|\n| 小鹿 | 3万 |', '小鹿'],
    ['| 主播 | 观看人数 |\n| :-: | :-: |\n| 小鹿 | 1200 |', '小鹿'],
    ['| 主播 | 备注 |\n| :-- | --: |\n| 小鹿 | 新人 |', '小鹿'],
    ['| 备注 | 主播 |\n|:---:|:---:|\n| 新人 | 小鹿 |', '小鹿'],
    ['| 主播 | 场观 |\n| --- | --- |\n|  | 12034 |', ''],
    // a header row over an empty, dash or "—" cell, or over a row one cell short, names nobody
    ['主播\tGMV\n\t35210', ''],
    ['主播\t场观\n-\t1200', ''],
    ['主播\t场观\n—\t1200', ''],
    ['| 主播 | GMV |\n|---|---|\n| - | 3万 |', ''],
    ['| 主播 | GMV |\n|---|---|\n| — | 3万 |', ''],
    ['日期\t主播\t直播标题\n2026-12-13\t冬季羽绒服专场', ''],
    ['| 日期 | 主播 | 标题 |\n|---|---|---|\n| 2026-12-13 | 冬季羽绒服专场 |', ''],
    // a header row of even width whose next header is a field or a figure, over no name
    ['主播\t成交金额\t日期\t观看\n\t35210\t11-12\t1200', ''],
    ['主播,GMV,日期,观看\n晚上好,35210,11-12,1200', ''],
    ['| 主播 | 店铺 |\n| 晚上好 | 鹿鸣 |', ''],
    ['主播    GMV    日期    观看\n—    35210    11-12    1200', ''],
    // a row that is no run of label and value pairs is a header row
    ['日期\t主播\t备注\n2026-12-15\t阿杰\t新人', '阿杰'],
    ['日期,主播,备注\n2026-12-15,阿杰,新人', '阿杰'],
    // a cell's name fills the cell
    ['日期\t主播\n2026-12-15\t冬季上新，主播自己试穿', ''],
    ['主播\t冬季上新，主播自己试穿', ''],
    // no name under the label, or no row under it: no cell of the header row is a name
    ['日期\t主播\t成交金额\n2026-12-15\t晚上好\t8000', ''],
    ['日期\t主播\t成交金额', ''],
    ['日期,主播,成交金额', ''],
    ['主播\tGMV\t场观', ''],
    // two cells split by a bar or a comma are no table, and no name follows a bar or a comma
    ['主播 | 小林', ''],
    ['主播,小林', ''],
    // a row of fields: the cell after the label
    ['主播\t小林', '小林'],
    ['主播\t小林\n场控\t阿强', '小林'],
    ['日期\t2026-03-14\t主播\t小林\t店铺\t山岚户外旗舰店', '小林'],
    ['日期,2026-03-14,主播,小林', '小林'],
    // a table of keys and values whose next key is a field or a figure's title; another word
    // under the label is a name of the header row's reading, and two names are nobody
    ['项目\t内容\n主播\t小林\nGMV\t3万', '小林'],
    ['主播\t小林\n观看\t1200', '小林'],
    ['主播\t小林\n店铺\t鹿鸣旗舰店', '小林'],
    ['主播\t小林\n备注\t新人', ''],
    ['主播,小林,场控,阿杰\nGMV,3万,观看,1200', '小林'],
    ['主播,小林,日期,12-15\n备注,新人,天气,晴', ''],
    ['主播,小林,日期,12-15\n店铺,鹿鸣,场控,阿杰', '小林'],
    ['| 主播 | 小林 |\n| GMV | 3万 |', '小林'],
    ['| 主播 | 小林 |\n| 备注 | 新人 |', ''],
    ['| 主播 | 小林 |\n| 场控 | 阿杰 |', '小林'],
    ['主播    小林    场控    阿杰\n观看    1200    GMV    3万', '小林'],
    ['主播    小林    日期    12-15\n备注    新人    天气    晴', ''],
    ['主播    小林    日期    12-15\n店铺    鹿鸣    场控    阿杰', '小林'],
    // the same name from both readings
    ['主播\t小林\n小林\t新人', '小林'],
    // a row of two names on either side, split by tabs, commas or bars
    ['主播\t备注\n小林\t新人首播', ''],
    ['主播\t人气\n小林\t高', ''],
    ['主播\t账号\n小林\tlin_1', ''],
    ['主播\tUV\n小林\t300', ''],
    ['主播,备注,日期,天气\n小林,新人,12-15,晴', ''],
    ['| 主播 | 备注 |\n| 小林 | 新人首播 |', ''],
    // a role's or a field's label where a value would stand makes a header row
    ['主播\t品类\t时段\t场控\n小林\t女装\t20-23\t阿杰', '小林'],
    ['主播\t场控\n小林\t阿杰', '小林'],
    ['主播\t备注\t品类\t店铺\n小林\t新人\t女装\t鹿鸣', '小林'],
    ['主播\t【场控】\n小林\t阿杰', '小林'],
    ['主播\t场控\n—\t阿杰', ''],
    ['主播\t品类\t时段\t场控', ''],
    // a figure where a key would stand in the row under it makes a header row
    ['主播\t城市\t粉丝量\t等级\n小林\t杭州\t1.2万\tA', '小林'],
    ['主播\t备注\t成交\t时段\n小林\t新人\t¥3999\t晚场', '小林'],
    ['主播\t备注\t开播\t时段\n小林\t新人\t20:00\t晚场', '小林'],
    ['主播\t备注\t转化\t时段\n小林\t新人\t12%\t晚场', '小林'],
    ['主播\t备注\t场观\t时段\n小林\t新人\t3w\t晚场', '小林'],
    ['主播\t城市\t粉丝量\t等级\n—\t杭州\t1.2万\tA', ''],
    // a figure is no name
    ['主播\t3万\n场观\t1200', ''],
    // empty cells at a row's end do not count in its width
    ['日期\t主播\tGMV\t\n12-13\t小鹿\t3万', '小鹿'],
    ['日期,主播,GMV,\n12-13,小鹿,3万', '小鹿'],
    ['日期\t主播\tGMV\n12-13\t小鹿\t3万\t\t', '小鹿'],
    ['主播\t小林\t', '小林'],
    ['主播\t小林\t\n备注\t新人\t', ''],
    ['主播,小林,', ''],
    // under a rule row a field's or role's label under the label makes a key/value table
    ['| 主播 | 小林 |\n|---|---|\n| 场控 | 阿杰 |', '小林'],
    ['| 主播 | 小林 |\n|---|---|\n| 店铺 | 鹿鸣旗舰店 |', '小林'],
    ['| 主播 | 备注 |\n|---|---|\n| — | 新人 |', ''],
    ['| 主播 | 品类 | GMV |\n|---|---|---|\n| — | 女装 | 3万 |', ''],
    ['| 主播 | 备注 |\n|---|---|', ''],
    // a line of dashes alone is no rule row
    ['主播\t小林\n--------\n备注\t新人', '小林'],
    // a row of any length reads like any other
    [`| 主播 | 场观 |\n|${'---|'.repeat(2 ** 20)}\n| 小鹿 | 1200 |`, '小鹿'],
    [`| 主播 | 场观 |\n|${'-|'.repeat(2 ** 21)}\n| 小鹿 | 1200 |`, '小鹿'],
    [`主播\t小林${'\tGMV\t3万'.repeat(2 ** 19)}`, '小林'],
  ],
  // a word that follows the label and another role's label the same way names a field of each
  'fields of notes of several roles': [
    ['主播状态：疲惫\n场控状态：正常\n主播状态：后半场好转', ''],
    ['主播 得分 9\n场控 得分 8', ''],
    ['主播声音：有点哑\n场控声音：太小\n主播声音：好转', ''],
    ['主播声音：有点哑\n运营声音：太小', ''],
    ['主播 声音 很哑\n场控 声音 太小', ''],
    ['主播 声音 很哑\n主播 声音 很哑\n场控 声音 还行', ''],
    // nor a helper's id: the text is no dialogue, and its header names
    ['主播声音：有点哑\n场控声音：太小\n主播：小林', '小林'],
    // a name two roles share names nobody; names of their own stand
    ['主播小林：欢迎\n助播小林：来了\n主播小林：上链接', ''],
    ['主播阿舟 场控阿杰 2026-03-14', '阿舟'],
  ],
  // a colon that ends its line heads a list
  'a label over a list': [
    ['主播问题：\n1. 开场慢\n主播问题：\n2. 不看评论', ''],
    ['主播失误：\n1. 开场慢\n主播失误：\n2. 不看评论', ''],
    ['主播失误： \n1. 开场慢\n主播失误：\n2. 不看评论\n主播：小林', '小林'],
    ['主播小林：欢迎\n主播小林：\n主播小林：上链接', '小林'],
  ],
  'viewers and helpers with a Chinese id': [
    ['观众小红：我是主播小林', ''],
    ['00:01 观众小红：我是主播小林', ''],
    ['助播小美：我是主播小林', ''],
    ['观众小红：多少钱\n主播：三百九', ''],
    ['用户 小红：多少钱\n主播：三百九', ''],
    ['评论 小红：多少钱\n主播：三百九', ''],
    ['粉丝123：多少钱\n主播：三百九', ''],
    ['游客abc：多少钱\n主播：三百九', ''],
    ['@小红：多少钱\n主播：三百九', ''],
    ['用户小红：主播 阿花 今天好美\n主播：谢谢', ''],
    ['助播小美：多少钱\n主播：三百九', ''],
    ['场控小周：上链接\n主播：三百九', ''],
    // a helper's field holding a name, and the fields of viewers, over a header
    ['助播：糖糖\n主播：小林', '小林'],
    ['观众人数：1200\n主播：小林', '小林'],
    ['评论区：互动少\n主播：小林', '小林'],
    ['评论数：300\n主播：小林', '小林'],
    ['用户画像：年轻女性\n主播：小林', '小林'],
    ['粉丝：3.2万\n主播：小林', '小林'],
    ['客服电话：4001234\n主播：小林', '小林'],
    ['场控状态：正常\n主播：小林', '小林'],
    ['主播小林：欢迎\n观众小红：多少钱\n主播小林：三百九', '小林'],
  ],
  'notes, verdicts, placeholders and figures': [
    ['主播表现：很好\n主播表现：还行', ''],
    ['主播话术：很好\n主播话术：还行', ''],
    ['主播状态：不错\n主播状态：偏慢', ''],
    ['主播表现：很好\n主播表现：还行\n主播：小林', '小林'],
    ['主播：状态一般\n场控：上链接及时', ''],
    ['主播：偏慢', ''],
    ['主播：还行', ''],
    ['主播：待定', ''],
    ['主播：暂无', ''],
    ['主播：未知', ''],
    ['主播：未填写', ''],
    ['| 主播 | 3万 |', ''],
    ['主播：3万', ''],
    ['主播：2h', ''],
    ['主播：100单', ''],
    ['主播\t3万', ''],
    ['主播：A3', 'A3'],
  ],
  'competitors': [
    ['竞品：南山旗舰店 主播：阿花', ''],
    ['对标账号：南山旗舰店 主播阿花', ''],
    ['竞品：南山旗舰店｜主播：小林', '小林'],
    ['竞品：南山旗舰店\n主播：小林 鹿鸣旗舰店', '小林'],
  ],
  'tables and lines': [
    ['日期\t主播\t店铺\t时长\n2026-03-14\t小林\t岩序旗舰店\t3小时', '小林'],
    ['日期\t主播\t店铺\n2026-03-14\t晚上好\t岩序旗舰店', ''],
    // the first line that names an anchor gives it; a header under a title line is read
    ['冬季新品 主播同款 限时秒杀\n2026-03-14 岩序旗舰店\n主播：小林', '小林'],
    ['主播：小林\n00:05 我是主播阿杰', '小林'],
    ['00:05 我是主播阿杰\n主播：小林', '阿杰'],
    ['主播：晚上好\n主播：小林\n场控：阿杰', ''],
  ],
};

test('the anchor a text names, read by the shape of the text and the line', () => {
  for (const [shape, rows] of Object.entries(SHAPES)) {
    for (const [text, anchor] of rows) assert.equal(detectSessionMeta(text).anchor, anchor, `${shape}: ${text}`);
  }
});

// Each word that is never a name, one opening each: a line of only the label and the word, which
// would name the word were it not one of them.
const STOCK_OPENINGS = [
  // greetings, addresses and answers
  '晚上好', '早上好', '下午好', '中午好', '大家好', '你好', '哈喽', '哈啰', '哈哈', '嗯嗯', '好嘞', '欢迎光临',
  '家人们', '宝宝们', '宝子们', '姐妹们', '朋友们', '老铁', '各位', '亲亲', '咱们', '我们', '好的', '对的', '是的',
  '来了', '来来来', '谢谢', '感谢',
  // a header's fields
  '主播', '店铺', '店名', '日期', '时间', '时长', '场控', '中控', '助播', '副播', '运营', '客服', '投放', '场次',
  '直播', '平台', '粉丝', '昵称', '房间',
  // a live title's words
  '同款', '推荐', '福利', '专场', '专属', '秒杀', '上新', '新品', '限时', '爆款', '特价', '优惠', '包邮', '福袋', '对比',
  '复盘', '力荐', '宠粉',
  // speech and the live room's calls
  '这款', '那款', '今天', '今晚', '明天', '现在', '马上', '刚才', '说说', '给力', '在呢', '上链接', '链接', '上车',
  '三二一', '冲冲冲', '开始', '开播', '下播', '准备', '库存', '拍一拍', '新人', '本店', '的确',
  // who a speaker is to the anchor
  '助理', '助手', '小助手', '老公', '老婆', '爸爸', '妈妈', '哥哥', '姐姐', '弟弟', '妹妹',
  // a note's fields, verdicts and placeholders
  '表现', '状态', '话术', '评分', '建议', '节奏', '问题', '得分', '配合', '亮点', '不足', '总结', '点评', '心态', '心情',
  '情绪', '精神', '控场', '一般', '还行', '不错', '很好', '良好', '偏慢', '偏快', '太快', '太慢', '及格', '不及格', '合格',
  '优秀', '较好', '较差', '很差', '正常', '稳定', '欠佳', '暂无', '未知', '未填写', '未绑定', '未定', '待定', '待补充',
  '待确认', '不详', '替班', '轮播', '请假', '缺席', '空缺',
  // Latin words
  'hello', 'Hi', 'OK',
];
// the column titles of a table of a broadcast's figures, never a name either
const FIGURE_TITLES = [
  'GMV', 'GPM', '成交', '成交金额', '支付金额', '销售额', '观看', '观看人数', '场观', '点赞', '转化', '转化率', '点击率',
  '退款率', '在线', '曝光', '评论', '涨粉', '商品', '标题', '客单价',
];
// the anchor's label after its own words, the anchor's own fields after it, the other fields of a
// header line and the tags of a viewer
const LABEL_WORDS = ['本场', '本期', '本次', '今日', '今天', '今晚', '当班', '值班', '带货', '出镜'];
const ANCHOR_FIELDS = ['昵称', '名称', '姓名', '名字', '账号', 'ID', 'id', '名'];
// the fields of a viewer's or a helper's own, whose words are no Chinese id of a tag
const TAG_FIELDS = [
  '人数', '画像', '数量', '占比', '来源', '性别', '年龄', '地域', '分布', '互动', '留言', '反馈', '评价', '停留', '增长',
  '活跃', '弹幕', '提问', '电话', '微信', '手机', '人员', '负责人', '团队', '名单', '排班', '账号', '姓名', '名字', '名称',
];
const HEADER_FIELDS = ['店铺名称', '店铺', '店名', '日期', '时间', '时长', '场次', '场控', '中控', '助播', '副播', '运营', '客服', '投放', '平台', '粉丝', '直播间', '房间号'];

test('each word of the reader’s lists, a row of its own', () => {
  for (const word of [...STOCK_OPENINGS, ...FIGURE_TITLES]) {
    assert.equal(detectSessionMeta(`主播：${word}`).anchor, '', word);
    // a shop's name begins with none of the Chinese ones either
    if (!/^[A-Za-z]/.test(word)) assert.equal(detectSessionMeta(`${word}户外旗舰店`).store, '', word);
  }
  for (const word of FIGURE_TITLES) {
    // a figure's title after the label makes a header row, and is the next key of a row of fields
    assert.equal(detectSessionMeta(`主播\t${word}\n\t1200`).anchor, '', word);
    assert.equal(detectSessionMeta(`主播\t小林\n${word}\t1200`).anchor, '小林', word);
  }
  for (const word of LABEL_WORDS) assert.equal(detectSessionMeta(`${word}主播：小林`).anchor, '小林', word);
  for (const word of ANCHOR_FIELDS) assert.equal(detectSessionMeta(`主播${word}：小林`).anchor, '小林', word);
  for (const word of HEADER_FIELDS) {
    // another field makes the line a header, whose long name may end at a blank
    assert.equal(detectSessionMeta(`主播 山岚户外小林 ${word}：甲`).anchor, '山岚户外小林', word);
    assert.equal(detectSessionMeta(`主播：山岚户外小林 ${word} 甲`).anchor, '山岚户外小林', word);
  }
  for (const tag of ['用户', '用户123', '观众', '网友A', '评论', '观众小红', '用户 小红', '粉丝123', '游客abc', '@小红', '助播小美', '场控 小周']) {
    assert.equal(detectSessionMeta(`${tag}：主播多高\n主播：一米六八`).anchor, '', tag);
  }
  for (const word of TAG_FIELDS) {
    // a field of a viewer's or a helper's makes no dialogue of a header
    for (const tag of ['观众', '用户 ', '粉丝', '客服', '场控']) {
      assert.equal(detectSessionMeta(`${tag}${word}：甲乙\n主播：小林`).anchor, '小林', tag + word);
    }
  }
});

// [text, shop]
const SHOPS = [
  // set apart: the line's start, a blank, a bracket, a separator or a comma; the kind ends it
  ['岩序旗舰店 晚场直播', '岩序旗舰店'],
  ['2026-03-14 岩序旗舰店秋冬上新', '岩序旗舰店'],
  ['【岩序旗舰店 2026-03-14】', '岩序旗舰店'],
  ['直播；TORVA专营店', 'TORVA专营店'],
  ['主播：晚上好，岩序旗舰店秋季上新', '岩序旗舰店'],
  ['主播小岚 岩序旗舰店秋冬上新', '岩序旗舰店'],
  ['鹿鸣户外专卖店', '鹿鸣户外专卖店'],
  ['直播间：鹿鸣户外旗舰店', '鹿鸣户外旗舰店'],
  ['关注@鹿鸣旗舰店 领福袋', ''],
  ['鹿鸣户外企业店', '鹿鸣户外企业店'],
  // a field's value, with or without the kind
  ['店铺：山岚户外旗舰店', '山岚户外旗舰店'],
  ['店名：山岚户外 主播：小林', '山岚户外'],
  ['店铺：山岚户外 | 主播：小林', '山岚户外'],
  ['店铺名称：鹿鸣户外 | 主播：小林', '鹿鸣户外'],
  ['2026-03-14 店铺：山岚户外旗舰店 主播：小林', '山岚户外旗舰店'],
  // speech that runs into it names none
  ['大家好，我是小鹿，欢迎来到鹿鸣旗舰店直播间', ''],
  ['今天给大家带来羽绒服旗舰店同款', ''],
  ['家人们这是我们旗舰店的新款', ''],
  ['00:12 咱们旗舰店的新款', ''],
  // sixteen characters at most, never cut from a longer run
  ['一二三四五六七八九十甲乙丙丁戊己旗舰店', '一二三四五六七八九十甲乙丙丁戊己旗舰店'],
  ['一二三四五六七八九十甲乙丙丁戊己庚旗舰店', ''],
  // the field stops after the kind
  ['店铺：山岚户外旗舰店直播间', '山岚户外旗舰店'],
  // the first line that names one gives it
  ['欢迎来到鹿鸣旗舰店\n岩序旗舰店 晚场', '岩序旗舰店'],
  ['岩序旗舰店 晚场\n鹿鸣旗舰店 早场', '岩序旗舰店'],
  ['店铺：岩序旗舰店\n店铺：鹿鸣旗舰店', '岩序旗舰店'],
  // a field anywhere before a name read from its kind
  ['店名：山岚户外 | 合作：岩序旗舰店', '山岚户外'],
  ['岩序旗舰店 店铺：鹿鸣户外', '鹿鸣户外'],
  ['岩序旗舰店 晚场\n店铺：鹿鸣旗舰店', '鹿鸣旗舰店'],
  // never from a line a viewer or a speaker speaks
  ['用户：隔壁旗舰店更便宜\n店铺：鹿鸣旗舰店', '鹿鸣旗舰店'],
  ['用户123：岩序旗舰店更便宜', ''],
  ['助播：岩序旗舰店今天全场包邮', ''],
  ['场控：隔壁旗舰店更便宜\n店铺：鹿鸣旗舰店', '鹿鸣旗舰店'],
  ['场控：来了来了，岩序旗舰店秋冬上新', ''],
  // a helper's field that holds a name is a header's field, not a speaker's tag
  ['场控：阿杰｜店铺：鹿鸣旗舰店｜主播：小林', '鹿鸣旗舰店'],
  ['运营：阿强，店铺：山岚户外旗舰店', '山岚户外旗舰店'],
  ['中控：小王 岩序旗舰店 晚场', '岩序旗舰店'],
  ['00:02 主播：晚上好，2026-10-19 岩序旗舰店专场', ''],
  ['主播：晚上好\n主播：岩序旗舰店秋冬上新', ''],
  ['主播小林：岩序旗舰店秋冬上新\n主播小林：上链接', ''],
  ['[主播] 岩序旗舰店秋冬上新\n【主播】上链接', ''],
  ['观众小红：隔壁旗舰店更便宜', ''],
  ['助播小美：隔壁旗舰店更便宜', ''],
  ['观众人数：1200 岩序旗舰店', '岩序旗舰店'],
  ['主播声音：清楚\n场控声音：偏小 岩序旗舰店', '岩序旗舰店'],
  // a placeholder is no shop
  ['店铺：暂无', ''],
  ['店铺：未绑定', ''],
  ['店铺：待定 | 主播：小林', ''],
  // a competitor's or a benchmark's field names none; the shop's own field elsewhere does
  ['竞品：南山旗舰店 同时段场观两万', ''],
  ['对标：南山旗舰店、北岭旗舰店', ''],
  ['友商：南山旗舰店；同行：北岭专营店', ''],
  ['竞品：南山旗舰店\n主播：小林 鹿鸣旗舰店', '鹿鸣旗舰店'],
  ['竞品：南山旗舰店 同时段场观两万\n店铺：鹿鸣旗舰店', '鹿鸣旗舰店'],
  ['店铺：鹿鸣旗舰店｜竞品：南山旗舰店', '鹿鸣旗舰店'],
  ['竞品：南山旗舰店｜店铺：鹿鸣旗舰店', '鹿鸣旗舰店'],
  ['竞品：南山旗舰店｜岩序旗舰店 晚场', '岩序旗舰店'],
  // a header deep in a long line
  [`${'家人们晚上好，'.repeat(700)}2026-03-14 主播：小林 店铺：鹿鸣旗舰店`, '鹿鸣旗舰店'],
];

test('the shop a text names: a field, or a name set apart before the kind of shop', () => {
  for (const [text, shop] of SHOPS) assert.equal(detectSessionMeta(text).store, shop, text);
});

test("a broadcast's anchor: the record's member, else the text's header, else the record's title, through every reader", () => {
  const cases = [
    // [record, transcript, anchor, history title, the anchor of the record alone (null: whatever the
    // reader makes of the title), its shop]
    [{ title: '冬季新品 主播同款 限时秒杀' }, '2026-03-14 岩序旗舰店 主播：小林', '小林', '2026-03-14 小林', '', ''],
    [{ title: '秋季上新 主播阿舟' }, '主播：小林', '小林', '小林', '', ''],
    [{ anchor: '阿杰', title: '秋季上新 主播阿舟' }, '主播：小林', '阿杰', '阿杰', '阿杰', ''],
    [{ title: '岩序旗舰店 直播' }, '00:05 我是主播小林', '小林', '小林', '', '岩序旗舰店'],
    // a live title's words name no one; the text's header does
    [{ title: '主播亲测 冬季羽绒服' }, '主播：小林', '小林', '小林', '', ''],
    [{ title: '主播力荐 限时秒杀' }, '主播：小林', '小林', '小林', '', ''],
    [{ title: '主播复盘 5月12日' }, '主播：小林', '小林', '小林', '', ''],
    [{ title: '今晚主播亲自试穿 冬季新品' }, '主播：小林', '小林', '小林', '', ''],
    [{ title: '欢迎来到鹿鸣旗舰店直播间' }, '主播：小林', '小林', '小林', '', ''],
    // a title shaped as a header names its anchor only when the text names none
    [{ title: '岩序旗舰店 主播阿舟 冬季上新' }, '主播：小林', '小林', '小林', '阿舟', '岩序旗舰店'],
    [{ title: '主播严选 | 冬装' }, '主播：小鹿\n场控：阿杰', '小鹿', '小鹿', null, ''],
    [{ title: '主播试穿｜冬季羽绒服' }, '主播：小鹿\n场控：阿杰', '小鹿', '小鹿', null, ''],
    [{ title: '主播自用 | 护肤好物' }, '主播：小鹿\n场控：阿杰', '小鹿', '小鹿', null, ''],
    [{ title: '秋季上新 | 主播阿舟' }, '家人们晚上好，今天上新', '阿舟', '阿舟', '阿舟', ''],
    // over a text whose lines name no anchor by the rules of notes, viewers and competitors
    [{ anchor: '阿杰', title: '秋季上新' }, '主播状态：疲惫\n场控状态：正常\n主播状态：好转', '阿杰', '阿杰', '阿杰', ''],
    [{ title: '秋季上新 | 主播阿舟' }, '观众小红：多少钱\n主播：三百九', '阿舟', '阿舟', '阿舟', ''],
    [{ title: '秋季上新 | 主播阿舟' }, '竞品：南山旗舰店 主播：阿花', '阿舟', '阿舟', '阿舟', ''],
  ];
  for (const [record, transcript, anchor, title, own, shop] of cases) {
    const label = `${record.title} / ${transcript}`;
    const view = mountReportDocument(REPORT, { rawTranscript: () => transcript, backendText: () => '', broadcast: record, backendBroadcast: null });
    assert.ok(texts(view.root, '.rd-meta > span').includes('主播 ' + anchor), label);
    assert.equal(defaultReviewTitle(DAY, { transcript, meta: record }), title, label);
    assert.equal(memoryFromReview(transcript, REPORT, 'infer', 1, { meta: record, backendText: '' })[0].anchor, anchor, label);
    const card = buildCardData(REPORT, null, { transcript, backendText: '', meta: record }).title;
    assert.equal(card.split(' · ').at(-1), anchor, label);
    assert.equal(evidenceOf(transcript, record).anchor, anchor, label);
    // the evening message's header: the record the run picked with its transcript, and the record alone
    assert.equal(broadcastHeader({ sessionMeta: record, transcript }).anchor, anchor, label);
    if (own !== null) assert.equal(broadcastHeader({ sessionMeta: record }).anchor, own, label);
    assert.equal(broadcastHeader({ sessionMeta: record }).store, shop, label);
  }
});

test("the report's head and the share image take the anchor the back-end text names, else the transcript's, before the record's title", () => {
  const DAY_ONLY = '2026-12-13 直播数据 成交金额：3万 观看人数：1200';
  const cases = [
    // [back-end text, transcript, record, head, share-image title]
    [DAY_ONLY, '主播：小鹿\n场控：阿杰', { title: '主播严选 | 冬装' }, ['主播 小鹿', '2026-12-13'], '12-13 · 小鹿'],
    [DAY_ONLY, '主播：小鹿\n场控：阿杰', null, ['主播 小鹿', '2026-12-13'], '12-13 · 小鹿'],
    ['店铺：岩序旗舰店\n日期：2026-12-13\n成交金额：3万', '主播：小鹿', null, ['岩序旗舰店', '主播 小鹿', '2026-12-13'], '12-13 · 岩序旗舰店 · 小鹿'],
    // what was read right before: the back-end text's anchor, the record's member, the title last
    ['日期：2026-12-13\n主播：阿杰\n成交金额：3万', '主播：小鹿', { title: '主播严选 | 冬装' }, ['主播 阿杰', '2026-12-13'], '12-13 · 阿杰'],
    [DAY_ONLY, '主播：小鹿', { anchor: '小周', title: '主播严选 | 冬装' }, ['主播 小周', '2026-12-13'], '12-13 · 小周'],
    [DAY_ONLY, '家人们晚上好，今天上新', { title: '秋季上新 | 主播阿舟' }, ['主播 阿舟', '2026-12-13'], '12-13 · 阿舟'],
    [DAY_ONLY, '家人们晚上好，今天上新', null, ['2026-12-13'], '12-13'],
  ];
  for (const [backend, transcript, record, head, card] of cases) {
    const label = `${backend} / ${transcript} / ${record?.title}`;
    const view = mountReportDocument(REPORT, { rawTranscript: () => transcript, backendText: () => backend, broadcast: record, backendBroadcast: null });
    assert.deepEqual(texts(view.root, '.rd-meta > span:not(.rd-sep)'), head, label);
    assert.equal(buildCardData(REPORT, null, { transcript, backendText: backend, meta: record }).title, card, label);
  }
});

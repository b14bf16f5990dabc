// The broadcast header reader (web/core/session_meta.js detectSessionMeta) in Node, on 1 MiB
// (1,048,576 characters) of each shape of text it is given, against a floor measured in the same
// run: the same text split into lines and each line searched once for the label "主播".
// The shapes:
// - transcript: time-stamped speech lines of 40 characters ("00:00:12 家人们晚上好，…") that say 主播
//   now and then;
// - dialogue: "主播：…", "助播：…" and viewers' "用户123：…" lines of 24 characters, the viewers
//   talking to 主播;
// - label on every line: lines of 12 characters that each start "主播：" and go on with speech
//   ("主播：上链接，1234"), so that what the reader does per line shows;
// - tab table and CSV table: rows of 80 characters pasted from a spreadsheet (a header row, then
//   data rows with a date, figures and a note that mentions 主播), tab- and comma-separated;
// - Markdown table: rows of 60 characters, a header row with a 主播 column and figures' columns
//   and a rule row of one to five dashes, with colons or not, every five lines, the rows under
//   them holding no name under 主播 ("—", an empty cell, a row one cell short);
// - blanks around the label: runs of blanks, tabs and full-width blanks before and after 主播,
//   【主播】 and 本场主播 in lines of 100 characters, with nothing after them or speech after a
//   colon or a comma, and now and then a line of speech;
// - hostile lines: lines of 40,000 characters: runs of blanks and tabs after the label, labels glued
//   to labels, separators and colons, a time-stamped line with a run of tabs, one long run of words.
// Every line differs from every other (by a number, a time, its mix of blanks or its length), so
// that a reader that remembered a line it has seen would gain nothing.
// Nothing before a text's end names an anchor or a shop: the speech and comments after a label
// start with words that are never a name, the spreadsheets' header rows have no 主播 column, and
// the Markdown table has no name under 主播. Each text ends with what does: a header line
// "日期：2026-12-15 主播：小林 店铺：鹿鸣旗舰店", or for the tables a header row with 主播 and 店铺
// columns (over a rule row in Markdown) and one data row. The bench first checks that the reader
// gives 小林 and 鹿鸣旗舰店 for every text, so a reader that stops early, or names a line of speech,
// cannot pass on a short figure.
// Each shape is read again at 2 MiB twice over: once with its lines twice as long, once with twice
// as many lines, so that a reader slow in a line's length and one slow in the number of lines
// both show.
// A shape's three texts and their floors are timed in turns, three rounds of 5 reads after 2 warm-up
// reads each; a text's median is the lowest of its rounds', so that a moment the machine is busy
// elsewhere weighs on no one text. Prints, for each text, its size, that median, the worst read,
// the floor (at least 5 ms a MiB) and the median's ratio to it, and for the 2 MiB texts their ratio
// to the 1 MiB one. Exits non-zero when a text's names are wrong, a 1 MiB text takes over 16 times its
// floor, or a 2 MiB text over 3 times its 1 MiB one.
//   node bench/anchor_reader_bench.mjs
import { detectSessionMeta } from '../web/core/session_meta.js';
import { timeRuns } from './lib/options.mjs';

const SIZE = 1024 * 1024;
const FLOOR_MS_PER_MIB = 5;
const MAX_OVER_FLOOR = 16;
const MAX_GROWTH = 3;
const ANCHOR = '小林';
const STORE = '鹿鸣旗舰店';
const HEADER = `日期：2026-12-15 主播：${ANCHOR} 店铺：${STORE}`;
const TABLE_END = (sep) => `\n日期${sep}主播${sep}成交金额${sep}店铺\n2026-12-15${sep}${ANCHOR}${sep}8000${sep}${STORE}`;
const MARKDOWN_END = `| 日期 | 主播 | 成交金额 | 店铺 |\n|---|---|---|---|\n| 2026-12-15 | ${ANCHOR} | 8000 | ${STORE} |`;

const fill = (unit, size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const clock = (i) => `${String(Math.floor(i / 60) % 100).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`;
// hours, minutes and seconds: a different time on each of 360,000 lines
const longClock = (i) => `${String(Math.floor(i / 3600) % 100).padStart(2, '0')}:${clock(i % 3600)}`;
// `text` cut so that a comma and the number `i` after it make `width` characters
const numbered = (text, i, width) => `${text.slice(0, Math.max(0, width - String(i).length - 1))}，${i}`;
// `width` characters of the phrases joined by commas, from the `i`th on
function say(phrases, i, width) {
  let out = phrases[i % phrases.length];
  for (let k = i + 1; out.length < width; k++) out += '，' + phrases[k % phrases.length];
  return out.slice(0, width);
}

// what is said on air, the anchor mentioned but never named
const SPEECH = [
  '家人们晚上好，欢迎来到直播间，今天主播给大家准备了福利',
  '关注主播，点点小红心，三分钟后开福袋',
  '这款冲锋衣充绒量两百克，今天专属价三百九十九',
  '主播身高一米六八，穿的是M码，宝宝们可以参考一下',
  '链接三号，库存不多了，喜欢的抓紧拍',
  '有宝宝问能不能机洗，可以的，冷水轻柔模式就行',
];
// the anchor's lines after "主播：", each starting with a word that is never a name
const HOST = [
  '家人们晚上好，欢迎来到直播间',
  '上链接，三号链接冲锋衣',
  '来来来，新进来的宝宝点个关注',
  '库存不多了，喜欢的抓紧拍',
  '今天这款羽绒服充绒量两百克',
  '三二一上车，专属价三百九十九',
  '老铁们 双击666',
  '准备开始抽福袋',
  '这个颜色是今年的新色',
  '宝宝们可以参考一下尺码表',
];
const ASSIST = ['三号链接已经上了，库存还有两百件', '福袋还有两分钟开', '新进来的宝宝点个关注', '拍下备注尺码'];
const VIEWER = ['主播，这件有大码吗', '想问主播身高多少', '谢谢主播，已拍', '三号链接还有吗', '已关注主播', '主播，能再讲讲面料吗'];

// A shape: `lines(width, count)` gives `count` lines about `width` characters long; `end` is what
// names the anchor and the shop; `width` is the line length of its 1 MiB text.
const SHAPES = [
  {
    name: 'transcript',
    width: 40,
    lines: (width, count) => Array.from({ length: count }, (_, i) => `${longClock(i)} ${say(SPEECH, i, width - 9)}`),
  },
  {
    name: 'dialogue',
    width: 24,
    lines: (width, count) =>
      Array.from({ length: count }, (_, i) => {
        if (i % 4 === 1) return `助播：${numbered(say(ASSIST, i, width - 3), i, width - 3)}`;
        if (i % 2 === 1) return `用户${100 + (i % 9000)}：${numbered(say(VIEWER, i, width - 7), i, width - 7)}`;
        return `主播：${numbered(say(HOST, i, width - 3), i, width - 3)}`;
      }),
  },
  {
    name: 'label on every line',
    width: 12,
    lines: (width, count) => Array.from({ length: count }, (_, i) => `主播：${numbered(say(HOST, i, width - 3), i, width - 3)}`),
  },
  { name: 'tab table', width: 80, lines: (width, count) => table('\t', width, count), end: TABLE_END('\t') },
  { name: 'CSV table', width: 80, lines: (width, count) => table(',', width, count), end: TABLE_END(',') },
  { name: 'Markdown table', width: 60, lines: (width, count) => markdownTable(width, count), end: MARKDOWN_END },
  {
    name: 'blanks around the label',
    width: 100,
    lines: (width, count) => {
      // blanks, tabs and full-width blanks, mixed by the line's number
      let line = 0;
      const run = (n) => Array.from({ length: n }, (_, j) => ' \t\u3000'[Math.floor(line / 3 ** (j % 10)) % 3]).join('');
      const k = Math.floor((width - 20) / 3);
      // The blanks split each line into cells, and a cell that is only a label makes a table's
      // header row: the line after one holds no name in any cell (blanks, the label, speech), and
      // the line with 本场主播 in a cell of its own follows a line of speech with no label.
      const kinds = [
        () => `${run(k)}主播${run(k)}：${run(k)}家人们晚上好`,
        () => `${run(k)}主播${run(2 * k)}`,
        () => `【主播】${'\u3000'.repeat(k)}，${run(2 * k)}宝宝们，今天的福利马上来`,
        () => numbered(fill('有宝宝问能不能机洗，可以的，冷水轻柔模式就行，', 3 * k), line, 3 * k),
        () => `${run(k)}本场主播${run(k)}，${run(k)}`,
        () => `${run(k)}主播${run(k)}主播${run(k)}主播${run(k)}`,
      ];
      return Array.from({ length: count }, (_, i) => {
        line = i;
        return kinds[i % kinds.length]();
      });
    },
  },
  {
    name: 'hostile lines',
    width: 40000,
    lines: (width, count) => {
      // each line a few characters shorter than the one before, so that no two are the same
      const kinds = [
        (w) => '主播' + ' '.repeat(w - 2),
        (w) => '00:02 主播' + '\t'.repeat(w - 10) + '小林',
        (w) => fill('主播：主播 主播\t主播，', w),
        (w) => fill('2026-03-14 本场主播 ' + ' '.repeat(64) + '，，；；||\t\t主播昵称：  ', w),
        (w) => fill('|｜/、；。·主播：', w),
        (w) => '【主播】' + '　'.repeat(w - 4),
        (w) => fill('主播晚上好家人们欢迎来到直播间今天给大家带来的是', w),
      ];
      return Array.from({ length: count }, (_, i) => kinds[i % kinds.length](width - i));
    },
  },
];

// Rows of a spreadsheet's broadcasts, the columns repeated to about `width` characters: a header
// row without 主播, then data rows whose note cell mentions 主播.
function table(sep, width, count) {
  const head = ['日期', '场次', '商品', '成交金额', '观看人数', '场观', 'GMV', '开播时间', '备注'];
  const cell = (c, i) =>
    [
      `2026-11-${String(1 + (i % 28)).padStart(2, '0')}`,
      `${['早场', '午场', '晚场'][i % 3]}${i}`,
      ['冬季羽绒服', '冲锋衣', '保暖内衣', '羊毛围巾'][(i + c) % 4],
      String(5000 + ((i * 37 + c) % 9000)),
      String(800 + ((i * 13 + c) % 700)),
      `${1 + (i % 9)}.${c % 10}万`,
      String(9000 + ((i * 53 + c) % 8000)),
      clock(20 * 60 + (i % 120)),
      ['多位观众夸主播讲得细', '关注主播的新客多', '福袋后掉人'][(i + c) % 3],
    ][c % head.length];
  let columns = head.length;
  while (Array.from({ length: columns }, (_, c) => cell(c, 0)).join(sep).length < width) columns++;
  const row = (i) => Array.from({ length: columns }, (_, c) => cell(c, i)).join(sep);
  // the columns again are "日期2", "场次2" …
  const title = (c) => head[c % head.length] + (c < head.length ? '' : Math.floor(c / head.length) + 1);
  const header = Array.from({ length: columns }, (_, c) => title(c)).join(sep);
  return [header, ...Array.from({ length: count - 1 }, (_, i) => row(i))];
}

// A Markdown table's rows of about `width` characters: every five lines a header row with 主播 and
// figures' columns and a rule row of one to five dashes in each cell, with colons or not (the
// first header cell and the dashes carry the number of the block, so that no two rows are the
// same); under them three rows that hold no name under 主播: a dash, an empty cell, and a row one
// cell short, in turns first under the rule row.
function markdownTable(width, count) {
  const figures = ['GMV', '观看人数', '场观', '成交金额', '点击率', '涨粉', '商品', '客单价'];
  const title = (c) => figures[c % figures.length] + (c < figures.length ? '' : Math.floor(c / figures.length) + 1);
  let columns = 2;
  while (`| 第1场 | 主播 | ${Array.from({ length: columns }, (_, c) => title(c)).join(' | ')} |`.length < width) columns++;
  const day = (n) => `2026-11-${String(1 + (n % 28)).padStart(2, '0')}`;
  const figuresOf = (n) => Array.from({ length: columns }, (_, c) => 1000 + ((n * 7919 + c * 104729) % 900000));
  const rows = [];
  for (let i = 0; rows.length < count; i++) {
    const rule = Array.from({ length: columns + 2 }, (_, c) => {
      const dashes = '-'.repeat(1 + (Math.floor(i / 5 ** (c % 7)) % 5));
      return [`:${dashes}:`, `:${dashes}`, dashes][(i + c) % 3];
    });
    const under = [
      `| ${day(3 * i)} | — | ${figuresOf(3 * i).join(' | ')} |`,
      `| ${day(3 * i + 1)} |  | ${figuresOf(3 * i + 1).join(' | ')} |`,
      `| ${day(3 * i + 2)} | ${figuresOf(3 * i + 2).join(' | ')} |`,
    ];
    rows.push(
      `| 第${i + 1}场 | 主播 | ${Array.from({ length: columns }, (_, c) => title(c)).join(' | ')} |`,
      `|${rule.join('|')}|`,
      ...[0, 1, 2].map((k) => under[(i + k) % 3]),
    );
  }
  return rows.slice(0, count);
}

// The shape's text of about `size` characters with lines of about `width`, its end last.
function text(shape, width, size) {
  const sample = shape.lines(width, 50);
  const count = Math.max(2, Math.round(size / ((sample.join('\n').length + 1) / sample.length)));
  return shape.lines(width, count).join('\n') + '\n' + (shape.end ?? HEADER) + '\n';
}

// The floor: the text split into lines, each searched once for the label. Its answers are summed
// into `sink` so that nothing is optimised away.
let sink = 0;
const scan = (t) => {
  for (const line of t.split(/\r\n|\r|\n/)) sink += line.indexOf('主播');
};

// A shape's three texts are timed in turns, ROUNDS rounds of `timeRuns` each, and each keeps the
// lowest median of its rounds and the worst read of all: a moment the machine is busy elsewhere
// then weighs on no one text of the three.
const ROUNDS = 5;
function timeInTurns(texts) {
  const out = texts.map(() => ({ median: Infinity, worst: 0, floor: Infinity }));
  for (let round = 0; round < ROUNDS; round++) {
    texts.forEach((t, i) => {
      const r = timeRuns(() => detectSessionMeta(t), { warm: 2, runs: 5 });
      const base = timeRuns(() => scan(t), { warm: 2, runs: 5 });
      out[i].median = Math.min(out[i].median, r.median);
      out[i].worst = Math.max(out[i].worst, r.worst);
      out[i].floor = Math.min(out[i].floor, base.median);
    });
  }
  return out.map((r, i) => ({ ...r, floor: Math.max(r.floor, (FLOOR_MS_PER_MIB * texts[i].length) / SIZE) }));
}

const f = (x) => x.toFixed(2);
const failures = [];
for (const shape of SHAPES) {
  const variants = [
    ['', shape.width, SIZE],
    [', lines twice as long', 2 * shape.width, 2 * SIZE],
    [', twice the lines', shape.width, 2 * SIZE],
  ].map(([label, width, size]) => ({ name: shape.name + label, text: text(shape, width, size) }));
  for (const { name, text: t } of variants) {
    const meta = detectSessionMeta(t);
    if (meta.anchor !== ANCHOR || meta.store !== STORE) {
      failures.push(`${name}: names anchor "${meta.anchor}" and shop "${meta.store}", not ${ANCHOR} and ${STORE}`);
    }
  }
  const times = timeInTurns(variants.map((v) => v.text));
  const one = times[0].median;
  variants.forEach(({ name, text: t }, i) => {
    const r = times[i];
    const ratio = r.median / r.floor;
    let line = `anchor reader, ${name} (${t.length} chars): median ${f(r.median)} ms, worst ${f(r.worst)} ms per read, floor ${f(r.floor)} ms, ${f(ratio)}x the floor`;
    if (i === 0) {
      if (ratio > MAX_OVER_FLOOR) failures.push(`${name}: ${f(ratio)}x its floor (at most ${MAX_OVER_FLOOR}x)`);
    } else {
      // a 1 MiB read quicker than its floor is timed as the floor: a few milliseconds of garbage
      // collection then weigh on no growth
      const growth = r.median / Math.max(one, times[0].floor);
      line += `, ${f(growth)}x the 1 MiB text`;
      if (growth > MAX_GROWTH) failures.push(`${name}: ${f(growth)}x the 1 MiB text (at most ${MAX_GROWTH}x)`);
    }
    console.log(line);
  });
}
for (const failure of failures) console.error(`anchor reader over its budget or misreading: ${failure}`);
process.exit(failures.length || !Number.isFinite(sink) ? 1 : 0);

// The shapes of text the broadcast header reader (web/core/session_meta.js detectSessionMeta) is
// timed on, shared by its benches in Node (bench/anchor_reader_bench.mjs) and in JavaScriptCore
// (bench/jsc/anchor_reader.mjs). Plain JavaScript with no Node module, so that it bundles for either.
// The shapes:
// - transcript: time-stamped speech lines of 40 characters ("00:00:12 家人们晚上好，…") that say 主播
//   now and then;
// - dialogue: "主播：…", "助播：…" and viewers' "用户123：…" lines of 24 characters, the viewers
//   talking to 主播;
// - distinct speakers' tags: lines of 24 characters, three in four started by a speaker's tag
//   against the label, each with a name of its own ("主播阿明春雨：…"), the fourth by a viewer's tag,
//   so that the text is a dialogue; the tags written once (a field of notes each: no name), and
//   each twice (a speaker's tag each, far apart: the first line names its tag's name);
// - label on every line: lines of 12 characters that each start "主播：" and go on with speech
//   ("主播：上链接，1234"), so that what the reader does per line shows;
// - label rows: rows of 12 characters pasted from a spreadsheet, each a header row "主播⇥场观" and
//   figures' cells, under the one before it;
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
// Every line differs from every other (by a number, a time, a name, its mix of blanks or its
// length), so that a reader that remembered a line it has seen would gain nothing.
// Nothing before a text's end names an anchor or a shop, but for the tags written twice: the speech
// and comments after a label start with words that are never a name, the spreadsheets' header rows
// have no 主播 column, and the Markdown table has no name under 主播. Each text ends with what does:
// a header line "日期：2026-12-15 主播：小林 店铺：鹿鸣旗舰店", or for the tables a header row with 主播
// and 店铺 columns (over a rule row in Markdown) and one data row. A shape's `anchor` and `store` are
// what the reader gives for its texts: 小林 and 鹿鸣旗舰店 unless the shape says otherwise.
export const SIZE = 1024 * 1024;
export const ANCHOR = '小林';
export const STORE = '鹿鸣旗舰店';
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

// A speaker's name of its own for each number: 阿 and three characters of 50, 125,000 names, none of
// them a stock word or holding the first character of a field's label.
const NAME_CHARS = '明亮春秋云山水月星花林雨雪风竹松梅兰菊桃李杏青红白金银玉珠晴朗安宁欣悦佳美丽琪瑶婷娜雅静怡涵萱彤芳思';
function tagName(n) {
  const c = (k) => NAME_CHARS[Math.floor(n / NAME_CHARS.length ** k) % NAME_CHARS.length];
  return `阿${c(2)}${c(1)}${c(0)}`;
}

// `count` lines of about `width` characters: every fourth a viewer's ("用户123：…"), the others a
// speaker's tag against the label with a name of its own, each name on `times` lines spread over the
// whole text (the first line's again halfway down when twice).
function distinctTags(width, count, times) {
  const tagged = count - Math.floor(count / 4);
  const names = Math.ceil(tagged / times);
  let k = 0;
  return Array.from({ length: count }, (_, i) => {
    if (i % 4 === 3) return `用户${100 + i}：${numbered(say(VIEWER, i, width - 9), i, width - 9)}`;
    const tag = `主播${tagName(k++ % names)}：`;
    return tag + numbered(say(HOST, i, width - tag.length), i, width - tag.length);
  });
}

// A shape: `lines(width, count)` gives `count` lines about `width` characters long; `end` is what
// names the anchor and the shop; `width` is the line length of its 1 MiB text.
export const SHAPES = [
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
  { name: "distinct speakers' tags", width: 24, lines: (width, count) => distinctTags(width, count, 1) },
  {
    name: "distinct speakers' tags, each twice",
    width: 24,
    lines: (width, count) => distinctTags(width, count, 2),
    anchor: tagName(0),
  },
  {
    name: 'label on every line',
    width: 12,
    lines: (width, count) => Array.from({ length: count }, (_, i) => `主播：${numbered(say(HOST, i, width - 3), i, width - 3)}`),
  },
  {
    name: 'label rows',
    width: 12,
    lines: (width, count) =>
      Array.from({ length: count }, (_, i) => {
        let row = '主播\t场观';
        for (let c = 0; row.length < width; c++) row += `\t${i + c}`;
        return row;
      }),
    end: TABLE_END('\t'),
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
export function text(shape, width, size) {
  const sample = shape.lines(width, 50);
  const count = Math.max(2, Math.round(size / ((sample.join('\n').length + 1) / sample.length)));
  return shape.lines(width, count).join('\n') + '\n' + (shape.end ?? HEADER) + '\n';
}

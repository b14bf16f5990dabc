// The broadcast header of a text (back-end figures, a transcript or a report): the date, the shop
// and the anchor, each empty when the text does not name it. Also the one reading of a calendar
// day that every date reader of the page shares.

const DATE = /(20\d{2})[-/年](\d{1,2})[-/月](\d{1,2})日?/g;
const STORE = /([\u4e00-\u9fa5A-Za-z0-9]{2,16})(旗舰店|专营店|专卖店|企业店)/;

const pad2 = (s) => String(s).padStart(2, '0');
const DAYS_IN_MONTH = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const leapYear = (y) => y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0);

// Whether year, month and day (numbers or digit texts) name a day that exists. Without a year a
// month and day are read as in a leap year, so "02-29" stands.
export function isCalendarDay(year, month, day) {
  const y = year === undefined ? 2000 : Number(year);
  const m = Number(month);
  const d = Number(day);
  if (!Number.isInteger(y) || !Number.isInteger(m) || !Number.isInteger(d) || m < 1 || m > 12 || d < 1) return false;
  return d <= (m === 2 && leapYear(y) ? 29 : DAYS_IN_MONTH[m - 1]);
}

// The first match of a global pattern whose day exists: `dayOf(match)` gives [year, month, day]
// (year undefined when the shape has none). null when there is none.
export function firstRealDay(text, pattern, dayOf) {
  if (typeof text !== 'string' || !text) return null;
  pattern.lastIndex = 0;
  for (const m of text.matchAll(pattern)) if (isCalendarDay(...dayOf(m))) return m;
  return null;
}

// "YYYY-MM-DD" of the first date written as 2026-10-19, 2026/10/19 or 2026年10月19日 that
// exists ("2026-02-30" is none); "" when none.
export function dateFromText(text) {
  const m = firstRealDay(text, DATE, (g) => [g[1], g[2], g[3]]);
  return m ? `${m[1]}-${pad2(m[2])}-${pad2(m[3])}` : '';
}

// --- the anchor ---
//
// A text names its broadcast's anchor in a header field, never in what is said on air. The reader
// looks at the text's shape first, then at each line's:
// - Speech names nobody: a line that starts with a clock time ("00:02", "[00:00:05]",
//   "00:00:01-00:00:04"), the text lines of a subtitle block (under "00:00:01,000 --> …"), and, in
//   a dialogue (two or more lines start with "主播："), the lines "主播：" starts. Inside speech
//   only a self-introduction ("我是今天的主播小林") and a speaker tag that carries the name
//   ("00:12 主播小林：…") name the anchor.
// - A header field does: a label ("主播", "本场主播", "主播昵称", "【主播】" …) set apart from
//   the words before it, then a colon, blanks or a tab, then the name: 2 to 12 Chinese characters,
//   Latin letters, digits or "_" (single blanks inside a Latin name), an "@" before it dropped.
//   The name ends the field when the line ends or a separator, a bracket, or another field, a shop
//   or a date follows it; a short name (up to four Chinese characters, or a Latin name) may also
//   be followed by other words ("主播：小周，今天主推冲锋衣").
// - "主播" written straight against a name ("主播阿舟。") names only a short name that ends the
//   field, that a blank sets apart from what follows ("主播阿舟 冬季上新") or that a colon follows
//   (a speaker's tag "主播小林："); a comma goes on with speech ("主播说了，今天全场包邮").
// - A pasted table whose header row has the cell "主播" names the cell under it.
// - No name is, or begins with, one of the words of NOT_A_NAME.
// The first line that names an anchor gives it. Each step looks at a bounded stretch around one
// "主播", or at each character once: reading is linear in the text's length.

// Words that are never a name, nor the start of one.
const NOT_A_NAME = {
  // what a broadcast greets, addresses and answers with
  greeting: ['晚上好', '早上好', '下午好', '中午好', '大家好', '你好', '哈喽', '哈啰', '欢迎', '家人们', '宝宝们', '宝子们', '姐妹们', '朋友们', '亲们', '好的', '对的', '是的', '来了', '谢谢', '感谢'],
  // a header's fields: after a name, one of them starts the next field
  field: ['主播', '店铺', '店名', '日期', '时间', '时长', '场控', '中控', '助播', '副播', '运营', '客服', '投放', '场次', '直播', '平台', '粉丝', '昵称'],
  // a title's promotional words
  title: ['同款', '推荐', '福利', '专场', '专属', '秒杀', '上新', '新品', '限时', '爆款', '特价', '优惠', '包邮', '福袋', '对比'],
  // speech's pointing, time and talking words
  speech: ['这', '那', '今天', '今晚', '明天', '现在', '马上', '刚才', '说', '给', '在'],
  // Latin words, matched whole
  latin: ['hello', 'hi', 'ok'],
};
// the Chinese words by their first character
const STOCK = new Map();
for (const w of [...NOT_A_NAME.greeting, ...NOT_A_NAME.field, ...NOT_A_NAME.title, ...NOT_A_NAME.speech]) {
  STOCK.set(w[0], [...(STOCK.get(w[0]) ?? []), w]);
}

const LABEL = '主播';
// words before the label that belong to it ("本场主播")
const LABEL_BEFORE = ['本场', '本期', '本次', '今日', '今天', '今晚', '当班', '值班', '带货', '出镜'];
// a field of the anchor's after the label ("主播昵称：", "主播ID ")
const FIELD_WORD = '(?:昵称|名称|姓名|名字|账号|ID|id|名)';
const FIELD_AFTER = new RegExp(`${FIELD_WORD}(?=[ \\t\\u3000：:】\\]])`, 'y');
// a table's header cell (between tabs, blanks around it)
const LABEL_CELL = new RegExp(`(?<=^|\\t)[ ]{0,3}(?:本场|本期)?主播${FIELD_WORD}?[ ]{0,3}(?=\\t|$)`);
// "我是主播", "我是今天的主播", "我是本场主播"
const SELF_INTRO = /我是(?:[\u4e00-\u9fa5]{1,3}的|本场|本期|今天|今晚)?$/;
// a clock time or a range of two at a line's start, and the blanks after it
const TIME = '[[(【（]?\\d{1,2}:\\d{2}(?::\\d{2})?(?:[.,]\\d{1,3})?[\\])】）]?';
const TIME_STAMP = new RegExp(`[ \\t\\u3000]*${TIME}(?:[ \\t]*(?:-->|-|~|～|—|–|至)[ \\t]*${TIME})?[ \\t\\u3000]*`, 'y');
const SUBTITLE_TIME = /^[ \t\u3000]*\d{1,2}:\d{2}(?::\d{2})?(?:[.,]\d{1,3})?[ \t]*-->/;
const DIALOGUE_TAG = /^[ \t\u3000]*主播[：:]/;
// another field, a shop or a date, where a name's field ends
const NEXT_LABEL = /[\u4e00-\u9fa5A-Za-z]{1,6}[：:]/y;
const NEXT_SHOP = /[\u4e00-\u9fa5A-Za-z0-9]{2,16}(?:旗舰店|专营店|专卖店|企业店)/y;
const NEXT_DATE = /\d{4}[-/年.]\d{1,2}|\d{1,2}月\d{1,2}日/y;

const isBlank = (c) => c === ' ' || c === '\t' || c === '\u3000';
const isHan = (c) => c >= '\u4e00' && c <= '\u9fa5';
const isLatin = (c) => (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
const isNameChar = (c) => isHan(c) || isLatin(c) || (c >= '0' && c <= '9') || c === '_';
const SEPARATORS = new Set(['|', '｜', '/', '、', '；', ';', '。', '·', '\t']);
const BRACKETS = new Set(['（', '(', '【', '[', '）', ')', '】', ']', '《', '》', '「', '」']);
const COLONS = new Set(['：', ':']);
const COMMAS = new Set(['，', ',']);
const endsField = (c) => c === undefined || SEPARATORS.has(c) || BRACKETS.has(c);

const skipBlanks = (line, i) => {
  while (i < line.length && isBlank(line[i])) i++;
  return i;
};
const matchesAt = (re, line, i) => {
  re.lastIndex = i;
  return re.test(line);
};

// Whether a name is no name: a stock word or a phrase that begins with one, or digits alone.
function stockWord(name) {
  if (/^[\d_ ]+$/.test(name)) return true;
  if (/^[A-Za-z0-9_ ]+$/.test(name)) return NOT_A_NAME.latin.includes(name.toLowerCase());
  return (STOCK.get(name[0]) ?? []).some((w) => name.startsWith(w));
}

const shortName = (name) => /^[\u4e00-\u9fa5]{2,4}$/.test(name) || /^[A-Za-z][A-Za-z0-9_ ]{1,11}$/.test(name);

// The name that starts at `i` (after one "@"), read up to one character past 12: [name, end].
function nameAt(line, i) {
  if (line[i] === '@' || line[i] === '＠') i++;
  const start = i;
  while (i < line.length && i - start <= 12) {
    if (isNameChar(line[i])) i++;
    // a single blank inside a Latin name ("Lily Wang")
    else if (line[i] === ' ' && i > start && isLatin(line[i - 1]) && isLatin(line[i + 1] ?? '')) i++;
    else break;
  }
  return [line.slice(start, i), i];
}

// What follows a name that ends before `i`: 'end' (the field ends: the line's end, a separator, a
// bracket, or a blank or comma and then another field, a shop or a date), 'tag' (a colon: a
// speaker's tag) or 'words'.
function afterName(line, i) {
  const c = line[i];
  if (endsField(c)) return 'end';
  if (COLONS.has(c)) return 'tag';
  if (!isBlank(c) && !COMMAS.has(c)) return 'words';
  let j = skipBlanks(line, i);
  if (COMMAS.has(line[j])) j = skipBlanks(line, j + 1);
  if (endsField(line[j])) return 'end';
  if (NOT_A_NAME.field.some((w) => line.startsWith(w, j))) return 'end';
  return matchesAt(NEXT_LABEL, line, j) || matchesAt(NEXT_SHOP, line, j) || matchesAt(NEXT_DATE, line, j) ? 'end' : 'words';
}

// The anchor the label "主播" at `at` of a line names, "" when none. In `speech` only a
// self-introduction and a speaker's tag at the words' start (`content`) name one.
function anchorAtLabel(line, at, speech, content) {
  let from = at;
  let intro = false;
  if (isHan(line[at - 1] ?? '')) {
    // the label stands apart from the words before it ("关注主播", "帮主播" label nothing), or
    // words of its own come first ("本场主播"), or it introduces the speaker ("我是主播")
    intro = SELF_INTRO.test(line.slice(Math.max(0, at - 6), at));
    const prefix = intro ? '' : LABEL_BEFORE.find((w) => line.startsWith(w, at - w.length));
    if (!intro && (!prefix || isHan(line[at - prefix.length - 1] ?? ''))) return '';
    if (prefix) from = at - prefix.length;
  }
  const prev = line[from - 1];
  const bracketed = prev === '【' || prev === '[';
  let i = at + LABEL.length;
  if (matchesAt(FIELD_AFTER, line, i)) i = FIELD_AFTER.lastIndex;
  const labelEnd = i;
  i = skipBlanks(line, i);
  if (COLONS.has(line[i]) || (bracketed && (line[i] === '】' || line[i] === ']'))) {
    i = skipBlanks(line, i + 1);
    if (COLONS.has(line[i])) i = skipBlanks(line, i + 1);
  }
  const glued = i === labelEnd;
  const [name, end] = nameAt(line, i);
  if (name.length < 2 || name.length > 12 || stockWord(name)) return '';
  const next = afterName(line, end);
  const short = shortName(name);
  if (intro) return short || (!glued && next === 'end') ? name : '';
  if (speech) return glued && from === content && short && next === 'tag' ? name : '';
  // a blank ends the field too ("主播阿舟 冬季上新"); a comma goes on with speech ("主播说了，…")
  if (glued) return short && (next !== 'words' || isBlank(line[end])) ? name : '';
  if (next === 'tag') return '';
  return next === 'end' || short ? name : '';
}

// The column of a pasted table's header row ("日期⇥主播⇥店铺") that holds the anchor, -1 when none.
function labelColumn(line) {
  const m = LABEL_CELL.exec(line);
  if (!m || !line.includes('\t')) return -1;
  let column = 0;
  for (let i = line.indexOf('\t'); i >= 0 && i < m.index; i = line.indexOf('\t', i + 1)) column++;
  return column;
}

// The name in a table's cell, "" when the cell holds none.
function cellName(cell) {
  const value = (cell ?? '').trim();
  const [name, end] = nameAt(value, 0);
  return end === value.length && name.length >= 2 && name.length <= 12 && !stockWord(name) ? name : '';
}

// The anchor the first line that names one gives, "" when none does.
function anchorOf(text) {
  const lines = text.split(/\r\n|\r|\n/);
  let tags = 0;
  for (const line of lines) if (DIALOGUE_TAG.test(line) && ++tags > 1) break;
  const dialogue = tags > 1;
  let subtitle = false;
  let column = -1;
  for (const line of lines) {
    if (!line.trim()) {
      subtitle = false;
      continue;
    }
    if (column >= 0) {
      const name = cellName(line.split('\t')[column]);
      column = -1;
      if (name) return name;
    }
    // the lines under a subtitle's time line, not the time line itself, are its text
    const inSubtitle = subtitle;
    if (SUBTITLE_TIME.test(line)) subtitle = true;
    if (!line.includes(LABEL)) continue;
    const stamped = matchesAt(TIME_STAMP, line, 0);
    const content = stamped ? TIME_STAMP.lastIndex : 0;
    const speech = stamped || inSubtitle || (dialogue && DIALOGUE_TAG.test(line));
    for (let at = line.indexOf(LABEL); at >= 0; at = line.indexOf(LABEL, at + LABEL.length)) {
      const name = anchorAtLabel(line, at, speech, content);
      if (name) return name;
    }
    // a table's header row: the anchor is under its label
    if (!speech) column = labelColumn(line);
  }
  return '';
}

export function detectSessionMeta(text) {
  const meta = { date: '', store: '', anchor: '' };
  if (typeof text !== 'string' || !text) return meta;
  meta.date = dateFromText(text);
  meta.anchor = anchorOf(text);
  const store = STORE.exec(text);
  if (store) meta.store = store[1].trim() + store[2];
  return meta;
}

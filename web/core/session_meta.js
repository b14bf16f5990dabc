// The broadcast header of a text (back-end figures, a transcript or a report): the date, the shop
// and the anchor, each empty when the text does not name it. Also the one reading of a calendar
// day that every date reader of the page shares.

const DATE = /(20\d{2})[-/年](\d{1,2})[-/月](\d{1,2})日?/g;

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

// --- the anchor and the shop ---
//
// A text names its broadcast's anchor and shop in a header, never in what is said on air or in a
// live title's words; no name is better than a wrong one. The reader looks at the text's shape
// first, then at each line's:
// - Speech names nobody: a line that starts with a clock time ("00:02", "[00:00:05]",
//   "00:00:01-00:00:04"), the text lines of a subtitle block (under "00:00:01,000 --> …"), and, in
//   a dialogue (two or more lines start with "主播：", or one starts with a viewer's tag or a
//   helper's tag with a Chinese id), the lines a speaker's tag starts. A viewer's tag is 用户, 观众,
//   网友 or 评论 with or without an id, or 粉丝, 游客 or "@" with one, the id Latin letters, digits and
//   "_" or a short Chinese name after an optional blank ("用户123：", "观众小红：", "用户 小红：",
//   "粉丝123："); a Chinese id is no stock word nor a field of theirs ("观众人数：", "用户画像：",
//   "客服电话：" and "粉丝：3.2万" are a header's fields). A helper's tag with such an id ("助播小美：",
//   "场控小周：") is another speaker's; a helper's field that holds a name ("助播：糖糖") is a header's.
//   Inside speech only a self-introduction ("我是今天的主播小林", "主播：我是小鹿") names the anchor.
//   A self-introduction never names a relation or a helper ("我是主播的妹妹", "我是主播助理小林",
//   "我是主播阿花老公"), and never on a line that a viewer's or another speaker's tag starts
//   ("用户123：", "助播：", "助播小美：", "00:05 说话人1："; a header's field such as "日期：" is no
//   such tag).
// - "主播" written against a name and a colon at the start of a line's words ("主播小林：…", after a
//   time stamp too) is a speaker's tag and names the name only when the same tag starts two or more
//   lines; written once it is a field of notes ("主播表现：很好") and names nobody, and so is one
//   whose colon ends its line, heading a list ("主播问题："), however often it repeats.
// - A word that follows the label and, in the same way (glued or after a blank), another role's
//   label somewhere in the text ("主播状态：" and "场控状态：", "主播 得分 9" and "场控 得分 8") is the
//   name of a field of several roles: never a name, nor a helper's id, on any line.
// - A bracket tag "[主播]" or "【主播】" (both forms counted together) that starts two or more lines
//   is the anchor's speaker's tag and its lines are speech; written once it is a label
//   ("【主播】糖糖").
// - A header line holds, besides the anchor's label, another field ("店铺：", "场控 阿杰" …, set
//   apart from the words before it), a date ("2026-03-14", "5月12日"), a shop or a "|"; or it is
//   only the label and the name ("主播：小林", "【主播】小林", "主播（小林）。"), symbols aside.
// - A label ("主播", "本场主播", "主播昵称", "【主播】" …) set apart from the words before it, then a
//   colon, blanks, a tab or a bracket, then the name: 2 to 12 Chinese characters, Latin letters,
//   digits or "_" (a single blank, "-" or "." inside a Latin name), an "@" before it dropped, never
//   cut from a longer run. The name ends at the line's end, a separator, a bracket note, or another
//   field, a shop or a date. On a header line a short name (up to four Chinese characters, or a
//   Latin name) may also be followed by other words; on any other line only by a blank and words
//   ("主播 阿花 今天上新"), never by a comma ("主播：小周，今天主推冲锋衣"), and after a blank alone
//   only a short name is one ("主播 穿的什么码").
// - "主播" written straight against a name ("主播阿舟") otherwise names a short name that a blank or
//   the field's end follows, only as its own token on a header line ("岩序旗舰店 主播阿舟 冬季上新",
//   never "场控：主播喝口水" or "今晚主播亲自试穿").
// - A pasted table's row (cells split by tabs, "|", commas or wide blanks; empty cells at its end,
//   copied from empty columns, do not count in its width) with a cell "主播" reads two ways: as a
//   header row, naming the cell under the label in the next row of the same width (past a rule
//   row), and as a row of fields, naming the cell after the label. Its shape decides first: it is
//   only a header row when it is no run of label and value pairs, when a Markdown rule row ("|-|",
//   "| :-: |") is under it, when a field's or a role's label stands where a value would
//   ("主播⇥品类⇥时段⇥场控"), or when the row under it holds a figure (a number, with or without 万,
//   w, % or ¥, or a clock time) where a key would ("主播⇥城市⇥粉丝量⇥等级⏎小林⇥杭州⇥1.2万⇥A"); over a
//   rule row it is a row of fields when a field's or a role's label stands under the label
//   ("| 主播 | 小林 |⏎|---|---|⏎| 场控 | 阿杰 |"). Otherwise the name one reading gives, or both
//   alike, is the anchor, and two different names are nobody ("主播⇥备注⏎小林⇥新人"). A cell gives a
//   name only when the whole cell is one: never empty, a dash, a figure, a field's label, a stock
//   word or a figure's column title such as GMV or 场观.
// - No name is, or begins with, one of the words of NOT_A_NAME (a note's field, a verdict and a
//   placeholder among them: "主播：状态一般", "主播：暂无", "店铺：未绑定"), nor begins with a digit
//   ("3万", "2h").
// - A competitor's or a benchmark's field ("竞品：", "对标账号：", up to a separator or the line's
//   end) names neither the anchor nor the shop; a "店铺：" field elsewhere still gives the shop.
// The first line that names an anchor gives it. A shop is a "店铺：" field's value, else a name
// before 旗舰店/专营店/专卖店/企业店 whose run begins set apart and with no stock word: the first line
// with such a field gives it, else the first line that names one by its kind; never a line that a
// viewer's or another speaker's tag starts, nor one the anchor's tag starts in speech or as a
// speaker's tag. Each step looks at a bounded stretch around one label or suffix, or at each
// character once, and the words after the labels are gathered in one pass over the lines: reading
// is linear in the text's length.

// Words that are never a name, nor the start of one, nor of a shop's name. No word begins with
// another of the list.
const NOT_A_NAME = {
  // what a broadcast greets, addresses and answers with
  greeting: [
    '晚上好', '早上好', '下午好', '中午好', '大家好', '你好', '哈喽', '哈啰', '哈哈', '嗯', '好嘞', '欢迎',
    '家人们', '宝宝们', '宝子们', '姐妹们', '朋友们', '老铁', '各位', '亲', '咱们', '我们', '好的', '对的',
    '是的', '来了', '来来来', '谢谢', '感谢',
  ],
  // a header's fields
  field: ['主播', '店铺', '店名', '日期', '时间', '时长', '场控', '中控', '助播', '副播', '运营', '客服', '投放', '场次', '直播', '平台', '粉丝', '昵称', '房间'],
  // a live title's promotional words
  title: ['同款', '推荐', '福利', '专场', '专属', '秒杀', '上新', '新品', '限时', '爆款', '特价', '优惠', '包邮', '福袋', '对比', '复盘', '力荐', '宠粉'],
  // speech's pointing, time and talking words, and the live room's calls
  speech: [
    '这', '那', '今天', '今晚', '明天', '现在', '马上', '刚才', '说', '给', '在', '上链接', '链接', '上车', '三二一',
    '冲', '开始', '开播', '下播', '准备', '库存', '拍', '新人', '本店', '的',
  ],
  // the column titles of a table of a broadcast's figures (在线 begins with 在)
  figure: ['成交', '支付金额', '销售额', '观看', '场观', '点赞', '转化', '点击率', '退款率', '曝光', '评论', '涨粉', '商品', '标题', '客单价'],
  // who a speaker is to the anchor: a helper or a relation
  role: ['助理', '助手', '小助手', '老公', '老婆', '爸爸', '妈妈', '哥哥', '姐姐', '弟弟', '妹妹'],
  // the fields of a reviewer's notes on a role ("主播状态：", "主播：状态一般")
  note: ['表现', '状态', '话术', '评分', '建议', '节奏', '问题', '得分', '配合', '亮点', '不足', '总结', '点评', '心态', '心情', '情绪', '精神', '控场'],
  // a reviewer's verdicts
  verdict: [
    '一般', '还行', '不错', '很好', '良好', '偏慢', '偏快', '太快', '太慢', '及格', '不及格', '合格', '优秀', '较好', '较差',
    '很差', '正常', '稳定', '欠佳',
  ],
  // what stands in a field that holds no name
  placeholder: ['暂无', '未知', '未填写', '未绑定', '未定', '待定', '待补充', '待确认', '不详', '替班', '轮播', '请假', '缺席', '空缺'],
  // Latin words, matched whole
  latin: ['hello', 'hi', 'ok', 'gmv', 'gpm'],
};
// the Chinese words by their first character
const STOCK = new Map();
for (const [kind, words] of Object.entries(NOT_A_NAME)) {
  if (kind === 'latin') continue;
  for (const w of words) STOCK.set(w[0], [...(STOCK.get(w[0]) ?? []), w]);
}
const startsStock = (run) => (STOCK.get(run[0]) ?? []).some((w) => run.startsWith(w));

const LABEL = '主播';
// the shop's own fields
const SHOP_LABELS = ['店铺名称', '店铺', '店名'];
// a header's other fields, set apart from the words before them and followed by a colon or a blank
const FIELD_LABELS = [...SHOP_LABELS, '日期', '时间', '时长', '场次', '场控', '中控', '助播', '副播', '运营', '客服', '投放', '平台', '粉丝', '直播间', '房间号'];
const FIELDS = FIELD_LABELS.join('|');
// a field label anywhere on a line; whether it is set apart and followed by a colon, a blank or a
// closing bracket is looked at by hand (fieldOnLine), with no lookbehind in the pattern
const FIELD_ON_LINE = new RegExp(FIELDS, 'g');
// where a field label and its colon begin, a name before them ends ("主播：小林场控：阿强")
const FIELD_COLON = new RegExp(`(?:${FIELDS}|${LABEL})[ \\t\\u3000]*[：:]`, 'y');
// (by their codes: the paths every line takes read a character's code, which makes no string)
const FIELD_FIRST_CODE = new Set([...FIELD_LABELS, LABEL].map((w) => w.charCodeAt(0)));
// a date with or without its year
const DATE_SHAPE = '\\d{4}[-/.年]\\d{1,2}[-/.月]\\d{1,2}|\\d{1,2}月\\d{1,2}[日号]';
const DATE_ON_LINE = new RegExp(DATE_SHAPE);
// words before the label that belong to it ("本场主播")
const LABEL_BEFORE = ['本场', '本期', '本次', '今日', '今天', '今晚', '当班', '值班', '带货', '出镜'];
// a field of the anchor's after the label ("主播昵称：", "主播ID ")
const FIELD_WORD = '(?:昵称|名称|姓名|名字|账号|ID|id|名)';
const FIELD_AFTER = new RegExp(`${FIELD_WORD}(?=[ \\t\\u3000：:】\\]])`, 'y');
// a table's cell that is the label
const LABEL_CELL = new RegExp(`^(?:本场|本期)?主播${FIELD_WORD}?$`);
const LABEL_CELL_AFTER = new RegExp(FIELD_WORD, 'y');
// "我是主播", "我是今天的主播", "我是本场主播"
const SELF_INTRO = /我是(?:[\u4e00-\u9fa5]{1,3}的|本场|本期|今天|今晚)?$/;
// a clock time or a range of two at a line's start, and the blanks after it
const TIME = '[[(【（]?\\d{1,2}:\\d{2}(?::\\d{2})?(?:[.,]\\d{1,3})?[\\])】）]?';
const TIME_STAMP = new RegExp(`[ \\t\\u3000]*${TIME}(?:[ \\t]*(?:-->|-|~|～|—|–|至)[ \\t]*${TIME})?[ \\t\\u3000]*`, 'y');
const SUBTITLE_TIME = /^[ \t\u3000]*\d{1,2}:\d{2}(?::\d{2})?(?:[.,]\d{1,3})?[ \t]*-->/;
// a speaker's tag at a line's start: the anchor's, or a viewer's ("用户123：", "网友A：", "观众小红：",
// "粉丝123："; 粉丝, 游客 and "@" only with an id)
const DIALOGUE_TAG = /^[ \t\u3000]*主播[：:]/;
const VIEWERS = '用户|观众|网友|评论';
const ID_VIEWERS = '粉丝|游客|[@＠]';
// a short Chinese id after a viewer's or a helper's tag: no stock word, nor the start of a field of
// theirs ("观众人数：", "用户画像：", "客服电话：" are fields). No word begins with another.
const HAN_ID = '[\\u4e00-\\u9fa5]{2,4}';
const TAG_FIELDS = [
  '人数', '画像', '数量', '占比', '来源', '性别', '年龄', '地域', '分布', '互动', '留言', '反馈', '评价', '停留', '增长',
  '活跃', '弹幕', '提问', '电话', '微信', '手机', '人员', '负责人', '团队', '名单', '排班', '账号', '姓名', '名字', '名称',
];
const VIEWER_TAG = new RegExp(
  `^[ \\t\\u3000]*(?:(?:${VIEWERS})[ \\t\\u3000]?[A-Za-z0-9_]{0,16}|(?:${ID_VIEWERS})[A-Za-z0-9_]{1,16}|(?:${VIEWERS}|${ID_VIEWERS})[ \\t\\u3000]?(${HAN_ID}))[ \\t\\u3000]*[：:]`,
);
// the tag of a viewer or of a speaker other than the anchor where a line's words begin ("用户123：",
// "助播：", "助播小美：", "说话人 1："); a helper's role is a header's field as well ("场控：阿杰｜店铺：…")
const ROLES = '助播|副播|场控|中控|运营|客服';
const OTHER_TAG = new RegExp(
  `(?:(?:${VIEWERS}|说话人|(${ROLES}))[ \\t\\u3000]?[A-Za-z0-9_]{0,16}|(?:${ID_VIEWERS})[A-Za-z0-9_]{1,16}|(?:${VIEWERS}|${ID_VIEWERS}|(${ROLES}))([ \\t\\u3000]?)(${HAN_ID}))[ \\t\\u3000]*[：:]`,
  'y',
);
// a helper's tag with a Chinese id at a line's start ("助播小美："): another speaker's line
const HELPER_TAG = new RegExp(`^[ \\t\\u3000]*(?:${ROLES})([ \\t\\u3000]?)(${HAN_ID})[ \\t\\u3000]*[：:]`);
// the anchor's label and the helpers' roles, where a field's name of several roles follows them
const ROLE_LABELS = new RegExp(`${LABEL}|${ROLES}`, 'g');
// a competitor's or a benchmark's field ("竞品：", "对标账号：") and where its value ends
const RIVAL = /(?:竞品|对标|竞对|同行|友商)[\u4e00-\u9fa5A-Za-z]{0,4}?[ \t\u3000]*[：:]/g;
const RIVAL_ENDS = new Set(['|', '｜', '；', ';', '。', '\t']);
const RIVAL_FIRST = /竞品|对标|竞对|同行|友商/;
// another field, a shop or a date, where a name's field ends
const NEXT_LABEL = /[\u4e00-\u9fa5A-Za-z]{1,6}[：:]/y;
const NEXT_DATE = new RegExp(DATE_SHAPE, 'y');
// a shop: the "店铺：" field, or a name before the kind of shop
// (set apart from the words before it: looked at by hand in fieldShopOn)
const SHOP_FIELD = new RegExp(`(?:${SHOP_LABELS.join('|')})[ \\t\\u3000]*[：:][ \\t\\u3000]*`, 'g');
const SHOP_KINDS = ['旗舰店', '专营店', '专卖店', '企业店'];
const SHOP_KIND = new RegExp(SHOP_KINDS.join('|'), 'g');
const SHOP_MAX = 16;

const isBlank = (c) => c === ' ' || c === '\t' || c === '\u3000';
const isHan = (c) => c >= '\u4e00' && c <= '\u9fa5';
const isLatin = (c) => (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
const isShopChar = (c) => isHan(c) || isLatin(c) || (c >= '0' && c <= '9');
const isNameChar = (c) => isShopChar(c) || c === '_';
// the same by a character's code
const isLatinCode = (k) => (k >= 65 && k <= 90) || (k >= 97 && k <= 122);
const isNameCode = (k) => (k >= 0x4e00 && k <= 0x9fa5) || isLatinCode(k) || (k >= 48 && k <= 57) || k === 95;
const SEPARATORS = new Set(['|', '｜', '/', '、', '；', ';', '。', '·', '\t']);
const OPENING = new Map([['（', '）'], ['(', ')'], ['【', '】'], ['[', ']'], ['《', '》'], ['「', '」']]);
const BRACKETS = new Set([...OPENING.keys(), ...OPENING.values()]);
const COLONS = new Set(['：', ':']);
const COMMAS = new Set(['，', ',']);
const endsField = (c) => c === undefined || SEPARATORS.has(c) || BRACKETS.has(c);
// what sets a shop's name apart from the words before it
const shopApart = (c) => c === undefined || isBlank(c) || SEPARATORS.has(c) || BRACKETS.has(c) || COMMAS.has(c) || COLONS.has(c);

const skipBlanks = (line, i) => {
  for (let k = line.charCodeAt(i); k === 32 || k === 9 || k === 0x3000; k = line.charCodeAt(++i));
  return i;
};
const matchesAt = (re, line, i) => {
  re.lastIndex = i;
  return re.test(line);
};
const fieldColonAt = (line, i) => FIELD_FIRST_CODE.has(line.charCodeAt(i)) && matchesAt(FIELD_COLON, line, i);
// set apart from the words before it: at the line's start, or after a character no name holds
const apartAt = (line, i) => i === 0 || !isNameChar(line[i - 1]);

// Whether a line holds another field: a field label set apart from the words before it and followed
// by a colon (blanks between), a blank, or, inside brackets ("【场控】"), the closing bracket.
function fieldOnLine(line) {
  FIELD_ON_LINE.lastIndex = 0;
  for (let m; (m = FIELD_ON_LINE.exec(line)); ) {
    const at = m.index;
    const end = at + m[0].length;
    if (!apartAt(line, at)) continue;
    const next = line[end];
    if (isBlank(next) || COLONS.has(line[skipBlanks(line, end)])) return true;
    if ((next === '】' || next === ']') && (line[at - 1] === '【' || line[at - 1] === '[')) return true;
  }
  return false;
}

// Whether a run is no name: too short or long, begun by a digit (a figure: "3万", "2h", "100单"),
// a stock word or a phrase that begins with one.
function notAName(name) {
  if (name.length < 2 || name.length > 12 || /^\d/.test(name) || /^[_ .-]+$/.test(name)) return true;
  if (/^[A-Za-z0-9_ .-]+$/.test(name)) return NOT_A_NAME.latin.includes(name.toLowerCase());
  return startsStock(name);
}

const shortName = (name) => /^[\u4e00-\u9fa5]{2,4}$/.test(name) || /^[A-Za-z][A-Za-z0-9_ .-]{1,11}$/.test(name);

// The name that starts at `i` (after one "@"), read up to one character past 12, so that a longer
// run is seen as one: [name, end]. It ends where another field label and its colon begin.
function nameAt(line, i) {
  if (line.charCodeAt(i) === 64 || line.charCodeAt(i) === 0xff20) i++;
  const start = i;
  while (i < line.length && i - start <= 12) {
    const k = line.charCodeAt(i);
    if (isNameCode(k)) {
      if (i > start && fieldColonAt(line, i)) break;
      i++;
    } else if ((k === 32 || k === 45 || k === 46) && i > start && isLatinCode(line.charCodeAt(i - 1)) && isLatinCode(line.charCodeAt(i + 1))) i++;
    else break;
  }
  return [line.slice(start, i), i];
}

// What follows a name that ends before `i`: 'end' (the field ends: the line's end, a separator, a
// bracket, another field's label and colon, or a blank or comma and then another field, a shop or
// a date), 'tag' (a colon: a speaker's tag), 'blank' or 'comma' (then other words) or 'words'.
function afterName(line, i) {
  const c = line[i];
  if (endsField(c) || fieldColonAt(line, i)) return 'end';
  if (COLONS.has(c)) return 'tag';
  if (!isBlank(c) && !COMMAS.has(c)) return 'words';
  let j = skipBlanks(line, i);
  const comma = COMMAS.has(line[j]);
  if (comma) j = skipBlanks(line, j + 1);
  if (endsField(line[j])) return 'end';
  if (FIELD_LABELS.some((w) => line.startsWith(w, j))) return 'end';
  if (matchesAt(NEXT_LABEL, line, j) || shopStartsAt(line, j) || matchesAt(NEXT_DATE, line, j)) return 'end';
  return comma ? 'comma' : 'blank';
}

// Whether a role's field whose value starts at `i` holds a short name that ends the field
// ("场控：阿杰｜店铺：…", "运营：阿强，店铺：…"): a header's field rather than a helper's words.
function roleFieldAt(line, i) {
  const [name, end] = nameAt(line, skipBlanks(line, i));
  return shortName(name) && !notAName(name) && afterName(line, end) === 'end';
}

// --- shops ---

// The shop whose name ends with the kind of shop at `kind`, "" when the run before it is no shop's
// name: not set apart from the words before it, longer than 16, or begun by a stock word.
function shopBefore(line, kind) {
  let s = kind;
  while (s > 0 && kind - s <= SHOP_MAX && isShopChar(line[s - 1])) s--;
  const run = line.slice(s, kind);
  if (run.length < 2 || run.length > SHOP_MAX || !shopApart(line[s - 1]) || startsStock(run)) return '';
  return line.slice(s, kind + 3);
}

const kindAt = (line, i) => SHOP_KINDS.some((k) => line.startsWith(k, i));

// The shop a "店铺：" field's value at `i` names: up to and with the kind of shop, else the whole
// value when it ends the field.
function shopField(line, i) {
  let j = i;
  for (; j < line.length && j - i <= SHOP_MAX && isShopChar(line[j]) && !(j > i && fieldColonAt(line, j)); j++) {
    if (j - i >= 2 && kindAt(line, j)) return line.slice(i, j + 3);
  }
  const value = line.slice(i, j);
  if (value.length < 2 || value.length > SHOP_MAX || startsStock(value)) return '';
  return afterName(line, j) === 'end' ? value : '';
}

// The shop the first "店铺：" field of a line that names one gives, "" when none does.
function fieldShopOn(line) {
  SHOP_FIELD.lastIndex = 0;
  for (let m; (m = SHOP_FIELD.exec(line)); ) {
    if (!apartAt(line, m.index)) continue;
    const shop = shopField(line, m.index + m[0].length);
    if (shop) return shop;
  }
  return '';
}

// The first shop a line names before its kind, "" when none.
function kindShopOn(line) {
  SHOP_KIND.lastIndex = 0;
  for (let m; (m = SHOP_KIND.exec(line)); ) {
    const shop = shopBefore(line, m.index);
    if (shop) return shop;
  }
  return '';
}

// Whether a shop's name begins at `i` (a name's field ends before it).
function shopStartsAt(line, i) {
  for (let j = i + 2; j - i <= SHOP_MAX && j < line.length && isShopChar(line[j]); j++) {
    if (kindAt(line, j)) return shopBefore(line, j).length === j + 3 - i;
  }
  return false;
}

// --- lines ---

// Where a line's words begin: past blanks and a time stamp.
const wordsStart = (line) => (matchesAt(TIME_STAMP, line, 0) ? TIME_STAMP.lastIndex : skipBlanks(line, 0));

// The name a speaker's tag "主播小林：" at `i` carries, "" when none is there: a short name against
// the label and a colon right after it with words after the colon, not a field of the anchor's
// ("主播昵称："); a colon that ends its line heads a list ("主播问题：").
function speakerTagAt(line, i) {
  const at = i + LABEL.length;
  // a colon right after the label, the most common, is no tag
  if (COLONS.has(line[at]) || !line.startsWith(LABEL, i) || matchesAt(FIELD_AFTER, line, at)) return '';
  const [name, end] = nameAt(line, at);
  return COLONS.has(line[end]) && skipBlanks(line, end + 1) < line.length && shortName(name) && !notAName(name) ? name : '';
}

// The words a label "主播" or a helper's role is followed by in the text, glued or after a blank,
// each keyed by how it follows ("glued 状态", "blank 得分"): those that follow two or more of the
// labels ("主播状态：" and "场控状态：") are the names of a field of several roles. One pass over the
// lines, a bounded read at each label set apart from the words before it.
function sharedFieldWords(lines) {
  const first = new Map();
  const shared = new Set();
  for (const line of lines) {
    for (const m of line.matchAll(ROLE_LABELS)) {
      if (!apartAt(line, m.index)) continue;
      const end = m.index + m[0].length;
      const at = skipBlanks(line, end);
      const [word] = nameAt(line, at);
      if (!shortName(word)) continue;
      const key = `${at > end ? 'blank' : 'glued'} ${word}`;
      const by = first.get(key);
      if (by === undefined) first.set(key, m[0]);
      else if (by !== m[0]) shared.add(key);
    }
  }
  return shared;
}

// Whether a tag's Chinese id is a field's word rather than a name.
const fieldId = (id) => startsStock(id) || TAG_FIELDS.some((w) => id.startsWith(w));

// Whether a viewer's tag starts the line ("用户123：", "观众小红：").
function viewerTag(line) {
  const m = VIEWER_TAG.exec(line);
  return m !== null && !(m[1] && fieldId(m[1]));
}

// Whether a helper's tag with a Chinese id starts the line ("助播小美："): no stock word, and no
// field's name that the anchor's label or another role is followed by as well ("场控心情：").
function helperTag(line, shared) {
  const m = HELPER_TAG.exec(line);
  return m !== null && !fieldId(m[2]) && !shared(m[1] ? 'blank' : 'glued', m[2]);
}

// What a line is, read once and only as far as asked: whether it is speech, whether it holds a
// header field besides the anchor's label, whether a speaker's tag starts it, and where its words
// begin and end. `repeated(tag)` tells whether a speaker's tag starts two or more lines,
// `shared(sep, word)` whether a word follows two or more roles' labels in the text.
class LineView {
  constructor(line, inSubtitle, dialogue, repeated, shared, bracket) {
    const stamped = matchesAt(TIME_STAMP, line, 0);
    this.line = line;
    this.content = stamped ? TIME_STAMP.lastIndex : skipBlanks(line, 0);
    // a bracket tag "[主播]" that starts two or more lines: the anchor's speaker's tag
    this.bracket = bracket;
    this.speech = bracket || stamped || inSubtitle || (dialogue && (DIALOGUE_TAG.test(line) || viewerTag(line) || helperTag(line, shared)));
    this.repeated = repeated;
    this.shared = shared;
    this.isFielded = undefined;
    this.span = undefined;
    this.other = undefined;
    this.speaker = undefined;
    this.tagName = undefined;
  }

  fielded() {
    const { line } = this;
    this.isFielded ??= DATE_ON_LINE.test(line) || fieldOnLine(line) || line.includes('|') || line.includes('｜') || fieldShopOn(line) !== '' || kindShopOn(line) !== '';
    return this.isFielded;
  }

  // the name of the anchor's speaker's tag that starts the line and two or more lines, "" when none
  tag() {
    if (this.speaker === undefined) {
      this.tagName ??= speakerTagAt(this.line, this.content);
      // a field's name of several roles ("主播状态：" and "场控状态：") however often it repeats
      this.speaker = this.tagName && this.repeated(this.tagName) && !this.shared('glued', this.tagName) ? this.tagName : '';
    }
    return this.speaker;
  }

  // whether a viewer's or another speaker's tag starts the line
  otherTag() {
    if (this.other === undefined) {
      OTHER_TAG.lastIndex = this.content;
      const tag = OTHER_TAG.exec(this.line);
      if (tag === null) this.other = false;
      // a Chinese id: a stock word, or a field's name of several roles, is a field's, not an id
      else if (tag[4]) this.other = !fieldId(tag[4]) && !(tag[2] && this.shared(tag[3] ? 'blank' : 'glued', tag[4]));
      // a role's field that holds a short name and ends there is a header's field, not speech
      else this.other = !(tag[1] && roleFieldAt(this.line, OTHER_TAG.lastIndex));
    }
    return this.other;
  }

  // whether a speaker's tag starts the line: another's, the anchor's in speech ("主播：",
  // "主播小林："), or the anchor's that starts other lines too ("主播小林：", "[主播]")
  tagged() {
    const { line, content } = this;
    if (this.bracket || this.otherTag()) return true;
    if (!line.startsWith(LABEL, content)) return false;
    if (this.speech && (COLONS.has(line[content + LABEL.length]) || speakerTagAt(line, content))) return true;
    return this.tag() !== '';
  }

  // [first, last] index of a name character, [-1, -1] when none
  words() {
    if (!this.span) {
      const { line } = this;
      let first = 0;
      while (first < line.length && !isNameChar(line[first])) first++;
      let last = line.length - 1;
      while (last >= first && !isNameChar(line[last])) last--;
      this.span = first < line.length ? [first, last] : [-1, -1];
    }
    return this.span;
  }
}

// Whether the line holds only the label (from `from`) and a name ending before `end`: symbols and
// blanks aside, no words before or after them.
function onlyLabelAndName(ctx, from, end) {
  const [first, last] = ctx.words();
  return first === from && last < end;
}

// who a self-introduced name ending with them is: a relation or a helper ("我是主播阿花老公")
const RELATIONS = [...NOT_A_NAME.role, ...ROLES.split('|')];
const endsRelation = (name) => RELATIONS.some((w) => name.length > w.length && name.endsWith(w));

// The short name a self-introduction at `i` ("我是小鹿，…") gives, "" when none.
function introducedAt(line, i) {
  const [name, end] = nameAt(line, i + 2);
  const next = afterName(line, end);
  return shortName(name) && !notAName(name) && !endsRelation(name) && next !== 'words' && next !== 'tag' ? name : '';
}

// The anchor the label "主播" at `at` of a line names, "" when none.
function anchorAtLabel(ctx, at) {
  const { line } = ctx;
  let from = at;
  let intro = false;
  let prefixed = false;
  if (isHan(line[at - 1] ?? '')) {
    // the label stands apart from the words before it ("关注主播", "帮主播" label nothing), or
    // words of its own come first ("本场主播"), or it introduces the speaker ("我是主播")
    intro = SELF_INTRO.test(line.slice(Math.max(0, at - 6), at));
    const prefix = intro ? '' : LABEL_BEFORE.find((w) => line.startsWith(w, at - w.length));
    if (!intro && (!prefix || isHan(line[at - prefix.length - 1] ?? ''))) return '';
    if (prefix) {
      from = at - prefix.length;
      prefixed = true;
    }
  }
  const prev = line[from - 1];
  // where the line's words begin, or right inside the bracket of a speaker's tag "[主播]"
  const atWords = from === ctx.content || (ctx.bracket && from === ctx.content + 1);
  let i = at + LABEL.length;
  if (matchesAt(FIELD_AFTER, line, i)) i = FIELD_AFTER.lastIndex;
  const labelEnd = i;
  i = skipBlanks(line, i);
  let sep = i > labelEnd ? 'blank' : 'glued';
  if (COLONS.has(line[i]) || ((prev === '【' || prev === '[') && (line[i] === '】' || line[i] === ']'))) {
    sep = 'colon';
    i = skipBlanks(line, i + 1);
    if (COLONS.has(line[i])) i = skipBlanks(line, i + 1);
  } else if (line[i] === '（' || line[i] === '(') {
    // a bracketed name right after the label ("主播（小林）", "主播(小林)：欢迎")
    const [name, end] = nameAt(line, i + 1);
    if (notAName(name) || line[end] !== OPENING.get(line[i])) return '';
    if (ctx.speech) return atWords && COLONS.has(line[end + 1]) ? name : '';
    return name;
  }
  // a self-introduction after the label names the introduced name, or none; never on a line
  // that a viewer or another speaker speaks
  if (sep === 'colon' && line.startsWith('我是', i)) return (!ctx.speech || atWords) && !ctx.otherTag() ? introducedAt(line, i) : '';
  const [name, end] = nameAt(line, i);
  if (notAName(name)) return '';
  // a field's name of several roles ("主播 得分 9" and "场控 得分 8")
  if (sep !== 'colon' && labelEnd === at + LABEL.length && ctx.shared(sep, name)) return '';
  const short = shortName(name);
  if (intro) return (short || (sep !== 'glued' && afterName(line, end) === 'end')) && !endsRelation(name) && !ctx.otherTag() ? name : '';
  if (ctx.speech) return '';
  const only = sep !== 'glued' && onlyLabelAndName(ctx, from, end);
  const next = only ? 'end' : afterName(line, end);
  if (sep === 'glued') {
    // the label as its own token on a header line (a speaker's tag is read before the labels)
    const ownToken = !prefixed && !isNameChar(prev ?? '') && !COLONS.has(prev) && !COMMAS.has(prev);
    return ownToken && short && (next === 'end' || next === 'blank') && ctx.fielded() ? name : '';
  }
  if (next === 'tag') return '';
  const header = ctx.fielded();
  // after a blank alone, on a line with no other field, only a short name is one
  if (sep === 'blank' && !header && !short) return '';
  if (header || only) return next === 'end' || short ? name : '';
  if (next === 'end') return name;
  return short && next === 'blank' ? name : '';
}

// --- pasted tables ---

// Whether a line is a Markdown table's rule row: cells of a run of dashes with optional colons
// ("|-|", "|:--|", "| :-: |"), split by "|". Read by index, so a row of any length reads in one pass.
function isRuleRow(line) {
  let bars = 0;
  let i = skipBlanks(line, 0);
  if (line[i] === '|') {
    bars++;
    i = skipBlanks(line, i + 1);
  }
  let cells = 0;
  while (i < line.length) {
    if (line[i] === ':') i++;
    const dashes = i;
    while (line[i] === '-') i++;
    if (i === dashes) return false;
    if (line[i] === ':') i++;
    i = skipBlanks(line, i);
    cells++;
    if (i === line.length) break;
    if (line[i] !== '|') return false;
    bars++;
    i = skipBlanks(line, i + 1);
  }
  return cells > 0 && bars > 0;
}

// The cells of a row split by "|", the outer bars of a Markdown row dropped: the blank cells
// before the first bar and after the last.
function barCells(line) {
  const cells = line.split('|');
  if (cells.length > 1 && !cells[0].trim()) cells.shift();
  if (cells.length > 1 && !cells[cells.length - 1].trim()) cells.pop();
  return cells;
}

// How a pasted table's row is split: by tabs (two or more cells), else by "|" (three or more; two
// in a Markdown row, between outer bars), ASCII commas (three or more) or runs of two or more
// blanks (three or more); null when the line is no such row.
function splitterOf(line) {
  if (line.includes('\t')) return { split: (l) => l.split('\t'), min: 2 };
  if (line.includes('|')) {
    const row = line.trim();
    const markdown = row.length > 1 && row[0] === '|' && row[row.length - 1] === '|';
    return { split: barCells, min: markdown ? 2 : 3 };
  }
  if (line.includes(',')) return { split: (l) => l.split(','), min: 3 };
  if (/\S[ \u3000]{2,}\S/.test(line)) return { split: (l) => l.trim().split(/[ \u3000]{2,}/), min: 3 };
  return null;
}

// The name a table's cell holds, "" when none: the whole cell is the name, and no figure.
function cellName(cell) {
  const value = (cell ?? '').trim();
  const [name, end] = nameAt(value, 0);
  return end === value.length && !notAName(name) && !isFigureCell(value) ? name : '';
}

// A cell's words, blanks and the brackets around them dropped ("【主播】" is 主播).
const bareCell = (cell) => cell.trim().replace(/^【(.*)】$/, '$1');

// Whether a 主播 of the line may fill a cell: the label's words (本场, 昵称 …) aside, nothing but a
// blank, a bracket, a cell's edge or the line's end on either side. A line with none is split into
// no cells.
const cellEdge = (c) => c === undefined || c === '|' || c === ',' || c === '【' || c === '】' || c.trim() === '';
function mayHoldLabelCell(line) {
  for (let at = line.indexOf(LABEL); at >= 0; at = line.indexOf(LABEL, at + LABEL.length)) {
    const from = line.startsWith('本场', at - 2) || line.startsWith('本期', at - 2) ? at - 2 : at;
    const to = matchesAt(LABEL_CELL_AFTER, line, at + LABEL.length) ? LABEL_CELL_AFTER.lastIndex : at + LABEL.length;
    if (cellEdge(line[from - 1]) && cellEdge(line[to])) return true;
  }
  return false;
}

// A row's width: its cells but the empty ones at its end, which a spreadsheet copies from empty
// columns.
function widthOf(cells) {
  let width = cells.length;
  while (width > 0 && !cells[width - 1].trim()) width--;
  return width;
}
const sameWidth = (a, b) => a.length === b.length || (widthOf(a) === widthOf(b) && widthOf(a) >= 2);

// A table row with a cell that is the label: the row's cells and the label's column, or null.
function tableRow(line) {
  if (!mayHoldLabelCell(line)) return null;
  const splitter = splitterOf(line);
  if (!splitter) return null;
  const cells = splitter.split(line);
  if (widthOf(cells) < splitter.min) return null;
  const column = cells.findIndex((c) => c.includes(LABEL) && LABEL_CELL.test(bareCell(c)));
  return column < 0 ? null : { cells, column, splitter };
}

// A cell that is a header's field or a role ("场控", "日期", "【店铺】"), or a figure: a number, with
// or without 万, w, % or ¥, or a clock time ("1.2万", "35210", "20:00").
const LABEL_CELLS = new Set(FIELD_LABELS);
const FIGURE_CELL = /^(?:[¥￥]?\d+(?:[.,]\d+)*(?:万|[wW%])?|\d{1,2}:\d{2}(?::\d{2})?)$/;
const isLabelCell = (cell) => cell !== undefined && LABEL_CELLS.has(bareCell(cell));
const isFigureCell = (cell) => cell !== undefined && FIGURE_CELL.test(cell.trim());

// Whether a row of the label's, read as label and value pairs, has the shape of a header row all
// the same: a field's or role's label where a value would stand, or a figure in the row under it
// where a key would stand ("主播⇥品类⇥时段⇥场控", "小林⇥杭州⇥1.2万⇥A" under a row of four).
function headerShaped(cells, width, below) {
  for (let i = 1; i < width; i += 2) if (isLabelCell(cells[i])) return true;
  if (below) for (let i = 0; i < below.length; i += 2) if (isFigureCell(below[i])) return true;
  return false;
}

// The anchor the table row with the label at line `n` names. The row reads two ways: as a row of
// fields (label, value, label, value …), naming the cell after the label, and as a header row,
// naming the cell under the label in the next row of the same width, past a rule row. Its shape
// decides first: a row that is no run of pairs, a row over a rule row (unless the cell under the
// label is a field's label: a key/value table drawn with a rule row) or a row shaped as a header
// is read only as a header row. Otherwise one reading's name, or the same name from both, is the
// anchor, and two different names are nobody.
function tableAnchor(row, lines, n) {
  const { cells, column, splitter } = row;
  const width = widthOf(cells);
  let k = n + 1;
  const ruled = k < lines.length && isRuleRow(lines[k]);
  if (ruled) k++;
  const next = k < lines.length ? splitter.split(lines[k]) : null;
  const below = next && sameWidth(next, cells) ? next : null;
  const under = below ? cellName(below[column]) : '';
  const pairs = width % 2 === 0 && column % 2 === 0;
  if (!pairs) return under;
  const value = cellName(cells[column + 1]);
  if (ruled) return isLabelCell(below?.[column]) ? value : under;
  if (headerShaped(cells, width, below)) return under;
  return value && under && value !== under ? '' : value || under;
}

// Whether the text is a dialogue: two or more lines start with "主播：", or one with a viewer's tag
// or a helper's tag with a Chinese id.
function isDialogue(lines, shared) {
  let tags = 0;
  for (const line of lines) {
    if (viewerTag(line) || helperTag(line, shared) || (DIALOGUE_TAG.test(line) && ++tags > 1)) return true;
  }
  return false;
}

// The line with each competitor's or benchmark's field ("竞品：南山旗舰店 同时段场观两万") left out up
// to a separator or the line's end, a "｜" in its place: it names the seller's shop and anchor
// nowhere.
function withoutRivals(line) {
  let out = '';
  let from = -1;
  for (const m of line.matchAll(RIVAL)) {
    if (m.index < from) continue;
    let j = m.index + m[0].length;
    while (j < line.length && !RIVAL_ENDS.has(line[j])) j++;
    out += line.slice(Math.max(from, 0), m.index) + '｜';
    from = j;
  }
  return from < 0 ? line : out + line.slice(from);
}

// How many lines each speaker's tag "主播小林：" starts, by its name; `names` takes the name each
// line's tag carries, by the line's number ("" when none), so that no line is read for it twice.
function speakerTags(lines, names = []) {
  const tags = new Map();
  for (let n = 0; n < lines.length; n++) {
    const line = lines[n];
    names[n] = '';
    if (!line.includes(LABEL)) continue;
    const name = speakerTagAt(line, wordsStart(line));
    names[n] = name;
    if (name) tags.set(name, (tags.get(name) ?? 0) + 1);
  }
  return tags;
}

// A bracket tag "[主播]" or "【主播】" where a line's words begin at `i`.
const BRACKET_TAGS = ['[主播]', '【主播】'];
const bracketTagAt = (line, i) => BRACKET_TAGS.some((tag) => line.startsWith(tag, i));

// How many lines a bracket tag starts, both forms together.
function bracketTagLines(lines) {
  let count = 0;
  for (const line of lines) if (line.includes(LABEL) && bracketTagAt(line, wordsStart(line))) count++;
  return count;
}

// The anchor and the shop a text's lines name: the first line that names an anchor gives it, the
// first line with a shop's field gives the shop, else the first that names one by its kind.
function headerOf(lines) {
  let fieldWords;
  const shared = (sep, word) => (fieldWords ??= sharedFieldWords(lines)).has(`${sep} ${word}`);
  const dialogue = isDialogue(lines, shared);
  let tags;
  let names;
  const repeated = (name) => {
    if (!tags) {
      // (filled at once: a list grown a line at a time costs more than the reading it saves)
      names = new Array(lines.length).fill('');
      tags = speakerTags(lines, names);
    }
    return tags.get(name) > 1;
  };
  let brackets;
  // whether a bracket tag that starts two or more lines starts this one: speech
  const bracketed = (line) => line.includes(LABEL) && bracketTagAt(line, wordsStart(line)) && (brackets ??= bracketTagLines(lines)) > 1;
  let anchor = '';
  let fieldShop = '';
  let kindShop = '';
  let subtitle = false;
  for (let n = 0; n < lines.length && !(anchor && fieldShop); n++) {
    let line = lines[n];
    if (!line.trim()) {
      subtitle = false;
      continue;
    }
    // the lines under a subtitle's time line, not the time line itself, are its text
    const inSubtitle = subtitle;
    if (SUBTITLE_TIME.test(line)) subtitle = true;
    const labelled = !anchor && line.includes(LABEL);
    const shopped = !fieldShop && line.includes('店');
    if (!labelled && !shopped) continue;
    // a competitor's field names the seller's shop and anchor nowhere
    if (RIVAL_FIRST.test(line)) line = withoutRivals(line);
    const bracket = bracketed(line);
    const row = labelled && !bracket ? tableRow(line) : null;
    if (row) {
      anchor = tableAnchor(row, lines, n);
      if (!shopped) continue;
    }
    const ctx = new LineView(line, inSubtitle, dialogue, repeated, shared, bracket);
    // the tag each line carries, when the tags were counted (a line cut of a competitor's field aside)
    if (tags && line === lines[n]) ctx.tagName = names[n];
    if (labelled && !row) {
      anchor = ctx.tag();
      // the label of a speaker's tag written once names nobody: the labels after it may
      for (let at = line.indexOf(LABEL, ctx.tagName ? ctx.content + LABEL.length : 0); !anchor && at >= 0; at = line.indexOf(LABEL, at + LABEL.length)) {
        anchor = anchorAtLabel(ctx, at);
      }
    }
    if (shopped && !ctx.tagged()) {
      fieldShop = fieldShopOn(line);
      kindShop ||= kindShopOn(line);
    }
  }
  return { anchor, store: fieldShop || kindShop };
}

// The answers for the last few texts read, the latest last: the readers of one review (its head,
// its title, memory, the share image, the evidence, the evening header, the ledger) read the same
// transcript, and read it once. Each caller gets a copy of its own.
const RECENT = 8;
const recent = [];
let reads = 0;

// How many texts were read in full (an answer from the last few texts' not counted); for tests.
export const sessionMetaReads = () => reads;

export function detectSessionMeta(text) {
  const meta = { date: '', store: '', anchor: '' };
  if (typeof text !== 'string' || !text) return meta;
  const k = recent.findIndex((r) => r.text === text);
  if (k >= 0) {
    const [hit] = recent.splice(k, 1);
    recent.push(hit);
    return { ...hit.meta };
  }
  reads++;
  // (a text of "\n" lines alone, the most common, is split by the quicker plain search)
  const lines = text.includes('\r') ? text.split(/\r\n|\r|\n/) : text.split('\n');
  meta.date = dateFromText(text);
  const { anchor, store } = headerOf(lines);
  meta.anchor = anchor;
  meta.store = store;
  recent.push({ text, meta: { ...meta } });
  if (recent.length > RECENT) recent.shift();
  return meta;
}

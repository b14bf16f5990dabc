// The broadcast header of a text (back-end figures, a transcript or a report): the date, the shop
// and the anchor, each empty when the text does not name it. Also the one reading of a calendar
// day that every date reader of the page shares.

const DATE = /(20\d{2})[-/年](\d{1,2})[-/月](\d{1,2})日?/g;
// A line that carries the broadcast's fields: it names a date (of any year) or a shop.
const HEADER_DATE = /\d{4}[-/年.]\d{1,2}[-/月.]\d{1,2}/;
// A name after 主播: two to four Chinese characters, or a Latin name, standing alone.
// After the label "主播：" (or "主播:") a blank, a line end or a separator follows the name
// ("主播：阿舟 岩序旗舰店"); where the label follows other text of a line that names the date or
// the shop, a comma or a semicolon may too ("店铺：山岚户外旗舰店 主播：小林，场控阿杰",
// "2026-03-14 本场主播：小林，场控阿杰"); and on any line a comma with another field's label after it
// ("主播：小林，场控：阿杰"). "主播：" followed by speech ("00:02 主播：晚上好，今天是…"), and
// "主播：" after a time stamp, is a speaker label.
// Without a colon 主播 starts the field: it stands at the line's start or after a blank or a mark,
// never inside speech ("帮主播点点赞", "关注主播参与，…"); "我是主播小岩" introduces the anchor.
// On a line that names the date or the shop a blank after "本场主播" (and the like) sets the name
// apart too ("2026-03-14 本场主播 小林").
// A field of the anchor's ("主播昵称：小林", "主播ID：lin_123") labels the name after its colon, as
// "主播：" does; its own word is no name.
const NAME = '([\\u4e00-\\u9fa5]{2,4}|[A-Za-z][A-Za-z0-9_]{1,11})';
const FIELD_WORD = '(?:昵称|名称|姓名|名字|账号|ID)';
const LABEL = '(?<!\\d:\\d\\d\\]?[ \\t]*)主播' + FIELD_WORD + '?[：:][ \\t]*' + NAME;
const NAME_ENDS = '(?=[\\s，。；,;、|｜/·)）】!！?？：:]|$)';
const FIELD = '(?:^|(?<=[^\\u4e00-\\u9fa5]|我是))主播(?!' + FIELD_WORD + '[：:])[ \\t]*' + NAME + NAME_ENDS;
const SET_APART = '(?<=本场|今日|当班|本期)主播(?!' + FIELD_WORD + '[：:])[ \\t]+' + NAME + NAME_ENDS;
const ALONE = '(?=[\\s|｜/·)）】]|$)';
// after other text of the line (not only blanks and separators)
const AFTER_FIELD = '(?<!^[\\s|｜/·，,；;]*)';
// a comma and then another field of a broadcast's header ("主播：小林，场控：阿杰")
const OTHER_FIELD = '(?:场控|中控|助播|副播|运营|店铺|店名|日期|时间|时长|场次|直播间|直播时间|平台)';
const FIELD_FOLLOWS = '(?=[，,；;][ \\t]*' + OTHER_FIELD + '[：:])';
const ANCHOR_ALONE = new RegExp(`${LABEL}${ALONE}|${LABEL}${FIELD_FOLLOWS}|${FIELD}`);
const ANCHOR_IN_HEADER = new RegExp(`${LABEL}${ALONE}|${LABEL}${FIELD_FOLLOWS}|${AFTER_FIELD}${LABEL}(?=[，,；;。、])|${FIELD}|${SET_APART}`);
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

// The anchor the first line that names one gives, "" when none does.
function anchorOf(text) {
  for (const line of text.split('\n')) {
    if (!line.includes('主播')) continue;
    const header = HEADER_DATE.test(line) || STORE.test(line);
    const m = (header ? ANCHOR_IN_HEADER : ANCHOR_ALONE).exec(line);
    if (m) return m.slice(1).find((g) => g !== undefined).trim();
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

// The broadcast header of a text (back-end figures, a transcript or a report): the date, the shop
// and the anchor, each empty when the text does not name it.

const DATE = /(20\d{2})[-/年](\d{1,2})[-/月](\d{1,2})日?/;
// A name after 主播: two to four Chinese characters, or a Latin name, standing alone. Right after
// 主播 (or a blank) a blank, a punctuation mark or the end follows it ("主播阿舟，开场…"); after a
// colon only a blank, a line end or a separator does ("主播：阿舟 岩序旗舰店"): "主播：" followed by
// speech ("00:02 主播：晚上好，今天是…"), and "主播：" after a time stamp, is a speaker label.
const NAME = '([\\u4e00-\\u9fa5]{2,4}|[A-Za-z][A-Za-z0-9_]{1,11})';
const ANCHOR = new RegExp(
  `(?<!\\d:\\d\\d\\]?[ \\t]*)主播[：:][ \\t]*${NAME}(?=[\\s|｜/·)）】]|$)` + `|主播[ \\t]*${NAME}(?=[\\s，。；,;、|｜/·)）】!！?？：:]|$)`,
);
const STORE = /([\u4e00-\u9fa5A-Za-z0-9]{2,16})(旗舰店|专营店|专卖店|企业店)/;

const pad2 = (s) => String(s).padStart(2, '0');

// "YYYY-MM-DD" of the first date written as 2026-10-19, 2026/10/19 or 2026年10月19日; "" when none.
export function dateFromText(text) {
  const m = typeof text === 'string' ? DATE.exec(text) : null;
  return m ? `${m[1]}-${pad2(m[2])}-${pad2(m[3])}` : '';
}

export function detectSessionMeta(text) {
  const meta = { date: '', store: '', anchor: '' };
  if (typeof text !== 'string' || !text) return meta;
  meta.date = dateFromText(text);
  const anchor = ANCHOR.exec(text);
  if (anchor) meta.anchor = (anchor[1] ?? anchor[2]).trim();
  const store = STORE.exec(text);
  if (store) meta.store = store[1].trim() + store[2];
  return meta;
}

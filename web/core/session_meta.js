// The broadcast header of a text (back-end figures, a transcript or a report): the date, the shop
// and the anchor, each empty when the text does not name it.

const DATE = /(20\d{2})[-/年](\d{1,2})[-/月](\d{1,2})日?/;
// A name after 主播: two to four Chinese characters, or a Latin name, standing alone (a blank,
// a punctuation mark or the end follows); the speech after a speaker label "主播：" is no name.
const ANCHOR = /主播[：:]?[ \t]*([\u4e00-\u9fa5]{2,4}|[A-Za-z][A-Za-z0-9_]{1,11})(?=[\s，。；,;、|｜/·)）】!！?？：:]|$)/;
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
  if (anchor) meta.anchor = anchor[1].trim();
  const store = STORE.exec(text);
  if (store) meta.store = store[1].trim() + store[2];
  return meta;
}

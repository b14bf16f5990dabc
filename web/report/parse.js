// Readers of a review report: its "### " sections (or "##", as a model may write them) and their
// lines, the action lines, the figures the report itself quotes, and the plain-language score
// reply. Pure functions over text; no DOM.

const asText = (v) => (typeof v === 'string' ? v : '');

// The body of the section headed by "#" marks + optional blanks + name, trimmed; "" when there is
// no such heading. The report outline writes "###"; a model that writes "##" or "####" instead is
// read the same way. The name must follow the marks directly, so "### 上场行动项核验" is not
// "行动项"; the rest of the heading line is skipped. A "###" (or deeper) section ends before the
// next line starting "###"; a "#" or "##" section before the next heading of its level or above,
// so its own "###" sub-headings stay in it.
export function reportSection(report, name) {
  const span = sectionSpan(report, name);
  return span ? asText(report).slice(span.start, span.end).trim() : '';
}

// Where reportSection's section lies: {at} its heading's first "#", [start, end) its body; null
// when there is no such heading.
export function sectionSpan(report, name) {
  const text = asText(report);
  if (!text || !name) return null;
  for (let at = text.indexOf('#'); at >= 0; at = text.indexOf('#', at + 1)) {
    if (at > 0 && text[at - 1] === '#') continue;
    let level = 0;
    while (text[at + level] === '#') level++;
    if (level > 6) continue;
    // "#" and "##" count only at the start of a line (up to three blanks before them)
    if (level < 3 && !/(?:^|\n)[ \t]{0,3}$/.test(text.slice(Math.max(0, at - 4), at))) continue;
    let p = at + level;
    while (text[p] === ' ' || text[p] === '\t') p++;
    if (!text.startsWith(name, p)) continue;
    const eol = text.indexOf('\n', p + name.length);
    if (eol < 0) return { at, start: text.length, end: text.length };
    const start = eol + 1;
    const rest = text.slice(start - 1);
    const next = level >= 3 ? rest.indexOf('\n###') : rest.search(new RegExp(`\\n[ \\t]{0,3}#{1,${level}}(?!#)`));
    return { at, start, end: next < 0 ? text.length : Math.max(start, start - 1 + next) };
  }
  return null;
}

const HEADING_MARK = /^#{1,6}\s*/;
const BULLET = /^[-•*]\s+/;
// A list number "1." "1、" "1)"; "3.5万" keeps its figure.
// A list item's number: digits, then "." not followed by a digit, "、" or ")"; so "3.5万…" is a
// figure, not item 3.
export const LIST_NUMBER = /^\d+(?:\.(?!\d)|[、)])\s*/;

// One line without its heading mark, bullet and list number, trimmed.
function unmarkedLine(line) {
  return asText(line).trim().replace(HEADING_MARK, '').replace(BULLET, '').replace(LIST_NUMBER, '').trim();
}

// One line without its heading mark, bullet, list number and bold marks, trimmed.
export function cleanLine(line) {
  return unmarkedLine(line).split('**').join('').trim();
}

// The first non-empty line of a section without its list mark, bold marks kept; "" when none.
export function firstSectionLine(report, name) {
  for (const line of reportSection(report, name).split('\n')) {
    const text = unmarkedLine(line);
    if (text) return text;
  }
  return '';
}

// The section's non-empty lines, cleaned.
export function sectionLines(report, name) {
  const body = reportSection(report, name);
  if (!body) return [];
  return body.split('\n').map(cleanLine).filter(Boolean);
}

const OWNER_LINE = /^【([^】]{1,6})】\s*(.+)$/;
const VERIFY = /验证[：:]\s*(.+)$/;
const TRAILING_MARK = /[；;，,]\s*$/;

// {owner, text, verify} of an action line such as "【负责人：主播】开场先讲价格；验证：次场停留 ≥ 40 秒".
export function parseActionLine(line) {
  const source = asText(line).trim();
  const m = OWNER_LINE.exec(source);
  const owner = m ? m[1] : '';
  let text = m ? m[2] : source;
  let verify = '';
  const v = VERIFY.exec(text);
  if (v) {
    verify = v[1].trim();
    text = text.slice(0, v.index).trim().replace(TRAILING_MARK, '');
  }
  return { owner, text: text.trim(), verify };
}

// A figure as written: "1,234" with its thousands separators, or digits and points.
const FIGURE = String.raw`(?:\d{1,3}(?:,\d{3})+(?:\.\d+)?|[\d.]+)`;
const REPORT_FIGURES = [
  ['曝光', new RegExp(String.raw`曝光\D{0,3}?(${FIGURE}\s*[万亿kK]?)`)],
  ['平均在线', new RegExp(String.raw`平均在线\D{0,3}?(${FIGURE})`)],
  ['最高在线', new RegExp(String.raw`最高在线\D{0,3}?(${FIGURE})`)],
  ['进房', new RegExp(String.raw`进房(?:人数)?\D{0,3}?(${FIGURE}\s*[万亿kK]?)`)],
  ['人均停留', new RegExp(String.raw`人均停留\D{0,3}?(${FIGURE}\s*分钟)`)],
  ['评论', new RegExp(String.raw`评论\D{0,3}?(${FIGURE})`)],
];

// Up to six figures {label, raw} that the conclusion and the judgments quote.
export function metricsFromReport(report) {
  const text = reportSection(report, '一句话结论') + '\n' + reportSection(report, '三判断');
  const out = [];
  for (const [label, re] of REPORT_FIGURES) {
    const m = re.exec(text);
    if (m && /^[\d.]/.test(m[1])) out.push({ label, raw: m[1].trim() });
  }
  return out.slice(0, 6);
}

const SCORE_LINE = /^[ \t>*#-]{0,6}人话\s*[:：]\s*(\d{1,2})\s*[/／]\s*50\b/i;
const DIMENSION = /([\u4e00-\u9fa5]{1,4}味?|AI\s*味)\s*[:：]?\s*(\d+)/g;
const ISSUE_MARK = /^(?:[-•*]\s*|\d+(?:\.(?!\d)|[、)])\s*)/;

// The score of a plain-language reply: {total, dims, issues}, or null without a score line of
// 0 to 50 points.
export function parsePlainScore(reply) {
  const lines = asText(reply).split(/\r?\n/);
  const at = lines.findIndex((l) => SCORE_LINE.test(l));
  if (at < 0) return null;
  const total = Number(SCORE_LINE.exec(lines[at])[1]);
  if (!(total >= 0 && total <= 50)) return null;
  const dims = {};
  for (const m of lines[at].matchAll(DIMENSION)) {
    const name = m[1].replace(/\s+/g, '');
    if (name === '人话') continue;
    dims[name] = Number(m[2]);
  }
  const issues = lines
    .slice(at + 1)
    .map((l) => l.trim().replace(ISSUE_MARK, '').trim())
    .filter(Boolean)
    .slice(0, 3);
  return { total, dims, issues };
}

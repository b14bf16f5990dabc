// Readers of a review report: its "### " sections (or "##", as a model may write them) and their
// lines, the action lines, the figures the report itself quotes, and the plain-language score
// reply. Pure functions over text; no DOM.

const asText = (v) => (typeof v === 'string' ? v : '');

// A Markdown rule: three or more "-", "*" or "_" of one kind, blanks between them allowed. It
// separates parts of a report and is never a line of one.
const RULE_LINE = /^[ \t]{0,3}(?:(?:-[ \t]*){3,}|(?:\*[ \t]*){3,}|(?:_[ \t]*){3,})$/;
export function isRuleLine(line) {
  return RULE_LINE.test(asText(line));
}

// The body of the section headed by "#" marks + optional blanks + name, trimmed, without rule
// lines; "" when there is no such heading. The report outline writes "###"; a model that writes
// "#", "##" or "####" instead is read the same way. The name must follow the marks directly, so
// "### 上场行动项核验" is not "行动项", and must end there, so "### 行动项清单" is not it either.
// Text after the name on the heading line ("### 一句话结论：开场讲价让留人变好") is the body's
// first line; a note in parentheses right after the name ("### 行动项（2–3 条…）") is skipped. A
// "###" (or deeper) section ends before the next line starting "###" or a "#" or "##" heading; a
// "#" or "##" section before the next heading of its level or above, so its own "###"
// sub-headings stay in it. Every reader of a report (the view, the ledger, the share image and
// spreadsheet, the evening message, the memory) reads its sections here.
export function reportSection(report, name) {
  const span = sectionSpan(report, name);
  if (!span) return '';
  const lines = asText(report).slice(span.start, span.end).split('\n');
  if (span.lead) lines.unshift(span.lead);
  return lines
    .filter((line) => !isRuleLine(line))
    .join('\n')
    .trim();
}

// What a heading line holds after the section's name: an optional closing bold mark, an optional
// note in parentheses, an optional colon or dash, then the text, if any; the heading's closing
// "#" marks are no text.
function headingText(rest) {
  let s = rest.replace(/[ \t]+#+[ \t]*$/, '').replace(/^(?:\*\*|__)/, '').trimStart();
  if (s[0] === '（' || s[0] === '(') {
    let depth = 0;
    let end = -1;
    for (let i = 0; i < s.length && end < 0; i++) {
      if (s[i] === '（' || s[i] === '(') depth++;
      else if ((s[i] === '）' || s[i] === ')') && --depth === 0) end = i;
    }
    s = end < 0 ? '' : s.slice(end + 1);
  }
  s = s.replace(/^(?:\*\*|__)/, '').replace(/^[ \t]*(?:[:：|｜]|[-—–]+)?/, '');
  return isRuleLine(s) ? '' : s.trim();
}

// The name ends the heading's words: what follows it is a blank, a note, a colon or dash, a bold
// mark, or the end of the line, never more of a word ("行动项清单").
const NAME_END = /^(?:$|[\s（(:：|｜\-—–*_#])/;

// Where reportSection's section lies: {at} its heading's first "#", [start, end) its body below
// the heading line, {lead} the text on the heading line after the name ("" when none); null when
// there is no such heading.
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
    const rest = text.slice(p + name.length, eol < 0 ? text.length : eol).replace(/\r$/, '');
    if (!NAME_END.test(rest)) continue;
    const lead = headingText(rest);
    if (eol < 0) return { at, start: text.length, end: text.length, lead };
    const start = eol + 1;
    const below = text.slice(eol);
    const next = level >= 3 ? below.search(/\n(?:###|[ \t]{0,3}#{1,2}[ \t])/) : below.search(new RegExp(`\\n[ \\t]{0,3}#{1,${level}}(?!#)`));
    return { at, start, end: next < 0 ? text.length : Math.max(start, eol + next), lead };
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

// The report's one-line conclusion as the memory and the share card keep it: the first line of its
// "一句话结论" section, up to a "#" the line may hold.
export function conclusionLine(report) {
  return firstSectionLine(report, '一句话结论').split('#')[0].trim();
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

// The section a report's next actions stand in: "行动项", or the older name "次日动作" when that
// section holds no lines. The view, the share image and the spreadsheet read it.
export function actionSectionName(report) {
  return sectionLines(report, '行动项').length ? '行动项' : '次日动作';
}

// The lines of the actions section, cleaned.
export function actionLines(report) {
  return sectionLines(report, actionSectionName(report));
}

export const MAX_ACTION_ITEMS = 5;
const ITEM_BULLET = /^\s*[-•*]\s*/;
const ITEM_OWNER = /^【\s*负责人\s*[:：]\s*([^】]{1,10})】\s*/;
const ITEM_CHECK = /[；;]?\s*验证\s*[:：]\s*(?=.)/;
const TRAILING_SEMICOLON = /[；;]\s*$/;

// The text of a list item after its bullet or number, or null for a line that is no list item.
function listItemText(line) {
  const bullet = ITEM_BULLET.exec(line);
  if (bullet) return line.slice(bullet[0].length);
  const rest = line.replace(/^\s*/, '');
  const number = LIST_NUMBER.exec(rest);
  return number ? rest.slice(number[0].length) : null;
}

// The tracked action items of a report: up to five {content, owner, verify} of the list items of
// its "行动项" section (owner: the name in "【负责人：…】"; verify: what follows "验证："). The
// action ledger stores these and the evening message lists them.
export function actionItems(report) {
  const items = [];
  for (const line of reportSection(report, '行动项').split('\n')) {
    const item = listItemText(line);
    if (item === null) continue;
    let text = item.replaceAll('**', '').trim();
    if (!text) continue;
    let owner = '';
    const o = ITEM_OWNER.exec(text);
    if (o) {
      owner = o[1].trim();
      text = text.slice(o[0].length);
    }
    let verify = '';
    let content = text;
    const c = ITEM_CHECK.exec(text);
    if (c) {
      verify = text.slice(c.index + c[0].length).trim();
      content = text.slice(0, c.index);
    }
    content = content.replace(TRAILING_SEMICOLON, '').trim();
    if (!content) continue;
    items.push({ content, owner, verify });
    if (items.length >= MAX_ACTION_ITEMS) break;
  }
  return items;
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

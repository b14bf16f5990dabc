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
// "### 上场行动项核验" is not "行动项", and must end a word there: what follows it on the line is a
// mark that is no part of a word (a blank, a bracket, "/", "·", an emoji …) or nothing, so
// "### 行动项【待人工确认】" and "### 合规红线⚠️" are those sections and "### 行动项清单" is not.
// The rest of the heading line is a note, skipped, except text after a colon that follows the
// name with only notes and marks between ("### 一句话结论：开场讲价让留人变好"): that is the
// body's first line. A "###" (or deeper) section ends before the next line starting "###" or a
// "#" or "##" heading; a "#" or "##" section before the next heading of its level or above, so its
// own "###" sub-headings stay in it ("## 三判断" over "### 1. 开场"). A heading that names one of
// the report's sections ends the section before it at any two levels: a model that writes
// "## 三判断" and then "### 主播对比" or "#### 缺口" has begun another section; a deeper heading that
// names the section being read is one of its sub-headings ("## 行动项" over "### 行动项 1：开场讲价").
// Every reader of a report (the view, the ledger, the share image and spreadsheet, the evening
// message, the memory) reads its sections here.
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

// A letter or digit: a character that continues a word. Anything else (blanks, punctuation,
// brackets, symbols, emoji) after a section's name ends the name.
const WORD_CHAR = /[\p{L}\p{N}]/u;
function continuesWord(text, i) {
  if (i >= text.length) return false;
  const code = text.charCodeAt(i);
  if (code >= 0x4e00 && code <= 0x9fff) return true; // the common Chinese characters
  if (code < 0x80) return (code >= 0x30 && code <= 0x39) || ((code | 0x20) >= 0x61 && (code | 0x20) <= 0x7a);
  return WORD_CHAR.test(String.fromCodePoint(text.codePointAt(i)));
}

// The brackets a note on a heading line may stand in, each with its closing mark.
const NOTE_CLOSE = new Map(Object.entries({ '（': '）', '(': ')', '【': '】', '[': ']', '［': '］', '〔': '〕', '〖': '〗', '「': '」', '『': '』', '《': '》', '〈': '〉', '{': '}', '｛': '｝', '<': '>' }));

// The first character of `s` from `from` to `end` that stands outside notes in brackets and
// `stops` (a colon, or one that continues a word); -1 when none does.
function outsideNotes(s, from, end, stops) {
  const open = [];
  for (let i = from; i < end; i++) {
    const c = s[i];
    if (open.length) {
      if (c === open[open.length - 1]) open.pop();
      else if (NOTE_CLOSE.has(c)) open.push(NOTE_CLOSE.get(c));
    } else if (NOTE_CLOSE.has(c)) {
      open.push(NOTE_CLOSE.get(c));
    } else if (stops(c, i)) {
      return i;
    }
  }
  return -1;
}

// The text a heading line holds after the section's name: what follows a colon that comes after
// the name with nothing but notes in brackets and marks between; "" otherwise (the line's rest is
// a note or a decoration) and for a rule. The heading's closing "#" marks are no text.
function headingText(rest) {
  const s = rest.trimEnd();
  let end = s.length;
  while (end > 0 && s[end - 1] === '#') end--;
  if (end === s.length || !(s[end - 1] === ' ' || s[end - 1] === '\t')) end = s.length;
  const i = outsideNotes(s, 0, end, (c, at) => c === '：' || c === ':' || continuesWord(s, at));
  if (i < 0 || !(s[i] === '：' || s[i] === ':')) return '';
  const text = s.slice(i + 1, end).trim();
  return isRuleLine(text) ? '' : text;
}

// "#" and "##" count only at the start of a line (up to three blanks before them).
function atLineStart(text, at) {
  let i = at;
  while (i > 0 && at - i < 3 && (text[i - 1] === ' ' || text[i - 1] === '\t')) i--;
  return i === 0 || text[i - 1] === '\n';
}

// The heading marks right before the name at `p`: {at, level} of the run of one to six "#" that
// only blanks separate from it, or null.
function marksBefore(text, p) {
  let end = p;
  while (end > 0 && (text[end - 1] === ' ' || text[end - 1] === '\t')) end--;
  let at = end;
  while (at > 0 && text[at - 1] === '#' && end - at <= 6) at--;
  const level = end - at;
  if (level < 1 || level > 6 || (at > 0 && text[at - 1] === '#')) return null;
  if (level < 3 && !atLineStart(text, at)) return null;
  return { at, level };
}

// Where reportSection's section lies: {at} its heading's first "#", [start, end) its body below
// the heading line, {note} the heading line's rest after the name, {lead} the text of it that is
// the body's first line ("" when none); null when there is no such heading. The name's places in
// the text are visited in order and only the few characters around each are looked at, so a text
// full of other headings is read in one pass.
export function sectionSpan(report, name) {
  const text = asText(report);
  if (!text || !name) return null;
  for (let p = text.indexOf(name); p >= 0; p = text.indexOf(name, p + 1)) {
    if (continuesWord(text, p + name.length)) continue;
    const marks = marksBefore(text, p);
    if (!marks) continue;
    const { at, level } = marks;
    const eol = text.indexOf('\n', p + name.length);
    const note = text.slice(p + name.length, eol < 0 ? text.length : eol).replace(/\r$/, '');
    const lead = headingText(note);
    if (eol < 0) return { at, start: text.length, end: text.length, note, lead };
    const start = eol + 1;
    return { at, start, end: sectionEnd(text, start, level, name), note, lead };
  }
  return null;
}

// The names of the report's sections: a heading that names one begins that section.
const SECTION_NAMES = ['一句话结论', '三判断', '主播对比', '合规红线', '行动项', '次日动作', '缺口', '上场行动项核验'];

// The section whose name begins at `i` and ends a word there; "" when none does.
function sectionNamedAt(text, i) {
  return SECTION_NAMES.find((name) => text.startsWith(name, i) && !continuesWord(text, i + name.length)) ?? '';
}

// The section a line only names, with its marks: a heading ("### 三判断", "## 行动项（2–3 条）"), a
// bold or bare label ("**一句话结论**", "一句话结论：") — the name, notes in brackets and marks, no
// other letter or digit; "" for a line that says more, or names no section.
export function headingOnlyName(line) {
  const s = asText(line).trim().replace(/^[>#*\-\s]+/, '');
  const name = sectionNamedAt(s, 0);
  if (!name) return '';
  return outsideNotes(s, name.length, s.length, (c, at) => continuesWord(s, at)) < 0 ? name : '';
}

const isBlank = (c) => c === ' ' || c === '\t';

// Whether the line starting at `at` ends the section `name` whose heading has `level` marks: a
// heading of one of the report's sections at any level, except a deeper one of `name` itself; for
// a "###" (or deeper) section also a line starting "###" or a "#" or "##" heading, for a "#" or "##"
// section a heading of its level or above.
function endsSection(text, at, level, name) {
  let i = at;
  while (i - at < 3 && isBlank(text[i])) i++;
  const indent = i - at;
  const marks = i;
  while (text[i] === '#') i++;
  const count = i - marks;
  if (count === 0) return false;
  if (level >= 3 ? (indent === 0 && count >= 3) || (count <= 2 && isBlank(text[i])) : count <= level) return true;
  if (count > 6) return false;
  while (isBlank(text[i])) i++;
  const named = sectionNamedAt(text, i);
  return named !== '' && !(named === name && count > level);
}

// Where the body of the section `name` with `level` heading marks, starting at `start`, ends: the
// line break before the first line that ends it, or the text's end. Each line is looked at once,
// at its start.
function sectionEnd(text, start, level, name) {
  for (let at = start; at < text.length; ) {
    if (endsSection(text, at, level, name)) return Math.max(start, at - 1);
    const eol = text.indexOf('\n', at);
    if (eol < 0) break;
    at = eol + 1;
  }
  return text.length;
}

// The note a section's heading line carries after its name ("（未发现）" of "### 合规红线（未发现）"),
// trimmed; "" when there is no such section or no note.
export function sectionNote(report, name) {
  return sectionSpan(report, name)?.note.trim() ?? '';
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

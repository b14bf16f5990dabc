// Readers of a review report: its "### " sections (or "##", a bold line, as a model may write them)
// and their lines, the action lines, the figures the report itself quotes, and the plain-language score
// reply. Pure functions over text; no DOM.

const asText = (v) => (typeof v === 'string' ? v : '');

// A report's text with its line ends "\r\n" and "\r" read as "\n", as every reader takes it. The
// places sectionSpan gives are places in this text. The last text asked for is kept with its
// answer: the readers of one report ask for it again and again.
let lastAsked = '';
let lastText = '';
export function reportText(v) {
  if (v === lastAsked) return lastText;
  const text = asText(v);
  const read = text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text;
  lastAsked = text;
  lastText = read;
  return read;
}

// A Markdown rule: up to three blanks, then three or more "-", "*" or "_" of one kind, blanks
// between and after them allowed, nothing else. It separates parts of a report and is never a
// line of one. Read character by character, as are the other marks at a line's start below: a
// pattern's matcher is built on its first use, which the view's first render would pay for.
export function isRuleLine(line) {
  const s = asText(line);
  let i = 0;
  while (i < 3 && isBlank(s[i])) i++;
  const mark = s[i];
  if (mark !== '-' && mark !== '*' && mark !== '_') return false;
  let count = 0;
  for (; i < s.length; i++) {
    if (s[i] === mark) count++;
    else if (!isBlank(s[i])) return false;
  }
  return count >= 3;
}

// The body of a section, trimmed, without rule lines; "" when the report has no such section.
// A section begins at a heading: "#" marks + optional blanks + the name (the report outline writes
// "###"; a model that writes "#", "##" or "####" instead is read the same way). The name must
// follow the marks directly, so "### 上场行动项核验" is not "行动项", and must end a word there: what
// follows it on the line is a mark that is no part of a word (a blank, a bracket, "/", "·", an
// emoji …), an item number ("行动项 1", "行动项一") or nothing, so "### 行动项【待人工确认】" and
// "### 合规红线⚠️" are those sections and "### 行动项清单" is not. The rest of the heading line is a
// note, skipped, except text after a colon that follows the name with only notes and marks between
// ("### 一句话结论：开场讲价让留人变好"): that is the body's first line.
// A report with no such heading may head the section with a line of its own that only names it,
// whatever its marks ("**行动项**", "- **行动项**", "一、一句话结论", "### 1. 一句话结论",
// "## 📌 一句话结论", "行动项："), or with a bold or bare label and its first line after a colon
// ("**一句话结论**：开场讲价让留人变好").
// Where a section ends, see endsSection. Every reader of a report (the view, the ledger, the share
// image and spreadsheet, the evening message, the memory) reads its sections here.
export function reportSection(report, name) {
  const text = reportText(report);
  return sectionBody(text, sectionSpan(text, name));
}

// The body of the section at `span` of `text`, as reportSection gives it.
function sectionBody(text, span) {
  if (!span) return '';
  const lines = text.slice(span.start, span.end).split('\n');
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
  return i < text.length && isWordCode(text.codePointAt(i));
}

// Ranges [first, last] of code points that hold no letter or digit, from the blocks a report's
// punctuation, brackets and emoji come from; whatever else is not ASCII or a common Chinese
// character is asked of WORD_CHAR. Building that pattern's matcher is slow, and the view's first
// render would otherwise pay for it on the first bracket.
const NO_WORD_RANGES = [
  [0x2000, 0x206f], // general punctuation: dashes, quotes, "…", "※"
  [0x2190, 0x23ff], // arrows, mathematical operators, technical symbols
  [0x2500, 0x2775], // box drawing, shapes, symbols, dingbats
  [0x3000, 0x3004], // CJK punctuation: "、", "。", "〃"
  [0x3008, 0x3020], // CJK brackets: "〈", "《", "「", "『", "【", "〔", "〖", "〜"
  [0x302a, 0x3030],
  [0x303d, 0x303f],
  [0xfe00, 0xfe4f], // variation selectors, vertical and compatibility forms
  [0xff01, 0xff0f], // full-width punctuation: "！", "（", "）", "，", "．", "／"
  [0xff1a, 0xff20], // "：", "；", "？"
  [0xff3b, 0xff40],
  [0xff5b, 0xff65],
  [0x1f300, 0x1faff], // emoji
];
export function isWordCode(code) {
  if (code < 0x80) return (code >= 0x30 && code <= 0x39) || ((code | 0x20) >= 0x61 && (code | 0x20) <= 0x7a);
  if (code >= 0x4e00 && code <= 0x9fff) return true; // the common Chinese characters
  if (code === 0xb7 || code === 0xd7 || code === 0xf7) return false; // "·", "×", "÷"
  for (const [first, last] of NO_WORD_RANGES) {
    if (code < first) break;
    if (code <= last) return false;
  }
  return WORD_CHAR.test(String.fromCodePoint(code));
}

// The characters an item or list number is written in: digits, full-width digits, Chinese numerals.
const CHINESE_NUMERALS = new Set([...'〇零一二三四五六七八九十百两'].map((c) => c.charCodeAt(0)));
function numeralAt(text, i) {
  const code = text.charCodeAt(i);
  if (code >= 0x30 && code <= 0x39) return true;
  return (code >= 0xff10 && code <= 0xff19) || CHINESE_NUMERALS.has(code);
}
function numeralsEnd(text, i, end = text.length) {
  while (i < end && numeralAt(text, i)) i++;
  return i;
}

// Whether the name that begins at `i` ends a word there, or where an item number glued to it ends
// one ("行动项一：", "缺口2"); "行动项清单" and "缺口十分明显" go on into longer words.
function endsName(text, i, name) {
  const j = i + name.length;
  if (!continuesWord(text, j)) return true;
  if (!numeralAt(text, j)) return false;
  return !continuesWord(text, numeralsEnd(text, j));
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

function isBlank(c) {
  return c === ' ' || c === '\t';
}
const isColon = (c) => c === '：' || c === ':';
// A middle dot: what follows it on a heading line is a note ("三判断 · 详解").
const isNoteDot = (c) => c === '·' || c === '・';

// The text a heading line holds after the section's name, [from, end) of `text`: what follows a
// colon that comes after the name with nothing but notes in brackets and marks between; ""
// otherwise (the line's rest is a note or a decoration) and for a rule. The heading's closing "#"
// marks are no text.
function headingText(text, from, end) {
  end = headingEnd(text, from, end);
  const i = colonAfterName(text, from, end);
  if (i < 0) return '';
  const lead = text.slice(i + 1, end).trim();
  return isRuleLine(lead) ? '' : lead;
}

// The end of a heading line's text [from, end): before trailing blanks and its closing "#" marks.
function headingEnd(text, from, end) {
  while (end > from && isBlank(text[end - 1])) end--;
  let close = end;
  while (close > from && text[close - 1] === '#') close--;
  return close < end && close > from && isBlank(text[close - 1]) ? close : end;
}

// Where the colon stands in [from, end) after a section's name with nothing but notes in brackets
// and marks before it; -1 when none does.
function colonAfterName(text, from, end) {
  const i = outsideNotes(text, from, end, (c, at) => isColon(c) || continuesWord(text, at));
  return i >= 0 && isColon(text[i]) ? i : -1;
}

// Whether [from, end) after a section's name holds nothing but notes: an item number ("行动项 1",
// "行动项一："), notes in brackets ("（本场）"), a note after a middle dot ("三判断 · 详解") and marks
// that are no part of a word ("**", "：", an emoji); "一句话结论：开场讲价" says more.
function onlyNotes(text, from, end) {
  let i = from;
  while (i < end && isBlank(text[i])) i++;
  i = numeralsEnd(text, i, end);
  const stop = outsideNotes(text, i, end, (c, at) => isNoteDot(c) || continuesWord(text, at));
  return stop < 0 || isNoteDot(text[stop]);
}

// Whether [from, end) holds a letter or digit: a heading that names a section and carries an item
// number or a note of words is one of its item headings ("行动项 1", "三判断 · 详解").
function holdsWord(text, from, end) {
  for (let i = from; i < end; i++) if (continuesWord(text, i)) return true;
  return false;
}

// Whether a text holds a letter or digit anywhere, as /[\p{L}\p{N}]/u finds one (without building
// that pattern's matcher: see isWordCode).
export function hasWordChar(text) {
  const s = asText(text);
  return holdsWord(s, 0, s.length);
}

// Whether an item number stands right after a section's name: "行动项 1", "行动项一", "行动项（一）".
function itemNumberAt(text, from, end) {
  let i = from;
  while (i < end && isBlank(text[i])) i++;
  const close = NOTE_CLOSE.get(text[i]);
  if (close) {
    i++;
    while (i < end && isBlank(text[i])) i++;
    const k = numeralsEnd(text, i, end);
    let j = k;
    while (j < end && isBlank(text[j])) j++;
    return k > i && text[j] === close;
  }
  const k = numeralsEnd(text, i, end);
  return k > i && !continuesWord(text, k);
}

// "#" and "##" count only at the start of a line (up to three blanks before them).
function atLineStart(text, at) {
  let i = at;
  while (i > 0 && at - i < 3 && isBlank(text[i - 1])) i--;
  return i === 0 || text[i - 1] === '\n';
}

// The heading marks right before the name at `p`: {at, level} of the run of one to six "#" that
// only blanks separate from it, or null.
function marksBefore(text, p) {
  let end = p;
  while (end > 0 && isBlank(text[end - 1])) end--;
  let at = end;
  while (at > 0 && text[at - 1] === '#' && end - at <= 6) at--;
  const level = end - at;
  if (level < 1 || level > 6 || (at > 0 && text[at - 1] === '#')) return null;
  if (level < 3 && !atLineStart(text, at)) return null;
  return { at, level };
}

// The names of the report's sections: a heading that names one begins that section.
const SECTION_NAMES = ['一句话结论', '三判断', '主播对比', '合规红线', '行动项', '次日动作', '缺口', '上场行动项核验'];

const NAME_STARTS = new Set(SECTION_NAMES.map((name) => name.charCodeAt(0)));

// The section whose name begins at `i` and ends a word there; "" when none does.
function sectionNamedAt(text, i) {
  if (!NAME_STARTS.has(text.charCodeAt(i))) return '';
  return SECTION_NAMES.find((name) => text.startsWith(name, i) && endsName(text, i, name)) ?? '';
}

// A line that heads no section.
const NO_SECTION = Object.freeze({ name: '', at: -1, level: 0, item: false, only: false, lead: '' });
// The level of a section headed by a line with no "#" marks: below every "#" heading.
const LABEL_LEVEL = 7;
// A list number among a line's marks: digits or Chinese numerals and one of these ("1.", "一、", "（二）").
const LIST_CLOSE = '、.．)）';

// Where the marks before a line's first word end: blanks, bullets, quote marks, bold, emoji,
// brackets and list numbers; never past a "#", which only the line's start may hold.
function decorationEnd(text, i, end) {
  while (i < end) {
    if (text[i] === '#') return i;
    if (!continuesWord(text, i)) {
      i++;
      continue;
    }
    const k = numeralsEnd(text, i, end);
    if (k > i && k < end && LIST_CLOSE.includes(text[k]) && !(text[k] === '.' && numeralAt(text, k + 1))) {
      i = k + 1;
      continue;
    }
    return i;
  }
  return i;
}

// What the line [at, end) says of the report's sections: {name, at, level, item, only, lead}.
//   name   the section it heads, "" for none: a heading ("#" marks, blanks, the name), a line that
//          only names a section whatever its marks, or a bare or bold label with its text after a
//          colon ("**一句话结论**：开场讲价")
//   at     where the name stands; level: its "#" marks, or LABEL_LEVEL for a line without them
//   item   the line carries an item number or a note of words after the name ("行动项 1")
//   only   the line names the section and says nothing more (headingOnlyName)
//   lead   the text after the colon, the section's first line
function lineShape(text, at, end) {
  let i = at;
  while (i - at < 3 && isBlank(text[i])) i++;
  const marks = i;
  while (i < end && text[i] === '#') i++;
  const count = i - marks;
  if (count > 6 || (count === 0 && isBlank(text[i]))) return NO_SECTION;
  while (i < end && isBlank(text[i])) i++;
  if (count) {
    const name = sectionNamedAt(text, i);
    if (name && i + name.length <= end) {
      const rest = i + name.length;
      return { name, at: i, level: count, item: holdsWord(text, rest, end), only: onlyNotes(text, rest, end), lead: headingText(text, rest, end) };
    }
  }
  const from = decorationEnd(text, i, end);
  const name = sectionNamedAt(text, from);
  if (!name || from + name.length > end) return NO_SECTION;
  const rest = from + name.length;
  const level = count || LABEL_LEVEL;
  if (onlyNotes(text, rest, end)) return { name, at: from, level, item: holdsWord(text, rest, end), only: true, lead: '' };
  // a label first on its line, bare or bold, with its text after a colon
  const marksBeforeName = text.slice(i, from);
  if (marksBeforeName !== '' && marksBeforeName !== '**' && marksBeforeName !== '__') return NO_SECTION;
  let lead = headingText(text, rest, end);
  if (!lead) return NO_SECTION;
  if (marksBeforeName) {
    // the label's bold closes after its colon ("**一句话结论：** 开场讲价") or at the line's end
    // ("**一句话结论：开场讲价**")
    const open = !text.slice(rest, colonAfterName(text, rest, end)).includes(marksBeforeName);
    if (open && lead.startsWith(marksBeforeName)) lead = lead.slice(2).trim();
    else if (lead.endsWith(marksBeforeName) && lead.indexOf(marksBeforeName) === lead.length - 2) lead = lead.slice(0, -2).trim();
  }
  return lead ? { name, at: from, level, item: true, only: false, lead } : NO_SECTION;
}

// The shape of one line given as text.
function shapeOfLine(line) {
  const s = asText(line);
  return lineShape(s, 0, s.endsWith('\r') ? s.length - 1 : s.length);
}

// The end of the line that `at` stands in, before its line break (and a "\r" before that).
function lineEnd(text, at) {
  const eol = text.indexOf('\n', at);
  const end = eol < 0 ? text.length : eol;
  return end > at && text[end - 1] === '\r' ? end - 1 : end;
}

// The start of the line `p` stands in when at most a few marks stand before it there; -1 when
// more do (the name is inside the line's text).
const MAX_LABEL_MARKS = 32;
function lineStartNear(text, p) {
  for (let i = p; i > 0 && p - i <= MAX_LABEL_MARKS; i--) if (text[i - 1] === '\n') return i;
  return p <= MAX_LABEL_MARKS ? 0 : -1;
}

// Where reportSection's section lies: {at} where its heading line begins (its first "#"), [start,
// end) its body below the heading line, {note} the heading line's rest after the name, {lead} the
// text of it that is the body's first line ("" when none), {numbered} whether the heading carries
// an item number ("### 行动项 1：开场讲价", the first of items that follow one another with no
// section heading above them); null when there is no such heading. The first line that heads it
// begins it: a "#" heading of the name or a line that only names it ("**三判断**" above "### 三判断 ·
// 详解"); a label with its first line after a colon ("**一句话结论**：…") only when no such line
// does, so "行动项：见下" above "### 行动项" is no heading. The
// name's places in the text are visited in order and only the few characters around each are
// looked at, so a text full of other headings is read in one pass.
export function sectionSpan(report, name) {
  const text = reportText(report);
  if (!text || !name) return null;
  return remembered(text, '\u0000' + name, () => findSpan(text, name));
}

function findSpan(text, name) {
  let label = null;
  for (let p = text.indexOf(name); p >= 0; p = text.indexOf(name, p + 1)) {
    if (!endsName(text, p, name)) continue;
    const marks = marksBefore(text, p);
    if (marks) {
      const end = lineEnd(text, p);
      return spanFrom(text, name, p, end, { at: marks.at, level: marks.level, lead: headingText(text, p + name.length, end) });
    }
    const at = lineStartNear(text, p);
    if (at < 0) continue;
    const end = lineEnd(text, p);
    const shape = lineShape(text, at, end);
    if (shape.name !== name || shape.at !== p) continue;
    if (shape.only) return spanFrom(text, name, p, end, { at, level: shape.level, lead: '' });
    if (shape.lead && !label) label = { p, end, head: { at, level: shape.level, lead: shape.lead } };
  }
  return label && spanFrom(text, name, label.p, label.end, label.head);
}

// The span of the section `name` whose heading {at, level, lead} has the name at `p` and ends at `end`.
function spanFrom(text, name, p, end, head) {
  const rest = p + name.length;
  const span = { at: head.at, start: text.length, end: text.length, note: text.slice(rest, end), lead: head.lead, numbered: !head.lead && rest < end && itemNumberAt(text, rest, end), headEnd: end };
  const eol = text.indexOf('\n', rest);
  if (eol >= 0) {
    span.start = eol + 1;
    span.end = sectionEnd(text, span.start, head.level, name);
  }
  return Object.freeze(span);
}

// The section a line only names, with its marks: a heading ("### 三判断", "## 行动项（2–3 条）",
// "### 1. 一句话结论", "## 📌 一句话结论", "### 三判断 · 详解"), a bold or bare label ("**一句话结论**",
// "- **行动项**", "一、一句话结论", "【一句话结论】", "一句话结论：") — the name, an item number, notes
// and marks, no other word; "" for a line that says more ("**一句话结论**：开场讲价"), or names no
// section.
export function headingOnlyName(line) {
  const shape = shapeOfLine(line);
  return shape.only ? shape.name : '';
}

// Whether a line of the section `name` is one of its own headings: a "#" heading of its name
// ("#### 行动项 1：开场讲价", "### 三判断 · 详解") or a line that only names it ("**行动项（一）**").
// Such a line is a sub-heading of the section, never one of its items.
function headsOwnSection(shape, name) {
  return shape.name === name && (shape.only || shape.level < LABEL_LEVEL);
}

// The level of the "#" heading that the line [at, end) is: one to six "#" (up to three blanks
// before them) and a blank or the line's end after them, or three to six at the very start of the
// line with the words glued to them ("###附录"); 0 for any other line ("#话题", "#######").
function headingLevel(text, at, end) {
  let i = at;
  while (i - at < 3 && i < end && isBlank(text[i])) i++;
  const marks = i;
  while (i < end && text[i] === '#') i++;
  const count = i - marks;
  if (count === 0 || count > 6) return 0;
  if (i === end || isBlank(text[i])) return count;
  return count >= 3 && marks === at ? count : 0;
}

// Whether the line starting at `at` ends the section `name` whose heading has `level` marks
// (LABEL_LEVEL for a line without them):
// - a line that heads another of the report's sections, at any level;
// - a plain heading of `name` itself ("## 行动项" after "## 行动项") of the same level or above; a
//   deeper one and every item heading of `name` ("### 行动项 2：福袋") are its sub-headings;
// - a "#" heading that names no section, of the section's level or above; a deeper one is a
//   sub-heading inside it ("## 三判断" over "### 1. 开场", "### 行动项" over "#### 中控"), and every
//   "#" heading ends a section headed by a line without "#" marks.
function endsSection(text, at, end, level, name) {
  const shape = lineShape(text, at, end);
  if (shape.name) return shape.name !== name || (!shape.item && shape.level <= level);
  const count = headingLevel(text, at, end);
  return count > 0 && count <= level;
}

// Where the body of the section `name` with `level` heading marks, starting at `start`, ends: the
// line break before the first line that ends it, or the text's end. Only a line that holds a "#"
// or a section's name can end a section, so the walk goes from one such line to the next
// (headingCandidates), each looked at once.
function sectionEnd(text, start, level, name) {
  const lines = headingCandidates(text);
  for (let k = firstAtOrAfter(lines, start); k < lines.length; k++) {
    const at = lines[k];
    const end = lineEnd(text, at);
    if (endsSection(text, at, end, level, name)) return Math.max(start, at - 1);
  }
  return text.length;
}

// The starts of the lines of `text` that hold a "#" or one of the section names, in order: the
// only lines that can head or end a section. Found by plain searches, once for a text.
function headingCandidates(text) {
  return remembered(text, '\u0002', () => {
    const starts = [];
    for (const needle of ['#', ...SECTION_NAMES]) {
      for (let p = text.indexOf(needle); p >= 0; ) {
        starts.push(p === 0 ? 0 : text.lastIndexOf('\n', p - 1) + 1);
        const eol = text.indexOf('\n', p);
        if (eol < 0) break;
        p = text.indexOf(needle, eol + 1);
      }
    }
    starts.sort((a, b) => a - b);
    let n = 0;
    for (let i = 0; i < starts.length; i++) if (i === 0 || starts[i] !== starts[i - 1]) starts[n++] = starts[i];
    starts.length = n;
    return starts;
  });
}

// The index of the first of the sorted `starts` at or after `at`.
function firstAtOrAfter(starts, at) {
  let lo = 0;
  let hi = starts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (starts[mid] < at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The note a section's heading line carries after its name ("（未发现）" of "### 合规红线（未发现）"),
// trimmed; "" when there is no such section or no note.
export function sectionNote(report, name) {
  return sectionSpan(report, name)?.note.trim() ?? '';
}

// A list item's number: digits, then "." not followed by a digit, "、" or ")"; so "3.5万…" is a
// figure, not item 3.
export const LIST_NUMBER = /^\d+(?:\.(?!\d)|[、)])\s*/;

const isAsciiDigit = (c) => c >= '0' && c <= '9';

// One line without its heading mark (one to six "#" and the white space after them), bullet ("-",
// "•" or "*" and white space) and list number (LIST_NUMBER), trimmed.
function unmarkedLine(line) {
  let s = asText(line).trim();
  let n = 0;
  while (n < 6 && s[n] === '#') n++;
  if (n) s = s.slice(n).trimStart();
  if (s[0] === '-' || s[0] === '•' || s[0] === '*') {
    const rest = s.slice(1).trimStart();
    if (rest.length < s.length - 1) s = rest;
  }
  let i = 0;
  while (isAsciiDigit(s[i])) i++;
  if (i && (s[i] === '、' || s[i] === ')' || (s[i] === '.' && !isAsciiDigit(s[i + 1])))) s = s.slice(i + 1);
  return s.trim();
}

// One line without its heading mark, bullet, list number and bold marks, trimmed.
export function cleanLine(line) {
  return unmarkedLine(line).split('**').join('').trim();
}

// A "#" line (up to three blanks, then one to six "#"): never the text of a section's first line.
export function isHashLine(text) {
  const line = asText(text);
  let i = 0;
  while (i < 3 && isBlank(line[i])) i++;
  let n = 0;
  while (line[i + n] === '#') n++;
  return n >= 1 && n <= 6;
}

// A text without the quote marks (">" and blanks) before it.
function unquoted(t) {
  let i = 0;
  while (t[i] === '>') {
    i++;
    while (isBlank(t[i])) i++;
  }
  return i ? t.slice(i) : t;
}

// A line of dashes, equals signs and white space only: a rule or an underline, never a statement.
function dashesOnly(t) {
  for (const c of t) if (c !== '-' && c !== '=' && c !== '—' && c !== '_' && c.trim() !== '') return false;
  return true;
}

// A text wholly in bold ("**开场讲价让留人变好**") without those marks; any other text as it is.
function unwrapBold(t) {
  return t.length > 4 && t.startsWith('**') && t.endsWith('**') && t.indexOf('**', 2) === t.length - 2 ? t.slice(2, -2).trim() : t;
}

// The sentence a section's heading line carries in `note`, the line's rest after the name: after a
// colon that follows an item number, notes and marks ("### 一句话结论 1：开场讲价"), or with `dash`
// after a "——" that follows them ("### 一句话结论 —— 开场讲价"); "" when it carries none. The name
// and the number are never the sentence.
function headingSentence(note, dash) {
  let i = 0;
  while (i < note.length && isBlank(note[i])) i++;
  i = numeralsEnd(note, i);
  let said = '';
  if (!dash) said = headingText(note, i, note.length);
  else {
    const end = headingEnd(note, i, note.length);
    let at = outsideNotes(note, i, end, (c, k) => c === '—' || isColon(c) || continuesWord(note, k));
    if (at >= 0 && note.startsWith('——', at)) {
      while (note[at] === '—') at++;
      said = note.slice(at, end).trim();
    }
  }
  // a bold heading's closing marks
  return said.endsWith('**') && said.indexOf('**') === said.length - 2 ? said.slice(0, -2).trim() : said;
}

// The first line of the section `name` that states something, and where it ends in the report:
// {text, end}, the text without its quote, list and heading marks, and without bold marks around
// the whole of it (bold inside it kept); null when there is none. The text after a colon on the
// heading line comes first, also after an item number ("### 一句话结论 1：…"); then the first line
// under it that is neither blank, a rule, a "#" line (a sub-heading, "#### 核心判断") nor a line that
// only names a section ("### 一句话结论（本场）", "**一句话结论**"), whatever its marks; a line that
// heads the section with its text after a colon gives that text. Text after a "——" on the heading
// line is a note while a line under it states something, and the sentence when none does.
export function sectionFirstLine(report, name) {
  const text = reportText(report);
  const span = sectionSpan(text, name);
  if (!span) return null;
  const stated = (line) => {
    const t = unwrapBold(unmarkedLine(unquoted(asText(line).trim())));
    return t && !dashesOnly(t) ? t : '';
  };
  // a heading with nothing after its name carries no sentence
  const lead = stated(span.lead || (span.note && headingSentence(span.note, false)));
  if (lead) return { text: lead, end: span.start };
  for (let at = span.start; at < span.end; ) {
    let next = text.indexOf('\n', at);
    if (next < 0 || next > span.end) next = span.end;
    const shape = lineShape(text, at, next);
    const line = text.slice(at, next);
    let said = '';
    if (shape.name === name && shape.lead) said = stated(shape.lead);
    else if (!shape.only && !isHashLine(line) && !isRuleLine(line)) said = stated(line);
    if (said) return { text: said, end: next };
    at = next + 1;
  }
  const dash = span.note && stated(headingSentence(span.note, true));
  return dash ? { text: dash, end: span.start } : null;
}

// The first line of a section that states something (sectionFirstLine); "" when none.
export function firstSectionLine(report, name) {
  return sectionFirstLine(report, name)?.text ?? '';
}

const CODE_SPAN = /`([^`\n]+)`/g;

// The report's one-line conclusion as the share card, the spreadsheet, the memory and the evening
// message take it: the first line of its "一句话结论" section that states something, up to a "#" the
// line may hold, without bold or code marks (the view's head alone renders them, from
// sectionFirstLine); "" when the report has no conclusion or its section states none.
export function conclusionLine(report) {
  return firstSectionLine(report, '一句话结论').split('#')[0].split('**').join('').replace(CODE_SPAN, '$1').trim();
}

// --- the rows and items of a section ---

// A list line's mark: a bullet ("-" or "*" and a blank, "•") or an item number ("1.", "1、", "1)",
// "1）", "（1）", "(1)", in ASCII or full-width digits), and the blanks after it; "1.5万" is a figure,
// "**粗体**" and "--" carry no list mark. Answers where the line's text after the mark begins, -1
// for a line without one.
const isListDigit = (c) => (c >= '0' && c <= '9') || (c >= '０' && c <= '９');
function listMarkEnd(s) {
  let i = 1;
  if (s[0] === '-' || s[0] === '*') {
    if (!isBlank(s[1])) return -1;
  } else if (s[0] !== '•') {
    const bracket = s[0] === '（' || s[0] === '(';
    i = bracket ? 1 : 0;
    const digits = i;
    while (isListDigit(s[i])) i++;
    if (i === digits) return -1;
    const close = s[i];
    if (bracket) {
      if (close !== '）' && close !== ')') return -1;
    } else if (close === '.' || close === '．') {
      if (isListDigit(s[i + 1])) return -1;
    } else if (close !== '、' && close !== ')' && close !== '）') return -1;
    i++;
  }
  while (isBlank(s[i])) i++;
  return i;
}

// The rule under a table's header: cells of "-" with ":" at either end ("|---|:--:|").
const TABLE_RULE = /^\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)+\|?[ \t]*$|^\|[ \t]*:?-+:?[ \t]*\|[ \t]*$/;
// A table column that only numbers the rows: by its header, or by its cells, 1, 2, 3 … in order.
const NUMBER_HEADER = /^(?:#|no\.?|序号?|编号)$/i;
const NUMBER_CELL = /^(\d+)[.、．]?$/;
const numbersRows = (cells) => cells.length > 0 && cells.every((cell, i) => Number(NUMBER_CELL.exec(cell)?.[1]) === i + 1);
// A check the item's own text states ("…；验证：…").
const HAS_CHECK = /验证\s*[:：]/;
const CHECK_LINE = /^验证\s*[:：]\s*/;

// What a line of a section is, before the rows are read from them.
const BLANK = 0;
const HEADING = 1;
const LIST = 2;
const TABLE = 3;
const TABLE_RULE_LINE = 4;
const BOLD = 5;
const PLAIN = 6;

// A line that is bold from end to end ("**1. 开场讲价**", "**判断一：开场掉人**："), with no other
// bold marks in it.
function whollyBold(t) {
  let end = t.length;
  if (end && isColon(t[end - 1])) end--;
  if (end < 5 || !t.startsWith('**') || t.indexOf('**', 2) !== end - 2) return false;
  return t.slice(2, end - 2).trim() !== '';
}

// The cells of a table line, without bold marks.
function tableCells(line) {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|') && !t.endsWith('\\|')) t = t.slice(0, -1);
  return t.split(/(?<!\\)\|/).map((c) => c.replaceAll('\\|', '|').split('**').join('').trim());
}

function itemRow(text) {
  return { text, sub: false, prose: false, details: [], verify: '' };
}

// The items of a table whose header is lines[from] and rule lines[from + 1]: one a body row, its
// text the row's cells joined with "；", a column that only numbers the rows left out, the owner
// from a "负责人" column ("【负责人：…】" before the text) and the check from a "验证" column. Answers
// the index of the first line after the table.
function readTable(lines, kinds, from, rows) {
  const header = tableCells(lines[from]);
  let end = from + 2;
  while (end < lines.length && kinds[end] === TABLE) end++;
  const body = lines.slice(from + 2, end).map(tableCells);
  const column = (test) => header.findIndex(test);
  const owner = column((h) => h.includes('负责人'));
  const check = column((h) => h.includes('验证'));
  const numbers = new Set();
  header.forEach((h, c) => {
    if (NUMBER_HEADER.test(h) || numbersRows(body.map((cells) => cells[c] ?? ''))) numbers.add(c);
  });
  for (const cells of body) {
    const words = cells.filter((cell, c) => cell && c !== owner && c !== check && !numbers.has(c)).join('；');
    if (!words) continue;
    const who = owner >= 0 ? cells[owner] ?? '' : '';
    const row = itemRow((who ? `【负责人：${who}】` : '') + words);
    if (check >= 0) row.verify = cells[check] ?? '';
    rows.push(row);
  }
  return end;
}

// The rows of the section at `span` of `text`, in order, each {text, sub, prose, details, verify}:
// - sub: a sub-heading, never an item: a "#" heading inside the section, one of its own item
//   headings ("#### 行动项 1：开场讲价", "**行动项**"), a bold title over lines of the section
//   ("**1. 开场讲价**"); a section of bold lines alone keeps them as its items;
// - the items: its list lines when it has any (a list line under an item is that item's), else
//   each of its other lines; a table's body rows (readTable);
// - prose: a line under no item that is no list line, in a section that has list lines or a
//   table: shown, never counted;
// - details, verify: the lines under an item that are indented deeper or nested list lines; one
//   that starts "验证：" is the item's check when the item states none ("…；验证：…" on its line).
// Texts are cleaned (cleanLine).
function readRows(text, span, name) {
  const rows = [];
  if (span.numbered) rows.push({ ...itemRow(cleanLine(text.slice(span.at, span.headEnd))), sub: true });
  const lines = text.slice(span.start, span.end).split('\n');
  if (span.lead) lines.unshift(span.lead);
  const n = lines.length;
  const kinds = new Array(n);
  const indents = new Array(n);
  const bodies = new Array(n);
  let hasItems = false;
  for (let k = 0; k < n; k++) {
    const line = lines[k];
    let i = 0;
    let indent = 0;
    for (; i < line.length && isBlank(line[i]); i++) indent = line[i] === '\t' ? indent + 4 - (indent % 4) : indent + 1;
    indents[k] = indent;
    const body = line.slice(i);
    let kind = PLAIN;
    let mark;
    if (!body.trim() || isRuleLine(line)) kind = BLANK;
    else if (body[0] === '|') kind = TABLE_RULE.test(body) ? TABLE_RULE_LINE : TABLE;
    else if (headsOwnSection(lineShape(line, 0, line.length), name) || headingLevel(line, 0, line.length)) kind = HEADING;
    else if ((mark = listMarkEnd(body)) >= 0) {
      kind = LIST;
      bodies[k] = body.slice(mark);
      hasItems = true;
    } else if (whollyBold(body.trim())) kind = BOLD;
    kinds[k] = kind;
    if (kind === TABLE_RULE_LINE && k > 0 && kinds[k - 1] === TABLE) hasItems = true;
  }
  // a bold line with a line of the section under it is a title
  const title = new Array(n).fill(false);
  for (let k = n - 1, next = BLANK; k >= 0; k--) {
    if (kinds[k] === BLANK) continue;
    if (kinds[k] === BOLD) title[k] = next === LIST || next === PLAIN || next === TABLE || next === TABLE_RULE_LINE;
    next = kinds[k];
  }
  let item = null;
  let itemIndent = 0;
  for (let k = 0; k < n; k++) {
    const kind = kinds[k];
    const line = lines[k];
    if (kind === BLANK) continue;
    if (kind === HEADING) {
      const t = cleanLine(line);
      if (t) rows.push({ ...itemRow(t), sub: true });
      item = null;
      continue;
    }
    if (kind === TABLE && kinds[k + 1] === TABLE_RULE_LINE) {
      k = readTable(lines, kinds, k, rows) - 1;
      item = null;
      continue;
    }
    if (item && indents[k] > itemIndent) {
      // a line under the item: its check, or a detail of it
      const t = cleanLine(kind === LIST ? bodies[k] : line);
      const check = CHECK_LINE.exec(t);
      if (check && t.length > check[0].length && !item.verify && !HAS_CHECK.test(item.text)) item.verify = t.slice(check[0].length);
      else if (t) item.details.push(t);
      continue;
    }
    item = null;
    const t = cleanLine(kind === LIST ? bodies[k] : line);
    if (!t) continue;
    if (kind === BOLD && title[k]) rows.push({ ...itemRow(t), sub: true });
    else if (kind === LIST) {
      item = itemRow(t);
      itemIndent = indents[k];
      rows.push(item);
    } else if (hasItems) rows.push({ ...itemRow(t), prose: true });
    else rows.push(itemRow(t));
  }
  for (const row of rows) {
    Object.freeze(row.details);
    Object.freeze(row);
  }
  return Object.freeze(rows);
}

// The report whose sections were read last, and what was read of it: a report is read once
// whichever of its readers asks (the view asks for a section's span and rows several times).
let memoText = null;
const memo = new Map();
function remembered(text, key, make) {
  if (text !== memoText) {
    memoText = text;
    memo.clear();
  }
  let value = memo.get(key);
  if (value === undefined) {
    value = make();
    memo.set(key, value);
  }
  return value;
}

function rowsOf(text, name) {
  return remembered(text, '\u0001' + name, () => {
    const span = sectionSpan(text, name);
    return span ? readRows(text, span, name) : Object.freeze([]);
  });
}

// The rows of a section as the view shows them, each {text, sub, prose, details, verify} (readRows):
// sub-headings and prose shown between the items and never counted, each item with the lines
// under it. A section whose own heading carries an item number starts with that heading.
export function sectionRows(report, name) {
  return rowsOf(reportText(report), name);
}

// The text of an item as one line: its own text, and its check when a line under it states it.
function itemLine(row) {
  return row.verify && !HAS_CHECK.test(row.text) ? `${row.text}；验证：${row.verify}` : row.text;
}

// The items of a section, each as one line (the share image, the spreadsheet).
export function sectionLines(report, name) {
  return sectionRows(report, name)
    .filter((row) => !row.sub && !row.prose)
    .map(itemLine);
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
// section holds no items. The view, the share image and the spreadsheet read it.
export function actionSectionName(report) {
  return sectionLines(report, '行动项').length ? '行动项' : '次日动作';
}

// The items of the actions section, each as one line.
export function actionLines(report) {
  return sectionLines(report, actionSectionName(report));
}

export const MAX_ACTION_ITEMS = 5;
const ITEM_OWNER = /^【\s*负责人\s*[:：]\s*([^】]{1,10})】\s*/;
const ITEM_CHECK = /[；;]?\s*验证\s*[:：]\s*(?=.)/;
const TRAILING_SEMICOLON = /[；;]\s*$/;

// The tracked action items of a report: up to five {content, owner, verify} of the items of its
// "行动项" section, as the view shows them (owner: the name in "【负责人：…】"; verify: what follows
// "验证：" on the item's line or on a line under it). The action ledger stores these and the
// evening message lists them.
export function actionItems(report) {
  const items = [];
  for (const row of sectionRows(report, '行动项')) {
    if (row.sub || row.prose) continue;
    let text = row.text;
    let owner = '';
    const o = ITEM_OWNER.exec(text);
    if (o) {
      owner = o[1].trim();
      text = text.slice(o[0].length);
    }
    let verify = row.verify;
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

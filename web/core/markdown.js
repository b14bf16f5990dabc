// The page's one light Markdown renderer: reports, verdicts, chat replies and notices all go
// through it. It knows rules, headings of every level, quotes, "- " and numbered list lines, and
// within a line **bold** and `code`; everything else is shown as written. Line ends "\r\n" and "\r"
// are read as "\n".
//
// A text is read once into blocks of spans, then either built as DOM nodes (textContent only) or
// written as HTML in which every piece of text is escaped before any tag is made. Nothing of the
// text can become markup, an attribute or a link.
import { escapeMarkup } from './dom.js';

const RULE_LINE = /^[-*_]{3,}$/;
// A heading's marks: one to six "#" and a blank ("#### 小节"), or two to six "#" with the text right
// after them ("###小节"); a "#" glued to its word is a topic tag ("#福袋"), and seven or more are text.
const HEADING_MARKS = /^(?:#{1,6}[ \t]|#{2,6}(?!#))/;

// The text of a heading line after its marks, trimmed, without a closing run of "#" after a blank.
function headingText(rest) {
  const text = rest.trim();
  let end = text.length;
  while (end > 0 && text[end - 1] === '#') end--;
  return end === 0 || text[end - 1] === ' ' || text[end - 1] === '\t' ? text.slice(0, end).trim() : text;
}
// A list number: digits and "." or "、". "3.5万" is a figure, not a list item.
const NUMBERED = /^\d+(?:\.(?!\d)|、)[ \t]*/;
const BOLD = /\*\*([^*]+)\*\*/g;
const CODE = /`([^`]+)`/g;

// A text with its line ends "\r\n" and "\r" read as "\n"; "" for none.
function textOf(v) {
  const text = v === null || v === undefined ? '' : String(v);
  return text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text;
}

// Spans of one line: {kind: 'text' | 'code', text} or {kind: 'strong', children}. Bold is read first; code spans are
// read inside each piece, so the spans always nest properly.
export function inlineSpans(line) {
  const text = line === null || line === undefined ? '' : String(line);
  const spans = [];
  let at = 0;
  for (const m of text.matchAll(BOLD)) {
    if (m.index > at) codeSpans(text.slice(at, m.index), spans);
    const strong = { kind: 'strong', children: [] };
    codeSpans(m[1], strong.children);
    spans.push(strong);
    at = m.index + m[0].length;
  }
  if (at < text.length) codeSpans(text.slice(at), spans);
  return spans;
}

function codeSpans(text, out) {
  let at = 0;
  for (const m of text.matchAll(CODE)) {
    if (m.index > at) out.push({ kind: 'text', text: text.slice(at, m.index) });
    out.push({ kind: 'code', text: m[1] });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ kind: 'text', text: text.slice(at) });
}

// The block of one line, or null for a blank line. The line is trimmed at its end first.
function lineBlock(raw) {
  const line = raw.trimEnd();
  if (!line) return null;
  if (RULE_LINE.test(line.trim())) return { tag: 'hr', text: '', line };
  const marks = line.startsWith('#') ? HEADING_MARKS.exec(line) : null;
  if (marks) return { tag: 'h3', text: headingText(line.slice(marks[0].length)), line };
  if (line.startsWith('> ')) return { tag: 'blockquote', text: line.slice(2), line };
  if (line.startsWith('- ')) return { tag: 'p', text: '• ' + line.slice(2), line };
  const num = NUMBERED.exec(line);
  return { tag: 'p', text: num ? '• ' + line.slice(num[0].length) : line, line };
}

// Blocks of a text: {tag: 'hr' | 'h3' | 'blockquote' | 'p', text}. Lines are split at their line
// ends, trimmed at their end; blank lines are skipped. Each line makes its block on its own.
export function markdownBlocks(source) {
  const text = textOf(source);
  const blocks = [];
  for (const raw of text.split('\n')) {
    const b = lineBlock(raw);
    if (b) blocks.push({ tag: b.tag, text: b.text });
  }
  return blocks;
}

function spansHtml(spans) {
  let html = '';
  for (const s of spans) {
    if (s.kind === 'strong') html += '<strong>' + spansHtml(s.children) + '</strong>';
    else if (s.kind === 'code') html += '<code>' + escapeMarkup(s.text) + '</code>';
    else html += escapeMarkup(s.text);
  }
  return html;
}

// One line as HTML: the text escaped, then **bold** and `code`.
export function inlineMarkdown(line) {
  return spansHtml(inlineSpans(line));
}

// A whole text as HTML (every piece of it escaped).
export function renderLightMarkdown(text) {
  let html = '';
  for (const b of markdownBlocks(text)) {
    html += b.tag === 'hr' ? '<hr>' : `<${b.tag}>${inlineMarkdown(b.text)}</${b.tag}>`;
  }
  return html;
}

// The chat's name for the same renderer.
export const renderMarkdownLite = renderLightMarkdown;

function docOf(node) {
  return node?.ownerDocument ?? globalThis.document;
}

function appendSpans(parent, spans) {
  const doc = docOf(parent);
  for (const s of spans) {
    if (s.kind === 'text') {
      parent.appendChild(doc.createTextNode(s.text));
    } else if (s.kind === 'code') {
      const code = doc.createElement('code');
      code.textContent = s.text;
      parent.appendChild(code);
    } else {
      const strong = doc.createElement('strong');
      appendSpans(strong, s.children);
      parent.appendChild(strong);
    }
  }
}

// Appends one line's spans to an element, built as nodes.
export function appendInlineMarkdown(parent, line) {
  appendSpans(parent, inlineSpans(line));
  return parent;
}

// What was last rendered into an element: {text, settled (the text up to its last line break),
// settledBlocks (how many blocks that part made), lines (each block's source line), nodes}.
const rendered = new WeakMap();

function blockNode(doc, b) {
  const node = doc.createElement(b.tag);
  if (b.tag !== 'hr') appendSpans(node, inlineSpans(b.text));
  return node;
}

// Whether text[from, to) is only white space (what trimEnd removes).
function blankBetween(text, from, to) {
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c === 32 || (c >= 9 && c <= 13)) continue;
    if (c < 128 || !/\s/.test(text[i])) return false;
  }
  return true;
}

// How many leading blocks of an earlier rendering the text makes again, and where in the text the
// first line after them starts. Lines are compared in place, without copying them.
function sameLeadingBlocks(last, text) {
  let kept = 0;
  let at = 0;
  while (at < text.length && kept < last.lines.length) {
    let end = text.indexOf('\n', at);
    if (end < 0) end = text.length;
    const line = last.lines[kept];
    if (text.startsWith(line, at) && blankBetween(text, at + line.length, end)) kept += 1;
    else if (!blankBetween(text, at, end)) break;
    at = end + 1;
  }
  return { kept, at: Math.min(at, text.length) };
}

// What renderMarkdownInto or appendMarkdownInto drew into an element last, or null when the
// element was changed by anything else since.
function drawnInto(target) {
  const last = rendered.get(target);
  if (!last) return null;
  const intact =
    target.firstChild === (last.nodes[0] ?? null) && target.lastChild === (last.nodes[last.nodes.length - 1] ?? null);
  return intact ? last : null;
}

// Adds the blocks of the lines of text[from, to) to `lines`, `nodes` and `frag`; answers how many
// blocks the lines before `cut` made (-1 when `cut` was not reached).
function drawLines(doc, text, from, to, drawn, frag, cut = -1) {
  let settled = -1;
  let at = from;
  while (at <= to) {
    if (at === cut) settled = drawn.lines.length;
    let end = text.indexOf('\n', at);
    if (end < 0 || end > to) end = to;
    const b = lineBlock(text.slice(at, end));
    if (b) {
      const node = blockNode(doc, b);
      drawn.lines.push(b.line);
      drawn.nodes.push(node);
      frag.appendChild(node);
    }
    if (end === to) break;
    at = end + 1;
  }
  return settled;
}

// Replaces an element's content with the rendered text, built as nodes; returns the element.
// Rendering the same element again keeps the nodes of the leading lines that stand unchanged, so a
// text that grows at its end costs only its new lines, never the whole text.
export function renderMarkdownInto(target, text) {
  const source = textOf(text);
  const doc = docOf(target);
  const last = drawnInto(target);
  let kept = 0;
  let from = 0;
  if (last) {
    if (last.text !== null && source === last.text) return target;
    if (last.settled !== null && source.startsWith(last.settled)) {
      kept = last.settledBlocks;
      from = last.settled.length;
    } else {
      ({ kept, at: from } = sameLeadingBlocks(last, source));
    }
  }
  const drawn = { lines: last ? last.lines.slice(0, kept) : [], nodes: last ? last.nodes.slice(0, kept) : [] };
  if (last) for (const node of last.nodes.slice(kept)) node.remove();
  else target.replaceChildren();
  const frag = doc.createDocumentFragment();
  const cut = source.lastIndexOf('\n') + 1;
  let settledBlocks = cut <= from ? kept : drawLines(doc, source, from, source.length, drawn, frag, cut);
  if (cut <= from) drawLines(doc, source, from, source.length, drawn, frag);
  if (settledBlocks < 0) settledBlocks = drawn.lines.length;
  target.appendChild(frag);
  rendered.set(target, { text: source, settled: source.slice(0, cut), settledBlocks, ...drawn });
  return target;
}

// Continues what was drawn into an element with more of a growing text: `lines` are complete lines
// (each ending in "\n") that follow the complete lines drawn so far, `tail` is the unfinished last
// line, drawn in place of the earlier one. Only the new lines are built.
export function appendMarkdownInto(target, lines, tail) {
  const doc = docOf(target);
  let last = drawnInto(target);
  if (!last) {
    target.replaceChildren();
    last = { lines: [], nodes: [], settledBlocks: 0 };
  }
  for (const node of last.nodes.slice(last.settledBlocks)) node.remove();
  last.lines.length = last.settledBlocks;
  last.nodes.length = last.settledBlocks;
  const frag = doc.createDocumentFragment();
  const more = textOf(lines);
  if (more) drawLines(doc, more, 0, more.length, last, frag);
  const settledBlocks = last.lines.length;
  const rest = textOf(tail);
  if (rest) drawLines(doc, rest, 0, rest.length, last, frag);
  target.appendChild(frag);
  rendered.set(target, { text: null, settled: null, settledBlocks, lines: last.lines, nodes: last.nodes });
  return target;
}

// The page's one light Markdown renderer: reports, verdicts, chat replies and notices all go
// through it. It knows rules, "##"/"###" headings, quotes, "- " and numbered list lines, and within
// a line **bold** and `code`; everything else is shown as written.
//
// A text is read once into blocks of spans, then either built as DOM nodes (textContent only) or
// written as HTML in which every piece of text is escaped before any tag is made. Nothing of the
// text can become markup, an attribute or a link.
import { escapeMarkup } from './dom.js';

const RULE_LINE = /^[-*_]{3,}$/;
// A list number: digits and "." or "、". "3.5万" is a figure, not a list item.
const NUMBERED = /^\d+(?:\.(?!\d)|、)[ \t]*/;
const BOLD = /\*\*([^*]+)\*\*/g;
const CODE = /`([^`]+)`/g;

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

// Blocks of a text: {tag: 'hr' | 'h3' | 'blockquote' | 'p', text}. Lines are split at "\n",
// trimmed at their end; blank lines are skipped.
export function markdownBlocks(source) {
  const text = source === null || source === undefined ? '' : String(source);
  const blocks = [];
  for (const raw of text.split('\n')) {
    const line = raw.trimEnd();
    if (!line) continue;
    if (RULE_LINE.test(line.trim())) blocks.push({ tag: 'hr', text: '' });
    else if (line.startsWith('###')) blocks.push({ tag: 'h3', text: line.slice(3).trim() });
    else if (line.startsWith('##')) blocks.push({ tag: 'h3', text: line.slice(2).trim() });
    else if (line.startsWith('> ')) blocks.push({ tag: 'blockquote', text: line.slice(2) });
    else if (line.startsWith('- ')) blocks.push({ tag: 'p', text: '• ' + line.slice(2) });
    else {
      const num = NUMBERED.exec(line);
      blocks.push({ tag: 'p', text: num ? '• ' + line.slice(num[0].length) : line });
    }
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

// Replaces an element's content with the rendered text, built as nodes; returns the element.
export function renderMarkdownInto(target, text) {
  const doc = docOf(target);
  const frag = doc.createDocumentFragment();
  for (const b of markdownBlocks(text)) {
    const node = doc.createElement(b.tag);
    if (b.tag !== 'hr') appendSpans(node, inlineSpans(b.text));
    frag.appendChild(node);
  }
  target.replaceChildren(frag);
  return target;
}

// The report view: a review report laid out as a document (head with the broadcast, the one-line
// conclusion and figures; judgments and next actions; collapsible evidence; verification and the
// plain-language line; quiet facts; an action bar). Figures in it jump to where the same figure
// stands in the raw transcript or back-end text, and official citation marks open the article.
// Everything from the report, the model or the captures reaches the page as text nodes.
import { invoke } from '../bridge.js';
import { byId, injectStyle } from '../core/dom.js';
import { scrollChatToEndOnFrame } from '../core/input.js';
import { setReportActionHooks, getReportActionHooks } from './actions.js';
import { leaveEmptyScreen } from '../core/messages.js';
import { pageState } from '../core/page_state.js';
import { appendInlineMarkdown, renderMarkdownInto } from '../core/markdown.js';
import { detectSessionMeta, dateFromText } from '../core/session_meta.js';
import { broadcastOf, broadcastAnchor, sameBroadcast, backendFitsTranscript, dayOf } from '../core/broadcast.js';
import { getCtxBudget } from '../review/evidence.js';
import { extractMetricAnchors } from '../review/metrics.js';
import { KB_PACKS } from '../review/prompts.js';
import { reportText, reportSection, sectionSpan, sectionRows, sectionFirstLine, actionSectionName, parseActionLine, metricsFromReport, hasWordChar, isHashLine } from './parse.js';
import { numberTokens, isJumpableNumber, prepareSources, locateNumberSource } from './numbers.js';
import { violationCandidates } from './violations.js';
import { REPORT_STYLE } from './style.js';

export const RAW_TEXT_LIMIT = 40000;
export const BACKEND_TEXT_LIMIT = 20000;

const asText = (v) => (typeof v === 'string' ? v : '');
const valueOf = (hook) => (typeof hook === 'function' ? hook() : hook);

function node(tag, className, text) {
  const n = document.createElement(tag);
  if (className) n.className = className;
  if (text !== undefined && text !== null) n.textContent = String(text);
  return n;
}

function button(className, text, title) {
  const b = node('button', className, text);
  b.type = 'button';
  if (title) b.title = title;
  return b;
}

// Runs a handler; a throw or a rejection goes to the console.
function run(label, fn, ...args) {
  try {
    const r = fn?.(...args);
    if (r && typeof r.then === 'function') r.then(undefined, (e) => console.error(`[report] ${label}:`, e));
    return r;
  } catch (e) {
    console.error(`[report] ${label}:`, e);
    return undefined;
  }
}

// --- official citations ---

const CITATION = /〔官方\s*(\d{2,})\s*〕/g;
const HAS_DIGIT = /\d/;

// id → {id, title, url} over the cited articles of the review and verification packs; the first
// article of an id wins, articles without id or address are left out.
export function officialRefs(packs = KB_PACKS) {
  const refs = new Map();
  for (const packId of ['kb-review', 'kb-falsify']) {
    const pack = (Array.isArray(packs) ? packs : []).find((p) => p && p.id === packId);
    const list = pack?.articles ?? pack?.refs ?? [];
    for (const r of Array.isArray(list) ? list : []) {
      if (!r || !r.id || !r.url || refs.has(String(r.id))) continue;
      refs.set(String(r.id), { id: String(r.id), title: asText(r.title), url: String(r.url) });
    }
  }
  return refs;
}

function citationButton(ref, text, opener) {
  const b = button('rd-src', text, '打开官方原文：' + (ref.title || ref.id));
  b.addEventListener('click', () => run('open', opener, ref.url));
  return b;
}

// "机制依据 〔官方 15381〕标题 · …" in the facts row.
export function renderRefLine(facts, opener, refs) {
  if (!opener || !refs || !refs.size) return null;
  const line = node('span', 'rd-fact rd-refs', '机制依据 ');
  let first = true;
  for (const ref of refs.values()) {
    if (!first) line.append(' · ');
    first = false;
    const title = ref.title.length > 14 ? ref.title.slice(0, 14) + '…' : ref.title;
    line.appendChild(citationButton(ref, `〔官方 ${ref.id}〕${title}`, opener));
  }
  facts.appendChild(line);
  return line;
}

// --- figures that jump to their source ---

// Wraps [offset, offset + length) of the body's text in a mark and returns it: the existing mark
// when the start already lies in one, null when the range leaves its text node or cannot be wrapped.
export function markSourceRange(body, offset, length) {
  const walker = body.ownerDocument.createTreeWalker(body, 4 /* text */);
  let acc = 0;
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    const len = t.data.length;
    if (offset < acc + len) {
      const existing = t.parentElement?.closest('.rd-num-hit');
      if (existing && body.contains(existing)) return existing;
      const local = offset - acc;
      if (local < 0 || local + length > len) return null;
      const mark = body.ownerDocument.createElement('mark');
      mark.className = 'rd-num-hit';
      try {
        const range = body.ownerDocument.createRange();
        range.setStart(t, local);
        range.setEnd(t, local + length);
        range.surroundContents(mark);
      } catch {
        return null;
      }
      return mark;
    }
    acc += len;
  }
  return null;
}

// Opens the raw section of a location, marks the figure there and brings it to the middle.
export function jumpToSource(rawSections, loc) {
  const sec = rawSections[loc?.src];
  if (!sec) return null;
  sec.details.open = true;
  const mark = markSourceRange(sec.body, loc.offset, loc.len);
  if (mark) {
    if (typeof mark.scrollIntoView === 'function') mark.scrollIntoView({ behavior: 'smooth', block: 'center' });
    mark.classList.remove('rd-flash');
    void mark.offsetWidth; // restart the animation
    mark.classList.add('rd-flash');
  }
  return mark;
}

// The view's own labels (row numbers, counts, the formatted broadcast line, figure names) and
// buttons are not report text and are never linked.
const NOT_REPORT_TEXT = 'button, .j-idx, .rd-count, .rd-meta, .m-label';

function textNodesOf(containers) {
  const out = [];
  for (const c of containers) {
    const walker = c.ownerDocument.createTreeWalker(c, 4 /* text */);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      if (t.data && !t.parentElement?.closest(NOT_REPORT_TEXT)) out.push(t);
    }
  }
  return out;
}

// Turns the citation marks and traceable figures of the view's head, body and evidence (raw
// sections aside) into buttons. Returns the numbers of citations and figures linked.
export function linkEvidence(root, rawSections, opener, refs, numbersAllowed) {
  const rawBodies = new Set(rawSections.map((s) => s.body));
  const containers = [root.querySelector('.rd-head'), root.querySelector('.rd-body')];
  for (const b of root.querySelectorAll('.rd-evidence .ev-body')) if (!rawBodies.has(b)) containers.push(b);
  const texts = textNodesOf(containers.filter(Boolean));
  const cite = Boolean(opener) && refs && refs.size > 0;
  const numbers = Boolean(numbersAllowed) && rawSections.length > 0;
  const counts = { citations: 0, numbers: 0 };
  if (!cite && !numbers) return counts;
  const sources = numbers ? prepareSources(rawSections.map((s, i) => ({ key: i, text: s.body.textContent }))) : [];
  const found = new Map();
  // one listener for every figure of the view: a button holds its place in `jumps`
  const jumps = new Map();
  if (numbers) {
    root.addEventListener('click', (e) => {
      const b = e.target?.closest?.('.rd-num');
      const loc = b ? jumps.get(b) : undefined;
      if (loc) jumpToSource(rawSections, loc);
    });
  }
  const locate = (token) => {
    if (!found.has(token)) found.set(token, locateNumberSource(token, sources));
    return found.get(token);
  };
  for (const t of texts) {
    const text = t.data;
    // citations and figures both hold digits
    if (!HAS_DIGIT.test(text)) continue;
    const protectedRanges = [];
    const candidates = [];
    if (cite) {
      for (const m of text.matchAll(CITATION)) {
        const start = m.index;
        const end = start + m[0].length;
        protectedRanges.push([start, end]);
        const ref = refs.get(m[1]);
        if (ref && ref.url) candidates.push({ start, end, kind: 'cite', ref });
      }
    }
    if (numbers) {
      for (const { token, start, end } of numberTokens(text)) {
        if (protectedRanges.some(([s, e]) => start <= e && end >= s)) continue;
        if (!isJumpableNumber(token, text.slice(Math.max(0, start - 3), start), text.slice(end, end + 2))) continue;
        const loc = locate(token);
        if (loc) candidates.push({ start, end, kind: 'num', token, loc });
      }
    }
    if (!candidates.length) continue;
    candidates.sort((a, b) => a.start - b.start);
    const frag = t.ownerDocument.createDocumentFragment();
    let at = 0;
    for (const c of candidates) {
      if (c.start < at) continue;
      if (c.start > at) frag.append(text.slice(at, c.start));
      if (c.kind === 'cite') {
        frag.appendChild(citationButton(c.ref, `〔官方 ${c.ref.id}〕`, opener));
        counts.citations++;
      } else {
        const b = button('rd-num', c.token, '回跳原文出处');
        jumps.set(b, c.loc);
        frag.appendChild(b);
        counts.numbers++;
      }
      at = c.end;
    }
    if (at < text.length) frag.append(text.slice(at));
    t.replaceWith(frag);
  }
  return counts;
}

// --- the document ---

const VERDICT_CLASSES = ['pass', 'debt', 'block', 'unknown'];

export function verdictClass(tag) {
  const t = String(tag ?? '').toLowerCase();
  return VERDICT_CLASSES.includes(t) ? t : 'unknown';
}

const yuan = (fen) => '¥' + (fen / 100).toFixed(2);

// Said above a report that has none of the outline's sections.
export const OFF_OUTLINE = '这份报告没有按固定提纲分节，下面是模型写出的原文。';

const EVIDENCE_SECTIONS = [
  ['主播对比', '主播对比'],
  ['合规红线', '合规红线'],
  ['缺口', '这场没看到的数据'],
];

function sectionHead(title, count) {
  const h = node('div', 'rd-sec-h', title + ' ');
  h.appendChild(node('span', 'rd-count', count));
  return h;
}

function buildHead(report, meta, figures) {
  const head = node('header', 'rd-head');
  const parts = [];
  if (meta.store) parts.push(node('span', 'rd-store', meta.store));
  if (meta.anchor) parts.push(node('span', 'rd-anchor', '主播 ' + meta.anchor));
  if (meta.date) parts.push(node('span', 'rd-date', meta.date));
  if (parts.length) {
    const line = node('div', 'rd-meta');
    parts.forEach((p, i) => {
      if (i) line.appendChild(node('span', 'rd-sep', '·'));
      line.appendChild(p);
    });
    head.appendChild(line);
  }
  const title = sectionFirstLine(report, '一句话结论')?.text;
  if (title) head.appendChild(appendInlineMarkdown(node('h2', 'rd-title'), title));
  if (figures.length) {
    const row = node('div', 'rd-metrics');
    for (const f of figures.slice(0, 6)) {
      const item = node('div', 'rd-metric');
      item.append(node('div', 'm-label', f.label), node('div', 'm-value', f.raw));
      row.appendChild(item);
    }
    head.appendChild(row);
  }
  return head;
}

// A section's own sub-heading between its rows ("行动项 1：开场讲价"): shown, never counted.
const subHeading = (text) => appendInlineMarkdown(node('div', 'rd-sub'), text);
// A line of prose between a section's items: shown, never counted.
const proseLine = (text) => appendInlineMarkdown(node('div', 'rd-para'), text);

// The lines under an item (its evidence, a check the item does not take), below its text.
function appendDetails(into, className, lines) {
  for (const line of lines) into.appendChild(appendInlineMarkdown(node('div', className), line));
}

// The rows of a section in order: its sub-headings and prose as they stand, each item drawn by
// `draw` and counted. Answers the section, or null when it has no item.
function rowsSection(rows, className, title, draw) {
  const count = rows.filter((row) => !row.sub && !row.prose).length;
  if (!count) return null;
  const sec = node('section', 'rd-sec ' + className);
  sec.appendChild(sectionHead(title, count));
  let n = 0;
  for (const row of rows) {
    if (row.sub) sec.appendChild(subHeading(row.text));
    else if (row.prose) sec.appendChild(proseLine(row.text));
    else sec.appendChild(draw(row, ++n));
  }
  return sec;
}

function judgmentRow(row, n) {
  const line = node('div', 'rd-judge');
  const text = appendInlineMarkdown(node('div', 'j-text'), row.text);
  appendDetails(text, 'j-detail', row.verify ? ['验证：' + row.verify, ...row.details] : row.details);
  line.append(node('span', 'j-idx', String(n).padStart(2, '0')), text);
  return line;
}

function actionRow(row) {
  const a = parseActionLine(row.text);
  const line = node('div', 'rd-action');
  if (a.owner) line.appendChild(node('span', 'a-owner', a.owner));
  const text = appendInlineMarkdown(node('div', 'a-text'), a.text);
  const verify = a.verify || row.verify;
  if (verify) text.appendChild(node('div', 'a-verify', '验证：' + verify));
  appendDetails(text, 'a-detail', row.details);
  line.appendChild(text);
  return line;
}

function buildBody(report) {
  const body = node('div', 'rd-body');
  const judgments = rowsSection(sectionRows(report, '三判断'), 'rd-judgments', '本场判断', judgmentRow);
  if (judgments) body.appendChild(judgments);
  const actions = rowsSection(sectionRows(report, actionSectionName(report)), 'rd-actions', '下一场动作', actionRow);
  if (actions) body.appendChild(actions);
  return body;
}

function collapsible(label, extraClass) {
  const details = node('details', extraClass ? 'rd-ev ' + extraClass : 'rd-ev');
  const summary = node('summary');
  summary.appendChild(node('span', 'ev-label', label));
  const body = node('div', 'ev-body');
  details.append(summary, body);
  return { details, summary, body };
}

// The parts of the report the head, body and evidence draw: [from, to) ranges, heading included.
// The conclusion stands in the head by its first line only; the rest under it is not drawn there.
function drawnSpans(report, body, evidenceNames) {
  const spans = [];
  const add = (name) => {
    const span = sectionSpan(report, name);
    if (span) spans.push({ from: span.at, to: span.end });
  };
  const conclusion = sectionSpan(report, '一句话结论');
  const title = sectionFirstLine(report, '一句话结论');
  if (conclusion && title) spans.push({ from: conclusion.at, to: title.end });
  if (body.querySelector('.rd-judgments')) add('三判断');
  if (body.querySelector('.rd-actions')) add(actionSectionName(report));
  evidenceNames.forEach(add);
  return spans.sort((a, b) => a.from - b.from);
}

// The report without the drawn ranges; "" when what is left holds no words outside headings.
function undrawnText(report, spans) {
  let rest = '';
  let at = 0;
  for (const { from, to } of spans) {
    if (from > at) rest += report.slice(at, from) + '\n';
    at = Math.max(at, to);
  }
  rest += report.slice(at);
  const said = rest.split('\n').some((line) => !isHashLine(line) && hasWordChar(line));
  return said ? rest.trim() : '';
}

// Lays the view out and returns its operations; `root` is the element (not yet in the page).
//   opts: meta, figures, verdict, plain, budget, transcript, backend, evidenceOk, opener, refs
export function buildReportDocument(report, opts = {}) {
  // laid out with its line ends read as every reader of a report reads them
  const text = reportText(report);
  const meta = opts.meta ?? { date: '', store: '', anchor: '' };
  const root = node('article', 'rd-doc');
  const head = buildHead(text, meta, opts.figures ?? []);
  const body = buildBody(text);
  const evidence = node('div', 'rd-evidence');
  const evidenceNames = [];
  for (const [name, label] of EVIDENCE_SECTIONS) {
    const section = reportSection(text, name);
    if (!section) continue;
    const c = collapsible(label);
    renderMarkdownInto(c.body, section);
    evidence.appendChild(c.details);
    evidenceNames.push(name);
  }
  if (evidenceNames.length) evidence.prepend(node('div', 'rd-ev-title', '依据（点击展开）'));
  // No part of the reply is left out: what the outline's sections above do not draw (other
  // headings, text before the first heading) follows them as written; a reply that follows none
  // of the outline is shown whole under a line saying so, never as an empty report.
  const spans = drawnSpans(text, body, evidenceNames);
  const rest = spans.length ? undrawnText(text, spans) : text.trim();
  if (rest) {
    const whole = node('section', 'rd-sec rd-unoutlined');
    if (!spans.length) whole.appendChild(node('div', 'rd-off-outline', OFF_OUTLINE));
    const prose = node('div', 'rd-prose');
    renderMarkdownInto(prose, spans.length ? rest : text);
    whole.appendChild(prose);
    body.appendChild(whole);
  }
  const verify = collapsible('独立复核', 'rd-verify');
  const verdictLine = node('span', 'rd-verdict-line');
  verify.summary.replaceChildren(verdictLine);
  verdictLine.textContent = '独立复核';
  const plainLine = node('div', 'rd-plain-line');
  evidence.append(verify.details, plainLine);
  const facts = node('div', 'rd-facts');
  const bar = node('div', 'rd-bar');
  // a head without broadcast, conclusion or figures is left out rather than drawn as an empty band
  if (head.childElementCount) root.append(head);
  root.append(body, evidence, facts, bar);

  const rawSections = [];
  const view = {
    root,
    rawSections,
    report: asText(report),
    setVerdict(verdict, options = {}) {
      if (!verdict) return;
      const cls = verdictClass(verdict.tag);
      const badge = node('span', 'verdict-badge ' + cls, cls === 'unknown' ? '未完成' : String(verdict.tag));
      const caption = node('span', 'rd-verdict-cap', cls === 'unknown' ? '独立复核未完成，先当草稿用' : '独立复核');
      verdictLine.replaceChildren(badge, caption);
      renderMarkdownInto(verify.body, asText(verdict.text));
      if (options.retryReport && options.entryId && cls !== 'pass') {
        const row = node('div', 'rd-retry');
        const b = button('rd-btn', '重新独立复核');
        b.addEventListener('click', () => run('retry', options.onRetry, b));
        row.appendChild(b);
        verify.body.appendChild(row);
      }
    },
    setPlain(score) {
      plainLine.replaceChildren();
      if (!score || typeof score !== 'object') return;
      const total = Number(score.total);
      plainLine.appendChild(node('strong', null, total >= 15 ? '人话不及格' : '人话及格'));
      plainLine.append(` · 五维扣分 ${total}/50`);
      const issues = Array.isArray(score.issues) ? score.issues.filter((x) => typeof x === 'string' && x) : [];
      if (issues.length) plainLine.append(node('br'), issues.join('；'));
    },
    setQuota({ costFen, balanceFen } = {}) {
      if (!Number.isFinite(costFen) || !Number.isFinite(balanceFen)) return;
      facts.appendChild(node('span', 'rd-fact rd-cost', `本次复盘消耗 ${yuan(costFen)} · 余额 ${yuan(balanceFen)}`));
    },
    setCtxBudget(budget) {
      if (!budget || typeof budget !== 'object' || !Number.isFinite(Number(budget.total))) return;
      const n = (Number(budget.total) / 10000).toFixed(1);
      const line = `本次上下文 ${n} 万字` + (budget.truncated ? '（超出预算已截断，省略处有标记）' : '');
      facts.appendChild(node('span', 'rd-fact rd-ctx', line));
    },
    setActions(list) {
      bar.replaceChildren();
      for (const item of Array.isArray(list) ? list : []) {
        if (!item) continue;
        const b = button(item.primary ? 'rd-btn rd-primary' : 'rd-btn', item.label);
        b.addEventListener('click', () => run(item.label, item.onclick, b));
        bar.appendChild(b);
      }
    },
    appendRawSection(label, rawText) {
      const t = asText(rawText);
      if (!t) return null;
      const c = collapsible(label, 'rd-raw');
      c.body.classList.add('rd-raw-body');
      c.body.textContent = t.slice(0, RAW_TEXT_LIMIT);
      evidence.appendChild(c.details);
      rawSections.push({ label, details: c.details, body: c.body });
      return c.details;
    },
    appendCustomSection(label, note, builder) {
      if (typeof builder !== 'function') return null;
      const c = collapsible(label, 'rd-custom');
      c.summary.appendChild(node('span', 'ev-note', note ?? ''));
      evidence.appendChild(c.details);
      builder(c.body, view);
      return c.details;
    },
  };

  view.setVerdict(opts.verdict);
  view.setPlain(opts.plain ?? null);
  if (opts.budget) view.setCtxBudget(opts.budget);
  view.appendRawSection('本场字幕（原始转写）', opts.transcript);
  view.appendRawSection('后台数据（原始文本）', opts.backend);
  if (opts.opener) {
    const refs = opts.refs ?? officialRefs();
    linkEvidence(root, rawSections, opts.opener, refs, opts.evidenceOk !== false && rawSections.length > 0);
    renderRefLine(facts, opts.opener, refs);
  }
  return view;
}

// --- mounting ---

export function openExternal(url) {
  invoke('plugin:opener|open_url', { url }).catch(() => {});
}

// The default hooks of the view; each can be replaced per use. `broadcast` is the record of the
// broadcast the report reviews ({room_id, start_time, title}) when known; `backendBroadcast` the
// broadcast the back-end text was read for.
export const reportDocHooks = Object.freeze({
  backendText: () => pageState.backendText,
  backendBroadcast: () => pageState.backendBroadcast,
  rawTranscript: () => pageState.rawTranscript,
  broadcast: null,
  ctxBudget: () => getCtxBudget(),
  evidenceOk: () => true,
  openExternal,
  chatBody: () => byId('chatBody'),
  scroll: () => scrollChatToEndOnFrame(),
  detectSessionMeta,
  extractMetricAnchors,
  onMounted: (view) => {
    view.root.__rdApi = view;
  },
  verdict: null,
  plain: null,
  metaFallbackTitle: '',
});

const EMPTY_META = () => ({ date: '', store: '', anchor: '' });
const hasMeta = (m) => Boolean(m && (m.date || m.store || m.anchor));
// A run of two to four Chinese characters standing alone before a blank or the end.
const TITLE_ANCHOR = /(?<![\u4e00-\u9fa5])([\u4e00-\u9fa5]{2,4})(?=\s|$)/;
// The words of the page's own default titles ("复盘 12-13", "未命名复盘"), which name no anchor.
const TITLE_WORDS = new Set(['复盘', '未命名复盘']);
const titleAnchor = (title) => {
  const word = TITLE_ANCHOR.exec(title)?.[1] ?? '';
  return TITLE_WORDS.has(word) ? '' : word;
};

// The broadcast header: shop and anchor from the first of the texts that names any of date, shop
// or anchor (the broadcast's back-end text and transcript, `texts`, then its record's title; never
// the report, whose own headings such as "### 主播对比（…" would read as an anchor); the date from
// the broadcast's own record, else from its transcript, else from that text; the anchor in the
// broadcast's order: the record's member, else the first of the texts that names one (a back-end
// text that names only a day leaves it to the transcript), else the record's title's.
function headerOf(detect, texts, record, transcript) {
  const reads = new Map();
  const read = (t) => {
    if (!reads.has(t)) reads.set(t, run('meta', detect, t));
    return reads.get(t);
  };
  let meta = EMPTY_META();
  for (const t of [...texts, asText(record?.title)]) {
    const m = t ? read(t) : null;
    if (hasMeta(m)) {
      meta = { date: asText(m.date), store: asText(m.store), anchor: asText(m.anchor) };
      break;
    }
  }
  const own = dayOf(asText(record?.start_time)) || (transcript ? asText(read(transcript)?.date) : '');
  if (own) meta.date = own;
  meta.anchor = broadcastAnchor(record, texts.map((t) => (t ? { anchor: asText(read(t)?.anchor) } : null)));
  return meta;
}

// Whether the back-end text was read for the broadcast under review: by room or day when the
// record and the text's broadcast can be compared, else when the transcript names no other day.
function backendBelongs(backendBroadcast, record, transcript) {
  if (!backendBroadcast) return true;
  const own = record ? broadcastOf({ roomId: record.room_id, startTime: record.start_time }) : null;
  if (own && ((own.roomId && backendBroadcast.roomId) || (own.date && backendBroadcast.date))) {
    return sameBroadcast(own, backendBroadcast);
  }
  return backendFitsTranscript(backendBroadcast, transcript);
}

function figuresOf(extract, backend, transcript, report) {
  const pick = (list, n) => (Array.isArray(list) ? list.slice(0, n).map((f) => ({ label: asText(f.label), raw: asText(f.raw) })) : []);
  let figures = pick(run('figures', extract, backend), 6);
  if (!figures.length) figures = pick(run('figures', extract, transcript), 4);
  if (!figures.length) figures = metricsFromReport(report);
  return figures;
}

// Builds the view for a report and puts it in place of the card (when still in the page) or at
// the end of the chat.
export function mountReportDocument(report, hooks = {}, card = null) {
  const h = { ...reportDocHooks, ...hooks };
  const text = asText(report);
  const transcript = asText(valueOf(h.rawTranscript));
  const record = run('broadcast', () => valueOf(h.broadcast)) ?? null;
  const backendBroadcast = run('backendBroadcast', () => valueOf(h.backendBroadcast)) ?? null;
  // another broadcast's back-end text gives this report neither header, figures nor raw text
  const backend = backendBelongs(backendBroadcast, record, transcript) ? asText(valueOf(h.backendText)) : '';
  const meta = headerOf(h.detectSessionMeta, [backend, transcript], record, transcript);
  const figures = figuresOf(h.extractMetricAnchors, backend, transcript, text);
  const title = asText(h.metaFallbackTitle);
  if (title) {
    if (!meta.date) meta.date = dateFromText(title);
    if (!meta.anchor) meta.anchor = titleAnchor(title);
  }
  injectStyle('rd-style', REPORT_STYLE);
  const view = buildReportDocument(text, {
    meta,
    figures,
    verdict: h.verdict,
    plain: h.plain,
    budget: run('budget', () => valueOf(h.ctxBudget)) ?? null,
    transcript,
    backend: backend.slice(0, BACKEND_TEXT_LIMIT),
    evidenceOk: h.evidenceOk ? run('evidenceOk', h.evidenceOk) !== false : true,
    opener: h.openExternal,
  });
  // the texts the view was made from, for the operations that act on this report later
  view.sources = { transcript, backendText: backend, meta: record };
  const cardNode = card?.card ?? card;
  if (cardNode && cardNode.isConnected) cardNode.replaceWith(view.root);
  else {
    const chat = valueOf(h.chatBody);
    if (chat) {
      chat.appendChild(view.root);
      if (chat.id === 'chatBody') leaveEmptyScreen();
    }
  }
  run('mounted', h.onMounted, view);
  run('scroll', h.scroll);
  return view;
}

// The streamed reply card gives way to the view of the finished report; `hooks` as
// mountReportDocument takes them (the review passes the texts it reviewed).
export function mountStreamedReport(card, report, hooks = {}) {
  return mountReportDocument(report, hooks, card);
}

// --- the action bar ---

// The workers behind the bar's buttons are registered in ./actions.js (first-screen code, so their
// owners need not load this view); re-exported here for the view's own callers.
export { setReportActionHooks, getReportActionHooks };

const EXPORTS = [
  ['生成分享图', 'card', '分享图已生成 ✓ '],
  ['导出 Excel', 'xlsx', 'Excel 已导出 ✓ '],
];

// The action bar's buttons for a report (none primary).
export function reportActions(report, entryId, hooks = {}) {
  const h = { ...getReportActionHooks(), ...hooks };
  const items = EXPORTS.map(([label, kind, done]) => ({
    label,
    primary: false,
    async onclick(btn) {
      if (btn.disabled) return;
      const before = btn.textContent;
      btn.disabled = true;
      btn.textContent = '生成中…';
      try {
        // the texts of the view the button sits in: the report's own
        const sources = btn?.closest?.('.rd-doc')?.__rdApi?.sources ?? null;
        const data = h.buildCardData(report, (await h.latestVerdict(report)) ?? null, sources);
        const path = await h.exportReport(kind, data);
        h.alert(done + asText(path), 'ok');
      } catch (e) {
        h.alert(h.humanError(e, '没成功，请稍后重试。'), 'err');
      } finally {
        btn.disabled = false;
        btn.textContent = before;
      }
    },
  }));
  items.push({ label: '换个场次复盘', primary: false, onclick: () => h.openLivesPicker() });
  const entry = entryId ? h.findEntry(entryId) : null;
  if (entry && entry.verdict && entry.verdict.tag !== 'PASS') {
    items.push({ label: '重新独立复核', primary: false, onclick: (btn) => h.retryFalsify(entryId, report, btn) });
  }
  return items;
}

// --- the view for a report shown on its own (history, resume) ---

// options: plain, metaFallback {title}, transcriptOk, backendOk, evidenceOk, actionHooks, and the
// texts of the broadcast the report reviews when the caller holds them: transcript, backendText,
// backendBroadcast, broadcast (its record); absent ones are the page's. `ctxBudget` is the
// evidence budget of the report's own run (no context line without it: the page's last budget
// belongs to whatever was reviewed last). `replace`: a view of the same report that the new one
// takes the place of.
export function showReportDocument(report, verdict, options = {}) {
  const hooks = {
    verdict: verdict ?? null,
    plain: options.plain ?? null,
    metaFallbackTitle: asText(options.metaFallback?.title),
    ctxBudget: options.ctxBudget ?? null,
  };
  if (options.transcript !== undefined) hooks.rawTranscript = asText(options.transcript);
  if (options.backendText !== undefined) hooks.backendText = asText(options.backendText);
  if (options.backendBroadcast !== undefined) hooks.backendBroadcast = options.backendBroadcast;
  if (options.broadcast !== undefined) hooks.broadcast = options.broadcast;
  if (options.transcriptOk === false) hooks.rawTranscript = () => '';
  if (options.backendOk === false) hooks.backendText = () => '';
  if (options.evidenceOk === false) hooks.evidenceOk = () => false;
  const view = mountReportDocument(report, hooks, options.replace ?? null);
  try {
    const workers = { ...getReportActionHooks(), ...options.actionHooks };
    view.setActions(reportActions(report, asText(workers.currentEntryId()), workers));
  } catch (e) {
    console.error('[report] actions:', e);
  }
  try {
    violationCandidates(view, report);
  } catch (e) {
    console.error('[report] violation candidates:', e);
  }
  return view;
}

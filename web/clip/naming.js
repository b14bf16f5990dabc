// Naming delivered clips: the product label a transcript really supports, the naming choice
// between the timeline's verdict, the identification and the editorial title, and the file name
// rules of delivered videos.
import { productCatalog, SERIES_NAMES } from './catalog.js';

export const PRODUCT_PLACEHOLDER = '待确认产品';
export const TOPIC_PLACEHOLDER = '待确认内容';
export const MULTI_PRODUCT = '多品';
export const NO_PRODUCT = '直播素材';
export const GENERIC_SUMMARY = '口播片段';
export const BAD_INDEX_TEXT = '素材序号必须是正整数';
export const BAD_DATE_TEXT = '素材日期无效';

// --- file names ---

// Characters a file name part may not hold: path and wildcard characters, "#", white space,
// underscore (the name's own separator) and the control characters.
const NAME_UNSAFE = /[\\/:*?"<>|#\s_\u0000-\u001f]+/gu;

// NFKC turns "…" into "...", and the render refuses a name holding "..": a run of dots inside a
// part is kept as one dot, trailing dots go.
export function cleanNamePart(text, limit, placeholder) {
  let s = String(text ?? '').normalize('NFKC').replace(NAME_UNSAFE, '');
  s = s.replace(/\.{2,}/gu, '.').replace(/\.+$/u, '');
  s = Array.from(s).slice(0, limit).join('');
  return s || placeholder;
}

const pad2 = (n) => String(n).padStart(2, '0');

// "VK_{product}_{topic}_{YYYYMMDD}_{index:000}.mp4" in the local date.
export function deliveryFileName({ product, topic, index, date } = {}) {
  if (!Number.isInteger(index) || index < 1) throw new Error(BAD_INDEX_TEXT);
  const d = date instanceof Date ? date : new Date(date);
  if (date === undefined || date === null || !Number.isFinite(d.getTime())) throw new Error(BAD_DATE_TEXT);
  const day = `${d.getFullYear()}${pad2(d.getMonth() + 1)}${pad2(d.getDate())}`;
  return `VK_${cleanNamePart(product, 16, PRODUCT_PLACEHOLDER)}_${cleanNamePart(topic, 18, TOPIC_PLACEHOLDER)}_${day}_${String(index).padStart(3, '0')}.mp4`;
}

export function fileNameFromIdentity(identity, index, date) {
  const usable = identity && (identity.namingMethod === 'approximate-transcript' || identity.confirmed === true);
  return deliveryFileName({
    product: usable ? identity.product : PRODUCT_PLACEHOLDER,
    topic: usable ? identity.summary : TOPIC_PLACEHOLDER,
    index,
    date,
  });
}

// --- product labels ---

export const DENIAL_WORDS = Object.freeze(['不是', '并非', '不叫', '不要买', '相比', '对比']);
const GARMENT_NAME = /^(?:薄款|厚款|薄绒|厚绒|加厚|带帽|半拉链|圆领|羊毛|紧身|跑步|收纳){1,3}(?:长裤|长袖|软壳|马甲|棉服|内搭)$/u;
const LABEL_SHAPE = /^[\p{L}\p{N}.]{1,16}$/u;
const VERSION_TAIL = /\d+\.\d+$/u;

// The form texts and names are compared in: NFKC, no white space, no "的", upper case.
export function normForMatch(text) {
  return String(text ?? '')
    .normalize('NFKC')
    .replace(/[\s的]+/gu, '')
    .toUpperCase();
}

const isDigit = (c) => c >= '0' && c <= '9';

// Whether the normalised candidate occurs in the normalised text; a candidate ending in a digit
// counts only where it is not the start of a longer number, a price or a discount.
function saidIn(candidate, text) {
  if (!candidate) return false;
  const endsInDigit = isDigit(candidate[candidate.length - 1]);
  for (let i = text.indexOf(candidate); i >= 0; i = text.indexOf(candidate, i + 1)) {
    if (!endsInDigit) return true;
    const next = text[i + candidate.length] ?? '';
    const after = text[i + candidate.length + 1] ?? '';
    if (isDigit(next)) continue;
    if (next === '.' && isDigit(after)) continue;
    if (next === '折' || next === '元' || next === '块' || next === '%') continue;
    return true;
  }
  return false;
}

// The series prefix a name starts with (a series name, or one followed by "PRO"), longest first.
export function seriesPrefixes(name, series = SERIES_NAMES) {
  const n = normForMatch(name);
  const out = [];
  for (const s of series) {
    const ns = normForMatch(s);
    if (n.startsWith(`${ns}PRO`)) out.push(String(name).trim().slice(0, s.length + 3));
    if (n.startsWith(ns)) out.push(s);
  }
  return out.sort((a, b) => b.length - a.length);
}

// The label the texts support for a product name, or null: the name itself when it is said, else
// its name without a version, else its series; texts that deny or compare are not evidence.
export function validateProductLabel(name, texts, catalogue = productCatalog, series = SERIES_NAMES) {
  const trimmed = String(name ?? '').trim();
  if (!LABEL_SHAPE.test(trimmed)) return null;
  const nname = normForMatch(trimmed);
  const inCatalogue = (Array.isArray(catalogue) ? catalogue : []).some((e) => normForMatch(e?.name) === nname);
  const prefixes = seriesPrefixes(trimmed, series);
  if (!inCatalogue && !prefixes.length && !GARMENT_NAME.test(trimmed)) return null;
  const usable = (Array.isArray(texts) ? texts : [texts])
    .map((t) => String(t ?? ''))
    .filter((t) => !DENIAL_WORDS.some((w) => t.includes(w)))
    .map(normForMatch);
  const said = (candidate) => usable.some((t) => saidIn(normForMatch(candidate), t));
  if (said(trimmed)) return trimmed;
  if (prefixes.length) {
    const bare = trimmed.replace(VERSION_TAIL, '');
    if (bare !== trimmed && bare && said(bare)) return bare;
    for (const p of prefixes) if (said(p)) return p;
  }
  return null;
}

// The texts of the captions touching the one at index: same source and block, each starting
// within 0.25 s of its neighbour's end, within 4 s of the first one; forwards only before limit.
export function adjacentCaptionRun(segments, index, limit = Infinity, backwards = false) {
  const segs = Array.isArray(segments) ? segments : [];
  const first = segs[index];
  if (!first) return [];
  const same = (s) => s && s.source === first.source && s.block === first.block;
  const before = [];
  if (backwards) {
    let cur = first;
    for (let i = index - 1; i >= 0; i--) {
      const s = segs[i];
      if (!same(s) || Math.abs(cur.start - s.end) > 0.25 || first.start - s.end > 4) break;
      before.unshift(String(s.text ?? ''));
      cur = s;
    }
  }
  const after = [];
  let cur = first;
  for (let i = index + 1; i < segs.length; i++) {
    const s = segs[i];
    if (!same(s) || Math.abs(s.start - cur.end) > 0.25 || s.start - first.end > 4 || !(s.start < limit)) break;
    after.push(String(s.text ?? ''));
    cur = s;
  }
  return [...before, String(first.text ?? ''), ...after];
}

// --- the naming choice ---

const SWITCH_LEADS = ['', '现在', '接下来', '下面', '再', '咱们'];
const SWITCH_VERBS = ['换', '换成', '换到', '换看', '看下一款'];
const TOPIC_LEADS = ['这一条', '这段', '现在', '接下来', '下面'];
const TOPIC_VERBS = ['讲', '看'];
const SWITCH_PHRASES = [
  ...SWITCH_LEADS.flatMap((l) => SWITCH_VERBS.map((v) => l + v)),
  ...TOPIC_LEADS.flatMap((l) => TOPIC_VERBS.map((v) => l + v)),
];
const SWITCH_SEPARATORS = ['', '：', ':', '、'];
// the captions are compared after NFKC, which turns the full-width "！" and "？" into "!" and "?"
const CLAUSE_MARKS = new Set(['，', ',', '。', '；', ';', '！', '？', '!', '?']);

// Whether a caption announces a move to the label ("接下来换成 X", "这段讲 X") at its start or
// after a clause mark.
export function announcesSwitch(caption, label) {
  const text = normForMatch(caption);
  const target = String(label ?? '').normalize('NFKC').toUpperCase();
  if (!target) return false;
  for (let i = 0; i <= text.length; i++) {
    if (i > 0 && !CLAUSE_MARKS.has(text[i - 1])) continue;
    for (const phrase of SWITCH_PHRASES) {
      if (!text.startsWith(phrase, i)) continue;
      for (const sep of SWITCH_SEPARATORS) {
        if (text.startsWith(phrase + sep + target, i)) return true;
      }
    }
  }
  return false;
}

const stripMarks = (t) => String(t ?? '').replace(/[【】]/g, '');
const NAMING_DENIALS = ['不是', '并非', '不叫'];
const BAD_TITLE = /待确认|口播片段|直播素材|爆款|领券|省\s*\d|到手|仅限|秒杀|\d+(?:[.\s]\d+)?\s*(?:元|块|折|%)/u;

// The product and summary a clip's file is named after, from the identity, the timeline's verdict
// for the clip, the identification input and the clip's editorial title.
export function nameFromIdentity(identity, verdict, input, title) {
  const id = identity && typeof identity === 'object' ? identity : {};
  const segments = Array.isArray(input?.segments) ? input.segments : [];
  const indexOf = new Map(segments.map((s, i) => [s.id, i]));
  const runs = [];
  const labels = [];
  for (const p of Array.isArray(id.products) ? id.products : []) {
    if (p?.scope !== 'selected' || !indexOf.has(p.segmentId)) continue;
    const i = indexOf.get(p.segmentId);
    const seg = segments[i];
    const run = seg.block === undefined || seg.block === null ? [String(seg.text ?? '')] : adjacentCaptionRun(segments, i, Infinity, true);
    const label = validateProductLabel(p.name, [run.join(' ')]);
    if (!label) continue;
    runs.push({ label, run });
    if (!labels.includes(label)) labels.push(label);
  }
  const timelineProducts = [];
  for (const p of Array.isArray(verdict?.products) ? verdict.products : []) {
    const name = String(p?.name ?? '');
    if (name && !timelineProducts.includes(name)) timelineProducts.push(name);
  }
  const explicitSwitch = runs.some(({ label, run }) => run.some((caption) => announcesSwitch(caption, label)));
  const selectedTexts = segments.filter((s) => s.scope === 'selected').map((s) => String(s.text ?? ''));
  const conflict =
    timelineProducts.length > 0 &&
    (labels.some((l) => {
      const nl = normForMatch(l);
      return !timelineProducts.some((t) => {
        const nt = normForMatch(t);
        return nt.startsWith(nl) || nl.startsWith(nt);
      });
    }) ||
      selectedTexts.some((t) => NAMING_DENIALS.some((w) => t.includes(w)) && timelineProducts.some((p) => t.includes(p))));
  let chosen;
  if (explicitSwitch) chosen = labels.length === 1 ? labels : [];
  else if (conflict) chosen = [];
  else if (timelineProducts.length) chosen = timelineProducts;
  else chosen = labels;
  const product = chosen.length >= 2 ? MULTI_PRODUCT : chosen.length === 1 ? chosen[0] : NO_PRODUCT;

  let summary = GENERIC_SUMMARY;
  let summarySource = 'generic';
  const modelSummary = String(id.summary ?? '');
  const editorial = stripMarks(title).normalize('NFKC').trim();
  if (id.summaryFormatValid && modelSummary.length >= 4 && modelSummary.length <= 18) {
    summary = modelSummary;
    summarySource = 'model';
  } else if (
    selectedTexts.some((t) => stripMarks(t).trim() !== '') &&
    editorial.length >= 4 &&
    editorial.length <= 18 &&
    /\p{L}/u.test(editorial) &&
    !BAD_TITLE.test(editorial)
  ) {
    summary = editorial;
    summarySource = 'editorial-title';
  }
  return {
    ...id,
    product,
    summary,
    summarySource,
    timelineProduct: verdict ?? null,
    namingMethod: 'approximate-transcript',
    needsReview: chosen.length === 0,
  };
}

// Planning remix variants: recombining the tagged sentence pieces of the source videos into ad
// variants by the structure templates, within one resolution at a time, and keeping two variants
// of a batch from opening with the same sentence. Reads the rules in force; touches no DOM.
import { remixRules, firstListedWord } from './rules.js';
import { deliveryFileName } from '../clip/naming.js';

export const MAX_SECS = 70;
export const FILL_SECS = 28;
export const MIN_SECS = 8;
export const REMIX_TOPIC = '待识别内容';
export const UNNAMED_PRODUCT = '未命名产品';
const SIGNATURE_LIMIT = 16;
const START_TOLERANCE = 0.05;

// A piece is told apart by its source path and its start time (paths compared exactly).
const pieceKey = (src, piece) => `${src}\u0000${piece.start}`;
const sizeKey = (f) => `${f.w}x${f.h}`;
const pieceSecs = (piece) => piece.end - piece.start;

function blocked(piece, blockWords) {
  return firstListedWord(piece.text, blockWords) !== '';
}

// Whether a piece may play as the role: kept, tagged with the role, free of block words in force.
export function isEligible(piece, role) {
  return !!piece && piece.keep === true && piece.role === role && !blocked(piece, remixRules().blockWords);
}

// The group's pieces in file and piece order, with what planning asks of each again and again.
function groupPieces(group, blockWords) {
  const out = [];
  for (const file of group) {
    for (const piece of file.segs) {
      if (!piece || piece.keep !== true || blocked(piece, blockWords)) continue;
      out.push({ file, piece, key: pieceKey(file.path, piece), secs: pieceSecs(piece) });
    }
  }
  return out;
}

const contains = (file, text) => String(file.stem ?? '').includes(text) || String(file.name ?? '').includes(text);

function baseFile(group, base) {
  if (base === undefined || base === 'first') return group[0];
  return group.find((f) => contains(f, base)) ?? group[0];
}

// The voice-over rule: visual roles only from the base video, voice-over roles only from the others.
function supplyRule(template, group) {
  const vs = template.voSwap;
  if (!vs) return { base: null, maySupply: () => true };
  const base = baseFile(group, vs.base);
  const visual = new Set(vs.visual);
  const vo = new Set(vs.vo);
  return {
    base,
    maySupply: (file, role) => (visual.has(role) ? file === base : vo.has(role) ? file !== base : true),
  };
}

function openingPiece(template, group, pieces) {
  const ko = template.keepOpening;
  const from = ko.from;
  const files = from === undefined || from === 'first' ? new Set(group) : new Set(group.filter((f) => contains(f, from)));
  return pieces.find((p) => files.has(p.file) && p.piece.role === ko.role && p.secs <= ko.maxSecs && p.secs <= MAX_SECS);
}

// One candidate variant of a template on one resolution group: its segments and seconds, or null.
function buildCandidate(template, group, pieces) {
  const used = new Set();
  const segments = [];
  let total = 0;
  const take = (p) => {
    used.add(p.key);
    segments.push({ src: p.file.path, start: p.piece.start, end: p.piece.end, role: p.piece.role });
    total += p.secs;
  };

  if (template.keepOpening) {
    const first = openingPiece(template, group, pieces);
    if (!first) return null;
    take(first);
  }

  const { base, maySupply } = supplyRule(template, group);
  for (const role of template.order) {
    const pick = pieces.find(
      (p) => p.piece.role === role && !used.has(p.key) && maySupply(p.file, role) && total + p.secs <= MAX_SECS,
    );
    if (pick) take(pick);
  }
  if (segments.length === 0) return null;

  for (const p of pieces) {
    if (total >= FILL_SECS) break;
    if (used.has(p.key) || !maySupply(p.file, p.piece.role)) continue;
    if (total + p.secs <= MAX_SECS) take(p);
  }

  if (total < MIN_SECS) return null;
  if (base && !segments.some((s) => s.src !== base.path)) return null;
  return segments;
}

// The variants of the files that have pieces, for the templates taken part (in template order).
export function planRemixVariants(files, product, templates, { date = new Date() } = {}) {
  const { blockWords } = remixRules();
  const groups = new Map();
  for (const f of Array.isArray(files) ? files : []) {
    if (!f || !Array.isArray(f.segs)) continue;
    const key = sizeKey(f);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(f);
  }
  const keys = [...groups.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const hint = String(product ?? '').trim() || UNNAMED_PRODUCT;
  const variants = [];
  let counter = 0;
  for (const res of keys) {
    const group = groups.get(res);
    const pieces = groupPieces(group, blockWords);
    for (const template of Array.isArray(templates) ? templates : []) {
      const segments = buildCandidate(template, group, pieces);
      if (!segments) continue;
      counter += 1;
      const file = deliveryFileName({ product: '', topic: REMIX_TOPIC, index: counter, date });
      variants.push({
        id: `V${counter}`,
        name: file.replace(/\.mp4$/, ''),
        file,
        res,
        segments,
        kind: 'material',
        hypothesis: `${template.label}结构（${hint}）`,
        evidence_refs: [],
      });
    }
  }
  return variants;
}

// The opening sentence of a variant as letters and digits only, at most 16 characters; '' when
// its source piece is not found.
export function hookSignature(variant, files) {
  const seg = variant?.segments?.[0];
  if (!seg) return '';
  const file = (Array.isArray(files) ? files : []).find((f) => f && f.path === seg.src);
  const piece = (Array.isArray(file?.segs) ? file.segs : []).find((p) => p && Math.abs(p.start - seg.start) < START_TOLERANCE);
  if (!piece) return '';
  return String(piece.text ?? '')
    .replace(/[^\p{L}\p{N}]/gu, '')
    .slice(0, SIGNATURE_LIMIT);
}

// Drops each variant that opens with the same sentence as an earlier one that stayed, unless the
// discipline in force turns the rule off.
export function applyHookExclusivity(variants, files) {
  const list = Array.isArray(variants) ? variants : [];
  if (remixRules().discipline?.hookExclusive === false) return { kept: [...list], dropped: [] };
  const seen = new Set();
  const kept = [];
  const dropped = [];
  for (const v of list) {
    const signature = hookSignature(v, files);
    if (signature && seen.has(signature)) {
      dropped.push({ id: v.id, signature });
      continue;
    }
    kept.push(v);
    if (signature) seen.add(signature);
  }
  return { kept, dropped };
}

// Figures in a report that can be traced back to the raw texts: which tokens count as figures,
// and where the same figure stands in the transcript or the back-end text. Pure functions; the
// report view turns the results into buttons and marks.

export const NUMBER_TOKEN_PATTERN = /\d[\d,，]*(?:\.\d+)?(?:%|万|亿|[kK])?/g;

const TRAILING_COMMAS = /[,，]+$/;

// The figure tokens of a text: {token, start, end} with trailing commas left out.
export function numberTokens(text) {
  const out = [];
  if (typeof text !== 'string' || !text) return out;
  for (const m of text.matchAll(NUMBER_TOKEN_PATTERN)) {
    const token = m[0].replace(TRAILING_COMMAS, '');
    if (token) out.push({ token, start: m.index, end: m.index + token.length });
  }
  return out;
}

// Whether a token is worth a link: two digits or more (or a decimal or a percentage), and not a
// part of a date such as 2012年 or the 10 of 2026-10.
export function isJumpableNumber(token, before = '', after = '') {
  if (!token) return false;
  const digits = token.replace(/\D/g, '').length;
  if (digits < 2 && !token.includes('.') && !token.includes('%')) return false;
  if (/\d[-/年月]$/.test(before)) return false;
  if (/^[年月日]/.test(after) && /^\d+$/.test(token)) return false;
  return true;
}

// Blanks, commas and the control characters from tab to carriage return are not compared.
const skipped = (c) => c === 32 || c === 0x3000 || c === 44 || c === 0xff0c || (c >= 9 && c <= 13);
const NEEDLE_SKIPPED = /[ \u3000,，\t\n\v\f\r]/g;

// A text with those characters dropped, and for each kept character its position in the text.
export function normaliseSource(text) {
  const src = typeof text === 'string' ? text : '';
  const pos = new Int32Array(src.length);
  let norm = '';
  let n = 0;
  let runStart = 0;
  for (let i = 0; i < src.length; i++) {
    if (skipped(src.charCodeAt(i))) {
      if (i > runStart) norm += src.slice(runStart, i);
      runStart = i + 1;
      continue;
    }
    pos[n++] = i;
  }
  if (runStart < src.length) norm += src.slice(runStart);
  return { norm, pos: pos.subarray(0, n) };
}

// Sources prepared once for many look-ups: [{key, text}] in order of preference.
export function prepareSources(sources) {
  return (Array.isArray(sources) ? sources : []).map((s) => ({ key: s.key, ...normaliseSource(s.text) }));
}

// Where the token stands first: {src, offset, len} in the first source that holds it (blanks and
// commas ignored on both sides), or null.
export function locateNumberSource(token, sources) {
  const needle = String(token ?? '').replace(NEEDLE_SKIPPED, '');
  if (!needle) return null;
  const prepared = sources?.length && sources[0] && 'norm' in sources[0] ? sources : prepareSources(sources);
  for (const s of prepared) {
    const at = s.norm.indexOf(needle);
    if (at < 0) continue;
    const offset = s.pos[at];
    return { src: s.key, offset, len: s.pos[at + needle.length - 1] - offset + 1 };
  }
  return null;
}

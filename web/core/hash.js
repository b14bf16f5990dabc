// The content hash that tells saved texts apart in journals, history entries and resume checks:
// "r1_" + base-36 of a 32-bit hash (start 5381, h = h * 33 + code unit, modulo 2^32) + "_" +
// base-36 of the length.
export function contentHash(text) {
  const s = text === null || text === undefined ? '' : String(text);
  let h = 5381;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 33) + s.charCodeAt(i)) >>> 0;
  return `r1_${h.toString(36)}_${s.length.toString(36)}`;
}

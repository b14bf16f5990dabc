// The two review record lists and their merges. Pure: no storage, no page.
//   mergeHistory(first, second): by id; the second list's element replaces the first's only when
//     its `updated` is strictly greater, so on a tie the first list wins.
//   mergeMemory(first, second): by `t` + "|" + `content`, first element of a key wins, ascending
//     `t`, the newest MEMORY_LIMIT kept.

export const MEMORY_LIMIT = 200;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const asList = (v) => (Array.isArray(v) ? v : []);
const stamp = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const hasId = (e) => isObject(e) && typeof e.id === 'string' && e.id !== '';

export function mergeHistory(first, second) {
  const byId = new Map();
  for (const e of asList(first)) if (hasId(e) && !byId.has(e.id)) byId.set(e.id, e);
  for (const e of asList(second)) {
    if (!hasId(e)) continue;
    const have = byId.get(e.id);
    if (!have || stamp(e.updated) > stamp(have.updated)) byId.set(e.id, e);
  }
  // a Map keeps first insertion order: the first list's ids, then the second's new ids
  return [...byId.values()];
}

const hasContent = (e) => isObject(e) && e.content !== undefined && e.content !== null && e.content !== '';

export function mergeMemory(first, second) {
  const seen = new Set();
  const out = [];
  for (const e of [...asList(first), ...asList(second)]) {
    if (!hasContent(e)) continue;
    const key = `${stamp(e.t)}|${e.content}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(e);
  }
  out.sort((a, b) => stamp(a.t) - stamp(b.t));
  return out.slice(-MEMORY_LIMIT);
}

// What can be read of a stored history list: its elements that are objects with an id.
export function readableHistory(value) {
  return asList(value).filter(hasId);
}

// What can be read of a stored memory list: its elements that are objects with a content.
export function readableMemory(value) {
  return asList(value).filter(hasContent);
}

// Whether two lists hold the same elements in the same order (compared by their JSON).
export function sameList(a, b) {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && JSON.stringify(a[i]) !== JSON.stringify(b[i])) return false;
  return true;
}

// "h_" + the time in base 36 + "_" + 5 random base-36 characters.
export function newHistoryId(now = Date.now(), random = Math.random) {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `h_${now.toString(36)}_${tail}`;
}

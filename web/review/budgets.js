// Character budgets of the review evidence and the two ways a text is cut to fit one.
// Lengths are string lengths as the web view counts them (UTF-16 code units).

export const TRANSCRIPT_BUDGET = 32000;
export const TRANSCRIPT_TAIL = 3200;
export const BACKEND_BUDGET = 8000;
export const HISTORY_BLOCK_BUDGET = 1500;
export const KB_INJECT_LIMIT = 4000;

const asText = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

// Keeps the head and the tail of an over-long text and marks how much was left out between them.
// tail = max(0, min(tailLen, limit - 100)), head = limit - tail.
export function truncateMiddle(text, limit, tailLen) {
  const s = asText(text);
  if (s.length <= limit) return { text: s, capped: false };
  const tail = Math.max(0, Math.min(tailLen, limit - 100));
  const head = limit - tail;
  const end = tail > 0 ? s.slice(s.length - tail) : '';
  return { text: `${s.slice(0, head)}\n……[中段省略 ${s.length - limit} 字]……\n${end}`, capped: true };
}

// Keeps the first `limit` characters of an over-long text and marks how much was cut.
export function truncateTail(text, limit) {
  const s = asText(text);
  if (s.length <= limit) return { text: s, capped: false };
  return { text: `${s.slice(0, limit)}\n……[超出预算截断 ${s.length - limit} 字]……`, capped: true };
}

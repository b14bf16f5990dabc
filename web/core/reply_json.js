// Model replies that should hold JSON. A reply is never trusted: its JSON is cut out of whatever
// prose or code fences surround it, the caller validates every field, and a reply that gave
// nothing usable is asked for once more with the JSON-only reminder appended.

export const JSON_ONLY_NOTE = '注意：只输出 JSON，别带任何其他文字。';

// The reply without Markdown code-fence markers (three backticks, with or without "json").
export function stripCodeFences(text) {
  return String(text ?? '').replace(/```(?:json)?/gi, '');
}

// The text from the first `open` ("{" or "[") to the last matching closer, parsed; undefined when
// there is none or it does not parse.
export function sliceJson(text, open = '{') {
  const close = open === '[' ? ']' : '}';
  const s = stripCodeFences(text);
  const start = s.indexOf(open);
  const end = s.lastIndexOf(close);
  if (start < 0 || end < start) return undefined;
  try {
    return JSON.parse(s.slice(start, end + 1));
  } catch {
    return undefined;
  }
}

// From the first "{" (at or after `from`), the balanced object: braces are counted outside JSON
// strings, where a backslash escapes the next character. Parsed, or undefined.
export function firstJsonObject(text, from = 0) {
  const s = String(text ?? '');
  const start = s.indexOf('{', from);
  if (start < 0) return undefined;
  const end = matchingBrace(s, start);
  if (end < 0) return undefined;
  try {
    return JSON.parse(s.slice(start, end + 1));
  } catch {
    return undefined;
  }
}

// The index of the "}" that closes the "{" at `start`, or -1.
export function matchingBrace(s, start) {
  let depth = 0;
  let inString = false;
  for (let i = start; i < s.length; i++) {
    const c = s[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === '{') depth++;
    else if (c === '}') {
      depth--;
      if (depth === 0) return i;
    }
  }
  return -1;
}

// Every way of reading a reply's JSON object the helpers offer, in order: the whole slice from the
// first "{" to the last "}", then each balanced object from the last "{" backwards.
export function jsonObjectsIn(text) {
  const s = stripCodeFences(text);
  const found = [];
  const whole = sliceJson(s, '{');
  if (whole !== undefined) found.push(whole);
  for (let i = s.lastIndexOf('{'); i >= 0; i = i > 0 ? s.lastIndexOf('{', i - 1) : -1) {
    const v = firstJsonObject(s, i);
    if (v !== undefined) found.push(v);
  }
  return found;
}

// Asks for JSON with at most one retry.
//   ask(prompt, attempt)  -> Promise<reply text>   (attempt 1, then 2 with the reminder)
//   read(reply)           -> the validated value, or null/undefined when the reply is unusable
// Resolves with the value, or null when neither reply was usable. A failing ask rejects as is.
// options.onRetry(firstReply) runs before the second ask (a status line, an event).
export async function askJson(ask, prompt, read, options = {}) {
  const first = await ask(prompt, 1);
  const value = safeRead(read, first);
  if (value !== null && value !== undefined) return value;
  if (typeof options.onRetry === 'function') options.onRetry(first);
  const second = await ask(withJsonOnlyNote(prompt), 2);
  const again = safeRead(read, second);
  return again === undefined ? null : again;
}

export function withJsonOnlyNote(prompt) {
  return `${prompt ?? ''}\n\n${JSON_ONLY_NOTE}`;
}

function safeRead(read, reply) {
  try {
    return read(reply === null || reply === undefined ? '' : String(reply));
  } catch {
    return null;
  }
}

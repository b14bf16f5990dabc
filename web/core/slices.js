// Work over long texts done in slices, with a pause between two slices, so a file of many
// megabytes is read, cleaned and measured without one long task on the page's thread. Every pass
// looks at each character a bounded number of times: no pattern here can start again at every
// character of a long run.
//
// A `meter` ({slices, most, looked}), when given, counts the slices, the most characters one slice
// handled and the characters all passes looked at; tests read the work from it.

// The most characters (or bytes) handled between two pauses.
export const SLICE_CHARS = 256 * 1024;

export function newMeter() {
  return { slices: 0, most: 0, looked: 0 };
}

function note(meter, handled) {
  if (!meter) return;
  meter.slices += 1;
  meter.looked += handled;
  if (handled > meter.most) meter.most = handled;
}

// Lets the page run its other tasks (input, drawing) before the next slice.
export function pause() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// UTF-8 bytes as text: a leading byte-order mark dropped, invalid bytes replaced.
export async function decodeUtf8Sliced(bytes, meter) {
  const decoder = new TextDecoder('utf-8');
  if (bytes.length <= SLICE_CHARS) {
    note(meter, bytes.length);
    return decoder.decode(bytes);
  }
  const parts = [];
  for (let at = 0; at < bytes.length; at += SLICE_CHARS) {
    const end = Math.min(bytes.length, at + SLICE_CHARS);
    parts.push(decoder.decode(bytes.subarray(at, end), { stream: end < bytes.length }));
    note(meter, end - at);
    if (end < bytes.length) await pause();
  }
  return parts.join('');
}

// The text cut into slices of about SLICE_CHARS, each slice passed to `each` (which answers its
// replacement); `safeEnd(text, end, start)` may move the cut of the slice starting at `start` so
// that no match of the caller's pattern is split between two slices. Answers the joined
// replacements.
export async function mapSliced(text, each, safeEnd = (t, end) => end, meter) {
  const out = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + SLICE_CHARS);
    if (end < text.length) end = Math.max(at + 1, Math.min(text.length, safeEnd(text, end, at)));
    out.push(each(text.slice(at, end)));
    note(meter, end - at);
    at = end;
    if (at < text.length) await pause();
  }
  return out.join('');
}

// Every CR LF and every lone CR as LF; a cut never falls between the CR and its LF.
export function unifyLineEnds(text, meter) {
  return mapSliced(
    text,
    (s) => s.replace(/\r\n?/g, '\n'),
    (t, end) => (t.charCodeAt(end - 1) === 13 ? end + 1 : end),
    meter,
  );
}

// The UTF-8 size of text[from, to) (a lone surrogate counts as the three bytes of U+FFFD), a CR
// directly followed by a LF counting nothing: the size the text has once its line ends are unified.
function unifiedBytes(text, from, to) {
  let n = 0;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += c === 13 && i + 1 < to && text.charCodeAt(i + 1) === 10 ? 0 : 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00 && i + 1 < to) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d < 0xe000) {
        n += 4;
        i += 1;
      } else n += 3;
    } else n += 3;
  }
  return n;
}

// A text built from pieces as they come, with its size counted on the way: `add(piece)` keeps the
// piece and answers false once the UTF-8 size of the text so far, its line ends unified and its
// ends trimmed, is over `limit`; `text()` joins the pieces. A text too long is so refused as soon
// as it passes the limit, never after a join or copy of the whole. Each piece is looked at once.
export function limitedText(limit = Infinity, meter) {
  const pieces = [];
  // the size up to the last character that is not white space, and that of the white space after it
  let size = 0;
  let blankEnd = 0;
  let started = false;
  let lastCr = false;
  return {
    add(piece) {
      if (piece === '') return size <= limit;
      pieces.push(piece);
      note(meter, piece.length);
      let s = piece;
      if (!started) {
        s = s.trimStart();
        if (s === '') return true;
        started = true;
      } else if (lastCr && s.charCodeAt(0) === 10) blankEnd -= 1;
      lastCr = s.charCodeAt(s.length - 1) === 13;
      const body = s.trimEnd().length;
      if (body === 0) blankEnd += unifiedBytes(s, 0, s.length);
      else {
        size += blankEnd + unifiedBytes(s, 0, body);
        blankEnd = unifiedBytes(s, body, s.length);
      }
      return size <= limit;
    },
    text() {
      return pieces.join('');
    },
  };
}

// The UTF-8 length of a text (a lone surrogate counts as the three bytes of U+FFFD), counted only
// until it passes `stopAbove`: the answer is then some number above it.
export async function utf8Length(text, stopAbove = Infinity, meter) {
  let n = 0;
  let at = 0;
  while (at < text.length) {
    const end = Math.min(text.length, at + SLICE_CHARS);
    let i = at;
    for (; i < end; i++) {
      const c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.length) {
        const d = text.charCodeAt(i + 1);
        if (d >= 0xdc00 && d < 0xe000) {
          n += 4;
          i += 1;
        } else n += 3;
      } else n += 3;
    }
    note(meter, i - at);
    at = i;
    if (n > stopAbove) return n;
    if (at < text.length) await pause();
  }
  return n;
}

// Work over long texts done in slices, with a pause once the slices since the last one took a few
// milliseconds, so a file of many megabytes is read, cleaned and measured without one long task on
// the page's thread. Every pass
// looks at each character a bounded number of times: no pattern here can start again at every
// character of a long run.
//
// A long text is kept as a list of pieces of at most about SLICE_CHARS characters and never joined
// here: joining or copying megabytes at once is itself one long task (the engine copies every
// character, widening them all when one piece holds a character past U+00FF).
//
// A `meter` ({slices, most, looked}), when given, counts the slices, the most characters one slice
// handled and the characters all passes looked at; tests read the work from it.

// The most characters (or bytes) handled between two looks at the clock.
export const SLICE_CHARS = 64 * 1024;
// How long the page's thread works before it pauses.
export const BUSY_MS = 10;

export function newMeter() {
  return { slices: 0, most: 0, looked: 0 };
}

function note(meter, handled) {
  if (!meter) return;
  meter.slices += 1;
  meter.looked += handled;
  if (handled > meter.most) meter.most = handled;
}

let lastPause = 0;

// Lets the page run its other tasks (input, drawing) before the next slice.
export async function pause() {
  await new Promise((resolve) => setTimeout(resolve, 0));
  lastPause = performance.now();
}

// A pause when the thread has worked BUSY_MS since the last one (a timer's pause costs a few
// milliseconds of waiting, too many for every slice).
export function pauseIfBusy() {
  return performance.now() - lastPause >= BUSY_MS ? pause() : undefined;
}

// UTF-8 bytes as the pieces of a text: a leading byte-order mark dropped, invalid bytes replaced.
export async function decodeUtf8Pieces(bytes, meter) {
  const decoder = new TextDecoder('utf-8');
  const pieces = [];
  for (let at = 0; at < bytes.length; at += SLICE_CHARS) {
    const end = Math.min(bytes.length, at + SLICE_CHARS);
    pieces.push(decoder.decode(bytes.subarray(at, end), { stream: end < bytes.length }));
    note(meter, end - at);
    if (end < bytes.length) await pauseIfBusy();
  }
  return pieces.filter((p) => p !== '');
}

// The pieces with every CR LF and every lone CR as LF, also a CR ending one piece and the LF
// opening the next.
export async function unifyLineEnds(pieces, meter) {
  const out = [];
  let afterCr = false;
  for (let i = 0; i < pieces.length; i++) {
    let s = pieces[i];
    if (afterCr && s.charCodeAt(0) === 10) s = s.slice(1);
    afterCr = s.charCodeAt(s.length - 1) === 13;
    s = s.replace(/\r\n?/g, '\n');
    if (s !== '') out.push(s);
    note(meter, pieces[i].length);
    if (i + 1 < pieces.length) await pauseIfBusy();
  }
  return out;
}

// The pieces without the white space that opens and ends their text; only that white space is
// looked at.
export function trimPieces(pieces) {
  const out = pieces.slice();
  while (out.length > 0 && out[0].trimStart() === '') out.shift();
  if (out.length > 0) out[0] = out[0].trimStart();
  trimEndPieces(out);
  return out;
}

// The same for the end only, in place.
export function trimEndPieces(pieces) {
  while (pieces.length > 0 && pieces[pieces.length - 1].trimEnd() === '') pieces.pop();
  if (pieces.length > 0) pieces[pieces.length - 1] = pieces[pieces.length - 1].trimEnd();
  return pieces;
}

// The UTF-8 size of the pieces as they stand (a lone surrogate counts as the three bytes of U+FFFD).
export function utf8Size(pieces) {
  const encoder = new TextEncoder();
  let n = 0;
  for (const p of pieces) n += encoder.encode(p).length;
  return n;
}

// How many characters the pieces hold.
export function piecesLength(pieces) {
  let n = 0;
  for (const p of pieces) n += p.length;
  return n;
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
// ends trimmed, is over `limit`; `pieces()` answers the pieces. A text too long is so refused as
// soon as it passes the limit, never after a join or copy of the whole. Each piece is looked at once.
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
    pieces() {
      return pieces;
    },
  };
}

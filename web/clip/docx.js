// The body text of a .docx file, read straight from its ZIP container: find the central directory,
// take the first "word/document*.xml" entry, inflate it and strip the markup. Every offset and
// length is checked against the data, so a damaged file fails with a sentence instead of throwing.
import { SLICE_CHARS, pauseIfBusy, limitedText, trimPieces } from '../core/slices.js';

export const DOCX_NOT_ZIP = '不是标准的 docx（zip 结构读不出来）';
export const DOCX_EMPTY = 'docx 正文是空的';
export const DOCX_NO_BODY = 'docx 里没找到正文（word/document.xml）';
export const DOCX_TOO_LARGE = 'docx 正文解压后超过 64MB，先删减一下再传';
// The most the body's XML may take once inflated.
export const MAX_DOCX_XML_BYTES = 64 * 1024 * 1024;

const EOCD_SIG = 0x06054b50;
const CENTRAL_SIG = 0x02014b50;
const BODY_NAME = /^word\/document\d*\.xml$/;

function fail(text) {
  return new Error(text);
}

// Raw DEFLATE through the web view's decompression stream, each piece of output handed to `each`
// (awaited) as it comes. Answers TOO_LARGE once the output passes `limit`, STOPPED when `each`
// answered false, else DONE. The input goes in small slices, each written only when the output
// before it was taken, so one slice can never grow into more than about a thousand times its size
// and a crafted file stops inflating at the limit instead of filling the page's memory.
const INFLATE_SLICE = 1024;
const DONE = 0;
const TOO_LARGE = 1;
const STOPPED = 2;

async function inflateRaw(bytes, limit, each) {
  const stream = new DecompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  let stopped = false;
  const feeding = (async () => {
    for (let at = 0; at < bytes.length && !stopped; at += INFLATE_SLICE) {
      await writer.write(bytes.slice(at, at + INFLATE_SLICE));
    }
    await writer.close();
  })();
  // a write that fails because reading stopped or the data is broken is answered by the reader
  feeding.catch(() => {});
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      const outcome = total > limit ? TOO_LARGE : (await each(value)) === false ? STOPPED : DONE;
      if (outcome !== DONE) {
        // no more input goes in; the output of what went in already (a slice or two) is dropped
        // until the stream ends, which a stream cut short ends with an error
        stopped = true;
        try {
          while (!(await reader.read()).done);
        } catch {
          // the data stopped in the middle
        }
        return outcome;
      }
    }
    await feeding;
  } catch (e) {
    stopped = true;
    reader.cancel().catch(() => {});
    throw e;
  }
  return DONE;
}

// The data's entry for the body, or null: {method, start, size}.
export function findDocxBody(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const len = data.length;
  const u16 = (o) => (o >= 0 && o + 2 <= len ? view.getUint16(o, true) : -1);
  const u32 = (o) => (o >= 0 && o + 4 <= len ? view.getUint32(o, true) : -1);
  let eocd = -1;
  const lowest = Math.max(0, len - 66000);
  for (let p = len - 22; p >= lowest; p--) {
    if (u32(p) === EOCD_SIG) {
      eocd = p;
      break;
    }
  }
  if (eocd < 0) throw fail(DOCX_NOT_ZIP);
  let count = u16(eocd + 10);
  let p = u32(eocd + 16);
  if (count < 0 || p < 0) throw fail(DOCX_NOT_ZIP);
  const decoder = new TextDecoder('utf-8');
  while (count > 0 && u32(p) === CENTRAL_SIG) {
    count -= 1;
    const method = u16(p + 10);
    const size = u32(p + 20);
    const nameLen = u16(p + 28);
    const extraLen = u16(p + 30);
    const commentLen = u16(p + 32);
    const local = u32(p + 42);
    if ([method, size, nameLen, extraLen, commentLen, local].some((v) => v < 0) || p + 46 + nameLen > len) {
      throw fail(DOCX_NOT_ZIP);
    }
    const name = decoder.decode(data.subarray(p + 46, p + 46 + nameLen));
    if (BODY_NAME.test(name)) {
      const localName = u16(local + 26);
      const localExtra = u16(local + 28);
      if (localName < 0 || localExtra < 0) throw fail(DOCX_NOT_ZIP);
      const start = local + 30 + localName + localExtra;
      if (start + size > len) throw fail(DOCX_NOT_ZIP);
      return { method, start, size };
    }
    p += 46 + nameLen + extraLen + commentLen;
  }
  return null;
}

// The text of the body's XML: paragraphs as lines, tabs as tabs, the rest of the markup gone, the
// four entities decoded once ("&amp;" last), runs of blank lines shortened. The XML is taken piece
// by piece as it is inflated and decoded; each piece goes through the markup strip, the clean-up
// and the count of ../core/slices.js `limitedText` once, in slices with pauses between them, and
// nothing of the whole is joined until its text is known to be within the limit.
//
// Markup: from each "<" to the first ">" after it is one tag; "</w:p>" becomes a line break, a
// self-closing "<w:tab …/>" a tab, any other tag nothing. A "<" with no ">" after it is text, and
// so is everything after it: the scan stops there instead of looking for a ">" again from every
// later "<". For well-formed XML (no "<" inside a tag) this is what removing the paragraph ends,
// the tabs and then every "<…>" one after the other gives.
function markupStrip() {
  // a tag whose ">" has not come yet: its first characters, its length so far, its last character
  // and its pieces (text after all, should no ">" ever come)
  let open = null;
  return {
    // the text of one piece of XML, what belongs to a tag still open kept back
    feed(xml) {
      const out = [];
      let at = 0;
      let i = 0;
      for (;;) {
        let from = 0;
        if (!open) {
          const lt = xml.indexOf('<', i);
          if (lt < 0) break;
          if (lt > at) out.push(xml.slice(at, lt));
          open = { head: '', length: 0, last: '', pieces: [] };
          from = lt;
          i = lt + 1;
        }
        const gt = xml.indexOf('>', i);
        if (gt < 0) {
          const rest = xml.slice(from);
          if (open.head.length < 7) open.head = (open.head + rest.slice(0, 7)).slice(0, 7);
          open.length += rest.length;
          open.last = rest.at(-1) ?? open.last;
          open.pieces.push(rest);
          at = xml.length;
          break;
        }
        const tail = xml.slice(from, gt + 1);
        const head = (open.head + tail.slice(0, 7)).slice(0, 7);
        const length = open.length + tail.length;
        const beforeGt = tail.length >= 2 ? tail[tail.length - 2] : open.last;
        if (length === 6 && head.startsWith('</w:p>')) out.push('\n');
        else if (head.startsWith('<w:tab') && length >= 8 && beforeGt === '/' && !/\w/.test(head[6])) out.push('\t');
        open = null;
        at = gt + 1;
        i = gt + 1;
      }
      if (!open && at < xml.length) out.push(xml.slice(at));
      return out.join('');
    },
    // what a "<" with no ">" after it kept back: text
    end() {
      const pieces = open ? open.pieces : [];
      open = null;
      return pieces;
    },
  };
}

const ENTITY = /&(lt|gt|quot|amp);/g;
const ENTITY_CHARS = { lt: '<', gt: '>', quot: '"', amp: '&' };

// Entities decoded and runs of three or more line breaks shortened to two, piece by piece: an "&"
// among the last five characters of a piece (an entity the cut may have split) and the line
// breaks ending it (at most five of them, enough to know the run) wait for the next piece.
function cleanUp() {
  let carry = '';
  const clean = (s) => s.replace(ENTITY, (m, name) => ENTITY_CHARS[name]).replace(/\n{3,}/g, '\n\n');
  return {
    feed(piece) {
      const text = carry + piece;
      let keep = text.length;
      const amp = text.lastIndexOf('&');
      if (amp >= 0 && text.length - amp <= 5) keep = amp;
      else {
        while (keep > 0 && text.charCodeAt(keep - 1) === 10) keep--;
      }
      carry = text.slice(keep, Math.min(text.length, keep + 5));
      return clean(text.slice(0, keep));
    },
    end() {
      const text = carry;
      carry = '';
      return clean(text);
    },
  };
}

// The body's text built from its XML as it comes: `bytes(chunk)` and `xml(text)` take the next
// piece and answer false once the text passes `limit`; `end()` answers the pieces of the text,
// trimmed, or null when it passed the limit.
function bodyText(limit, meter) {
  const decoder = new TextDecoder('utf-8');
  const strip = markupStrip();
  const tidy = cleanUp();
  const built = limitedText(limit, meter);
  let over = false;
  const take = (bare) => {
    if (!over && !built.add(tidy.feed(bare))) over = true;
    return !over;
  };
  async function xml(text) {
    for (let at = 0; at < text.length && !over; ) {
      let end = Math.min(text.length, at + SLICE_CHARS);
      // a cut never splits a surrogate pair
      const c = text.charCodeAt(end - 1);
      if (end < text.length && end - 1 > at && c >= 0xd800 && c < 0xdc00) end -= 1;
      const part = text.slice(at, end);
      countSlice(meter, part.length);
      take(strip.feed(part));
      at = end;
      await pauseIfBusy();
    }
    return !over;
  }
  return {
    xml,
    async bytes(chunk) {
      for (let at = 0; at < chunk.length && !over; at += SLICE_CHARS) {
        const end = Math.min(chunk.length, at + SLICE_CHARS);
        countSlice(meter, end - at);
        await xml(decoder.decode(chunk.subarray(at, end), { stream: true }));
      }
      return !over;
    },
    async end() {
      await xml(decoder.decode());
      for (const piece of strip.end()) {
        if (over) break;
        for (let at = 0; at < piece.length && take(piece.slice(at, at + SLICE_CHARS)); at += SLICE_CHARS) {
          await pauseIfBusy();
        }
      }
      if (!over && !built.add(tidy.end())) over = true;
      return over ? null : trimPieces(built.pieces());
    },
  };
}

function countSlice(meter, handled) {
  if (!meter) return;
  meter.slices += 1;
  meter.looked += handled;
  if (handled > meter.most) meter.most = handled;
}

// The text of a body's XML given whole (see bodyText).
export async function docxXmlText(xml, meter) {
  const reader = bodyText(Infinity, meter);
  await reader.xml(String(xml ?? ''));
  return (await reader.end()).join('');
}

export async function readDocxText(bytes) {
  return (await readDocxPieces(bytes)).join('');
}

// The pieces of the body's text (see ../core/slices.js), or null when it passes `limit` (UTF-8
// bytes, counted as it is built: the rest of the body is then not inflated). `meter` (optional)
// counts the work.
export async function readDocxPieces(bytes, { meter, limit = Infinity } = {}) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const body = findDocxBody(data);
  if (!body) throw fail(DOCX_NO_BODY);
  const raw = data.subarray(body.start, body.start + body.size);
  const reader = bodyText(limit, meter);
  if (body.method === 0) {
    if (!(await reader.bytes(raw))) return null;
  } else {
    let outcome;
    try {
      outcome = await inflateRaw(raw, MAX_DOCX_XML_BYTES, (chunk) => reader.bytes(chunk));
    } catch {
      throw fail(DOCX_NOT_ZIP);
    }
    if (outcome === TOO_LARGE) throw fail(DOCX_TOO_LARGE);
    if (outcome === STOPPED) return null;
  }
  const pieces = await reader.end();
  if (pieces === null) return null;
  if (pieces.length === 0) throw fail(DOCX_EMPTY);
  return pieces;
}

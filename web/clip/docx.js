// The body text of a .docx file, read straight from its ZIP container: find the central directory,
// take the first "word/document*.xml" entry, inflate it and strip the markup. Every offset and
// length is checked against the data, so a damaged file fails with a sentence instead of throwing.
import { SLICE_CHARS, pause, mapSliced, decodeUtf8Sliced } from '../core/slices.js';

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

// Raw DEFLATE through the web view's decompression stream, or null once the output passes `limit`.
// The input goes in small slices, each written only when the output before it was taken, so one
// slice can never grow into more than about a thousand times its size and a crafted file stops
// inflating at the limit instead of filling the page's memory.
const INFLATE_SLICE = 4096;

async function inflateRaw(bytes, limit) {
  const stream = new DecompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  let stopped = false;
  const feeding = (async () => {
    for (let at = 0; at < bytes.length && !stopped; at += INFLATE_SLICE) {
      await writer.write(bytes.slice(at, at + INFLATE_SLICE));
    }
    if (!stopped) await writer.close();
  })();
  // a write that fails because reading stopped or the data is broken is answered by the reader
  feeding.catch(() => {});
  const pieces = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > limit) {
        stopped = true;
        await reader.cancel().catch(() => {});
        return null;
      }
      pieces.push(value);
    }
    await feeding;
  } catch (e) {
    stopped = true;
    reader.cancel().catch(() => {});
    throw e;
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    out.set(piece, at);
    at += piece.length;
  }
  return out;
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
// four entities decoded once ("&amp;" last), runs of blank lines shortened. Every pass goes over
// the text once, in slices with a pause between them (see ../core/slices.js).
//
// Markup: from each "<" to the first ">" after it is one tag; "</w:p>" becomes a line break, a
// self-closing "<w:tab …/>" a tab, any other tag nothing. A "<" with no ">" after it is text, and
// so is everything after it: the scan stops there instead of looking for a ">" again from every
// later "<". For well-formed XML (no "<" inside a tag) this is what removing the paragraph ends,
// the tabs and then every "<…>" one after the other gives.
async function stripMarkup(xml, meter) {
  // each slice's pieces are joined at its end, so no one task joins millions of pieces
  const done = [];
  let out = [];
  // the text not yet copied starts at `at`; `open` is the "<" of a tag whose ">" is not yet found
  let at = 0;
  let open = -1;
  for (let start = 0; start < xml.length; start += SLICE_CHARS) {
    const end = Math.min(xml.length, start + SLICE_CHARS);
    const part = xml.slice(start, end);
    let i = 0;
    for (;;) {
      if (open < 0) {
        const lt = part.indexOf('<', i);
        if (lt < 0) break;
        open = start + lt;
        i = lt + 1;
      }
      const gt = part.indexOf('>', i);
      if (gt < 0) break;
      const close = start + gt;
      if (open > at) out.push(xml.slice(at, open));
      if (close === open + 5 && xml.startsWith('</w:p>', open)) out.push('\n');
      else if (isTabTag(xml, open, close)) out.push('\t');
      at = close + 1;
      open = -1;
      i = gt + 1;
    }
    countSlice(meter, end - start);
    if (end < xml.length) {
      done.push(out.join(''));
      out = [];
      await pause();
    }
  }
  // the rest is text, also from a "<" that no ">" follows
  if (at < xml.length) out.push(xml.slice(at));
  done.push(out.join(''));
  return done.join('');
}

function countSlice(meter, handled) {
  if (!meter) return;
  meter.slices += 1;
  meter.looked += handled;
  if (handled > meter.most) meter.most = handled;
}

// Whether xml[open..close] is "<w:tab", a break after the name, anything without ">" and "/>".
function isTabTag(xml, open, close) {
  if (!xml.startsWith('<w:tab', open) || close - 1 < open + 6 || xml.charCodeAt(close - 1) !== 47) return false;
  return !/\w/.test(xml[open + 6]);
}

const ENTITY = /&(lt|gt|quot|amp);/g;
const ENTITY_CHARS = { lt: '<', gt: '>', quot: '"', amp: '&' };

// A cut that falls inside an entity moves before its "&"; one inside a run of line breaks moves
// before the run (or past it, when the run fills the whole slice).
function entityAndRunSafe(text, end, start) {
  for (let i = end - 1; i > end - 6 && i > start; i--) if (text.charCodeAt(i) === 38) return i;
  if (text.charCodeAt(end - 1) !== 10 || text.charCodeAt(end) !== 10) return end;
  let back = end - 1;
  while (back > start && text.charCodeAt(back - 1) === 10) back--;
  if (back > start) return back;
  while (end < text.length && text.charCodeAt(end) === 10) end++;
  return end;
}

export async function docxXmlText(xml, meter) {
  const bare = await stripMarkup(String(xml ?? ''), meter);
  const text = await mapSliced(
    bare,
    (s) => s.replace(ENTITY, (m, name) => ENTITY_CHARS[name]).replace(/\n{3,}/g, '\n\n'),
    entityAndRunSafe,
    meter,
  );
  return text.trim();
}

// `meter` (optional) counts the work of the text passes, as in ../core/slices.js.
export async function readDocxText(bytes, meter) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const body = findDocxBody(data);
  if (!body) throw fail(DOCX_NO_BODY);
  const raw = data.subarray(body.start, body.start + body.size);
  let xmlBytes;
  if (body.method === 0) xmlBytes = raw;
  else {
    try {
      xmlBytes = await inflateRaw(raw, MAX_DOCX_XML_BYTES);
    } catch {
      throw fail(DOCX_NOT_ZIP);
    }
    if (!xmlBytes) throw fail(DOCX_TOO_LARGE);
  }
  const text = await docxXmlText(await decodeUtf8Sliced(xmlBytes, meter), meter);
  if (!text) throw fail(DOCX_EMPTY);
  return text;
}

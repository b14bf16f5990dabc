// The merchant's product knowledge: the fold in step 1 where the text is typed, pasted or imported
// from .txt, .md, .docx and .pdf files (uploaded or dropped on the window), and saved to
// merchant_kb.md in the clip folder. Importing only appends to the box; the user saves.
//
// The engine lays a text area out whole, in one task, in a time that grows with its text (about a
// second per million characters, whatever the styles), so the box shows at most the first
// BOX_HEAD_CHARS characters of the text. The rest is kept as it is, not shown, and goes with the box
// wherever its text goes (saving, an import appending to it, a redraw of step 1); a line under the
// box says how much is not shown. An edit that leaves the box empty sets the rest aside: an edit
// that brings back the text the box held (undoing) gives it back, and until then the line says
// that saving drops it; saving an empty box empties the whole text. Long
// texts go from the file to the box as lists of pieces (../core/slices.js) and are joined only
// when saved, so neither an import nor opening or carrying the box copies megabytes at once.
//
// The box is the seller's draft: closing the fold, a redraw of step 1 or leaving step 1 keeps what
// it holds until it is saved, and an import that ends while step 1 is not on screen appends to
// that kept draft. A stored file the reader refused (not UTF-8, too large, unreadable) or has not
// answered for yet is never taken as empty: a save replaces the file only once the seller confirms
// (a refusal is also named in the box), and a read that answers after the seller typed or imported
// puts the file's text ahead of the box's.
import { invoke, fileUrl } from '../bridge.js';
import { byId } from '../core/dom.js';
import { loadPdfJs, PDF_DOCUMENT_OPTIONS, PDF_WORKER_LOADER } from '../core/pdf.js';
import { readDocxPieces } from './docx.js';
import { decodeUtf8Pieces, limitedText, pauseIfBusy, piecesLength, trimEndPieces, trimPieces, unifyLineEnds, utf8Size } from '../core/slices.js';

export const KB_EXTS = Object.freeze(['txt', 'md', 'docx', 'pdf']);
export const KB_FILE = 'merchant_kb.md';
export const MAX_KB_FILE_BYTES = 8 * 1024 * 1024;
// The most the clip folder's reader gives back (clip_read): a knowledge file past it could be
// written but not read at the next start, where the box would open empty and a save would wipe it.
export const MAX_KB_SAVED_BYTES = 32 * 1024 * 1024;
export const PDF_PAGE_LIMIT = 50;
// The most characters the box shows: laid out in a few milliseconds.
export const BOX_HEAD_CHARS = 10000;
export const NO_BOX_TEXT = '先在第 1 步展开「商品知识库」，再上传/拖入资料。';
export const PDF_NO_TEXT = '这个 PDF 没有文字层（可能是扫描件/图片版）——请转成 docx 或 txt 再上传。';
export const PDF_TRUNCATED_NOTE = '（文件超过 50 页，只读了前 50 页）';
// The stored file could not be read: shown at the top of the box, and the question before a save.
// The reader's cause in the seller's words where it is one the reader is known to give.
const READ_CAUSES = [
  [/valid UTF-8/, '不是 UTF-8 编码的文本'],
  [/Permission denied/, '没有读取权限'],
  [/Is a directory/, '那是一个文件夹'],
];
function readableCause(cause) {
  const text = String(cause ?? '').replace(/^读文件失败:\s*/, '');
  const known = READ_CAUSES.find(([pattern]) => pattern.test(text));
  return known ? known[1] : text;
}
export const unreadText = (cause) => `知识库文件 merchant_kb.md 读不出来（${readableCause(cause)}），框里没有它的内容；直接保存会用框里的文字把它整个替换掉。`;
export const UNREAD_HINT = '知识库文件读不出来，展开看看';
export const replaceQuestion = (n) => `merchant_kb.md 读不出来，保存会用框里的 ${n} 字把它整个替换掉，原文件里的内容就没了。`;
// The stored file has not been read yet (its read is slow or never answers): the question before a
// save, and the line when the read answers after the seller typed or imported into the box.
export const pendingQuestion = (n) => `merchant_kb.md 还没读出来，保存会用框里的 ${n} 字把它整个替换掉，原文件里已有的内容就没了。`;
export const readLateHint = (n) => `merchant_kb.md 刚读出来：原有的 ${n} 字放在了框里新内容的前面，检查后点「保存知识库」`;
export const REPLACE_LABEL = '替换并保存';
export const KEEP_LABEL = '先不保存';
// Files read while step 1 was not on screen wait in the kept draft; files with nowhere to go.
export const importedAwayText = (names) => `${names.map((n) => `「${n}」`).join('')}已读入商品知识库，还没保存——回到第 1 步检查后点「保存知识库」。`;
export const notKeptText = (names) => `${names.map((n) => `「${n}」`).join('')}没放进商品知识库——回到第 1 步展开「商品知识库」再传一次。`;
export const KB_PLACEHOLDER =
  '粘贴或上传商品资料：核心卖点、适用场景、价格区间、已被平台打回的旧话术等。支持 .txt / .md / .docx / .pdf，也可以直接把文件拖进窗口。';

// {getS, getD, openFileDialog}: the clip state, the workbench host and the open-file dialog.
let binding = { getS: () => null, getD: () => null, openFileDialog: () => Promise.resolve(null) };
// The box across a redraw of step 1 (and while another step is shown): its whole text, the import
// hint, whether it was open and whether it holds more than the saved text.
let carried = null;
// The text area drawn last, the pieces of its text it does not show (they follow what it shows),
// what it showed after its last edit, the pieces an edit that emptied it set aside, and whether it
// holds more than the saved text (typed or imported).
let unshown = { ta: null, pieces: [], shown: '', aside: null, dirty: false };
// The start's read of merchant_kb.md: "pending", "read" (a missing file reads as empty) or
// "refused" with the reader's cause.
let stored = { status: 'pending', cause: '' };
// Counts the saves that went through: a read answered after one of them is older than the file.
let savesDone = 0;
// The writes under way, and a read that answered during one: it is taken only if the write fails.
let writing = 0;
let heldRead = null;
// Counts the changes of the box's text (edits and imports), and the imports under way.
let boxChanges = 0;
let importsRunning = 0;
// For tests: how the PDF library is loaded ({lib, worker()}).
let pdfSource = null;

export function bindKnowledge(b) {
  binding = { ...binding, ...(b || {}) };
  carried = null;
  unshown = { ta: null, pieces: [], shown: '', aside: null, dirty: false };
  stored = { status: 'pending', cause: '' };
  savesDone = 0;
  writing = 0;
  heldRead = null;
  importsRunning = 0;
}

// Reads merchant_kb.md into the knowledge text (the clip workbench's start). A box drawn before
// the answer shows the text read; one the seller typed or imported into meanwhile gets it ahead
// of what it holds. Until the answer, a save asks before it replaces the file.
export function loadKnowledgeFile() {
  const since = savesDone;
  const answered = (read) => {
    if (savesDone !== since) return;
    if (writing > 0) heldRead = read;
    else takeRead(read);
  };
  return invoke('clip_read', { rel: KB_FILE }).then(
    (text) => answered({ text }),
    (e) => answered({ cause: errorMessage(e) }),
  );
}

// The stored text ahead of the pieces of a box: what an import appending to the stored text gives.
function storedAhead(text, pieces) {
  if (text === '') return pieces;
  if (pieces.length === 0) return [text];
  return [...trimEndPieces([text]), '\n\n', ...pieces];
}

// The answer of the start's read: {text} (null for a missing file) or {cause}.
function takeRead(read) {
  closeReplaceQuestion();
  if ('cause' in read) {
    stored = { status: 'refused', cause: read.cause };
    showUnread();
    updateKnowledgeHint();
    return;
  }
  stored = { status: 'read', cause: '' };
  const s = binding.getS();
  const text = typeof read.text === 'string' ? read.text : '';
  if (s) s.kbText = text;
  const ta = byId('clipKbTa');
  if (text !== '' && ta && unshown.ta === ta) {
    const pieces = boxPieces(ta);
    fillBox(ta, storedAhead(text, pieces));
    if (pieces.length > 0) {
      unshown.dirty = true;
      boxChanges += 1;
      const hint = byId('clipKbSaveHint');
      if (hint) hint.textContent = readLateHint(text.length);
    }
  } else if (text !== '' && !ta && carried) {
    // step 1 is not on screen: its kept draft gets the text the same way
    if (carried.pieces.length > 0) {
      carried.hint = readLateHint(text.length);
      carried.dirty = true;
    }
    carried.pieces = storedAhead(text, carried.pieces);
  }
  updateKnowledgeHint();
}

export function setPdfSource(fn) {
  pdfSource = typeof fn === 'function' ? fn : null;
}

function host() {
  return binding.getD() || {};
}

function alertKb(text, kind = 'err') {
  const d = host();
  if (typeof d.showAlert === 'function') d.showAlert(text, kind);
}

function logKb(name, fields) {
  const d = host();
  if (typeof d.logEvent === 'function') {
    try {
      d.logEvent(name, fields);
    } catch {
      // the event log never stops a flow
    }
  }
}

function errorMessage(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e);
}

// Lower-cased letters and digits after the last "." when they end the name, else "".
export function fileExtension(name) {
  const m = /\.([A-Za-z0-9]+)$/.exec(String(name ?? ''));
  return m ? m[1].toLowerCase() : '';
}

function baseName(path) {
  const text = String(path ?? '');
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  return cut < 0 ? text : text.slice(cut + 1);
}

// The bytes of a local file through the page's file scheme, or null when the file holds more than
// `limit` bytes: a declared length past it is refused before the body is read, and the body is read
// piece by piece and dropped as soon as it passes the limit, so a huge file never fills the page.
// Pieces the stream already holds are read one after the other in the same task, so the reading
// and the join pause like the passes of ../core/slices.js.
export async function readLocalFileBytes(path, limit = Infinity) {
  const response = await fetch(fileUrl(path));
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  const declared = Number(response.headers?.get?.('Content-Length') ?? NaN);
  const body = response.body;
  if (declared > limit) {
    if (body) body.cancel().catch(() => {});
    return null;
  }
  if (!body) {
    const whole = new Uint8Array(await response.arrayBuffer());
    return whole.length > limit ? null : whole;
  }
  const reader = body.getReader();
  const pieces = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      reader.cancel().catch(() => {});
      return null;
    }
    pieces.push(value);
    await pauseIfBusy();
  }
  if (pieces.length === 1) return pieces[0];
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
    await pauseIfBusy();
  }
  return bytes;
}

// The library and a fresh worker for one file.
async function pdfLibrary() {
  if (pdfSource) return pdfSource();
  const lib = await loadPdfJs();
  const loader = await import(/* @vite-ignore */ PDF_WORKER_LOADER);
  const worker = new lib.PDFWorker({ port: loader.default({ name: 'pdf.worker' }) });
  return { lib, worker };
}

// The text items of one page, taken from the library's stream with a reader: the window's engine
// cannot walk a stream with for-await, which the library's own getTextContent does.
async function pageTextItems(page) {
  const reader = page.streamTextContent().getReader();
  const items = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    for (const item of value.items) items.push(item);
  }
  return items;
}

// The text of the first 50 pages, or null once it passes `limit` (UTF-8 bytes, counted page by page).
export async function readPdfText(bytes, { limit = Infinity } = {}) {
  const { lib, worker } = await pdfLibrary();
  const options = { ...PDF_DOCUMENT_OPTIONS, data: new Uint8Array(bytes) };
  if (worker) options.worker = worker;
  const task = lib.getDocument(options);
  try {
    const doc = await task.promise;
    const built = limitedText(limit);
    let pages = 0;
    const last = Math.min(doc.numPages, PDF_PAGE_LIMIT);
    for (let n = 1; n <= last; n++) {
      const page = await doc.getPage(n);
      const text = (await pageTextItems(page))
        .map((item) => (typeof item.str === 'string' ? item.str : ''))
        .join(' ')
        .replace(/\s+/g, ' ')
        .trim();
      if (text && !built.add(`${pages > 0 ? '\n\n' : ''}【第 ${n} 页】 ${text}`)) return null;
      if (text) pages += 1;
    }
    if (pages === 0) throw new Error(PDF_NO_TEXT);
    if (doc.numPages > PDF_PAGE_LIMIT && !built.add(`\n\n${PDF_TRUNCATED_NOTE}`)) return null;
    return built.pieces().join('');
  } finally {
    try {
      await task.destroy();
    } catch {
      // nothing to clean up
    }
    if (worker && typeof worker.destroy === 'function') worker.destroy();
  }
}

// The hint beside the fold's button.
export function updateKnowledgeHint() {
  const hint = byId('clipKbHint');
  if (!hint) return;
  const s = binding.getS();
  const n = s && typeof s.kbText === 'string' ? s.kbText.length : 0;
  hint.textContent = n > 0 ? `已存 ${n} 字，选片时自动喂给 AI` : stored.status === 'refused' ? UNREAD_HINT : '';
}

// The sentence at the top of the box while the stored file is unread.
function showUnread() {
  const line = byId('clipKbUnread');
  if (line) line.textContent = stored.status === 'refused' ? unreadText(stored.cause) : '';
}

function button(doc, id, label, cls, onClick) {
  const b = doc.createElement('button');
  b.type = 'button';
  b.id = id;
  b.className = cls;
  b.textContent = label;
  b.addEventListener('click', onClick);
  return b;
}

// Where the box's shown part of `text` ends: after the last line break among its first
// BOX_HEAD_CHARS characters (when that keeps at least half of them), else at that count, never
// inside a surrogate pair or between a CR and its LF.
function boxHeadEnd(text) {
  if (text.length <= BOX_HEAD_CHARS) return text.length;
  const nl = text.lastIndexOf('\n', BOX_HEAD_CHARS - 1);
  if (nl + 1 >= BOX_HEAD_CHARS / 2) return nl + 1;
  const c = text.charCodeAt(BOX_HEAD_CHARS - 1);
  return (c >= 0xd800 && c < 0xdc00) || c === 13 ? BOX_HEAD_CHARS - 1 : BOX_HEAD_CHARS;
}

function restOf(ta) {
  return unshown.ta === ta ? unshown.pieces : [];
}

function showUnshown(ta) {
  const line = byId('clipKbMore');
  if (!line) return;
  const n = piecesLength(restOf(ta));
  const aside = unshown.ta === ta && unshown.aside ? piecesLength(unshown.aside.pieces) : 0;
  line.textContent =
    n > 0
      ? `框里只显示前面一部分，后面还有 ${n} 字没显示，保存时原样保留；清空框里的文字会清空整个知识库。`
      : aside > 0
        ? `框里原来的文字清空了，后面没显示的 ${aside} 字现在保存会一起丢掉；撤销回原来的文字就能找回。`
        : '';
}

// Puts the text of `pieces` into the box: its head shown, the pieces after it kept.
function fillBox(ta, pieces) {
  // the first BOX_HEAD_CHARS + 1 characters tell where the shown part ends
  let start = '';
  for (const p of pieces) {
    if (start.length > BOX_HEAD_CHARS) break;
    start += p.slice(0, BOX_HEAD_CHARS + 1 - start.length);
  }
  const cut = boxHeadEnd(start);
  ta.value = start.slice(0, cut);
  const rest = [];
  let skip = cut;
  for (const p of pieces) {
    if (skip >= p.length) skip -= p.length;
    else {
      rest.push(skip > 0 ? p.slice(skip) : p);
      skip = 0;
    }
  }
  unshown = { ta, pieces: rest, shown: ta.value, aside: null, dirty: false };
  showUnshown(ta);
}

// After an edit of the box: one that empties it sets the part not shown aside; any later edit that
// brings back the text the box held then (undoing, however many steps) gives that part back.
function onBoxEdit(ta) {
  if (unshown.ta !== ta) return;
  unshown.dirty = true;
  boxChanges += 1;
  const shown = ta.value;
  if (shown === '') {
    if (unshown.pieces.length > 0) unshown.aside = { shown: unshown.shown, pieces: unshown.pieces };
    unshown.pieces = [];
  } else if (unshown.aside && shown === unshown.aside.shown) {
    unshown.pieces = unshown.aside.pieces;
    unshown.aside = null;
  }
  unshown.shown = shown;
  showUnshown(ta);
}

// The pieces of the box's whole text: what it shows and the rest kept after it; an empty box holds
// nothing.
function boxPieces(ta) {
  const shown = ta.value;
  return shown === '' ? [] : [shown, ...restOf(ta)];
}

// The whole text of the box on the page ('' without one).
export function knowledgeBoxText() {
  const ta = byId('clipKbTa');
  return ta ? boxPieces(ta).join('') : '';
}

export function renderKnowledgeBox(container) {
  if (!container) return;
  const doc = container.ownerDocument;
  const s = binding.getS();
  const ta = doc.createElement('textarea');
  ta.id = 'clipKbTa';
  ta.rows = 8;
  ta.placeholder = KB_PLACEHOLDER;
  ta.setAttribute('aria-label', '商品知识库');
  ta.addEventListener('input', () => onBoxEdit(ta));
  const unread = doc.createElement('div');
  unread.id = 'clipKbUnread';
  unread.className = 'cl-warn';
  const more = doc.createElement('div');
  more.id = 'clipKbMore';
  more.className = 'cl-dim';
  const row = doc.createElement('div');
  row.className = 'cl-row';
  const hint = doc.createElement('span');
  hint.id = 'clipKbSaveHint';
  hint.className = 'cl-dim';
  row.append(
    button(doc, 'clipKbUpload', '上传资料文件', 'btn ghost small', () => uploadKnowledgeFiles()),
    button(doc, 'clipKbSave', '保存知识库', 'btn small', () => saveKnowledge()),
    hint,
  );
  container.replaceChildren(unread, ta, more, row);
  fillBox(ta, s && typeof s.kbText === 'string' ? [s.kbText] : []);
  showUnread();
}

// Before step 1's body is drawn again (or another step replaces it): what the box holds, when it
// is open, holds an unsaved text or an import is appending to it. A closed box that holds only the
// saved text carries nothing.
export function carryKnowledgeBox() {
  const box = byId('clipKbBox');
  const ta = byId('clipKbTa');
  if (!box) return;
  const open = !box.classList.contains('hidden');
  const dirty = Boolean(ta && unshown.ta === ta && unshown.dirty);
  carried = ta && (open || dirty || importsRunning > 0) ? { pieces: boxPieces(ta), hint: byId('clipKbSaveHint')?.textContent ?? '', open, dirty } : null;
}

// After step 1's body was drawn: the box carried over comes back with that text (open when it was
// open), so an unsaved text stays and an import in progress goes on appending to it.
export function restoreKnowledgeBox() {
  const box = byId('clipKbBox');
  if (!box || !carried) return;
  const { pieces, hint, open, dirty } = carried;
  carried = null;
  renderKnowledgeBox(box);
  if (open) box.classList.remove('hidden');
  fillBox(byId('clipKbTa'), pieces);
  unshown.dirty = dirty;
  byId('clipKbSaveHint').textContent = hint;
}

// Closing the fold only hides the box. Opening it draws the box from the saved text, unless the
// box holds an unsaved text (typed or imported), which it shows as it was left.
export function toggleKnowledgeBox() {
  const box = byId('clipKbBox');
  if (!box) return;
  if (!box.classList.contains('hidden')) {
    box.classList.add('hidden');
    return;
  }
  const ta = byId('clipKbTa');
  if (!(ta && box.contains(ta) && unshown.ta === ta && unshown.dirty)) renderKnowledgeBox(box);
  box.classList.remove('hidden');
}

export async function uploadKnowledgeFiles() {
  let chosen;
  try {
    chosen = await binding.openFileDialog({
      multiple: true,
      title: '选择商品资料',
      filters: [{ name: '资料文件', extensions: [...KB_EXTS] }],
    });
  } catch (e) {
    alertKb(`文件选择没成功：${errorMessage(e)}`);
    return 0;
  }
  if (!chosen) return 0;
  const paths = (Array.isArray(chosen) ? chosen : [chosen]).filter((p) => typeof p === 'string' && p !== '');
  if (paths.length === 0) return 0;
  return importKnowledgeFiles(paths);
}

// The drag-and-drop event of the window: documents among the dropped files are imported.
export function onKnowledgeDrop(event) {
  const data = event && typeof event === 'object' && event.payload && typeof event.payload === 'object' ? event.payload : event;
  if (!data || data.type !== 'drop' || !Array.isArray(data.paths)) return;
  const kept = data.paths.filter((p) => typeof p === 'string' && KB_EXTS.includes(fileExtension(baseName(p))));
  if (kept.length === 0) return;
  const box = byId('clipKbBox');
  if (box && box.classList.contains('hidden')) toggleKnowledgeBox();
  return importKnowledgeFiles(kept);
}

// The text of one file, or {refused} when the file or the text it holds passes the 8 MiB limit
// (a small .docx or .pdf can hold far more text than its size: its text is measured as it is built
// and the reading stops at the limit). Long texts are decoded and cleaned in slices, so the page
// keeps drawing while a file of megabytes is read.
async function fileText(path, name, meter) {
  const refused = { refused: `「${name}」超过 8MB，先删减一下再传。` };
  const bytes = await readLocalFileBytes(path, MAX_KB_FILE_BYTES);
  if (!bytes) return refused;
  const ext = fileExtension(name);
  let pieces;
  if (ext === 'docx') pieces = await readDocxPieces(bytes, { meter, limit: MAX_KB_FILE_BYTES });
  else if (ext === 'pdf') {
    const text = await readPdfText(bytes, { limit: MAX_KB_FILE_BYTES });
    pieces = text === null ? null : [text];
  } else pieces = await decodeUtf8Pieces(bytes, meter);
  if (pieces === null) return refused;
  return { pieces: trimPieces(await unifyLineEnds(pieces, meter)) };
}

// Appends one file's block to the box, or to the box kept while step 1 is not drawn; answers
// false when there is neither.
function appendBlock(name, filePieces) {
  const ta = byId('clipKbTa');
  const draft = ta ? null : carried;
  if (!ta && !draft) return false;
  boxChanges += 1;
  // trimEnd, not a pattern anchored at the end, which starts again at every blank of a long run
  const pieces = trimEndPieces(ta ? boxPieces(ta) : draft.pieces);
  if (pieces.length > 0) pieces.push('\n\n');
  pieces.push(`【来自 ${name}】\n`, ...filePieces);
  if (ta) {
    fillBox(ta, pieces);
    unshown.dirty = true;
  } else {
    draft.pieces = pieces;
    draft.dirty = true;
    draft.open = true;
  }
  return true;
}

// Appends each file's text to the box as its own block; answers how many files were read.
// `meter` (optional) counts the work of the text passes, as in ../core/slices.js.
export async function importKnowledgeFiles(paths, { meter } = {}) {
  if (!byId('clipKbTa')) {
    alertKb(NO_BOX_TEXT);
    return 0;
  }
  importsRunning += 1;
  try {
    return await importFiles(paths, meter);
  } finally {
    importsRunning -= 1;
  }
}

async function importFiles(paths, meter) {
  let n = 0;
  const away = [];
  const lost = [];
  for (const path of paths) {
    const name = baseName(path);
    if (!KB_EXTS.includes(fileExtension(name))) {
      alertKb(`「${name}」暂不支持——只认 .txt / .md / .docx / .pdf。`);
      continue;
    }
    try {
      const got = await fileText(path, name, meter);
      if (got.refused) {
        alertKb(got.refused);
        continue;
      }
      if (got.pieces.length === 0) {
        alertKb(`「${name}」读出来是空的。`);
        continue;
      }
      const shown = Boolean(byId('clipKbTa'));
      if (!appendBlock(name, got.pieces)) {
        lost.push(name);
        continue;
      }
      if (!shown) away.push(name);
      n += 1;
    } catch (e) {
      alertKb(`「${name}」读失败：${errorMessage(e)}`);
    }
  }
  if (n > 0) {
    const ta = byId('clipKbTa');
    if (ta) ta.scrollTop = ta.scrollHeight;
    const hint = byId('clipKbSaveHint');
    const text = `已读入 ${n} 个文件，检查后点「保存知识库」`;
    if (hint) hint.textContent = text;
    else if (carried) carried.hint = text;
    logKb('clip_kb_file_imported', { n });
  }
  if (lost.length > 0) alertKb(notKeptText(lost));
  else if (away.length > 0 && !byId('clipKbTa')) alertKb(importedAwayText(away), 'info');
  return n;
}

// The question before a save replaces a stored file that could not be read (or was not yet).
function askReplace(question) {
  closeReplaceQuestion();
  const row = byId('clipKbSave')?.parentElement;
  if (!row) return;
  const doc = row.ownerDocument;
  const panel = doc.createElement('div');
  panel.id = 'clipKbConfirm';
  panel.className = 'cl-confirm';
  const lead = doc.createElement('div');
  lead.className = 'lead';
  lead.textContent = question;
  const buttons = doc.createElement('div');
  buttons.className = 'cl-row';
  buttons.append(
    button(doc, 'clipKbReplace', REPLACE_LABEL, 'btn small danger', () => saveKnowledge({ replace: true })),
    button(doc, 'clipKbKeep', KEEP_LABEL, 'btn ghost small', () => closeReplaceQuestion()),
  );
  panel.append(lead, buttons);
  row.insertAdjacentElement('afterend', panel);
  // the question sits under the save row, which may be scrolled out of the pane: bring it into view,
  // with the focus on the choice that keeps the file
  panel.scrollIntoView?.({ block: 'nearest' });
  byId('clipKbKeep')?.focus();
}

function closeReplaceQuestion() {
  byId('clipKbConfirm')?.remove();
}

// "保存知识库": the file is written, and once it is, its text is the knowledge the prompts use. Over a
// stored file that could not be read, only with `replace` (the seller's answer to the question).
export async function saveKnowledge({ replace = false } = {}) {
  const ta = byId('clipKbTa');
  const s = binding.getS();
  if (!ta || !s) return false;
  const pieces = boxPieces(ta);
  if (utf8Size(pieces) > MAX_KB_SAVED_BYTES) {
    alertKb('知识库超过 32MB，存下后下次读不回来。先删减一些再保存。');
    return false;
  }
  const text = pieces.join('');
  if (stored.status !== 'read' && !replace) {
    askReplace(stored.status === 'refused' ? replaceQuestion(text.length) : pendingQuestion(text.length));
    return false;
  }
  closeReplaceQuestion();
  const changes = boxChanges;
  writing += 1;
  try {
    await invoke('clip_write', { rel: KB_FILE, content: text });
  } catch (e) {
    alertKb(`保存没成功：${errorMessage(e)}`);
    // the file keeps its old content: a read that answered meanwhile is what it holds
    writing -= 1;
    if (writing === 0 && heldRead) {
      const held = heldRead;
      heldRead = null;
      takeRead(held);
    }
    return false;
  }
  writing -= 1;
  heldRead = null;
  savesDone += 1;
  stored = { status: 'read', cause: '' };
  s.kbText = text;
  // the workbench's state at the end (a new source carries the knowledge text over)
  const current = binding.getS();
  if (current) current.kbText = text;
  if (unshown.ta === ta && boxChanges === changes) unshown.dirty = false;
  showUnread();
  const hint = byId('clipKbSaveHint');
  if (hint) hint.textContent = `已保存（${text.length} 字）`;
  updateKnowledgeHint();
  logKb('clip_kb_saved', { n: text.length });
  return true;
}

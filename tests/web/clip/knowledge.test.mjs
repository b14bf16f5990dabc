import { test, afterEach, before } from 'node:test';
import assert from 'node:assert/strict';
import { Document, Packer, Paragraph, TextRun, TabStopType } from 'docx';
import { unzipSync, zipSync } from 'fflate';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { createReadStream, mkdtempSync, openSync, closeSync, ftruncateSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Readable } from 'node:stream';
import { deflateRawSync, constants as zconst } from 'node:zlib';
import { openClip, closeClip, flush, waitFor } from './lib.mjs';
import { docxWithBody, docxOfXml } from '../lib/docx_container.mjs';
import { docxXmlText, readDocxText, DOCX_NOT_ZIP, DOCX_EMPTY, DOCX_NO_BODY, DOCX_TOO_LARGE } from '../../../web/clip/docx.js';
import {
  fileExtension,
  importKnowledgeFiles,
  MAX_KB_SAVED_BYTES,
  knowledgeBoxText,
  BOX_HEAD_CHARS,
  readPdfText,
  setPdfSource,
  MAX_KB_FILE_BYTES,
  PDF_NO_TEXT,
  NO_BOX_TEXT,
} from '../../../web/clip/knowledge.js';
import { clip } from '../../../web/clip/state.js';
import { clipAutoPilot } from '../../../web/clip/workbench.js';
import { newMeter, SLICE_CHARS } from '../../../web/core/slices.js';

let c;
let files;
const realFetch = globalThis.fetch;

// The page reads local files through its file scheme; here that is a map of paths.
function serveFiles() {
  files = new Map();
  globalThis.fetch = async (url) => {
    const path = decodeURIComponent(new URL(url).pathname);
    const bytes = files.get(path);
    if (!bytes) return new Response('', { status: 404 });
    return new Response(bytes, { status: 200 });
  };
}

// A local file served as the file scheme serves it: its bytes streamed from disk, with or without
// a declared length; `pulled` counts the bytes the page took from the stream.
function serveFromDisk(path, { declared }) {
  const served = { pulled: 0 };
  globalThis.fetch = async () => {
    const stream = Readable.toWeb(createReadStream(path, { highWaterMark: 64 * 1024 }));
    const counted = stream.pipeThrough(
      new TransformStream({
        transform(chunk, ctl) {
          served.pulled += chunk.length;
          ctl.enqueue(new Uint8Array(chunk));
        },
      }),
      { preventCancel: false },
    );
    const headers = declared ? { 'Content-Length': String(statSync(path).size) } : {};
    return new Response(counted, { status: 200, headers });
  };
  return served;
}

// A raw DEFLATE stream of `blocks` copies of one flushed block that inflates to 1 MiB of `fill`
// repeated: a few kilobytes of input that grow a thousandfold.
function deflateBomb(blocks, fill = 'a') {
  const block = deflateRawSync(Buffer.alloc(1024 * 1024, fill), { finishFlush: zconst.Z_FULL_FLUSH });
  return Buffer.concat([...Array(blocks).fill(block), Buffer.from([0x03, 0x00])]);
}


afterEach(() => {
  globalThis.fetch = realFetch;
  setPdfSource(null);
  closeClip();
});

before(async () => {
  // pdf.js for node, its worker run in-process
  const lib = await import('pdfjs-dist/legacy/build/pdf.mjs');
  lib.GlobalWorkerOptions.workerSrc = new URL('../../../node_modules/pdfjs-dist/legacy/build/pdf.worker.mjs', import.meta.url).href;
  globalThis.__pdfLib = lib;
});

function usePdfLib() {
  setPdfSource(async () => ({ lib: globalThis.__pdfLib, worker: null }));
}

async function docxOf(paragraphs) {
  const doc = new Document({ sections: [{ children: paragraphs }] });
  return new Uint8Array(await Packer.toBuffer(doc));
}

// The same container with every entry stored (method 0), or without the body.
function rezip(bytes, { level = 6, drop = null } = {}) {
  const entries = unzipSync(bytes);
  if (drop) delete entries[drop];
  return zipSync(entries, { level });
}

async function pdfOf(pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const text of pages) {
    const page = doc.addPage([300, 200]);
    if (text) page.drawText(text, { x: 20, y: 100, size: 12, font });
  }
  return doc.save();
}

test('DOCX text from real word-processor files: deflated, stored, entities, tabs, empty, no body, truncated', async () => {
  const body = await docxOf([
    new Paragraph({ children: [new TextRun('核心卖点：克罗值 5000'), new TextRun({ text: '价格', break: 0 })] }),
    new Paragraph({ children: [new TextRun('a'), new TextRun({ children: ['\t'] }), new TextRun('b')] }),
    new Paragraph(''),
    new Paragraph(''),
    new Paragraph(''),
    new Paragraph({ children: [new TextRun('x < y & z > w "q" &amp; &lt;')] }),
  ]);
  const want = '核心卖点：克罗值 5000价格\na\tb\n\nx < y & z > w "q" &amp; &lt;';
  assert.equal(await readDocxText(body), want);
  assert.equal(await readDocxText(rezip(body, { level: 0 })), want, 'stored entries');
  await assert.rejects(readDocxText(await docxOf([new Paragraph('')])), { message: DOCX_EMPTY });
  await assert.rejects(readDocxText(rezip(body, { drop: 'word/document.xml' })), { message: DOCX_NO_BODY });
  await assert.rejects(readDocxText(body.subarray(0, Math.floor(body.length / 2))), { message: DOCX_NOT_ZIP });
  await assert.rejects(readDocxText(new TextEncoder().encode('plain text, not a zip')), { message: DOCX_NOT_ZIP });
  // a central directory that points past the end of the data
  const broken = rezip(body, { level: 0 }).slice();
  const view = new DataView(broken.buffer);
  const eocd = broken.length - 22;
  view.setUint32(eocd + 16, broken.length + 1000, true);
  await assert.rejects(readDocxText(broken), { message: DOCX_NO_BODY });
  const offBody = rezip(body, { level: 0 }).slice();
  // every local header offset far beyond the data
  const v2 = new DataView(offBody.buffer);
  let p = v2.getUint32(offBody.length - 22 + 16, true);
  while (v2.getUint32(p, true) === 0x02014b50) {
    v2.setUint32(p + 42, 0x7fffffff, true);
    p += 46 + v2.getUint16(p + 28, true) + v2.getUint16(p + 30, true) + v2.getUint16(p + 32, true);
  }
  await assert.rejects(readDocxText(offBody), { message: DOCX_NOT_ZIP });
});

test('file extensions', () => {
  const cases = [
    ['report.DOCX', 'docx'],
    ['a.b.Md', 'md'],
    ['noext', ''],
    ['trailing.', ''],
    ['weird.tx t', ''],
    ['/dir.d/name', ''],
  ];
  for (const [name, want] of cases) assert.equal(fileExtension(name), want, name);
});

function openKb() {
  c = openClip();
  serveFiles();
  c.click('clipKbToggle');
  assert.ok(c.byId('clipKbTa'));
}

test('the 8 MiB limit: exactly 8,388,608 bytes is read, one more byte is refused', async () => {
  openKb();
  files.set('/kb/exact.txt', new Uint8Array(MAX_KB_FILE_BYTES).fill(0x61));
  files.set('/kb/big.txt', new Uint8Array(MAX_KB_FILE_BYTES + 1).fill(0x61));
  assert.equal(await importKnowledgeFiles(['/kb/big.txt']), 0);
  assert.deepEqual(c.alerts.at(-1), ['err', '「big.txt」超过 8MB，先删减一下再传。']);
  assert.equal(await importKnowledgeFiles(['/kb/exact.txt']), 1);
  assert.equal(knowledgeBoxText().length, '【来自 exact.txt】\n'.length + MAX_KB_FILE_BYTES);
});

test('a 500 MB text file is refused by its size: its declared length, else the first bytes past the limit', async () => {
  openKb();
  const dir = mkdtempSync(join(tmpdir(), 'velkor-kb-'));
  const huge = join(dir, 'huge.txt');
  const fd = openSync(huge, 'w');
  ftruncateSync(fd, 500 * 1024 * 1024);
  closeSync(fd);
  try {
    for (const declared of [true, false]) {
      const served = serveFromDisk(huge, { declared });
      assert.equal(await importKnowledgeFiles([huge]), 0);
      assert.deepEqual(c.alerts.at(-1), ['err', '「huge.txt」超过 8MB，先删减一下再传。'], `declared ${declared}`);
      assert.ok(served.pulled <= MAX_KB_FILE_BYTES + 256 * 1024, `declared ${declared}: ${served.pulled} bytes read`);
    }
    assert.equal(c.byId('clipKbTa').value, '');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a docx whose body inflates past the limit stops inflating and is refused; a small one still reads', async () => {
  openKb();
  // about 1 MB of data inflating to 1 GiB: of markup (past the body's limit) or of text (past 8 MiB of text)
  files.set('/kb/bomb.docx', docxWithBody(deflateBomb(1024, '<a/>'), 1024 * 1024 * 1024));
  files.set('/kb/text-bomb.docx', docxWithBody(deflateBomb(1024), 1024 * 1024 * 1024));
  const xml = '<w:document><w:body><w:p><w:r><w:t>卖点</w:t></w:r></w:p></w:body></w:document>';
  files.set('/kb/small.docx', docxWithBody(deflateRawSync(Buffer.from(xml)), Buffer.byteLength(xml)));
  const meter = newMeter();
  assert.equal(await importKnowledgeFiles(['/kb/bomb.docx', '/kb/text-bomb.docx', '/kb/small.docx'], { meter }), 1);
  assert.deepEqual(c.alerts, [
    ['err', `「bomb.docx」读失败：${DOCX_TOO_LARGE}`],
    ['err', '「text-bomb.docx」超过 8MB，先删减一下再传。'],
  ]);
  assert.equal(c.byId('clipKbTa').value, '【来自 small.docx】\n卖点');
  // 64 MiB of markup and the text up to its limit, each looked at a few times: never the 2 GiB inflated
  assert.ok(meter.looked < 4 * (64 + 8) * 1024 * 1024, `${meter.looked} characters looked at`);
});

test('imports append blocks; each failing file is one alert and the next goes on', async () => {
  openKb();
  c.byId('clipKbTa').value = '已有内容  \n\n';
  files.set('/kb/a.md', new TextEncoder().encode('\uFEFF第一行\r\n第二行\r第三行\n'));
  files.set('/kb/empty.txt', new TextEncoder().encode('  \r\n '));
  // "测试" in a legacy Chinese code page
  files.set('/kb/gbk.txt', new Uint8Array([0xb2, 0xe2, 0xca, 0xd4]));
  const n = await importKnowledgeFiles(['/kb/a.md', '/kb/photo.jpg', '/kb/empty.txt', '/kb/missing.txt', '/kb/gbk.txt']);
  assert.equal(n, 2);
  assert.deepEqual(c.alerts, [
    ['err', '「photo.jpg」暂不支持——只认 .txt / .md / .docx / .pdf。'],
    ['err', '「empty.txt」读出来是空的。'],
    ['err', '「missing.txt」读失败：HTTP 404'],
  ]);
  const text = c.byId('clipKbTa').value;
  assert.ok(text.startsWith('已有内容\n\n【来自 a.md】\n第一行\n第二行\n第三行\n\n【来自 gbk.txt】\n'), text);
  assert.match(text, /\uFFFD/);
  assert.equal(c.text('clipKbSaveHint'), '已读入 2 个文件，检查后点「保存知识库」');
  assert.deepEqual(c.named('clip_kb_file_imported'), [{ n: 2 }]);
  assert.equal(clip.S.kbText, '', 'importing never saves');
});

test('a 60-page PDF yields pages 1 to 50 and the note; a PDF without text is refused', async () => {
  usePdfLib();
  const pages = Array.from({ length: 60 }, (_, i) => `Page ${i + 1}   body`);
  const text = await readPdfText(await pdfOf(pages));
  const blocks = text.split('\n\n');
  assert.equal(blocks.length, 51);
  assert.equal(blocks[0], '【第 1 页】 Page 1 body');
  assert.equal(blocks[49], '【第 50 页】 Page 50 body');
  assert.equal(blocks[50], '（文件超过 50 页，只读了前 50 页）');
  await assert.rejects(readPdfText(await pdfOf(['', ''])), { message: PDF_NO_TEXT });
  // a blank page between pages with text is left out
  assert.equal(await readPdfText(await pdfOf(['one', '', 'three'])), '【第 1 页】 one\n\n【第 3 页】 three');
});

test('a PDF is read where streams cannot be walked with for-await (the desktop window\'s engine)', async () => {
  usePdfLib();
  const proto = ReadableStream.prototype;
  const walk = Object.getOwnPropertyDescriptor(proto, Symbol.asyncIterator);
  delete proto[Symbol.asyncIterator];
  try {
    assert.equal(await readPdfText(await pdfOf(['one page'])), '【第 1 页】 one page');
  } finally {
    Object.defineProperty(proto, Symbol.asyncIterator, walk);
  }
});

test('dropping files: documents are imported (the fold opens), other files are ignored silently', async () => {
  c = openClip();
  serveFiles();
  usePdfLib();
  files.set('/drop/report.DOCX', await docxOf([new Paragraph('卖点一')]));
  assert.ok(c.byId('clipKbBox').classList.contains('hidden'));
  c.bridge.emit('drag-drop', { type: 'drop', paths: ['/drop/report.DOCX', '/drop/photo.png'] });
  await waitFor(() => c.named('clip_kb_file_imported').length === 1);
  assert.ok(!c.byId('clipKbBox').classList.contains('hidden'));
  assert.equal(c.byId('clipKbTa').value, '【来自 report.DOCX】\n卖点一');
  assert.deepEqual(c.alerts, []);
  c.bridge.emit('drag-drop', { type: 'drop', paths: ['/drop/photo.png'] });
  c.bridge.emit('drag-drop', { type: 'over', paths: ['/drop/report.DOCX'] });
  await flush(30);
  assert.deepEqual(c.alerts, []);
  // before step 1 was ever drawn there is no box to fill
  c.byId('clBody').replaceChildren();
  c.bridge.emit('drag-drop', { payload: { type: 'drop', paths: ['/drop/report.DOCX'] } });
  await flush(30);
  assert.deepEqual(c.alerts, [['err', NO_BOX_TEXT]]);
});

test('saving: the file is written, then its text counts; an empty box saves an empty file', async () => {
  openKb();
  // the start's read of merchant_kb.md has answered (no file yet)
  await flush();
  c.byId('clipKbTa').value = '卖点：轻';
  c.click('clipKbSave');
  await flush();
  assert.equal(c.fs['merchant_kb.md'], '卖点：轻');
  assert.equal(c.text('clipKbSaveHint'), '已保存（4 字）');
  assert.equal(c.text('clipKbHint'), '已存 4 字，选片时自动喂给 AI');
  assert.deepEqual(c.named('clip_kb_saved'), [{ n: 4 }]);
  c.byId('clipKbTa').value = '';
  c.click('clipKbSave');
  await flush();
  assert.equal(c.fs['merchant_kb.md'], '');
  assert.equal(c.text('clipKbHint'), '');
  // a failed write: the file and the knowledge text keep their old content
  c.bridge.handlers.clip_write = () => {
    throw '写文件失败: 磁盘满';
  };
  c.byId('clipKbTa').value = '新资料';
  c.click('clipKbSave');
  await flush();
  assert.deepEqual(c.alerts.at(-1), ['err', '保存没成功：写文件失败: 磁盘满']);
  assert.equal(clip.S.kbText, '');
  assert.equal(c.fs['merchant_kb.md'], '');
  // a text the clip folder could not give back at the next start is not written
  c.bridge.handlers.clip_write = (args) => {
    c.fs['merchant_kb.md'] = args.content;
  };
  const huge = '卖'.repeat(Math.floor(MAX_KB_SAVED_BYTES / 3) + 1);
  clip.S.kbText = huge;
  c.click('clipKbToggle');
  c.click('clipKbToggle');
  c.click('clipKbSave');
  await flush();
  assert.deepEqual(c.alerts.at(-1), ['err', '知识库超过 32MB，存下后下次读不回来。先删减一些再保存。']);
  assert.equal(c.fs['merchant_kb.md'], '');
  assert.equal(clip.S.kbText, huge);
  clip.S.kbText = '新资料';
  // opening the fold again shows the saved text; typing that was not saved stays in it
  c.click('clipKbToggle');
  c.click('clipKbToggle');
  assert.equal(c.byId('clipKbTa').value, '新资料');
  c.byId('clipKbTa').value = '没保存的';
  c.byId('clipKbTa').dispatchEvent(new c.window.Event('input'));
  c.click('clipKbToggle');
  c.click('clipKbToggle');
  assert.equal(c.byId('clipKbTa').value, '没保存的');
});

test('uploading offers the four extensions and imports what was chosen', async () => {
  openKb();
  files.set('/kb/a.txt', new TextEncoder().encode('甲'));
  files.set('/kb/b.md', new TextEncoder().encode('乙'));
  const dialogs = [];
  c.bridge.handlers['plugin:dialog|open'] = (args) => {
    dialogs.push(args);
    return dialogs.length === 1 ? null : dialogs.length === 2 ? '/kb/a.txt' : ['/kb/b.md'];
  };
  for (let i = 0; i < 3; i++) {
    c.click('clipKbUpload');
    await waitFor(() => dialogs.length === i + 1);
    await flush();
  }
  assert.deepEqual(dialogs[0].filters, [{ name: '资料文件', extensions: ['txt', 'md', 'docx', 'pdf'] }]);
  assert.equal(dialogs[0].multiple, true);
  await waitFor(() => c.byId('clipKbTa').value.includes('乙'));
  assert.equal(c.byId('clipKbTa').value, '【来自 a.txt】\n甲\n\n【来自 b.md】\n乙');
  c.bridge.handlers['plugin:dialog|open'] = () => {
    throw '对话框打不开';
  };
  c.click('clipKbUpload');
  await flush();
  assert.deepEqual(c.alerts.at(-1), ['err', '文件选择没成功：对话框打不开']);
});

test('the knowledge text is read from merchant_kb.md at start', async () => {
  c = openClip({ files: { 'merchant_kb.md': '旧知识' } });
  await flush();
  assert.equal(clip.S.kbText, '旧知识');
  assert.equal(c.text('clipKbHint'), '已存 3 字，选片时自动喂给 AI');
});

// The markup strip as three patterns one after the other: what the one-pass scan must give for
// well-formed XML (on "<" without a ">" after it these patterns start again at every "<").
function patternText(xml) {
  return xml
    .replace(/<\/w:p>/g, '\n')
    .replace(/<w:tab\b[^>]*?\/>/g, '\t')
    .replace(/<[^>]*>/g, '')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&amp;/g, '&')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}


test('the markup is stripped in one pass: tags, tabs, entities and blank runs as the patterns give them, across slices', async () => {
  const cases = [
    '<w:p><w:r><w:t>a</w:t></w:r><w:r><w:tab/><w:t>b</w:t></w:r></w:p>',
    '<w:p><w:tab w:val="left"/>x<w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs><w:tabx/></w:p>',
    '<w:p>&amp;lt; &lt;&gt;&quot;&amp;amp; &apos; a>b</w:p><w:p/><w:p></w:p><w:p></w:p><w:p>c</w:p>',
    '\r\n<?xml version="1.0"?>\n\n\n<w:document><w:body><w:p>  x  </w:p></w:body></w:document>',
    '<w:p>x</w:p>' + '<'.repeat(20),
    '<w:p>x</w:p><a <b>c',
  ];
  for (const xml of cases) assert.equal(await docxXmlText(xml), patternText(xml), JSON.stringify(xml));
  // several slices long: entities and runs of paragraph ends fall on every cut sooner or later
  const unit = (i) => `<w:p><w:r><w:t>第${i}段 &amp;&lt;${'&quot;'.repeat(i % 4)}</w:t></w:r></w:p>${'<w:p/></w:p>'.repeat(i % 5)}`;
  const parts = [];
  for (let i = 0, n = 0; n < 3 * SLICE_CHARS; i++) {
    parts.push(unit(i));
    n += parts.at(-1).length;
  }
  const big = parts.join('');
  const meter = newMeter();
  assert.equal(await docxXmlText(big, meter), patternText(big));
  assert.ok(meter.slices >= 4, `${meter.slices} slices`);
});

test('a .docx of "<" and a one-line .txt are read in slices whose work grows with the size, not its square', async () => {
  openKb();
  const work = {};
  for (const n of [400000, 800000]) {
    // a 549-byte file at 400,000: one paragraph, then "<" with no ">" after it
    files.set(`/kb/lt${n}.docx`, docxOfXml('<w:p>x</w:p>' + '<'.repeat(n)));
    const meter = newMeter();
    assert.equal(await importKnowledgeFiles([`/kb/lt${n}.docx`], { meter }), 1);
    assert.ok(knowledgeBoxText().endsWith(`【来自 lt${n}.docx】\nx\n${'<'.repeat(n)}`));
    work[`docx${n}`] = meter;
  }
  assert.equal(files.get('/kb/lt400000.docx').length, 549);
  for (const mib of [4, 8]) {
    const bytes = new Uint8Array(mib * 1024 * 1024).fill(0x61);
    bytes.set(new TextEncoder().encode('卖点'), 0);
    files.set(`/kb/line${mib}.txt`, bytes);
    const meter = newMeter();
    c.byId('clipKbTa').value = '';
    assert.equal(await importKnowledgeFiles([`/kb/line${mib}.txt`], { meter }), 1);
    const text = knowledgeBoxText();
    assert.equal(text.length, `【来自 line${mib}.txt】\n`.length + bytes.length - 4);
    assert.ok(text.startsWith(`【来自 line${mib}.txt】\n卖点aaa`));
    work[`txt${mib}`] = meter;
  }
  const size = { docx400000: 400012, docx800000: 800012, txt4: 4 << 20, txt8: 8 << 20 };
  for (const [name, meter] of Object.entries(work)) {
    // decoding, the strip, the clean-up passes: each looks at every character a few times
    assert.ok(meter.looked <= 6 * size[name], `${name}: ${meter.looked} characters looked at`);
    assert.ok(meter.most <= SLICE_CHARS, `${name}: a slice of ${meter.most}`);
  }
  assert.ok(work.txt8.slices >= 16, `${work.txt8.slices} slices`);
  for (const [small, large] of [['docx400000', 'docx800000'], ['txt4', 'txt8']]) {
    const growth = work[large].looked / work[small].looked;
    assert.ok(growth < 2.2, `${small} to ${large}: the work grew ${growth.toFixed(2)} times`);
  }
});

test('a small .docx whose body holds 60 MB is refused with the 8MB sentence; its text never reaches the box', async () => {
  openKb();
  const para = '<w:p><w:r><w:t>防泼水面料，通勤徒步都合适，价格说直播间专属价</w:t></w:r></w:p>';
  const xml = `<w:document><w:body>${para.repeat(Math.ceil((60 * 1024 * 1024) / Buffer.byteLength(para)))}</w:body></w:document>`;
  files.set('/kb/big-body.docx', docxOfXml(xml));
  assert.ok(files.get('/kb/big-body.docx').length < 256 * 1024);
  files.set('/kb/ok.txt', new TextEncoder().encode('卖点'));
  const meter = newMeter();
  assert.equal(await importKnowledgeFiles(['/kb/big-body.docx', '/kb/ok.txt'], { meter }), 1);
  assert.deepEqual(c.alerts, [['err', '「big-body.docx」超过 8MB，先删减一下再传。']]);
  assert.equal(c.byId('clipKbTa').value, '【来自 ok.txt】\n卖点');
  // the text is measured as it is built and the reading stops at the limit: the body's XML up to
  // a little past 8 MiB of text is looked at a few times, the 60 MB after it never
  assert.ok(meter.looked < 4 * 16 * 1024 * 1024, `${meter.looked} characters looked at`);
});

test('a text at the limit counts as the file gives it once trimmed, its CR LF as one line end: 8 MiB is read, one more byte is refused', async () => {
  openKb();
  // n bytes of text once the white space around it is trimmed, the CR LF unified and the entity decoded
  const body = (n) => `<w:p> \r\n ${'a'.repeat(n - 2)}\r\n&amp;</w:p>${'<w:p>  \r\n  </w:p>'.repeat(3)}`;
  files.set('/kb/exact.docx', docxOfXml(body(MAX_KB_FILE_BYTES)));
  files.set('/kb/over.docx', docxOfXml(body(MAX_KB_FILE_BYTES + 1)));
  assert.equal(await importKnowledgeFiles(['/kb/over.docx', '/kb/exact.docx']), 1);
  assert.deepEqual(c.alerts, [['err', '「over.docx」超过 8MB，先删减一下再传。']]);
  assert.equal(knowledgeBoxText().length, '【来自 exact.docx】\n'.length + MAX_KB_FILE_BYTES);
});

// Step 1 drawn again, as a transcription that ends draws it.
function redrawStep1() {
  clip.S.step = 1;
  clip.ui.redraw();
}

test('a long text in the box: the box shows its head, the rest is kept, carried across a redraw and saved whole', async () => {
  openKb();
  const shown = {};
  for (const mib of [4, 8]) {
    files.set(`/kb/line${mib}.txt`, new Uint8Array(mib * 1024 * 1024).fill(0x61));
    c.byId('clipKbTa').value = '';
    assert.equal(await importKnowledgeFiles([`/kb/line${mib}.txt`]), 1);
    shown[mib] = c.byId('clipKbTa').value.length;
  }
  // what the engine lays out is bounded: no more for twice the text
  assert.ok(shown[8] <= BOX_HEAD_CHARS && shown[8] === shown[4], `${shown[4]} and ${shown[8]} characters shown`);
  const whole = `【来自 line8.txt】\n${'a'.repeat(8 * 1024 * 1024)}`;
  assert.equal(knowledgeBoxText(), whole);
  const hidden = whole.length - shown[8];
  assert.equal(c.text('clipKbMore'), `框里只显示前面一部分，后面还有 ${hidden} 字没显示，保存时原样保留；清空框里的文字会清空整个知识库。`);
  // typed before the head; a redraw of step 1 carries the whole text, the next import appends to it
  const ta = c.byId('clipKbTa');
  ta.value = `主推款\n${ta.value}`;
  ta.dispatchEvent(new c.window.Event('input'));
  redrawStep1();
  assert.notEqual(c.byId('clipKbTa'), ta, 'step 1 was drawn again');
  assert.ok(c.byId('clipKbTa').value.length <= BOX_HEAD_CHARS);
  assert.equal(knowledgeBoxText(), `主推款\n${whole}`);
  files.set('/kb/tail.md', new TextEncoder().encode('尾巴'));
  assert.equal(await importKnowledgeFiles(['/kb/tail.md']), 1);
  const saved = `主推款\n${whole}\n\n【来自 tail.md】\n尾巴`;
  c.click('clipKbSave');
  await flush();
  assert.equal(c.fs['merchant_kb.md'], saved);
  assert.equal(clip.S.kbText, saved);
  assert.equal(c.text('clipKbSaveHint'), `已保存（${saved.length} 字）`);
  assert.equal(c.text('clipKbHint'), `已存 ${saved.length} 字，选片时自动喂给 AI`);
  // opened again on the stored text: its head shown, saved again unchanged
  c.click('clipKbToggle');
  c.click('clipKbToggle');
  assert.ok(c.byId('clipKbTa').value.length <= BOX_HEAD_CHARS);
  assert.ok(saved.startsWith(c.byId('clipKbTa').value));
  assert.equal(c.text('clipKbMore'), `框里只显示前面一部分，后面还有 ${saved.length - c.byId('clipKbTa').value.length} 字没显示，保存时原样保留；清空框里的文字会清空整个知识库。`);
  c.fs['merchant_kb.md'] = '';
  c.click('clipKbSave');
  await flush();
  assert.equal(c.fs['merchant_kb.md'], saved);
  // emptying the box sets the rest aside, and the line says what a save now drops; an undo gives it back
  const edit = (value) => {
    c.byId('clipKbTa').value = value;
    c.byId('clipKbTa').dispatchEvent(new c.window.Event('input'));
  };
  const head = c.byId('clipKbTa').value;
  const more = c.text('clipKbMore');
  const dropped = `框里原来的文字清空了，后面没显示的 ${saved.length - head.length} 字现在保存会一起丢掉；撤销回原来的文字就能找回。`;
  edit('');
  assert.equal(c.text('clipKbMore'), dropped);
  assert.equal(knowledgeBoxText(), '');
  edit(head);
  assert.equal(c.text('clipKbMore'), more);
  assert.equal(knowledgeBoxText(), saved);
  edit('');
  edit('新卖点');
  assert.equal(c.text('clipKbMore'), dropped);
  c.click('clipKbSave');
  await flush();
  assert.equal(c.fs['merchant_kb.md'], '新卖点');
  assert.equal(c.text('clipKbHint'), '已存 3 字，选片时自动喂给 AI');
  // an empty box saved empties the whole text, also when no edit was seen
  clip.S.kbText = saved;
  c.click('clipKbToggle');
  c.click('clipKbToggle');
  assert.equal(c.text('clipKbMore'), more);
  c.byId('clipKbTa').value = '';
  c.click('clipKbSave');
  await flush();
  assert.equal(c.fs['merchant_kb.md'], '');
});

test('the shown head ends after a line break, never inside a surrogate pair or a CR LF; stored CR LF are kept in the rest', async () => {
  const lines = '第一行\n'.repeat(Math.ceil(BOX_HEAD_CHARS / 4) + 10);
  const oneLine = (c) => 'x'.repeat(BOX_HEAD_CHARS - 1) + c + 'y'.repeat(20);
  const cases = [
    ['lines', lines, (shown) => shown.endsWith('\n') && shown.length > BOX_HEAD_CHARS - 4],
    ['pair', oneLine('😀'), (shown) => shown === 'x'.repeat(BOX_HEAD_CHARS - 1)],
    ['CR LF', oneLine('\r\n'), (shown) => shown === 'x'.repeat(BOX_HEAD_CHARS - 1)],
    ['short', '短\r\n文', (shown) => shown === '短\n文'],
  ];
  for (const [name, stored, good] of cases) {
    c = openClip({ files: { 'merchant_kb.md': stored } });
    await flush();
    c.click('clipKbToggle');
    const shown = c.byId('clipKbTa').value;
    assert.ok(good(shown), `${name}: ${JSON.stringify(shown.slice(-8))}`);
    c.click('clipKbSave');
    await flush();
    const want = stored.length > BOX_HEAD_CHARS ? stored : stored.replace(/\r\n/g, '\n');
    assert.equal(c.fs['merchant_kb.md'], want, name);
    closeClip();
  }
});

// Typing into the box as the seller does: the text changes and the box hears an input event.
function typeInto(value) {
  c.byId('clipKbTa').value = value;
  c.byId('clipKbTa').dispatchEvent(new c.window.Event('input'));
}

test('a merchant_kb.md the reader refused: the box says so, and a save replaces it only once the seller confirms', async () => {
  // the reader's texts, and the cause the seller reads
  const told = {
    '读文件失败: stream did not contain valid UTF-8': '不是 UTF-8 编码的文本',
    '读文件失败: 文件超过 32 MiB': '文件超过 32 MiB',
    '读文件失败: Permission denied (os error 13)': '没有读取权限',
  };
  const causes = Object.keys(told);
  for (const cause of causes) {
    c = openClip({
      handlers: {
        clip_read: ({ rel }) => {
          if (rel === 'merchant_kb.md') throw cause;
          return null;
        },
      },
    });
    await flush();
    assert.equal(c.text('clipKbHint'), '知识库文件读不出来，展开看看', cause);
    c.click('clipKbToggle');
    assert.equal(c.text('clipKbUnread'), `知识库文件 merchant_kb.md 读不出来（${told[cause]}），框里没有它的内容；直接保存会用框里的文字把它整个替换掉。`);
    typeInto('新资料');
    c.click('clipKbSave');
    await flush();
    assert.equal(c.calls('clip_write').length, 0, cause);
    assert.equal(c.text('clipKbConfirm'), 'merchant_kb.md 读不出来，保存会用框里的 3 字把它整个替换掉，原文件里的内容就没了。替换并保存先不保存');
    assert.equal(c.window.document.activeElement?.id, 'clipKbKeep', 'the question takes the focus, on the choice that keeps the file');
    if (cause !== causes[0]) {
      closeClip();
      continue;
    }
    // "先不保存" writes nothing; "替换并保存" writes the box's text and the file counts as read
    c.click('clipKbKeep');
    await flush();
    assert.equal(c.byId('clipKbConfirm'), null);
    assert.equal(c.calls('clip_write').length, 0);
    assert.equal(clip.S.kbText, '');
    c.click('clipKbSave');
    c.click('clipKbReplace');
    await flush();
    assert.equal(c.fs['merchant_kb.md'], '新资料');
    assert.equal(c.byId('clipKbConfirm'), null);
    assert.equal(c.text('clipKbUnread'), '');
    assert.equal(c.text('clipKbHint'), '已存 3 字，选片时自动喂给 AI');
    typeInto('再改');
    c.click('clipKbSave');
    await flush();
    assert.equal(c.fs['merchant_kb.md'], '再改', 'once replaced, saves need no question');
    closeClip();
  }
});

test('the hidden rest of a 20,000-character text: emptying, typing and undoing twice saves it whole', async () => {
  const whole = Array.from({ length: 2000 }, (_, i) => `第${String(i).padStart(4, '0')}条卖点，很轻\n`).join('').slice(0, 20000);
  assert.equal(whole.length, 20000);
  c = openClip({ files: { 'merchant_kb.md': whole } });
  await flush();
  c.click('clipKbToggle');
  const head = c.byId('clipKbTa').value;
  assert.ok(head.length <= BOX_HEAD_CHARS && head.length > 0);
  const more = c.text('clipKbMore');
  typeInto('');
  typeInto('新');
  assert.equal(c.text('clipKbMore'), `框里原来的文字清空了，后面没显示的 ${whole.length - head.length} 字现在保存会一起丢掉；撤销回原来的文字就能找回。`);
  // undo, undo
  typeInto('');
  typeInto(head);
  assert.equal(c.text('clipKbMore'), more);
  c.click('clipKbSave');
  await flush();
  assert.equal(c.fs['merchant_kb.md'], whole);
  assert.equal(c.text('clipKbSaveHint'), '已保存（20000 字）');
});

test('closing and reopening the fold, also across a redraw of step 1, keeps an unsaved import', async () => {
  openKb();
  files.set('/kb/a.md', new TextEncoder().encode('甲卖点'));
  c.bridge.handlers['plugin:dialog|open'] = () => ['/kb/a.md'];
  c.click('clipKbUpload');
  await waitFor(() => c.named('clip_kb_file_imported').length === 1);
  c.click('clipKbToggle');
  c.click('clipKbToggle');
  assert.equal(c.byId('clipKbTa').value, '【来自 a.md】\n甲卖点');
  c.click('clipKbToggle');
  redrawStep1();
  assert.ok(c.byId('clipKbBox').classList.contains('hidden'), 'a closed fold stays closed');
  c.click('clipKbToggle');
  assert.equal(c.byId('clipKbTa').value, '【来自 a.md】\n甲卖点');
  assert.equal(c.text('clipKbSaveHint'), '已读入 1 个文件，检查后点「保存知识库」');
  c.click('clipKbSave');
  await flush();
  assert.equal(c.fs['merchant_kb.md'], '【来自 a.md】\n甲卖点');
});

test('a save that failed is not the knowledge the session uses; the box keeps the text to try again', async () => {
  c = openClip({ files: { 'merchant_kb.md': '旧知识' } });
  await flush();
  c.bridge.handlers.clip_write = () => {
    throw '写文件失败: No space left on device (os error 28)';
  };
  c.click('clipKbToggle');
  typeInto('新资料');
  c.click('clipKbSave');
  await flush();
  assert.deepEqual(c.alerts.at(-1), ['err', '保存没成功：写文件失败: No space left on device (os error 28)']);
  assert.equal(clip.S.kbText, '旧知识');
  assert.equal(c.text('clipKbHint'), '已存 3 字，选片时自动喂给 AI');
  assert.equal(c.byId('clipKbTa').value, '新资料');
});

test('files still importing when the one-click chain moves on to step 2 are kept in the fold and the seller is told', async () => {
  c = openClip();
  files = new Map([
    ['/drop/a.md', new TextEncoder().encode('甲卖点')],
    ['/drop/b.txt', new TextEncoder().encode('乙卖点')],
  ]);
  const held = Promise.withResolvers();
  globalThis.fetch = async (url) => {
    const path = decodeURIComponent(new URL(url).pathname);
    if (path === '/drop/a.md') await held.promise;
    return new Response(files.get(path), { status: 200 });
  };
  await flush();
  c.bridge.emit('drag-drop', { type: 'drop', paths: ['/drop/a.md', '/drop/b.txt'] });
  await flush();
  assert.ok(!c.byId('clipKbBox').classList.contains('hidden'));
  // the chain transcribes and moves on while a.md is still being read
  assert.deepEqual(clipAutoPilot('/rec/live.mp4'), { ok: true });
  await waitFor(() => c.spawns.length === 1);
  c.say({ t: 'done', result: { segments: [{ start: 0, end: 2.5, text: '大家好' }], segmentCount: 1, durationSec: 65, via: 'sherpa-onnx' } });
  await waitFor(() => c.S().step === 2);
  held.resolve();
  await waitFor(() => c.named('clip_kb_file_imported').length === 1);
  assert.deepEqual(c.named('clip_kb_file_imported'), [{ n: 2 }]);
  assert.deepEqual(
    c.alerts.filter(([, text]) => text.includes('商品知识库')),
    [['info', '「a.md」「b.txt」已读入商品知识库，还没保存——回到第 1 步检查后点「保存知识库」。']],
  );
  c.click(c.buttonByText('上一步'));
  assert.equal(c.S().step, 1);
  assert.ok(!c.byId('clipKbBox').classList.contains('hidden'));
  assert.equal(c.byId('clipKbTa').value, '【来自 a.md】\n甲卖点\n\n【来自 b.txt】\n乙卖点');
  assert.equal(c.text('clipKbSaveHint'), '已读入 2 个文件，检查后点「保存知识库」');
});

// The clip folder whose merchant_kb.md read answers only when the test says (or never).
function openWithHeldRead(fs = {}) {
  const read = Promise.withResolvers();
  c = openClip({
    files: fs,
    handlers: { clip_read: ({ rel }) => (rel === 'merchant_kb.md' ? read.promise : rel in fs ? fs[rel] : null) },
  });
  return read;
}

const PENDING_QUESTION = (n) => `merchant_kb.md 还没读出来，保存会用框里的 ${n} 字把它整个替换掉，原文件里已有的内容就没了。替换并保存先不保存`;

test('a save while the start\'s read of merchant_kb.md is held or never answers asks before it replaces the file', async () => {
  for (const answer of ['never', 'while asked']) {
    const read = openWithHeldRead();
    await flush();
    c.click('clipKbToggle');
    typeInto('新资料');
    c.click('clipKbSave');
    await flush();
    assert.equal(c.calls('clip_write').length, 0, `${answer}: nothing written unasked`);
    assert.equal(c.text('clipKbConfirm'), PENDING_QUESTION(3), answer);
    assert.equal(c.window.document.activeElement?.id, 'clipKbKeep', answer);
    if (answer === 'never') {
      c.click('clipKbKeep');
      assert.equal(c.byId('clipKbConfirm'), null);
      c.click('clipKbSave');
      c.click('clipKbReplace');
      await flush();
      assert.equal(c.fs['merchant_kb.md'], '新资料');
      assert.equal(c.text('clipKbHint'), '已存 3 字，选片时自动喂给 AI');
      // once written, the file is what the box saved: later saves need no question
      typeInto('再改');
      c.click('clipKbSave');
      await flush();
      assert.equal(c.fs['merchant_kb.md'], '再改');
    } else {
      // the file's text arrives while the question is open: it goes ahead of the typed text
      read.resolve('旧知识');
      await flush();
      assert.equal(c.byId('clipKbConfirm'), null, 'the question is gone with its cause');
      assert.equal(c.byId('clipKbTa').value, '旧知识\n\n新资料');
      c.click('clipKbSave');
      await flush();
      assert.equal(c.fs['merchant_kb.md'], '旧知识\n\n新资料');
    }
    closeClip();
  }
});

test('a read of merchant_kb.md that answers after the seller typed: the box holds the file\'s text ahead of what was typed', async () => {
  const cases = [
    { name: 'typed', type: ['新卖点'], box: '旧知识\n\n新卖点', hint: true },
    { name: 'typed, then emptied', type: ['新卖点', ''], box: '旧知识', hint: false },
    { name: 'typed while step 1 was not on screen', type: ['新卖点'], away: true, box: '旧知识\n\n新卖点', hint: true },
  ];
  for (const k of cases) {
    const read = openWithHeldRead();
    await flush();
    c.click('clipKbToggle');
    for (const text of k.type) typeInto(text);
    if (k.away) {
      clip.S.step = 2;
      clip.ui.redraw();
      assert.equal(c.byId('clipKbTa'), null, k.name);
    }
    read.resolve('旧知识');
    await flush();
    if (k.away) redrawStep1();
    assert.equal(c.byId('clipKbTa').value, k.box, k.name);
    assert.equal(c.text('clipKbHint'), '已存 3 字，选片时自动喂给 AI', k.name);
    assert.equal(c.text('clipKbSaveHint'), k.hint ? 'merchant_kb.md 刚读出来：原有的 3 字放在了框里新内容的前面，检查后点「保存知识库」' : '', k.name);
    c.click('clipKbSave');
    await flush();
    assert.equal(c.fs['merchant_kb.md'], k.box, k.name);
    closeClip();
  }
});

test('a read that answers while the confirmed replacement is being written: the write stands, or the read when it fails', async () => {
  for (const outcome of ['written', 'failed']) {
    const read = openWithHeldRead();
    const write = Promise.withResolvers();
    c.bridge.handlers.clip_write = ({ rel, content }) =>
      write.promise.then(() => {
        if (outcome === 'failed') throw '写文件失败: No space left on device (os error 28)';
        c.fs[rel] = content;
      });
    await flush();
    c.click('clipKbToggle');
    typeInto('新资料');
    c.click('clipKbSave');
    c.click('clipKbReplace');
    await flush();
    read.resolve('旧知识');
    await flush();
    write.resolve();
    await flush();
    if (outcome === 'written') {
      assert.equal(c.fs['merchant_kb.md'], '新资料');
      assert.equal(c.byId('clipKbTa').value, '新资料');
      assert.equal(clip.S.kbText, '新资料');
    } else {
      // the file kept its text: the box shows it ahead of the typed text, as the hint counts it
      assert.equal(clip.S.kbText, '旧知识');
      assert.equal(c.byId('clipKbTa').value, '旧知识\n\n新资料');
    }
    closeClip();
  }
});

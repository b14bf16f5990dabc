// Desktop run of the knowledge import: the real executable under Xvfb, a one-page PDF, a .docx and a
// .docx whose body inflates to 1 GiB dropped on the window (the native drop event, emitted as a real
// drop emits it) while the clip workbench is open. The page reads the PDF with its embedded PDF
// library and worker and the documents with the window's own decompression, exactly as in the
// shipped window: two blocks are appended and the third file is refused with its sentence. Then an
// 8 MiB one-line .txt is dropped: the box shows the head of the text, the line under it counts the
// rest, and "保存知识库" writes the whole text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, existsSync, truncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateRawSync, constants as zconst } from 'node:zlib';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { Document, Packer, Paragraph } from 'docx';
import { exe, makeRuntimeDir, reportServer, startApp, startDisplay } from './lib/app.mjs';
import { BOX_HEAD_CHARS } from '../../web/clip/knowledge.js';

const skip = !existsSync(join(process.cwd(), 'src', 'platform', 'gtk'))
  ? 'the desktop layer is not in this tree'
  : !existsSync(exe)
    ? 'no release executable'
    : false;
const root = mkdtempSync(join(tmpdir(), 'velkor-pdf-'));

// Evaluated in the main page: opens the clip workbench with its own button, drops the file on the
// window and reports what the knowledge box and the notice show.
const PAGE = `
(async () => {
  const base = window.__VELKOR_TEST_BASE__;
  const send = (name, value) => fetch(base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (id) => document.getElementById(id);
  const until = async (pred, what, limit = 60000) => {
    const end = Date.now() + limit;
    while (!pred()) {
      if (Date.now() > end) throw new Error(what + ' not seen in time; notice: ' + ($('alertBox')?.textContent || ''));
      await sleep(25);
    }
  };
  const errors = [];
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason && (e.reason.stack || e.reason))));
  try {
    await until(() => document.documentElement.dataset.mounted === '1', 'the mount');
    $('btnClip').click();
    await until(() => $('clipKbToggle'), 'the knowledge fold');
    await window.__VELKOR_IPC__.invoke('test:emit', { event: 'drag-drop', payloads: [{ type: 'drop', paths: window.__VELKOR_TEST_FILES__ }] });
    // the hint is set once every dropped file was handled
    await until(() => $('clipKbSaveHint') && $('clipKbSaveHint').textContent, 'the import');
    // the file scheme states a file's size, so a big file is refused before its body is read
    const big = window.__VELKOR_TEST_BIG__;
    const head = await fetch('velkor-file://localhost' + big.split('/').map(encodeURIComponent).join('/'));
    const declared = head.headers.get('Content-Length');
    head.body?.cancel().catch(() => {});
    await send('import', {
      declared,
      text: $('clipKbTa').value,
      hint: $('clipKbSaveHint').textContent,
      notice: $('alertBox') ? $('alertBox').textContent : '',
      errors,
    });
    await window.__VELKOR_IPC__.invoke('test:emit', { event: 'drag-drop', payloads: [{ type: 'drop', paths: [window.__VELKOR_TEST_LONG__] }] });
    await until(() => $('clipKbSaveHint').textContent === '已读入 1 个文件，检查后点「保存知识库」', 'the long import');
    const shown = $('clipKbTa').value;
    const more = $('clipKbMore').textContent;
    $('clipKbSave').click();
    await until(() => $('clipKbSaveHint').textContent.startsWith('已保存'), 'the save');
    const stored = await window.__VELKOR_IPC__.invoke('clip_read', { rel: 'merchant_kb.md' });
    await send('long', {
      shown: shown.length,
      shownStart: shown.slice(0, 60),
      more,
      saved: $('clipKbSaveHint').textContent,
      stored: typeof stored === 'string' ? { length: stored.length, end: stored.slice(-30) } : null,
      errors,
    });
  } catch (e) {
    await send('import', { error: String((e && e.stack) || e), notice: $('alertBox') ? $('alertBox').textContent : '', errors });
  }
})();
`;

let screen;
let reports;
let base;
let app;

before(async () => {
  if (skip) return;
  reports = reportServer({ limit: 120000, route: (url, req, res) => res.writeHead(404).end() });
  base = await reports.listen();
  screen = await startDisplay('1280x900x24');
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  if (screen) screen.xvfb.kill('SIGTERM');
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

async function onePagePdf(text) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([400, 200]).drawText(text, { x: 20, y: 100, size: 14, font });
  return doc.save();
}

// A .docx container whose body entry holds `deflated` (method 8), written by hand.
function docxWithBody(deflated) {
  const name = Buffer.from('word/document.xml');
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(8, 8);
  local.writeUInt32LE(deflated.length, 18);
  local.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(8, 10);
  central.writeUInt32LE(deflated.length, 20);
  central.writeUInt16LE(name.length, 28);
  const eocd = Buffer.alloc(22);
  eocd.writeUInt32LE(0x06054b50, 0);
  eocd.writeUInt16LE(1, 8);
  eocd.writeUInt16LE(1, 10);
  eocd.writeUInt32LE(central.length + name.length, 12);
  eocd.writeUInt32LE(local.length + name.length + deflated.length, 16);
  return Buffer.concat([local, name, deflated, central, name, eocd]);
}

// About 1 MB of DEFLATE data that inflates to 1 GiB: one flushed block of 1 MiB of markup, 1,024
// times (of text, the 8 MiB of text would be refused first).
function deflateBomb() {
  const block = deflateRawSync(Buffer.alloc(1024 * 1024, '<a/>'), { finishFlush: zconst.Z_FULL_FLUSH });
  return Buffer.concat([...Array(1024).fill(block), Buffer.from([0x03, 0x00])]);
}

test('a one-page PDF and documents dropped on the window are read into the knowledge box; a docx bomb is refused', { skip }, async () => {
  const pdf = join(root, '产品资料 v2.pdf');
  writeFileSync(pdf, await onePagePdf('Waterproof shell, 3L fabric, 299 yuan'));
  const docx = join(root, '卖点.docx');
  writeFileSync(docx, await Packer.toBuffer(new Document({ sections: [{ children: [new Paragraph('卖点：防泼水')] }] })));
  const bomb = join(root, 'bomb.docx');
  writeFileSync(bomb, docxWithBody(deflateBomb()));
  const big = join(root, 'big.txt');
  writeFileSync(big, '');
  truncateSync(big, 500 * 1024 * 1024);
  const longTxt = join(root, 'long.txt');
  writeFileSync(longTxt, Buffer.alloc(8 * 1024 * 1024, 0x61));
  const runtimeDir = join(root, 'run');
  makeRuntimeDir(runtimeDir);
  const script = join(root, 'page.js');
  writeFileSync(
    script,
    `window.__VELKOR_TEST_BASE__ = ${JSON.stringify(base)};\nwindow.__VELKOR_TEST_FILES__ = ${JSON.stringify([pdf, docx, bomb])};\nwindow.__VELKOR_TEST_BIG__ = ${JSON.stringify(big)};\nwindow.__VELKOR_TEST_LONG__ = ${JSON.stringify(longTxt)};\n${PAGE}`,
  );
  app = startApp([], {
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    PATH: '/usr/bin:/bin',
    VELKOR_TEST_SCRIPT: script,
    ASAN_OPTIONS: 'detect_leaks=0',
  });
  const got = await reports.report('import').catch((e) => {
    throw new Error(`${e.message}; stderr:\n${app.stderrText}`);
  });
  assert.equal(got.error, undefined, `${got.error}\nnotice: ${got.notice}\nerrors: ${got.errors}`);
  assert.equal(got.notice, '「bomb.docx」读失败：docx 正文解压后超过 64MB，先删减一下再传');
  assert.equal(got.text, '【来自 产品资料 v2.pdf】\n【第 1 页】 Waterproof shell, 3L fabric, 299 yuan\n\n【来自 卖点.docx】\n卖点：防泼水');
  assert.equal(got.hint, '已读入 2 个文件，检查后点「保存知识库」');
  assert.equal(got.declared, String(500 * 1024 * 1024));
  const long = await reports.report('long');
  assert.equal(long.error, undefined, `${long.error}\nnotice: ${long.notice}\nerrors: ${long.errors}`);
  const whole = got.text.length + '\n\n【来自 long.txt】\n'.length + 8 * 1024 * 1024;
  assert.ok(long.shown <= BOX_HEAD_CHARS, `${long.shown} characters shown`);
  assert.ok(long.shownStart.startsWith('【来自 产品资料 v2.pdf】'), long.shownStart);
  assert.equal(long.more, `框里只显示前面一部分，后面还有 ${whole - long.shown} 字没显示，保存时原样保留；清空框里的文字会清空整个知识库。`);
  assert.equal(long.saved, `已保存（${whole} 字）`);
  assert.deepEqual(long.stored, { length: whole, end: 'a'.repeat(30) });
  assert.deepEqual(long.errors, []);
  app.kill('SIGTERM');
});

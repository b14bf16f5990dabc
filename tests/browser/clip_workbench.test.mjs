// The clip workbench in the built page (dist/) in headless Chromium over a fake bridge: step 1 with a
// source, a running transcription with its progress panel, the knowledge and glossary folds and the
// batch list, in both themes, laid out inside the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync } from 'node:fs';
import { Document, Packer, Paragraph } from 'docx';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'dist');
const shots = join(root, 'out', 'screenshots');

// Runs in the page before its module: the commands the workbench uses, a clip-log channel the test
// drives, and a batch folder to list.
function installFakeBridge(stored) {
  const listeners = new Map();
  const files = {
    'merchant_kb.md': '核心卖点：轻量防泼水，克罗值 5000。',
    'VK-1212-k3q/edit_list.json': JSON.stringify({ source: 'D:\\录屏\\1212 夜场.mp4', videos: [{ id: 'v1', title: '开场三秒讲清防泼水' }, { id: 'v2' }] }),
    'VK-1212-k3q/batch_meta.json': JSON.stringify({ v: 1, fp: 'f'.repeat(64), deliveries: 2 }),
  };
  window.__emit = (event, payload) => {
    for (const cb of listeners.get(event) || []) cb(payload);
  };
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      switch (name) {
        case 'plugin:app|version':
          return Promise.resolve('0.7.41');
        case 'plugin:secrets|get':
          return Promise.resolve(null);
        case 'plugin:secrets|info':
          return Promise.resolve({ store: 'file', path: '/tmp/s.json' });
        case 'append_event_log':
        case 'journal_append':
          return Promise.resolve(null);
        case 'env_probe':
          return Promise.resolve({
            ready: true,
            missing: [],
            runtime: { installed: true, version: '2026.12' },
            components: Object.fromEntries(['python', 'deps', 'ffmpeg', 'model'].map((k) => [k, { ok: true, source: 'runtime' }])),
          });
        case 'clip_root':
          return Promise.resolve('/home/u/.local/share/team.velkor.client/clip');
        case 'clip_read':
          return Promise.resolve(args.rel in files ? files[args.rel] : null);
        case 'clip_write':
          return Promise.resolve('/home/u/.local/share/team.velkor.client/clip/' + args.rel);
        case 'clip_list_dirs':
          return Promise.resolve([{ name: 'VK-1212-k3q', mtimeMs: 1 }]);
        case 'clip_spawn':
          return Promise.resolve(4242);
        case 'plugin:dialog|open':
          return Promise.resolve('/home/u/录屏/1213 夜场直播.mp4');
        default:
          return Promise.reject(`Command ${name} not found`);
      }
    },
    fileUrl: (path) => location.origin + '/files' + path,
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return Promise.resolve(() => listeners.get(event).delete(cb));
    },
  };
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
}

// Knowledge files the page reads through its file scheme, served under /files.
async function knowledgeFiles() {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (const text of ['Waterproof 5000', 'Price 399']) pdf.addPage([300, 200]).drawText(text, { x: 20, y: 100, size: 12, font });
  const docx = await Packer.toBuffer(new Document({ sections: [{ children: [new Paragraph('卖点：轻量防泼水'), new Paragraph('适用：通勤')] }] }));
  return { '/files/kb/sheet.pdf': Buffer.from(await pdf.save()), '/files/kb/notes.docx': docx };
}

let server;
before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is built (node tools/build-web.mjs)');
  const routes = {};
  for (const [path, bytes] of Object.entries(await knowledgeFiles())) routes[path] = (req, res) => res.writeHead(200).end(bytes);
  server = await serveStatic(dist, routes);
  mkdirSync(shots, { recursive: true });
});
after(() => server?.close());

for (const theme of ['light', 'dark']) {
  test(`the clip workbench in the ${theme} theme`, async () => {
    const { page, errors, close } = await openPage();
    try {
      await page.setViewportSize({ width: 1280, height: 860 });
      await page.addInitScript(installFakeBridge, { velkor_theme: theme });
      await page.goto(`${server.url}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
      await page.click('#btnClip');
      await page.waitForSelector('#mdlClip:not(.hidden) .modal-clip');
      assert.equal(await page.locator('#clStepper .cl-step').count(), 3);
      // the source and a running transcription
      await page.click('#clipPick');
      await page.waitForFunction(() => document.getElementById('clipFileLine').textContent.includes('1213 夜场直播.mp4'));
      await page.click('#clipForward');
      await page.waitForSelector('#clipWait:not(.hidden) #clipWaitBar');
      await page.evaluate(() => window.__emit('clip-log', ['4242', '1', JSON.stringify({ t: 'stage', pct: 0.35, msg: '识别中 35%' })]));
      await page.waitForFunction(() => document.querySelector('#clipWait .cl-wait-text').textContent.startsWith('识别中 35%'));
      await page.click('#clipKbToggle');
      await page.waitForSelector('#clipKbTa');
      assert.equal(await page.inputValue('#clipKbTa'), '核心卖点：轻量防泼水，克罗值 5000。');
      await page.click('#clipResumeToggle');
      await page.waitForSelector('#clipBatchBox .cl-batch');
      await page.evaluate(() => document.fonts.ready);
      // the box sits inside the window beside the sidebar, its body scrolls
      const box = await page.locator('#mdlClip .modal-clip').boundingBox();
      assert.ok(box.x >= 260 && box.x + box.width <= 1280 + 1, JSON.stringify(box));
      const overflow = await page.evaluate(() => {
        const body = document.getElementById('clBody');
        return [...body.querySelectorAll('*')].filter((n) => n.getBoundingClientRect().right > body.getBoundingClientRect().right + 1).map((n) => n.id || n.className);
      });
      assert.deepEqual(overflow, []);
      await page.screenshot({ path: join(shots, `clip-step1-${theme}.png`) });
      await page.click('#clipGlossToggle');
      await page.locator('#clipGlossBox').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, `clip-glossary-${theme}.png`) });
      // the run ends: the chain moves on to step 2
      await page.evaluate(() =>
        window.__emit('clip-log', ['4242', '1', JSON.stringify({ t: 'done', result: { segments: [{ start: 0, end: 3, text: '大家好' }], durationSec: 3, via: 'cache' } })]),
      );
      await page.waitForFunction(() => document.querySelector('#clStepper .cl-step.cur')?.textContent === '2AI 挑切片');
      await page.screenshot({ path: join(shots, `clip-step2-${theme}.png`) });
      assert.deepEqual(unexpectedErrors(errors), []);
    } finally {
      await close();
    }
  });
}

test('dropped PDF and DOCX files are read in the page with its own PDF library and decompression', async () => {
  const { page, errors, close } = await openPage();
  try {
    await page.addInitScript(installFakeBridge, {});
    await page.goto(`${server.url}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
    await page.click('#btnClip');
    // the files are dropped on the open workbench
    await page.waitForSelector('#mdlClip:not(.hidden) #clBody');
    await page.evaluate(() => window.__emit('drag-drop', { type: 'drop', paths: ['/kb/sheet.pdf', '/kb/photo.jpg', '/kb/notes.docx'] }));
    await page.waitForFunction(() => document.getElementById('clipKbSaveHint')?.textContent.startsWith('已读入'));
    assert.equal(
      await page.inputValue('#clipKbTa'),
      '核心卖点：轻量防泼水，克罗值 5000。\n\n【来自 sheet.pdf】\n【第 1 页】 Waterproof 5000\n\n【第 2 页】 Price 399\n\n【来自 notes.docx】\n卖点：轻量防泼水\n适用：通勤',
    );
    assert.equal(await page.textContent('#clipKbSaveHint'), '已读入 2 个文件，检查后点「保存知识库」');
    assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await close();
  }
});

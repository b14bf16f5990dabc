// The built front end (dist/) in headless Chromium over a fake bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync } from 'node:fs';
import { openPage, serveStatic } from './lib/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'dist');
const shots = join(root, 'out', 'screenshots');

// Runs in the page before its module: a bridge that answers what the shell asks for and records
// every call.
function installFakeBridge(stored) {
  const calls = [];
  const secrets = new Map();
  window.__calls = calls;
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      calls.push({ name, args });
      switch (name) {
        case 'plugin:app|version':
          return Promise.resolve('0.7.41');
        case 'plugin:secrets|get':
          return Promise.resolve(secrets.get(args.key) ?? null);
        case 'plugin:secrets|set':
          secrets.set(args.key, args.value);
          return Promise.resolve(null);
        case 'append_event_log':
          return Promise.resolve(null);
        default:
          return Promise.reject(`Command ${name} not found`);
      }
    },
    listen: () => Promise.resolve(() => {}),
  };
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
}

let server;
before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is built (node tools/build-web.mjs)');
  server = await serveStatic(dist, {
    '/': (req, res) => res.writeHead(302, { location: '/index.html' }).end(),
  });
  mkdirSync(shots, { recursive: true });
});
after(() => server?.close());

async function load(stored, { colorScheme = 'light', width = 1100, height = 760 } = {}) {
  const opened = await openPage();
  await opened.page.emulateMedia({ colorScheme });
  await opened.page.setViewportSize({ width, height });
  await opened.page.addInitScript(installFakeBridge, stored);
  await opened.page.goto(`${server.url}/index.html`);
  await opened.page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

for (const [theme, stored] of [
  ['light', {}],
  ['dark', { velkor_theme: 'dark' }],
]) {
  test(`the shell loads without console errors and renders ${theme}`, async () => {
    const { page, errors, close } = await load(stored);
    try {
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      assert.equal(await page.title(), '岚舟 QZ · 直播复盘');
      assert.deepEqual(await page.evaluate(() => window.__velkor.state()), {
        backendLen: 0,
        transcriptLen: 0,
        auth: { transcript: false, backend: false },
        replayBusy: false,
        hasToken: false,
        hasKey: false,
        quotaFen: null,
      });
      // the version line was written and the start record sent
      await page.waitForFunction(() => document.getElementById('appVersionText').textContent === '客户端版本 0.7.41');
      const logged = await page.evaluate(() => window.__calls.filter((c) => c.name === 'append_event_log').map((c) => c.args.event));
      assert.deepEqual(logged, [{ event: 'app_start', v: '0.7.41' }]);
      // the page's own fonts, nothing from the network
      const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`).sort());
      assert.ok(fonts.includes('Geist 400'), `fonts loaded: ${fonts}`);
      const body = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      assert.match(body, /^Geist,/);
      // placeholders are muted in both themes, never the colour of typed text
      const placeholders = await page.evaluate(() => {
        const probe = document.createElement('div');
        probe.style.color = 'var(--muted)';
        document.body.append(probe);
        const muted = getComputedStyle(probe).color;
        probe.remove();
        const seen = ['histSearch', 'fTranscript', 'cmdInput'].map((id) => getComputedStyle(document.getElementById(id), '::placeholder').color);
        return { muted, seen };
      });
      assert.deepEqual(placeholders.seen, Array(3).fill(placeholders.muted));
      await page.screenshot({ path: join(shots, `shell-${theme}.png`) });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
}

test('typing, the "/" key and a modal in the real page', async () => {
  const { page, errors, close } = await load({});
  try {
    const send = page.locator('#btnAnalyze');
    assert.equal(await send.isDisabled(), true);
    await page.fill('#fTranscript', '  你好 ');
    assert.equal(await page.textContent('#inputStat'), '2 字');
    assert.equal(await send.isDisabled(), false);
    // "/" inside the input is typed; elsewhere it focuses the history search
    await page.type('#fTranscript', '/');
    assert.equal(await page.inputValue('#fTranscript'), '  你好 /');
    await page.click('#hdrTitle');
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'histSearch');
    assert.equal(await page.inputValue('#histSearch'), '');
    // the settings page shows the theme in use, and switching it applies and stores it
    await page.click('#btnSettings');
    assert.equal(await page.isVisible('#mdlSettings'), true);
    assert.equal(await page.inputValue('#sTheme'), 'light');
    await page.selectOption('#sTheme', 'dark');
    assert.equal(await page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('velkor_theme')].join()), 'dark,dark');
    await page.click('#sClose');
    assert.equal(await page.isVisible('#mdlSettings'), false);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

// A one-page PDF holding the given line of text (Helvetica), with a correct cross-reference table.
function tinyPdf(text) {
  const stream = `BT /F1 24 Tf 72 720 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

test('the PDF library and its worker load from the page assets under the page policy', async () => {
  const { page, errors, close } = await load({});
  try {
    const text = await page.evaluate(async (pdf) => {
      const [lib, loader] = await Promise.all([
        import('/assets/pdf-BoGfJeB6.js'),
        import('/assets/pdf.worker.min-Blrw_y6h.js'),
      ]);
      lib.GlobalWorkerOptions.workerPort = loader.default({ name: 'pdf.worker' });
      const data = new TextEncoder().encode(pdf);
      const doc = await lib.getDocument({ data, isEvalSupported: false, useSystemFonts: false }).promise;
      const content = await (await doc.getPage(1)).getTextContent();
      return content.items.map((i) => i.str).join('');
    }, tinyPdf('Velkor PDF 123'));
    assert.equal(text, 'Velkor PDF 123');
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('the page policy refuses inline and outside scripts and objects', async () => {
  const { page, errors, close } = await load({});
  try {
    const blocked = await page.evaluate(async () => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
      document.body.insertAdjacentHTML('beforeend', '<img src="data:," onload="window.__ran = 1">');
      const s = document.createElement('script');
      s.textContent = 'window.__ran = 2';
      document.body.append(s);
      const outside = document.createElement('script');
      outside.src = 'https://example.invalid/x.js';
      document.body.append(outside);
      const obj = document.createElement('object');
      obj.data = '/index.html';
      document.body.append(obj);
      while (new Set(seen).size < 3) await new Promise((r) => setTimeout(r, 10));
      return { ran: window.__ran ?? null, seen: [...new Set(seen)].sort() };
    });
    assert.equal(blocked.ran, null);
    assert.deepEqual(blocked.seen, ['object-src', 'script-src-attr', 'script-src-elem']);
    // the refusals are the only console errors
    assert.ok(errors.length > 0 && errors.every((e) => /Content Security Policy/.test(e)), errors.join('\n'));
  } finally {
    await close();
  }
});

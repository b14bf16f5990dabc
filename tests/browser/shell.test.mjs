// The built front end (dist/) in headless Chromium over a fake bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync } from 'node:fs';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'dist');
const shots = join(root, 'out', 'screenshots');

// Runs in the page before its module: a bridge that answers what the shell asks for and records
// every call. With `silentSecrets` the secret store never answers; with `lateSecrets` it reads
// when asked and answers when the test calls window.__releaseSecrets(). `secrets` fills the store.
// The account service logs in as "tok-new"; a connection test fails unless window.__llm answers.
function installFakeBridge({ stored, silentSecrets, lateSecrets, secrets: initial = {} }) {
  const calls = [];
  const secrets = new Map(Object.entries(initial));
  let release;
  const released = new Promise((r) => (release = r));
  window.__releaseSecrets = release;
  window.__calls = calls;
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      calls.push({ name, args });
      switch (name) {
        case 'plugin:app|version':
          return Promise.resolve('0.7.41');
        case 'plugin:secrets|get': {
          if (silentSecrets) return new Promise(() => {});
          const value = secrets.get(args.key) ?? null;
          return lateSecrets ? released.then(() => value) : Promise.resolve(value);
        }
        case 'api_login':
          return Promise.resolve('tok-new');
        case 'api_quota':
          return Promise.resolve({ quota_fen: 6800 });
        case 'api_get_sync':
          return Promise.resolve({ hist: [], memory: [] });
        case 'api_put_sync':
          return Promise.resolve({});
        case 'llm_chat':
          return window.__llm ? window.__llm(args) : Promise.reject('接口返回 HTTP 401 Unauthorized: {"error":"invalid key"}');
        case 'plugin:secrets|set':
          secrets.set(args.key, args.value);
          return Promise.resolve({ persistent: true, store: 'file' });
        case 'plugin:secrets|info':
          return Promise.resolve({ store: 'file', path: '/home/u/.local/share/team.velkor.client/secrets.json' });
        case 'append_event_log':
          return Promise.resolve(null);
        // the clip folder holds none of the workbenches' files yet
        case 'clip_read':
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

// Waits until no transition or animation of the page is still running (a style change starts its
// transition on the next style pass, which getAnimations() runs).
function transitionsDone(page) {
  return page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
}

async function load(stored, { colorScheme = 'light', width = 1100, height = 760, silentSecrets = false, lateSecrets = false, secrets = {} } = {}) {
  const opened = await openPage();
  await opened.page.emulateMedia({ colorScheme });
  await opened.page.setViewportSize({ width, height });
  await opened.page.addInitScript(installFakeBridge, { stored, silentSecrets, lateSecrets, secrets });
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
      assert.deepEqual(unexpectedErrors(errors), []);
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
    assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await close();
  }
});

// What a user sees at the default width and at a narrow one, in both themes: an error alert sits
// on an opaque fill over the header, and below the breakpoint the header's button brings the
// sidebar back.
for (const theme of ['light', 'dark']) {
  for (const width of [800, 1280]) {
    test(`layout at ${width} px, ${theme}: alert over the header, sidebar reachable`, async () => {
      const { page, errors, close } = await load({ velkor_theme: theme }, { width, height: 760 });
      try {
        await page.evaluate(() => {
          // the page's own alert: the same box and classes showAlert writes
          const box = document.getElementById('alertBox');
          box.textContent = '网络没连上。请检查网络后重试。';
          box.className = 'alert show err';
        });
        await transitionsDone(page); // the alert's fade-in
        const alert = await page.evaluate(() => {
          const box = document.getElementById('alertBox');
          const r = box.getBoundingClientRect();
          const hdr = document.querySelector('.hdr').getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          const cs = getComputedStyle(box);
          return {
            overHeader: r.top < hdr.bottom && r.bottom > hdr.top,
            onTop: box.contains(top),
            image: cs.backgroundImage,
            color: cs.backgroundColor,
          };
        });
        assert.ok(alert.overHeader && alert.onTop, JSON.stringify(alert));
        // the state wash is laid over an opaque colour
        assert.match(alert.image, /gradient/);
        assert.match(alert.color, /^rgb\(/, `opaque fill, got ${alert.color}`);
        await page.screenshot({ path: join(shots, `layout-${width}-${theme}.png`) });

        const sideX = () => page.evaluate(() => document.getElementById('sidebar').getBoundingClientRect().right);
        if (width <= 860) {
          assert.ok((await sideX()) <= 0, 'the sidebar is out of view');
          assert.equal(await page.isVisible('#btnSide'), true);
          await page.click('#btnSide');
          await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().left >= 0);
          assert.equal(await page.isVisible('#sideScrim'), true);
          await transitionsDone(page);
          await page.screenshot({ path: join(shots, `layout-${width}-${theme}-sidebar.png`) });
          // the history search and the entry buttons can be used
          await page.click('#histSearch');
          assert.equal(await page.evaluate(() => document.activeElement.id), 'histSearch');
          await page.keyboard.press('Escape'); // leaves the search
          await page.mouse.click(width - 20, 400); // the scrim
          await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
        } else {
          assert.equal(await page.isVisible('#btnSide'), false);
          assert.ok((await sideX()) >= 260);
        }
        // no square ring inside the rounded composer
        await page.click('#fTranscript');
        await page.keyboard.type('字');
        const ring = await page.evaluate(() => ({
          field: getComputedStyle(document.getElementById('fTranscript')).boxShadow,
          composer: getComputedStyle(document.querySelector('.composer')).boxShadow,
        }));
        assert.equal(ring.field, 'none');
        assert.notEqual(ring.composer, 'none');
        assert.deepEqual(unexpectedErrors(errors), []);
      } finally {
        await close();
      }
    });
  }
}

test('start-up does not wait for the secret store: theme, chip and clicks at once', async () => {
  const { page, errors, close } = await load(
    { velkor_theme: 'dark', velkor_settings: '{"preset":"qwen"}' },
    { silentSecrets: true },
  );
  try {
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(await page.textContent('#wModelName'), '通义千问（兼容模式）');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.secrets), undefined, 'the store is still silent');
    await page.click('#btnAccount');
    assert.equal(await page.isVisible('#mdlAuth'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'authAccount');
    await page.screenshot({ path: join(shots, 'login-dark.png') });
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#mdlAuth'), false);
    await page.click('#btnAccount');
    await page.click('#authCancel');
    assert.equal(await page.isVisible('#mdlAuth'), false);
    assert.deepEqual(unexpectedErrors(errors), []);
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
    assert.deepEqual(unexpectedErrors(errors), []);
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
    const left = unexpectedErrors(errors);
    assert.ok(left.length > 0 && left.every((e) => /Content Security Policy/.test(e)), left.join('\n'));
  } finally {
    await close();
  }
});

// Whether the middle of the element (or of its first child matching `inner`) shows that element:
// nothing else stands over it.
function onTop(page, id, inner = '.modal-box') {
  return page.evaluate(
    ([id, inner]) => {
      const layer = document.getElementById(id);
      if (!layer || layer.classList.contains('hidden')) return false;
      const box = layer.querySelector(inner) ?? layer;
      const r = box.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 24));
      return layer.contains(hit);
    },
    [id, inner],
  );
}

const activeId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

async function runFromPalette(page, query) {
  await page.keyboard.press('Control+K');
  await page.keyboard.type(query);
  await page.keyboard.press('Enter');
}

test('Ctrl+K over each dialog: the palette stands on top and takes the keys; Escape closes only the top one', async () => {
  const { page, errors, close } = await load({});
  try {
    const openers = [
      ['mdlAuth', () => page.click('#btnAccount')],
      ['mdlSettings', () => page.click('#btnSettings')],
      ['mdlFetch', () => page.click('#toolFetch')],
      ['mdlAbout', () => runFromPalette(page, '关于')],
      ['mdlReplay', () => runFromPalette(page, '获取直播录屏')],
      // the remix workbench is left only through its close button
      ['mdlRemix', () => page.click('#btnRemix'), () => page.click('#rzClose')],
      ['mdlStudio', () => page.click('#btnStudio')],
    ];
    for (const [id, open, shut = () => page.keyboard.press('Escape')] of openers) {
      await open();
      // a workbench opens once its chunk is in
      await page.waitForSelector(`#${id}:not(.hidden)`);
      assert.equal(await onTop(page, id), true, `${id} opened`);
      await page.keyboard.press('Control+K');
      assert.equal(await onTop(page, 'cmdPanel', '.cmd-box'), true, `the palette stands above ${id}`);
      assert.equal(await activeId(page), 'cmdInput', `over ${id} the keys go to the palette`);
      await page.keyboard.type('深色');
      assert.equal(await page.locator('#cmdList .cmd-row').count(), 1);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#cmdPanel'), false);
      assert.equal(await onTop(page, id), true, `${id} is still open and on top`);
      await shut();
      assert.equal(await page.isVisible(`#${id}`), false, `${id} closes`);
    }
    // the palette's 关于 and 获取直播录屏 over the settings page
    for (const [query, id] of [
      ['关于', 'mdlAbout'],
      ['获取直播录屏', 'mdlReplay'],
    ]) {
      await page.click('#btnSettings');
      await runFromPalette(page, query);
      assert.equal(await onTop(page, id), true, `${id} stands above the settings page`);
      await page.keyboard.press('Escape');
      assert.equal(await onTop(page, 'mdlSettings', '.set-content'), true);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#mdlSettings'), false);
    }
    // nothing ran behind a dialog: no review started
    assert.equal(await page.evaluate(() => window.__calls.some((c) => c.name === 'fetch_backend_data' || c.name === 'start_capture')), false);
    assert.deepEqual(unexpectedErrors(errors).filter((e) => !/not found/.test(e)), []);
  } finally {
    await close();
  }
});

test('"/" leaves the search alone behind a dialog and at 800 px while the sidebar is away', async () => {
  let opened = await load({});
  try {
    const { page } = opened;
    await page.click('#btnSettings');
    await page.keyboard.press('/');
    assert.notEqual(await activeId(page), 'histSearch');
    // the next Escape closes the settings page, as it would have without the "/"
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#mdlSettings'), false);
  } finally {
    await opened.close();
  }
  opened = await load({}, { width: 800 });
  try {
    const { page } = opened;
    await page.click('#hdrTitle', { force: true });
    await page.keyboard.press('/');
    assert.notEqual(await activeId(page), 'histSearch', 'the sidebar is off screen');
    await page.click('#btnSide');
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().left >= 0);
    await page.keyboard.press('/');
    assert.equal(await activeId(page), 'histSearch', 'the sidebar slid in: the box is in view');
    assert.deepEqual(unexpectedErrors(opened.errors), []);
  } finally {
    await opened.close();
  }
});

test('the connection test: its waiting line has the neutral colour after a failed test', async () => {
  const { page, errors, close } = await load({});
  try {
    const colour = (sel) => page.evaluate((s) => getComputedStyle(document.querySelector(s)).color, sel);
    const token = (name) =>
      page.evaluate((n) => {
        const probe = document.createElement('span');
        probe.style.color = `var(${n})`;
        document.body.append(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      }, name);
    await page.click('#btnSettings');
    await page.click('.set-nav-item[data-pane="model"]');
    await page.fill('#sKey', 'sk-test');
    const neutral = await colour('#sTestDesc');
    await page.click('#sTest');
    await page.waitForFunction(() => document.getElementById('sTestDesc').textContent.startsWith('✗'));
    assert.equal(await colour('#sTestDesc'), await token('--danger'));
    await page.evaluate(() => (window.__llm = () => new Promise(() => {})));
    await page.click('#sTest');
    assert.equal(await page.textContent('#sTestDesc'), '正在验证连通性…');
    assert.equal(await colour('#sTestDesc'), neutral);
    assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await close();
  }
});

test('a login made while the secret store is slow stays when the store answers', async () => {
  const { page, errors, close } = await load({}, { lateSecrets: true, secrets: { velkor_token: 'tok-old' } });
  try {
    await page.click('#btnAccount');
    await page.fill('#authAccount', 'a@b.c');
    await page.fill('#authPassword', 'secret1');
    await page.click('#authSubmit');
    await page.waitForFunction(() => document.getElementById('alertBox').textContent === '登录成功 ✓');
    await page.evaluate(() => window.__releaseSecrets());
    await page.waitForFunction(() => document.documentElement.dataset.secrets === '1');
    // the account button and the quota read after the store answered use the new login
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === 'api_quota').length >= 2);
    const tokens = await page.evaluate(() => window.__calls.filter((c) => c.name === 'api_quota' || c.name === 'api_get_sync').map((c) => c.args.token));
    assert.deepEqual([...new Set(tokens)], ['tok-new']);
    assert.equal(await page.evaluate(() => window.__velkor.state().hasToken), true);
    assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await close();
  }
});

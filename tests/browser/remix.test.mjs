// The remix workbench inside the built page in headless Chromium, in both themes: a draft restored
// at start (re-probed over a fake bridge) opens on step 2 with its tagged pieces and compliance
// marks; step 3 plans variants; step 1 lists the material. Screenshots of each step and checks of
// the layout its style sheet sets.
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

const piece = (start, end, text, role, summary) => ({ start, end, text, role, summary, keep: true });
const DRAFT = JSON.stringify({
  v: 1,
  savedAt: '2026-12-12T08:00:00.000Z',
  product: '极地羽绒服',
  templates: { keep_open: true },
  batchDir: 'RM-1212-k3x',
  evidenceNote: '',
  files: [
    {
      path: '/home/u/素材/达人A-羽绒服口播.mp4',
      name: '达人A-羽绒服口播',
      stem: '达人A-羽绒服口播',
      secs: 31,
      w: 720,
      h: 1280,
      tagged: true,
      segs: [
        piece(0, 3.2, '冬天出门是不是总被冻透？', 'hook', '冬天怕冷'),
        piece(3.2, 8.5, '这件羽绒服是我穿过最好的一件', 'promise', '最好的一件'),
        piece(8.5, 14, '九十鹅绒加立体充绒，热量锁得住', 'mechanism', '鹅绒锁热'),
        piece(14, 20.6, '充绒量两百克，零下二十度实测不冷', 'evidence', '两百克实测'),
        piece(20.6, 24, '袖口有防风罗纹，拉链到下巴', 'details', '防风袖口'),
        piece(24, 27.5, '一定要趁活动价入手，点小黄车', 'cta', '活动价'),
      ],
    },
    {
      path: '/home/u/素材/达人B-实测.mp4',
      name: '达人B-实测',
      stem: '达人B-实测',
      secs: 22,
      w: 720,
      h: 1280,
      tagged: true,
      segs: [
        piece(0, 4, '零下二十度站一小时会怎样', 'hook', '户外实测'),
        piece(4, 11, '两百克鹅绒，测完体感还是暖的', 'evidence', '实测数据'),
        piece(11, 15, '通勤滑雪都能穿', 'scenario', '多场景'),
        piece(15, 18, '好了今天就到这', 'other', ''),
      ],
    },
  ],
});

// Runs in the page before its module.
function installFakeBridge({ theme, draft }) {
  localStorage.setItem('velkor_theme', theme);
  const listeners = new Map();
  const emit = (event, payload) => (listeners.get(event) || []).forEach((cb) => cb(payload));
  let pid = 900;
  window.__calls = [];
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      window.__calls.push({ name, args });
      if (name === 'clip_spawn') {
        const p = String(++pid);
        const a = args.args;
        let result = {};
        if (a[1] === 'probe') {
          const sizes = { '/home/u/素材/达人A-羽绒服口播.mp4': 31.2, '/home/u/素材/达人B-实测.mp4': 22.4 };
          result = { files: a.slice(3).map((src) => ({ src, stem: src.split('/').pop().replace('.mp4', ''), durationSec: sizes[src], width: 720, height: 1280 })) };
        }
        setTimeout(() => emit('clip-log', [p, JSON.stringify({ t: 'done', result })]), 20);
        return Promise.resolve(p);
      }
      const answers = {
        'plugin:app|version': '0.7.41',
        'plugin:secrets|set': { persistent: true, store: 'file' },
        clip_root: '/home/u/剪辑',
        clip_read: args && args.rel === 'remix/draft.json' ? draft : null,
        clip_write: '/home/u/剪辑/remix/draft.json',
        env_probe: {
          components: {
            python: { ok: true, source: 'runtime' },
            deps: { ok: true },
            ffmpeg: { ok: true, source: 'system' },
            model: { ok: true },
          },
        },
      };
      return Promise.resolve(name in answers ? answers[name] : null);
    },
    listen(event, cb) {
      listeners.set(event, [...(listeners.get(event) || []), cb]);
      return Promise.resolve(() => {});
    },
    fileUrl: (path) => path,
  };
}

let server;
before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is built (node tools/build-web.mjs)');
  server = await serveStatic(dist);
  mkdirSync(shots, { recursive: true });
});
after(() => server?.close());

for (const theme of ['light', 'dark']) {
  test(`the remix workbench with a restored draft, ${theme}`, async () => {
    const { page, errors, close } = await openPage();
    try {
      await page.emulateMedia({ colorScheme: theme });
      await page.setViewportSize({ width: 1100, height: 860 });
      await page.addInitScript(installFakeBridge, { theme, draft: DRAFT });
      await page.goto(`${server.url}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
      // the workbench loads when first opened; its restore re-probes both files at once and saves the
      // draft with the new durations
      await page.click('#btnRemix');
      await page.waitForFunction(() => window.__calls.some((c) => c.name === 'clip_write'));
      await page.waitForSelector('#mdlRemix:not(.hidden) #rzSegs');
      const shot = async (name) => {
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(shots, `remix-${name}-${theme}.png`) });
      };

      // step 2: the restored pieces with their marks
      const look2 = await page.evaluate(() => {
        const rows = [...document.querySelectorAll('#rzSegs .rz-seg')];
        const st = [...document.querySelectorAll('#rzStepper .rz-st')];
        return {
          stepper: st.map((s) => [s.textContent, getComputedStyle(s).fontWeight, getComputedStyle(s).textDecorationStyle]),
          blocked: rows.filter((r) => r.classList.contains('block')).map((r) => getComputedStyle(r).backgroundColor),
          blockNote: document.querySelector('.rz-block').textContent,
          warnNote: document.querySelector('.rz-warn').textContent,
          timeWidth: Math.round(rows[0].querySelector('.rz-t').getBoundingClientRect().width),
          meta: document.querySelector('#rzSegs .rz-var .rz-file').textContent,
          box: Math.round(document.querySelector('#mdlRemix .modal-clip').getBoundingClientRect().width),
          env: document.getElementById('rzEnvRow').textContent.length > 0,
          write: JSON.parse(window.__calls.find((c) => c.name === 'clip_write').args.content).files.map((f) => f.secs),
        };
      });
      assert.deepEqual(look2.stepper, [
        ['1. 选素材', '400', 'dotted'],
        ['2. 拆条打标', '600', 'solid'],
        ['3. 重组出片', '400', 'dotted'],
      ]);
      assert.deepEqual(look2.blocked, ['rgba(220, 60, 60, 0.12)']);
      assert.equal(look2.blockNote, '〔合规：含「最好」，不进正片〕');
      assert.equal(look2.warnNote, '〔含「一定」留意〕');
      assert.equal(look2.timeWidth, 96);
      assert.equal(look2.meta, '0:31 · 720×1280');
      assert.equal(look2.box, 760);
      assert.equal(look2.env, true);
      assert.deepEqual(look2.write, [31.2, 22.4]);
      await shot('2-pieces');

      // step 3: plan with the restored choice (keep_open on) and the default-on templates
      await page.click('#rzStepper .rz-st:nth-child(3)');
      await page.click('#rzPlan');
      await page.waitForSelector('#rzVars .rz-var');
      const look3 = await page.evaluate(() => ({
        boxes: [...document.querySelectorAll('#rzTemplates input')].map((b) => b.checked),
        render: document.getElementById('rzRender').textContent,
        cards: [...document.querySelectorAll('#rzVars .rz-var')].length,
        radius: getComputedStyle(document.querySelector('#rzVars .rz-var')).borderTopLeftRadius,
        title: getComputedStyle(document.querySelector('#rzVars .rz-vt')).fontWeight,
      }));
      assert.deepEqual(look3.boxes, [true, true, true, false]);
      assert.match(look3.render, /^渲染出片（\d 条）$/);
      assert.ok(look3.cards >= 2);
      assert.equal(look3.radius, '8px');
      assert.equal(look3.title, '700');
      await shot('3-variants');

      // step 1: the material in its size group
      await page.click('#rzStepper .rz-st:nth-child(1)');
      await page.waitForSelector('#rzGroups');
      assert.equal(await page.textContent('#rzGroups .rz-vt'), '画幅 720x1280（2 条可互混）');
      assert.match(await page.textContent('#rzBody'), /已恢复上次会话草稿：2 条素材（2 条已打标）/);
      await shot('1-material');

      // Escape leaves it open; the close button closes it
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#mdlRemix'), true);
      await page.click('#rzClose');
      await page.waitForSelector('#mdlRemix.hidden', { state: 'attached' });
      assert.deepEqual(unexpectedErrors(errors), []);
    } finally {
      await close();
    }
  });
}

test('a long piece list fills its cards as they scroll into view, and edits on them hold', async () => {
  const files = Array.from({ length: 12 }, (_, i) => ({
    path: `/home/u/素材/clip_${i}.mp4`,
    name: `clip_${i}`,
    stem: `clip_${i}`,
    secs: 60,
    w: 720,
    h: 1280,
    tagged: true,
    segs: Array.from({ length: 20 }, (_, k) => piece(k * 3, k * 3 + 3, `第 ${i} 条第 ${k} 句，羽绒服很暖`, 'evidence', '')),
  }));
  const draft = JSON.stringify({ v: 1, savedAt: '2026-12-12T08:00:00.000Z', product: '', templates: {}, batchDir: '', evidenceNote: '', files });
  const { page, errors, close } = await openPage();
  try {
    await page.setViewportSize({ width: 1100, height: 860 });
    await page.addInitScript(installFakeBridge, { theme: 'light', draft });
    await page.goto(`${server.url}/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
    await page.click('#btnRemix');
    await page.waitForFunction(() => window.__calls.some((c) => c.name === 'clip_write'));
    await page.waitForSelector('#rzSegs .rz-seg');
    const first = await page.evaluate(() => document.querySelectorAll('#rzSegs .rz-seg').length);
    assert.ok(first > 0 && first < 240, `rows drawn at first: ${first}`);
    // scroll to the end: every card fills on its way
    await page.evaluate(async () => {
      const body = document.getElementById('rzBody');
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      for (let y = 0; y <= body.scrollHeight; y += 400) {
        body.scrollTop = y;
        await frame();
      }
    });
    await page.waitForFunction(() => document.querySelectorAll('#rzSegs .rz-seg').length === 240);
    const last = page.locator('#rzSegs .rz-var').last().locator('.rz-seg select').last();
    await last.selectOption('cta');
    await page.waitForFunction(
      () => {
        const writes = window.__calls.filter((c) => c.name === 'clip_write');
        const doc = JSON.parse(writes[writes.length - 1].args.content);
        return doc.files[11].segs[19].role === 'cta';
      },
      undefined,
      { timeout: 60000 },
    );
    assert.deepEqual(unexpectedErrors(errors), []);
  } finally {
    await close();
  }
});

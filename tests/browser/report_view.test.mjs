// The report view in headless Chromium: both themes on screen, a figure that jumps into a long
// transcript, and the mark it leaves. The page runs the front end's own modules over a fake bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { reportFixture } from './lib/report_fixture.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const shots = join(root, 'out', 'screenshots');

function installFakeBridge(theme) {
  window.__opened = [];
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      if (name === 'plugin:app|version') return Promise.resolve('0.7.41');
      if (name === 'plugin:secrets|get') return Promise.resolve(null);
      if (name === 'plugin:opener|open_url') {
        window.__opened.push(args.url);
        return Promise.resolve(null);
      }
      if (name === 'append_event_log') return Promise.resolve(null);
      return Promise.reject(`Command ${name} not found`);
    },
    listen: () => Promise.resolve(() => {}),
  };
  localStorage.setItem('velkor_theme', theme);
}

let server;
before(async () => {
  // the page's own modules, unbundled, so the test reaches the view's functions
  server = await serveStatic(root, { '/favicon.ico': (req, res) => res.writeHead(204).end() });
  mkdirSync(shots, { recursive: true });
});
after(() => server?.close());

async function showReport(theme, fixture) {
  const opened = await openPage();
  const { page } = opened;
  await page.setViewportSize({ width: 1180, height: 820 });
  await page.addInitScript(installFakeBridge, theme);
  await page.goto(`${server.url}/web/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
  await page.evaluate(async (fx) => {
    const { pageState } = await import('/web/core/page_state.js');
    const { showReportDocument } = await import('/web/report/view.js');
    pageState.setRawTranscript(fx.transcript);
    pageState.setBackendText(fx.backend);
    document.getElementById('welcome')?.classList.add('hidden');
    document.body.classList.remove('session-empty');
    const view = showReportDocument(fx.report, { tag: 'DEBT', text: 'Verdict: DEBT\n- 开场数据 **1,234** 人与后台一致\n- 缺退款明细' }, {
      plain: { total: 12, dims: {}, issues: ['句子偏长', '少用缩略词'] },
    });
    view.setQuota({ costFen: 130, balanceFen: 870 });
    // the view scrolls to its end at the next frame; the screenshots start from its top
    const scroller = document.getElementById('chatScroll');
    await new Promise((resolve) => {
      const wait = () => (scroller.scrollTop > 0 ? resolve() : requestAnimationFrame(wait));
      requestAnimationFrame(wait);
    });
    scroller.scrollTop = 0;
  }, fixture);
  await page.evaluate(() => document.fonts.ready);
  return opened;
}

const SHORT = reportFixture({ reportChars: 1400, numbers: 12, transcriptChars: 30000 });

for (const theme of ['light', 'dark']) {
  test(`report view renders a full report in the ${theme} theme`, async () => {
    const { page, close } = await showReport(theme, SHORT);
    try {
      const doc = await page.evaluate(() => {
        const r = document.querySelector('.rd-doc').getBoundingClientRect();
        return { width: r.width, nums: document.querySelectorAll('.rd-doc .rd-num').length, theme: document.documentElement.dataset.theme };
      });
      assert.equal(doc.theme, theme);
      assert.ok(doc.width <= 760 && doc.width > 500, `width ${doc.width}`);
      assert.ok(doc.nums > 10, `linked figures: ${doc.nums}`);
      // open the evidence so the screenshot shows it
      await page.evaluate(() => {
        for (const d of document.querySelectorAll('.rd-ev:not(.rd-raw)')) d.open = true;
      });
      await page.screenshot({ path: join(shots, `report-view-${theme}.png`), fullPage: false });
      await page.evaluate(() => {
        const scroller = document.getElementById('chatScroll');
        scroller.scrollTop = scroller.scrollHeight;
      });
      await page.screenshot({ path: join(shots, `report-view-${theme}-evidence.png`) });
    } finally {
      await close();
    }
  });
}

test('a figure jumps into the transcript: the section opens, the mark is centred and flashes', async () => {
  const fixture = reportFixture({ reportChars: 4000, numbers: 60, transcriptChars: 40000 });
  const { page, close, errors } = await showReport('light', fixture);
  try {
    // the last percentage of the comparison section, which stands further down the transcript
    const target = await page.evaluate(() => {
      const section = document.querySelector('.rd-ev:not(.rd-raw)');
      section.open = true;
      const b = [...section.querySelectorAll('.rd-num')].reverse().find((x) => /%$/.test(x.textContent));
      b.dataset.pick = '1';
      return b.textContent;
    });
    await page.evaluate(() => document.querySelector('[data-pick="1"]').scrollIntoView({ block: 'center' }));
    await page.click('[data-pick="1"]');
    await page.waitForFunction(() => {
      const mark = document.querySelector('mark.rd-num-hit');
      if (!mark) return false;
      const box = mark.getBoundingClientRect();
      const view = document.getElementById('chatScroll').getBoundingClientRect();
      return box.top > view.top + 40 && box.bottom < view.bottom - 40;
    });
    const mark = await page.evaluate(() => {
      const m = document.querySelector('mark.rd-num-hit');
      const raw = m.closest('details');
      return {
        text: m.textContent,
        flashing: m.classList.contains('rd-flash'),
        animation: getComputedStyle(m).animationName,
        open: raw.open,
        label: raw.querySelector('summary').textContent,
      };
    });
    assert.equal(mark.text.replace(/[\s,，]/g, ''), target.replace(/[,，]/g, ''));
    assert.deepEqual({ ...mark, text: undefined }, {
      text: undefined,
      flashing: true,
      animation: 'rd-flash',
      open: true,
      label: '本场字幕（原始转写）',
    });
    // an official citation opens its article through the opener
    await page.evaluate(() => document.querySelector('.rd-title .rd-src').click());
    await page.waitForFunction(() => window.__opened.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__opened), ['https://95152.douyin.com/article/15358']);
    assert.deepEqual(unexpectedErrors(errors).filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await close();
  }
});

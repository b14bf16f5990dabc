// The review run in headless Chromium over a fake bridge: a 20,000-character report streamed in
// pieces of at most 1,400 bytes renders at most once per animation frame, its last piece shows
// before the call ends, and the finished run leaves the report view with its verdict, plain line
// and ledger card. Screenshots of the streaming card and the finished run in both themes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { reportFixture, utf8Pieces } from './lib/report_fixture.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const shots = join(root, 'out', 'screenshots');
const END_MARK = '—— 报告到此结束 ——';


// The fake native side: an own model key, records that answer, and a model whose report streams
// the pieces the test hands in (window.__stream) while the verification and score answer whole.
function installFakeBridge({ theme, pieces, report, hold }) {
  const listeners = new Map();
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  window.__stats = { renders: [], frame: 0, lastShownBeforeEnd: false, streamFrames: [0, 0] };
  const emit = (event, payload) => {
    for (const cb of listeners.get(event) ?? []) cb(payload);
  };
  async function streamReport(args) {
    emit('llm-delta', { callId: args.callId, kind: 'reasoning', delta: '先核对开场十分钟的进房和停留，再看讲价环节的评论密度。' });
    await sleep(30);
    window.__stats.streamFrames[0] = window.__stats.frame;
    for (const p of pieces) {
      emit('llm-delta', { callId: args.callId, kind: 'content', delta: p });
      await sleep(4);
      if (hold && p === pieces[Math.floor(pieces.length / 3)]) await new Promise((r) => (window.__release = r));
    }
    // the call ends only once the card shows the last piece (or gives up after a minute)
    const body = () => document.querySelector('#chatBody .report-body');
    for (const end = Date.now() + 60000; !(body()?.textContent ?? '').includes('到此结束') && Date.now() < end; ) await sleep(10);
    window.__stats.lastShownBeforeEnd = (body()?.textContent ?? '').includes('到此结束');
    window.__stats.streamFrames[1] = window.__stats.frame;
    return report;
  }
  const answers = {
    'plugin:app|version': () => '0.7.41',
    'plugin:secrets|get': ({ key }) => (key === 'velkor_model_key' ? 'sk-test' : null),
    'plugin:secrets|info': () => ({ store: 'file', path: '' }),
    append_event_log: () => null,
    journal_append: () => 1,
    artifact_write: ({ runId, name }) => `/data/${runId}/${name}.txt`,
    llm_chat_stream: (args) => {
      if (args.system.startsWith('你是独立复核员')) return 'Verdict: DEBT\n1. Known Debt：退款明细缺失，触发器：退款率超过 5% 时升级。\n一句话裁决：能用，需带上退款口径的前提。';
      if (args.system.startsWith('你是「人话考官」')) return '人话: 11/50（黑话 2 · 句长 3 · 不直接 1 · 冗余 3 · AI味 2）\n- 第二段句子偏长';
      return streamReport(args);
    },
  };
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      const h = answers[name];
      if (!h) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return Promise.resolve(() => listeners.get(event).delete(cb));
    },
  };
  localStorage.setItem('velkor_theme', theme);
  localStorage.setItem('velkor_settings', JSON.stringify({ preset: 'deepseek' }));
  // count frames, and the frame of every render of the streaming card's report area
  const tick = () => {
    window.__stats.frame++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.target.classList?.contains('report-body') && r.addedNodes.length) window.__stats.renders.push(window.__stats.frame);
    }
  }).observe(document, { subtree: true, childList: true });
}

const fixture = reportFixture({ reportChars: 20000, numbers: 120, transcriptChars: 6000 });
const REPORT = fixture.report + '\n\n' + END_MARK;
const PIECES = utf8Pieces(REPORT, 1400);

let server;
before(async () => {
  server = await serveStatic(root, { '/favicon.ico': (req, res) => res.writeHead(204).end() });
  mkdirSync(shots, { recursive: true });
});
after(() => server?.close());

async function startRun(theme, { hold = false } = {}) {
  const opened = await openPage();
  const { page } = opened;
  await page.setViewportSize({ width: 1180, height: 820 });
  await page.addInitScript(installFakeBridge, { theme, pieces: PIECES, report: REPORT, hold });
  await page.goto(`${server.url}/web/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
  await page.evaluate(() => document.fonts.ready);
  await page.fill('#fTranscript', fixture.transcript);
  await page.click('#btnAnalyze');
  return opened;
}

test('a 20,000-character report in 1,400-byte pieces renders at most once per frame and ends whole', async () => {
  assert.ok(REPORT.length >= 20000 && PIECES.length > 20);
  assert.ok(PIECES.every((p) => new TextEncoder().encode(p).length <= 1400));
  const { page, close, errors } = await startRun('light');
  try {
    await page.waitForFunction(() => document.querySelector('#chatBody .rd-doc .rd-plain-line strong'), null, { timeout: 120000 });
    const stats = await page.evaluate(() => window.__stats);
    assert.ok(stats.lastShownBeforeEnd, 'the last piece shows in the card before the call ends');
    assert.ok(stats.renders.length >= 2, `renders: ${stats.renders.length}`);
    assert.equal(new Set(stats.renders).size, stats.renders.length, `two renders in one frame: ${stats.renders}`);
    assert.ok(stats.renders.length < PIECES.length, `renders ${stats.renders.length} for ${PIECES.length} pieces`);
    const done = await page.evaluate(() => ({
      tail: document.querySelector('.rd-doc').textContent.includes('到此结束') || document.querySelector('.rd-doc').__rdApi.report.endsWith('到此结束 ——'),
      badge: document.querySelector('.rd-doc .rd-verdict-line .verdict-badge').textContent,
      plain: document.querySelector('.rd-doc .rd-plain-line').textContent,
      ledger: [...document.querySelectorAll('#chatBody .ledger-row')].length,
      alert: document.getElementById('alertBox').textContent,
    }));
    assert.deepEqual(done, { tail: true, badge: 'DEBT', plain: '人话及格 · 五维扣分 11/50第二段句子偏长', ledger: 3, alert: '报告已生成 ✓' });
    console.log(`# ${PIECES.length} pieces, ${stats.renders.length} renders in ${stats.streamFrames[1] - stats.streamFrames[0]} frames`);
    assert.deepEqual(unexpectedErrors(errors).filter((e) => !/Failed to load resource/.test(e)), []);
  } finally {
    await close();
  }
});

test('the streaming card and the finished run as a user sees them', async () => {
  const { page, close } = await startRun('light', { hold: true });
  try {
    await page.waitForFunction(() => typeof window.__release === 'function');
    await page.waitForFunction(() => (document.querySelector('#chatBody .report-body')?.textContent ?? '').length > 1000);
    await page.screenshot({ path: join(shots, 'review-run-streaming-light.png') });
    await page.evaluate(() => {
      document.getElementById('chatScroll').scrollTop = 0;
    });
    await page.screenshot({ path: join(shots, 'review-run-streaming-top-light.png') });
    await page.evaluate(() => window.__release());
    await page.waitForFunction(() => document.querySelector('#chatBody .ledger-row'), null, { timeout: 120000 });
    await page.waitForFunction(() => document.querySelector('#chatBody .rd-doc .rd-plain-line strong'), null, { timeout: 120000 });
    await page.evaluate(() => {
      const s = document.getElementById('chatScroll');
      s.scrollTop = s.scrollHeight;
    });
    await page.screenshot({ path: join(shots, 'review-run-done-light.png') });
    await page.evaluate(() => {
      localStorage.setItem('velkor_theme', 'dark');
      document.documentElement.dataset.theme = 'dark';
    });
    await page.screenshot({ path: join(shots, 'review-run-done-dark.png') });
  } finally {
    await close();
  }
});

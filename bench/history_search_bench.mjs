// The sidebar search with 200 history entries and 500 saved items, in headless Chromium: for each
// keystroke of a few typed queries, the work the search box does once its short delay has passed
// (the history list for one character, the search and its result rows from two on) plus the
// layout it causes. Each keystroke is measured 15 times after 3 warm-up rounds; prints the first
// search after the corpus loaded, every keystroke's median and the worst, and exits non-zero when a
// keystroke's median is over 16 ms.
//   node bench/history_search_bench.mjs
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from '../tests/browser/lib/chromium.mjs';
import { historyFixture } from '../tests/browser/lib/history_fixture.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const BUDGET_MS = 16;
const QUERIES = ['直播间 转化', '福袋 在线', 'gpm 单品', '大促复盘'];

const fixture = historyFixture({ entries: 200, items: 500 });
const server = await serveStatic(root, { '/favicon.ico': (req, res) => res.writeHead(204).end() });
const { page, close } = await openPage();
let rc = 0;
try {
  await page.addInitScript((fx) => {
    localStorage.setItem('ve_hist', JSON.stringify(fx.hist));
    window.__VELKOR_IPC__ = {
      invoke: (name) => {
        if (name === 'plugin:app|version') return Promise.resolve('0.7.41');
        if (name === 'asset_scan') return Promise.resolve(fx.saved);
        return Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => {}),
    };
  }, fixture);
  await page.setViewportSize({ width: 1100, height: 760 });
  await page.goto(`${server.url}/web/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
  const result = await page.evaluate(async (queries) => {
    const list = await import('/web/history/list.js');
    const box = document.getElementById('sideHist');
    const corpus = await list.loadSearchCorpus();
    const keystroke = (q) => {
      const t0 = performance.now();
      if (q.trim().length < 2) list.renderHistoryList();
      else list.renderSearchResults(q.trim(), corpus);
      void box.offsetHeight; // the layout the new rows cause
      return performance.now() - t0;
    };
    // the first search after loading (the box's focus loads the corpus and readies it)
    const cold = keystroke(queries[0].slice(0, 2));
    const prefixes = [];
    for (const q of queries) for (let i = 1; i <= q.length; i++) prefixes.push(q.slice(0, i));
    const times = prefixes.map(() => []);
    for (let round = 0; round < 18; round++) {
      prefixes.forEach((q, i) => {
        const ms = keystroke(q);
        if (round >= 3) times[i].push(ms);
      });
    }
    const rows = prefixes.map((q, i) => {
      const s = times[i].sort((a, b) => a - b);
      return { q, median: s[s.length >> 1], worst: s[s.length - 1] };
    });
    list.renderSearchResults('直播间 转化', corpus);
    return { cold, rows, corpusItems: corpus.length, hits: box.querySelectorAll('.side-hit').length };
  }, QUERIES);
  const f = (x) => x.toFixed(2);
  console.log(`history search: ${fixture.hist.length} entries, ${result.corpusItems} saved items (${result.hits} rows for "直播间 转化")`);
  console.log(`  first search after loading: ${f(result.cold)} ms`);
  for (const r of result.rows) console.log(`  "${r.q}": median ${f(r.median)} ms, worst ${f(r.worst)} ms`);
  const slowest = result.rows.reduce((a, b) => (b.median > a.median ? b : a));
  console.log(`slowest keystroke "${slowest.q}": median ${f(slowest.median)} ms (budget ${BUDGET_MS} ms)`);
  if (slowest.median > BUDGET_MS) {
    console.error(`a keystroke is over its ${BUDGET_MS} ms budget`);
    rc = 1;
  }
  if (result.hits === 0) {
    console.error('the search found nothing: the fixture did not load');
    rc = 1;
  }
} finally {
  await close();
  await server.close();
}
process.exit(rc);

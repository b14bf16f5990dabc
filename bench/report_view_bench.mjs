// The report view on a 20,000-character report with 300 figures, a three-hour transcript (about
// 60,000 characters) and 20,000 characters of back-end text, in headless Chromium: the whole
// showReportDocument (read, lay out, link figures and citations, candidate section), and the
// streamed report's Markdown render alone. Prints the median and the worst of 25 runs after 3
// warm-up runs; exits non-zero when the median of the whole view is over 50 ms.
//
// Then the first render as the page lives it: the view is shown in a task of its own and the page
// runs on for three frames while Chromium's long-task observer notes every main-thread task over
// 50 ms (the build, and the style, layout and paint of the frame that shows it). First on a page
// just opened, a fresh one each round, where none of the view's code has run before (its functions
// compiled and its patterns built on first use: the cold render a user meets); then on one page
// again and again, after the warm-up runs above. Exits non-zero when the longest task of either is
// over 50 ms in most rounds. With `--base DIR` (a copy of an older `web/` tree) the same renders run
// on that copy too, interleaved pair by pair, and the median of the paired ratios of the build's
// time is printed. `--slow N` has Chromium run the page's main thread N times slower (a slower
// machine than this one).
//   node bench/report_view_bench.mjs [--base DIR] [--rounds N] [--fresh-rounds N] [--slow N]
import { loadavg } from 'node:os';
import { openMountedPage } from './lib/page.mjs';
import { reportFixture } from '../tests/browser/lib/report_fixture.mjs';

const BUDGET_MS = 50;
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const baseRoot = arg('--base', null);
const ROUNDS = Number(arg('--rounds', 15));
const FRESH_ROUNDS = Number(arg('--fresh-rounds', ROUNDS));
const SLOW = Number(arg('--slow', 1));

const f = (x) => x.toFixed(1);
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const fixture = reportFixture({ reportChars: 20000, numbers: 300, transcriptChars: 60000 });

// In the page: the texts in place and a function that shows the view once in a task of its own and
// answers its build time and the long tasks seen until three frames later.
async function prepare(page) {
  if (SLOW > 1) await (await page.context().newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate: SLOW });
  await page.evaluate(async (fx) => {
    const { pageState } = await import('/web/core/page_state.js');
    const { showReportDocument } = await import('/web/report/view.js');
    pageState.setRawTranscript(fx.transcript);
    pageState.setBackendText(fx.backend);
    document.body.classList.remove('session-empty');
    const verdict = { tag: 'DEBT', text: 'Verdict: DEBT\n- 开场 1,234 人与后台一致' };
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    window.__firstRender = async () => {
      for (const d of document.querySelectorAll('#chatBody .rd-doc')) d.remove();
      document.getElementById('chatScroll').scrollTop = 0;
      await frame();
      await frame();
      const long = [];
      const watch = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
      watch.observe({ type: 'longtask' });
      const build = await new Promise((resolve) =>
        setTimeout(() => {
          const t0 = performance.now();
          showReportDocument(fx.report, verdict);
          resolve(performance.now() - t0);
        }, 0),
      );
      for (let i = 0; i < 3; i++) await frame();
      // the observer hands its entries over asynchronously
      await new Promise((r) => setTimeout(r, 50));
      watch.disconnect();
      const scroller = document.getElementById('chatScroll');
      return { build, long, atEnd: scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2 };
    };
  }, fixture);
}

const opened = await openMountedPage();
const { page, close } = opened;
const base = baseRoot ? await openMountedPage({ root: baseRoot }) : null;
let rc = 0;
try {
  const result = await page.evaluate(async (fx) => {
    const { pageState } = await import('/web/core/page_state.js');
    const { showReportDocument } = await import('/web/report/view.js');
    const { renderMarkdownInto } = await import('/web/core/markdown.js');
    pageState.setRawTranscript(fx.transcript);
    pageState.setBackendText(fx.backend);
    document.body.classList.remove('session-empty');
    const verdict = { tag: 'DEBT', text: 'Verdict: DEBT\n- 开场 1,234 人与后台一致' };
    const stats = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return { median: s[s.length >> 1], worst: s[s.length - 1] };
    };
    const view = [];
    let links = 0;
    for (let i = 0; i < 28; i++) {
      const t0 = performance.now();
      const doc = showReportDocument(fx.report, verdict);
      const t1 = performance.now();
      links = doc.root.querySelectorAll('.rd-num').length;
      doc.root.remove();
      if (i >= 3) view.push(t1 - t0);
    }
    // a new element each run: one that holds the same text already is left as it is
    const markdown = [];
    for (let i = 0; i < 28; i++) {
      const target = document.createElement('div');
      document.getElementById('chatBody').appendChild(target);
      const t0 = performance.now();
      renderMarkdownInto(target, fx.report);
      const t1 = performance.now();
      target.remove();
      if (i >= 3) markdown.push(t1 - t0);
    }
    return { view: stats(view), markdown: stats(markdown), links, reportChars: fx.report.length };
  }, fixture);
  console.log(
    `report view (${result.reportChars} chars, ${fixture.figures.length} figures, ${result.links} linked): ` +
      `median ${f(result.view.median)} ms, worst ${f(result.view.worst)} ms`,
  );
  console.log(`streamed report render: median ${f(result.markdown.median)} ms, worst ${f(result.markdown.worst)} ms`);
  if (result.view.median > BUDGET_MS) {
    console.error(`report view over its ${BUDGET_MS} ms budget`);
    rc = 1;
  }

  // first renders, paired with the older tree's when there is one: `open(side)` gives the page of
  // a side (an opened tree) to render on, `done(page)` lets it go
  const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
  async function firstRenders(label, rounds, warmups, open, done) {
    const ours = [];
    const theirs = [];
    const started = load();
    for (let i = 0; i < rounds + warmups; i++) {
      const order = i % 2 ? [base, opened] : [opened, base];
      const got = {};
      for (const side of order) {
        if (!side) continue;
        const p = await open(side);
        got[side === opened ? 'ours' : 'theirs'] = await p.evaluate(() => window.__firstRender());
        await done(p);
      }
      if (i < warmups) continue;
      ours.push(got.ours);
      if (got.theirs) theirs.push(got.theirs);
    }
    const describe = (runs) => {
      const longest = runs.map((r) => Math.max(0, ...r.long));
      const over = longest.filter((x) => x > BUDGET_MS).length;
      return (
        `build median ${f(median(runs.map((r) => r.build)))} ms; longest task over ${BUDGET_MS} ms: median ${median(longest) ? f(median(longest)) + ' ms' : 'none'}, ` +
        `worst ${Math.max(...longest) ? f(Math.max(...longest)) + ' ms' : 'none'}; ` +
        `renders with a task over ${BUDGET_MS} ms: ${over}/${runs.length}; scrolled to the end: ${runs.filter((r) => r.atEnd).length}/${runs.length}`
      );
    };
    console.log(`${label} (load average ${started} → ${load()}${SLOW > 1 ? `; main thread ${SLOW}× slower` : ''})`);
    console.log(`  ours: ${describe(ours)}`);
    if (theirs.length) {
      console.log(`  ${baseRoot}: ${describe(theirs)}`);
      const ratios = ours.map((r, i) => r.build / theirs[i].build);
      const longRatios = ours.map((r, i) => Math.max(0, ...r.long, r.build) / Math.max(0, ...theirs[i].long, theirs[i].build));
      console.log(`  paired ratio ours/base: build ${median(ratios).toFixed(2)}, longest task (or the build when no task is over ${BUDGET_MS} ms) ${median(longRatios).toFixed(2)}`);
    }
    if (median(ours.map((r) => Math.max(0, ...r.long))) > BUDGET_MS) {
      console.error(`${label}: a main-thread task over ${BUDGET_MS} ms in most rounds`);
      rc = 1;
    }
  }

  // a page just opened for each render
  await firstRenders(
    'first render on a fresh page',
    FRESH_ROUNDS,
    0,
    async (side) => {
      const p = await side.openAnother();
      await prepare(p);
      return p;
    },
    (p) => p.close(),
  );
  // the long-lived page, warmed up by the runs above
  await prepare(page);
  if (base) await prepare(base.page);
  await firstRenders(
    'first render on a warmed-up page',
    ROUNDS,
    2,
    (side) => side.page,
    () => {},
  );
} finally {
  await close();
  if (base) await base.close();
}
process.exit(rc);

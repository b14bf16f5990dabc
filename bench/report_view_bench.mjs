// The report view on a 20,000-character report with 300 figures, a three-hour transcript (about
// 60,000 characters) and 20,000 characters of back-end text, in headless Chromium: the whole
// showReportDocument (read, lay out, link figures and citations, candidate section), and the
// streamed report's Markdown render alone. Prints the median and the worst of 25 runs after 3
// warm-up runs; exits non-zero when the median of the whole view is over 50 ms.
//   node bench/report_view_bench.mjs
import { openMountedPage } from './lib/page.mjs';
import { reportFixture } from '../tests/browser/lib/report_fixture.mjs';

const BUDGET_MS = 50;

const { page, close } = await openMountedPage();
let rc = 0;
try {
  const fixture = reportFixture({ reportChars: 20000, numbers: 300, transcriptChars: 60000 });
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
    const markdown = [];
    const target = document.createElement('div');
    document.getElementById('chatBody').appendChild(target);
    for (let i = 0; i < 28; i++) {
      const t0 = performance.now();
      renderMarkdownInto(target, fx.report);
      const t1 = performance.now();
      if (i >= 3) markdown.push(t1 - t0);
    }
    return { view: stats(view), markdown: stats(markdown), links, reportChars: fx.report.length };
  }, fixture);
  const f = (x) => x.toFixed(1);
  console.log(
    `report view (${result.reportChars} chars, ${fixture.figures.length} figures, ${result.links} linked): ` +
      `median ${f(result.view.median)} ms, worst ${f(result.view.worst)} ms`,
  );
  console.log(`streamed report render: median ${f(result.markdown.median)} ms, worst ${f(result.markdown.worst)} ms`);
  if (result.view.median > BUDGET_MS) {
    console.error(`report view over its ${BUDGET_MS} ms budget`);
    rc = 1;
  }
} finally {
  await close();
}
process.exit(rc);

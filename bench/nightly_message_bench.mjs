// The nightly review's text work on a 20,000-character report, in headless Chromium: the action
// items, the loose verdict reader and the whole group message (plain words over every line,
// clipping). Prints the median and the worst of 25 runs after 3 warm-up runs; exits non-zero when
// the median is over 50 ms.
//   node bench/nightly_message_bench.mjs
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from '../tests/browser/lib/chromium.mjs';
import { reportFixture } from '../tests/browser/lib/report_fixture.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const BUDGET_MS = 50;

const server = await serveStatic(root, { '/favicon.ico': (req, res) => res.writeHead(204).end() });
const { page, close } = await openPage();
let rc = 0;
try {
  await page.goto(`${server.url}/web/index.html`);
  const fixture = reportFixture({ reportChars: 20000, numbers: 300, transcriptChars: 1000 });
  const result = await page.evaluate(async (report) => {
    const { buildNightlyMessage, reportActionItems, readVerdictLoose } = await import('/web/nightly/logic.js');
    const verification = 'Must Fix 一处。'.repeat(400) + '\nVerdict: BLOCK — falsify pass';
    const runs = [];
    let length = 0;
    for (let i = 0; i < 28; i++) {
      const t0 = performance.now();
      const actions = reportActionItems(report);
      const tag = readVerdictLoose(verification);
      length = buildNightlyMessage({ report, actions, verdict: { tag, text: verification }, sessionMeta: { anchor: '小岚' } }).length;
      const t1 = performance.now();
      if (i >= 3) runs.push(t1 - t0);
    }
    runs.sort((a, b) => a - b);
    return { median: runs[runs.length >> 1], worst: runs[runs.length - 1], length, reportChars: report.length };
  }, fixture.report);
  const f = (x) => x.toFixed(2);
  console.log(
    `nightly message (${result.reportChars}-char report → ${result.length} chars): median ${f(result.median)} ms, worst ${f(result.worst)} ms`,
  );
  if (result.median > BUDGET_MS) {
    console.error(`nightly message over its ${BUDGET_MS} ms budget`);
    rc = 1;
  }
} finally {
  await close();
  await server.close();
}
process.exit(rc);

// Clip selection on a three-hour transcript in headless Chromium: cutting it into windows, then
// merging 300 model candidates from those windows and snapping and validating the merged ones.
// Prints the median and the worst of 25 runs after 3 warm-up runs; exits non-zero when the median
// of the whole is over 50 ms.
//   node bench/clip_selection_bench.mjs
import { openBlankPage } from './lib/page.mjs';

const BUDGET_MS = 50;

const { page, close } = await openBlankPage();
let rc = 0;
try {
  const result = await page.evaluate(async () => {
    const sel = await import('/web/clip/selection.js');
    const fx = await import('/tests/web/clip/fixtures.mjs');
    const transcript = fx.makeTranscript(3 * 3600);
    const raw = fx.makeCandidates(transcript, 300);
    const stats = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return { median: s[s.length >> 1], worst: s[s.length - 1] };
    };
    const windowsT = [];
    const wholeT = [];
    let counts = null;
    for (let i = 0; i < 28; i++) {
      const t0 = performance.now();
      const windows = sel.splitTranscriptWindows(transcript);
      const t1 = performance.now();
      const lists = windows.map((w) => raw.filter((c) => c.in >= w.start && c.in < w.end));
      const t2 = performance.now();
      const merged = sel.mergeCandidates(lists, sel.MAX_CANDIDATES);
      const all = sel.mergeCandidates([raw], 300);
      const ctx = { transcript, mediaDur: transcript.at(-1).end, bounds: sel.segmentBounds(transcript) };
      const cands = all.map((c, k) => sel.normalizeCandidate(c, k + 1, ctx)).filter(Boolean);
      const t3 = performance.now();
      if (i >= 3) {
        windowsT.push(t1 - t0);
        wholeT.push(t1 - t0 + (t3 - t2));
      }
      counts = { segments: transcript.length, chars: transcript.reduce((a, s) => a + s.text.length, 0), windows: windows.length, merged: merged.length, all: all.length, cands: cands.length };
    }
    return { windows: stats(windowsT), whole: stats(wholeT), counts };
  });
  const f = (x) => x.toFixed(2);
  const c = result.counts;
  console.log(`clip windows (${c.segments} segments, ${c.chars} chars → ${c.windows} windows): median ${f(result.windows.median)} ms, worst ${f(result.windows.worst)} ms`);
  console.log(
    `clip windows + merge of 300 candidates (${c.merged} kept of windows, ${c.all} kept of all, ${c.cands} normalised): median ${f(result.whole.median)} ms, worst ${f(result.whole.worst)} ms`,
  );
  if (result.whole.median > BUDGET_MS) {
    console.error(`clip selection over its ${BUDGET_MS} ms budget`);
    rc = 1;
  }
} finally {
  await close();
}
process.exit(rc);

// The streamed report of a review run in headless Chromium: a 20,000-character report arrives in
// pieces of at most 1,400 bytes every 4 ms and goes through the run's own renderer
// (createStreamRenderer with the page's Markdown renderer). Prints how many renders ran for how
// many pieces and frames, and the median and worst render; exits non-zero when a render takes
// over 50 ms or two renders share a frame.
//   node bench/review_stream_bench.mjs
import { openMountedPage } from './lib/page.mjs';
import { reportFixture, utf8Pieces } from '../tests/browser/lib/report_fixture.mjs';

const BUDGET_MS = 50;

const { page, close } = await openMountedPage();
let rc = 0;
try {
  const pieces = utf8Pieces(reportFixture({ reportChars: 20000, numbers: 300, transcriptChars: 1000 }).report, 1400);
  const result = await page.evaluate(async (parts) => {
    const { createStreamRenderer } = await import('/web/run/review.js');
    const { renderMarkdownInto } = await import('/web/core/markdown.js');
    document.body.classList.remove('session-empty');
    const target = document.createElement('div');
    document.getElementById('chatBody').appendChild(target);
    let frame = 0;
    let ticking = true;
    const tick = () => {
      frame++;
      if (ticking) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const times = [];
    const frames = [];
    const r = createStreamRenderer((text) => {
      const t0 = performance.now();
      renderMarkdownInto(target, text);
      times.push(performance.now() - t0);
      frames.push(frame);
    });
    const startFrame = frame;
    for (const p of parts) {
      r.push(p);
      await new Promise((res) => setTimeout(res, 4));
    }
    await new Promise((res) => setTimeout(res, 120));
    ticking = false;
    const s = [...times].sort((a, b) => a - b);
    return {
      pieces: parts.length,
      renders: times.length,
      frames: frame - startFrame,
      sameFrame: frames.length - new Set(frames).size,
      lastShown: (() => {
        const whole = document.createElement('div');
        renderMarkdownInto(whole, parts.join(''));
        return target.textContent === whole.textContent;
      })(),
      median: s[s.length >> 1],
      worst: s[s.length - 1],
    };
  }, pieces);
  const f = (x) => x.toFixed(1);
  console.log(
    `streamed report (${pieces.length} pieces of ≤1400 bytes): ${result.renders} renders in ${result.frames} frames, ` +
      `render median ${f(result.median)} ms, worst ${f(result.worst)} ms`,
  );
  if (result.worst > BUDGET_MS || result.sameFrame > 0 || !result.lastShown) {
    console.error(`streamed report over budget: worst ${f(result.worst)} ms, ${result.sameFrame} renders sharing a frame`);
    rc = 1;
  }
} finally {
  await close();
}
process.exit(rc);

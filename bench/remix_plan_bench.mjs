// Remix planning of 200 tagged source clips in headless Chromium: three resolutions, 12 to 30
// sentence pieces a clip, some with block or warn words, all four built-in templates, then the
// hook-exclusivity pass. Prints the median and the worst of 25 runs after 3 warm-up runs; exits
// non-zero when the median is over 50 ms.
//   node bench/remix_plan_bench.mjs
import { openBlankPage } from './lib/page.mjs';

const BUDGET_MS = 50;
const CLIPS = 200;

const { page, close } = await openBlankPage();
let rc = 0;
try {
  const result = await page.evaluate(async (clips) => {
    const { planRemixVariants, applyHookExclusivity } = await import('/web/remix/plan.js');
    const { remixRules } = await import('/web/remix/rules.js');
    const { taggedClips } = await import('/bench/lib/remix_clips.mjs');
    const { blockWords, warnWords } = remixRules();
    const files = taggedClips({
      count: clips,
      seed: 7,
      sizes: [[1080, 1920], [1080, 1920], [1080, 1920], [720, 1280], [720, 1280], [1920, 1080]],
      roles: ['hook', 'hook', 'promise', 'mechanism', 'evidence', 'evidence', 'details', 'scenario', 'cta', 'other', 'other'],
      blockWords,
      warnWords,
    });
    const templates = remixRules().templates;
    const date = new Date();
    const stats = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return { median: s[s.length >> 1], worst: s[s.length - 1] };
    };
    const times = [];
    let counts = null;
    for (let i = 0; i < 28; i++) {
      const t0 = performance.now();
      const variants = planRemixVariants(files, '羊毛内搭', templates, { date });
      const { kept, dropped } = applyHookExclusivity(variants, files);
      const t1 = performance.now();
      if (i >= 3) times.push(t1 - t0);
      counts = { pieces: files.reduce((a, f) => a + f.segs.length, 0), variants: variants.length, kept: kept.length, dropped: dropped.length };
    }
    return { ...stats(times), counts };
  }, CLIPS);
  const f = (x) => x.toFixed(2);
  const c = result.counts;
  console.log(
    `remix planning of ${CLIPS} clips (${c.pieces} pieces → ${c.variants} variants, ${c.kept} kept, ${c.dropped} dropped by hook): median ${f(result.median)} ms, worst ${f(result.worst)} ms`,
  );
  if (result.median > BUDGET_MS) {
    console.error(`remix planning over its ${BUDGET_MS} ms budget`);
    rc = 1;
  }
} finally {
  await close();
}
process.exit(rc);

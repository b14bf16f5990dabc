// Remix planning of 200 tagged source clips in headless Chromium: three resolutions, 12 to 30
// sentence pieces a clip, some with block or warn words, all four built-in templates, then the
// hook-exclusivity pass. Prints the median and the worst of 25 runs after 3 warm-up runs; exits
// non-zero when the median is over 50 ms.
//   node bench/remix_plan_bench.mjs
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from '../tests/browser/lib/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const BUDGET_MS = 50;
const CLIPS = 200;

const server = await serveStatic(root, {
  '/favicon.ico': (req, res) => res.writeHead(204).end(),
  '/blank.html': (req, res) => res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>bench</title>'),
});
const { page, close } = await openPage();
let rc = 0;
try {
  await page.goto(`${server.url}/blank.html`);
  const result = await page.evaluate(async (clips) => {
    const { planRemixVariants, applyHookExclusivity } = await import('/web/remix/plan.js');
    const { remixRules } = await import('/web/remix/rules.js');
    // a fixed pseudo-random sequence, so every run plans the same material
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const pick = (xs) => xs[Math.floor(rand() * xs.length)];
    const roles = ['hook', 'hook', 'promise', 'mechanism', 'evidence', 'evidence', 'details', 'scenario', 'cta', 'other', 'other'];
    const words = '这件外套面料很轻薄保暖防风防水拉链袖口口袋设计适合通勤登山跑步冬天零下温度实测数据克重对比';
    const sizes = ['1080x1920', '1080x1920', '1080x1920', '720x1280', '720x1280', '1920x1080'];
    const { blockWords, warnWords } = remixRules();
    const files = [];
    for (let i = 0; i < clips; i++) {
      const [w, h] = pick(sizes).split('x').map(Number);
      const segs = [];
      let t = 0;
      const count = 12 + Math.floor(rand() * 19);
      for (let k = 0; k < count; k++) {
        const secs = 1.5 + rand() * 4.5;
        let text = Array.from({ length: 12 + Math.floor(rand() * 20) }, () => words[Math.floor(rand() * words.length)]).join('');
        const r = rand();
        if (r < 0.05) text += pick(blockWords);
        else if (r < 0.12) text = pick(warnWords) + text;
        segs.push({ start: t, end: t + secs, text, role: pick(roles), summary: text.slice(0, 12), keep: rand() > 0.08 });
        t += secs + 0.2;
      }
      files.push({ path: `/home/u/素材/clip_${i}.mp4`, name: `clip_${i}`, stem: `clip_${i}`, secs: t, w, h, segs, tagged: true });
    }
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
  await server.close();
}
process.exit(rc);

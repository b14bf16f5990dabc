// The remix workbench's screens for 200 tagged source clips in headless Chromium: step 2 (every
// piece row with its keep box, role selector and compliance mark) and step 3 after planning (the
// template boxes and one card per variant), each drawn into the real modal and laid out. Prints the
// median and the worst of 15 draws after 3 warm-up draws; exits non-zero when a median is over 50 ms.
//   node bench/remix_screen_bench.mjs
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from '../tests/browser/lib/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const BUDGET_MS = 50;
const CLIPS = 200;

const PAGE = `<!doctype html><meta charset="utf-8"><title>bench</title>
<link rel="stylesheet" href="/web/styles/tokens.css"><link rel="stylesheet" href="/web/styles/shell.css">
<body><div id="mdlRemix" class="modal" role="dialog"></div></body>`;

const server = await serveStatic(root, {
  '/favicon.ico': (req, res) => res.writeHead(204).end(),
  '/bench.html': (req, res) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGE),
});
const { page, close } = await openPage();
let rc = 0;
try {
  await page.addInitScript(() => {
    window.__VELKOR_IPC__ = {
      invoke: (name) => Promise.resolve(name === 'clip_root' ? '/home/u/剪辑' : null),
      listen: () => Promise.resolve(() => {}),
    };
  });
  await page.goto(`${server.url}/bench.html`);
  const result = await page.evaluate(async (clips) => {
    const wb = await import('/web/remix/workbench.js');
    const { remixState } = await import('/web/remix/state.js');
    const { remixRules } = await import('/web/remix/rules.js');
    await wb.initRemix({ openModal: () => {}, closeModal: () => {}, showAlert: () => {}, logEvent: () => {} });
    const { taggedClips } = await import('/bench/lib/remix_clips.mjs');
    const { blockWords, warnWords } = remixRules();
    const files = taggedClips({
      count: clips,
      seed: 11,
      sizes: [[1080, 1920], [720, 1280]],
      roles: ['hook', 'promise', 'mechanism', 'evidence', 'evidence', 'details', 'scenario', 'cta', 'other'],
      blockWords,
      warnWords,
    });
    remixState.files = files;
    const body = document.getElementById('rzBody');
    const time = (step) => {
      remixState.step = step;
      const times = [];
      for (let i = 0; i < 18; i++) {
        const t0 = performance.now();
        wb.renderRemix();
        void body.scrollHeight; // layout included
        const t1 = performance.now();
        if (i >= 3) times.push(t1 - t0);
      }
      times.sort((a, b) => a - b);
      return { median: times[times.length >> 1], worst: times[times.length - 1] };
    };
    const step2 = time(2);
    // scrolling through the whole list: the rows fill card by card; every task over 50 ms is noted
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const long = [];
    const watch = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
    await frame();
    watch.observe({ type: 'longtask' });
    for (let y = 0; y <= body.scrollHeight; y += 500) {
      body.scrollTop = y;
      await frame();
      await frame();
    }
    await frame();
    watch.disconnect();
    const filled = document.querySelectorAll('#rzSegs .rz-seg').length;
    remixState.step = 3;
    wb.renderRemix();
    document.getElementById('rzPlan').click();
    const step3 = time(3);
    return {
      step2,
      step3,
      long,
      filled,
      rows: files.reduce((a, f) => a + f.segs.length, 0),
      variants: remixState.planned.length,
    };
  }, CLIPS);
  const f = (x) => x.toFixed(2);
  console.log(`remix step 2 with ${CLIPS} clips (${result.rows} piece rows): median ${f(result.step2.median)} ms, worst ${f(result.step2.worst)} ms`);
  console.log(`scrolling step 2 to the end filled ${result.filled} rows; tasks over 50 ms: ${result.long.length}${result.long.length ? ` (longest ${f(Math.max(...result.long))} ms)` : ''}`);
  console.log(`remix step 3 with ${result.variants} planned variants: median ${f(result.step3.median)} ms, worst ${f(result.step3.worst)} ms`);
  for (const [name, r] of [['step 2', result.step2], ['step 3', result.step3]]) {
    if (r.median > BUDGET_MS) {
      console.error(`remix ${name} over its ${BUDGET_MS} ms budget`);
      rc = 1;
    }
  }
} finally {
  await close();
  await server.close();
}
process.exit(rc);

// The remix workbench's screens for 200 tagged source clips in headless Chromium (software
// painting): step 2 (every piece row with its keep box, role selector and compliance mark) and step
// 3 after planning (the template boxes and one card per variant), each drawn into the real modal and
// laid out. Prints the median and the worst of 15 draws after 3 warm-up draws; exits non-zero when a
// median is over 50 ms.
//
// Then scrolling step 2 through the whole list over a page with text behind the modal: every task
// over 50 ms (Chromium's long-task observer) and the frames (from one animation frame to the next)
// over 50 ms are counted. With `--base DIR` (a copy of an older tree holding `web/`) a second page
// takes the workbench's scripts and the style sheets from there; the two scroll in turns, pass by
// pass, and the median of the paired ratios of their slowest frames is printed.
//   node bench/remix_screen_bench.mjs [--base DIR] [--passes N]
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { loadavg } from 'node:os';
import { readFileSync } from 'node:fs';
import { openPage, serveStatic } from '../tests/browser/lib/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const BUDGET_MS = 50;
const CLIPS = 200;
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const baseRoot = arg('--base', null);
const PASSES = Number(arg('--passes', 3));

const behind = Array.from({ length: 40 }, (_, i) => `<p>第${i + 1}行 直播复盘的正文，留在弹窗后面被遮住。</p>`).join('');
const page = `<!doctype html><meta charset="utf-8"><title>bench</title>
<link rel="stylesheet" href="/web/styles/tokens.css"><link rel="stylesheet" href="/web/styles/shell.css">
<body><main>${behind}</main><div id="mdlRemix" class="modal" role="dialog"></div></body>`;
const html = (req, res) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page);
const clips = (req, res) =>
  res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' }).end(readFileSync(join(root, 'bench', 'lib', 'remix_clips.mjs')));

// the older tree is served whole (its scripts and its style sheets) from a server of its own
const serve = (dir) =>
  serveStatic(dir, { '/favicon.ico': (req, res) => res.writeHead(204).end(), '/bench.html': html, '/bench/lib/remix_clips.mjs': clips });
const server = await serve(root);
const baseServer = baseRoot ? await serve(baseRoot) : null;

async function open(server) {
  const opened = await openPage();
  await opened.page.addInitScript(() => {
    window.__VELKOR_IPC__ = {
      invoke: (name) => Promise.resolve(name === 'clip_root' ? '/home/u/剪辑' : null),
      listen: () => Promise.resolve(() => {}),
    };
  });
  await opened.page.goto(`${server.url}/bench.html`);
  await opened.page.evaluate(async (clips) => {
    const wb = await import('/web/remix/workbench.js');
    const { remixState } = await import('/web/remix/state.js');
    const { remixRules } = await import('/web/remix/rules.js');
    await wb.initRemix({ openModal: () => {}, closeModal: () => {}, showAlert: () => {}, logEvent: () => {} });
    const { taggedClips } = await import('/bench/lib/remix_clips.mjs');
    const { blockWords, warnWords } = remixRules();
    remixState.files = taggedClips({
      count: clips,
      seed: 11,
      sizes: [[1080, 1920], [720, 1280]],
      roles: ['hook', 'promise', 'mechanism', 'evidence', 'evidence', 'details', 'scenario', 'cta', 'other'],
      blockWords,
      warnWords,
    });
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    // one pass: step 2 drawn afresh, then scrolled from the top to the end in 500-pixel steps
    window.__scrollPass = async () => {
      remixState.step = 2;
      wb.renderRemix();
      const body = document.getElementById('rzBody');
      await frame();
      await frame();
      const long = [];
      const watch = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
      watch.observe({ type: 'longtask' });
      const frames = [];
      let last = null;
      let on = true;
      const tick = (t) => {
        if (last !== null) frames.push(t - last);
        last = t;
        if (on) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      for (let y = 0; y <= body.scrollHeight; y += 500) {
        body.scrollTop = y;
        await frame();
        await frame();
      }
      await frame();
      on = false;
      await new Promise((r) => setTimeout(r, 50));
      watch.disconnect();
      return { long, frames, filled: document.querySelectorAll('#rzSegs .rz-seg').length, backdrop: getComputedStyle(document.getElementById('mdlRemix')).backdropFilter };
    };
  }, CLIPS);
  return opened;
}

const ours = await open(server);
const base = baseServer ? await open(baseServer) : null;
let rc = 0;
try {
  const { page } = ours;
  const result = await page.evaluate(async () => {
    const wb = await import('/web/remix/workbench.js');
    const { remixState } = await import('/web/remix/state.js');
    const files = remixState.files;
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
    remixState.step = 3;
    wb.renderRemix();
    document.getElementById('rzPlan').click();
    const step3 = time(3);
    return { step2, step3, rows: files.reduce((a, f) => a + f.segs.length, 0), variants: remixState.planned.length };
  });
  const f = (x) => x.toFixed(2);
  const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  console.log(`remix step 2 with ${CLIPS} clips (${result.rows} piece rows): median ${f(result.step2.median)} ms, worst ${f(result.step2.worst)} ms`);
  console.log(`remix step 3 with ${result.variants} planned variants: median ${f(result.step3.median)} ms, worst ${f(result.step3.worst)} ms`);
  for (const [name, r] of [['step 2', result.step2], ['step 3', result.step3]]) {
    if (r.median > BUDGET_MS) {
      console.error(`remix ${name} over its ${BUDGET_MS} ms budget`);
      rc = 1;
    }
  }

  console.log(`load average before scrolling ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  const passes = { ours: [], base: [] };
  for (let i = 0; i < PASSES; i++) {
    const order = i % 2 ? [['base', base], ['ours', ours]] : [['ours', ours], ['base', base]];
    for (const [name, side] of order) if (side) passes[name].push(await side.page.evaluate(() => window.__scrollPass()));
  }
  console.log(`load average after scrolling ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  const describe = (runs) => {
    const frames = runs.flatMap((r) => r.frames);
    const long = runs.flatMap((r) => r.long);
    return (
      `backdrop ${runs[0].backdrop}, ${runs[0].filled} rows filled; frames ${frames.length}, median ${f(median(frames))} ms, ` +
      `over ${BUDGET_MS} ms ${frames.filter((x) => x > BUDGET_MS).length}, slowest ${f(Math.max(...frames))} ms; ` +
      `tasks over ${BUDGET_MS} ms ${long.length}${long.length ? ` (longest ${f(Math.max(...long))} ms)` : ''}`
    );
  };
  console.log(`scrolling step 2, ${PASSES} passes: ${describe(passes.ours)}`);
  if (base) {
    console.log(`the same with the web tree of ${baseRoot}: ${describe(passes.base)}`);
    const q = (r) => [...r.frames].sort((a, b) => a - b)[Math.floor(r.frames.length * 0.95)];
    const ratios = passes.ours.map((r, i) => q(r) / q(passes.base[i]));
    const medians = passes.ours.map((r, i) => median(r.frames) / median(passes.base[i].frames));
    console.log(`paired ratio ours/base: 95th-percentile frame ${f(median(ratios))}, median frame ${f(median(medians))}`);
  }
  if (passes.ours.some((r) => r.long.length)) {
    console.error(`scrolling has tasks over ${BUDGET_MS} ms`);
    rc = 1;
  }
} finally {
  await ours.close();
  if (base) await base.close();
  await server.close();
  if (baseServer) await baseServer.close();
}
process.exit(rc);

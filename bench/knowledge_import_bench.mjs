// The knowledge import of step 1 in headless Chromium, on the files that once froze the window: a
// 549-byte .docx whose body is one paragraph and 400,000 "<", an 8 MiB one-line .txt, and a 61 KB
// .docx whose body holds 60 MB (refused with the 8MB sentence). For each, the whole import runs
// into the page's own knowledge box while Chromium's long-task observer notes every main-thread task
// over 50 ms, up to three frames after it ends; once with the box hidden (the tasks are the
// import's own: reading, inflating, stripping, measuring) and once shown (the engine also lays out
// what the box shows). Then, with the 8 MiB text stored, the box is opened on it and carried across
// a redraw of step 1. Prints, per case, the time, how many long tasks it had and the longest, over
// `--rounds N` runs (3 by default), and the load average; exits non-zero when the median of the
// longest task of a case is over 50 ms.
//   node bench/knowledge_import_bench.mjs [--rounds N]
import { loadavg } from 'node:os';
import { openMountedPage } from './lib/page.mjs';
import { knowledgeFiles } from './lib/knowledge_files.mjs';
import { BUDGET_MS, arg, median } from './lib/options.mjs';

const ROUNDS = Number(arg('--rounds', 3));
const f = (x) => x.toFixed(1);

const files = knowledgeFiles();

const { page, close } = await openMountedPage();
let rc = 0;
try {
  await page.evaluate(async (served) => {
    const bytes = Object.fromEntries(
      Object.entries(served).map(([name, b64]) => [name, Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]),
    );
    // the page reads local files through its file scheme, which streams them; here the bytes are
    // handed over in pieces of 64 KiB
    window.fetch = async (url) => {
      const name = decodeURIComponent(String(url)).split('/').pop();
      const all = bytes[name];
      if (!all) return new Response('', { status: 404 });
      let at = 0;
      const body = new ReadableStream({
        pull(ctl) {
          if (at >= all.length) ctl.close();
          else ctl.enqueue(all.slice(at, (at += 64 * 1024)));
        },
      });
      return new Response(body, { status: 200, headers: { 'Content-Length': String(all.length) } });
    };
    window.__VELKOR_IPC__.fileUrl = (path) => 'velkor-file://localhost' + path;
    const kb = await import('/web/clip/knowledge.js');
    const alerts = [];
    const state = { kbText: '' };
    kb.bindKnowledge({ getS: () => state, getD: () => ({ showAlert: (text) => alerts.push(text) }) });
    const box = document.createElement('div');
    box.id = 'clipKbBox';
    box.style.width = '860px';
    document.body.appendChild(box);
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    // `work` run while long tasks are noted
    const watched = async (work) => {
      await frame();
      const long = [];
      const watch = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
      watch.observe({ type: 'longtask' });
      const t0 = performance.now();
      const n = await work();
      const took = performance.now() - t0;
      for (let i = 0; i < 3; i++) await frame();
      await new Promise((r) => setTimeout(r, 50));
      watch.disconnect();
      const ta = document.getElementById('clipKbTa');
      return { n, took, long, shown: ta.value.length, whole: kb.knowledgeBoxText().length, alert: alerts.at(-1) ?? '' };
    };
    window.__importOnce = (name, shown) => {
      state.kbText = '';
      kb.renderKnowledgeBox(box);
      box.classList.toggle('hidden', !shown);
      box.style.display = shown ? '' : 'none';
      alerts.length = 0;
      return watched(() => kb.importKnowledgeFiles([`/kb/${name}`]));
    };
    // the box opened on the stored text, then carried across a redraw of step 1
    window.__openOnce = async (name) => {
      const whole = new TextDecoder().decode(bytes[name]);
      state.kbText = whole;
      box.replaceChildren();
      box.classList.add('hidden');
      box.style.display = '';
      return watched(async () => {
        kb.toggleKnowledgeBox();
        await frame();
        kb.carryKnowledgeBox();
        box.replaceChildren();
        kb.restoreKnowledgeBox();
        return whole.length;
      });
    };
  }, Object.fromEntries(Object.entries(files).map(([k, v]) => [k, Buffer.from(v).toString('base64')])));

  console.log(`load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  const report = (label, runs, what) => {
    const longest = runs.map((r) => Math.max(0, ...r.long));
    console.log(
      `${label}: ${what(runs.at(-1))}; median ${f(median(runs.map((r) => r.took)))} ms; tasks over ${BUDGET_MS} ms ` +
        `per run ${runs.map((r) => r.long.length).join('/')}; longest median ${f(median(longest))} ms, worst ${f(Math.max(...longest))} ms`,
    );
    if (median(longest) > BUDGET_MS) {
      console.error(`${label}: a main-thread task over ${BUDGET_MS} ms in most runs`);
      rc = 1;
    }
  };
  for (const name of Object.keys(files)) {
    for (const shown of [false, true]) {
      const runs = [];
      for (let i = 0; i < ROUNDS; i++) runs.push(await page.evaluate(([n, s]) => window.__importOnce(n, s), [name, shown]));
      report(`${name} (${files[name].length} bytes), box ${shown ? 'shown' : 'hidden'}`, runs, (r) =>
        r.n ? `${r.whole} characters in the box, ${r.shown} shown` : `refused: ${r.alert}`,
      );
    }
  }
  const runs = [];
  for (let i = 0; i < ROUNDS; i++) runs.push(await page.evaluate((n) => window.__openOnce(n), 'line.txt'));
  report('box opened on the stored line.txt and carried across a redraw', runs, (r) => `${r.whole} characters in the box, ${r.shown} shown`);
} finally {
  await close();
}
process.exit(rc);

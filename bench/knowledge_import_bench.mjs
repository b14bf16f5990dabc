// The knowledge import of step 1 in headless Chromium, on the files that once froze the window: a
// 549-byte .docx whose body is one paragraph and 400,000 "<", an 8 MiB one-line .txt, and a 61 KB
// .docx whose body holds 60 MB (refused with the 8MB sentence). For each, the whole import runs
// while Chromium's long-task observer notes every main-thread task over 50 ms, up to three frames
// after it ends. Each file is imported with the box hidden (the tasks are the import's own: reading,
// inflating, stripping, measuring) and shown (the engine then lays out the box with all its text,
// which for megabytes of text is one long task of the engine's that the page cannot split). Prints,
// per file and mode, the import's time, how many long tasks it had and the longest, over
// `--rounds N` runs (3 by default); exits non-zero when, with the box hidden, the median of the
// longest task of a file is over 50 ms.
//   node bench/knowledge_import_bench.mjs [--rounds N]
import { loadavg } from 'node:os';
import { openMountedPage } from './lib/page.mjs';
import { docxOfXml } from '../tests/web/lib/docx_container.mjs';

const BUDGET_MS = 50;
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const ROUNDS = Number(arg('--rounds', 3));
const f = (x) => x.toFixed(1);
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

const para = '<w:p><w:r><w:t>防泼水面料，通勤徒步都合适，价格说直播间专属价</w:t></w:r></w:p>';
const files = {
  'lt.docx': docxOfXml('<w:p>x</w:p>' + '<'.repeat(400000)),
  'line.txt': Buffer.concat([Buffer.from('卖点'), Buffer.alloc(8 * 1024 * 1024 - 6, 0x61)]),
  'big-body.docx': docxOfXml(`<w:document><w:body>${para.repeat(Math.ceil((60 * 1024 * 1024) / Buffer.byteLength(para)))}</w:body></w:document>`),
};

const { page, close } = await openMountedPage();
let rc = 0;
try {
  await page.evaluate(async (served) => {
    const bytes = Object.fromEntries(
      Object.entries(served).map(([name, b64]) => [name, Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]),
    );
    // the page reads local files through its file scheme; here the bytes are handed over directly
    window.fetch = async (url) => {
      const name = decodeURIComponent(String(url)).split('/').pop();
      return bytes[name] ? new Response(bytes[name], { status: 200 }) : new Response('', { status: 404 });
    };
    window.__VELKOR_IPC__.fileUrl = (path) => 'velkor-file://localhost' + path;
    const { importKnowledgeFiles, bindKnowledge } = await import('/web/clip/knowledge.js');
    const alerts = [];
    bindKnowledge({ getS: () => ({ kbText: '' }), getD: () => ({ showAlert: (text) => alerts.push(text) }) });
    const box = document.createElement('textarea');
    box.id = 'clipKbTa';
    box.rows = 8;
    box.style.width = '100%';
    document.body.appendChild(box);
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    window.__importOnce = async (name, shown) => {
      box.value = '';
      box.style.display = shown ? '' : 'none';
      alerts.length = 0;
      await frame();
      const long = [];
      const watch = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
      watch.observe({ type: 'longtask' });
      const t0 = performance.now();
      const n = await importKnowledgeFiles([`/kb/${name}`]);
      const took = performance.now() - t0;
      for (let i = 0; i < 3; i++) await frame();
      await new Promise((r) => setTimeout(r, 50));
      watch.disconnect();
      return { n, took, long, boxChars: box.value.length, alert: alerts.at(-1) ?? '' };
    };
  }, Object.fromEntries(Object.entries(files).map(([k, v]) => [k, Buffer.from(v).toString('base64')])));

  console.log(`load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  for (const name of Object.keys(files)) {
    for (const shown of [false, true]) {
      const runs = [];
      for (let i = 0; i < ROUNDS; i++) runs.push(await page.evaluate(([n, s]) => window.__importOnce(n, s), [name, shown]));
      const longest = runs.map((r) => Math.max(0, ...r.long));
      const last = runs.at(-1);
      console.log(
        `${name} (${files[name].length} bytes), box ${shown ? 'shown' : 'hidden'}: ` +
          `${last.n ? `${last.boxChars} characters in the box` : `refused: ${last.alert}`}; ` +
          `import median ${f(median(runs.map((r) => r.took)))} ms; tasks over ${BUDGET_MS} ms per run ` +
          `${runs.map((r) => r.long.length).join('/')}; longest median ${f(median(longest))} ms, worst ${f(Math.max(...longest))} ms`,
      );
      // with the box hidden the tasks are the import's own; shown, the engine lays the box out too
      if (!shown && median(longest) > BUDGET_MS) {
        console.error(`${name}: the import has a main-thread task over ${BUDGET_MS} ms in most runs`);
        rc = 1;
      }
    }
  }
} finally {
  await close();
}
process.exit(rc);

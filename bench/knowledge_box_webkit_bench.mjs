// The knowledge box of step 1 in WebKitGTK, the engine of the application's window: a bare window
// (bench/floor/page_window.cpp), on an Xvfb display of its own, loads a page served from this
// repository on loopback.
//  1. How long the engine takes to lay out a text area holding a text, by size (10,000, 100,000 and
//     1,000,000 characters), shape (one long line, lines of 40 characters) and styles (none;
//     wrap=off with white-space: pre; contain: strict; content-visibility: auto).
//  2. The page's knowledge import into its own box, shown, on the files of
//     bench/knowledge_import_bench.mjs (a 549-byte .docx of "<", an 8 MiB one-line .txt, a 61 KB
//     .docx whose body holds 60 MB), and the box opened on the stored 8 MiB text and carried across
//     a redraw of step 1. WebKit has no long-task observer: a loop of zero-delay timers runs beside
//     the work and the longest time between two of its turns is the longest the page could not
//     answer. Exits non-zero when its median over `--rounds N` runs (3 by default) passes 50 ms.
//   node bench/knowledge_box_webkit_bench.mjs [--rounds N] [--no-layout]
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveStatic } from '../tests/browser/lib/chromium.mjs';
import { startDisplay } from '../tests/desktop/lib/app.mjs';
import { knowledgeFiles } from './lib/knowledge_files.mjs';
import { BUDGET_MS, arg, median } from './lib/options.mjs';

const ROUNDS = Number(arg('--rounds', 3));
const LAYOUT = !process.argv.includes('--no-layout');
const repo = join(dirname(fileURLToPath(import.meta.url)), '..');

const files = knowledgeFiles();

// The page: everything runs in it, each result posted to /report.
const PAGE = `<!doctype html><meta charset=utf-8><title>knowledge box</title>
<style>body{font:14px sans-serif;margin:8px;width:1000px} textarea{width:100%;box-sizing:border-box}</style>
<div id=probe></div><div id=clipKbBox></div>
<script type=module>
const ROUNDS = ${ROUNDS};
const post = (data) => fetch('/report', { method: 'POST', body: JSON.stringify(data) });
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
const settle = async () => { for (let i = 0; i < 3; i++) await frame(); await new Promise((r) => setTimeout(r, 50)); };
window.__VELKOR_IPC__ = {
  invoke: () => Promise.resolve(null),
  listen: () => Promise.resolve(() => {}),
  fileUrl: (path) => location.origin + '/kbfile' + path,
};
try {
  // 1. the text area's layout
  const shapes = {
    'one line': (n) => '卖点' + 'a'.repeat(n - 2),
    lines: (n) => ('防泼水面料，通勤徒步都合适 abc 123 价格说直播间专属价 xyz\\n').repeat(Math.ceil(n / 40)).slice(0, n),
  };
  const styles = {
    none: '',
    'wrap=off, pre': 'white-space:pre;overflow-wrap:normal',
    'contain: strict': 'contain:strict;height:160px',
    'content-visibility': 'content-visibility:auto;contain-intrinsic-size:auto 160px',
  };
  const probe = document.getElementById('probe');
  for (const [shape, make] of ${LAYOUT} ? Object.entries(shapes) : []) {
    for (const [style, css] of Object.entries(styles)) {
      for (const n of [10000, 10000, 100000, 1000000]) {
        const ta = document.createElement('textarea');
        ta.rows = 8;
        ta.style.cssText = css;
        if (style.startsWith('wrap')) ta.wrap = 'off';
        probe.replaceChildren(ta);
        await frame();
        const text = make(n);
        const t0 = performance.now();
        ta.value = text;
        void ta.scrollHeight;
        const ms = performance.now() - t0;
        probe.replaceChildren();
        await frame();
        await post({ kind: 'layout', shape, style, n, ms });
      }
    }
  }
  // 2. the page's own box
  const kb = await import('/web/clip/knowledge.js');
  const state = { kbText: '' };
  kb.bindKnowledge({ getS: () => state, getD: () => ({ showAlert: (text) => (state.alert = text) }) });
  const box = document.getElementById('clipKbBox');
  const watched = async (work) => {
    await settle();
    let last = performance.now();
    let most = 0;
    let on = true;
    const tick = () => {
      const now = performance.now();
      most = Math.max(most, now - last);
      last = now;
      if (on) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const t0 = performance.now();
    const n = await work();
    const took = performance.now() - t0;
    await settle();
    on = false;
    return { n, took, gap: most, shown: document.getElementById('clipKbTa').value.length, whole: kb.knowledgeBoxText().length };
  };
  for (const name of ${JSON.stringify(Object.keys(files))}) {
    for (let i = 0; i < ROUNDS; i++) {
      state.kbText = '';
      state.alert = '';
      kb.renderKnowledgeBox(box);
      const r = await watched(() => kb.importKnowledgeFiles(['/kb/' + name]));
      await post({ kind: 'import', name, ...r, alert: state.alert });
    }
  }
  const stored = new TextDecoder().decode(new Uint8Array(await (await fetch('/kbfile/kb/line.txt')).arrayBuffer()));
  for (let i = 0; i < ROUNDS; i++) {
    state.kbText = stored;
    box.replaceChildren();
    box.classList.add('hidden');
    const r = await watched(async () => {
      kb.toggleKnowledgeBox();
      await frame();
      kb.carryKnowledgeBox();
      box.replaceChildren();
      kb.restoreKnowledgeBox();
      return stored.length;
    });
    await post({ kind: 'open', ...r });
  }
} catch (e) {
  await post({ kind: 'error', text: String(e && e.stack || e) });
}
await post({ kind: 'done' });
window.webkit.messageHandlers.quit.postMessage('');
</script>`;

const work = mkdtempSync(join(tmpdir(), 'velkor-kbbench-'));
let rc = 0;
let screen;
try {
  screen = await startDisplay('1280x1024x24');
  const exe = join(work, 'page_window');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('g++', ['-O2', '-std=c++20', join(repo, 'bench/floor/page_window.cpp'), '-o', exe, ...flags]);
  const results = [];
  let finished;
  const done = new Promise((r) => (finished = r));
  const routes = {
    '/bench.html': (req, res) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGE),
    '/report': (req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        const got = JSON.parse(body);
        results.push(got);
        if (got.kind === 'done') finished();
        res.writeHead(204).end();
      });
    },
  };
  for (const [name, bytes] of Object.entries(files)) {
    routes[`/kbfile/kb/${name}`] = (req, res) => res.writeHead(200, { 'content-length': bytes.length }).end(bytes);
  }
  const server = await serveStatic(repo, routes);
  const runtime = join(work, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, DISPLAY: screen.display, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: join(runtime, 'data') };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const gpu = (existsSync('/dev/dri') && readdirSync('/dev/dri').some((f) => f.startsWith('renderD'))) || existsSync('/dev/nvidiactl');
  if (!gpu && !('WEBKIT_SKIA_ENABLE_CPU_RENDERING' in env)) env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = '1';
  console.log(`load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  const child = spawn(exe, [`${server.url}/bench.html`], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const exited = new Promise((r) => child.on('exit', r));
  await Promise.race([done, exited]);
  child.kill();
  await server.close();

  const layout = results.filter((r) => r.kind === 'layout');
  // the first 10,000 of each row warms the engine up; the second is reported
  const rows = new Map();
  for (const r of layout) {
    const key = `${r.shape}, ${r.style}`;
    if (!rows.has(key)) rows.set(key, new Map());
    rows.get(key).set(r.n, r.ms);
  }
  if (LAYOUT) console.log('layout of a text area, ms for 10,000 / 100,000 / 1,000,000 characters:');
  for (const [key, by] of rows) console.log(`  ${key}: ${[10000, 100000, 1000000].map((n) => by.get(n).toFixed(0)).join(' / ')}`);
  const report = (label, runs, what) => {
    const gaps = runs.map((r) => r.gap);
    console.log(
      `${label}: ${what(runs.at(-1))}; median ${median(runs.map((r) => r.took)).toFixed(0)} ms; ` +
        `longest time the page could not answer: median ${median(gaps).toFixed(0)} ms, worst ${Math.max(...gaps).toFixed(0)} ms`,
    );
    if (median(gaps) > BUDGET_MS) {
      console.error(`${label}: the page could not answer for over ${BUDGET_MS} ms in most runs`);
      rc = 1;
    }
  };
  for (const name of Object.keys(files)) {
    const runs = results.filter((r) => r.kind === 'import' && r.name === name);
    if (runs.length > 0) report(`${name}, box shown`, runs, (r) => (r.n ? `${r.whole} characters in the box, ${r.shown} shown` : `refused: ${r.alert}`));
  }
  const opens = results.filter((r) => r.kind === 'open');
  if (opens.length > 0) report('box opened on the stored line.txt and carried across a redraw', opens, (r) => `${r.whole} characters, ${r.shown} shown`);
  for (const r of results.filter((x) => x.kind === 'error')) {
    console.error(`the page failed: ${r.text}`);
    rc = 1;
  }
  if (!results.some((r) => r.kind === 'done')) {
    console.error('the page did not finish');
    rc = 1;
  }
} finally {
  if (screen) screen.xvfb.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
process.exit(rc);

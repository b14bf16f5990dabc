// Desktop: the report view is a chunk that loads when a report is first shown. A first start stores
// a history entry as the review leaves it and quits; a second start on the same data folder opens
// it from the sidebar as soon as the page has mounted (before the page's own prefetch), and the
// view shows the report with its sections and figure links.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeRuntimeDir, reportServer, startApp, within, startDisplay, afternoonZone, exe } from './lib/app.mjs';

const skip = !existsSync(join(process.cwd(), 'src', 'platform', 'gtk'))
  ? 'the desktop layer is not in this tree'
  : !existsSync(exe)
    ? 'no release executable'
    : false;
const root = mkdtempSync(join(tmpdir(), 'velkor-report-view-'));
const dataHome = join(root, 'data');

const REPORT = [
  '### 一句话结论',
  '外套讲得细，成交 12,345 元，但讲品节奏偏慢',
  '### 三判断',
  '1. 开场 45 秒就催关注，留人靠福利而不是货',
  '2. 外套三色尺码讲清楚了',
  '3. 上链接前没有报价',
  '### 行动项',
  '- 主播：开场 5 分钟内报到手价（验证：回放 5 分钟前出现价格）',
].join('\n');
const ENTRY = { id: 'h-1', title: '外套专场复盘', updated: Date.parse('2026-12-13T12:00:00Z'), body: REPORT, verdict: null };

const script = (base, phase) => `(async () => {
  const $ = (id) => document.getElementById(id);
  const send = (value) => fetch(${JSON.stringify(base)} + '/report/${phase}', { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
  const until = async (pred, what) => {
    for (const end = Date.now() + 60000; !pred(); await new Promise((r) => setTimeout(r, 10)))
      if (Date.now() > end) throw new Error(what + ' not seen');
  };
  const errors = [];
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => errors.push(String(e.reason && (e.reason.stack || e.reason))));
  try {
    await until(() => document.documentElement.dataset.mounted === '1', 'the mount');
    if (${JSON.stringify(phase)} === 'store') {
      localStorage.setItem('ve_hist', ${JSON.stringify(JSON.stringify([ENTRY]))});
      return await send({ stored: true });
    }
    const row = [...document.querySelectorAll('#sideHist .side-item')].find((r) => r.textContent.includes(${JSON.stringify(ENTRY.title)}));
    row.click();
    await until(() => document.querySelector('#chatBody .rd-doc'), 'the report view');
    const doc = document.querySelector('#chatBody .rd-doc');
    await send({
      views: document.querySelectorAll('#chatBody .rd-doc').length,
      header: $('hdrTitle').textContent,
      title: doc.querySelector('.rd-title')?.textContent ?? null,
      text: doc.textContent,
      styled: !!document.getElementById('rd-style'),
      errors,
    });
  } catch (e) {
    await send({ error: String((e && e.stack) || e), errors });
  }
})();`;

let screen;
let reports;
let app;

function launch(phase) {
  const dir = join(root, phase);
  mkdirSync(dir);
  makeRuntimeDir(join(dir, 'run'));
  return startApp([], {
    DISPLAY: screen.display,
    XDG_RUNTIME_DIR: join(dir, 'run'),
    XDG_DATA_HOME: dataHome,
    VELKOR_TEST_SCRIPT: join(root, phase + '.js'),
    // the page's own scheduler neither fires nor catches up during the run
    TZ: afternoonZone(),
  });
}

async function quit(child) {
  child.kill('SIGTERM');
  await within(child.exited, 60000, 'the app to end');
}

before(async () => {
  if (skip) return;
  reports = reportServer({ limit: 90000, route: (url, req, res) => res.writeHead(404).end() });
  const base = await reports.listen();
  screen = await startDisplay('1280x900x24');
  for (const phase of ['store', 'open']) writeFileSync(join(root, phase + '.js'), script(base, phase));
});

after(() => {
  if (app && app.exitCode === null) app.kill('SIGKILL');
  screen?.xvfb.kill('SIGTERM');
  reports?.close();
  rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('a history entry opened right after the start shows the report view in the real window', { skip }, async () => {
  app = launch('store');
  const stored = await reports.report('store').catch((e) => {
    throw new Error(`${e.message}\nstderr:\n${app.stderrText.slice(-3000)}`);
  });
  assert.deepEqual(stored, { stored: true });
  await quit(app);

  app = launch('open');
  const r = await reports.report('open').catch((e) => {
    throw new Error(`${e.message}\nstderr:\n${app.stderrText.slice(-3000)}`);
  });
  assert.equal(r.error, undefined, r.error);
  assert.deepEqual(r.errors, []);
  assert.equal(r.views, 1);
  assert.equal(r.header, ENTRY.title);
  assert.equal(r.styled, true, 'the view brought its style sheet');
  for (const text of ['外套讲得细，成交 12,345 元，但讲品节奏偏慢', '开场 45 秒就催关注', '开场 5 分钟内报到手价']) {
    assert.ok(r.text.includes(text), `${text} in ${r.text.slice(0, 400)}`);
  }
  await quit(app);
});

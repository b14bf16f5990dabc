// The automation self-test's page script in Chromium: a fixture page stands in for the front end,
// a loopback route receives the records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from './lib/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const template = readFileSync(join(root, 'src', 'lib', 'scripts', 'self_test_probe.js'), 'utf8');

// The same filling as the native side: the port as a number, the tag as a JSON string.
function script(port, tag) {
  return template.replace('__VELKOR_LOG_PORT__', String(port)).replace('__VELKOR_LOG_TAG__', JSON.stringify(tag));
}

const T0 = Date.parse('2026-03-01T08:00:00.000Z');

const FIXTURE = `<!doctype html><meta charset="utf-8"><title>page</title>
<body><button id="chipReplay" style="position:absolute;left:10px;top:20px;width:100px;height:30px">go</button>
<textarea id="fTranscript"></textarea><div id="chatBody"></div><div id="alertBox"></div>
<script>
  window.__runs = 0; window.__picks = 0; window.__unhandled = 0;
  addEventListener('unhandledrejection', () => window.__unhandled++);
  window.__velkor = {
    state: () => ({ transcriptLen: document.getElementById('fTranscript').value.trim().length }),
    oneClickReplay() {
      window.__runs++;
      const picker = document.createElement('div');
      picker.id = 'livesPicker';
      const b = document.createElement('button');
      b.textContent = '场次一 '.repeat(20);
      b.onclick = () => {
        window.__picks++;
        picker.remove();
        document.getElementById('fTranscript').value = '  ' + '字'.repeat(61) + '  ';
        const card = document.createElement('div');
        card.className = 'card-body report';
        card.textContent = '报告正文';
        document.getElementById('chatBody').append(card);
      };
      picker.append(b);
      document.body.append(picker);
    },
  };
</script></body>`;

async function withPage(fn) {
  const records = [];
  const server = await serveStatic(root, {
    '/fixture.html': (req, res) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(FIXTURE),
    '/log': (req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        records.push({ body, type: req.headers['content-type'] });
        res.writeHead(204).end();
      });
    },
  });
  const opened = await openPage();
  try {
    // the page's clock stands still unless a test moves it: a busy machine must not fire the
    // script's timers between two steps of a test
    // (time runs from T0 until the pause, so the pause is set well after it; nothing is scheduled yet)
    await opened.page.clock.install({ time: T0 });
    await opened.page.clock.pauseAt(T0 + 3600000);
    await opened.page.goto(`${server.url}/fixture.html`);
    await fn({ ...opened, server, records });
  } finally {
    await opened.close();
    await server.close();
  }
}

async function until(pred, what) {
  for (const end = Date.now() + 60000; Date.now() < end; ) {
    if (await pred()) return;
    await new Promise((r) => setImmediate(r));
    await new Promise((r) => setTimeout(r, 5));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('the script reports, drives the review once and notes transcript and report once', async () => {
  await withPage(async ({ page, server, records }) => {
    const tag = `it's "quoted"\\ and\nnew-line`;
    await page.evaluate(script(server.port, tag));
    assert.equal(await page.title(), 'PROBE_INSTALLED');
    await page.evaluate(() => console.warn('a', 1, null, { toString: () => 'obj' }));
    await page.clock.runFor(400);
    assert.equal(await page.title(), 'PROBE_RAN');
    for (let i = 0; i < 3; i++) await page.clock.runFor(2000);
    await until(() => records.some((r) => r.body.includes('REPORT RENDERED')), 'the report record');
    await until(() => records.filter((r) => JSON.parse(r.body).lv === 'state').length >= 3, 'three state records');
    const recs = records.map((r) => JSON.parse(r.body));
    assert.ok(recs.every((r) => Object.keys(r).join() === 'lv,m,tag' && r.tag === tag));
    // each record is its own request, so they may arrive in any order
    const seen = recs.filter((r) => r.lv !== 'state').map((r) => `${r.lv}: ${r.m}`).sort();
    assert.deepEqual(seen, [
      'hook: probe installed',
      'warn: a 1 null obj',
      'probe: chipReplay rect={"x":10,"y":20,"w":100,"h":30}',
      'run: oneClickReplay available=true',
      `run: auto-picked session #0: ${'场次一 '.repeat(20).slice(0, 60)}`,
      'run: transcript captured len=61',
      'run: REPORT RENDERED len=4',
    ].sort());
    assert.deepEqual(JSON.parse(recs.find((r) => r.lv === 'state').m), { transcriptLen: 0 });
    assert.deepEqual(await page.evaluate(() => [window.__runs, window.__picks]), [1, 1]);
    // no header of its own: the body goes as plain text
    assert.match(records[0].type, /^text\/plain/);
  });
});

test('a page without the front end still gets the hooks; "run" says available=false', async () => {
  await withPage(async ({ page, server, records }) => {
    await page.evaluate(() => {
      delete window.__velkor;
      document.getElementById('chipReplay').remove();
    });
    await page.evaluate(script(server.port, 'x'));
    await page.clock.runFor(400);
    for (let i = 0; i < 2; i++) await page.clock.runFor(2000);
    await until(() => records.length >= 3, 'three records');
    assert.deepEqual(
      records.map((r) => JSON.parse(r.body)).map((r) => `${r.lv}: ${r.m}`).sort(),
      ['hook: probe installed', 'probe: chipReplay rect=NOT FOUND', 'run: oneClickReplay available=false'],
    );
    assert.equal(await page.title(), 'PROBE_INSTALLED');
  });
});

test('with no receiver listening the sends are dropped without unhandled rejections', async () => {
  await withPage(async ({ page }) => {
    const closed = await serveStatic(root);
    const port = closed.port;
    await closed.close();
    await page.evaluate(script(port, 'x'));
    await page.evaluate(() => console.log('to nowhere'));
    await page.clock.runFor(400);
    for (let i = 0; i < 2; i++) await page.clock.runFor(2000);
    assert.equal(await page.title(), 'PROBE_RAN');
    // every refused send has settled once a probe request to the same port has failed
    await page.evaluate(async (url) => {
      await fetch(url, { method: 'POST', body: '{}' }).catch(() => {});
      await new Promise((r) => queueMicrotask(r));
    }, `http://127.0.0.1:${port}/log`);
    assert.equal(await page.evaluate(() => window.__unhandled), 0);
  });
});

test('uncaught errors and unhandled rejections of the page are reported', async () => {
  await withPage(async ({ page, server, records }) => {
    await page.evaluate(script(server.port, ''));
    await page.evaluate(() => {
      queueMicrotask(() => {
        throw new Error('late failure');
      });
      Promise.reject('nobody caught this');
    });
    await page.clock.runFor(10);
    await until(() => records.length >= 3, 'the error records');
    const recs = records.map((r) => JSON.parse(r.body)).map((r) => `${r.lv}: ${r.m}: ${r.tag}`);
    assert.ok(recs.includes('pageerror: Uncaught Error: late failure: '), recs.join('\n'));
    assert.ok(recs.includes('unhandled: nobody caught this: '), recs.join('\n'));
  });
});

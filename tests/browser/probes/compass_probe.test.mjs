// The Compass probe on fixture pages, driven like the native pull loop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSite, html } from './lib/harness.mjs';

const TAG = '[罗盘取数]';
const TARGET = 'https://compass.jinritemai.com/shop/live-review';
const PULL_LINE = (address) => `已登录但不在复盘页，尝试拉回 live-review: ${address}`;

const site = useSite();

// A tall page whose body text is exactly `text` (scrolling moves it, the text stays the same).
const setText = (p, text) =>
  p.evaluate((t) => {
    document.body.style.minHeight = '40000px';
    document.body.textContent = t;
  }, text);

const onTarget = () => site.page('/shop/live-review', html(''));

// Rows: the text at the start, an optional change after `at` ms, and when (ms after the start)
// a report is expected, or null for never within the first watch's attempt.
const ATTEMPTS = [
  { name: '801 units: ready at once, reported after the eight scrolls', text: 'a'.repeat(801), reportAt: 14000 },
  { name: '800 units are never enough', text: 'a'.repeat(800), reportAt: null },
  { name: 'the login word 未登录 stops the attempt', text: '未登录' + 'a'.repeat(1000), reportAt: null },
  {
    name: 'the Compass login prompt stops the attempt',
    text: 'a'.repeat(1000) + '即将用抖店登录账号登录罗盘',
    reportAt: null,
  },
  {
    name: 'a page that fills up later becomes ready at the next 2-second test',
    text: 'loading',
    change: { at: 5000, text: 'b'.repeat(900) },
    reportAt: 20000,
  },
  {
    name: 'a login wall that appears while scrolling cancels the report',
    text: 'a'.repeat(900),
    change: { at: 10000, text: '未登录' + 'a'.repeat(900) },
    reportAt: null,
  },
  {
    name: 'text that shrinks to 800 units while scrolling is not reported',
    text: 'a'.repeat(900),
    change: { at: 10000, text: 'a'.repeat(800) },
    reportAt: null,
  },
];

test('attempts', async (t) => {
  for (const row of ATTEMPTS) {
    await t.test(row.name, () =>
      site.withPage(onTarget(), async (p) => {
        await setText(p, row.text);
        await p.inject('compass');
        let elapsed = 0;
        if (row.change) {
          await p.run(row.change.at);
          elapsed = row.change.at;
          await setText(p, row.change.text);
        }
        const end = row.reportAt ?? 14999;
        await p.run(end - 1 - elapsed);
        assert.equal(await p.pull(), null);
        await p.run(1);
        const got = await p.pull();
        if (row.reportAt === null) {
          assert.equal(got, null);
          assert.deepEqual(p.lines(TAG), []);
          return;
        }
        const text = row.change ? row.change.text : row.text;
        assert.deepEqual(got, { kind: 'backend', payload: { text, url: onTarget(), len: text.length }, nonce: 1 });
        assert.deepEqual(p.lines(TAG), ['已写入页面槽等待回拉 0']);
      }),
    );
  }
});

test('an attempt scrolls eight window heights, and every watch starts another', async () => {
  await site.withPage(onTarget(), async (p) => {
    await setText(p, 'a'.repeat(900));
    await p.inject('compass');
    await p.inject('compass');
    await p.run(13000);
    assert.equal(await p.evaluate(() => window.scrollY), 8 * 800);
    await p.run(15000 + 14000 - 13000);
    // Reports at 14 s and 29 s; the second replaced the first, nothing pulled in between.
    const got = await p.pull();
    assert.equal(got.nonce, 2);
    assert.deepEqual(p.lines(TAG), ['已写入页面槽等待回拉 0', '已写入页面槽等待回拉 0']);
  });
});

test('a page that never gets ready: the attempt gives up, the watch ends after 10 minutes', async () => {
  await site.withPage(onTarget(), async (p) => {
    await setText(p, 'short');
    await p.inject('compass');
    await p.run(600000);
    assert.deepEqual(p.lines(TAG), []);
    await p.run(15000);
    await p.run(120000);
    assert.deepEqual(p.lines(TAG), ['守望期结束，仍未取到']);
    assert.equal(await p.pull(), null);
  });
});

test('pull-back within the site: the history entry is pushed, at most once a minute', async () => {
  const away = 'https://compass.jinritemai.com/shop/overview';
  await site.withPage(
    away,
    async (p) => {
      await p.inject('compass');
      assert.deepEqual(
        await p.evaluate(() => [location.href, history.state, window.__VELKOR_PROBE]),
        [TARGET, { velkor: 1 }, 1],
      );
      await p.run(500);
      assert.equal(await p.evaluate(() => window.__VELKOR_PROBE), 1, 'the document was not replaced');

      // The page's own router goes back; the next pull-back waits for the cool-down.
      await p.evaluate(() => history.replaceState(null, '', '/shop/overview'));
      await p.run(59500 - 1);
      assert.deepEqual(p.lines(TAG), [PULL_LINE(away)]);
      assert.equal(await p.evaluate(() => location.pathname), '/shop/overview');
      await p.run(1);
      assert.deepEqual(p.lines(TAG), [PULL_LINE(away), PULL_LINE(away)]);
      assert.equal(await p.evaluate(() => location.pathname), '/shop/live-review');
    },
    { [away]: html('概览') },
  );
});

test('pull-back within the site: a page that refuses the entry is sent to the target address', async () => {
  const away = 'https://compass.jinritemai.com/shop/overview';
  await site.withPage(
    away,
    async (p) => {
      await p.evaluate(() => (history.pushState = () => {}));
      await p.inject('compass');
      await p.run(499);
      assert.equal(p.page.url(), away);
      await Promise.all([p.page.waitForURL(TARGET), p.run(1)]);
      await p.page.waitForFunction(() => document.body?.innerText === '直播复盘');
      // A new document: the next evaluation starts the probe afresh.
      assert.equal(await p.evaluate(() => window.__VELKOR_PROBE ?? null), null);
      await p.inject('compass');
      assert.equal(await p.evaluate(() => window.__VELKOR_PROBE), 1);
    },
    { [away]: html('概览'), [TARGET]: html('直播复盘') },
  );
});

test('pull-back: a page outside the site goes to the target address at once', async () => {
  const away = site.page('/elsewhere', html('别处'));
  await site.withPage(
    away,
    async (p) => {
      await Promise.all([p.page.waitForURL(TARGET), p.inject('compass')]);
      assert.deepEqual(p.lines(TAG), [PULL_LINE(away)]);
    },
    { [TARGET]: html('直播复盘') },
  );
});

test('no pull-back under a login wall or on the target path', async (t) => {
  const rows = [
    { name: 'login wall away from the target', url: () => site.page('/login', html('未登录，请先登录')) },
    { name: 'the target path itself', url: () => site.page('/shop/live-review', html('数据')) },
  ];
  for (const row of rows) {
    await t.test(row.name, () =>
      site.withPage(row.url(), async (p) => {
        await p.inject('compass');
        await p.run(120000);
        assert.equal(p.page.url(), row.url());
        assert.deepEqual(p.lines(TAG), []);
      }),
    );
  }
});

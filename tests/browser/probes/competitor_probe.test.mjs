// The competitor probe on fixture pages, driven like the native pull loop: the configuration
// script, then the probe, then the slot pull.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSite, html, competitorConfigScript, T0 } from './lib/harness.mjs';

const TAG = '[jingpin]';

const site = useSite();

async function start(p, cfg) {
  if (cfg !== undefined) await p.evaluate(competitorConfigScript(cfg));
  await p.inject('competitor');
}

// Runs pull-loop cycles (1.2 s apart: configuration, probe, pull) for `ms` and returns what the
// pulls took.
async function cycles(p, cfg, ms) {
  const pulled = [];
  for (let t = 0; t + 1200 <= ms; t += 1200) {
    await p.run(1200);
    await start(p, cfg);
    const v = await p.pull();
    if (v) pulled.push(v);
  }
  return pulled;
}

const sinceStart = (pulled, startMs) => pulled.map((v) => Date.parse(v.payload.ts) - T0 - startMs);

const MODES = [
  { name: 'no configuration', cfg: undefined, type: 'search' },
  { name: 'an empty object', cfg: {}, type: 'search' },
  { name: 'an empty mode', cfg: { intervalMs: 60000, mode: '' }, type: 'search' },
  { name: '"search"', cfg: { intervalMs: 60000, mode: 'search' }, type: 'search' },
  { name: '"Search"', cfg: { intervalMs: 60000, mode: 'Search' }, type: 'sample', log: 'probe injected mode=Search' },
  { name: '"monitor"', cfg: { intervalMs: 60000, mode: 'monitor' }, type: 'sample', log: 'probe injected mode=monitor' },
];

test('the mode', async (t) => {
  const url = site.page('/room-and-link', html('<h1>房间</h1><a href="https://live.douyin.com/42">直播间</a>'));
  for (const row of MODES) {
    await t.test(row.name, () =>
      site.withPage(url, async (p) => {
        await start(p, row.cfg);
        assert.deepEqual(p.lines(TAG), row.log ? [row.log] : []);
        await p.run(3000);
        const got = await p.pull();
        assert.equal(got.payload.type, row.type);
        assert.equal('kind' in got, false);
      }),
    );
  }
});

test('samples follow at 3 s and then every period, whatever the re-evaluations', async (t) => {
  const rows = [
    { cfg: { intervalMs: 15000, mode: 'monitor' }, want: [3000, 15000, 30000, 45000] },
    { cfg: { intervalMs: 0, mode: 'monitor' }, want: [3000, 15000, 30000, 45000] },
    { cfg: { mode: 'monitor' }, want: [3000, 15000, 30000, 45000] },
    { cfg: { intervalMs: 5000, mode: 'monitor' }, want: [3000, 5000, 10000, 15000] },
  ];
  for (const row of rows) {
    await t.test(JSON.stringify(row.cfg), () =>
      site.withPage(`${site.url}/live-room.html`, async (p) => {
        // The first cycle, 1.2 s after the window opened, starts the probe.
        const pulled = await cycles(p, row.cfg, row.want.at(-1) + 1200 + 1200);
        assert.deepEqual(sinceStart(pulled, 1200), row.want);
        assert.deepEqual(p.lines(TAG), [`probe injected mode=monitor`, ...row.want.map(() => 'reported sample')]);
      }),
    );
  }
});

test('a period beyond the timer range does not spin', async (t) => {
  // 18446744073709551615 is what the native side writes for a product that saturates.
  for (const intervalMs of [2147483647, 2147483648, 18446744073709551615]) {
    await t.test(String(intervalMs), () =>
      site.withPage(`${site.url}/live-room.html`, async (p) => {
        await start(p, { intervalMs, mode: 'monitor' });
        await p.run(60000);
        assert.equal(p.lines(TAG).filter((l) => l === 'reported sample').length, 1);
      }),
    );
  }
});

test('a sample of the live room', async () => {
  await site.withPage(`${site.url}/live-room.html`, async (p) => {
    await start(p, { intervalMs: 15000, mode: 'monitor' });
    await p.run(3000);
    const bodyLen = await p.evaluate(() => document.body.innerText.length);
    const got = await p.pull();
    assert.deepEqual(got, {
      payload: {
        title: '小鹿的直播间 · 春季新品专场',
        viewers: '1.2万',
        likes: '3.5万',
        bodyLen,
        url: `${site.url}/live-room.html`,
        type: 'sample',
        ts: new Date(T0 + 3000).toISOString(),
      },
      nonce: 1,
    });
    assert.equal(Object.keys(got.payload).join(), 'title,viewers,likes,bodyLen,url,type,ts');
  });
});

// Each row is the page text (one <pre>) and, optionally, a heading.
const FIGURES = [
  { lines: ['在线观众', 'x', '1.2万'], viewers: '1.2万' },
  { lines: ['  在线观众 ', '', '人', '3000', '在线观众', 'y', '9'], viewers: '3000' },
  { lines: ['在线观众', '1.2万'], viewers: null },
  { lines: ['1.2万', '在线观众'], viewers: null },
  { lines: ['在线观众', '人', '1.2w'], viewers: null },
  { lines: ['在线观众', '人', '12,000'], viewers: null },
  { lines: ['在线观众：', '人', '8千'], viewers: null },
  { lines: ['3.5万 本场点赞'], likes: '3.5万' },
  { lines: ['共 3.5万本场点赞'], likes: '3.5万' },
  { lines: ['8千', '本场点赞'], likes: '8千' },
  { lines: ['本场点赞 3.5万'], likes: null },
  { lines: ['房间'], h1: '标'.repeat(39) + '🎉', title: '标'.repeat(39) },
  { lines: ['房间'], h1: '标题', title: '标题' },
  { lines: ['房间'], title: '' },
];

test('viewers, likes and title', async (t) => {
  await site.withPage(`${site.url}/blank.html`, async (p) => {
    await start(p, { intervalMs: 1000, mode: 'monitor' });
    await p.run(3000);
    await p.pull();
    for (const row of FIGURES) {
      await t.test(JSON.stringify(row.lines) + (row.h1 ? ` h1=${row.h1}` : ''), async () => {
        await p.evaluate(
          ({ lines, h1 }) => {
            document.body.innerHTML = (h1 ? `<h1>${h1}</h1>` : '') + '<pre></pre>';
            document.querySelector('pre').textContent = lines.join('\n');
          },
          { lines: row.lines, h1: row.h1 },
        );
        await p.run(1000);
        const { viewers, likes, title } = (await p.pull()).payload;
        assert.deepEqual(
          { viewers, likes, title },
          { viewers: row.viewers ?? null, likes: row.likes ?? null, title: row.title ?? '' },
        );
      });
    }
  });
});

test('a document without a body is sampled again at the next period', async () => {
  await site.withPage(`${site.url}/blank.html`, async (p) => {
    await p.evaluate(() => document.body.remove());
    await start(p, { intervalMs: 5000, mode: 'monitor' });
    await p.run(4000);
    assert.equal(await p.pull(), null);
    await p.evaluate(() => document.documentElement.appendChild(document.createElement('body')));
    await p.run(1000);
    const got = await p.pull();
    assert.deepEqual([got.payload.bodyLen, got.payload.ts], [0, new Date(T0 + 5000).toISOString()]);
  });
});

test('search: twelve matching links give the first ten, once', async () => {
  await site.withPage(`${site.url}/search-results.html`, async (p) => {
    const pulled = await cycles(p, { intervalMs: 15000, mode: 'search' }, 60000);
    assert.equal(pulled.length, 1);
    const [got] = pulled;
    assert.deepEqual(got, {
      payload: {
        rooms: [
          { href: 'https://live.douyin.com/1', txt: '一号直播间' },
          { href: 'https://live.douyin.com/2', txt: '二号直播间' },
          { href: 'https://live.douyin.com/3', txt: '三号 直播间' },
          { href: 'https://live.douyin.com/4', txt: '四号直播间标题非常非常长，后面还有' + '好多'.repeat(16) },
          { href: 'https://live.douyin.com/5', txt: '五号直播间' },
          { href: 'https://live.douyin.com/7', txt: '七号直播间' },
          { href: 'https://live.douyin.com/8', txt: '八号直播间' },
          { href: 'https://live.douyin.com/9', txt: '九号直播间' },
          { href: 'https://live.douyin.com/10', txt: '十号直播间' },
          { href: 'https://live.douyin.com/11', txt: '十一号直播间' },
        ],
        url: `${site.url}/search-results.html`,
        type: 'search',
        // The probe started at the first cycle (1.2 s); the first scan runs 2 s later.
        ts: new Date(T0 + 3200).toISOString(),
      },
      nonce: 1,
    });
    assert.equal(Object.keys(got.payload).join(), 'rooms,url,type,ts');
    assert.deepEqual(p.lines(TAG), ['reported search', 'search done 10']);
  });
});

test('search: links that render late are found by a later scan', async () => {
  await site.withPage(`${site.url}/blank.html`, async (p) => {
    await start(p, { intervalMs: 15000, mode: 'search' });
    await p.run(5000);
    await p.evaluate(() => (document.body.innerHTML = '<a href="https://live.douyin.com/77?from=x">七七</a>'));
    await p.run(1000);
    const got = await p.pull();
    assert.deepEqual(got.payload.rooms, [{ href: 'https://live.douyin.com/77', txt: '七七' }]);
    assert.equal(got.payload.ts, new Date(T0 + 6000).toISOString());
  });
});

test('search: nothing within 20 scans times out and reports nothing', async () => {
  await site.withPage(`${site.url}/blank.html`, async (p) => {
    await start(p, { intervalMs: 15000, mode: 'search' });
    await p.evaluate(() => (document.body.innerHTML = '<a href="https://www.douyin.com/user/1">主页</a>'));
    await p.run(41999);
    assert.deepEqual(p.lines(TAG), []);
    await p.run(1);
    assert.deepEqual(p.lines(TAG), ['search timeout']);
    await p.evaluate(() => (document.body.innerHTML = '<a href="https://live.douyin.com/1">来晚了</a>'));
    await p.run(60000);
    assert.equal(await p.pull(), null);
    assert.deepEqual(p.lines(TAG), ['search timeout']);
  });
});

// The live-review probe on fixture pages, driven like the native pull loop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSite, html } from './lib/harness.mjs';

const TAG = '[取数]';
const NO_TRANSCRIPT = '本轮未抽到逐字稿（页面可能还在加载/场次未锁定），继续等下一轮';
const held = (k) => `字幕已就绪、场次卡未渲染，缓 ${k}/5 轮再上报`;

const site = useSite();

// In-page helper: `fill(n, head)` is `head` padded with a neutral character to n units.
const FILL = `window.fill = (n, head = '', ch = '字') => head + ch.repeat(n - head.length);`;

test('the fixture page: transcript with the card at once, then the broadcast list, clicked once', async () => {
  await site.withPage(`${site.url}/live-review.html`, async (p) => {
    await p.inject('live');
    const expected = await p.evaluate(() => document.querySelector('.record-panel').innerText.trim());
    const first = await p.pull();
    assert.deepEqual(first, {
      kind: 'transcript',
      payload: {
        transcript: expected,
        url: `${site.url}/live-review.html`,
        date: '2026-9-3',
        store: '',
        anchor: '小鹿',
        room_id: '7351234567890123456',
        start_time: '2026-09-03 19:00:00',
        end_time: '2026-09-03 21:30:05',
        title: '春季新品专场',
        source: 'douyin-official',
      },
      nonce: 1,
    });
    assert.equal(Object.keys(first.payload).join(), 'transcript,url,date,store,anchor,room_id,start_time,end_time,title,source');
    assert.deepEqual(await p.evaluate(() => window.fixture), { clicks: 1, escapes: 0 });

    await p.run(2000);
    assert.deepEqual(await p.pull(), {
      kind: 'lives',
      payload: {
        items: [
          { room_id: '7351234567890123456', start_time: '2026-09-03 19:00:00', title: '春季新品专场', duration: '2小时30分5秒' },
          { room_id: '', start_time: '2026-09-01 20:00:00', title: '周年庆'.repeat(13), duration: '58分' },
        ],
      },
      nonce: 1,
    });
    assert.deepEqual(await p.evaluate(() => [window.fixture, !!document.querySelector('.popup')]), [
      { clicks: 1, escapes: 1 },
      false,
    ]);

    // Later watches keep reporting the transcript and never click again.
    await p.run(9000);
    assert.equal((await p.pull()).payload.transcript, expected);
    assert.deepEqual(await p.evaluate(() => window.fixture), { clicks: 1, escapes: 1 });
    assert.deepEqual(p.lines(TAG), [
      '已写入页面槽等待回拉 0',
      '场次列表已写槽 2 场',
      '已写入页面槽等待回拉 0',
      '已写入页面槽等待回拉 0',
      '已写入页面槽等待回拉 0',
    ]);
  });
});

test('re-evaluation in the same document is a no-op; a new document starts afresh', async () => {
  await site.withPage(`${site.url}/blank.html`, async (p) => {
    const setup = () => {
      window.__NEXT_DATA__ = { t: '主播：' + '讲'.repeat(300) };
      const b = document.createElement('button');
      b.textContent = '切换场次';
      b.onclick = () => (window.clicks = (window.clicks || 0) + 1);
      document.body.appendChild(b);
    };
    await p.evaluate(setup);
    for (let i = 0; i < 3; i++) assert.equal(await p.inject('live'), undefined);
    await p.run(3000);
    await p.inject('live');
    assert.deepEqual(p.lines(TAG), [held(1), held(2)]);
    assert.equal(await p.evaluate(() => window.clicks), 1);

    await p.page.reload();
    assert.equal(await p.evaluate(() => window.__VELKOR_PROBE ?? null), null);
    await p.evaluate(setup);
    await p.inject('live');
    await p.inject('live');
    assert.deepEqual(p.lines(TAG), [held(1), held(2), held(1)]);
    assert.equal(await p.evaluate(() => window.clicks), 1);
  });
});

// Each row sets up globals and panels on a blank page; `pick` names the winning text in the
// page (or null when nothing may be chosen).
const SCORING = [
  {
    name: 'a 150-unit panel with speaker and time words never wins',
    setup: () => (document.body.innerHTML = `<div class="subtitle">${fill(150, '主播：00:01 开场')}</div>`),
    pick: null,
  },
  {
    name: 'a 200-unit panel is no candidate, a 201-unit one is',
    setup: () =>
      (document.body.innerHTML =
        `<div class="record">${fill(200, '主播：00:01')}</div><div class="transcript">${fill(201)}</div>`),
    pick: () => document.querySelector('.transcript').innerText,
  },
  {
    name: 'a 200-unit text inside a global is a candidate',
    setup: () => (window.__APP_DATA__ = { a: fill(199, '主播'), b: fill(200) }),
    pick: () => window.__APP_DATA__.b,
  },
  {
    name: '300 units of viewer chatter alone is never chosen',
    setup: () => (document.body.innerHTML = `<div class="barrage">${fill(300, '弹幕')}</div>`),
    pick: null,
  },
  {
    name: 'speaker words outweigh the chatter penalty (1,300 beats 1,000)',
    setup: () => {
      window.__NEXT_DATA__ = { a: fill(1000) };
      document.body.innerHTML = `<div class="subtitle">${fill(300, '主播：弹幕')}</div>`;
    },
    pick: () => document.querySelector('.subtitle').innerText,
  },
  {
    name: 'chatter loses to a shorter plain text (500 against 600)',
    setup: () => {
      window.__NEXT_DATA__ = { a: fill(2500, '哈哈') };
      document.body.innerHTML = `<div class="subtitle">${fill(600)}</div>`;
    },
    pick: () => document.querySelector('.subtitle').innerText,
  },
  {
    name: 'equal scores keep the earlier candidate: globals before panels',
    setup: () => {
      window.__INITIAL_STATE__ = { a: fill(500, 'A') };
      document.body.innerHTML = `<div class="transcript">${fill(500, 'B')}</div>`;
    },
    pick: () => window.__INITIAL_STATE__.a,
  },
  {
    name: 'length counts up to 8,000: 9,000 and 20,000 units tie and the earlier wins',
    setup: () => {
      window.__NEXT_DATA__ = [fill(9000, '主播：00:01')];
      window.windowData = { t: fill(20000, '主播：00:01') };
    },
    pick: () => window.__NEXT_DATA__[0],
  },
  {
    name: 'globals are walked depth first in key order, in the fixed order of names',
    setup: () => {
      window.g_ = { z: fill(900, 'G') };
      window.__NUXT__ = { a: { b: [fill(300, 'N1'), fill(900, 'N2')] }, c: fill(900, 'N3') };
    },
    pick: () => window.__NUXT__.a.b[1],
  },
  {
    name: 'a global that is a text, not an object, is no candidate',
    setup: () => (window.__NEXT_DATA__ = fill(5000, '主播：')),
    pick: null,
  },
  {
    name: 'page text of 4,000 units is no candidate',
    setup: () => (document.body.innerHTML = `<div>${fill(4000, '主播：00:01')}</div>`),
    pick: null,
  },
  {
    name: 'page text of 4,001 units is',
    setup: () => (document.body.innerHTML = `<div>${fill(4001, '主播：00:01')}</div>`),
    pick: () => document.body.innerText,
  },
  {
    name: 'page text comes before the panels (a nested 9,000-unit panel ties at 8,000)',
    setup: () =>
      (document.body.innerHTML =
        `<h2>回放</h2><div class="record-box"><div class="subtitle">${fill(9000)}</div></div>`),
    pick: () => document.body.innerText,
  },
  {
    name: 'a cyclic global is walked once per object',
    setup: () => {
      const s = { name: 'state' };
      s.self = s;
      s.list = [s, { back: s, text: fill(500, '主播：') }];
      window.__NUXT__ = s;
    },
    pick: () => window.__NUXT__.list[1].text,
  },
  {
    name: 'a global nested 100,000 levels deep neither throws nor loses its text',
    setup: () => {
      let o = { t: fill(300, '主播：') };
      for (let i = 0; i < 100000; i++) o = { n: o };
      window.windowData = o;
    },
    pick: () => {
      let o = window.windowData;
      while (o.n) o = o.n;
      return o.t;
    },
  },
  {
    name: 'a walk stops at its node cap (a million values, the long text last)',
    setup: () => {
      const list = new Array(1000000).fill('x');
      list.push(fill(900, '主播：'));
      window.__APP_DATA__ = list;
    },
    pick: null,
  },
  {
    name: 'a getter that throws ends the globals; the best so far and the panels stay',
    setup: () => {
      window.__NEXT_DATA__ = {
        a: fill(300),
        get b() {
          throw new Error('no');
        },
        c: fill(900),
      };
      document.body.innerHTML = `<div class="subtitle">${fill(250)}</div>`;
    },
    pick: () => window.__NEXT_DATA__.a,
  },
];

test('transcript scoring', async (t) => {
  for (const row of SCORING) {
    await t.test(row.name, () =>
      site.withPage(`${site.url}/blank.html`, async (p) => {
        await p.evaluate(FILL);
        await p.evaluate(row.setup);
        // A card with a room id, so that a chosen transcript is reported at once; hidden, so
        // that it adds nothing to the page text.
        await p.evaluate(() =>
          document.body.insertAdjacentHTML(
            'afterbegin',
            '<div hidden data-id="1234567890123456789">开播时间：2026-01-02 03:04:05 直播时长：1小时</div>',
          ),
        );
        const want = row.pick ? await p.evaluate(row.pick) : null;
        await p.inject('live');
        const got = await p.pull();
        if (want === null) {
          assert.equal(got, null);
          assert.deepEqual(p.lines(TAG), [NO_TRANSCRIPT]);
        } else {
          assert.equal(got?.payload.transcript.length, want.length);
          assert.ok(got.payload.transcript === want, 'a different candidate was chosen');
        }
      }),
    );
  }
});

test('a transcript without a card is held five watches, then reported without card fields', async () => {
  await site.withPage(`${site.url}/blank.html`, async (p) => {
    const text = '主播：' + '讲'.repeat(400);
    await p.evaluate((t) => (window.__NEXT_DATA__ = { t }), text);
    await p.inject('live');
    for (let k = 1; k <= 4; k++) {
      assert.equal(await p.pull(), null);
      await p.run(3000);
    }
    assert.equal(await p.pull(), null);
    await p.run(2999);
    assert.equal(await p.pull(), null);
    await p.run(1);
    const got = await p.pull();
    assert.deepEqual(
      [got.kind, got.payload.transcript, got.payload.room_id, got.payload.start_time, got.payload.end_time, got.payload.title],
      ['transcript', text, '', '', '', ''],
    );
    // The counter is never reset: a later watch reports at once.
    await p.run(3000);
    assert.equal((await p.pull())?.kind, 'transcript');
    assert.deepEqual(p.lines(TAG), [held(1), held(2), held(3), held(4), held(5), '已写入页面槽等待回拉 0', '已写入页面槽等待回拉 0']);
  });
});

const START = '开播时间：2026-09-03 19:00:00';
// Each row is the body of a blank page; `want` is the card fields reported, or 'held' when the
// card is not recognised (or gives no room id) and the report waits.
const CARDS = [
  {
    name: 'a full card',
    body: `<div id="7351234567890123456"><div>夜场返场</div><div>${START}</div><div>关播时间：2026-09-03 21:00:00</div><div>直播时长：2小时</div></div>`,
    want: { room_id: '7351234567890123456', start_time: '2026-09-03 19:00:00', end_time: '2026-09-03 21:00:00', title: '夜场返场' },
  },
  {
    name: 'the end time alone qualifies a card',
    body: `<div data-r="7351234567890123456">夜场<br>${START}<br>关播时间：2026-09-03 21:00:00</div>`,
    want: { room_id: '7351234567890123456', start_time: '2026-09-03 19:00:00', end_time: '2026-09-03 21:00:00', title: '夜场' },
  },
  {
    name: 'a first line with 时间 or over 40 units gives no title; a longer digit run gives its first 19',
    body: `<div data-r="735123456789012345678"><div>${START}</div><div>直播时长：2小时</div></div>` +
      `<div data-r="1111111111111111111"><div>${'长'.repeat(41)}</div><div>${START}</div><div>直播时长：2小时</div></div>`,
    want: { room_id: '7351234567890123456', start_time: '2026-09-03 19:00:00', end_time: '', title: '' },
  },
  {
    name: 'a half-width colon after 开播时间 does not qualify',
    body: `<div data-r="7351234567890123456">开播时间: 2026-09-03 19:00:00 直播时长：2小时</div>`,
    want: 'held',
  },
  {
    name: 'a card of 260 units does not qualify',
    body: `<div data-r="7351234567890123456">${START} 直播时长：2小时 ${'注'.repeat(260)}</div>`,
    want: 'held',
  },
  {
    name: 'a card holding an iframe does not qualify',
    body: `<div data-r="7351234567890123456">${START} 直播时长：2小时<iframe></iframe></div>`,
    want: 'held',
  },
  {
    name: 'a card without duration or end time does not qualify',
    body: `<div data-r="7351234567890123456">${START}</div>`,
    want: 'held',
  },
  {
    name: 'a card whose time does not parse is passed over for the next one',
    body: `<div data-r="1111111111111111111">开播时间：2026-9-3 19:00 直播时长：2小时</div>` +
      `<div data-r="2222222222222222222">次场<br>开播时间：2026-09-04 19:00:00 直播时长：1小时</div>`,
    want: { room_id: '2222222222222222222', start_time: '2026-09-04 19:00:00', end_time: '', title: '次场' },
  },
  {
    name: 'a card without a 19-digit run is held like a missing card',
    body: `<div>${START} 直播时长：2小时</div>`,
    want: 'held',
  },
];

test('the broadcast card', async (t) => {
  for (const row of CARDS) {
    await t.test(row.name, () =>
      site.withPage(`${site.url}/blank.html`, async (p) => {
        await p.evaluate((b) => {
          window.__NEXT_DATA__ = { t: '主播：' + '讲'.repeat(400) };
          document.body.innerHTML = b;
        }, row.body);
        await p.inject('live');
        const got = await p.pull();
        if (row.want === 'held') {
          assert.equal(got, null);
          assert.deepEqual(p.lines(TAG), [held(1)]);
        } else {
          const { room_id, start_time, end_time, title } = got.payload;
          assert.deepEqual({ room_id, start_time, end_time, title }, row.want);
        }
      }),
    );
  }
});

// The anchor comes from the path, else from the end of the title; the date from the title.
const NAMES = [
  { path: '/anchor/abc123/review', title: '复盘 · 小鹿 2026-09-03', anchor: 'abc123', date: '2026-09-03' },
  { path: '/room/777', title: '', anchor: '777', date: '' },
  { path: '/review', title: '2026/9/3 直播复盘 · 小鹿', anchor: '小鹿', date: '2026-9-3' },
  { path: '/review', title: '直播数据 · 小鹿 回放', anchor: '小鹿', date: '' },
  { path: '/review', title: '小鹿 直播 2026/9/3', anchor: '', date: '2026-9-3' },
];

test('anchor and date', async (t) => {
  for (const row of NAMES) {
    await t.test(`${row.path} "${row.title}"`, async () => {
      const url = site.page(row.path, html('<div data-r="7351234567890123456">开播时间：2026-09-03 19:00:00 直播时长：2小时</div>', { title: row.title }));
      await site.withPage(url, async (p) => {
        await p.evaluate(() => (window.__NEXT_DATA__ = { t: '主播：' + '讲'.repeat(400) }));
        await p.inject('live');
        const { anchor, date, url: at } = (await p.pull()).payload;
        assert.deepEqual({ anchor, date, at }, { anchor: row.anchor, date: row.date, at: url });
      });
    });
  }
});

test('the broadcast list: a button that appears later; an empty list is not retried', async () => {
  await site.withPage(`${site.url}/blank.html`, async (p) => {
    await p.evaluate(() => {
      window.escapes = 0;
      window.clicked = [];
      document.addEventListener('keydown', (e) => e.key === 'Escape' && e.keyCode === 27 && e.bubbles && window.escapes++);
    });
    await p.inject('live');
    await p.run(3000);
    // The first of div, span and button in document order whose text is the label: the wrapper.
    await p.evaluate(() => {
      document.body.innerHTML = '<p>切换场次</p><div class="w"><span> 切换场次 </span></div>';
      document.querySelector('.w').onclick = () => window.clicked.push('div');
      document.querySelector('span').onclick = () => window.clicked.push('span');
    });
    await p.run(3000);
    assert.deepEqual(await p.evaluate(() => window.clicked), ['div']);
    await p.run(2000);
    assert.equal(await p.pull(), null);
    await p.run(30000);
    assert.deepEqual(await p.evaluate(() => [window.clicked, window.escapes]), [['div'], 1]);
    assert.ok(!p.lines(TAG).some((l) => l.startsWith('场次列表已写槽')));
  });
});

test('reports that are not pulled are replaced, the nonce counting on', async () => {
  await site.withPage(`${site.url}/live-review.html`, async (p) => {
    await p.inject('live');
    await p.run(2000);
    const lives = await p.peek();
    assert.deepEqual([lives.kind, lives.nonce], ['lives', 2]);
    await p.run(1000);
    const next = await p.pull();
    assert.deepEqual([next.kind, next.nonce], ['transcript', 3]);
    await p.run(3000);
    assert.equal((await p.pull()).nonce, 1);
  });
});

test('the watch ends after 10 minutes', async () => {
  await site.withPage(`${site.url}/blank.html`, async (p) => {
    await p.inject('live');
    await p.run(600000);
    assert.equal(p.lines(TAG).filter((l) => l === NO_TRANSCRIPT).length, 201);
    await p.run(3000);
    await p.run(60000);
    assert.deepEqual(p.lines(TAG).slice(-2), [NO_TRANSCRIPT, '守望期结束，仍未取到']);
    assert.equal(p.lines(TAG).length, 202);
  });
});

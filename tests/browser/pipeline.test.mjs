// The built front end (dist/) in headless Chromium over a fake bridge: the one-click review's step
// card while the transcript is awaited, and the competitor dialog with its room list and the stop
// button, in both themes, with screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync } from 'node:fs';
import { openPage, serveStatic } from './lib/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'dist');
const shots = join(root, 'out', 'screenshots');

// Runs in the page before its module: the local assistant answers the figures, the transcript never
// comes (the pull step stays running), a search finds twelve rooms and sampling yields samples.
function installFakeBridge({ stored, backend, transcript }) {
  const calls = [];
  window.__calls = calls;
  const rooms = Array.from({ length: 12 }, (_, i) => ({
    href: i === 0 ? 'https://www.douyin.com/user/1' : `https://live.douyin.com/73${i}000`,
    txt: i === 2 ? '' : `山野行户外旗舰店 · 第 ${i} 号直播间 春季新品冲锋衣专场`,
  }));
  let samples = 0;
  const answers = {
    'plugin:app|version': () => '0.7.41',
    'plugin:secrets|get': () => null,
    'plugin:secrets|set': () => ({ persistent: true, store: 'file' }),
    'plugin:secrets|info': () => ({ store: 'file', path: '/tmp/secrets.json' }),
    append_event_log: () => null,
    journal_append: () => 1,
    artifact_write: () => '/tmp/a.txt',
    fetch_backend_data: () => ({ ok: true, text: backend }),
    start_capture: () => 4101,
    stop_capture: () => null,
    start_competitor_capture: () => 5101,
    close_competitor_capture: () => null,
    get_capture: ({ kind }) => {
      if (kind === 'transcript' && transcript) return { transcript, room_id: '735', start_time: '2026-09-03 19:00:00', title: '春季专场' };
      if (kind === 'competitor_rooms') return { rooms, url: '', type: 'search', ts: '' };
      if (kind === 'competitor_samples') {
        samples += 1;
        return { samples: [{ title: 't', viewers: `1.${samples}万`, likes: `${samples}万`, bodyLen: 9, url: '', type: 'sample', ts: '2026-12-13T12:00:05.000Z' }] };
      }
      return null;
    },
  };
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      calls.push({ name, args });
      const answer = answers[name];
      return answer ? Promise.resolve(answer(args)) : Promise.reject(`Command ${name} not found`);
    },
    listen: () => Promise.resolve(() => {}),
  };
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
}

const BACKEND = '成交金额 12,345 元 · 观看人数 8,000 · 商品点击率 3.5% · 成交转化率 1.2% · 千次观看成交 1,540 元 · 平均停留 48 秒 · 新增粉丝 320\n'.repeat(2);

let server;
before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is built (node tools/build-web.mjs)');
  server = await serveStatic(dist, {});
  mkdirSync(shots, { recursive: true });
});
after(() => server?.close());

async function load(stored, colorScheme, transcript = null) {
  const opened = await openPage();
  await opened.page.emulateMedia({ colorScheme });
  await opened.page.setViewportSize({ width: 1100, height: 760 });
  await opened.page.addInitScript(installFakeBridge, { stored, backend: BACKEND, transcript });
  await opened.page.goto(`${server.url}/index.html`);
  await opened.page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

for (const [theme, stored] of [
  ['light', {}],
  ['dark', { velkor_theme: 'dark' }],
]) {
  test(`the step card and the competitor dialog render ${theme}`, async () => {
    let { page, close } = await load(stored, theme);
    try {
      await page.click('#chipReplay');
      await page.waitForFunction(() => document.querySelector('.step-item.running .step-tx')?.textContent === '拉直播记录');
      const card = await page.evaluate(() => {
        const rows = [...document.querySelectorAll('.step-item')];
        const list = document.querySelector('.step-list').getBoundingClientRect();
        return {
          rows: rows.map((r) => [r.querySelector('.step-tx').textContent, r.querySelector('.step-ic').textContent]),
          inside: rows.every((r) => {
            const b = r.getBoundingClientRect();
            return b.left >= list.left && b.right <= list.right && b.height > 0 && b.height < 48;
          }),
          welcomeHidden: document.getElementById('welcome').classList.contains('hidden'),
          waiting: document.querySelector('.step-item.running .step-tm').textContent,
        };
      });
      assert.deepEqual(card.rows, [
        ['读经营数据', '✓'],
        ['认场次', '✓'],
        ['拉直播记录', '◐'],
        ['数据体检', '○'],
        ['生成报告', '○'],
        ['独立复核', '○'],
      ]);
      assert.ok(card.inside, 'every row fits its list');
      assert.ok(card.welcomeHidden);
      assert.match(card.waiting, /^已等 \d+s · 预期 首次约 1~2 分钟/);
      await page.screenshot({ path: join(shots, `pipeline-steps-${theme}.png`) });

      // the competitor dialog: search, eight room buttons, then sampling with the stop button (on a
      // fresh page: beside the one-click review, still waiting for its transcript, a sampling is
      // refused)
      await close();
      ({ page, close } = await load(stored, theme));
      await page.evaluate(() => document.getElementById('mdlCompetitor').classList.remove('hidden'));
      await page.fill('#compKw', '山野行');
      await page.press('#compKw', 'Enter');
      await page.waitForFunction(() => document.querySelectorAll('#compResults button').length > 0, null, { timeout: 60000 });
      const list = await page.evaluate(() => {
        const box = document.querySelector('#mdlCompetitor .modal-box').getBoundingClientRect();
        const buttons = [...document.querySelectorAll('#compResults button')];
        return {
          labels: buttons.map((b) => b.textContent),
          inside: buttons.every((b) => {
            const r = b.getBoundingClientRect();
            return r.left >= box.left && r.right <= box.right && r.width > 0;
          }),
          stat: document.getElementById('compStat').textContent,
        };
      });
      assert.equal(list.labels.length, 8);
      assert.equal(list.labels[1], '直播间 732000');
      assert.ok(list.inside, 'the room buttons stay inside the dialog');
      assert.equal(list.stat, '搜到 12 个直播间，点一个开始监控');
      await page.screenshot({ path: join(shots, `competitor-rooms-${theme}.png`) });

      await page.click('#compResults button');
      await page.waitForFunction(() => /^监控中 · 已采 1 个样本/.test(document.getElementById('compStat').textContent), null, { timeout: 60000 });
      assert.equal(await page.isVisible('#btnCompStop'), true);
      assert.equal(await page.isVisible('#compResults'), false);
      await page.screenshot({ path: join(shots, `competitor-sampling-${theme}.png`) });
      await page.click('#btnCompStop');
      await page.waitForFunction(() => document.getElementById('fTranscript').value.startsWith('复盘 竞品「山野行户外旗舰店 · 第 1 号直播间 」直播监控报告\n监控时段 12:00 ~ 12:00'));
      assert.equal(await page.isVisible('#mdlCompetitor'), false);
    } finally {
      await close();
    }
  });
}

// The transcript the capture brings back is the page's login and menu words: the pull step fails,
// and its row keeps the sentence after the notice has gone.
const MENU = '登录 扫码 密码 验证码 首页 设置 帮助中心 客服 搜索 '.repeat(4);
const LOGIN_WALL = '取数失败：读到的是页面上的登录/菜单文字，不是直播数据——请先在弹出的页面里登录，再试一次。';

for (const [theme, stored] of [
  ['light', {}],
  ['dark', { velkor_theme: 'dark' }],
]) {
  test(`a failed step keeps its sentence on the step card (${theme})`, async () => {
    const { page, close } = await load(stored, theme, MENU);
    try {
      await page.click('#chipReplay');
      await page.waitForFunction(() => document.querySelector('.step-item .step-why')?.textContent);
      // the notice fades; the sentence stays beside the ✕
      await page.waitForFunction(() => !document.getElementById('alertBox').classList.contains('show'), null, { timeout: 60000 });
      const row = await page.evaluate(() => {
        const item = document.querySelector('.step-item:has(.step-why)');
        const why = item.querySelector('.step-why');
        const box = document.querySelector('.step-list').getBoundingClientRect();
        const r = why.getBoundingClientRect();
        return {
          label: item.querySelector('.step-tx').textContent,
          icon: item.querySelector('.step-ic').textContent,
          why: why.textContent,
          inside: r.left >= box.left && r.right <= box.right && r.height > 0,
        };
      });
      assert.deepEqual([row.label, row.icon, row.why], ['拉直播记录', '✕', LOGIN_WALL]);
      assert.ok(row.inside, 'the sentence wraps inside the card');
      assert.equal(await page.isEnabled('#chipReplay'), true, 'the one-click review can start again');
      await page.screenshot({ path: join(shots, `pipeline-step-failed-${theme}.png`) });
    } finally {
      await close();
    }
  });
}

// The studio workbench inside the built page in headless Chromium, in both themes: the three steps
// as a seller goes through them (images, storyboard, voice and render) over a fake bridge, with
// screenshots of each step and checks of the layout that the theme tokens drive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { execFileSync } from 'node:child_process';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'dist');
const shots = join(root, 'out', 'screenshots');
const pics = mkdtempSync(join(tmpdir(), 'velkor-studio-pics-'));

const REPLY = JSON.stringify({
  scenes: [
    { img: 1, dur: 3, sub: '下雨天通勤也不怕湿', motion: 'in', hook: '一件顶三件', hookSub: '通勤党看过来' },
    { img: 2, dur: 4, sub: '三合一可拆内胆，春秋冬都能穿，一件衣服就够了真的', motion: 'left' },
    { img: 3, dur: 3, sub: '实测淋水 10 分钟不透', motion: 'up' },
    { img: 1, dur: 2.5, sub: '点下方小黄车', motion: 'out' },
  ],
});

// Runs in the page before its module.
function installFakeBridge({ theme, base, reply }) {
  localStorage.setItem('velkor_theme', theme);
  const listeners = new Map();
  const emit = (event, payload) => (listeners.get(event) || []).forEach((cb) => cb(payload));
  let pid = 700;
  const runs = {
    render: [
      { t: 'stage', pct: 0.5, msg: '合成中…（共 4 镜）' },
      {
        t: 'done',
        result: {
          outputs: [{ file: '01_三合一冲锋衣.mp4', durationSec: 12.5, sizeBytes: 4321000 }],
          deliveryDir: '/home/u/Desktop/岚舟成片/ST-1213-abc',
          verify: { warnings: ['第 2 镜字幕 25 字，偏长，可能折成两行'] },
          prep: { cutout: false, n: 0 },
          tts: { enabled: true, n: 4, adjustedScenes: [2] },
        },
      },
    ],
    env: [{ t: 'done', result: { ffmpeg: true, rembg: false, notes: [] } }],
  };
  window.__calls = [];
  window.__VELKOR_IPC__ = {
    invoke(name, args) {
      window.__calls.push({ name, args });
      const answers = {
        'plugin:app|version': '0.7.41',
        'plugin:secrets|get': args && args.key === 'velkor_token' ? 'tok-1' : null,
        'plugin:secrets|set': { persistent: true, store: 'file' },
        'plugin:dialog|open': ['/home/u/图片/p1.png', '/home/u/图片/p2.png', '/home/u/图片/p3.png'],
        llm_chat_stream: reply,
        clip_write: '/data/clip/x',
        clip_root: '/data/clip',
      };
      if (name === 'clip_spawn') {
        const p = String(++pid);
        setTimeout(() => (runs[args.args[0]] || []).forEach((r) => emit('clip-log', [p, JSON.stringify(r)])), 30);
        return Promise.resolve(p);
      }
      return name in answers ? Promise.resolve(answers[name]) : Promise.resolve(null);
    },
    listen(event, cb) {
      listeners.set(event, [...(listeners.get(event) || []), cb]);
      return Promise.resolve(() => {});
    },
    fileUrl: (path) => base + '/pics/' + path.split('/').pop(),
  };
}

let server;
before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is built (node tools/build-web.mjs)');
  const routes = {};
  for (const [k, src] of [
    [1, 'testsrc2=size=600x800'],
    [2, 'color=c=0x3b6ea5:s=600x800'],
    [3, 'color=c=0xd98c3a:s=800x600'],
  ]) {
    const file = join(pics, `p${k}.png`);
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i', src, '-frames:v', '1', file]);
    routes[`/pics/p${k}.png`] = (req, res) => res.writeHead(200, { 'content-type': 'image/png' }).end(readFileSync(file));
  }
  server = await serveStatic(dist, routes);
  mkdirSync(shots, { recursive: true });
});
after(() => {
  server?.close();
  rmSync(pics, { recursive: true, force: true });
});

for (const theme of ['light', 'dark']) {
  test(`the studio's three steps as a seller sees them, ${theme}`, async () => {
    const { page, errors, close } = await openPage();
    try {
      await page.emulateMedia({ colorScheme: theme });
      await page.setViewportSize({ width: 1100, height: 820 });
      await page.addInitScript(installFakeBridge, { theme, base: server.url, reply: REPLY });
      await page.goto(`${server.url}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
      await page.click('#btnStudio');
      await page.waitForSelector('#mdlStudio:not(.hidden) #stName');
      const shot = async (name) => {
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(shots, `studio-${name}-${theme}.png`) });
      };
      const token = (name) =>
        page.evaluate((n) => {
          const probe = document.createElement('div');
          document.body.append(probe);
          probe.style.color = `var(${n})`;
          const c = getComputedStyle(probe).color;
          probe.remove();
          return c;
        }, name);

      // step 1
      assert.equal(await page.textContent('#stGuard'), '⚠ 先填商品名——补上就能进下一步');
      await page.fill('#stName', '三合一冲锋衣');
      await page.click('.st-add');
      await page.waitForFunction(() => document.querySelectorAll('#stThumbs .st-tile img').length === 3);
      await page.waitForFunction(() => [...document.querySelectorAll('#stThumbs img')].every((i) => i.complete && i.naturalWidth > 0));
      await page.click('#stMore .st-fold-head');
      await page.fill('#stPrice', '359 到手');
      await page.mouse.move(5, 5);
      // the move and delete bar shows only under the pointer
      await page.waitForFunction(() => [...document.querySelectorAll('.st-bar')].every((b) => getComputedStyle(b).opacity === '0'));
      const look1 = await page.evaluate(() => {
        const r = (n) => n.getBoundingClientRect();
        const box = document.querySelector('.modal-studio');
        const tile = document.querySelector('.st-tile');
        return {
          box: Math.round(r(box).width),
          tile: Math.round((r(tile).height / r(tile).width) * 100) / 100,
          guardShown: getComputedStyle(document.getElementById('stGuard')).display !== 'none',
          bodyScrolls: getComputedStyle(document.getElementById('studioBody')).overflowY,
          locked: getComputedStyle(document.body).overflow,
        };
      });
      assert.deepEqual(look1, { box: 860, tile: 1.33, guardShown: false, bodyScrolls: 'auto', locked: 'hidden' });
      await page.hover('#stThumbs .st-tile:nth-child(2)');
      await page.waitForFunction(() => getComputedStyle(document.querySelectorAll('.st-bar')[1]).opacity === '1');
      await shot('1-product');

      // step 2
      await page.click('text=下一步 · 生成分镜脚本');
      await page.click('#btnStScript');
      await page.waitForSelector('#stScenes .st-scene');
      assert.equal(await page.textContent('#stEditHint'), '共 4 镜 · 约 12.5 秒');
      const look2 = await page.evaluate(() => {
        const rows = [...document.querySelectorAll('.st-scene')];
        const mini = rows[0].querySelector('.st-mini').getBoundingClientRect();
        return {
          no: getComputedStyle(rows[0].querySelector('.st-no')).color,
          mini: [Math.round(mini.width), Math.round(mini.height)],
          line: rows[0].querySelector('.st-line').getBoundingClientRect().width >= 180,
          over: getComputedStyle(rows[1].querySelector('.st-count')).color,
          counts: rows.map((r) => r.querySelector('.st-count').textContent),
        };
      });
      assert.equal(look2.no, await token('--accent'));
      assert.deepEqual(look2.mini, [40, 54]);
      assert.equal(look2.line, true);
      assert.equal(look2.over, await token('--block'));
      assert.deepEqual(look2.counts, ['9字', '24字', '12字', '6字']);
      await shot('2-script');

      // step 3
      await page.click('text=下一步 · 出片');
      await page.click('#stTtsFold .st-fold-head');
      await page.selectOption('#stTtsProv', 'doubao');
      assert.match(await page.inputValue('#stTtsEp'), /^https:\/\/.+\/api\/v1\/tts$/);
      await page.fill('#stTtsKey', 'app:SECRET');
      await page.fill('#stTtsVoice', 'zh_female_1');
      await page.click('#btnStRender');
      await page.waitForFunction(() => document.getElementById('stRStatus').textContent.startsWith('完成'));
      assert.equal(await page.textContent('#stSum'), '共 4 镜 · 约 12.5 秒 · 抠图 关 · 配音 开（豆包）');
      const look3 = await page.evaluate(() => ({
        status: getComputedStyle(document.getElementById('stRStatus')).color,
        warn: getComputedStyle(document.getElementById('stWarn')).color,
        outs: document.getElementById('stOuts').textContent,
        list: window.__calls.find((c) => c.name === 'clip_write').args.content,
        envs: window.__calls.find((c) => c.name === 'clip_spawn').args.envs,
      }));
      assert.equal(look3.status, await token('--pass'));
      assert.equal(look3.warn, await token('--debt'));
      assert.equal(look3.outs, '第 2 镜的配音比画面长一点，已自动把画面撑长——话是完整的，放心用01_三合一冲锋衣.mp412.5s · 4.3MB · 1080×1920打开目录');
      assert.ok(!look3.list.includes('SECRET'));
      assert.deepEqual(look3.envs, ['VELKOR_TTS_APIKEY=app:SECRET']);
      await shot('3-render');
      // Escape closes the workbench and releases the page
      await page.keyboard.press('Escape');
      await page.waitForSelector('#mdlStudio.hidden', { state: 'attached' });
      assert.equal(await page.evaluate(() => document.body.classList.contains('velkor-lock')), false);
      assert.deepEqual(unexpectedErrors(errors), []);
    } finally {
      await close();
    }
  });
}

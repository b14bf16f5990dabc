// The chat in headless Chromium: the real page and styles, with the chat's entry points exposed
// by a test bundle (the send action belongs to the review run), over a fake bridge whose model
// streams its replies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { build } from 'esbuild';
import { openPage, serveStatic } from './lib/chromium.mjs';
import { unexpectedErrors } from '../web/lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'dist');
const shots = join(root, 'out', 'screenshots');
let server;
let dir;

before(async () => {
  assert.ok(existsSync(join(dist, 'index.html')), 'dist/ is built (node tools/build-web.mjs)');
  dir = mkdtempSync(join(tmpdir(), 'velkor-chat-'));
  const entry = [
    `import ${JSON.stringify(join(root, 'web/main.js'))};`,
    `import { sendChat } from ${JSON.stringify(join(root, 'web/chat/chat.js'))};`,
    `import { startDiagnosis } from ${JSON.stringify(join(root, 'web/chat/diagnosis.js'))};`,
    `import { userBubble } from ${JSON.stringify(join(root, 'web/chat/view.js'))};`,
    'window.__chat = { sendChat, startDiagnosis, userBubble };',
  ].join('\n');
  await build({
    stdin: { contents: entry, resolveDir: root, loader: 'js' },
    bundle: true,
    format: 'esm',
    target: ['es2022'],
    outfile: join(dir, 'chat.js'),
    define: { __VELKOR_SERVICE_HOST__: JSON.stringify('https://svc.invalid') },
    logLevel: 'warning',
  });
  const page = readFileSync(join(dist, 'index.html'), 'utf8').replace('/assets/index-BVkTJMUD.js', '/chat.js');
  const bundle = readFileSync(join(dir, 'chat.js'));
  // the page and the test bundle; fonts and the rest from dist/
  server = await serveStatic(dist, {
    '/index.html': (req, res) => res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(page),
    '/chat.js': (req, res) => res.writeHead(200, { 'content-type': 'text/javascript; charset=utf-8' }).end(bundle),
  });
  mkdirSync(shots, { recursive: true });
});
after(async () => {
  await server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// Runs in the page before its module: a token, and a model that streams each queued reply in
// small pieces (reasoning first when the reply has some).
function installFakeBridge(stored) {
  const listeners = new Map();
  const calls = [];
  window.__calls = calls;
  window.__replies = [];
  const emit = (event, payload) => (listeners.get(event) ?? []).forEach((cb) => cb(payload));
  window.__VELKOR_IPC__ = {
    async invoke(name, args) {
      calls.push({ name, args });
      switch (name) {
        case 'plugin:app|version':
          return '0.7.41';
        case 'plugin:secrets|get':
          return args.key === 'velkor_token' ? 'tok-1' : null;
        case 'plugin:secrets|info':
          return { store: 'file', path: '/tmp/secrets.json' };
        case 'diag_list':
          return [JSON.stringify({ t: Date.now() - 86400000 * 7, problem: '直播间没量', layer: 'language', resolution: '先把「没量」拆成场观和停留', actions: ['对比近 7 场场观'] })];
        case 'append_event_log':
        case 'journal_append':
        case 'artifact_write':
          return null;
        case 'llm_chat_stream': {
          const { reasoning = '', content } = window.__replies.shift();
          for (const [kind, text] of [['reasoning', reasoning], ['content', content]]) {
            for (let i = 0; i < text.length; i += 7) {
              await new Promise((r) => setTimeout(r, 5));
              emit('llm-delta', { callId: args.callId, kind, delta: text.slice(i, i + 7) });
            }
          }
          return content;
        }
        default:
          throw `Command ${name} not found`;
      }
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(cb);
      return Promise.resolve(() => {});
    },
  };
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
}

const REPLY = {
  reasoning: '用户问的是场观下滑，先确认口径，再给能做的动作。',
  content: [
    '**先说结论**：场观掉了不一定是限流，先看停留和互动。',
    '',
    '### 建议先看三个数',
    '1. 平均停留时长',
    '2. 点击商品率',
    '- 第一分钟流失（对比 `近7场`）',
    '',
    '> 数字以罗盘为准，我不编数据。',
    '[打开:混剪]',
  ].join('\n'),
};

for (const theme of ['light', 'dark']) {
  test(`a chat turn and the diagnosis opening, ${theme}`, async () => {
    const { page, errors, close } = await openPage();
    try {
      await page.emulateMedia({ colorScheme: theme });
      await page.setViewportSize({ width: 1100, height: 760 });
      await page.addInitScript(installFakeBridge, { velkor_theme: theme });
      await page.goto(`${server.url}/index.html`);
      await page.waitForFunction(() => document.documentElement.dataset.secrets === '1');
      await page.evaluate(() => document.fonts.ready);
      // the deep switch sits in the composer's tools, beside the model chip
      assert.equal(await page.textContent('#deepModeToggle'), '深度');
      assert.equal(await page.isChecked('#deepModeToggle input'), false);
      await page.evaluate(async (reply) => {
        window.__replies.push(reply);
        window.__chat.userBubble('场观比上周掉了一半，是不是被限流了？');
        await window.__chat.sendChat('场观比上周掉了一半，是不是被限流了？');
      }, REPLY);
      const card = page.locator('#chatBody .msg.report').last();
      assert.equal(await card.locator('h3').textContent(), '建议先看三个数');
      assert.equal(await card.locator('strong').first().textContent(), '先说结论');
      assert.equal(await card.locator('code').textContent(), '近7场');
      assert.ok(!(await card.textContent()).includes('[打开'));
      assert.equal(await card.locator('.think-box summary').textContent(), `已深度思考 · ${REPLY.reasoning.length} 字`);
      await page.evaluate(() => window.__chat.startDiagnosis());
      await page.waitForFunction(() => document.querySelectorAll('#chatBody .msg.report').length === 2);
      await page.click('#deepModeToggle');
      assert.equal(await page.evaluate(() => localStorage.getItem('ve_deep_mode')), '1');
      await page.screenshot({ path: join(shots, `chat-${theme}.png`) });
      assert.deepEqual(unexpectedErrors(errors), []);
    } finally {
      await close();
    }
  });
}

// The chat and the deep agent at everyday sizes, in headless Chromium: one streamed-card draw of a
// 20,000-character reply (markers out, Markdown built as nodes), the search tool over 500 saved
// items and 200 history entries (the data taken as a deep run takes it), and one thinking step's
// replay (path, render, estimate) of a conversation at the compaction threshold (about 44,000
// characters in 10 tool turns of 2 calls). Prints the median and the worst of 25 runs after 3
// warm-up runs; exits non-zero when a median is over 50 ms.
//   node bench/chat_agent_bench.mjs
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from '../tests/browser/lib/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const BUDGET_MS = 50;

const server = await serveStatic(root, { '/favicon.ico': (req, res) => res.writeHead(204).end() });
const { page, close } = await openPage();
let rc = 0;
try {
  await page.addInitScript(() => {
    const words = ['主播', '讲解', '退货', '政策', '场观', '停留', '点击', '成交', '转化', '福袋', '上新', '价格', '优惠', '库存'];
    const text = (n, seed) => {
      let s = '';
      for (let i = 0; s.length < n; i++) s += words[(i * 5 + seed * 3 + (i >> 3)) % words.length] + (i % 40 === 39 ? '\n' : '');
      return s;
    };
    const hist = Array.from({ length: 200 }, (_, i) => ({ id: 'h' + i, title: `第${i}场复盘`, t: 1.7e12 + i * 86400000, body: text(6000, i) }));
    localStorage.setItem('ve_hist', JSON.stringify(hist));
    const assets = Array.from({ length: 500 }, (_, i) => ({
      id: `art:r_${i}:transcript`,
      kind: 'review_transcript',
      title: '复盘逐字稿',
      run_id: 'r_' + i,
      name: 'transcript',
      updated: 1.7e12 + i * 3600000,
      text: text(8000, i),
    }));
    window.__VELKOR_IPC__ = {
      invoke: (name) => {
        if (name === 'plugin:app|version') return Promise.resolve('0.7.41');
        if (name === 'asset_scan') return Promise.resolve(assets);
        if (name === 'journal_list') return Promise.resolve([]);
        if (name === 'clip_read') return Promise.resolve('');
        return Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => {}),
    };
  });
  await page.goto(`${server.url}/web/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
  const result = await page.evaluate(async () => {
    const { parseMarkers } = await import('/web/chat/markers.js');
    const { renderMarkdownInto } = await import('/web/core/markdown.js');
    const { loadRecordLists } = await import('/web/history/store.js');
    const { prepareToolData, buildTools, executeTool } = await import('/web/agent/tools.js');
    const loop = await import('/web/agent/loop.js');
    const stats = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return { median: s[s.length >> 1], worst: s[s.length - 1] };
    };
    const time = async (fn) => {
      const out = [];
      for (let i = 0; i < 28; i++) {
        const t0 = performance.now();
        await fn();
        const t1 = performance.now();
        if (i >= 3) out.push(t1 - t0);
      }
      return stats(out);
    };
    // one draw of the streamed card
    let reply = '';
    for (let i = 0; reply.length < 20000; i++) reply += (i % 9 === 0 ? '### 小节 ' + i : i % 3 ? '- 要点 **加粗** 和 `代码` ' + i : '普通一行说明文字，带数字 1,234 人') + '\n';
    reply += '[打开:复盘]';
    const target = document.createElement('div');
    document.getElementById('chatBody').appendChild(target);
    const draw = await time(() => renderMarkdownInto(target, parseMarkers(reply).clean));
    // the search tool (the data prepared once, as a run does)
    loadRecordLists();
    const data = await prepareToolData();
    const tools = buildTools(data);
    let hits = '';
    const search = await time(async () => {
      hits = (await executeTool(tools, 'search_corpus', { query: '退货 福袋' }, data)).data;
    });
    // one thinking step's replay at the compaction threshold
    const tree = loop.createTree({ runId: 'a_bench' });
    loop.appendEntry(tree, loop.newEntry('user', null, { text: '帮我看看最近几场' }));
    for (let turn = 0; turn < 10; turn++) {
      loop.appendEntry(tree, loop.newEntry('assistant', tree.activeLeaf, { text: '我查一下。<tool_call>{"name":"read_memory","arguments":{}}</tool_call>', visible: '我查一下。', calls: [] }));
      for (let c = 0; c < 2; c++) {
        loop.appendEntry(tree, loop.newEntry('tool_call', tree.activeLeaf, { callId: 't' + c, name: 'read_memory', arguments: {} }));
        loop.appendEntry(tree, loop.newEntry('tool_result', tree.activeLeaf, { callId: 't' + c, name: 'read_memory', ok: true, data: '记'.repeat(2000) }));
      }
    }
    let tokens = 0;
    const replay = await time(() => {
      tokens = loop.estimateTokens(loop.renderEntries(loop.replayContext(tree).entries));
      loop.findCutPoint(loop.replayContext(tree).entries, 12000);
    });
    return { draw, search, replay, replyChars: reply.length, hitLines: hits.split('\n').length, tokens };
  });
  const line = (name, s) => `${name}: median ${s.median.toFixed(2)} ms, worst ${s.worst.toFixed(2)} ms`;
  console.log(`streamed card draw (${result.replyChars} chars): ` + line('', result.draw).slice(2));
  console.log(`search tool (500 items + 200 entries, ${result.hitLines} lines): ` + line('', result.search).slice(2));
  console.log(`replay at ${result.tokens} estimated tokens (plus the cut point): ` + line('', result.replay).slice(2));
  for (const s of [result.draw, result.search, result.replay]) if (s.median > BUDGET_MS) rc = 1;
} finally {
  await close();
  await server.close();
}
process.exit(rc);

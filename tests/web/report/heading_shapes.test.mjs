// Heading lines as models write them, through every use of a report: the view (head, judgments,
// next actions, evidence, word candidates), the action ledger, the share image and spreadsheet
// data (through the view's own buttons), the evening message and the memory. Each row is a whole
// report; what a row does not say it expects is the outline's plain reading.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, until } from '../lib/page.mjs';
import { messageActions } from '../lib/recording_model.mjs';
import { showReportDocument } from '../../../web/report/view.js';
import { storeActionItems } from '../../../web/ledger/card.js';
import { runNightlyReview } from '../../../web/nightly/logic.js';
import { memoryFromReview } from '../../../web/history/store.js';
import '../../../web/resume/index.js';

const CONCLUSION = '开场讲价让留人变好。';
const JUDGMENT = '开场三十秒报到手价，停留变长';
const ACTION_LINE = '【负责人：运营】上架新款；验证：次日看点击率';
const COMPLIANCE = '- 「神价」(B) 出现 2 次';

// The outline's six sections; `h` replaces a section's heading line (or its whole part, heading
// and body, when the value holds a line break), `before` comes first, `mark` is the heading marks.
function report({ h = {}, before = [], mark = '###' } = {}) {
  const part = (name, body) => {
    const own = h[name];
    if (own === undefined) return [`${mark} ${name}`, ...body];
    return own.includes('\n') ? own.split('\n') : [own, ...body];
  };
  return [
    ...before,
    ...part('一句话结论', [CONCLUSION]),
    ...part('三判断', [`1. ${JUDGMENT}`]),
    ...part('主播对比', ['- 无历史锚点']),
    ...part('合规红线', [COMPLIANCE]),
    ...part('行动项', [`- ${ACTION_LINE}`]),
    ...part('缺口', ['- 没有退款数据']),
  ].join('\n');
}

const PLAIN = {
  title: CONCLUSION,
  judgments: [JUDGMENT],
  actions: ['上架新款'],
  lines: [ACTION_LINE],
  compliance: COMPLIANCE,
  memoryCompliance: COMPLIANCE,
  candidates: ['「神价」(B)'],
  prose: [],
};

const ROWS = [
  // decorations after a name: skipped, the section's text is under the heading
  { name: 'conclusion with an emoji', reply: report({ h: { 一句话结论: '### 一句话结论 🎯' } }) },
  { name: 'conclusion with "/ 本场"', reply: report({ h: { 一句话结论: '### 一句话结论 / 本场' } }) },
  { name: 'conclusion with a dash note', reply: report({ h: { 一句话结论: '### 一句话结论 —— 先给答案' } }) },
  { name: 'judgments with an emoji', reply: report({ h: { 三判断: '### 三判断 📊' } }) },
  { name: 'actions with "/ 下一场"', reply: report({ h: { 行动项: '### 行动项 / 下一场' } }) },
  // a name followed by a mark that is no part of a word heads its section
  { name: 'actions with a bracket note', reply: report({ h: { 行动项: '### 行动项【待人工确认】' } }) },
  { name: 'actions glued to "/"', reply: report({ h: { 行动项: '### 行动项/下一场' } }) },
  { name: 'actions glued to an emoji', reply: report({ h: { 行动项: '### 行动项📌' } }) },
  { name: 'compliance glued to an emoji', reply: report({ h: { 合规红线: '### 合规红线⚠️' } }) },
  // the compliance section is read with its heading's note
  {
    name: 'compliance found nothing, said in the heading',
    reply: report({ h: { 合规红线: '### 合规红线（未发现）\n- 无' } }),
    compliance: '- 无',
    memoryCompliance: null,
    candidates: [],
  },
  {
    name: 'compliance found nothing, said after a colon',
    reply: report({ h: { 合规红线: '### 合规红线：未发现' } }),
    compliance: '未发现\n' + COMPLIANCE,
    memoryCompliance: null,
  },
  // the shapes read right before: the conclusion after a colon, check sections, rules, "清单"
  {
    name: 'conclusion on its heading line after a colon',
    reply: report({ h: { 一句话结论: '### 一句话结论：开场讲价让留人变好\n---' } }),
    title: '开场讲价让留人变好',
  },
  {
    name: 'conclusion after an emoji and a colon',
    reply: report({ h: { 一句话结论: '### 一句话结论 🎯：开场讲价让留人变好\n---' } }),
    title: '开场讲价让留人变好',
  },
  {
    name: "last time's check sections and a list heading before the actions",
    reply: report({
      before: ['### 上场行动项核验', '- 上场说的到手价口播：已验收', '### 行动项核验', '- 福袋节奏：未达标，滚入本场', '### 行动项清单', '- 打印话术表'],
    }),
    prose: ['上场行动项核验', '行动项核验', '行动项清单'],
  },
  {
    name: 'rules between and inside sections',
    reply: report({ h: { 三判断: `### 三判断\n---\n1. ${JUDGMENT}\n* * *`, 行动项: `### 行动项\n- ${ACTION_LINE}\n___` } }),
  },
  // the heading levels a model writes
  { name: '"#" headings', reply: report({ mark: '#' }) },
  { name: '"##" headings', reply: report({ mark: '##' }) },
  { name: '"####" headings', reply: report({ mark: '####' }) },
];

let page;
const written = [];
beforeEach(() => {
  written.length = 0;
  page = openPage({
    handlers: {
      'plugin:opener|open_url': () => null,
      clip_write: ({ rel, content }) => {
        if (rel.endsWith('.json')) written.push(JSON.parse(content));
        return `/data/clip/${rel}`;
      },
      clip_root: () => '/data/clip',
      report_render: ({ args }) => JSON.stringify({ t: 'done', result: { out: args.at(-1) } }),
    },
  });
});
afterEach(() => closePage());

const texts = (root, sel) => [...root.querySelectorAll(sel)].map((n) => n.textContent);

async function eveningMessage(reply) {
  let message = null;
  const result = await runNightlyReview({
    now: new Date(2026, 9, 19, 22, 0, 5),
    getLatestTranscript: () => ({ date: '2026-10-19', transcript: '主播阿舟 开场讲价', sessionMeta: {} }),
    buildEvidence: () => '证据',
    llmReview: () => reply,
    llmFalsify: () => 'Verdict: PASS',
    deliver: (text) => {
      message = text;
    },
  });
  assert.equal(result.status, 'delivered');
  return message;
}

test('every heading shape is read alike by the view, the ledger, the exports, the evening message and the memory', async () => {
  for (const row of ROWS) {
    const want = { ...PLAIN, ...row };
    const at = want.name;

    // the view
    const view = showReportDocument(want.reply, { tag: 'PASS', text: 'ok' });
    const doc = view.root;
    assert.equal(doc.querySelector('.rd-title')?.textContent ?? null, want.title, at);
    assert.deepEqual(texts(doc, '.rd-judge .j-text'), want.judgments, at);
    const actionTexts = [...doc.querySelectorAll('.rd-action .a-text')].map((n) =>
      [...n.childNodes].filter((x) => !x.classList?.contains('a-verify')).map((x) => x.textContent).join(''),
    );
    assert.deepEqual(actionTexts, want.actions, at);
    const evidence = [...doc.querySelectorAll('.rd-ev')].find((d) => d.querySelector('summary .ev-label')?.textContent === '合规红线');
    assert.equal(evidence?.querySelector('.ev-body').textContent.replace(/\s+/g, ''), want.compliance.replace(/^- /gm, '• ').replace(/\s+/g, ''), at);
    assert.deepEqual(texts(doc, '.rd-cand > span'), want.candidates, at);
    // below the outline's parts only the sections of other headings, nothing of a heading line
    assert.deepEqual(texts(doc, '.rd-prose h3'), want.prose, at);
    if (!want.prose.length) assert.equal(doc.querySelector('.rd-prose'), null, at);

    // the ledger, in the report's order (it keeps the newest first)
    localStorage.removeItem('ve_actions');
    storeActionItems(want.reply, 'PASS', { transcript: '', record: null });
    const ledger = JSON.parse(localStorage.getItem('ve_actions') ?? '[]').map((a) => a.content);
    assert.deepEqual(ledger.reverse(), want.actions, at);

    // the share image's and the spreadsheet's data, through the view's own buttons
    written.length = 0;
    for (const [label, n] of [
      ['生成分享图', 1],
      ['导出 Excel', 2],
    ]) {
      [...doc.querySelectorAll('.rd-bar button')].find((b) => b.textContent === label).click();
      await until(() => written.length === n, `${at}: ${label}`);
    }
    for (const data of written) {
      assert.equal(data.conclusion, want.title, at);
      assert.deepEqual(data.judgments, want.judgments, at);
      assert.deepEqual(data.actions, want.lines, at);
    }
    doc.remove();

    // the evening message
    const message = await eveningMessage(want.reply);
    assert.equal(message.split('\n')[0], `【晚间复盘 2026-10-19】${want.title}`, at);
    assert.deepEqual(messageActions(message), want.actions, at);

    // the memory
    const memory = memoryFromReview('', want.reply, 'full', 1, { backendText: '', meta: null });
    assert.deepEqual(memory.find((e) => e.kind === 'behavior')?.content, '值得复用: ' + want.title, at);
    assert.equal(memory.find((e) => e.kind === '合规')?.content ?? null, want.memoryCompliance, at);
  }
});

// A model that writes its report with other headings than the outline's "###", or with none: the
// one-click review through the page's own controls shows the report's text under a done step, and
// its action items reach the ledger.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { activeWork } from '../../../web/core/work.js';
import { provide } from '../../../web/app/features.js';
import { mountApp } from '../../../web/app/mount.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { VERIFY_PROMPT, SCORE_PROMPT } from '../../../web/review/prompts.js';
import { loadRecordLists, getHistory } from '../../../web/history/store.js';
import { renderHistoryList, clearCurrentHistory } from '../../../web/history/list.js';
import { resetReview } from '../../../web/run/review.js';
import { resetSteps } from '../../../web/pipeline/steps.js';
import { oneClickReplay, pickSession } from '../../../web/pipeline/replay.js';
import { analyze } from '../../../web/composer/send.js';
const OFF_OUTLINE = '这份报告没有按固定提纲分节，下面是模型写出的原文。';

const TRANSCRIPT = '2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。';

// The outline's sections under "##", with a "###" sub-heading inside the judgments.
const TWO_MARKS = [
  '# 阿舟 10-19 复盘',
  '## 一句话结论',
  '开场讲价让留人变好，福袋后掉人。',
  '## 三判断',
  '### 留人',
  '1. 开场三十秒报到手价，停留变长',
  '2. 福袋结束后掉人一半',
  '## 主播对比',
  '- 无历史锚点',
  '## 合规红线',
  '- 未发现',
  '## 行动项',
  '- 【负责人：运营】上架新款；验证：次日看点击率',
  '- 【负责人：主播】福袋后十分钟再讲一次价格；验证：下场福袋后停留不降',
  '## 缺口',
  '- 没有退款数据',
].join('\n');

// No heading at all: the model answered in plain paragraphs.
const NO_HEADINGS = [
  '这场开场讲价让留人变好，但福袋结束后掉人一半。',
  '',
  '建议下一场福袋后十分钟再讲一次价格，并且上架新款。',
].join('\n');

let page;
const $ = (id) => page.document.getElementById(id);

beforeEach(async () => {
  page = openPage({ handlers: { stop_capture: () => null } });
  resetGateway();
  resetReview();
  resetSteps();
  loadRecordLists();
  await setSecret('apiKey', 'sk-own');
  loadModelSettings();
  provide({ analyze, oneClickReplay, pickSession, clearCurrentHistory, renderHistoryList });
  mountApp();
});
afterEach(() => {
  resetSteps();
  resetGateway();
  closePage();
});

function model(report) {
  const handler = async (args) => {
    if (args.system.startsWith(VERIFY_PROMPT)) return 'Verdict: PASS\n站得住。';
    if (args.system.startsWith(SCORE_PROMPT)) return '人话: 8/50（黑话 1 · 句长 2 · 不直接 2 · 冗余 2 · AI味 1）';
    return report;
  };
  page.bridge.handlers.llm_chat_stream = handler;
  page.bridge.handlers.llm_chat = handler;
}

// The one-click review of the text in the box, through the home chip; waits until it is done.
async function oneClick(text) {
  $('fTranscript').value = text;
  $('chipReplay').click();
  await flush();
  await until(() => !activeWork() && $('btnAnalyze').title !== '复盘中…', 'the review done');
  await flush();
}

const stepIcon = (label) =>
  [...page.document.querySelectorAll('.step-item')].find((r) => r.querySelector('.step-tx').textContent === label)?.querySelector('.step-ic').textContent;
const texts = (doc, sel) => [...doc.querySelectorAll(sel)].map((n) => n.textContent);

test('a report under "##" headings, or under none, is shown with its text under the done step', async () => {
  const cases = [
    {
      name: '"##" headings',
      reply: TWO_MARKS,
      title: '开场讲价让留人变好，福袋后掉人。',
      judgments: ['留人', '开场三十秒报到手价，停留变长', '福袋结束后掉人一半'],
      owners: ['负责人：运营', '负责人：主播'],
      evidence: ['主播对比', '合规红线', '这场没看到的数据'],
      ledger: ['上架新款', '福袋后十分钟再讲一次价格'],
      offOutline: false,
    },
    {
      name: 'no headings',
      reply: NO_HEADINGS,
      title: null,
      judgments: [],
      owners: [],
      evidence: [],
      ledger: [],
      offOutline: true,
    },
  ];
  for (const c of cases) {
    model(c.reply);
    await oneClick(TRANSCRIPT);
    assert.equal(getHistory()[0].body, c.reply, c.name);
    assert.equal(stepIcon('生成报告'), '✓', c.name);
    assert.equal(stepIcon('独立复核'), '✓', c.name);
    const doc = page.document.querySelector('#chatBody .rd-doc');
    assert.ok(doc, c.name);
    assert.equal(doc.querySelector('.rd-verdict-line .verdict-badge').textContent, 'PASS', c.name);
    // the report's text is on the screen, whatever its headings
    assert.equal(doc.querySelector('.rd-title')?.textContent ?? null, c.title, c.name);
    assert.deepEqual(texts(doc, '.rd-judge .j-text'), c.judgments, c.name);
    assert.deepEqual(texts(doc, '.rd-action .a-owner'), c.owners, c.name);
    assert.deepEqual(texts(doc, '.rd-ev:not(.rd-verify):not(.rd-raw):not(.rd-custom) > summary .ev-label'), c.evidence, c.name);
    assert.equal(doc.querySelector('.rd-off-outline')?.textContent ?? null, c.offOutline ? OFF_OUTLINE : null, c.name);
    const shown = doc.textContent;
    for (const line of c.reply.split('\n').filter((l) => l && !l.startsWith('#'))) {
      const words = line.replace(/^(?:- |\d+\. )/, '').replace(/^【[^】]*】/, '').split('；')[0];
      assert.ok(shown.includes(words), `${c.name}: ${line}`);
    }
    // the action items reach the ledger
    const ledger = JSON.parse(localStorage.getItem('ve_actions') ?? '[]').map((a) => a.content);
    for (const item of c.ledger) assert.ok(ledger.includes(item), `${c.name}: ${item}`);
  }
});

// The outline's conclusion with sections under headings of the model's own; the words said before
// the first heading and under a heading the view does not read stay on the screen.
const MIXED = [
  '好的，下面是这场的复盘。',
  '## 一句话结论',
  '开场讲价留住了人。',
  '## 问题',
  '- 福袋结束后掉人一半',
  '> 评论区问尺码没人回',
  '## 建议',
  '1. 福袋后十分钟再讲一次价格',
].join('\n');
const OUTLINE_PLUS = [
  '### 一句话结论',
  '开场讲价留住了人。',
  '第二句结论：福袋后掉人。',
  '### 三判断',
  '1. 开场三十秒报到手价，停留变长',
  '### 风险',
  '- 库存只剩二十件',
  '### 行动项',
  '- 【负责人：运营】上架新款；验证：次日看点击率',
].join('\n');

test('a reply mixing the outline with headings of its own shows every section it wrote', async () => {
  const cases = [
    { name: '"##" mix', reply: MIXED, title: '开场讲价留住了人。', heads: ['问题', '建议'] },
    { name: '"###" outline plus', reply: OUTLINE_PLUS, title: '开场讲价留住了人。', heads: ['风险'] },
  ];
  for (const c of cases) {
    model(c.reply);
    await oneClick(TRANSCRIPT);
    const doc = page.document.querySelector('#chatBody .rd-doc');
    assert.ok(doc, c.name);
    assert.equal(doc.querySelector('.rd-title')?.textContent, c.title, c.name);
    // the sections under the other headings follow, under their own headings, with no off-outline line
    assert.deepEqual(texts(doc, '.rd-body .rd-prose h3'), c.heads, c.name);
    assert.equal(doc.querySelector('.rd-off-outline'), null, c.name);
    const shown = doc.textContent;
    for (const line of c.reply.split('\n').filter((l) => l && !l.startsWith('#'))) {
      const words = line.replace(/^(?:- |> |\d+\. )/, '').replace(/^【[^】]*】/, '').split('；')[0];
      assert.ok(shown.includes(words), `${c.name}: ${line}`);
    }
  }
});

test('a report with no broadcast, conclusion or figures draws no empty header band', async () => {
  model(NO_HEADINGS);
  await oneClick('开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。'.repeat(3));
  const doc = page.document.querySelector('#chatBody .rd-doc');
  assert.ok(doc);
  assert.equal(doc.querySelector('.rd-head')?.outerHTML ?? null, null);
  assert.equal(doc.firstElementChild.className, 'rd-body');
  assert.ok(doc.querySelector('.rd-prose').textContent.includes('福袋结束后掉人一半'));
});

test('figures the conclusion quotes with thousands separators or a blank before the unit stand whole in the head', async () => {
  model(['### 一句话结论', '前 10 分钟进房 1,234 人，人均停留 1.2 分钟，福袋后掉人。', '### 三判断', '1. 开场讲价有效'].join('\n'));
  await oneClick(TRANSCRIPT);
  const doc = page.document.querySelector('#chatBody .rd-doc');
  assert.ok(doc);
  const figures = [...doc.querySelectorAll('.rd-head .rd-metric')].map((m) => [m.querySelector('.m-label').textContent, m.querySelector('.m-value').textContent]);
  assert.deepEqual(figures, [
    ['进房', '1,234'],
    ['人均停留', '1.2 分钟'],
  ]);
});

// A model that writes its report with other headings than the outline's "###", or with none: the
// one-click review through the page's own controls shows the report's text under a done step, and
// its action items reach the ledger. Every use of a report (the view, the ledger, the share image
// and spreadsheet, the evening message) reads it one way.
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
import { pageState } from '../../../web/core/page_state.js';
import { firstSectionLine, sectionLines } from '../../../web/report/parse.js';
import { parseActionItems } from '../../../web/ledger/actions.js';
import { armNightly, messageActions, nightlyOnce } from '../lib/recording_model.mjs';
import '../../../web/resume/index.js';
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
      // "### 留人" is a sub-heading of the judgments, no judgment of its own
      judgments: ['开场三十秒报到手价，停留变长', '福袋结束后掉人一半'],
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

// Replies as models write them: rules between the sections (with and without blanks), the
// conclusion on its heading line, the outline under "###", "##" and "#", a check of last time's
// items before the report's own, and lines of emoji or punctuation that are content.
const RULED = {
  name: '"###" with rules, the conclusion on its heading line',
  reply: [
    '### 一句话结论：开场讲价让留人变好',
    '---',
    '### 三判断',
    '1. 开场三十秒报到手价，停留变长',
    '2. 福袋结束后掉人一半',
    '3. 📉📉📉',
    '---',
    '### 主播对比',
    '- 无历史锚点',
    '***',
    '### 合规红线',
    '- 未发现',
    '___',
    '### 行动项（2–3 条，全部属「待人工确认」的建议；每条一行，格式：- 【负责人：主播/运营/投放/中控/客服】具体动作；验证：怎么核对做到了）',
    '- 【负责人：运营】上架新款；验证：次日看点击率',
    '- 【负责人：主播】福袋后十分钟再讲一次价格；验证：下场福袋后停留不降',
    '',
    '---',
    '',
    '### 缺口',
    '- 没有退款数据',
  ].join('\n'),
  title: '开场讲价让留人变好',
  judgments: ['开场三十秒报到手价，停留变长', '福袋结束后掉人一半', '📉📉📉'],
  lines: ['【负责人：运营】上架新款；验证：次日看点击率', '【负责人：主播】福袋后十分钟再讲一次价格；验证：下场福袋后停留不降'],
  actions: ['上架新款', '福袋后十分钟再讲一次价格'],
};
const CHECKED_FIRST = {
  name: '"##" with last time\'s check first and spaced rules',
  reply: [
    '## 上场行动项核验',
    '- 上场说的到手价口播：已验收',
    '- 上场说的福袋节奏：未达标，滚入本场',
    '',
    '* * *',
    '',
    '## 一句话结论',
    '福袋太密，讲品太少。',
    '',
    '* * *',
    '',
    '## 三判断',
    '- 讲品时间不到一半',
    '- 福袋每五分钟一轮，停留只靠福袋',
    '- ……',
    '',
    '## 行动项',
    '- 【负责人：主播】每轮福袋之间讲满一款；验证：下场讲品时长过半',
    '- 【负责人：中控】福袋改为十五分钟一轮；验证：后台福袋记录间隔 ≥ 15 分钟',
    '- - -',
    '## 缺口',
    '- 没有分钟级在线数据',
  ].join('\n'),
  title: '福袋太密，讲品太少。',
  judgments: ['讲品时间不到一半', '福袋每五分钟一轮，停留只靠福袋', '……'],
  lines: ['【负责人：主播】每轮福袋之间讲满一款；验证：下场讲品时长过半', '【负责人：中控】福袋改为十五分钟一轮；验证：后台福袋记录间隔 ≥ 15 分钟'],
  actions: ['每轮福袋之间讲满一款', '福袋改为十五分钟一轮'],
};
const ONE_MARK = {
  name: '"#" with the conclusion on its heading line',
  reply: [
    '# 一句话结论：开场讲价让留人变好',
    '___',
    '# 三判断',
    '1. 开场三十秒报到手价，停留变长',
    '2. 福袋结束后掉人一半',
    '___',
    '# 行动项',
    '1. 【负责人：运营】上架新款；验证：次日看点击率',
    '___',
    '# 缺口',
    '- 没有退款数据',
  ].join('\n'),
  title: '开场讲价让留人变好',
  judgments: ['开场三十秒报到手价，停留变长', '福袋结束后掉人一半'],
  lines: ['【负责人：运营】上架新款；验证：次日看点击率'],
  actions: ['上架新款'],
};

const RECORD = { room_id: '7301', start_time: '2026-10-19 19:00:00', end_time: '', title: '' };

test('every use of a report reads it one way: no rule is content, a conclusion on its heading line is the conclusion', async () => {
  const written = [];
  Object.assign(page.bridge.handlers, {
    clip_write: ({ rel, content }) => {
      if (rel.endsWith('.json')) written.push(JSON.parse(content));
      return `/data/clip/${rel}`;
    },
    clip_root: () => '/data/clip',
    report_render: ({ args }) => JSON.stringify({ t: 'done', result: { out: args.at(-1) } }),
  });
  for (const c of [RULED, CHECKED_FIRST, ONE_MARK]) {
    // the readers
    assert.equal(firstSectionLine(c.reply, '一句话结论'), c.title, c.name);
    assert.deepEqual(sectionLines(c.reply, '三判断'), c.judgments, c.name);
    assert.deepEqual(sectionLines(c.reply, '行动项'), c.lines, c.name);
    assert.deepEqual(parseActionItems(c.reply).map((a) => a.content), c.actions, c.name);

    // the view of the one-click review of this broadcast
    localStorage.removeItem('ve_actions');
    model(c.reply);
    pageState.setSessionMeta({ ...RECORD }, TRANSCRIPT);
    await oneClick(TRANSCRIPT);
    const doc = page.document.querySelector('#chatBody .rd-doc');
    assert.ok(doc, c.name);
    assert.equal(doc.querySelector('.rd-title')?.textContent ?? null, c.title, c.name);
    assert.deepEqual(texts(doc, '.rd-judge .j-text'), c.judgments, c.name);
    const actionTexts = [...doc.querySelectorAll('.rd-action .a-text')].map((n) =>
      [...n.childNodes].filter((x) => !x.classList?.contains('a-verify')).map((x) => x.textContent).join(''),
    );
    assert.deepEqual(actionTexts, c.actions, c.name);

    // the ledger, in the report's order (it keeps the newest first)
    const ledger = JSON.parse(localStorage.getItem('ve_actions') ?? '[]').map((a) => a.content);
    assert.deepEqual(ledger.reverse(), c.actions, c.name);

    // the share image's and the spreadsheet's data, through the view's own buttons
    written.length = 0;
    for (const label of ['生成分享图', '导出 Excel']) {
      [...doc.querySelectorAll('.rd-bar button')].find((b) => b.textContent === label).click();
      await until(() => written.length === (label === '生成分享图' ? 1 : 2), `${c.name}: ${label}`);
    }
    for (const data of written) {
      assert.equal(data.conclusion, c.title, c.name);
      assert.deepEqual(data.judgments, c.judgments.slice(0, 3), c.name);
      assert.deepEqual(data.actions, c.lines.slice(0, 3), c.name);
    }

    // the evening message of that broadcast
    const pushed = [];
    await armNightly(page, { lastRun: '2026-10-18', pushed });
    const { result } = await nightlyOnce(new Date(2026, 9, 19, 22, 0, 5), c.reply);
    assert.equal(result.status, 'delivered', c.name);
    assert.equal(pushed[0].split('\n')[0], `【晚间复盘 2026-10-19】${c.title}`, c.name);
    assert.deepEqual(messageActions(pushed[0]), c.actions, c.name);
    pageState.setSessionMeta(null);
  }
});

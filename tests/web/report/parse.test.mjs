import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  reportSection,
  sectionLines,
  parseActionLine,
  metricsFromReport,
  parsePlainScore,
} from '../../../web/report/parse.js';

const REPORT = [
  '### 一句话结论（一句话）',
  '**曝光 3.5万**，平均在线 126 人，转化偏弱。',
  '',
  '### 三判断',
  '1. 开场 **10 分钟**掉人最多',
  '- 评论：48 条，互动不足',
  '3、人均停留1.2分钟',
  '',
  '### 上场行动项核验',
  '- 上次的动作没做完',
  '### 行动项',
  '- 【负责人：主播】开场先报价；验证：次场前 10 分钟停留 ≥ 40 秒',
  '* 【场控】 加两轮福袋',
  '- 先把话术表打印出来，',
  '### 缺口',
  '- 没有退款数据',
].join('\n');

test('sections: found by name right after the heading mark, never by a longer heading', () => {
  assert.equal(reportSection(REPORT, '行动项').split('\n')[0], '- 【负责人：主播】开场先报价；验证：次场前 10 分钟停留 ≥ 40 秒');
  assert.equal(reportSection(REPORT, '缺口'), '- 没有退款数据');
  assert.equal(reportSection(REPORT, '主播对比'), '');
  assert.equal(reportSection('### 行动项', '行动项'), '');
  assert.equal(reportSection('### 行动项\n### 缺口\n- x', '行动项'), '');
  assert.equal(reportSection(null, '行动项'), '');
  // only the "上场行动项核验" heading: no action section at all
  assert.equal(reportSection('### 上场行动项核验\n- 做了', '行动项'), '');
  assert.deepEqual(sectionLines(REPORT, '三判断'), ['开场 10 分钟掉人最多', '评论：48 条，互动不足', '人均停留1.2分钟']);
  assert.deepEqual(sectionLines('### 缺口\n3.5万曝光里\n  - **没有**退款\n', '缺口'), ['3.5万曝光里', '没有退款']);
});

test('sections under other heading levels than the outline\'s "###"', () => {
  const cases = [
    // [report, section, body]
    ['## 三判断\n### 留人\n- a\n## 行动项\n- b', '三判断', '### 留人\n- a'],
    ['## 三判断\n- a\n# 附录\n- x', '三判断', '- a'],
    ['#### 行动项\n- b\n#### 缺口\n- c', '行动项', '- b'],
    ['# 一句话结论\n开场讲价好\n# 三判断', '一句话结论', '开场讲价好'],
    ['  ## 缺口\n- c', '缺口', '- c'],
    // "#" and "##" inside a line are no headings; the name must follow the marks
    ['讲解 ## 缺口\n- c', '缺口', ''],
    ['## 上场行动项核验\n- 做了', '行动项', ''],
    ['####### 缺口\n- c', '缺口', ''],
  ];
  for (const [report, name, body] of cases) assert.equal(reportSection(report, name), body, report);
  assert.deepEqual(sectionLines('## 三判断\n### 留人\n1. a\n## 行动项', '三判断'), ['留人', 'a']);
});

test('a heading that names one of the report\'s sections ends the one before it, at any two levels', () => {
  const cases = [
    // [report, section, body]
    ['## 三判断\n- a\n### 主播对比\n- b', '三判断', '- a'],
    ['## 三判断\n- a\n#### 缺口\n- b', '三判断', '- a'],
    ['## 三判断\n- a\n###### 一句话结论\n- b', '三判断', '- a'],
    ['## 行动项\n- a\n### 缺口\n- b', '行动项', '- a'],
    ['## 合规红线\n- a\n### 行动项\n- b', '合规红线', '- a'],
    ['## 三判断\n- a\n### 次日动作\n- b', '三判断', '- a'],
    ['## 一句话结论\n开场讲价\n### 上场行动项核验\n- b', '一句话结论', '开场讲价'],
    ['## 一句话结论\n开场讲价\n### 三判断\n- b', '一句话结论', '开场讲价'],
    ['# 三判断\n- a\n## 缺口\n- b', '三判断', '- a'],
    ['# 三判断\n- a\n  ### 缺口\n- b', '三判断', '- a'],
    ['### 三判断\n- a\n  ### 缺口\n- b', '三判断', '- a'],
    ['## 三判断\n- a\n###缺口\n- b', '三判断', '- a'],
    // the last round's heading decorations end the name there too
    ['## 三判断\n- a\n### 行动项【待人工确认】\n- b', '三判断', '- a'],
    ['## 三判断\n- a\n### 行动项/下一场\n- b', '三判断', '- a'],
    ['## 三判断\n- a\n### 行动项📌\n- b', '三判断', '- a'],
    ['## 三判断\n- a\n### 合规红线⚠️\n- b', '三判断', '- a'],
    ['## 三判断\n- a\n### 合规红线：未发现', '三判断', '- a'],
    // sub-headings that name no section stay in a "#" or "##" section
    ['## 三判断\n### 1. 开场\n- a\n### 2. 福袋\n- b\n## 行动项', '三判断', '### 1. 开场\n- a\n### 2. 福袋\n- b'],
    ['## 三判断\n- a\n### 行动项清单\n- b', '三判断', '- a\n### 行动项清单\n- b'],
    ['## 三判断\n- a\n### 行动项核验\n- b', '三判断', '- a\n### 行动项核验\n- b'],
    ['## 三判断\n- a\n### 缺口处理\n- b', '三判断', '- a\n### 缺口处理\n- b'],
    ['# 三判断\n- a\n## 1. 开场\n- b', '三判断', '- a\n## 1. 开场\n- b'],
    // a deeper heading that names the section it stands in is one of its sub-headings; one of the
    // same level or above begins that section anew
    ['## 行动项\n### 行动项 1：开场讲价\n- a\n### 行动项 2：福袋\n- b\n## 缺口', '行动项', '### 行动项 1：开场讲价\n- a\n### 行动项 2：福袋\n- b'],
    ['## 行动项\n### 行动项（一）\n- a\n### 缺口\n- b', '行动项', '### 行动项（一）\n- a'],
    ['## 三判断\n### 三判断 · 详解\n- a', '三判断', '### 三判断 · 详解\n- a'],
    ['## 缺口\n#### 缺口 1\n- a', '缺口', '#### 缺口 1\n- a'],
    ['## 行动项\n- a\n## 行动项 2\n- b', '行动项', '- a'],
    ['## 行动项\n- a\n# 行动项\n- b', '行动项', '- a'],
    // a "###" section ends at any line starting "###", as the outline reads it
    ['### 行动项\n- a\n#### 行动项 1\n- b', '行动项', '- a'],
    // a name that is no heading, or not at a line's start, ends nothing
    ['## 三判断\n- 缺口在退款\n- b', '三判断', '- 缺口在退款\n- b'],
    ['## 三判断\n- a ### 缺口\n- b', '三判断', '- a ### 缺口\n- b'],
    ['## 三判断\n- a\n####### 缺口\n- b', '三判断', '- a\n####### 缺口\n- b'],
  ];
  const read = cases.map(([report, name]) => reportSection(report, name));
  assert.deepEqual(read, cases.map(([, , body]) => body));
});

test('action lines: owner in brackets, verification split off', () => {
  const cases = [
    ['【负责人：主播】开场先报价；验证：次场前 10 分钟停留 ≥ 40 秒', { owner: '负责人：主播', text: '开场先报价', verify: '次场前 10 分钟停留 ≥ 40 秒' }],
    ['【场控】 加两轮福袋, 验证: 评论过百', { owner: '场控', text: '加两轮福袋', verify: '评论过百' }],
    ['先把话术表打印出来', { owner: '', text: '先把话术表打印出来', verify: '' }],
    ['【负责人是投放同学】多投', { owner: '', text: '【负责人是投放同学】多投', verify: '' }],
  ];
  for (const [line, want] of cases) assert.deepEqual(parseActionLine(line), want, line);
});

test('figures the report quotes: conclusion and judgments only, first match each', () => {
  assert.deepEqual(metricsFromReport(REPORT), [
    { label: '曝光', raw: '3.5万' },
    { label: '平均在线', raw: '126' },
    { label: '人均停留', raw: '1.2分钟' },
    { label: '评论', raw: '48' },
  ]);
  assert.deepEqual(metricsFromReport('### 缺口\n曝光 9万'), []);
});

test('plain-language score: the score line, its dimensions and up to three issues', () => {
  const reply = [
    '评分如下',
    '> **人话: 23/50（黑话 5 · 句长 4 · 不直接 3 · 冗余 6 · AI 味 5）',
    '',
    '1. 「站内层」是自造词',
    '- 句子太长',
    '2) 先说结论',
    '* 第四条不要',
  ].join('\n');
  assert.deepEqual(parsePlainScore(reply), {
    total: 23,
    dims: { 黑话: 5, 句长: 4, 不直接: 3, 冗余: 6, AI味: 5 },
    issues: ['「站内层」是自造词', '句子太长', '先说结论'],
  });
  assert.equal(parsePlainScore('人话: 51/50'), null);
  assert.equal(parsePlainScore('人话: 23/500'), null);
  assert.equal(parsePlainScore('没有分数'), null);
  assert.deepEqual(parsePlainScore('人话：8／50'), { total: 8, dims: {}, issues: [] });
});

test('rules are never lines of a section; text on the heading line is its first line', () => {
  const cases = [
    // [report, section, lines]
    ['### 三判断\n- a\n---\n### 缺口', '三判断', ['a']],
    ['### 三判断\n- a\n\n* * *\n\n- b\n___\n', '三判断', ['a', 'b']],
    ['### 行动项\n- a\n- - -\n  ***  \n', '行动项', ['a']],
    ['### 一句话结论：开场讲价让留人变好\n---\n### 三判断', '一句话结论', ['开场讲价让留人变好']],
    // text after the name that no colon introduces is a note, not the body
    ['## 一句话结论 开场讲价 ##\n补一句', '一句话结论', ['补一句']],
    ['# 一句话结论 —— 开场讲价\n# 三判断', '一句话结论', []],
    ['## 一句话结论 🎯：开场讲价 ##\n补一句', '一句话结论', ['开场讲价', '补一句']],
    ['### 一句话结论（一句话）：开场讲价', '一句话结论', ['开场讲价']],
    ['### 行动项（2–3 条，格式：- 【负责人：主播】…；验证：…）\n- a', '行动项', ['a']],
    ['### 一句话结论 ---\n开场讲价', '一句话结论', ['开场讲价']],
    // lines of emoji or punctuation that are content stay
    ['### 三判断\n- 📉📉📉\n- ……\n- ！！！\n-- \n', '三判断', ['📉📉📉', '……', '！！！', '--']],
    // the name ends the heading's words
    ['### 行动项清单\n- a', '行动项', []],
    // a "###" section ends at a "#" or "##" heading too
    ['### 缺口\n- a\n## 附录\n- b', '缺口', ['a']],
    ['#### 行动项\n- a\n# 附录\n- b', '行动项', ['a']],
  ];
  for (const [report, name, lines] of cases) assert.deepEqual(sectionLines(report, name), lines, report);
  assert.equal(reportSection('### 合规红线：未发现\n---', '合规红线'), '未发现');
});

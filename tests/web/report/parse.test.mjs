import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  reportSection,
  sectionLines,
  sectionRows,
  headingOnlyName,
  conclusionLine,
  actionItems,
  parseActionLine,
  metricsFromReport,
  parsePlainScore,
  isWordCode,
  isRuleLine,
  isHashLine,
  hasWordChar,
  cleanLine,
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
  // a plain line beside list lines is prose, shown and never an item
  assert.deepEqual(sectionLines('### 缺口\n3.5万曝光里\n  - **没有**退款\n', '缺口'), ['没有退款']);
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
  assert.deepEqual(sectionLines('## 三判断\n### 留人\n1. a\n## 行动项', '三判断'), ['a']);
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
    // a heading that names the section it stands in and carries an item number or a note is one
    // of its item headings, at any level: it never ends the section
    ['## 行动项\n### 行动项 1：开场讲价\n- a\n### 行动项 2：福袋\n- b\n## 缺口', '行动项', '### 行动项 1：开场讲价\n- a\n### 行动项 2：福袋\n- b'],
    ['## 行动项\n### 行动项（一）\n- a\n### 缺口\n- b', '行动项', '### 行动项（一）\n- a'],
    ['## 三判断\n### 三判断 · 详解\n- a', '三判断', '### 三判断 · 详解\n- a'],
    ['## 缺口\n#### 缺口 1\n- a', '缺口', '#### 缺口 1\n- a'],
    ['## 行动项\n- a\n## 行动项 2\n- b', '行动项', '- a\n## 行动项 2\n- b'],
    ['### 行动项\n- a\n#### 行动项 1\n- b', '行动项', '- a\n#### 行动项 1\n- b'],
    ['### 行动项\n#### 行动项 1：开场讲价\n- a\n#### 行动项 2：福袋\n- b\n### 缺口\n- c', '行动项', '#### 行动项 1：开场讲价\n- a\n#### 行动项 2：福袋\n- b'],
    ['### 行动项\n#### 行动项（一）\n- a\n#### 行动项（二）\n- b\n### 缺口', '行动项', '#### 行动项（一）\n- a\n#### 行动项（二）\n- b'],
    ['### 三判断\n- a\n### 三判断 · 详解\n- b\n### 缺口', '三判断', '- a\n### 三判断 · 详解\n- b'],
    // numbered item headings that follow one another with no parent make one section
    ['## 三判断\n- j\n### 行动项 1：开场讲价\n- a\n### 行动项 2：福袋\n- b\n## 缺口\n- c', '行动项', '- a\n### 行动项 2：福袋\n- b'],
    ['### 行动项一：开场讲价\n- a\n### 行动项二：福袋\n- b\n### 缺口', '行动项', '- a\n### 行动项二：福袋\n- b'],
    // a plain deeper heading of the section's name stays in it at every level
    ['### 一句话结论\n#### 一句话结论\n开场讲价\n### 三判断', '一句话结论', '#### 一句话结论\n开场讲价'],
    ['#### 缺口\n##### 缺口\n- a\n#### 主播对比', '缺口', '##### 缺口\n- a'],
    // a plain heading of the same name and the same level or above begins that section anew
    ['## 行动项\n- a\n## 行动项\n- b', '行动项', '- a'],
    ['## 行动项\n- a\n# 行动项\n- b', '行动项', '- a'],
    ['### 缺口\n- a\n## 缺口\n- b', '缺口', '- a'],
    ['### 缺口\n- a\n  ### 缺口\n- b', '缺口', '- a'],
    ['**缺口**\n- a\n**缺口**\n- b', '缺口', '- a'],
    ['**缺口**\n- a\n**缺口（二）**\n- b', '缺口', '- a\n**缺口（二）**\n- b'],
    // a bold or bare line that only names a section, whatever its marks, heads it and ends the one
    // before; such a section ends at the next heading
    ['### 行动项\n- a\n**缺口**\n- b', '行动项', '- a'],
    ['### 行动项\n- a\n- **缺口**\n- b', '行动项', '- a'],
    ['### 三判断\n- a\n> **缺口**\n- b', '三判断', '- a'],
    ['## 三判断\n- a\n### 1. 一句话结论\n- b', '三判断', '- a'],
    ['**三判断**\n- a\n**行动项**\n- b', '三判断', '- a'],
    ['**三判断**\n- a\n缺口：\n- b', '三判断', '- a'],
    ['**三判断**\n- a\n### 附录\n- b', '三判断', '- a'],
    ['**三判断**\n- a\n## 附录\n- b', '三判断', '- a'],
    ['一、三判断\n- a\n二、行动项\n- b', '三判断', '- a'],
    ['【三判断】\n- a\n【行动项】\n- b', '三判断', '- a'],
    // a bold or bare label with its text after a colon heads its section with that text
    ['**一句话结论**：开场讲价\n补一句\n**三判断**\n- a', '一句话结论', '开场讲价\n补一句'],
    ['一句话结论：开场讲价\n三判断：\n- a', '一句话结论', '开场讲价'],
    ['**三判断**\n- a\n**缺口**：没有退款数据', '三判断', '- a'],
    // the first line that heads a section begins it, a bold line that only names it as well as a
    // heading; a label with its text after a colon only when no such line heads it
    ['行动项：见下\n### 行动项\n- a', '行动项', '- a'],
    ['**三判断**\n1. a\n### 三判断 · 详解\n- b\n**行动项**\n- c', '三判断', '1. a\n### 三判断 · 详解\n- b'],
    ['- **行动项**\n- a\n### 行动项 1：福袋\n- b', '行动项', '- a\n### 行动项 1：福袋\n- b'],
    // a line that names a section and says more, a word that goes on past the name, or a label
    // after a bullet or a number heads nothing and ends nothing
    ['### 三判断\n- a\n**缺口**在退款\n- b', '三判断', '- a\n**缺口**在退款\n- b'],
    ['### 三判断\n- a\n- 缺口：退款数据没给\n- b', '三判断', '- a\n- 缺口：退款数据没给\n- b'],
    ['### 三判断\n1. 缺口：退款数据没给\n- b', '三判断', '1. 缺口：退款数据没给\n- b'],
    ['## 三判断\n- a\n### 缺口十分明显\n- b', '三判断', '- a\n### 缺口十分明显\n- b'],
    ['## 三判断\n- a\n    **缺口**\n- b', '三判断', '- a\n    **缺口**\n- b'],
    ['三判断很准\n缺口：\n- a', '三判断', ''],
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
    ['### 三判断\n- 📉📉📉\n- ……\n- ！！！\n-- \n', '三判断', ['📉📉📉', '……', '！！！']],
    // the name ends the heading's words
    ['### 行动项清单\n- a', '行动项', []],
    // a "###" section ends at a "#" or "##" heading too
    ['### 缺口\n- a\n## 附录\n- b', '缺口', ['a']],
    ['#### 行动项\n- a\n# 附录\n- b', '行动项', ['a']],
  ];
  for (const [report, name, lines] of cases) assert.deepEqual(sectionLines(report, name), lines, report);
  assert.equal(reportSection('### 合规红线：未发现\n---', '合规红线'), '未发现');
});

test('a line that only names a section, whatever its marks and notes; a line that says more names none', () => {
  const cases = [
    // [line, section]
    ['### 三判断', '三判断'],
    ['## 行动项（2–3 条）', '行动项'],
    ['**一句话结论**', '一句话结论'],
    ['**一句话结论：**', '一句话结论'],
    ['一句话结论：', '一句话结论'],
    ['- **行动项**', '行动项'],
    ['> **缺口**', '缺口'],
    ['### 1. 一句话结论', '一句话结论'],
    ['## 📌 一句话结论', '一句话结论'],
    ['### 【一句话结论】', '一句话结论'],
    ['一、一句话结论', '一句话结论'],
    ['（三）三判断', '三判断'],
    ['### 一句话结论（本场）', '一句话结论'],
    ['### 三判断 · 详解', '三判断'],
    ['### 一句话结论 · 说明', '一句话结论'],
    ['#### 行动项 1', '行动项'],
    ['**行动项一：**', '行动项'],
    // says more, or names no section
    ['**一句话结论**：开场讲价让留人变好', ''],
    ['### 行动项 1：开场讲价', ''],
    ['### 三判断 开场讲价', ''],
    ['- 缺口在退款', ''],
    ['1. 缺口：退款数据没给', ''],
    ['### 行动项清单', ''],
    ['####### 缺口', ''],
    ['### 1. 开场', ''],
    ['', ''],
    [null, ''],
  ];
  assert.deepEqual(
    cases.map(([line]) => [line, headingOnlyName(line)]),
    cases,
  );
});

test('the one-line conclusion: the first line under its heading that is neither a heading nor a line that only names a section', () => {
  const cases = [
    // [report, conclusion]
    ['## 一句话结论\n### 一句话结论（本场）\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['## 一句话结论\n### 一句话结论 · 说明\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['### 一句话结论\n#### 一句话结论\n开场讲价让留人变好\n### 三判断', '开场讲价让留人变好'],
    ['## 一句话结论\n**一句话结论（本场）**\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['## 一句话结论\n### 1. 总览\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['### 1. 一句话结论\n开场讲价让留人变好\n### 2. 三判断\n- a', '开场讲价让留人变好'],
    ['## 📌 一句话结论\n\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['### 【一句话结论】\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['一、一句话结论\n开场讲价让留人变好\n二、三判断\n- a', '开场讲价让留人变好'],
    // no bold or code marks, around the sentence, around its label or inside it
    ['**一句话结论**\n**开场讲价**让留人变好', '开场讲价让留人变好'],
    ['### 一句话结论\n**开场讲价让留人变好**\n### 三判断', '开场讲价让留人变好'],
    ['### 一句话结论\n- **开场讲价让留人变好**', '开场讲价让留人变好'],
    ['### 一句话结论：**开场讲价让留人变好**', '开场讲价让留人变好'],
    ['**一句话结论：** 开场讲价让留人变好\n**三判断**', '开场讲价让留人变好'],
    ['**一句话结论：** **开场讲价**让留人变好', '开场讲价让留人变好'],
    ['### 一句话结论\n开场`讲价`让留人变好', '开场讲价让留人变好'],
    ['**一句话结论**：开场讲价让留人变好\n**三判断**', '开场讲价让留人变好'],
    ['**一句话结论：开场讲价让留人变好**', '开场讲价让留人变好'],
    ['## 一句话结论\n**一句话结论**：开场讲价让留人变好', '开场讲价让留人变好'],
    ['## 一句话结论\n> 开场讲价让留人变好', '开场讲价让留人变好'],
    ['### 一句话结论\n- 3.5万曝光，转化偏弱 #福袋', '3.5万曝光，转化偏弱'],
    // the conclusion's own heading line first, as before, also after an item number
    ['### 一句话结论：开场讲价让留人变好\n### 三判断', '开场讲价让留人变好'],
    ['### 一句话结论 1：开场讲价让留人变好\n### 三判断\n- a', '开场讲价让留人变好'],
    ['### 一句话结论1：开场讲价让留人变好\n下一行', '开场讲价让留人变好'],
    ['**一句话结论：开场讲价让留人变好** ##', '开场讲价让留人变好'],
    // text after "——" on the heading line: a note over a line that states something, the sentence
    // when none does
    ['### 一句话结论 —— 先给答案\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['### 一句话结论 —— 开场讲价让留人变好\n\n---\n### 三判断\n- a', '开场讲价让留人变好'],
    ['### 一句话结论（本场）——**开场讲价让留人变好** ###\n### 三判断\n- a', '开场讲价让留人变好'],
    // a sub-heading under the conclusion's heading is never the conclusion
    ['### 一句话结论\n#### 核心判断\n本场开场讲价让留人变好\n### 三判断\n- a', '本场开场讲价让留人变好'],
    // lines ended by "\r\n" or "\r" alone
    ['### 一句话结论\r\n开场讲价让留人变好\r\n### 三判断', '开场讲价让留人变好'],
    ['### 一句话结论\r\r开场讲价让留人变好\r### 三判断\r- a', '开场讲价让留人变好'],
    // no line states anything under it
    ['## 一句话结论\n### 三判断\n- a', ''],
    ['## 一句话结论\n### 一句话结论\n## 三判断\n- a', ''],
    // the heading's name and number are no conclusion
    ['### 一句话结论 1\n### 三判断\n- a', ''],
    ['### 一句话结论 ——\n### 三判断\n- a', ''],
    ['### 一句话结论：\n### 三判断\n- a', ''],
    ['### 三判断\n- a', ''],
  ];
  assert.deepEqual(
    cases.map(([report]) => [report, conclusionLine(report)]),
    cases,
  );
});

test('item headings of a section are its sub-headings, never its items', () => {
  const ACTION = '- 【负责人：运营】上架新款；验证：次日看点击率';
  const cases = [
    // [report, section, rows ("## " marks a sub-heading, "> " a line of prose), action items]
    [`### 行动项\n#### 行动项 1：开场讲价\n${ACTION}\n#### 行动项（二）\n- 福袋每十分钟一轮`, '行动项', ['## 行动项 1：开场讲价', '【负责人：运营】上架新款；验证：次日看点击率', '## 行动项（二）', '福袋每十分钟一轮'], ['上架新款', '福袋每十分钟一轮']],
    // the first of numbered item headings with no parent is shown as one too
    [`## 三判断\n- a\n### 行动项 1：开场讲价\n${ACTION}\n### 行动项 2：福袋\n- 福袋每十分钟一轮`, '行动项', ['## 行动项 1：开场讲价', '【负责人：运营】上架新款；验证：次日看点击率', '## 行动项 2：福袋', '福袋每十分钟一轮'], ['上架新款', '福袋每十分钟一轮']],
    [`### 行动项（一）：开场讲价\n${ACTION}`, '行动项', ['> 开场讲价', '【负责人：运营】上架新款；验证：次日看点击率'], ['上架新款']],
    [`### 行动项（一）\n${ACTION}`, '行动项', ['## 行动项（一）', '【负责人：运营】上架新款；验证：次日看点击率'], ['上架新款']],
    ['## 三判断\n### 三判断 · 详解\n1. 开场讲价有效\n### 1. 开场\n- 停留变长', '三判断', ['## 三判断 · 详解', '开场讲价有效', '## 开场', '停留变长'], []],
    // a line that only names the section, bold or after a bullet, is no item
    [`### 行动项\n${ACTION}\n**行动项**\n- 福袋每十分钟一轮`, '行动项', ['【负责人：运营】上架新款；验证：次日看点击率', '## 行动项', '福袋每十分钟一轮'], ['上架新款', '福袋每十分钟一轮']],
    [`### 行动项\n${ACTION}\n- **行动项**\n- 福袋每十分钟一轮`, '行动项', ['【负责人：运营】上架新款；验证：次日看点击率', '## 行动项', '福袋每十分钟一轮'], ['上架新款', '福袋每十分钟一轮']],
    [`**行动项**\n${ACTION}\n**缺口**\n- 没有退款数据`, '行动项', ['【负责人：运营】上架新款；验证：次日看点击率'], ['上架新款']],
    // an item that names the section and says more stays an item
    ['### 行动项\n- 行动项 1：上架新款', '行动项', ['行动项 1：上架新款'], ['行动项 1：上架新款']],
  ];
  for (const [report, name, rows, items] of cases) {
    assert.deepEqual(
      sectionRows(report, name).map((r) => (r.sub ? '## ' : r.prose ? '> ' : '') + r.text),
      rows,
      report,
    );
    assert.deepEqual(sectionLines(report, name), rows.filter((r) => !r.startsWith('## ') && !r.startsWith('> ')), report);
    assert.deepEqual(actionItems(report).map((i) => i.content), items, report);
  }
});

test('a section runs to the next heading of its level or above; a deeper heading that names no section stays in it', () => {
  const cases = [
    // [report, section, body]
    ['### 行动项\n- a\n#### 中控\n- b\n### 缺口\n- c', '行动项', '- a\n#### 中控\n- b'],
    ['#### 缺口\n- a\n##### 说明\n- b\n#### 附录\n- c', '缺口', '- a\n##### 说明\n- b'],
    ['### 三判断\n- a\n###### 注\n- b', '三判断', '- a\n###### 注\n- b'],
    ['## 三判断\n- a\n#### 小结\n- b\n## 附录', '三判断', '- a\n#### 小结\n- b'],
    // a heading of the same level or above ends it, glued to its words or not
    ['### 三判断\n- a\n### 附录\n- b', '三判断', '- a'],
    ['### 三判断\n- a\n###附录\n- b', '三判断', '- a'],
    ['#### 三判断\n- a\n## 附录\n- b', '三判断', '- a'],
    // a deeper heading that names another section begins it
    ['### 三判断\n- a\n#### 缺口\n- b', '三判断', '- a'],
    // "#话题" and seven marks are no headings; a section headed by a bold line ends at any heading
    ['## 三判断\n- a\n#话题\n- b', '三判断', '- a\n#话题\n- b'],
    ['### 三判断\n- a\n####### 注\n- b', '三判断', '- a\n####### 注\n- b'],
    ['**三判断**\n- a\n#### 小结\n- b', '三判断', '- a'],
  ];
  assert.deepEqual(
    cases.map(([report, name]) => [report, name, reportSection(report, name)]),
    cases,
  );
});

test('what stands inside a section: sub-headings, titles and prose are no items; lines under an item are its own', () => {
  // a row as "## text" (sub-heading), "> text" (prose) or "text" with " [验证：…]" and " {detail}" after it
  const shown = (rows) =>
    rows.map((r) => (r.sub ? '## ' : r.prose ? '> ' : '') + r.text + (r.verify ? ` [验证：${r.verify}]` : '') + r.details.map((d) => ` {${d}}`).join(''));
  const cases = [
    // [report, section, rows, action items as content/owner/verify]
    // a check on a line under its item, after a blank line, or nested; a second check is a detail
    ['### 行动项\n1. 【负责人：投放】预算前移\n\n   验证：计划启动时间\n2. 补拍主图\n   - **验证：** 点击率\n   - 依据：主图点击率低', '行动项', ['【负责人：投放】预算前移 [验证：计划启动时间]', '补拍主图 [验证：点击率] {依据：主图点击率低}'], ['预算前移/投放/计划启动时间', '补拍主图//点击率']],
    ['### 行动项\n- 上架新款；验证：次日看点击率\n  验证：看加购', '行动项', ['上架新款；验证：次日看点击率 {验证：看加购}'], ['上架新款//次日看点击率']],
    // a line under an item at its own indent is prose, and so is one before the first item
    ['### 行动项\n先说明：\n- 上架新款\n验证：次日看点击率', '行动项', ['> 先说明：', '上架新款', '> 验证：次日看点击率'], ['上架新款//']],
    // list marks: "（1）", "(1)", "1）", "•" glued to the text; a figure, "--" and bold are no marks
    ['### 行动项\n（1）上架新款\n(2) 补拍主图\n3）改标题\n•加福袋\n1.5万曝光要接住\n-- 完', '行动项', ['上架新款', '补拍主图', '改标题', '加福袋', '> 1.5万曝光要接住', '> -- 完'], ['上架新款//', '补拍主图//', '改标题//', '加福袋//']],
    // a list line deeper than the first, under no item (after a sub-heading), is an item
    ['### 三判断\n- a\n#### 小结\n  - b', '三判断', ['a', '## 小结', 'b'], []],
    // bold titles over lines; bold lines alone are the items; a bold line over a bold line is none
    ['### 三判断\n**一、开场**\n停留变长\n**二、福袋**\n掉人一半', '三判断', ['## 一、开场', '停留变长', '## 二、福袋', '掉人一半'], []],
    ['### 三判断\n**停留变长**\n**掉人一半**：', '三判断', ['停留变长', '掉人一半：'], []],
    ['### 三判断\n**A**\n**B**\n- 停留变长', '三判断', ['> A', '## B', '停留变长'], []],
    ['### 三判断\n- **停留变长**\n- **掉人一半**', '三判断', ['停留变长', '掉人一半'], []],
    // a table: header and rule no items; the owner and check columns; a column numbered 1, 2, … left out
    ['### 行动项\n| 序号 | 动作 | 负责人 | 验证方式 |\n| --- | --- | --- | --- |\n| 1 | 上架新款 | 运营 | 看点击率 |\n| 2 | 补拍主图 |  |  |', '行动项', ['【负责人：运营】上架新款 [验证：看点击率]', '补拍主图'], ['上架新款/运营/看点击率', '补拍主图//']],
    ['### 行动项\n| 动作 | 预算 | 备注 |\n|:--|--:|:-:|\n| 加投 | 500 | 开场 |\n| 减投 | 2 | 尾场 |', '行动项', ['加投；500；开场', '减投；2；尾场'], ['加投；500；开场//', '减投；2；尾场//']],
    ['### 行动项\n| 1 | 上架新款 |\n| 2 | 补拍主图 |', '行动项', ['| 1 | 上架新款 |', '| 2 | 补拍主图 |'], ['| 1 | 上架新款 |//', '| 2 | 补拍主图 |//']],
  ];
  for (const [report, name, rows, items] of cases) {
    assert.deepEqual(shown(sectionRows(report, name)), rows, report);
    assert.deepEqual(
      actionItems(report).map((i) => `${i.content}/${i.owner}/${i.verify}`),
      items,
      report,
    );
  }
});

test('the characters that continue a word are the Unicode letters and digits, at every code point', () => {
  const WORD = /[\p{L}\p{N}]/u;
  const wrong = [];
  for (let code = 0; code <= 0x10ffff; code++) {
    if (isWordCode(code) !== WORD.test(String.fromCodePoint(code))) wrong.push(code.toString(16));
  }
  assert.deepEqual(wrong, []);
});

// Every string of up to `n` characters from `alphabet`.
function* stringsOf(alphabet, n) {
  yield '';
  let last = [''];
  for (let len = 1; len <= n; len++) {
    const next = [];
    for (const s of last) for (const c of alphabet) next.push(s + c);
    yield* next;
    last = next;
  }
}

test('marks at the start of a line read as the Markdown patterns that define them, on every short line', () => {
  const patterns = {
    rule: [isRuleLine, (s) => /^[ \t]{0,3}(?:(?:-[ \t]*){3,}|(?:\*[ \t]*){3,}|(?:_[ \t]*){3,})$/.test(s)],
    hash: [isHashLine, (s) => /^[ \t]{0,3}#{1,6}(?!#)/.test(s)],
    words: [hasWordChar, (s) => /[\p{L}\p{N}]/u.test(s)],
    clean: [cleanLine, (s) => s.trim().replace(/^#{1,6}\s*/, '').replace(/^[-•*]\s+/, '').replace(/^\d+(?:\.(?!\d)|[、)])\s*/, '').trim().split('**').join('').trim()],
  };
  const alphabet = [' ', '\t', '\u3000', '-', '*', '_', '#', '•', '.', '、', ')', '1', 'a', '中', '\ud840', '\udc00'];
  const wrong = [];
  // many characters on short lines; a few on longer ones (runs of blanks and marks)
  for (const [chars, n] of [[alphabet, 4], [[' ', '#', '-', '.', '1'], 7]]) {
    for (const s of stringsOf(chars, n)) {
      for (const [name, [read, pattern]] of Object.entries(patterns)) if (read(s) !== pattern(s)) wrong.push(`${name} ${JSON.stringify(s)}`);
    }
  }
  assert.deepEqual(wrong.slice(0, 10), []);
});

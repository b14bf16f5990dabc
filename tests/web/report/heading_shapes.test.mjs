// Heading lines as models write them, through every use of a report: the view (head, judgments,
// next actions, evidence, word candidates), the action ledger, the share image and spreadsheet
// data (through the view's own buttons), the evening message and the memory. Each row is a whole
// report; what a row does not say it expects is the outline's plain reading. The second table holds
// whole replies whose headings mix levels, each row a test of its own; the third, bold-line
// headings of a few parts, through the evening message; the fourth, what stands inside a section
// (sub-headings, bold titles, prose, lines under an item, tables), each row a test of its own.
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
const ACTION_LINE_2 = '【负责人：主播】福袋每十分钟一轮；验证：看在线曲线';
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
  comparison: '- 无历史锚点',
  compliance: COMPLIANCE,
  gaps: '- 没有退款数据',
  memoryCompliance: COMPLIANCE,
  candidates: ['「神价」(B)'],
  prose: [],
  subs: [],
  paras: [],
  details: [],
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
  // a conclusion heading with a list number, an emoji or brackets before its name, or its text
  // after a bold label's colon
  { name: 'conclusion under a numbered heading', reply: report({ h: { 一句话结论: '### 1. 一句话结论' } }) },
  { name: 'conclusion under an emoji heading', reply: report({ h: { 一句话结论: '## 📌 一句话结论' } }) },
  { name: 'conclusion under a heading in 【】', reply: report({ h: { 一句话结论: '### 【一句话结论】' } }) },
  { name: 'conclusion under a bare label with a Chinese list number', reply: report({ h: { 一句话结论: '一、一句话结论' } }) },
  { name: 'conclusion after a bold label and a colon', reply: report({ h: { 一句话结论: `**一句话结论**：${CONCLUSION}\n---` } }) },
  // the heading levels a model writes
  { name: '"#" headings', reply: report({ mark: '#' }) },
  { name: '"##" headings', reply: report({ mark: '##' }) },
  { name: '"####" headings', reply: report({ mark: '####' }) },
];

// Replies whose headings mix levels, as models write them: a heading that names one of the
// report's sections begins it whatever its level and the level of the one before; a "##" section
// keeps its own sub-headings that name no section.
const JUDGMENTS = [JUDGMENT, '福袋前两分钟掉人最多', '讲到面料时评论最多'];
const OUTLINE_BODIES = {
  一句话结论: [CONCLUSION],
  三判断: JUDGMENTS.map((j, i) => `${i + 1}. ${j}`),
  主播对比: ['- 无历史锚点'],
  合规红线: [COMPLIANCE],
  行动项: [`- ${ACTION_LINE}`],
  缺口: ['- 没有退款数据'],
};
// The reply of the given heading lines in order, each section's body under its heading; a line
// that names no section stands as written.
function mixed(...headings) {
  return headings
    .flatMap((h) => {
      const name = Object.keys(OUTLINE_BODIES).find((n) => h.replace(/^(?:#+\s*|\*\*)/, '').startsWith(n));
      return name ? [h, ...OUTLINE_BODIES[name]] : [h];
    })
    .join('\n');
}

// Actions whose two items each stand under a heading of their own that names the section: under
// `parent` ("## 行动项"), or with no parent; the other parts under headings of `level` marks. The
// item headings are the view's sub-headings, no actions and no share-image lines.
function ownActionHeadings(level, parent, first, second) {
  const [a, b] = [first, second].map((h) => h.replace(/^#+ /, ''));
  const parts = (...names) => mixed(...names.map((n) => `${level} ${n}`));
  return {
    name: parent ? `actions at "${level}" with their own "${first}" sub-headings` : `actions under "${first}" and "${second}" with no parent`,
    reply: [parts('一句话结论', '三判断', '主播对比', '合规红线'), ...(parent ? [parent] : []), first, `- ${ACTION_LINE}`, second, `- ${ACTION_LINE_2}`, parts('缺口')].join('\n'),
    judgments: JUDGMENTS,
    actions: ['上架新款', '福袋每十分钟一轮'],
    lines: [ACTION_LINE, ACTION_LINE_2],
    subs: [a, b],
  };
}

const MIXED_ROWS = [
  {
    name: 'judgments at "##", then "### 主播对比", "### 合规红线", "#### 缺口", "### 行动项【待人工确认】"',
    reply: mixed('## 一句话结论', '## 三判断', '### 主播对比', '### 合规红线', '#### 缺口', '### 行动项【待人工确认】'),
    judgments: JUDGMENTS,
  },
  {
    name: 'every part at "##", the gaps one level down under the actions',
    reply: mixed('## 一句话结论', '## 三判断', '## 主播对比', '## 合规红线', '## 行动项【待人工确认】', '### 缺口'),
    judgments: JUDGMENTS,
  },
  {
    name: 'a report title at "#", parts at "##", the actions and gaps at "###" under the compliance',
    reply: mixed('# 直播复盘', '## 一句话结论', '## 三判断', '## 主播对比', '## 合规红线⚠️', '### 行动项📌', '### 缺口'),
    judgments: JUDGMENTS,
  },
  {
    name: 'the conclusion at "#", the judgments at "#" over "##" parts',
    reply: mixed('# 一句话结论', '# 三判断', '## 主播对比', '## 合规红线', '## 行动项 / 下一场', '## 缺口'),
    judgments: JUDGMENTS,
  },
  {
    name: 'last time\'s check at "##" over the parts at "###"',
    reply: [
      '## 上场行动项核验',
      '- 上场说的到手价口播：已验收',
      mixed('### 一句话结论', '### 三判断', '### 主播对比', '### 合规红线', '### 行动项', '### 缺口'),
    ].join('\n'),
    judgments: JUDGMENTS,
    prose: ['上场行动项核验'],
  },
  // sub-headings that name no section stay in their "##" section
  {
    name: 'judgments at "##" with their own "### 1. 开场" sub-headings',
    reply: [
      mixed('## 一句话结论'),
      '## 三判断',
      '### 1. 开场',
      `- ${JUDGMENTS[0]}`,
      '### 2. 福袋',
      `- ${JUDGMENTS[1]}`,
      mixed('## 主播对比', '## 合规红线', '## 行动项', '## 缺口'),
    ].join('\n'),
    judgments: [JUDGMENTS[0], JUDGMENTS[1]],
    subs: ['开场', '福袋'],
  },
  {
    name: 'every part at "##"',
    reply: mixed('## 一句话结论', '## 三判断', '## 主播对比', '## 合规红线', '## 行动项', '## 缺口'),
    judgments: JUDGMENTS,
  },
  // a heading that names the section it stands in and carries an item number or a note is one of
  // its item headings at any level: the view shows it as a sub-heading, never as an item
  ownActionHeadings('##', '## 行动项', '### 行动项 1：开场讲价', '### 行动项 2：福袋'),
  ownActionHeadings('##', '## 行动项', '### 行动项（一）', '### 行动项（二）'),
  ownActionHeadings('###', '### 行动项', '#### 行动项 1：开场讲价', '#### 行动项 2：福袋'),
  ownActionHeadings('###', '### 行动项', '#### 行动项（一）', '#### 行动项（二）'),
  ownActionHeadings('##', null, '### 行动项 1：开场讲价', '### 行动项 2：福袋'),
  ownActionHeadings('##', null, '### 行动项一：开场讲价', '### 行动项二：福袋'),
  {
    name: 'judgments at "##" under their own "### 三判断 · 详解"',
    reply: [mixed('## 一句话结论'), '## 三判断', '### 三判断 · 详解', ...OUTLINE_BODIES.三判断, mixed('## 主播对比', '## 合规红线', '## 行动项', '## 缺口')].join('\n'),
    judgments: JUDGMENTS,
    subs: ['三判断 · 详解'],
  },
  // a sub-heading that repeats the conclusion's name is no conclusion
  {
    name: 'conclusion at "##" under its own "### 一句话结论（本场）"',
    reply: ['## 一句话结论', '### 一句话结论（本场）', CONCLUSION, mixed('## 三判断', '## 主播对比', '## 合规红线', '## 行动项', '## 缺口')].join('\n'),
    judgments: JUDGMENTS,
  },
  {
    name: 'conclusion at "##" under its own "### 一句话结论 · 说明"',
    reply: ['## 一句话结论', '### 一句话结论 · 说明', CONCLUSION, mixed('## 三判断', '## 主播对比', '## 合规红线', '## 行动项', '## 缺口')].join('\n'),
    judgments: JUDGMENTS,
  },
  {
    name: 'conclusion at "###" under a plain "#### 一句话结论"',
    reply: ['### 一句话结论', '#### 一句话结论', CONCLUSION, mixed('### 三判断', '### 主播对比', '### 合规红线', '### 行动项', '### 缺口')].join('\n'),
    judgments: JUDGMENTS,
  },
  // bold lines in place of every heading, and a bold line that only names the actions among them
  {
    name: 'every part under a bold line',
    reply: mixed('**一句话结论**', '**三判断**', '**主播对比**', '**合规红线**', '**行动项**', '**缺口**'),
    judgments: JUDGMENTS,
  },
  {
    name: '"**行动项**" among the items of "### 行动项"',
    reply: [mixed('### 一句话结论', '### 三判断', '### 主播对比', '### 合规红线', '### 行动项'), '**行动项**', `- ${ACTION_LINE_2}`, mixed('### 缺口')].join('\n'),
    judgments: JUDGMENTS,
    actions: ['上架新款', '福袋每十分钟一轮'],
    lines: [ACTION_LINE, ACTION_LINE_2],
    subs: ['行动项'],
  },
  {
    name: 'gaps at "##" under their own "#### 缺口 1"',
    reply: [mixed('## 一句话结论', '## 三判断', '## 主播对比', '## 合规红线', '## 行动项'), '## 缺口', '#### 缺口 1', '- 没有退款数据'].join('\n'),
    judgments: JUDGMENTS,
    // a "####" line is a heading without its marks
    gaps: '缺口 1\n- 没有退款数据',
  },
];

// The one-line conclusion as models write it: the sentence alone wherever it stands, without bold
// marks around it or its label; bold inside it only on the view's head. A conclusion section that
// states nothing gives none. `strong`: the bold text of the head; `evening`: the message's first line.
const NO_CONCLUSION = '（报告没有给出结论，见正文）';
const CONCLUSION_ROWS = [
  { name: 'a bold label with its colon inside the bold', reply: report({ h: { 一句话结论: `**一句话结论：** ${CONCLUSION}\n---` } }) },
  { name: 'a bold label with its colon after the bold', reply: report({ h: { 一句话结论: `**一句话结论**：${CONCLUSION}\n---` } }) },
  { name: 'a bold sentence', reply: report({ h: { 一句话结论: `### 一句话结论\n**${CONCLUSION}**` } }) },
  { name: 'bold inside the sentence', reply: report({ h: { 一句话结论: '### 一句话结论\n**开场讲价**让留人变好。' } }), strong: ['开场讲价'] },
  { name: 'a numbered heading with its sentence', reply: report({ h: { 一句话结论: `### 一句话结论 1：${CONCLUSION}\n` } }) },
  { name: 'the sentence after "——" on its heading, none under it', reply: report({ h: { 一句话结论: `### 一句话结论 —— ${CONCLUSION}\n` } }) },
  { name: 'a sub-heading over the sentence', reply: report({ h: { 一句话结论: `### 一句话结论\n#### 核心判断\n${CONCLUSION}` } }) },
  { name: 'an empty conclusion section', reply: report({ h: { 一句话结论: '### 一句话结论\n' } }), title: null, evening: NO_CONCLUSION },
  { name: 'a numbered heading over nothing', reply: report({ h: { 一句话结论: '### 一句话结论 1\n' } }), title: null, evening: NO_CONCLUSION },
  { name: 'lines ended by "\\r"', reply: report().replaceAll('\n', '\r') },
  { name: 'lines ended by "\\r\\n"', reply: report({ mark: '##' }).replaceAll('\n', '\r\n') },
];

// Bold lines in place of the headings of a few parts, through the evening message: its first line
// is the conclusion under the bold heading or after its colon, never the heading or the label, and
// without bold marks; its action items end at the next bold heading.
const BOLD_PARTS = (conclusionHeading, conclusion = CONCLUSION) =>
  [conclusionHeading, conclusion, '**三判断**', `1. ${JUDGMENT}`, '**行动项**', `- ${ACTION_LINE}`, '**缺口**', '- 没有退款数据'].join('\n');
const EVENING_ROWS = [
  { name: 'bold headings', reply: BOLD_PARTS('**一句话结论**') },
  { name: 'a bold heading with a colon', reply: BOLD_PARTS('**一句话结论：**') },
  { name: 'a bold heading with a note', reply: BOLD_PARTS('**一句话结论（一句话）**') },
  { name: 'a bold conclusion under a bold heading', reply: BOLD_PARTS('**一句话结论**', `**${CONCLUSION}**`) },
  { name: 'the conclusion after a bold label\'s colon', reply: BOLD_PARTS(`**一句话结论**：${CONCLUSION}`, '') },
  { name: 'the conclusion after a bare label\'s colon', reply: BOLD_PARTS(`一句话结论：${CONCLUSION}`, '') },
  { name: 'the conclusion inside a bold label', reply: BOLD_PARTS(`**一句话结论：${CONCLUSION}**`, '') },
  { name: 'judgments first, no conclusion section', reply: ['**三判断**', `- ${CONCLUSION}`, '**行动项**', `- ${ACTION_LINE}`].join('\n') },
];

// What stands inside a section as models write it: sub-headings of any depth and bold titles over
// the items are the view's sub-headings and never items; a plain line beside list lines is prose;
// a line under an item belongs to it ("验证：" its check, anything else a detail shown under it); a
// table's body rows are the items. Each row is the outline with one part written so.
const J2 = JUDGMENTS[1];
const J3 = JUDGMENTS[2];
const ACTION_TWO = { actions: ['上架新款', '福袋每十分钟一轮'], lines: [ACTION_LINE, ACTION_LINE_2] };
const ITEM_ROWS = [
  {
    name: '"####" action items under "### 行动项"',
    reply: report({ h: { 行动项: `### 行动项\n#### 1. 开场讲价\n- ${ACTION_LINE}\n#### 2. 福袋\n- ${ACTION_LINE_2}` } }),
    ...ACTION_TWO,
    subs: ['开场讲价', '福袋'],
  },
  {
    name: '"####" judgment titles under "### 三判断" over plain lines',
    reply: report({ h: { 三判断: `### 三判断\n#### 判断一：价格带偏高\n${JUDGMENT}\n#### 判断二：福袋\n${J2}` } }),
    judgments: [JUDGMENT, J2],
    subs: ['判断一：价格带偏高', '判断二：福袋'],
  },
  {
    name: 'bold "**行动项 1：…**" titles over the action lines',
    reply: report({ h: { 行动项: `### 行动项\n**行动项 1：开场讲价**\n- ${ACTION_LINE}\n**行动项 2：福袋**\n- ${ACTION_LINE_2}` } }),
    ...ACTION_TWO,
    subs: ['行动项 1：开场讲价', '行动项 2：福袋'],
  },
  {
    name: 'bold "**1. …**" titles over the action lines',
    reply: report({ h: { 行动项: `### 行动项\n**1. 开场讲价**\n- ${ACTION_LINE}\n**2. 福袋**\n- ${ACTION_LINE_2}` } }),
    ...ACTION_TWO,
    subs: ['1. 开场讲价', '2. 福袋'],
  },
  {
    name: 'owner sub-headings "### 中控", "### 主播" under "## 行动项"',
    reply: report({
      mark: '##',
      h: { 行动项: `## 行动项\n### 中控\n- 【负责人：中控】福袋改为十五分钟一轮；验证：后台福袋间隔\n### 主播\n- ${ACTION_LINE_2}\n- 【负责人：主播】开场先报到手价；验证：前十分钟停留` },
    }),
    actions: ['福袋改为十五分钟一轮', '福袋每十分钟一轮', '开场先报到手价'],
    lines: ['【负责人：中控】福袋改为十五分钟一轮；验证：后台福袋间隔', ACTION_LINE_2, '【负责人：主播】开场先报到手价；验证：前十分钟停留'],
    subs: ['中控', '主播'],
  },
  {
    name: 'each action\'s check on an indented line of its own',
    reply: report({ h: { 行动项: '### 行动项\n1. 【负责人：运营】上架新款\n   验证：次日看点击率\n2. 【负责人：主播】福袋每十分钟一轮\n   - 验证：看在线曲线' } }),
    ...ACTION_TWO,
  },
  {
    name: 'evidence nested under each judgment',
    reply: report({ h: { 三判断: `### 三判断\n- **开场**：${JUDGMENT}\n  - 依据：前十分钟停留 52 秒\n- **福袋**：${J2}\n  - 依据：福袋后在线掉一半\n- **评论**：${J3}` } }),
    judgments: [`开场：${JUDGMENT}`, `福袋：${J2}`, `评论：${J3}`],
    details: ['依据：前十分钟停留 52 秒', '依据：福袋后在线掉一半'],
  },
  {
    name: 'bold judgment titles, each over a line of detail',
    reply: report({ h: { 三判断: `### 三判断\n**判断一：开场**\n${JUDGMENT}\n\n**判断二：福袋**\n${J2}\n\n**判断三：评论**\n${J3}` } }),
    judgments: JUDGMENTS,
    subs: ['判断一：开场', '判断二：福袋', '判断三：评论'],
  },
  {
    name: 'a same-level "### 三判断 · 详解" of prose under the judgments',
    reply: report({ h: { 三判断: `### 三判断\n1. ${JUDGMENT}\n2. ${J2}\n3. ${J3}\n### 三判断 · 详解\n开场的价格锚点最有用。\n福袋只换来短停留。\n评论集中在面料。` } }),
    judgments: JUDGMENTS,
    subs: ['三判断 · 详解'],
    paras: ['开场的价格锚点最有用。', '福袋只换来短停留。', '评论集中在面料。'],
  },
  {
    name: 'the actions as a table, with a column of numbers',
    reply: report({ h: { 行动项: '### 行动项\n下面两条按优先级排：\n\n| # | 动作 | 负责人 | 验证 |\n|---|:---|---|---|\n| 1 | 上架新款 | 运营 | 次日看点击率 |\n| 2 | **福袋每十分钟一轮** | 主播 | 看在线曲线 |' } }),
    ...ACTION_TWO,
    paras: ['下面两条按优先级排：'],
  },
  {
    name: 'actions numbered "（1）"',
    reply: report({ h: { 行动项: `### 行动项\n（1）${ACTION_LINE}\n（2）${ACTION_LINE_2}` } }),
    ...ACTION_TWO,
  },
  {
    name: 'actions as plain lines without list marks',
    reply: report({ h: { 行动项: `### 行动项\n${ACTION_LINE}\n${ACTION_LINE_2}` } }),
    ...ACTION_TWO,
  },
  {
    name: 'a plain line after the action list is prose',
    reply: report({ h: { 行动项: `### 行动项\n- ${ACTION_LINE}\n以上都待人工确认。` } }),
    paras: ['以上都待人工确认。'],
  },
  // guards: shapes read right before
  { name: 'the outline as the prompt asks for it', reply: report() },
  {
    name: 'judgments as plain lines without list marks',
    reply: report({ h: { 三判断: `### 三判断\n${JUDGMENT}\n${J2}\n${J3}` } }),
    judgments: JUDGMENTS,
  },
  {
    name: 'judgments of bold lines alone',
    reply: report({ h: { 三判断: `### 三判断\n**${JUDGMENT}**\n**${J2}**\n**${J3}**` } }),
    judgments: JUDGMENTS,
  },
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

// Reads one row's reply through every use of a report and compares with what the row expects.
async function readsAlike(row) {
  const want = { ...PLAIN, ...row };
  const at = want.name;

  // the view
  const view = showReportDocument(want.reply, { tag: 'PASS', text: 'ok' });
  const doc = view.root;
  assert.equal(doc.querySelector('.rd-title')?.textContent ?? null, want.title, at);
  assert.deepEqual(texts(doc, '.rd-title strong'), want.strong ?? [], at);
  // an item's own text, without its check and the lines under it
  const ownText = (n) => [...n.childNodes].filter((x) => !x.classList?.contains('a-verify') && !/-detail$/.test(x.className ?? '')).map((x) => x.textContent).join('');
  assert.deepEqual([...doc.querySelectorAll('.rd-judge .j-text')].map(ownText), want.judgments, at);
  assert.deepEqual([...doc.querySelectorAll('.rd-action .a-text')].map(ownText), want.actions, at);
  const checks = want.lines.map((line) => /验证：(.*)$/.exec(line)?.[1] ?? '');
  assert.deepEqual([...doc.querySelectorAll('.rd-action .a-text')].map((n) => n.querySelector('.a-verify')?.textContent ?? ''), checks.map((c) => (c ? '验证：' + c : '')), at);
  assert.deepEqual(texts(doc, '.j-detail, .a-detail'), want.details, at);
  assert.deepEqual(texts(doc, '.rd-para'), want.paras, at);
  // the counts and numbers are the items' alone; a section's own item headings are sub-headings
  const numbers = (list) => list.map((_, i) => String(i + 1).padStart(2, '0'));
  assert.deepEqual(texts(doc, '.rd-judgments .j-idx'), numbers(want.judgments), at);
  assert.deepEqual(texts(doc, '.rd-sec-h .rd-count'), [want.judgments.length, want.actions.length].map(String), at);
  assert.deepEqual(texts(doc, '.rd-sub'), want.subs, at);
  const shown = (text) => text.replace(/^- /gm, '• ').replace(/\s+/g, '');
  for (const [label, body] of [
    ['主播对比', want.comparison],
    ['合规红线', want.compliance],
    ['这场没看到的数据', want.gaps],
  ]) {
    const evidence = [...doc.querySelectorAll('.rd-ev')].find((d) => d.querySelector('summary .ev-label')?.textContent === label);
    assert.equal(evidence?.querySelector('.ev-body').textContent.replace(/\s+/g, ''), shown(body), `${at}: ${label}`);
  }
  assert.deepEqual(texts(doc, '.rd-cand > span'), want.candidates, at);
  // below the outline's parts only the sections of other headings, nothing of a heading line
  assert.deepEqual(texts(doc, '.rd-prose h3'), want.prose, at);
  if (!want.prose.length) assert.equal(doc.querySelector('.rd-prose'), null, at);

  // the ledger, in the report's order (it keeps the newest first)
  localStorage.removeItem('ve_actions');
  storeActionItems(want.reply, 'PASS', { transcript: '', record: null });
  const ledger = JSON.parse(localStorage.getItem('ve_actions') ?? '[]').reverse();
  assert.deepEqual(ledger.map((a) => a.content), want.actions, at);
  assert.deepEqual(ledger.map((a) => a.verify), checks, at);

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
    assert.equal(data.conclusion, want.title ?? '', at);
    assert.deepEqual(data.judgments, want.judgments.slice(0, 3), at);
    assert.deepEqual(data.actions, want.lines.slice(0, 3), at);
  }
  doc.remove();

  // the evening message
  const message = await eveningMessage(want.reply);
  assert.equal(message.split('\n')[0], `【晚间复盘 2026-10-19】${want.evening ?? want.title}`, at);
  assert.deepEqual(messageActions(message), want.actions, at);
  const said = message.split('\n').filter((line) => line.includes('怎么算做好：')).map((line) => line.split('怎么算做好：')[1]);
  assert.deepEqual(said, checks.map((c) => c || '做完对照报告正文核对'), at);

  // the memory
  const memory = memoryFromReview('', want.reply, 'full', 1, { backendText: '', meta: null });
  assert.equal(memory.find((e) => e.kind === 'behavior')?.content ?? null, want.title === null ? null : '值得复用: ' + want.title, at);
  assert.equal(memory.find((e) => e.kind === '合规')?.content ?? null, want.memoryCompliance, at);
}

test('every heading shape is read alike by the view, the ledger, the exports, the evening message and the memory', async () => {
  for (const row of ROWS) await readsAlike(row);
});

for (const row of CONCLUSION_ROWS) {
  test(`the one-line conclusion is read alike by every use of a report: ${row.name}`, () => readsAlike(row));
}

for (const row of MIXED_ROWS) {
  test(`mixed heading levels are read alike by every use of a report: ${row.name}`, () => readsAlike(row));
}

for (const row of ITEM_ROWS) {
  test(`what stands inside a section is read alike by every use of a report: ${row.name}`, () => readsAlike(row));
}

test('bold-line headings: the evening message opens with the conclusion under them, never a heading or bold marks', async () => {
  const firstLines = [];
  for (const row of EVENING_ROWS) {
    const message = await eveningMessage(row.reply);
    firstLines.push([row.name, message.split('\n')[0]]);
    assert.deepEqual(messageActions(message), ['上架新款'], row.name);
  }
  assert.deepEqual(
    firstLines,
    EVENING_ROWS.map((row) => [row.name, `【晚间复盘 2026-10-19】${CONCLUSION}`]),
  );
});

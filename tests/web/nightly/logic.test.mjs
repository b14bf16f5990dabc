// The nightly review's rules: when a tick runs, one run with stubbed hooks, the loose readers and
// the message the group receives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  decideNightlyTick,
  runNightlyReview,
  buildNightlyMessage,
  readVerdictLoose,
  readActionItemsLoose,
  reportActionItems,
  plainVerdictWords,
  clipWithNote,
  incidentText,
  localDate,
} from '../../../web/nightly/logic.js';
import { lookupFailure, INCIDENTS } from '../../../web/nightly/logic.js';

const ON = { enabled: true, time: '22:00', webhookUrl: 'https://hook.invalid/x', confirmGate: true };
// A local clock reading on 2026-12-13.
const at = (hhmm, day = 13) => new Date(2026, 11, day, Number(hhmm.slice(0, 2)), Number(hhmm.slice(3)), 30);

test('decideNightlyTick: fire, catch-up and every reason for not running', () => {
  const notYet = '还没到跑点（22:00）';
  const passed = '补跑窗口已过（跑点后 12 小时），等今晚到点再跑';
  const cases = [
    // [label, now, schedule, last run date, fire, catchup, reason]
    ['one minute early', at('21:59'), ON, '2026-12-12', false, false, notYet],
    ['on the minute', at('22:00'), ON, '2026-12-12', true, false, '到点了，今天还没跑，开始晚间复盘'],
    ['never ran, late evening', at('23:30'), ON, '', true, false, '到点了，今天还没跑，开始晚间复盘'],
    ['ran today already', at('22:30'), ON, '2026-12-13', false, false, '今天已经跑过，不重复跑'],
    ['missed, 07:00', at('07:00'), ON, '2026-12-11', false, true, '错过昨晚跑点（12 小时内），启动补跑'],
    ['missed, exactly 12 h', at('10:00'), ON, '2026-12-11', false, true, '错过昨晚跑点（12 小时内），启动补跑'],
    ['missed, 11:00 is too late', at('11:00'), ON, '2026-12-11', false, false, passed],
    ['ran last night, 11:00', at('11:00'), ON, '2026-12-12', false, false, notYet],
    ['never ran, 11:00', at('11:00'), ON, '', false, false, notYet],
    // a catch-up makes up for last evening's run: none when it ran
    ['after midnight, last night ran', at('00:10'), ON, '2026-12-12', false, false, notYet],
    ['after midnight, last night missed', at('00:10'), ON, '2026-12-11', false, true, '错过昨晚跑点（12 小时内），启动补跑'],
    ['last date in the future', at('22:30'), ON, '2026-12-14', false, false, passed],
    ['future date blocks catch-up', at('07:00'), ON, '2027-01-01', false, false, notYet],
    ['last date not a date', at('22:30'), ON, 'yesterday', false, false, passed],
    ['month 13 is no date', at('07:00'), ON, '2026-13-01', false, false, notYet],
    ['disabled', at('22:30'), { ...ON, enabled: false }, '', false, false, '定时未启用'],
    ['confirmGate as text', at('22:30'), { ...ON, confirmGate: 'true' }, '', false, false, '定时还没经人工确认，不会自动执行'],
    ['time without leading zero', at('22:30'), { ...ON, time: '9:00' }, '', false, false, '定时时刻没配置对'],
    ['time missing', at('22:30'), { ...ON, time: undefined }, '', false, false, '定时时刻没配置对'],
  ];
  for (const [label, now, schedule, last, fire, catchup, reason] of cases) {
    assert.deepEqual(decideNightlyTick(now, schedule, last), { fire, catchup, reason }, label);
  }
});

const REPORT = [
  '### 上场行动项核验',
  '- 上场说的到手价口播：已做到',
  '- 上场说的福袋节奏：没做到',
  '### 一句话结论',
  '**转化靠福袋拉起来了，但 Verdict: PASS 不代表讲品到位**',
  '### 行动项',
  '- 【负责人：主播】开场 5 分钟内报到手价；验证：回放里 5 分钟前出现价格',
  '- 【负责人：中控】福袋每 15 分钟一轮；验证：后台福袋记录间隔 ≤ 15 分钟',
  '### 缺口',
  '- 没有分钟级在线数据',
].join('\n');

function stubs(over = {}) {
  const events = [];
  const delivered = [];
  const deps = {
    getLatestTranscript: () => ({ date: '2026-12-13', transcript: '大家好，欢迎来到直播间', sessionMeta: { anchor: '小岚', store: '岩序旗舰店' } }),
    buildEvidence: (rec) => `证据：${rec.transcript}`,
    llmReview: async () => REPORT,
    llmFalsify: async () => 'Verdict: DEBT\n1. Must Fix: 缺少分钟数据',
    deliver: async (text) => delivered.push(text),
    logEvent: (type, fields) => events.push([type, fields]),
    now: at('22:00'),
    ...over,
  };
  return { deps, events, delivered };
}

test('runNightlyReview delivers the message of a verified report of today', async () => {
  const { deps, events, delivered } = stubs();
  const result = await runNightlyReview(deps);
  assert.deepEqual(result, { status: 'delivered', reason: '', verdictTag: 'DEBT' });
  assert.equal(delivered.length, 1);
  assert.deepEqual(
    events.map(([t]) => t),
    ['nightly_start', 'nightly_evidence_ready', 'nightly_report_done', 'nightly_verdict', 'nightly_delivered'],
  );
  assert.deepEqual(events[1][1], { len: '证据：大家好，欢迎来到直播间'.length });
  assert.deepEqual(events[3][1], { tag: 'DEBT' });
  const msg = delivered[0];
  assert.ok(msg.startsWith('【晚间复盘 2026-12-13】转化靠福袋拉起来了，但 通过 不代表讲品到位\n场次：小岚 / 岩序旗舰店\n'), msg);
  // the items come from "### 行动项", not from last time's checks
  assert.ok(msg.includes('要做的事：\n1. 开场 5 分钟内报到手价\n   负责人：主播 ｜ 怎么算做好：回放里 5 分钟前出现价格\n2. 福袋每 15 分钟一轮'), msg);
  assert.ok(!msg.includes('1. 上场说的到手价口播'), msg);
  assert.ok(msg.endsWith('—— 复核结论：复核通过，但留了几处小尾巴'), msg);
});

test('the message names the broadcast the run picked: its day in the header, the anchor its record or transcript names, the shop its record names', async () => {
  // the record as the page hands it: the selected broadcast record of the reviewed transcript
  const picked = {
    date: '2026-12-13',
    transcript: '主播阿明 2026-12-10 的场子里说过的话也在这段字幕里',
    sessionMeta: { room_id: '7351', start_time: '2026-12-13 20:00:00', end_time: '2026-12-13 23:10:00', title: '主播小岚 岩序旗舰店秋冬上新' },
  };
  const cases = [
    // [label, record, first lines]
    // the transcript's header line names the anchor before the title does; the shop is the record's
    ['record with a title', picked, ['【晚间复盘 2026-12-13】转化靠福袋拉起来了，但 通过 不代表讲品到位', '场次：阿明 / 岩序旗舰店']],
    ['members win over the title', { ...picked, sessionMeta: { ...picked.sessionMeta, anchor: '小周', store: '' } }, ['【晚间复盘 2026-12-13】转化靠福袋拉起来了，但 通过 不代表讲品到位', '场次：小周 / 岩序旗舰店']],
    ['a title that names neither', { ...picked, sessionMeta: { ...picked.sessionMeta, title: '秋冬上新' } }, ['【晚间复盘 2026-12-13】转化靠福袋拉起来了，但 通过 不代表讲品到位', '场次：阿明']],
    ['a transcript that names no one', { ...picked, transcript: '家人们晚上好，今天上新' }, ['【晚间复盘 2026-12-13】转化靠福袋拉起来了，但 通过 不代表讲品到位', '场次：小岚 / 岩序旗舰店']],
  ];
  for (const [label, record, head] of cases) {
    const { deps, delivered } = stubs({ getLatestTranscript: () => record });
    await runNightlyReview(deps);
    assert.deepEqual(delivered[0].split('\n').slice(0, 2), head, label);
  }
});

test('runNightlyReview: skips, failures and their incident sentences', async () => {
  const yesterday = () => ({ date: '2026-12-12', transcript: '昨天那场', sessionMeta: {} });
  const boom = (text) => async () => {
    throw new Error(text);
  };
  const cases = [
    // [label, overrides, status, reason, tag, delivered]
    ['an earlier day', { getLatestTranscript: yesterday }, 'skipped', incidentText('no_new_session'), null],
    ['no transcript', { getLatestTranscript: () => null }, 'skipped', incidentText('no_new_session'), null],
    ['blank transcript', { getLatestTranscript: () => ({ date: '2026-12-13', transcript: '  ' }) }, 'skipped', incidentText('no_new_session'), null],
    ['transcript throws', { getLatestTranscript: boom('读不到') }, 'failed', incidentText('fetch_failed', '读不到'), null],
    [
      'the saved reviews cannot be looked in',
      { getLatestTranscript: () => Promise.reject(lookupFailure('复盘过的场次记录读不出来：列 journal 失败')) },
      'failed',
      incidentText('lookup_failed', '复盘过的场次记录读不出来：列 journal 失败'),
      null,
    ],
    ['evidence throws', { buildEvidence: boom('证据太长') }, 'failed', incidentText('fetch_failed', '证据太长'), null],
    ['model throws', { llmReview: boom('接口返回 HTTP 401') }, 'failed', incidentText('llm_failed', '接口返回 HTTP 401'), null],
    ['blank report', { llmReview: async () => ' \n ' }, 'failed', incidentText('llm_failed', '模型返回了空报告'), null],
    ['verification throws', { llmFalsify: boom('超时') }, 'failed', incidentText('falsify_failed', '超时'), '未完成'],
    ['no verdict', { llmFalsify: async () => '我觉得还行' }, 'failed', incidentText('falsify_failed', '复核返回里没有可识别的结论'), '未完成'],
    ['push fails', { deliver: boom('推送飞书超时（15 秒）：请检查网络后重试') }, 'failed', incidentText('push_failed', '推送飞书超时（15 秒）：请检查网络后重试'), 'DEBT'],
    ['push rejects with text', { deliver: () => Promise.reject('推送飞书失败（HTTP 404 Not Found）') }, 'failed', incidentText('push_failed', '推送飞书失败（HTTP 404 Not Found）'), 'DEBT'],
    ['no address set', { deliver: boom('no_webhook_configured') }, 'failed', incidentText('no_webhook'), 'DEBT'],
    ['no deliver at all', { deliver: undefined }, 'failed', incidentText('no_webhook'), 'DEBT'],
  ];
  for (const [label, over, status, reason, tag] of cases) {
    const { deps, events, delivered } = stubs(over);
    const result = await runNightlyReview(deps);
    assert.deepEqual(result, { status, reason, verdictTag: tag }, label);
    assert.equal(delivered.length, 0, label);
    const types = events.map(([t]) => t);
    if (status === 'skipped') {
      assert.deepEqual(events.at(-1), ['nightly_skipped', { today: '2026-12-13', sessionDate: over.getLatestTranscript()?.date ?? null }], label);
    } else {
      assert.equal(types.at(-1), 'nightly_incident', label);
      assert.equal(events.at(-1)[1].status, 'failed', label);
    }
    if (tag === '未完成') assert.ok(types.includes('nightly_verdict_failed'), label);
  }
  // a logger that throws never stops a run
  const { deps } = stubs({ logEvent: () => { throw new Error('log down'); } });
  assert.equal((await runNightlyReview(deps)).status, 'delivered');
});

test('incident sentences: clause, trimmed detail in brackets, remedy', () => {
  assert.equal(
    incidentText('push_failed', '  推送飞书超时  '),
    '报告生成好了，但推送飞书失败（推送飞书超时）。怎么修：检查飞书机器人是否还在群里、Webhook 是否被换过，修好后到复盘历史里手动重推。',
  );
  assert.equal(incidentText('no_new_session', ' '), '今天没有新的直播场次，晚上不用复盘。怎么修：不用修，后面有新场次的晚上，到点会自动生成并推送。');
  assert.equal(incidentText('tick_fire', 'x'), '晚间复盘出了点问题（x）。怎么修：打开岚舟QZ查看事件日志定位，或直接手动跑一次复盘。');
  // a look-up in the saved reviews that failed: a failed data read, with what will happen to the evening
  assert.equal(
    incidentText('lookup_failed', '复盘过的场次记录读不出来：x'),
    '取最近一场直播数据失败了（复盘过的场次记录读不出来：x）。怎么修：先不用管：客户端开着时会接着试，复盘过的场次记录一能读出来，就自动补跑这一晚并推送，直到跑点后 12 小时的补跑窗口结束；一直读不出来，请检查数据目录能否读取。',
  );
  assert.equal(INCIDENTS.fetch_failed[1], '。怎么修：打开抖音复盘页确认登录正常，再试一次；明晚到点会自动再跑。', 'a failed read of the broadcast’s data keeps its remedy');
});

test('readVerdictLoose finds the verdict anywhere, in any case', () => {
  const cases = [
    ['Verdict: PASS', 'PASS'],
    ['复核如下。\n最终 verdict：block，理由见下', 'BLOCK'],
    ['VERDICT debt', 'DEBT'],
    ['结论：Verdict:PASSED', 'PASS'],
    ['pass', '未完成'],
    ['Verdict: 通过', '未完成'],
    ['   ', '未完成'],
    [null, '未完成'],
  ];
  for (const [reply, tag] of cases) assert.equal(readVerdictLoose(reply), tag, String(reply));
});

test('readActionItemsLoose: the first announcing line, up to a heading or five items', () => {
  // the previous-items check is the first heading with 行动项: its lines are the items
  assert.deepEqual(
    readActionItemsLoose(REPORT).map((i) => i.what),
    ['上场说的到手价口播：已做到', '上场说的福袋节奏：没做到'],
  );
  const text = [
    '总结一下',
    '下一步：',
    '1. **【负责人：投放】** 预算上调两成；验证：ROI 不低于 2',
    '2、 短',
    '3) 【负责人： 客服 】售后话术统一；  验证：差评率下降',
    '  * 第四条动作没有负责人',
    '- 第五条动作',
    '- 又一条动作',
    '- 这一条不会读到',
  ].join('\n');
  assert.deepEqual(readActionItemsLoose(text), [
    { what: '【负责人：投放】 预算上调两成；验证：ROI 不低于 2', owner: '投放', verify: 'ROI 不低于 2' },
    { what: '【负责人： 客服 】售后话术统一；  验证：差评率下降', owner: '客服', verify: '差评率下降' },
    { what: '第四条动作没有负责人', owner: '', verify: '' },
    { what: '第五条动作', owner: '', verify: '' },
    { what: '又一条动作', owner: '', verify: '' },
  ]);
  assert.equal(readActionItemsLoose('### 待办\n- 第一条动作\n## 下一节\n- 第二条动作').length, 1);
  // a bold line that only names the next section is its heading
  assert.deepEqual(readActionItemsLoose('**行动项**\n- 第一条动作\n**缺口**\n- 没有退款数据').map((i) => i.what), ['第一条动作']);
  assert.deepEqual(readActionItemsLoose('没有任何待办这回事\n- 不是条目因为上一行不像标题'), []);
  // "### 行动项" is preferred for the message
  assert.deepEqual(
    reportActionItems(REPORT).map((i) => i.owner),
    ['主播', '中控'],
  );
  assert.deepEqual(reportActionItems('下一步：\n- 补拍主图视频'), [{ what: '补拍主图视频', owner: '', verify: '' }]);
});

test('plainVerdictWords and clipWithNote', () => {
  assert.equal(
    plainVerdictWords('Verdict: BLOCK. falsify found MUST  FIX items; passed, blocker, pass!'),
    '硬伤. 独立复核 found 待修项 items; passed, blocker, 通过!',
  );
  assert.equal(clipWithNote('一二三四五', 5), '一二三四五');
  assert.equal(clipWithNote('一二三四五六', 5), '一二三四五\n…（后文略）');
});

test('buildNightlyMessage: header, items with fallbacks, body, verdict, and no English verdict words', () => {
  const msg = buildNightlyMessage({
    report: '# Verdict: PASS\n---\n正文提到 falsify 和 block，Must Fix 一处',
    actions: [
      { what: '【负责人：运营】补货；验证：库存 ≥ 200' },
      { what: '只有动作', owner: '', verify: '' },
      { what: '【负责人：主播】', owner: '', verify: '' },
      '文本条目；验证：看回放',
    ],
    verdict: { tag: 'BLOCK', text: 'Verdict: BLOCK' },
    sessionMeta: { date: '2026-12-13', anchor: '小岚' },
  });
  assert.equal(
    msg,
    [
      '【晚间复盘 2026-12-13】通过',
      '场次：小岚',
      '',
      '要做的事：',
      '1. 补货',
      '   负责人：运营 ｜ 怎么算做好：库存 ≥ 200',
      '2. 只有动作',
      '   负责人：负责人待定 ｜ 怎么算做好：做完对照报告正文核对',
      '3. （见报告正文）',
      '   负责人：主播 ｜ 怎么算做好：做完对照报告正文核对',
      '4. 文本条目',
      '   负责人：负责人待定 ｜ 怎么算做好：看回放',
      '',
      '—— 报告正文 ——',
      '# 通过\n---\n正文提到 独立复核 和 硬伤，待修项 一处',
      '',
      '—— 复核结论：复核发现硬伤，先别照着执行',
    ].join('\n'),
  );
  for (const word of ['pass', 'block', 'verdict', 'falsify']) assert.doesNotMatch(msg, new RegExp(`\\b${word}\\b`, 'i'), word);

  // no conclusion line, an unknown tag with a note, a long body
  const long = buildNightlyMessage({ report: '---\n' + '长'.repeat(3005), actions: [], verdict: { tag: 'X', text: 'Verdict unclear: pass?' } });
  const [head] = long.split('\n');
  assert.equal(head, '【晚间复盘】' + '长'.repeat(80));
  assert.ok(long.includes('长'.repeat(2996) + '\n…（后文略）\n\n—— 复核结论：复核没跑成，这份先当草稿看，别直接执行\n备注：unclear: 通过?'), long.slice(-200));
  assert.ok(buildNightlyMessage({ report: '', verdict: { tag: 'PASS' } }).startsWith('【晚间复盘】（报告没有给出结论，见正文）\n\n—— 复核结论：复核通过'));
  assert.equal(
    buildNightlyMessage({ report: '### 一句话结论\n- 结论句', verdict: { tag: 'PASS' }, sessionMeta: { oneLiner: '  自带结论 ' } }).split('\n')[0],
    '【晚间复盘】自带结论',
  );
});

test('the message opens with the report\'s one-line conclusion, never a heading or a line that only names a section', () => {
  const cases = [
    // [report, first line]
    ['### 1. 一句话结论\n开场讲价让留人变好\n### 2. 三判断\n- a', '开场讲价让留人变好'],
    ['## 📌 一句话结论\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['### 【一句话结论】\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['一、一句话结论\n开场讲价让留人变好\n二、三判断\n- a', '开场讲价让留人变好'],
    ['## 一句话结论\n### 一句话结论（本场）\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['## 一句话结论\n### 一句话结论 · 说明\n开场讲价让留人变好', '开场讲价让留人变好'],
    ['### 一句话结论\n#### 一句话结论\n开场讲价让留人变好', '开场讲价让留人变好'],
    // a conclusion on its label's line is the sentence alone
    ['**一句话结论**：开场讲价让留人变好。\n**三判断**\n- a', '开场讲价让留人变好。'],
    ['一句话结论：开场讲价让留人变好。', '开场讲价让留人变好。'],
    // the line the view's head shows: its figures and brackets stay
    ['### 一句话结论\n- 3.5万曝光，转化偏弱', '3.5万曝光，转化偏弱'],
    ['### 一句话结论\n（本场）开场讲价有效', '（本场）开场讲价有效'],
    // the sentence alone, without bold marks around it or its label
    ['**一句话结论：** 开场讲价让留人变好。\n**三判断**\n- a', '开场讲价让留人变好。'],
    ['### 一句话结论\n**开场讲价**让留人变好。', '开场讲价让留人变好。'],
    // the sentence on a numbered heading, or after its "——" when no line under it states one
    ['### 一句话结论 1：开场讲价让留人变好\n### 三判断\n- a', '开场讲价让留人变好'],
    ['### 一句话结论 —— 开场讲价让留人变好\n### 三判断\n- a', '开场讲价让留人变好'],
    // lines ended by "\r" alone
    ['### 一句话结论\r开场讲价让留人变好\r### 三判断\r- a', '开场讲价让留人变好'],
    // a conclusion section that states nothing gives no conclusion
    ['## 一句话结论\n### 三判断\n- 开场讲价有效', '（报告没有给出结论，见正文）'],
    ['### 一句话结论 1\n### 三判断\n- 开场讲价有效', '（报告没有给出结论，见正文）'],
    // no conclusion section: the first line that states something, a heading with words included
    ['## 1. Verdict: PASS 开场留人不足\n- a', '通过 开场留人不足'],
    ['**三判断**\n- 开场讲价有效', '开场讲价有效'],
  ];
  assert.deepEqual(
    cases.map(([report]) => [report, buildNightlyMessage({ report, verdict: { tag: 'PASS' } }).split('\n')[0]]),
    cases.map(([report, line]) => [report, `【晚间复盘】${line}`]),
  );
});

test('the message\'s items: a line that only names a section is none, item headings are none', () => {
  const cases = [
    // [report, items]
    ['### 行动项\n- 上架新款\n**行动项**\n- 福袋每十分钟一轮', ['上架新款', '福袋每十分钟一轮']],
    ['### 行动项\n- 上架新款\n- **行动项**\n- 福袋每十分钟一轮', ['上架新款', '福袋每十分钟一轮']],
    ['### 行动项\n#### 行动项 1：开场讲价\n- 上架新款\n#### 行动项（二）\n- 福袋每十分钟一轮', ['上架新款', '福袋每十分钟一轮']],
    ['## 三判断\n- a\n### 行动项 1：开场讲价\n- 上架新款\n### 行动项 2：福袋\n- 福袋每十分钟一轮\n## 缺口\n- 没有退款数据', ['上架新款', '福袋每十分钟一轮']],
    ['**三判断**\n- a\n**行动项**\n- 上架新款\n**缺口**\n- 没有退款数据', ['上架新款']],
    // no actions section: the loose reader, up to a line that only names a section
    ['下一步：\n- 上架新款\n> **缺口**\n- 没有退款数据', ['上架新款']],
    // lines ended by "\r" alone, in the actions section and in the loose reader
    ['### 行动项\r- 上架新款\r- 福袋每十分钟一轮\r### 缺口\r- 没有退款数据', ['上架新款', '福袋每十分钟一轮']],
    ['下一步：\r- 上架新款\r**缺口**\r- 没有退款数据', ['上架新款']],
  ];
  for (const [report, items] of cases) assert.deepEqual(reportActionItems(report).map((i) => i.what), items, report);
});

test('localDate pads every part', () => {
  assert.equal(localDate(new Date(2026, 0, 5, 1, 2)), '2026-01-05');
});

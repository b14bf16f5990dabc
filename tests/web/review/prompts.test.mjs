import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';
import {
  REVIEW_PROMPT,
  VERIFY_PROMPT,
  SCORE_PROMPT,
  KB_REVIEW,
  KB_FALSIFY,
  KB_CLIP,
  KB_VIDEO,
  KB_DIAG,
  KB_PACKS,
  parseVerdict,
  memoryScopeForVerdict,
  historyReferenceBlock,
  bigramOverlap,
  showKbVersion,
} from '../../../web/review/prompts.js';

test('parseVerdict', () => {
  const cases = [
    ['Verdict: PASS\n依据……', 'PASS'],
    ['> **verdict: debt**\n发现 1', 'DEBT'],
    ['Verdict：BLOCK', 'BLOCK'],
    ['## Verdict : block（有 Must Fix）', 'BLOCK'],
    ['- Verdict:PASS', 'PASS'],
    ['前言\n\nVerdict: DEBT', 'DEBT'],
    ['这份报告基本可以 PASS，但有风险', 'UNKNOWN'],
    ['Verdict: PASSED', 'UNKNOWN'],
    ['>>>>>>>Verdict: PASS', 'UNKNOWN'], // more than six leading marks
    ['**Verdict**: PASS', 'UNKNOWN'],
    ['Verdict: PASS | DEBT | BLOCK', 'UNKNOWN'], // the template line copied back
    ['Verdict: PASS | DEBT | BLOCK\nVerdict: BLOCK', 'BLOCK'],
    ['Verdict: DEBT | 数据口径需标注', 'DEBT'],
    ['', 'UNKNOWN'],
    [null, 'UNKNOWN'],
  ];
  for (const [reply, want] of cases) assert.equal(parseVerdict(reply), want, String(reply));
});

test('memoryScopeForVerdict', () => {
  const cases = [
    ['PASS', 'full'],
    [{ tag: 'PASS', text: '' }, 'full'],
    ['DEBT', 'metrics'],
    [{ tag: 'UNKNOWN' }, 'metrics'],
    [null, 'metrics'],
  ];
  for (const [v, want] of cases) assert.equal(memoryScopeForVerdict(v), want);
});

test('bigramOverlap', () => {
  const cases = [
    ['a', 'b', 0],
    ['', '直播复盘', 0],
    ['直播 复盘', '直播复盘', 1],
    ['直播间', '直播带货', 0.5], // {直播, 播间} vs {直播, 播带, 带货}: 1 of the smaller set's 2
    ['abcd', 'xbcx', 1 / 3],
  ];
  for (const [a, b, want] of cases) assert.equal(bigramOverlap(a, b), want, `${a} / ${b}`);
});

test('history reference block: scoring, the room under review left out, lines and budget', () => {
  const day = 86400000;
  const now = Date.UTC(2026, 9, 20, 12);
  const memory = [
    { content: '本场 主播  开场\n慢', store: '岩序旗舰店', room: '1', t: now - 10 * day },
    { content: '今天的逐字稿内容', store: '别家店', room: '2', t: now },
    { content: '老记录', room: '3' },
    { content: '被复盘的这一场', store: '岩序旗舰店', room: '9', t: now },
    { content: '', store: '岩序旗舰店', room: '4', t: now },
    { content: '很旧', src: '2025-01-01', store: '岩序旗舰店', room: 5, t: now - 400 * day },
  ];
  const block = historyReferenceBlock(memory, '岩序旗舰店', '9', '今天的逐字稿', now);
  assert.equal(
    block,
    '\n## 历史参照（本机记忆 · 3条相关场次，可能含未复核结论）\n' +
      '- [2026-10-20 · 别家店] 今天的逐字稿内容\n' +
      '- [2026-10-10 · 岩序旗舰店] 本场 主播 开场 慢\n' +
      '- [2025-01-01 · 岩序旗舰店] 很旧\n' +
      '> 纪律：以上是历史场次的参考信息，不是本场数据——禁止当作本场数字写进报告，引用时必须标注「历史参照」。\n',
  );
  // only the broadcast under review: nothing
  assert.equal(historyReferenceBlock([memory[3]], '岩序旗舰店', '9', 'x', now), '');
  assert.equal(historyReferenceBlock(null, '', '', '', now), '');
  // fewer lines keep the heading's 3条; an item without time or store has an empty label
  assert.equal(
    historyReferenceBlock([{ content: '只有一条' }], '', '', '', now),
    '\n## 历史参照（本机记忆 · 3条相关场次，可能含未复核结论）\n- [] 只有一条\n> 纪律：以上是历史场次的参考信息，不是本场数据——禁止当作本场数字写进报告，引用时必须标注「历史参照」。\n',
  );
  // each line is cut to 160 characters and the block to 1,500
  const long = historyReferenceBlock([{ content: 'x'.repeat(1000) }], '', '', '', now);
  assert.ok(long.includes('- [] ' + 'x'.repeat(160) + '\n'));
  const over = historyReferenceBlock([{ content: 'x', store: 'S'.repeat(2000) }], '', '', '', now);
  const full =
    '\n## 历史参照（本机记忆 · 3条相关场次，可能含未复核结论）\n- [' + 'S'.repeat(2000) + '] x\n' +
    '> 纪律：以上是历史场次的参考信息，不是本场数据——禁止当作本场数字写进报告，引用时必须标注「历史参照」。\n';
  assert.equal(over, full.slice(0, 1500) + `\n……[超出预算截断 ${full.length - 1500} 字]……`);
});

test('history reference block: today scores the full recency, no time scores none', () => {
  const now = Date.UTC(2026, 9, 20);
  const memory = [
    { content: '甲', t: undefined },
    { content: '乙', t: now },
    { content: '丙', t: now - 59 * 86400000 },
    { content: '丁', t: now + 86400000 }, // from the future counts as today
  ];
  const block = historyReferenceBlock(memory, '', '', '', now);
  const lines = block.split('\n').filter((l) => l.startsWith('- ['));
  assert.deepEqual(lines.map((l) => l.slice(-1)), ['乙', '丁', '丙']);
});

test('the report contract: headings, verdict and score lines are in the prompts', () => {
  for (const h of ['### 一句话结论', '### 三判断', '### 合规红线', '### 缺口']) {
    assert.ok(REVIEW_PROMPT.split('\n').includes(h), h);
  }
  assert.equal(REVIEW_PROMPT.split('\n').length, 19);
  assert.ok(VERIFY_PROMPT.includes('\n输出格式，第一行固定为 Verdict 行，之后是依据：\nVerdict: PASS | DEBT | BLOCK\n'));
  assert.equal(parseVerdict(VERIFY_PROMPT), 'UNKNOWN', 'the prompt itself holds no verdict');
  assert.equal(SCORE_PROMPT.split('\n')[3], '人话: <总分>/50（黑话 x · 句长 x · 不直接 x · 冗余 x · AI味 x）');
});

test('knowledge packs: titles, sizes, index and the clip pack as given', () => {
  const titles = [
    [KB_REVIEW, '# 复盘诊断知识包（KB_REVIEW）'],
    [KB_FALSIFY, '# falsify 算法锚点包（KB_FALSIFY）'],
    [KB_CLIP, '# 切片选题判据（KB_CLIP）'],
    [KB_VIDEO, '# 商品成片生产纪律（KB_VIDEO）'],
    [KB_DIAG, '# 生意诊断纪律（KB_DIAG）'],
  ];
  for (const [pack, title] of titles) {
    assert.equal(pack.split('\n')[0], title);
    assert.ok(pack.split('\n')[2].startsWith('> '), title);
    assert.ok(pack.length < 4000, title);
  }
  // the clip pack word for word, an empty line after each of its first three lines
  assert.equal(
    KB_CLIP,
    [
      '# 切片选题判据（KB_CLIP）',
      '',
      '> 依据官方推荐文档与本账户观察；自然推荐机制不等于千川竞价公式。',
      '',
      '## 选题与编排',
      '',
      '- 平台推荐综合预测多种用户行为及其价值，权重会变化；不要假称知道固定行为排序。〔官方 15381〕',
      '- 选择能独立理解、与商品和受众有关的内容：讲清一个实际需求、购买理由，以及主播原话或画面能支撑的证据。开头与后文一致，不能编造事实或脱离原有条件。',
      '- 场景、受众、痛点、功效、价格和情绪可作检查线索，不必每条齐全；历史标签、标题或点击率不足以证明片子能跑量。',
      '- 同等条件下参考同商品同渠道的历史成片和投放结果。历史相关性不是因果；消耗、点击、成交、净ROI与退款需结合条件分别看，样本不足标记待验证。〔我方投放实践〕',
      '- 优先有真实讲解、产品展示或可核实证据的段落；素材不够时宁缺毋滥，可返回空候选。时长由内容完整性决定，不为字数或条数凑片。',
      '- 不做绝对化或虚假承诺；主播自测数值注明归属及适用条件。价格与权益需确认仍有效，不可凭空补充。',
    ].join('\n'),
  );
  assert.ok(KB_REVIEW.includes('\n- 伪概念（第四节）一旦出现必须指正，绝不复读。'));
  assert.deepEqual(
    KB_PACKS.map((p) => [p.id, p.version, p.articles.map((a) => a.id)]),
    [
      ['kb-review', '1.3.0', ['15381', '15358']],
      ['kb-falsify', '1.2.0', ['15381', '15358']],
      ['kb-clip', '1.3.0', ['15381']],
      ['kb-video', '1.0.0', []],
      ['kb-diag', '1.0.0', ['15381']],
    ],
  );
  for (const p of KB_PACKS) for (const a of p.articles) assert.match(a.url, new RegExp(`^https://[^/]+/article/${a.id}$`));
  // every official citation in a pack names an article that its own index row lists
  for (const p of KB_PACKS) {
    const own = new Set(p.articles.map((a) => a.id));
    for (const m of p.text.matchAll(/〔官方\s*(\d+)\s*〕/g)) assert.ok(own.has(m[1]), `${p.id} cites ${m[1]}`);
  }
});

test('knowledge packs: each carries its sections at about its intended size, most rules with a source mark', () => {
  const packs = [
    // [pack, intended size, section headings in order]
    [KB_REVIEW, 1872, ['一、推荐机制底层', '二、兴趣深度阶梯', '三、分钟曲线解读锚点（我方实践）', '四、打假与防伪（禁止写入报告）', '五、复盘报告的表达纪律', '规则']],
    [KB_FALSIFY, 1513, ['一、机制性结论对账（对不上 = kill-shot 候选）', '二、打假清单（报告里出现即 kill-shot）', '三、行动项与窗口对账', '规则']],
    [KB_VIDEO, 795, ['一、前三秒钩子', '二、镜头与节奏', '三、字幕规则', '四、渲染前后检查']],
    [KB_DIAG, 1307, ['一、溶解漏斗（每轮只剥一层）', '二、三类真答案与能力边界', '三、店铺六点体检', '四、收尾复盘']],
  ];
  for (const [pack, size, sections] of packs) {
    const title = pack.split('\n')[0];
    assert.ok(pack.length >= size * 0.8 && pack.length <= size * 1.25, `${title}: ${pack.length} characters`);
    const headings = pack.split('\n').filter((l) => l.startsWith('## ')).map((l) => l.slice(3));
    assert.deepEqual(headings, sections, title);
    const rules = pack.split('\n').filter((l) => /^(- |\d+\. )/.test(l));
    const marked = rules.filter((l) => /〔(官方 \d+|我方 [^〕]+)〕$/.test(l));
    assert.ok(marked.length * 2 > rules.length, `${title}: ${marked.length} of ${rules.length} rules marked`);
  }
});

test('showKbVersion: the version only when every pack has the same one', () => {
  const html = '<!doctype html><body><div id="kbVersionSec" class="hidden"><span id="kbVersionText"></span></div></body>';
  openPage({ html });
  try {
    const sec = document.getElementById('kbVersionSec');
    const line = document.getElementById('kbVersionText');
    showKbVersion();
    assert.equal(line.textContent, '复盘与复核内置知识包（官方算法文档 + 我方实战校验，随客户端更新）');
    assert.equal(sec.classList.contains('hidden'), false);
    showKbVersion([{ version: '2.0.0' }, { version: '2.0.0' }]);
    assert.equal(line.textContent, '复盘与复核内置知识包 v2.0.0（官方算法文档 + 我方实战校验，随客户端更新）');
    showKbVersion([]);
    assert.equal(sec.classList.contains('hidden'), true);
    showKbVersion([{ version: '<b>1</b>' }]);
    assert.equal(line.children.length, 0, 'text only');
  } finally {
    closePage();
  }
});

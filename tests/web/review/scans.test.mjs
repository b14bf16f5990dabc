import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';
import {
  scanCompliance,
  complianceScanBlock,
  extractCustomViolations,
  scanJargon,
  showTextCheck,
  countOccurrences,
} from '../../../web/review/scans.js';

test('compliance scan: counts, the cap of 99 and the order of hits', () => {
  const text = '全网'.repeat(150) + ' 最好 最好 最好 最好 最好 稳赚 稳赚 仅剩 3 件 秒杀价，最后一波';
  const hits = scanCompliance(text, []);
  assert.deepEqual(hits, [
    { level: 'A', rule: '绝对化用语', word: '最好', count: 5 },
    { level: 'A', rule: '虚假承诺', word: '稳赚', count: 2 },
    { level: 'B', rule: '诱导紧迫', word: '仅剩\\s*\\d+', count: 1 },
    { level: 'B', rule: '诱导紧迫', word: '秒杀.*最后', count: 1 },
    { level: 'C', rule: '边缘话术', word: '全网', count: 99 },
  ]);
  // within a level the higher count comes first, whatever the scan order
  assert.deepEqual(
    scanCompliance('稳赚 稳赚 稳赚 最好', []).map((h) => [h.word, h.count]),
    [
      ['稳赚', 3],
      ['最好', 1],
    ],
  );
  assert.deepEqual(scanCompliance(42, []), []);
  assert.deepEqual(scanCompliance('干净', null), []);
});

test('compliance scan: custom words by level, matched as plain text', () => {
  const custom = [
    { word: '闭眼入', level: 'B', t: '2026-10-01' },
    { word: '(a+)+$', level: 'A' }, // a pattern that would backtrack forever is only text here
    { word: '[未闭合', level: 'A' },
    { word: '神价' }, // no level: C
    { word: '', level: 'A' },
    { level: 'A' },
  ];
  const text = '闭眼入！闭眼入！神价 [未闭合 ' + 'a'.repeat(40) + 'b';
  const hits = scanCompliance(text, custom);
  assert.deepEqual(hits, [
    { level: 'A', rule: '本地沉淀·封号风险', word: '[未闭合', count: 1 },
    { level: 'B', rule: '本地沉淀·警告', word: '闭眼入', count: 2 },
    { level: 'C', rule: '本地沉淀·提示', word: '神价', count: 1 },
  ]);
  assert.deepEqual(scanCompliance('说了 (a+)+$ 原样', custom), [{ level: 'A', rule: '本地沉淀·封号风险', word: '(a+)+$', count: 1 }]);
});

test('compliance block', () => {
  assert.equal(complianceScanBlock('干净的话', []), '');
  assert.equal(
    complianceScanBlock('独家秘方，最好的', []),
    '\n\n## 机械扫描结果（本地正则词库命中，非 AI 判断）\n' +
      '- [A] 绝对化用语「最好」×1\n- [C] 边缘话术「独家」×1\n- [C] 边缘话术「秘方」×1\n\n' +
      '> 下方「合规红线」节必须逐条采纳上述命中条目进分级；可补充扫描外的判断，但禁止删改/忽略已命中条目。',
  );
});

test('candidate words from the compliance section', () => {
  const report = [
    '### 一句话结论',
    '提到「不该算」的词。',
    '### 合规红线（按等级）',
    '- 「闭眼入」(B) 诱导',
    '- 「全网」A 已在词库',
    '- 「最后\\d+件」已在词库',
    '- 「神价」（A）',
    '- 「 」空的',
    '- 「闭眼入」重复',
    '- 「我司专属」ABC 无等级',
    '- 「一二三四五六七八九十十一十二十三」太长',
    '- 「零差评」C1 「秒回款」级别B',
    '- 「旧词」',
    '- 「第七个」「第八个」',
    '#### 行动项',
    '- 「不在本节」A',
  ].join('\n');
  const custom = [{ word: '旧词', level: 'C' }];
  assert.deepEqual(extractCustomViolations(report, custom), [
    { word: '闭眼入', level: 'B' },
    { word: '神价', level: 'A' },
    { word: '我司专属', level: 'C' },
    { word: '零差评', level: 'C' },
    { word: '秒回款', level: 'B' },
    { word: '第七个', level: 'C' },
  ]);
  assert.deepEqual(extractCustomViolations('### 一句话结论\n「闭眼入」A', []), []);
  assert.deepEqual(extractCustomViolations(null, []), []);
});

test('jargon scan: the 期内 rule, word counts, metaphors, emoji and tildes', () => {
  const report = [
    '预期内、假期内、疫期内都正常；统计期内和期内算两处。',
    '四口径对不上要 reconcile，RECONCILE 也算。',
    '**天花板**、_碾压_、天 花板不算；`天花板` 在代码里不算。',
    '```\n王炸 王炸\n```',
    '<span>封神</span> 好 ✨😀 ~ 再来~',
    '终\u200B值',
  ].join('\n');
  const r = scanJargon(report);
  assert.deepEqual(
    r.jargon.map((x) => [x.word, x.count]),
    [
      ['四口径', 1],
      ['终值', 1],
      ['期内', 2],
      ['reconcile', 2],
    ],
  );
  assert.equal(r.jargon[2].fix, '退款还没走完的统计期内');
  assert.deepEqual(r.metaphor, [
    { word: '碾压', count: 1 },
    { word: '封神', count: 1 },
    { word: '天花板', count: 1 },
  ]);
  assert.equal(r.emoji, 2);
  assert.equal(r.tilde, 2);
  assert.deepEqual(scanJargon(null), { jargon: [], metaphor: [], emoji: 0, tilde: 0 });
  assert.equal(countOccurrences('aaa'.repeat(50), 'a'), 99);
  assert.equal(countOccurrences('abab', 'ABA'), 1);
});

test('text check note: posted only when something was found, as text', () => {
  openPage();
  try {
    const body = document.getElementById('chatBody');
    const before = body.children.length;
    assert.deepEqual(showTextCheck('干净的报告 ~'), { jargon: [], metaphor: [], emoji: 0, tilde: 1 });
    assert.equal(body.children.length, before, 'one tilde is no finding');

    const r = showTextCheck('这是<b>天花板</b>，期内期内，双快照 😀 ~~');
    assert.equal(r.metaphor.length, 1);
    const msg = body.lastElementChild;
    assert.equal(msg.className, 'msg report');
    assert.equal(msg.querySelector('.who').textContent, '文字体检');
    const ps = msg.querySelectorAll('p');
    assert.equal(
      ps[0].textContent,
      '机械词表扫描（本地铁律，非 AI 判断）：自造词 「期内」「双快照」（3 处）；夸张/比喻词 「天花板」（1 处）；emoji 1 个；波浪线 ~ 2 个（渲染可能变成删除线）。',
    );
    assert.equal(ps[1].textContent, '想改的话直接在下面说「把报告里的黑话、自造词和夸张比喻都改掉」，我会重写这一版。');
    assert.equal(ps[0].style.fontSize, '12px');
    assert.equal(ps[0].style.opacity, '0.75');
    assert.equal(ps[1].style.opacity, '0.65');
    assert.equal(msg.querySelectorAll('b').length, 0);
  } finally {
    closePage();
  }
});

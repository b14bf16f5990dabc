import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  extractMetricAnchors,
  robustCenter,
  winsorize,
  shopBaseline,
  baselineBlock,
  medianPolish,
  factorBlock,
  formatStat,
} from '../../../web/review/metrics.js';

test('metric parsing: labels, units and separators', () => {
  const cases = [
    ['GMV：¥1.2万', [{ label: 'GMV', num: 12000, raw: '1.2万' }]],
    ['观看人数:3,456', [{ label: '观看人数', num: 3456, raw: '3,456' }]],
    ['GMV：3亿', [{ label: 'GMV', num: 300000000, raw: '3亿' }]],
    ['成交金额: ￥8.5 w', [{ label: '成交金额', num: 85000, raw: '8.5 w' }]],
    ['销售额：2k', [{ label: '销售额', num: 2000, raw: '2k' }]],
    ['场观：1.2.3万', [{ label: '场观', num: 12000, raw: '1.2.3万' }]],
    ['转化率：3.5%', [{ label: '转化率', num: 3.5, raw: '3.5%' }]],
    ['GPM：¥120.5', [{ label: 'GPM', num: 120.5, raw: '120.5' }]],
    ['客单价：,,,', []],
    ['GMV ：1万', []], // a blank between the label and its colon
    [42, []],
  ];
  for (const [text, want] of cases) assert.deepEqual(extractMetricAnchors(text), want, String(text));
});

test('metric parsing: patterns in order, at most 30 anchors', () => {
  const text = '转化率：2% GMV：1万 进入直播间人次：500 UV价值：3';
  assert.deepEqual(
    extractMetricAnchors(text).map((a) => a.label),
    ['GMV', '进入直播间人次', '转化率', 'UV价值'],
  );
  const many = Array.from({ length: 40 }, (_, i) => `GMV：${i + 1}`).join('，') + ' 转化率：5%';
  const got = extractMetricAnchors(many);
  assert.equal(got.length, 30);
  assert.equal(got[29].num, 30);
  assert.ok(got.every((a) => a.label === 'GMV'));
});

test('robustCenter and winsorize', () => {
  assert.deepEqual(robustCenter([10, 10, 10]), { med: 10, mad: 0, sigma: 1.5 });
  assert.equal(robustCenter([0, 0, 0]).sigma, 1e-9);
  assert.equal(robustCenter([NaN, 'x', Infinity]), null);
  const c = robustCenter([1, 2, 3, 4, 100]);
  assert.equal(c.med, 3);
  assert.equal(c.sigma, 1.4826);
  assert.deepEqual(winsorize([1, 2, 3, 100]), [1, 2, 3, 6]);
  assert.equal(robustCenter(winsorize([1, 2, 3, 100])).med, 2.5);
  assert.deepEqual(winsorize([5, NaN, 1, 100]), [5, 1, 100], 'fewer than four finite values stay as they are');
  assert.deepEqual(winsorize([1, 2, 3, 4, -100]), [1, 2, 3, 4, -2]);
});

test('formatStat', () => {
  const cases = [
    [12345.6, '12346'],
    [-150.5, '-150'],
    [12.345, '12.35'],
    [1.5, '1.5'],
    [2, '2'],
    [1e-9, '0'],
    [NaN, 'NaN'],
  ];
  for (const [x, want] of cases) assert.equal(formatStat(x), want, String(x));
});

const item = (t, src, metrics, extra = {}) => ({ kind: 'metrics', content: `第${t}场`, t, src, metrics, ...extra });
const gmv = (num, raw = String(num)) => ({ label: 'GMV', num, raw });

test('baseline: window, growth and deviation', () => {
  const memory = [
    item(3, '2026-10-03', [gmv(30000, '3万'), { label: '转化率', num: 0, raw: '0%' }], { store: 'A店' }),
    item(1, '2026-10-01', [gmv(10000, '1万')], { store: 'A店' }),
    item(2, '2026-10-02', [gmv(20000, '2万'), { label: '转化率', num: 2, raw: '2%' }], { store: 'B店' }),
    { kind: 'behavior', content: '开场慢', t: 0, src: '2026-09-30', store: 'A店' },
    { kind: '合规', content: '说了最好', t: 4, store: 'A店' },
    { kind: 'metrics', t: 5, metrics: [gmv(99)] }, // no content
  ];
  const r = shopBaseline(memory, '', 'A店');
  assert.deepEqual(r.profileLines, ['- [2026-09-30] behavior: 开场慢', '- [历史] 合规: 说了最好']);
  assert.deepEqual(r.windowInfo, { size: 15, n: 2, total: 2, from: '2026-10-01' });
  assert.deepEqual([...r.baseline.keys()], ['GMV', '转化率']);
  assert.deepEqual(r.baseline.get('GMV'), { n: 2, med: 20000, sigma: 14826 });
  assert.deepEqual(r.growth, [{ label: 'GMV', prev: '1万', cur: '3万', delta: 20000, pct: 200 }]);
  // the median of 转化率 is 0: left out of the deviation
  assert.deepEqual(r.vsBaseline, [{ label: 'GMV', cur: '3万', med: 20000, pct: 50 }]);
  assert.equal(
    baselineBlock(r),
    '\n## 历史锚点·主播画像（从旧到新，用于成长对比；只引用，别照抄结论）\n- [2026-09-30] behavior: 开场慢\n- [历史] 合规: 说了最好\n\n' +
      '## 店铺基线（近15场窗口，自 2026-10-01；中位数±MAD σ，小样本 σ 有下限；极端值已缩尾）\n' +
      '- GMV: 中位 20000 · σ 14826 · 窗口内样本 2\n- 转化率: 中位 0 · σ 0 · 窗口内样本 1\n' +
      '> 口径：基线是历史参考，不是本场数据；本场值偏离基线 ±2σ 以上才值得写「明显偏离」；窗口不足 3 场只出方向性判断，不下「明显提升/下滑」结论。\n\n' +
      '## 本场 vs 近期基线（机械计算，窗口口径见上节）\n- GMV: 本场 3万 vs 基线中位 20000（+50%）\n\n' +
      '## 成长对比（本场 vs 上一场，机械计算）\n- GMV: 1万 → 3万（+20000，+200%）\n',
  );
});

test('baseline: one broadcast gives no growth or deviation; a previous 0 gives no percentage', () => {
  const one = shopBaseline([item(1, '', [gmv(5, '5')])], '', '');
  assert.deepEqual(one.growth, []);
  assert.deepEqual(one.vsBaseline, []);
  assert.equal(baselineBlock(one).includes('## 店铺基线（近15场窗口；'), true);
  const zero = shopBaseline([item(1, 'd1', [gmv(0, '0')]), item(2, 'd2', [gmv(7.5, '')])], '', '');
  assert.deepEqual(zero.growth, [{ label: 'GMV', prev: '0', cur: '7.5', delta: 7.5, pct: null }]);
  assert.ok(baselineBlock(zero).includes('- GMV: 0 → 7.5（+7.5）'));
  const down = shopBaseline([item(1, 'd1', [gmv(8)]), item(2, 'd2', [gmv(6)])], '', '');
  assert.ok(baselineBlock(down).includes('- GMV: 8 → 6（-2，-25%）'));
  assert.equal(baselineBlock(shopBaseline(null, '', '')), '');
});

test('baseline: the window holds the last 15 broadcasts; either asked name matches either field', () => {
  const memory = Array.from({ length: 20 }, (_, i) => item(i, `d${i}`, [gmv(i)], { anchor: i % 2 ? '阿舟' : '小岚' }));
  const all = shopBaseline(memory, '', '');
  assert.deepEqual(all.windowInfo, { size: 15, n: 15, total: 20, from: 'd5' });
  const anchor = shopBaseline(memory, '阿舟', '');
  assert.equal(anchor.windowInfo.total, 10);
  const crossed = shopBaseline(memory, '', '阿舟');
  assert.equal(crossed.windowInfo.total, 10, 'a store name may match the anchor field');
});

test('median polish and the factor block', () => {
  assert.equal(medianPolish([{ anchor: 'a', value: 1 }, { anchor: 'b', value: 2 }]), null);
  const r = medianPolish([
    { anchor: '阿舟', value: 10 },
    { anchor: '小岚', value: 20 },
    { anchor: '阿舟', value: 30 },
    { value: 40 },
    { anchor: '小岚', value: NaN },
  ]);
  assert.equal(r.overall, 25);
  assert.deepEqual([...r.anchorEffect], [['阿舟', -5], ['小岚', -5]]);

  const memory = [
    { kind: 'metrics', anchor: '阿舟', src: 'd1', metrics: [gmv(1000)] },
    { kind: 'metrics', anchor: '小岚', src: 'd2', metrics: [{ label: '成交金额', num: 3005 }] },
    { kind: 'metrics', anchor: '阿舟', src: 'd3', metrics: [gmv(2000), { label: '转化率', num: 9 }] },
  ];
  assert.equal(
    factorBlock(memory),
    '\n## 因子分解（1d median polish：整体中位 + 日子效应 + 主播效应，GMV）\n- 整体中位: 2000\n- 主播效应 阿舟: -500\n- 主播效应 小岚: +1005\n' +
      '> 归因纪律：主播效应为正≠功劳、为负≠锅，先看日子效应大小；偏离 ±2σ 才值得写。\n',
  );
  // GMV of only one anchor: no block
  assert.equal(factorBlock(memory.filter((m) => m.anchor === '阿舟').concat([{ kind: 'metrics', src: 'd4', metrics: [gmv(5)] }])), '');
  // halves round upwards
  const half = [
    { kind: 'metrics', anchor: 'a', metrics: [gmv(0)] },
    { kind: 'metrics', anchor: 'b', metrics: [gmv(5)] },
    { kind: 'metrics', anchor: 'b', metrics: [gmv(5)] },
    { kind: 'metrics', anchor: 'a', metrics: [gmv(10)] },
  ];
  assert.ok(factorBlock(half).includes('- 整体中位: 5\n- 主播效应 a: +0\n- 主播效应 b: +0\n'));
  const neg = [
    { kind: 'metrics', anchor: 'a', metrics: [gmv(0)] },
    { kind: 'metrics', anchor: 'b', metrics: [gmv(5)] },
    { kind: 'metrics', anchor: 'b', metrics: [gmv(10)] },
  ];
  assert.ok(factorBlock(neg).includes('- 主播效应 a: -5\n- 主播效应 b: +3\n'), factorBlock(neg));
});

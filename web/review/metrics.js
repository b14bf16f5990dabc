// Labelled figures read out of back-end or transcript text, and the shop's robust baseline over
// the review memory: median and a MAD-based spread over the last 15 broadcasts with figures, the
// change from the previous broadcast, the deviation from the baseline and a one-pass median polish
// of GMV by anchor. The results go into the evidence as fixed text blocks so the model quotes
// figures instead of computing them.
import { broadcastAnchor, broadcastDay } from '../core/broadcast.js';

export const BASELINE_WINDOW = 15;
export const MAX_ANCHORS = 30;

// Label, separator, figure. Applied one after the other over the whole text.
const FIGURE_PATTERNS = [
  /(GMV|成交金额|支付金额|销售额)[:：][ \t]*[¥￥]?([0-9,.]+[ \t]*[万亿kKwW]?)/g,
  /((?:观看|进入直播间)(?:人数|人次)|场观)[:：][ \t]*([0-9,.]+[ \t]*[万亿kKwW]?)/g,
  /(转化率|点击率|退款率|退货率)[:：][ \t]*([0-9,.]+[ \t]*%?)/g,
  /(GPM|UV价值|客单价)[:：][ \t]*[¥￥]?([0-9,.]+)/g,
];

const UNIT_FACTORS = { 万: 1e4, w: 1e4, W: 1e4, k: 1e3, K: 1e3, 亿: 1e8 };

// The value of a figure as written: separators and blanks removed, the first run of digits and
// points read as a decimal (a second point ends it), times the unit right after the run.
export function figureValue(raw) {
  const s = String(raw).replace(/[,，\s]/g, '');
  const run = /[0-9.]+/.exec(s);
  if (!run) return null;
  const num = /^[0-9]*(?:\.[0-9]*)?/.exec(run[0])[0];
  if (!/[0-9]/.test(num)) return null;
  const value = Number(num);
  if (!Number.isFinite(value)) return null;
  const unit = s[run.index + run[0].length];
  return value * (UNIT_FACTORS[unit] ?? 1);
}

// At most 30 metric anchors {label, num, raw} found in the text.
export function extractMetricAnchors(text) {
  if (typeof text !== 'string') return [];
  const out = [];
  for (const pattern of FIGURE_PATTERNS) {
    pattern.lastIndex = 0;
    let m;
    while (out.length < MAX_ANCHORS && (m = pattern.exec(text))) {
      const num = figureValue(m[2]);
      if (num === null) continue;
      out.push({ label: m[1].trim(), num, raw: m[2].trim() });
    }
    pattern.lastIndex = 0;
    if (out.length >= MAX_ANCHORS) break;
  }
  return out;
}

// What the memory entries of a review name of the broadcast it reviewed, and what tells an earlier
// review of that broadcast: {anchor, store, room, src, metrics}. `meta`: the transcript's
// {date, store, anchor}; `record`: the broadcast record or null; `figures`: the metric anchors of
// the broadcast's own back-end text (none: the transcript's first eight stand in). The anchor and
// the day are the broadcast's: the day as its record names it before the transcript does, the
// anchor as the record's member, else the transcript, else the record's title names it.
export function reviewedBroadcastKey(meta, record, figures, transcript) {
  return {
    anchor: broadcastAnchor(record, meta) || meta.store || '未知',
    store: meta.store,
    room: record?.room_id ? String(record.room_id) : '',
    src: broadcastDay(record, transcript) || meta.date,
    metrics: figures.length ? figures : extractMetricAnchors(transcript).slice(0, 8),
  };
}

const finite = (values) => (Array.isArray(values) ? values.filter((v) => typeof v === 'number' && Number.isFinite(v)) : []);

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  if (!s.length) return null;
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

// Median and spread of the finite values, or null when there are none. The spread has floors so
// that a small or flat window never claims a tiny spread.
export function robustCenter(values) {
  const v = finite(values);
  if (!v.length) return null;
  const med = median(v);
  const mad = median(v.map((x) => Math.abs(x - med)));
  return { med, mad, sigma: Math.max(1.4826 * mad, 0.15 * Math.abs(med), 1e-9) };
}

// The finite values, sorted ascending and (four or more) clamped into the Tukey fences
// [Q1 - 1.5 IQR, Q3 + 1.5 IQR].
export function winsorize(values) {
  const s = finite(values).sort((a, b) => a - b);
  if (s.length < 4) return s;
  const q = (p) => s[Math.floor(p * (s.length - 1))];
  const q1 = q(0.25);
  const q3 = q(0.75);
  const iqr = q3 - q1;
  const lo = q1 - 1.5 * iqr;
  const hi = q3 + 1.5 * iqr;
  return s.map((x) => Math.min(hi, Math.max(lo, x)));
}

// Magnitude 100 or more: whole number; smaller: at most two decimals; anything else as text.
export function formatStat(x) {
  if (typeof x !== 'number' || !Number.isFinite(x)) return String(x);
  if (Math.abs(x) >= 100) return String(Math.round(x));
  return String(Number(x.toFixed(2)));
}

const round = (x, digits) => {
  const f = 10 ** digits;
  return Math.round(x * f) / f;
};
const num = (x) => (typeof x === 'number' ? x : Number(x));
const metricText = (m) => (typeof m.raw === 'string' && m.raw !== '' ? m.raw : String(m.num));
const hasMetrics = (item) => Array.isArray(item.metrics) && item.metrics.length > 0;
const isItem = (x) => x !== null && typeof x === 'object';

// The baseline of the shop (and anchor) over the review memory; see baselineBlock for its text.
// `baseline` is a Map from label to {n, med, sigma}, in order of first appearance in the window.
// `current`: the figures of the broadcast under review (metric anchors of its back-end text). When
// given, they are "本场" and the last stored broadcast is the previous one; an empty list gives no
// comparison. Without it the last stored broadcast stands for the current one.
// `self` (an entry test): the entries stored for the broadcast under review itself (an earlier
// review of it), which are neither its previous broadcast nor part of its window.
export function shopBaseline(memory, anchor, store, { current, until = '', self = null } = {}) {
  const names = [anchor, store].filter((x) => typeof x === 'string' && x !== '');
  // `until` (a day): broadcasts after the one under review are no history of it
  const later = (x) => typeof until === 'string' && until.length === 10 && typeof x.src === 'string' && x.src.length === 10 && x.src > until;
  let items = (Array.isArray(memory) ? memory : []).filter((x) => isItem(x) && x.content && !later(x));
  if (names.length) items = items.filter((x) => names.includes(x.anchor) || names.includes(x.store));
  items = items
    .map((x, i) => ({ x, i, t: Number.isFinite(num(x.t)) ? num(x.t) : 0 }))
    .sort((a, b) => a.t - b.t || a.i - b.i)
    .map((e) => e.x);

  const profileLines = items
    .filter((x) => x.kind === 'behavior' || x.kind === '合规')
    .slice(-20)
    .map((x) => `- [${x.src || '历史'}] ${x.kind}: ${x.content}`);

  const storeAsked = typeof store === 'string' && store !== '';
  const series = items.filter(
    (x) => hasMetrics(x) && (!storeAsked || !x.store || x.store === store) && !(typeof self === 'function' && self(x)),
  );
  const window = series.slice(-BASELINE_WINDOW);

  const gathered = new Map();
  for (const item of window) {
    for (const m of item.metrics) {
      if (!isItem(m)) continue;
      const v = num(m.num);
      if (!Number.isFinite(v)) continue;
      const label = String(m.label);
      if (!gathered.has(label)) gathered.set(label, []);
      gathered.get(label).push(v);
    }
  }
  const baseline = new Map();
  for (const [label, values] of gathered) {
    const c = robustCenter(winsorize(values));
    if (c) baseline.set(label, { n: values.length, med: c.med, sigma: c.sigma });
  }

  const windowInfo = { size: BASELINE_WINDOW, n: window.length, total: series.length, from: (window[0] && window[0].src) || '' };
  const growth = [];
  const vsBaseline = [];
  const pair = Array.isArray(current)
    ? current.length && series.length
      ? [current.filter(isItem), series[series.length - 1].metrics.filter(isItem)]
      : null
    : series.length >= 2
      ? [series[series.length - 1].metrics.filter(isItem), series[series.length - 2].metrics.filter(isItem)]
      : null;
  if (pair) {
    const [cur, prev] = pair;
    for (const m of cur) {
      const label = String(m.label);
      const p = prev.find((x) => String(x.label) === label);
      if (!p) continue;
      const a = num(p.num);
      const b = num(m.num);
      if (!Number.isFinite(a) || !Number.isFinite(b)) continue;
      const delta = round(b - a, 4);
      growth.push({ label, prev: metricText(p), cur: metricText(m), delta, pct: a === 0 ? null : round((delta / Math.abs(a)) * 100, 1) });
    }
    for (const m of cur) {
      const label = String(m.label);
      const base = baseline.get(label);
      const v = num(m.num);
      if (!base || !Number.isFinite(v) || base.med === 0) continue;
      vsBaseline.push({ label, cur: metricText(m), med: base.med, pct: round(((v - base.med) / Math.abs(base.med)) * 100, 1) });
    }
  }
  return { profileLines, baseline, growth, vsBaseline, windowInfo };
}

const signed = (x) => (x >= 0 ? '+' : '') + String(x);

// The baseline's text blocks, each only when it has content, joined by a blank line and wrapped in
// line breaks; "" when there is nothing to say.
export function baselineBlock(result) {
  if (!result) return '';
  const blocks = [];
  if (result.profileLines?.length) {
    blocks.push(['## 历史锚点·主播画像（从旧到新，用于成长对比；只引用，别照抄结论）', ...result.profileLines].join('\n'));
  }
  if (result.baseline?.size) {
    const w = result.windowInfo;
    const lines = [`## 店铺基线（近${w.size}场窗口${w.from ? '，自 ' + w.from : ''}；中位数±MAD σ，小样本 σ 有下限；极端值已缩尾）`];
    for (const [label, b] of result.baseline) {
      lines.push(`- ${label}: 中位 ${formatStat(b.med)} · σ ${formatStat(b.sigma)} · 窗口内样本 ${b.n}`);
    }
    lines.push('> 口径：基线是历史参考，不是本场数据；本场值偏离基线 ±2σ 以上才值得写「明显偏离」；窗口不足 3 场只出方向性判断，不下「明显提升/下滑」结论。');
    blocks.push(lines.join('\n'));
  }
  if (result.vsBaseline?.length) {
    blocks.push(
      [
        '## 本场 vs 近期基线（机械计算，窗口口径见上节）',
        ...result.vsBaseline.map((r) => `- ${r.label}: 本场 ${r.cur} vs 基线中位 ${formatStat(r.med)}（${signed(r.pct)}%）`),
      ].join('\n'),
    );
  }
  if (result.growth?.length) {
    blocks.push(
      [
        '## 成长对比（本场 vs 上一场，机械计算）',
        ...result.growth.map(
          (r) => `- ${r.label}: ${r.prev} → ${r.cur}（${r.delta >= 0 ? '+' : ''}${formatStat(r.delta)}${r.pct === null ? '' : '，' + signed(r.pct) + '%'}）`,
        ),
      ].join('\n'),
    );
  }
  return blocks.length ? '\n' + blocks.join('\n\n') + '\n' : '';
}

// One pass of median polish: the overall median and each anchor's median minus it (4 decimals),
// as a Map in order of first appearance; null with fewer than three finite values.
export function medianPolish(points) {
  const pts = (Array.isArray(points) ? points : []).filter((p) => isItem(p) && typeof p.value === 'number' && Number.isFinite(p.value));
  if (pts.length < 3) return null;
  const overall = median(pts.map((p) => p.value));
  const byAnchor = new Map();
  for (const p of pts) {
    if (p.anchor === undefined || p.anchor === null || p.anchor === '') continue;
    const key = String(p.anchor);
    if (!byAnchor.has(key)) byAnchor.set(key, []);
    byAnchor.get(key).push(p.value);
  }
  const anchorEffect = new Map();
  for (const [anchor, values] of byAnchor) anchorEffect.set(anchor, round(median(values) - overall, 4));
  return { overall, anchorEffect };
}

// Whole-number rounding with halves upwards; no "-0".
const whole = (x) => Math.round(x) + 0;

// The GMV factor block of the memory, or "" unless at least two anchors have effects.
export function factorBlock(memory) {
  const points = [];
  for (const item of Array.isArray(memory) ? memory : []) {
    if (!isItem(item) || item.kind !== 'metrics' || !Array.isArray(item.metrics)) continue;
    for (const m of item.metrics) {
      if (!isItem(m) || (m.label !== 'GMV' && m.label !== '成交金额')) continue;
      points.push({ day: item.src || '', anchor: item.anchor, value: num(m.num) });
    }
  }
  const polish = medianPolish(points);
  if (!polish || polish.anchorEffect.size < 2) return '';
  const lines = ['## 因子分解（1d median polish：整体中位 + 日子效应 + 主播效应，GMV）', `- 整体中位: ${whole(polish.overall)}`];
  for (const [anchor, effect] of polish.anchorEffect) lines.push(`- 主播效应 ${anchor}: ${effect >= 0 ? '+' : ''}${whole(effect)}`);
  lines.push('> 归因纪律：主播效应为正≠功劳、为负≠锅，先看日子效应大小；偏离 ±2σ 才值得写。');
  return '\n' + lines.join('\n') + '\n';
}

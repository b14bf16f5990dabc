import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULT_REMIX_RULES, resetRemixRules, loadRemixRules } from '../../web/remix/rules.js';
import { planRemixVariants, hookSignature, applyHookExclusivity, isEligible } from '../../web/remix/plan.js';

beforeEach(() => resetRemixRules());

const DATE = new Date(2026, 2, 7, 12, 0, 0);
const [PAIN, DATA, KEEP_OPEN, VO_SWAP] = DEFAULT_REMIX_RULES.templates;

// A source file: pieces as [start, secs, role, text, keep = true], played one after another.
function file(path, size, pieces) {
  const [w, h] = size.split('x').map(Number);
  const stem = path.replace(/^.*\//, '').replace(/\.mp4$/i, '');
  const segs = pieces.map(([start, secs, role, text = `${role}@${start}`, keep = true]) => ({
    start,
    end: start + secs,
    text,
    role,
    summary: '',
    keep,
  }));
  return { path, name: stem, stem, secs: 60, w, h, segs, tagged: true };
}

const plan = (files, templates, product = '') => planRemixVariants(files, product, templates, { date: DATE });
const secs = (v) => v.segments.reduce((a, s) => a + (s.end - s.start), 0);
const picks = (v) => v.segments.map((s) => `${s.src.replace(/^.*\//, '')}:${s.role}@${s.start}`);

async function useRules(doc) {
  await loadRemixRules({ invoke: async () => JSON.stringify({ ...structuredClone(DEFAULT_REMIX_RULES), ...doc }), logEvent: () => {} });
}

test('variants never mix resolutions; groups go in ascending key order, the counter runs across them', () => {
  const full = ['hook', 'promise', 'mechanism', 'evidence', 'details', 'cta'].map((r, i) => [i * 5, 5, r]);
  const files = [
    file('/v/small1.mp4', '720x1280', full.filter(([, , r]) => r !== 'promise')),
    file('/v/big.mp4', '1080x1920', full),
    file('/v/small2.mp4', '720x1280', full),
    { ...file('/v/unsplit.mp4', '640x360', full), segs: null },
  ];
  const out = plan(files, [PAIN, DATA], '  羊毛内搭 ');
  assert.deepEqual(
    out.map((v) => [v.id, v.res, v.hypothesis, [...new Set(v.segments.map((s) => s.src))].join('|')]),
    [
      ['V1', '1080x1920', '痛点钩子版结构（羊毛内搭）', '/v/big.mp4'],
      ['V2', '1080x1920', '数据钩子版结构（羊毛内搭）', '/v/big.mp4'],
      ['V3', '720x1280', '痛点钩子版结构（羊毛内搭）', '/v/small1.mp4|/v/small2.mp4'],
      ['V4', '720x1280', '数据钩子版结构（羊毛内搭）', '/v/small1.mp4|/v/small2.mp4'],
    ],
  );
  const v1 = out[0];
  assert.equal(v1.file, 'VK_待确认产品_待识别内容_20260307_001.mp4');
  assert.equal(v1.name, 'VK_待确认产品_待识别内容_20260307_001');
  assert.equal(out[3].file, 'VK_待确认产品_待识别内容_20260307_004.mp4');
  assert.equal(v1.kind, 'material');
  assert.deepEqual(v1.evidence_refs, []);
  assert.equal('identity' in v1, false);
  // order picks in template order, then the fill in file and piece order until 28 s
  assert.deepEqual(picks(v1), ['big.mp4:hook@0', 'big.mp4:promise@5', 'big.mp4:mechanism@10', 'big.mp4:evidence@15', 'big.mp4:cta@25', 'big.mp4:details@20']);
  assert.deepEqual(v1.segments[0], { src: '/v/big.mp4', start: 0, end: 5, role: 'hook' });
  assert.equal(plan(files, [PAIN])[0].hypothesis, '痛点钩子版结构（未命名产品）');
});

test('block words keep a piece out of every place, warn words do not; the rules in force decide', async () => {
  const files = [
    file('/v/a.mp4', '720x1280', [
      [0, 5, 'hook', '这是全网最好的外套'],
      [5, 5, 'hook', '穿上一定暖和'],
      [10, 5, 'promise', '今天讲这件', false],
      [15, 5, 'other', '顶级面料'],
      [20, 5, 'other', '闲聊一下'],
    ]),
  ];
  const v = plan(files, [PAIN])[0];
  assert.deepEqual(picks(v), ['a.mp4:hook@5', 'a.mp4:other@20']);
  assert.equal(isEligible(files[0].segs[0], 'hook'), false);
  assert.equal(isEligible(files[0].segs[1], 'hook'), true);
  assert.equal(isEligible(files[0].segs[1], 'promise'), false);
  assert.equal(isEligible(files[0].segs[2], 'promise'), false);

  await useRules({ blockWords: ['一定'] });
  assert.deepEqual(picks(plan(files, [PAIN])[0]), ['a.mp4:hook@0', 'a.mp4:other@15', 'a.mp4:other@20']);
});

test('pieces are told apart by source and start: two videos starting at 0.0 s both play, paths compared exactly', () => {
  const files = [
    file('/v/Clip.mp4', '720x1280', [[0, 6, 'hook']]),
    file('/v/clip.mp4', '720x1280', [[0, 6, 'promise'], [6, 6, 'hook']]),
  ];
  const v = plan(files, [PAIN])[0];
  assert.deepEqual(picks(v), ['Clip.mp4:hook@0', 'clip.mp4:promise@0', 'clip.mp4:hook@6']);
});

test('keep-opening: a short hook opens the variant; without one the group yields nothing', () => {
  const body = [
    [10, 6, 'promise'],
    [16, 6, 'mechanism'],
    [22, 6, 'evidence'],
  ];
  const long = file('/v/long.mp4', '1080x1920', [[0, 7, 'hook'], ...body]);
  const short = file('/v/short.mp4', '720x1280', [[0, 8, 'hook'], [3, 6, 'hook', '短钩子'], ...body]);
  const out = plan([long, short], [KEEP_OPEN]);
  assert.deepEqual(out.map((v) => [v.id, v.res]), [['V1', '720x1280']]);
  assert.deepEqual(picks(out[0]).slice(0, 2), ['short.mp4:hook@3', 'short.mp4:promise@10']);

  // "from" names the file the opening must come from
  const named = { ...KEEP_OPEN, keepOpening: { role: 'hook', maxSecs: 6, from: '爆款' } };
  const other = file('/v/other.mp4', '720x1280', [[0, 4, 'hook'], ...body]);
  const hit = file('/v/爆款原片.mp4', '720x1280', [[1, 5, 'hook']]);
  assert.deepEqual(picks(plan([other, hit], [named])[0]).slice(0, 1), ['爆款原片.mp4:hook@1']);
  assert.deepEqual(plan([other], [named]), []);

  // a long limit from a rules file still never opens with a piece past 70 s
  const loose = { ...KEEP_OPEN, keepOpening: { role: 'hook', maxSecs: 100 } };
  assert.deepEqual(plan([file('/v/l.mp4', '720x1280', [[0, 71, 'hook'], ...body])], [loose]), []);
});

test('voice swap: visual roles only from the base, voice-over roles only from the others', () => {
  const roles = ['hook', 'promise', 'mechanism', 'evidence', 'details', 'scenario', 'cta', 'other'];
  const all = (t0) => roles.map((r, i) => [t0 + i * 2, 2, r]);
  const base = file('/v/base.mp4', '720x1280', all(0));
  const second = file('/v/second.mp4', '720x1280', all(100));
  assert.deepEqual(plan([base], [VO_SWAP]), [], 'one video gives no voice-swap variant');

  const check = (v, baseSrc) => {
    for (const s of v.segments) {
      if (s.role === 'details' || s.role === 'scenario') assert.equal(s.src, baseSrc, `${s.role} from the base`);
      else if (VO_SWAP.voSwap.vo.includes(s.role)) assert.notEqual(s.src, baseSrc, `${s.role} not from the base`);
    }
  };
  const v = plan([base, second], [VO_SWAP])[0];
  check(v, '/v/base.mp4');
  assert.deepEqual(picks(v).slice(0, 6), [
    'second.mp4:hook@100',
    'second.mp4:promise@102',
    'second.mp4:mechanism@104',
    'base.mp4:details@8',
    'base.mp4:scenario@10',
    'second.mp4:cta@112',
  ]);
  // the fill keeps the rule too ("other" may come from anywhere)
  assert.deepEqual(picks(v).slice(6), ['base.mp4:other@14', 'second.mp4:evidence@106', 'second.mp4:other@114']);
  assert.equal(secs(v), 18);

  // "base" names the base video; the other direction holds as well
  const named = { ...VO_SWAP, voSwap: { ...VO_SWAP.voSwap, base: 'second' } };
  const w = plan([base, second], [named])[0];
  check(w, '/v/second.mp4');
  assert.equal(w.segments.find((s) => s.role === 'details').src, '/v/second.mp4');
  assert.equal(w.segments.find((s) => s.role === 'hook').src, '/v/base.mp4');

  // a base that matches nothing falls back to the first file; a variant only from the base is dropped
  const unmatched = { ...VO_SWAP, voSwap: { ...VO_SWAP.voSwap, base: 'nothing' } };
  assert.deepEqual(picks(plan([base, second], [unmatched])[0]), picks(v));
  const visualOnly = file('/v/visual.mp4', '720x1280', [[0, 5, 'details'], [5, 5, 'scenario']]);
  const visualElsewhere = file('/v/voice.mp4', '720x1280', [[0, 5, 'details']]);
  assert.deepEqual(plan([visualOnly, visualElsewhere], [VO_SWAP]), []);
});

test('the three limits: fill to 28 s, never past 70 s, nothing under 8 s', () => {
  const cases = [
    // name, pieces, expected picks, expected seconds
    ['fill stops once 28 s is reached', [[0, 10, 'hook'], [10, 10, 'other'], [20, 10, 'other'], [30, 10, 'other']], ['hook@0', 'other@10', 'other@20'], 30],
    ['exactly 28 s stops the fill', [[0, 14, 'hook'], [14, 14, 'other'], [28, 5, 'other']], ['hook@0', 'other@14'], 28],
    ['an order pick past 70 is skipped and the search goes on', [[0, 30, 'hook'], [30, 30, 'promise'], [60, 30, 'mechanism'], [90, 8, 'mechanism'], [98, 5, 'evidence']], ['hook@0', 'promise@30', 'mechanism@90'], 68],
    ['a fill piece past 70 is skipped, a shorter one after it is taken', [[0, 25, 'hook'], [25, 50, 'other'], [75, 2, 'other'], [77, 3, 'other'], [80, 3, 'other']], ['hook@0', 'other@75', 'other@77'], 30],
    ['a piece alone longer than 70 never plays', [[0, 71, 'hook'], [71, 9, 'cta']], ['cta@71'], 9],
    ['exactly 8 s stays', [[0, 4, 'hook'], [4, 4, 'cta']], ['hook@0', 'cta@4'], 8],
  ];
  for (const [name, pieces, want, total] of cases) {
    const out = plan([file('/v/a.mp4', '720x1280', pieces)], [PAIN]);
    assert.equal(out.length, 1, name);
    assert.deepEqual(picks(out[0]).map((p) => p.replace('a.mp4:', '')), want, name);
    assert.equal(secs(out[0]), total, name);
  }
  // under 8 s is dropped and takes no number; nothing taken by the order gives nothing either
  const short = file('/v/s.mp4', '1080x1920', [[0, 3.9, 'hook'], [4, 4, 'other']]);
  const noOrder = file('/v/n.mp4', '540x960', [[0, 20, 'other']]);
  const ok = file('/v/ok.mp4', '720x1280', [[0, 9, 'hook']]);
  assert.deepEqual(plan([short, noOrder, ok], [PAIN]).map((v) => [v.id, v.res]), [['V1', '720x1280']]);
});

test('hook signature: letters and digits of any script, first 16, piece found within 0.05 s', () => {
  const src = file('/v/a.mp4', '720x1280', [
    [0, 5, 'hook', '冬天冷？  这件，真的 OK！'],
    [10, 5, 'hook', 'Ça va, 123 — naïve Привет 世界 mehr Text'],
    [20, 5, 'hook', '！！…  '],
  ]);
  const at = (start, path = '/v/a.mp4') => ({ segments: [{ src: path, start, end: start + 5, role: 'hook' }] });
  const cases = [
    [at(0), '冬天冷这件真的OK'],
    [at(0.049), '冬天冷这件真的OK'],
    [at(10), 'Çava123naïveПрив'],
    [at(0.06), ''],
    [at(20), ''],
    [at(0, '/v/A.mp4'), ''],
    [{ segments: [] }, ''],
  ];
  for (const [variant, want] of cases) assert.equal(hookSignature(variant, [src]), want, JSON.stringify(variant.segments[0]));
});

test('hook exclusivity drops a later variant opening with the same sentence, unless the rules turn it off', async () => {
  const a = file('/v/a.mp4', '720x1280', [[0, 10, 'hook', '冬天 冷不冷？'], [10, 10, 'evidence', '实测数据'], [20, 10, 'cta', '快下单']]);
  const b = file('/v/b.mp4', '1080x1920', [[0, 10, 'hook', '冬天冷不冷!!'], [10, 10, 'evidence', '实测'], [20, 10, 'cta', '下单']]);
  const c = file('/v/c.mp4', '480x854', [[0, 10, 'hook', '？？'], [10, 10, 'cta', '买']]);
  const variants = plan([a, b, c], [PAIN, DATA]);
  assert.deepEqual(variants.map((v) => v.id), ['V1', 'V2', 'V3', 'V4', 'V5', 'V6']);
  const { kept, dropped } = applyHookExclusivity(variants, [a, b, c]);
  // V1 b: 冬天冷不冷, V2 b: 实测, V3 c: empty, V4 c: cta "买" (data has no hook), V5 a: 冬天冷不冷, V6 a: 实测数据
  assert.deepEqual(kept.map((v) => v.id), ['V1', 'V2', 'V3', 'V4', 'V6']);
  assert.deepEqual(dropped, [{ id: 'V5', signature: '冬天冷不冷' }]);

  // two variants with empty signatures both stay
  const blank = [c, { ...c, path: '/v/c2.mp4' }];
  const twoEmpty = plan(blank, [PAIN, PAIN]);
  assert.equal(applyHookExclusivity(twoEmpty, blank).kept.length, twoEmpty.length);

  await useRules({ discipline: { hookExclusive: false } });
  const off = applyHookExclusivity(variants, [a, b, c]);
  assert.deepEqual([off.kept.length, off.dropped], [6, []]);
  await useRules({ discipline: undefined });
  assert.equal(applyHookExclusivity(variants, [a, b, c]).dropped.length, 1);
});

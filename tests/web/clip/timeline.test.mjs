import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildProductTimeline,
  validateAnchors,
  inheritTimelineProduct,
  timelineForVideo,
  numberTranscript,
} from '../../../web/clip/timeline.js';
import {
  buildIdentityInput,
  buildRemixIdentityInput,
  checkIdentityReply,
  identifyMaterial,
  catalogHeadings,
  videoContentKey,
} from '../../../web/clip/identity.js';

// Twelve sentences: the host sells 峰脊软壳 until t6, then switches to 云栈棉服.
const TEXTS = [
  '欢迎来到直播间',
  '今天先讲峰脊软壳',
  '峰脊软壳防风防泼水',
  '袖口可以调节',
  '下摆能收紧',
  '好这件就讲到这',
  '接下来换成云栈棉服',
  '云栈棉服很暖和',
  '充绒量很足',
  '帽子可以拆',
  '拍一号链接',
  '谢谢大家',
];
const transcript = TEXTS.map((text, i) => ({ start: i * 10, end: i * 10 + 9, text }));

// A model that answers each window from a table of anchors keyed by segment id.
function fakeModel(anchorsFor) {
  const calls = [];
  const call = async (payload, options) => {
    const data = JSON.parse(payload);
    calls.push({ data, options });
    const ids = data.transcript.map((s) => s.id);
    const anchors = anchorsFor(ids, data).map((a) => ({ ...a }));
    return '```json\n' + JSON.stringify({ anchors }) + '\n```';
  };
  return { call, calls };
}

const SWITCHES = [
  { kind: 'switch', segmentId: 't1', quote: '峰脊软壳', product: { key: 'A', name: '峰脊软壳' }, support: [{ segmentId: 't2', quote: '峰脊软壳防风' }] },
  { kind: 'mention', segmentId: 't4', quote: '下摆', product: null },
  { kind: 'switch', segmentId: 't6', quote: '换成云栈棉服', product: { key: 'B', name: '云栈棉服' } },
];

test('a timeline from checked switches, with intervals a clip can inherit from', async () => {
  const { call, calls } = fakeModel((ids) => SWITCHES.filter((a) => ids.includes(a.segmentId)));
  const tl = await buildProductTimeline({ source: '/r.mp4', signature: 'sig', transcript, call });
  assert.equal(calls.length, 1);
  assert.equal(calls[0].options.phase, 'product-timeline');
  assert.equal(calls[0].options.maxTokensCap, 5000);
  assert.deepEqual(JSON.parse(tl.sessionId).length, 1);
  assert.equal(tl.clock, 'source-relative-seconds');
  assert.deepEqual(
    tl.anchors.map((a) => [a.kind, a.segmentId, a.product?.name ?? null, a.reviewed]),
    [
      ['switch', 't1', '峰脊软壳', true],
      ['switch', 't6', '云栈棉服', true],
    ],
  );
  assert.deepEqual(
    tl.intervals.map((iv) => [iv.start, iv.end, iv.product?.key ?? null, iv.status]),
    [
      [19, 60, '峰脊软壳', 'reviewed'],
      [69, 119, '云栈棉服', 'reviewed'],
    ],
  );
  const state = { srcPath: '/r.mp4', transcriptSig: 'sig', pieces: { p1: { in: 20, out: 39 }, p2: { in: 70, out: 90 }, p3: { in: 45, out: 75 } } };
  const video = (...pieces) => ({ blocks: pieces.map((piece) => ({ piece })) });
  assert.equal(timelineForVideo(tl, video('p1'), state).status, 'inherited');
  assert.deepEqual(timelineForVideo(tl, video('p1'), state).products, [{ key: '峰脊软壳', name: '峰脊软壳' }]);
  assert.equal(timelineForVideo(tl, video('p1', 'p2'), state).status, 'multi', 'two intervals give multi');
  assert.deepEqual(timelineForVideo(tl, video('p3'), state), { status: 'unknown', reason: '跨换品/模糊边界或无已复核商品区间' }, 'a cut across a switch');
  assert.deepEqual(timelineForVideo(tl, video('p9'), state), { status: 'unknown' }, 'a missing piece');
  assert.deepEqual(timelineForVideo(tl, video('p1'), { ...state, transcriptSig: 'other' }), { status: 'unknown' });
  assert.deepEqual(timelineForVideo(tl, video('p1'), { ...state, srcPath: '/other.mp4' }), { status: 'unknown' });
});

test('switches the transcript does not support become stops', async () => {
  const anchors = [
    // the name is only a guess of the model: the host says nothing of it
    { kind: 'switch', segmentId: 't1', quote: '峰脊软壳', product: { key: 'A', name: '雾岭软壳' } },
    // a quote that is not in the text is rejected, and the segment becomes a stop
    { kind: 'switch', segmentId: 't6', quote: '换成了别的', product: { key: 'B', name: '云栈棉服' } },
  ];
  const { call } = fakeModel((ids) => anchors.filter((a) => ids.includes(a.segmentId)));
  const tl = await buildProductTimeline({ source: '/r.mp4', signature: 'sig', transcript, call });
  assert.deepEqual(
    tl.anchors.map((a) => [a.kind, a.segmentId, a.quote, a.reviewed]),
    [
      ['stop', 't1', '峰脊软壳', false],
      ['stop', 't6', '接下来换成云栈棉服', false],
    ],
  );
  assert.ok(tl.intervals.every((iv) => iv.status === 'unconfirmed' && iv.product === null));
});

test('windows: the leading context is not the window own, and two anchors on one segment fail', async () => {
  // a window of 10 with 5 leading segments: an anchor on a leading segment is ignored
  const { call, calls } = fakeModel((ids, data) => {
    const own = ids.slice(data.transcript.length > 10 ? 5 : 0);
    return own.includes('t10') ? [] : ids.includes('t6') ? [{ ...SWITCHES[2] }] : [];
  });
  const long = [...transcript, ...TEXTS.map((text, i) => ({ start: 120 + i * 10, end: 129 + i * 10, text }))];
  const tl = await buildProductTimeline({ source: '/r.mp4', signature: 'sig', transcript: long, call, windowSize: 10 });
  assert.equal(calls.length, 3);
  assert.deepEqual(calls[1].data.transcript.map((s) => s.id).slice(0, 6), ['t5', 't6', 't7', 't8', 't9', 't10']);
  assert.deepEqual(tl.anchors.map((a) => a.segmentId), ['t6']);

  const clash = fakeModel((ids) =>
    ids.includes('t6') ? [{ ...SWITCHES[2] }, { kind: 'stop', segmentId: 't6', quote: '接下来' }] : [],
  );
  await assert.rejects(buildProductTimeline({ source: '/r.mp4', signature: 'sig', transcript, call: clash.call }), { message: '同一时刻换品冲突' });
});

test('timeline input and reply failures', async () => {
  const call = async () => 'no json here';
  await assert.rejects(buildProductTimeline({ source: '', signature: 's', transcript, call }), { message: '缺本源转写' });
  await assert.rejects(buildProductTimeline({ source: '/r', signature: 's', transcript: [], call }), { message: '缺本源转写' });
  for (const bad of [
    [{ start: 0, end: 0, text: 'a' }],
    [{ start: -1, end: 2, text: 'a' }],
    [{ start: 5, end: 6, text: 'a' }, { start: 4, end: 7, text: 'b' }],
    [{ start: 0, end: Infinity, text: 'a' }],
  ]) {
    assert.throws(() => numberTranscript(bad), { message: '本源转写时钟无效' });
  }
  await assert.rejects(buildProductTimeline({ source: '/r', signature: 's', transcript, call, windowSize: 9 }), { message: '场次或窗口设置无效' });
  await assert.rejects(buildProductTimeline({ source: '/r', signature: 's', transcript, call }), { message: '商品时间线回复不是合法 JSON' });
  const ac = new AbortController();
  const hang = () => new Promise(() => {});
  const pending = buildProductTimeline({ source: '/r', signature: 's', transcript, call: hang, signal: ac.signal });
  ac.abort();
  await assert.rejects(pending, { message: '商品时间线已取消', aborted: true });
});

test('validateAnchors failure texts', () => {
  const segs = numberTranscript(transcript);
  const base = { kind: 'stop', segmentId: 't1', quote: '先讲', sessionId: 'S' };
  const cases = [
    [{ sessionId: '' }, [base], '商品链接映射必须绑定场次'],
    [{}, [{ ...base, quote: '没说过' }], '商品锚点没有原文依据'],
    [{}, [{ ...base, segmentId: 't99' }], '商品锚点没有原文依据'],
    [{}, [{ ...base, sessionId: 'T' }], '拒绝跨场次链接映射'],
    [{}, [{ ...base, kind: 'jump' }], '未知锚点类型'],
    [{}, [{ ...base, kind: 'switch', product: { key: 'a' } }], '换品缺商品身份'],
    [{}, [{ ...base, support: [{ segmentId: 't2', quote: '云栈' }] }], '商品补充证据不在原文'],
  ];
  for (const [over, anchors, message] of cases) {
    assert.throws(() => validateAnchors({ sessionId: 'S', transcript: segs, anchors, ...over }), { message }, message);
  }
  // mentions make no interval and may share a segment with a switch
  const ok = validateAnchors({
    sessionId: 'S',
    transcript: segs,
    anchors: [
      { ...base, kind: 'mention' },
      { ...base, kind: 'switch', product: { key: 'k', name: 'n' }, reviewed: true },
    ],
    end: 50,
  });
  assert.deepEqual(ok.intervals, [{ start: 19, end: 50, product: { key: 'k', name: 'n' }, status: 'reviewed', evidence: { segmentId: 't1', quote: '先讲' }, link: null }]);
});

test('inheritTimelineProduct refusals', () => {
  const tl = { sessionId: 'S', intervals: [{ start: 0, end: 10, status: 'reviewed', product: { key: 'a', name: 'a' }, evidence: {} }] };
  assert.equal(inheritTimelineProduct(tl, { sessionId: 'X', cuts: [{ in: 1, out: 2 }] }).reason, '场次不一致');
  assert.equal(inheritTimelineProduct(tl, { sessionId: 'S', cuts: [] }).reason, '无最终剪辑区间');
  assert.equal(inheritTimelineProduct(tl, { sessionId: 'S', cuts: [{ in: 2, out: 2 }] }).reason, '剪辑区间非法');
  assert.equal(inheritTimelineProduct(tl, { sessionId: 'S', cuts: [{ in: 2, out: NaN }] }).reason, '剪辑区间非法');
  assert.equal(inheritTimelineProduct(tl, { sessionId: 'S', cuts: [{ in: 2, out: 3 }] }).status, 'inherited');
});

// --- identification ---

const clipState = {
  srcPath: 'C:\\rec\\live.mp4',
  kbText: '# 商品\n## 1. 峰脊软壳2.0\n2、云栈棉服：保暖\n3．石屿长裤加长款\n',
  pieces: { p1: { in: 20, out: 40 }, p2: { in: 60, out: 80 } },
  captions: {
    p1: [
      [20, 29, '今天先讲【峰脊软壳】'],
      [30, 39, '峰脊软壳防风防泼水'],
      [41, 45, '不在片段里'],
    ],
    p2: [
      [60, 69, '接下来换成云栈棉服'],
      [70, 79, '  '],
    ],
  },
  transcript,
};

test('buildIdentityInput: kept captions, context around the pieces, the catalogue', () => {
  const input = buildIdentityInput({ blocks: [{ piece: 'p1' }, { card: 'x' }, { piece: 'p2' }] }, clipState);
  assert.deepEqual(
    input.segments.map((s) => [s.id, s.scope, s.block ?? null, s.text]),
    [
      ['s0', 'selected', 0, '今天先讲峰脊软壳'],
      ['s1', 'selected', 0, '峰脊软壳防风防泼水'],
      ['s2', 'selected', 2, '接下来换成云栈棉服'],
      ['s3', 'selected', 2, ''],
      ['c0', 'context', null, '欢迎来到直播间'],
      ['c1', 'context', null, '今天先讲峰脊软壳'],
      ['c2', 'context', null, '下摆能收紧'],
      ['c3', 'context', null, '好这件就讲到这'],
      ['c4', 'context', null, '充绒量很足'],
      ['c5', 'context', null, '帽子可以拆'],
    ],
  );
  assert.equal(input.products.length, 32);
  assert.equal(input.catalog, clipState.kbText);
  assert.deepEqual(catalogHeadings(clipState.kbText), ['峰脊软壳2.0', '石屿长裤加长款']);

  const remix = buildRemixIdentityInput([{ src: '/a.mp4', start: 0, end: 10 }], [{ path: '/a.mp4', segments: [{ start: 1, end: 4, text: '【峰脊】' }, { start: 8, end: 12, text: 'x' }] }], 'kb');
  assert.deepEqual(remix.segments, [{ id: 's0', scope: 'selected', source: '/a.mp4', start: 1, end: 4, text: '峰脊' }]);
});

const idInput = (approximateNaming = true) => ({
  segments: [
    { id: 's0', scope: 'selected', source: '/r.mp4', start: 0, end: 2, text: '今天讲峰脊软壳2.0', block: 0 },
    { id: 's1', scope: 'selected', source: '/r.mp4', start: 2, end: 4, text: '这件不是云栈棉服', block: 0 },
    { id: 's2', scope: 'selected', source: '/r.mp4', start: 4, end: 6, text: '雾岭软壳也很好', block: 0 },
    { id: 'c0', scope: 'context', source: '/r.mp4', start: 9, end: 10, text: '石屿内搭马上上', block: null },
  ],
  catalog: '',
  products: [],
  approximateNaming,
});
const reply = (products, summary = '袖口防风实测', summaryEvidence = ['s0']) => JSON.stringify({ products, summary, summaryEvidence });
const P = (name, segmentId, alias = name, quote = alias) => ({ name, alias, quote, segmentId });

test('checkIdentityReply keeps only products the clip really names', () => {
  const cases = [
    ['one catalogue product', [P('峰脊软壳2.0', 's0')], 'identified', ['峰脊软壳2.0'], []],
    ['two products', [P('峰脊软壳2.0', 's0'), P('雾岭软壳', 's2')], 'multi', ['峰脊软壳2.0', '雾岭软壳'], []],
    ['a denied product', [P('云栈棉服', 's1')], 'uncertain', [], ['云栈棉服']],
    ['context only', [P('石屿内搭', 'c0')], 'context_only', ['石屿内搭'], []],
    ['context beside a selected product', [P('峰脊软壳2.0', 's0'), P('石屿内搭', 'c0')], 'uncertain', ['峰脊软壳2.0', '石屿内搭'], []],
    ['a generic word', [P('外套', 's0', '外套', '峰脊')], 'uncertain', [], ['外套']],
    ['a short series name alone', [P('峰脊', 's0')], 'uncertain', [], ['峰脊'], false],
    ['a family entry is too general', [P('峰脊软壳', 's0')], 'uncertain', [], ['峰脊软壳'], false],
    ['a series name the host said, approximately', [P('峰脊', 's0')], 'identified', ['峰脊'], []],
    ['quote not in the segment', [P('雾岭软壳', 's2', '雾岭软壳', '雾岭软壳2.0')], 'uncertain', [], ['雾岭软壳']],
    ['alias not in the quote', [P('雾岭软壳', 's2', '雾岭', '也很好')], 'uncertain', [], ['雾岭软壳']],
    ['missing segment', [P('雾岭软壳', 's9')], 'uncertain', [], ['雾岭软壳']],
    ['empty name', [P('', 's0', '峰脊')], 'uncertain', [], ['无效商品']],
    ['nothing', [], 'unknown', [], []],
  ];
  for (const [name, products, status, kept, rejected, approximate = true] of cases) {
    const id = checkIdentityReply(reply(products), idInput(approximate));
    assert.equal(id.status, status, name);
    assert.deepEqual(id.products.map((p) => p.name), kept, name);
    assert.deepEqual(id.rejected, rejected, name);
  }
  // a catalogue product in a segment that denies or compares is no product of the clip
  for (const word of ['不是', '并非', '不叫', '不要买', '不是说', '相比', '对比']) {
    const input = { ...idInput(false), segments: [{ id: 's0', scope: 'selected', source: '/r', start: 0, end: 1, text: `${word}峰脊软壳2.0` }] };
    const id = checkIdentityReply(reply([P('峰脊软壳2.0', 's0')]), input);
    assert.deepEqual([id.status, id.rejected], ['uncertain', ['峰脊软壳2.0']], word);
  }
  const plain = { ...idInput(false), segments: [{ id: 's0', scope: 'selected', source: '/r', start: 0, end: 1, text: '就是峰脊软壳2.0' }] };
  assert.equal(checkIdentityReply(reply([P('峰脊软壳2.0', 's0')]), plain).status, 'identified');
  // off the catalogue a name needs approximate naming and the host's own words
  const free = [P('峰脊PRO马甲', 's0', '峰脊PRO马甲', '峰脊软壳')];
  assert.equal(checkIdentityReply(reply(free), idInput()).status, 'uncertain');
  const said = { ...idInput(), segments: [{ id: 's0', scope: 'selected', source: '/r', start: 0, end: 1, text: '峰脊PRO马甲上身' }] };
  assert.equal(checkIdentityReply(reply([P('峰脊PRO马甲', 's0')]), said).status, 'identified');
  assert.equal(checkIdentityReply(reply([P('峰脊PRO马甲', 's0')]), { ...said, approximateNaming: false }).status, 'uncertain');

  const id = checkIdentityReply(reply([P('峰脊软壳2.0', 's0')]), idInput());
  assert.equal(id.product, '峰脊软壳2.0');
  assert.equal(id.summary, '袖口防风实测');
  assert.equal(id.version, 2);
  assert.equal(id.confirmed, false);
  assert.equal(checkIdentityReply(reply([], '概括', ['c0', 'zz']), idInput()).summary, '待确认内容', 'summary without selected evidence');
  assert.equal(checkIdentityReply(reply([P('峰脊软壳2.0', 's0'), P('雾岭软壳', 's2')]), idInput()).product, '多品');
  assert.throws(() => checkIdentityReply('not json', idInput()), { message: '识别回复不是合法 JSON 对象' });
  assert.throws(() => checkIdentityReply('[1]', idInput()), { message: '识别回复不是合法 JSON 对象' });
});

test('identifyMaterial: no text, a model failure, an abort', async () => {
  let sent = null;
  const call = async (payload, options) => {
    sent = { payload: JSON.parse(payload), options };
    return '```json\n' + reply([P('峰脊软壳2.0', 's0')]) + '\n```';
  };
  const inp = { ...idInput(), timelineHint: [{ name: '峰脊' }] };
  const id = await identifyMaterial(inp, call);
  assert.equal(id.status, 'identified');
  assert.deepEqual([...new Set(sent.payload.segments.map((s) => s.source))], ['source-1']);
  assert.deepEqual(sent.payload.timelineHint, [{ name: '峰脊' }]);
  assert.equal(sent.options.phase, 'material-identity');
  assert.equal(sent.options.maxTokensCap, 2200);

  const empty = await identifyMaterial({ segments: [{ id: 's0', scope: 'selected', text: '【】 ' }] }, () => assert.fail('no call'));
  assert.deepEqual([empty.version, empty.status, empty.reason, empty.product, empty.summary], [1, 'unknown', '无保留片段文本', '待确认产品', '待确认内容']);

  const failed = await identifyMaterial(inp, async () => {
    throw new Error('接口返回 HTTP 500: ' + 'x'.repeat(300));
  });
  assert.equal(failed.status, 'unknown');
  assert.equal(failed.reason.length, 160);

  const ac = new AbortController();
  const pending = identifyMaterial(inp, () => new Promise(() => {}), ac.signal);
  ac.abort();
  await assert.rejects(pending, { message: '识别已取消', aborted: true });
});

test('videoContentKey changes with a piece or a caption, not with anything else', () => {
  const video = { id: 'v1', title: 'x', blocks: [{ piece: 'p1' }, { card: 'k' }] };
  const key = videoContentKey(video, clipState);
  assert.equal(videoContentKey({ ...video, title: 'y' }, clipState), key);
  const moved = { ...clipState, pieces: { ...clipState.pieces, p1: { in: 21, out: 40 } } };
  assert.notEqual(videoContentKey(video, moved), key);
  const edited = { ...clipState, captions: { ...clipState.captions, p1: [[20, 29, '改过的字']] } };
  assert.notEqual(videoContentKey(video, edited), key);
});

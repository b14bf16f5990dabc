import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  gateEdit,
  parseEditReply,
  editRequestText,
  editCandidate,
  editStatusText,
  adoptCandidate,
  autoAdoptAll,
  rebuildEditList,
  highlightKeywords,
  wordTimings,
  recordBuildManifest,
  tagOutputs,
  reconcileOutputs,
  currentOutputs,
  editListJson,
  saveCaptionEdits,
  EDIT_PROMPT,
  REASON_HOOK,
  REASON_START,
  REASON_SILENT,
  REASON_PROMISE,
  REASON_EMPTY,
  REASON_OUTSIDE,
  NOTHING_USABLE,
} from '../../../web/clip/editing.js';
import { KB_CLIP } from '../../../web/review/prompts.js';

// Ten sentences of 4 s each, 0.5 s apart: [0,4], [4.5,8.5], ... The 7th ends on a promise. Words
// come as the transcription gives them: [text, start, end].
const TEXTS = [
  '大家好欢迎来到直播间',
  '这件软壳只要一百九十九',
  '防泼水面料实测过',
  '袖口有调节扣',
  '下摆可以收紧',
  '上身不闷汗',
  '这个价格保证全网最低',
  '最近好多人问尺码',
  '一米七穿中码',
  '拍下就发货',
];
const TRANSCRIPT = TEXTS.map((text, i) => ({
  start: i * 4.5,
  end: i * 4.5 + 4,
  text,
  words: [[text.slice(0, 2), i * 4.5 + 0.1, i * 4.5 + 1]],
}));

function cand(id, a, b, extra = {}) {
  return {
    id,
    topic: `选题${id}`,
    title: `标题${id}`,
    in: a,
    out: b,
    keywords: ['软壳', '面料', 'x'],
    captions: TRANSCRIPT.filter((s) => s.start >= a - 0.01 && s.end <= b + 0.01),
    adopted: false,
    ...extra,
  };
}

const ctx = { transcript: TRANSCRIPT, mediaDur: 45 };

test('the quality checks of an edit', () => {
  const c = cand('c1', 0, 44.5);
  const cases = [
    // [name, reply, expected reasons, expected cuts]
    ['passing hook-first edit', { title: '一百九十九的软壳', hook: '这件软壳只要一百九十九', cut_list: [{ in: 4.6, out: 13.4 }, { in: 18.2, out: 22 }] }, [], [[4.5, 13.5], [18, 22]]],
    [
      'hook split over two captions',
      { hook: '实测过袖口有', cut_list: [{ in: 9, out: 17.5 }] },
      [REASON_START],
      [[9, 17.5]],
    ],
    ['hook not in the transcript', { hook: '全场五折包邮', cut_list: [{ in: 4.5, out: 8.5 }] }, [REASON_HOOK, REASON_START], [[4.5, 8.5]]],
    ['short hook', { hook: '软壳', cut_list: [{ in: 4.5, out: 8.5 }] }, [REASON_HOOK, REASON_START], [[4.5, 8.5]]],
    ['promise word inside a cut', { hook: '只要一百九十九', cut_list: [{ in: 4.5, out: 8.5 }, { in: 27, out: 31 }] }, [REASON_PROMISE], [[4.5, 8.5], [27, 31]]],
    ['"最近" is no promise', { hook: '只要一百九十九', cut_list: [{ in: 4.5, out: 8.5 }, { in: 31.5, out: 35.5 }] }, [], [[4.5, 8.5], [31.5, 35.5]]],
    ['empty cut list', { hook: '这件软壳只要一百九十九', cut_list: [{ in: 3, out: 3.5 }] }, [REASON_EMPTY], []],
  ];
  for (const [name, reply, reasons, cuts] of cases) {
    const e = gateEdit(c, reply, ctx);
    assert.deepEqual(e.gate.reasons, reasons, name);
    assert.equal(e.gate.ok, reasons.length === 0, name);
    assert.deepEqual(e.cuts.map((x) => [x.in, x.out]), cuts, name);
  }
});

test('a silent stretch of 3 s fails, and cuts are clamped, snapped, sorted, de-overlapped and capped at six', () => {
  const silent = gateEdit(cand('c1', 0, 60), { hook: '这件软壳只要一百九十九', cut_list: [{ in: 4.5, out: 8.5 }, { in: 50, out: 60 }] }, { transcript: [], mediaDur: 0 });
  assert.ok(silent.gate.reasons.includes(REASON_SILENT));

  const eight = [7, 6, 5, 4, 3, 2, 1, 0].map((i) => ({ in: i * 4.5 + 0.2, out: i * 4.5 + 3.9 }));
  eight.push({ in: 1, out: 2 }); // overlaps the first kept cut
  const e = gateEdit(cand('c1', 0, 44.5), { hook: '大家好欢迎来到直播间', cut_list: eight }, ctx);
  assert.deepEqual(e.cuts.map((x) => x.in), [0, 4.5, 9, 13.5, 18, 22.5]);
  assert.equal(e.segCaps.length, 6);
  assert.equal(e.segCaps[1][0].text, TEXTS[1]);
  assert.equal(e.dur, 24);
  assert.equal(e.title, '标题c1', 'an empty title falls back to the candidate\'s');

  const clamped = gateEdit(cand('c1', 0, 44.5), { title: '一二三四五六七八九十一二三四五六七八九十', cut_list: [{ in: -5, out: 99 }] }, { transcript: [], mediaDur: 30 });
  assert.deepEqual(clamped.cuts, [{ in: 0, out: 30 }]);
  assert.equal(clamped.title.length, 18);
});

test('the first cut may start up to 0.51 s from the hook sentence\'s start', () => {
  for (const [gap, reasons] of [
    [0.505, []],
    [0.515, [REASON_START]],
  ]) {
    const transcript = [
      { start: 0, end: 4.5 - gap, text: '大家好欢迎来到直播间' },
      { start: 4.5, end: 8.5, text: '这件软壳只要一百九十九' },
    ];
    const c = { id: 'c1', title: 't', in: 0, out: 8.5, captions: transcript };
    const e = gateEdit(c, { hook: '这件软壳只要一百九十九', cut_list: [{ in: 4.5 - gap, out: 8.5 }] }, { transcript, mediaDur: 9 });
    assert.deepEqual(e.cuts, [{ in: 4.5 - gap, out: 8.5 }], `gap ${gap}`);
    assert.deepEqual(e.gate.reasons, reasons, `gap ${gap}`);
  }
});

test('cuts outside the picked segment are clamped to it or dropped, and the check says so', () => {
  const c = cand('c2', 9, 17.5);
  const cases = [
    ['inside', [{ in: 9, out: 17.5 }], [[9, 17.5]], []],
    ['reaching past its end', [{ in: 9, out: 22 }], [[9, 17.5]], [REASON_OUTSIDE]],
    ['wholly before it', [{ in: 0, out: 8.5 }], [], [REASON_EMPTY, REASON_OUTSIDE]],
  ];
  for (const [name, cutList, cuts, reasons] of cases) {
    const e = gateEdit(c, { hook: '防泼水面料实测过', cut_list: cutList }, ctx);
    assert.deepEqual(e.cuts.map((x) => [x.in, x.out]), cuts, name);
    assert.deepEqual(e.gate.reasons, reasons, name);
  }
});

test('one bad model reply for every candidate gives each clip its own cut and captions, and the cards say so', async () => {
  // the same cut list, relative to the candidate, for all three: outside two of them
  const bad = reply('大家好欢迎来到直播间', [[0, 8.5]]);
  const list = [cand('c1', 0, 8.5), cand('c2', 9, 17.5), cand('c3', 18, 26.5)];
  const wb = workbench(list, { c1: [bad, bad], c2: [bad, bad], c3: [bad, bad] });
  for (const c of list) await adoptCandidate(wb, c);
  const S = wb.state;
  const spans = S.videos.map((v) => v.blocks.map((b) => `${S.pieces[b.piece].in}-${S.pieces[b.piece].out}`).join('+'));
  assert.deepEqual(spans, ['0-8.5', '9-17.5', '18-26.5']);
  for (const v of S.videos) assert.ok(v.blocks.every((b) => S.captions[b.piece].length > 0), v.id);
  assert.equal(editStatusText(list[1]), `质检未全过：${REASON_EMPTY}；${REASON_OUTSIDE}（按原切法出片）`);
});

test('the one-click adoption stops when the chain ends or its task is stopped', async () => {
  for (const [name, chainOn, taskAlive] of [
    ['chain ended', () => false, () => true],
    ['task stopped', () => true, () => false],
  ]) {
    const c1 = cand('c1', 0, 8.5);
    const wb = workbench([c1], { c1: [reply('这件软壳只要一百九十九', [[4.5, 8.5]])] });
    Object.assign(wb, { chainOn, taskAlive });
    await autoAdoptAll(wb);
    assert.equal(c1.adopted, false, name);
    assert.deepEqual(wb.calls, [], name);
  }
});

test('the model reply is read from the first "{" to the last "}", its first clip, only with a cut list', () => {
  const cases = [
    ['好的：{"hook":"a","cut_list":[]}谢谢', { hook: 'a', cut_list: [] }],
    ['{"clips":[{"cut_list":[{"in":1,"out":2}]},{"cut_list":[]}]}', { cut_list: [{ in: 1, out: 2 }] }],
    ['{"hook":"a"}', null],
    ['{"clips":[]}', null],
    ['{broken', null],
    ['没有 JSON', null],
  ];
  for (const [reply, want] of cases) assert.deepEqual(parseEditReply(reply), want, reply);
});

test('an edit request carries the problems, the knowledge text and the candidate transcript; an unusable reply is asked again once', async () => {
  const c = cand('c1', 0, 8.5);
  const text = editRequestText(c, ['甲', '乙'], 'K'.repeat(1500));
  assert.ok(text.startsWith('上一版没过质检，问题：甲；乙。重新编辑。\n\n商家商品资料（只准用资料与逐字稿里真实出现的卖点，冲突以逐字稿为准）：\n' + 'K'.repeat(1200) + '\n\n'));
  assert.ok(text.endsWith('候选区间 0-8.5（参考标题：标题c1）的逐字稿：\n[0:00-0:04] 大家好欢迎来到直播间\n[0:05-0:09] 这件软壳只要一百九十九'));

  const calls = [];
  const wb = {
    state: { transcript: TRANSCRIPT, mediaDur: 45, kbText: '' },
    call: async (prompt, options) => {
      calls.push({ prompt, options });
      return calls.length === 1 ? '我想想' : '{"hook":"这件软壳只要一百九十九","cut_list":[{"in":4.5,"out":8.5}]}';
    },
  };
  const e = await editCandidate(wb, c);
  assert.equal(e.gate.ok, true);
  assert.deepEqual(calls.map((x) => x.options), [
    { system: EDIT_PROMPT, pack: KB_CLIP, phase: 'clip-edit' },
    { system: EDIT_PROMPT, pack: KB_CLIP, phase: 'clip-edit-retry' },
  ]);
  assert.equal(calls[1].prompt, `${calls[0].prompt}\n\n注意：只输出 JSON，别带任何其他文字。`);
});

// A workbench with a scripted model: replies[candidate id] is a list of replies (or Errors).
function workbench(candidates, replies = {}) {
  const state = { transcript: TRANSCRIPT, mediaDur: 45, kbText: '', candidates, videos: [], pieces: {}, captions: {}, cards: {}, outputs: [], transcriptVer: 1, candidatesVer: 1, batchDir: 'VK-1' };
  const log = [];
  const calls = [];
  const wb = {
    state,
    log,
    calls,
    call: async (prompt) => {
      const id = candidates.find((c) => prompt.includes(`参考标题：${c.title}`)).id;
      calls.push(id);
      const r = (replies[id] || []).shift();
      if (r instanceof Error) throw r;
      return r ?? '无';
    },
    isPicking: () => false,
    redraw() {},
    redrawStepper() {},
    redrawVideos() {},
    today: () => new Date(2026, 11, 13),
    logEvent: (name, fields) => log.push([name, fields]),
    showAlert: (text, kind) => log.push(['alert', text, kind]),
    startTask: () => ({ id: 1 }),
    updateTask: (task, p) => log.push(['task', p.msg]),
    finishTask: () => log.push(['finish']),
    taskAlive: () => true,
    chainOn: () => true,
    goStep: (n) => log.push(['step', n]),
  };
  // the candidate setter of the workbench: new candidates clear every result
  wb.setCandidates = (list) => {
    state.candidates = list;
    state.candidatesVer++;
    Object.assign(state, { videos: [], pieces: {}, captions: {}, cards: {}, outputs: [], buildManifest: null });
  };
  return wb;
}

const reply = (hook, cuts) => JSON.stringify({ title: hook.slice(0, 6), hook, cut_list: cuts.map(([a, b]) => ({ in: a, out: b })) });

test('adopting c3, editing it and adopting c1 keeps c3\'s hand edits; dropping a candidate clears edits and outputs', async () => {
  const c1 = cand('c1', 0, 8.5);
  const c3 = cand('c3', 9, 22);
  const wb = workbench([c1, c3], {
    c1: [reply('这件软壳只要一百九十九', [[4.5, 8.5]])],
    c3: [reply('防泼水面料实测过', [[9, 13], [13.5, 17.5]])],
  });
  const S = wb.state;
  await adoptCandidate(wb, c3);
  assert.deepEqual(S.videos.map((v) => v.id), ['v1']);
  assert.deepEqual(Object.keys(S.pieces), ['p1_1', 'p1_2']);
  assert.deepEqual(S.captions.p1_1, [[9, 13, '防泼水【面料】实测过', [['防泼', 9.1, 10]]]]);
  assert.deepEqual(S.videos[0].cover, { frame_at: 9.2, lines: ['防泼水面料实测过'] });
  assert.equal(S.videos[0].file, 'VK_待确认产品_待识别内容_20261213_001.mp4');

  saveCaptionEdits(S, S.videos[0], '  手改标题 ', ['改一', '改二']);
  await adoptCandidate(wb, c1);
  await adoptCandidate(wb, c1); // already adopted: nothing happens
  assert.deepEqual(wb.calls, ['c3', 'c1']);
  const [v1, v2] = S.videos;
  assert.equal(v1.title, '这件软壳只要', 'c1 is now first and has its own title');
  assert.equal(v1.edited, undefined);
  assert.equal(S.captions.p1_1[0][2], '这件【软壳】只要一百九十九');
  assert.equal(v2.title, '手改标题');
  assert.equal(v2.edited, true);
  assert.deepEqual(S.captions.p2_1.map((r) => r[2]), ['改一']);
  assert.deepEqual(S.captions.p2_2.map((r) => r[2]), ['改二']);
  assert.deepEqual(S.captions.p2_2[0].slice(0, 2), [13.5, 17.5], 'times never change');

  // outputs of this edit list, then a drop
  recordBuildManifest(S, 5);
  S.outputs = tagOutputs(S, [{ file: v1.file }, { file: v2.file }, { file: 'other.mp4' }]);
  assert.equal(currentOutputs(S).length, 2);
  assert.equal(reconcileOutputs(S), 1);
  wb.setCandidates([c3]);
  rebuildEditList(wb);
  assert.deepEqual(S.outputs, []);
  assert.equal(S.videos.length, 1);
  assert.equal(S.videos[0].edited, undefined);
  assert.equal(S.captions.p1_1[0][2], '防泼水【面料】实测过');
});

test('a hand edit is not restored when its piece moved', async () => {
  const c3 = cand('c3', 9, 22);
  const wb = workbench([c3], { c3: [reply('防泼水面料实测过', [[9, 13]])] });
  const S = wb.state;
  await adoptCandidate(wb, c3);
  saveCaptionEdits(S, S.videos[0], '', ['改一']);
  assert.equal(S.videos[0].title, '防泼水面料实', 'an empty title field keeps the old title');
  c3.edit.cuts[0] = { in: 9, out: 17.5 };
  rebuildEditList(wb);
  assert.equal(S.videos[0].edited, undefined);
  assert.equal(S.captions.p1_1[0][2], '防泼水【面料】实测过');
});

test('a failing first edit is edited again with its reasons; a thrown failure keeps the candidate\'s own cut', async () => {
  const c1 = cand('c1', 0, 8.5);
  const c2 = cand('c2', 9, 17.5);
  const c3 = cand('c3', 18, 26.5);
  const wb = workbench([c1, c2, c3], {
    c1: ['无', '无', reply('这件软壳只要一百九十九', [[4.5, 8.5]])],
    c2: [new Error('模型超时')],
    c3: [reply('全场五折包邮啊', [[18, 22]]), '无', '无'],
  });
  let seen = '';
  const call = wb.call;
  wb.call = async (prompt, o) => {
    if (prompt.includes('参考标题：标题c1') && prompt.startsWith('上一版')) seen = prompt.split('\n')[0];
    return call(prompt, o);
  };
  for (const c of [c1, c2, c3]) await adoptCandidate(wb, c);
  assert.equal(seen, `上一版没过质检，问题：${NOTHING_USABLE}。重新编辑。`);
  assert.equal(editStatusText(c1), '钩子前置 ✓ 「这件软壳只要一百九十九」· 4秒 · 质检全过');
  assert.equal(editStatusText(c2), '编辑间没成：模型超时（按原切法出片）');
  assert.equal(editStatusText(c3), `质检未全过：${REASON_HOOK}；${REASON_START}（按原切法出片）`, 'the failing first edit stays when the second gave nothing');
  assert.equal(editStatusText({ editing: true }), '编辑间重排中…（钩子前置+压缩+质检）');
  assert.deepEqual(wb.state.pieces.p2, { in: 9, out: 17.5 });
  // the failing edit is not rendered: its clip is the candidate's own cut
  assert.deepEqual(Object.keys(wb.state.pieces), ['p1_1', 'p2', 'p3']);
  assert.deepEqual(wb.state.pieces.p3, { in: 18, out: 26.5 });
});

test('the one-click adoption adopts every candidate and moves on to step 3; with no video it fails with its text', async () => {
  const c1 = cand('c1', 0, 8.5);
  const c2 = cand('c2', 9, 17.5);
  const wb = workbench([c1, c2], { c1: [reply('这件软壳只要一百九十九', [[4.5, 8.5]])], c2: [reply('防泼水面料实测过', [[9, 13]])] });
  await autoAdoptAll(wb);
  assert.deepEqual(wb.log.filter((l) => l[0] === 'task').map((l) => l[1]), ['正在优化第 1/2 条：标题c1', '正在优化第 2/2 条：标题c2']);
  assert.deepEqual(wb.log.slice(-3), [['clip_autopilot_adopted', { n: 2 }], ['finish'], ['step', 3]]);

  const empty = workbench([]);
  await autoAdoptAll(empty);
  assert.deepEqual(empty.log.find((l) => l[0] === 'alert'), [
    'alert',
    '一键出片在「自动采纳」这步没成（候选都排不成片（编辑间与切法都失败了））——候选还在，手动点「采纳」也能出片',
    'err',
  ]);
  assert.ok(!empty.log.some((l) => l[0] === 'step'));
});

test('keyword marks and word timings', () => {
  assert.equal(highlightKeywords('软壳软壳面料', ['软壳', '料', '面料']), '【软壳】【软壳】【面料】');
  assert.deepEqual(wordTimings(TRANSCRIPT, 4.5, 8.5), [['这件', 4.6, 1 + 4.5]]);
  assert.equal(wordTimings(TRANSCRIPT, 41.5, 42), null);
});

test('the edit-list file keeps its key order and leaves out what stays in memory', async () => {
  const c1 = cand('c1', 0, 8.5);
  const wb = workbench([c1], { c1: [reply('这件软壳只要一百九十九', [[4.5, 8.5]])] });
  await adoptCandidate(wb, c1);
  Object.assign(wb.state, { srcPath: 'D:\\录屏\\a.mp4', product: ' 软壳 ' });
  const doc = JSON.parse(editListJson(wb.state));
  assert.deepEqual(Object.keys(doc), ['schema_version', 'source', 'brand', 'productTimeline', 'product', 'pieces', 'captions', 'cards', 'videos', 'encode']);
  assert.deepEqual(Object.keys(doc.videos[0]), ['id', 'file', 'topic', 'title', 'cover', 'blocks', 'ver']);
  assert.equal(doc.product.name, '软壳');
  assert.deepEqual(doc.videos[0].ver, { t: 1, c: 1 });
  assert.ok(editListJson(wb.state).startsWith('{\n "schema_version": 1,'));
});

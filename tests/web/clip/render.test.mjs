import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderBatch, deliveriesView, enterRenderStep, STOPPED_TEXT, EMPTY_LIST_TEXT } from '../../../web/clip/render.js';
import { rebuildEditList, saveCaptionEdits } from '../../../web/clip/editing.js';

const TRANSCRIPT = [
  { start: 0, end: 4, text: '峰脊软壳只要一百九十九' },
  { start: 4.5, end: 8.5, text: '防泼水面料实测过' },
  { start: 9, end: 13, text: '峰脊软壳袖口有调节扣' },
  { start: 13.5, end: 17.5, text: '下摆可以收紧' },
];

const IDENTITY_REPLY = JSON.stringify({
  products: [{ name: '峰脊软壳', alias: '峰脊软壳', quote: '峰脊软壳只要', segmentId: 's0' }],
  summary: '软壳防泼水实测',
  summaryEvidence: ['s0'],
});

// A workbench around two adopted, unedited candidates; the sidecar answers with `render(args, options)`.
function workbench(render) {
  const candidates = [
    { id: 'c1', title: '标题一', topic: '选题一', in: 0, out: 8.5, keywords: [], captions: TRANSCRIPT.slice(0, 2), adopted: true },
    { id: 'c2', title: '标题二', topic: '选题二', in: 9, out: 17.5, keywords: [], captions: TRANSCRIPT.slice(2), adopted: true },
  ];
  const state = {
    srcPath: '/rec/a.mp4',
    transcript: TRANSCRIPT,
    transcriptSig: '',
    candidates,
    videos: [],
    pieces: {},
    captions: {},
    cards: {},
    outputs: [],
    transcriptVer: 1,
    candidatesVer: 1,
    batchDir: 'VK-20261213-1',
    batchMeta: null,
    resumedBatch: false,
    resumedDelivered: 0,
  };
  const files = {};
  const log = [];
  const wb = {
    state,
    files,
    log,
    modelCalls: 0,
    clipDir: '/home/u/clips',
    call: async () => {
      wb.modelCalls++;
      return IDENTITY_REPLY;
    },
    invoke: async (name, args) => {
      if (name === 'clip_write') files[args.rel] = args.content;
      else if (name === 'clip_src_fingerprint') return { exists: true, fp: 'fp1', size: 10, mtimeMs: 5 };
      return null;
    },
    runSidecar: (args, options) => render(args, options, wb),
    isBusy: () => false,
    isPicking: () => false,
    goStep: (n) => log.push(['step', n]),
    fixBatchDir() {},
    setRenderButton: (disabled, label) => log.push(['button', disabled, label]),
    startTask: (kind, msg, hint, onAbort) => {
      wb.abortTask = onAbort;
      return { kind, msg };
    },
    updateTask() {},
    finishTask: () => log.push(['finish']),
    taskAlive: () => true,
    setStatus: (text, kind) => log.push(['status', text, kind]),
    setErrorActions: (actions) => log.push(['actions', actions]),
    showDeliveries: (view) => log.push(['deliveries', view]),
    showAlert: (text, kind) => log.push(['alert', text, kind]),
    logEvent: (name, fields) => log.push([name, fields]),
    journalLog: (run, type, fields) => log.push(['journal', run, type, fields]),
    chainOn: () => false,
    endChain() {},
    redraw() {},
    redrawStepper() {},
    redrawVideos() {},
    today: () => new Date(2026, 11, 13),
    now: () => new Date(2026, 11, 13, 10).getTime(),
  };
  rebuildEditList(wb);
  return wb;
}

const delivered = (args, options, wb) =>
  Promise.resolve({
    outputs: wb.state.videos.map((v) => ({ file: v.file, durationSec: 8.5, sizeBytes: 2_345_678, captionMissing: false, captionFramesOk: 9, captionFramesTotal: 9, captionFramesFailed: 0 })),
    skipped: [],
    deliveryDir: '/home/u/Desktop/岚舟成片/VK-20261213-1',
  });

test('a render names the clips, writes the edit list and identity record, and a second unchanged render asks no model', async () => {
  const seen = [];
  const wb = workbench((args, options, w) => {
    seen.push(args);
    return delivered(args, options, w);
  });
  const S = wb.state;
  assert.equal(await renderBatch(wb), true);
  assert.deepEqual(seen, [['render', '--batch', '/home/u/clips/VK-20261213-1']]);
  assert.equal(wb.modelCalls, 2);
  // the second clip's quote is not in its own captions: no product is taken from it
  assert.deepEqual(S.videos.map((v) => v.file), ['VK_峰脊软壳_软壳防泼水实测_20261213_001.mp4', 'VK_直播素材_软壳防泼水实测_20261213_002.mp4']);
  const list = JSON.parse(wb.files['VK-20261213-1/edit_list.json']);
  assert.deepEqual(list.videos.map((v) => v.file), S.videos.map((v) => v.file));
  assert.deepEqual(JSON.parse(wb.files['VK-20261213-1/batch_meta.json']), {
    v: 1,
    srcPath: '/rec/a.mp4',
    size: 10,
    mtimeMs: 5,
    fp: 'fp1',
    savedAt: new Date(2026, 11, 13, 10).toISOString(),
    deliveries: 2,
    deliveredAt: new Date(2026, 11, 13, 10).toISOString(),
  });
  assert.deepEqual(S.outputs.map((o) => o.buildKey), ['VK-20261213-1|c1:0-8.5|1|1', 'VK-20261213-1|c2:9-17.5|1|1']);
  assert.deepEqual(
    wb.log.filter((l) => l[0] === 'journal').map((l) => [l[1], l[2]]),
    [['k_VK-20261213-1', 'edit_list_saved'], ['k_VK-20261213-1', 'delivery_saved']],
  );
  const view = wb.log.find((l) => l[0] === 'deliveries')[1];
  assert.deepEqual(view.status, { text: '完成 2 条', kind: 'ok' });
  assert.deepEqual(view.rows[0].parts, ['8.5秒', '2.3MB', '字幕 9/9']);
  assert.deepEqual(wb.log.at(-1), ['button', false, '重新渲染']);

  assert.equal(await renderBatch(wb), true);
  assert.equal(wb.modelCalls, 2, 'unchanged identity input is not identified again');
});

test('re-rendering a delivered batch keeps every file name', async () => {
  const wb = workbench(delivered);
  const S = wb.state;
  await renderBatch(wb);
  const names = S.videos.map((v) => v.file);
  // a caption change makes the clip's identity input new: it is identified again, but keeps its file
  wb.call = async () => {
    wb.modelCalls++;
    return IDENTITY_REPLY.replace('软壳防泼水实测', '袖口调节扣实测');
  };
  saveCaptionEdits(S, S.videos[0], '新标题', ['峰脊软壳只要一百九十九元', '防泼水面料实测过']);
  await renderBatch(wb);
  assert.equal(wb.modelCalls, 3);
  assert.equal(S.videos[0].identity.summary, '袖口调节扣实测');
  assert.deepEqual(S.videos.map((v) => v.file), names);
});

test('a failed render offers a retry, the batch folder and the last log lines; a stop keeps the edit list', async () => {
  const wb = workbench((args, options) => {
    for (let i = 1; i <= 8; i++) options.onLog({ t: 'log', msg: `第${i}行` + 'x'.repeat(200) });
    return Promise.reject(new Error('ffmpeg 退出码 1'));
  });
  assert.equal(await renderBatch(wb), false);
  assert.ok(wb.log.some((l) => l[0] === 'clip_render_failed' && l[1].err === 'ffmpeg 退出码 1' && l[1].batch === 'VK-20261213-1'));
  assert.deepEqual(wb.log.find((l) => l[0] === 'status' && l[2] === 'err'), ['status', 'ffmpeg 退出码 1', 'err']);
  const actions = wb.log.findLast((l) => l[0] === 'actions')[1];
  assert.deepEqual(actions.map((a) => a.label ?? 'log'), ['重试', '打开批次目录（剪辑单/中间产物在里面）', 'log']);
  const lines = actions[2].text.replace('最近日志：', '').split(' ｜ ');
  assert.equal(lines.length, 6);
  assert.ok(lines[0].startsWith('第3行') && lines.every((l) => l.length === 140));
  assert.deepEqual(wb.log.at(-1), ['button', false, '渲染成片']);

  const stop = workbench((args, options, w) => {
    w.abortTask();
    return Promise.reject(Object.assign(new Error('__clip_aborted__'), { aborted: true }));
  });
  assert.equal(await renderBatch(stop), false);
  assert.ok(stop.log.some((l) => l[0] === 'status' && l[1] === STOPPED_TEXT));
  assert.ok(stop.log.some((l) => l[0] === 'clip_render_stopped'));
  assert.ok(stop.files['VK-20261213-1/edit_list.json'], 'the edit list stays on disk');
  assert.deepEqual(stop.state.outputs, []);

  const empty = workbench(delivered);
  empty.state.videos = [];
  assert.equal(await renderBatch(empty), false);
  assert.deepEqual(empty.log.slice(-2), [['alert', EMPTY_LIST_TEXT, 'err'], ['step', 2]]);
});

test('what the deliveries panel says', () => {
  const ok = { file: 'a.mp4', durationSec: null, sizeBytes: 1_050_000, captionMissing: false };
  const none = { file: 'b.mp4', durationSec: 12.3, sizeBytes: 0, captionMissing: true, captionFramesOk: 0, captionFramesTotal: 10, captionFramesFailed: 10 };
  const part = { file: 'c.mp4', durationSec: 9, sizeBytes: 0, captionMissing: true, captionMissingReason: 'partial', captionFramesOk: 7, captionFramesTotal: 10, captionFramesFailed: 3 };
  const cases = [
    [[ok], [{ file: 'd.mp4', reason: '无画面' }], '已出 1 条，跳过 1 条（未生成画面）：d.mp4 · 无画面', 'err'],
    [[ok, none], [{ file: 'd.mp4', reason: '无画面' }], '已出 2 条，跳过 1 条（未生成画面）：d.mp4 · 无画面。另有 1 条字幕不完整，请先检查。', 'err'],
    [[ok, none, part], [], '出片 3 条，但其中 2 条字幕不完整（1 条是部分缺失，下方每行有帧数）——直接投出去等于没有口播字幕，先看下方提示', 'err'],
    [[none], [], '出片 1 条，但其中 1 条字幕不完整（全部没烧上）——直接投出去等于没有口播字幕，先看下方提示', 'err'],
    [[ok], [], '完成 1 条', 'ok'],
  ];
  for (const [outputs, skipped, text, kind] of cases) assert.deepEqual(deliveriesView(outputs, skipped).status, { text, kind }, text);
  const view = deliveriesView([ok, part], []);
  assert.deepEqual(view.rows, [
    { file: 'a.mp4', parts: ['时长未测得', '1.1MB'], noCaptions: false },
    { file: 'c.mp4', parts: ['9秒', '0.0MB', '字幕 7/10（3 帧失败）'], noCaptions: true },
  ]);
  assert.ok(view.note.startsWith('这些成片没有字幕层'));
  assert.ok(deliveriesView([ok], []).note.startsWith('成片和字幕在桌面「岚舟成片」的批次文件夹里'));
});

test('entering step 3 drops outputs of an older edit list and renders the new one', async () => {
  const wb = workbench(delivered);
  const S = wb.state;
  await renderBatch(wb);
  S.candidatesVer++; // the candidates changed since
  const droppedBeforeRender = [];
  wb.runSidecar = (args, options) => {
    droppedBeforeRender.push(wb.log.find((l) => l[0] === 'clip_outputs_stale_dropped'));
    return delivered(args, options, wb);
  };
  await enterRenderStep(wb, () => rebuildEditList(wb));
  assert.equal(droppedBeforeRender.length, 1);
  assert.deepEqual(droppedBeforeRender[0], ['clip_outputs_stale_dropped', { n: 2, batch: 'VK-20261213-1' }]);
  assert.ok(wb.log.some((l) => l[0] === 'status' && l[1].startsWith('上一版的 2 条成片与本版剪辑单对不上')));
  assert.equal(S.outputs.length, 2);
});

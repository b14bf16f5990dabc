import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openClip, closeClip, flush } from './lib.mjs';
import { clip, createClipState } from '../../../web/clip/state.js';
import { listResumableBatches, resumeBatch, ensureBatchDir } from '../../../web/clip/batches.js';
import { startTask } from '../../../web/clip/tasks.js';

let c;
afterEach(() => closeClip());

const FP_A = 'a'.repeat(64);
const FP_B = 'b'.repeat(64);
const list = (source, videos = [{ id: 'v1', title: '开场炸场', file: 'x.mp4', blocks: [{ piece: 'p1' }] }]) =>
  JSON.stringify({ schema_version: 1, source, product: { name: '冲锋衣' }, pieces: { p1: { in: 1, out: 9 } }, captions: { p1: [] }, cards: {}, videos }, null, 1);
const meta = (extra = {}) => JSON.stringify({ v: 1, srcPath: '/rec/live.mp4', size: 10, mtimeMs: 5, fp: FP_A, savedAt: '2026-12-12T00:00:00Z', deliveries: 0, ...extra }, null, 1);

const DIRS = [
  { name: 'VK-1213-new', mtimeMs: 9 },
  { name: 'VK-1212-old', mtimeMs: 8 },
  { name: 'VK-1211-emp', mtimeMs: 7 },
  { name: 'RM-1213-mix', mtimeMs: 6 },
  { name: 'VK-1210-bad', mtimeMs: 5 },
  { name: 'VK-1209-dlv', mtimeMs: 4 },
  { name: 'VK-1208-err', mtimeMs: 3 },
];
const FILES = {
  'VK-1213-new/edit_list.json': list('/rec/live.mp4'),
  'VK-1213-new/batch_meta.json': meta(),
  'VK-1212-old/edit_list.json': list('D:\\录屏\\旧.mp4'),
  'VK-1211-emp/edit_list.json': list('/rec/live.mp4', []),
  'VK-1211-emp/batch_meta.json': meta(),
  'RM-1213-mix/edit_list.json': list('/rec/live.mp4'),
  'VK-1210-bad/edit_list.json': '{not json',
  'VK-1209-dlv/edit_list.json': list(''),
  'VK-1209-dlv/batch_meta.json': meta({ deliveries: 3 }),
  'VK-1208-err/edit_list.json': list('/rec/live.mp4'),
};

function openBatches(handlers = {}) {
  c = openClip({
    files: FILES,
    handlers: {
      clip_list_dirs: () => DIRS,
      clip_read: ({ rel }) => {
        if (rel === 'VK-1208-err/batch_meta.json') throw '读文件失败: 拒绝访问';
        return rel in c.fs ? c.fs[rel] : null;
      },
      ...handlers,
    },
  });
  return c;
}

test('the listing keeps clip batches with videos, newest first, with their state', async () => {
  openBatches();
  const rows = await listResumableBatches();
  assert.deepEqual(
    rows.map((r) => [r.dir, r.count, r.sourceName, r.title, r.meta ? r.meta.deliveries : null]),
    [
      ['VK-1213-new', 1, 'live.mp4', '开场炸场', 0],
      ['VK-1212-old', 1, '旧.mp4', '开场炸场', null],
      ['VK-1209-dlv', 1, '', '开场炸场', 3],
    ],
  );
  c.click('clipResumeToggle');
  assert.equal(c.text('clipBatchBox'), '正在找历史批次…');
  await flush();
  const items = [...c.byId('clipBatchBox').querySelectorAll('.cl-batch')];
  assert.deepEqual(
    items.map((i) => [...i.children].map((n) => n.textContent)),
    [
      ['VK-1213-new · 1 条', '开场炸场', '源：live.mp4 · 渲染还没完成，可接着渲', '续做这一批'],
      ['VK-1212-old · 1 条', '开场炸场', '源：旧.mp4 · 旧批次：只能查看产物，不能自动续做（缺源文件身份记录）', '打开批次目录'],
      ['VK-1209-dlv · 1 条', '开场炸场', '源：未知 · 已出 3 条成片，可改字后续渲', '续做这一批'],
    ],
  );
  // an old batch opens its folder through the sidecar, joined with the clip folder's separator
  c.click(items[1].querySelector('button'));
  await flush();
  assert.deepEqual(c.spawns.at(-1), ['open', '--path', '/data/clip/VK-1212-old']);
  c.click('clipResumeToggle');
  assert.ok(c.byId('clipBatchBox').classList.contains('hidden'));
});

test('listing: none found, and a failing listing', async () => {
  c = openClip();
  c.click('clipResumeToggle');
  await flush();
  assert.equal(c.text('clipBatchBox'), '还没有可续做的批次——剪完第一批，这里就能找回它');
  closeClip();
  c = openClip({ handlers: { clip_list_dirs: () => { throw '创建剪辑目录失败: 拒绝访问'; } } });
  c.click('clipResumeToggle');
  await flush();
  assert.equal(c.text('clipBatchBox'), '读批次列表没成功：创建剪辑目录失败: 拒绝访问');
});

test('resuming restores the edit list onto the same recording and moves to step 3', async () => {
  openBatches({ clip_src_fingerprint: ({ path }) => ({ exists: true, size: 10, mtimeMs: 5, fp: path === '/rec/live.mp4' ? FP_A : FP_B }) });
  clip.S.engine = 'sensevoice';
  assert.equal(await resumeBatch('VK-1213-new', JSON.parse(FILES['VK-1213-new/batch_meta.json'])), true);
  const s = clip.S;
  assert.deepEqual(
    [s.step, s.srcPath, s.srcName, s.product, s.batchDir, s.resumedBatch, s.resumedDelivered, s.engine, s.videos.length, s.transcript.length],
    [3, '/rec/live.mp4', 'live.mp4', '冲锋衣', 'VK-1213-new', true, 0, 'sensevoice', 1, 0],
  );
  assert.deepEqual(s.videos[0].ver, { t: 0, c: 0 });
  assert.deepEqual(s.pieces, { p1: { in: 1, out: 9 } });
  assert.deepEqual(c.named('clip_resume_ok'), [{ batch: 'VK-1213-new', videos: 1, delivered: 0 }]);
  assert.equal(clip.picking, false);
});

test('a replaced source is refused with the relink panel; the true recording relinks both files', async () => {
  let fps = { '/rec/live.mp4': FP_B, '/other/wrong.mp4': FP_B, '/moved/live.mp4': FP_A };
  openBatches({
    clip_src_fingerprint: ({ path }) => (path in fps ? { exists: true, size: 11, mtimeMs: 77, fp: fps[path] } : { exists: false }),
  });
  c.click('clipResumeToggle');
  await flush();
  c.click(c.byId('clipBatchBox').querySelector('.cl-batch button'));
  await flush();
  const panel = c.byId('clipBatchBox').firstElementChild;
  assert.equal(panel.className, 'cl-relink');
  assert.equal(panel.querySelector('.err').textContent, '这个位置上的文件已经换成了另一个视频（内容对不上原素材）——不能把旧字幕和剪辑单套在它上面');
  assert.deepEqual(c.named('clip_resume_src_mismatch'), [{ batch: 'VK-1213-new' }]);
  assert.equal(clip.S.step, 1);
  // another wrong file is rejected
  c.bridge.handlers['plugin:dialog|open'] = () => '/other/wrong.mp4';
  c.click(c.buttonByText('重新选择原素材（会核对内容）', panel));
  await flush();
  assert.equal(c.alerts.at(-1)[1], '这个文件也不是原素材（内容对不上）。不会把旧字幕套在它上面——请找原始录屏，或把新素材当成新批次重剪');
  assert.deepEqual(c.named('clip_relink_rejected'), [{ batch: 'VK-1213-new' }]);
  // an unreadable one too
  c.bridge.handlers['plugin:dialog|open'] = () => '/gone.mp4';
  c.click(c.buttonByText('重新选择原素材（会核对内容）', panel));
  await flush();
  assert.deepEqual(c.alerts.at(-1), ['err', '选中的文件读不到，换一个试试']);
  // the true recording
  c.bridge.handlers['plugin:dialog|open'] = () => '/moved/live.mp4';
  c.click(c.buttonByText('重新选择原素材（会核对内容）', panel));
  await flush();
  assert.deepEqual(c.alerts.at(-1), ['ok', '原素材核对通过，已接回这一批']);
  assert.equal(JSON.parse(c.written['VK-1213-new/edit_list.json']).source, '/moved/live.mp4');
  const m = JSON.parse(c.written['VK-1213-new/batch_meta.json']);
  assert.deepEqual([m.srcPath, m.size, m.mtimeMs, m.fp], ['/moved/live.mp4', 11, 77, FP_A]);
  assert.deepEqual([clip.S.step, clip.S.srcPath, clip.S.batchDir], [3, '/moved/live.mp4', 'VK-1213-new']);
  assert.equal(c.named('clip_relink_ok').length, 1);
});

test('resume refusals', async () => {
  openBatches({ clip_src_fingerprint: () => ({ exists: false }) });
  const m = JSON.parse(meta());
  const cases = [
    ['VK-none', m, '剪辑单不见了，这一批不能续做'],
    ['VK-1210-bad', m, '剪辑单文件损坏（读不出合法内容），这一批不能续做'],
    ['VK-1211-emp', m, '剪辑单里没有成片条目，这一批不能续做'],
    ['VK-1213-new', { v: 1 }, '这个批次的身份档案损坏（缺内容指纹），为防张冠李戴不能自动续做——可打开批次目录取用已有产物'],
    // the batch box is not on screen: the relink text comes as an alert
    ['VK-1213-new', m, '找不到源文件：/rec/live.mp4。回第 1 步「继续以前的批次」重新操作'],
    ['VK-1209-dlv', m, '找不到源文件：（剪辑单里没记路径）。回第 1 步「继续以前的批次」重新操作'],
  ];
  for (const [dir, mm, want] of cases) {
    assert.equal(await resumeBatch(dir, mm), false, dir);
    assert.deepEqual(c.alerts.at(-1), ['err', want]);
  }
  assert.deepEqual(c.named('clip_resume_meta_broken'), [{ batch: 'VK-1213-new' }]);
  assert.equal(c.named('clip_resume_src_missing').length, 2);
  c.bridge.handlers.clip_src_fingerprint = () => {
    throw '读源文件失败: 设备未就绪';
  };
  assert.equal(await resumeBatch('VK-1213-new', m), false);
  assert.deepEqual(c.alerts.at(-1), ['err', '恢复这一批没成功：读源文件失败: 设备未就绪']);
  assert.deepEqual(c.named('clip_resume_error'), [{ batch: 'VK-1213-new', err: '读源文件失败: 设备未就绪' }]);
  startTask('sidecar', 'x', '');
  assert.equal(await resumeBatch('VK-1213-new', m), false);
  assert.deepEqual(c.alerts.at(-1), ['err', '当前任务还在处理，完成或停止后再续做']);
  assert.equal(clip.picking, false);
});

test('a new batch folder name already in the listing is drawn again', async () => {
  const taken = [];
  c = openClip({ handlers: { clip_list_dirs: () => taken } });
  const realRandom = Math.random;
  const draws = [0, 0, 0, 0.5, 0.5, 0.5];
  Math.random = () => (draws.length ? draws.shift() : realRandom());
  try {
    const now = new Date();
    const mmdd = String(now.getUTCMonth() + 1).padStart(2, '0') + String(now.getUTCDate()).padStart(2, '0');
    taken.push({ name: `VK-${mmdd}-000`, mtimeMs: 1 });
    const s = createClipState();
    assert.equal(await ensureBatchDir(s), `VK-${mmdd}-iii`);
    assert.equal(await ensureBatchDir(s), `VK-${mmdd}-iii`, 'kept for the life of the state');
  } finally {
    Math.random = realRandom;
  }
});

// What a remix render and its neighbours leave behind when the material or the seller moves: a
// variant that lost cuts to a deleted source is named short, a plan made while a restored draft is
// still being checked follows the check, a render keeps the plan it started with, and a split-and-
// tag batch keeps every finished file in the draft as it goes.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  openRemixPage,
  closeRemixPage,
  flush,
  deferred,
  native,
  $,
  text,
  press,
  tick,
  events,
  errAlerts,
  drafts,
  tagReply,
  taggedFile,
  draftText,
  PIECES_A,
  ROLES_A,
  until,
} from './lib.mjs';
import { openRemix } from '../../../web/remix/workbench.js';
import { remixState } from '../../../web/remix/state.js';

afterEach(() => closeRemixPage());

const BUSY = '有任务在跑，稍等';

async function onStep3(files, extra = {}) {
  const disk = Object.fromEntries(files.map((f) => [f.path, [f.w, f.h, 30]]));
  await openRemixPage({ files: { 'remix/draft.json': draftText(files, extra) }, disk });
  openRemix();
  $('rzStepper').children[2].click();
  assert.equal(remixState.step, 3);
}

const plans = () => native.writes.filter((w) => w.rel.endsWith('/plan.json')).map((w) => JSON.parse(w.content));

// The done record of `velkor_clip.py remix compose` on a plan of two variants whose source was
// deleted after planning (recorded from the script on generated media); file names and the
// source path are the test's own.
function composedWithGoneSource(files, src, delivery) {
  const [one, two] = files;
  return {
    count: 1,
    outputs: [{ file: one, durationSec: 7.0, plannedSec: 12.0, short: true }],
    skipped: [
      { file: one, src, start: 3.0, end: 8.0, reason: '素材不存在' },
      { file: two, src, start: 0.0, end: 3.0, reason: '素材不存在' },
      { file: two, src, start: 20.0, end: 24.0, reason: '素材不存在' },
      { file: two, reason: '没有可用的片段' },
    ],
    deliveryDir: delivery,
  };
}

test('a render whose source was deleted names the variant that came out short and the one not written', async () => {
  await onStep3([taggedFile('/m/a.mp4')]);
  tick($('rzAuth'), true);
  press('生成变体预览');
  native.script = (args) => {
    if (args[1] !== 'compose') return undefined;
    const names = plans().at(-1).variants.map((v) => v.file);
    const delivery = args[args.indexOf('--out') + 1];
    native.dirs[delivery.split('/').at(-2)] = ['delivery'];
    return [
      { t: 'log', msg: `${names[0]}：/m/a.mp4 3.00–8.00 素材不存在` },
      { t: 'done', result: composedWithGoneSource(names, '/m/a.mp4', delivery) },
    ];
  };
  press('渲染出片（2 条）');
  await flush(40);
  const batch = remixState.batchDir;
  const [one, two] = plans().at(-1).variants.map((v) => v.file);
  assert.equal(
    text('rzRStatus'),
    `出片完成：1 条在 ${batch}/delivery` +
      `；1 条比计划短：${one}（缺 1 段：a.mp4 素材不存在）` +
      `；1 条没出片：${two}（没有可用的片段：a.mp4 素材不存在）` +
      '；pHash 双重自检 PASS（无高相似对）',
  );
  assert.deepEqual(events('remix_compose_done'), [{ count: 1, batch, basis: 'EXPLORATORY', hookDropped: 0 }]);
});

test('a plan made while the restored draft is re-checked loses a file the check finds gone', async () => {
  const pieces = PIECES_A.map((p) => ({ ...p, text: 'B ' + p.text }));
  const files = [taggedFile('/m/a.mp4'), taggedFile('/m/b.mp4', ROLES_A, pieces)];
  const batchProbe = deferred();
  await openRemixPage({ init: false, files: { 'remix/draft.json': draftText(files) }, disk: { '/m/a.mp4': [720, 1280, 30] } });
  native.script = (args) => (args[1] === 'probe' && args.length === 5 ? batchProbe.promise : undefined);
  const { initRemix } = await import('../../../web/remix/workbench.js');
  const host = { showAlert: (t, k) => native.alerts.push([k, t]), logEvent: (n, f) => native.events.push([n, f]), openModal() {}, closeModal() {} };
  const started = initRemix(host);
  await flush(20);
  assert.deepEqual(native.spawns, [['remix', 'probe', '--src', '/m/a.mp4', '/m/b.mp4']]);
  // the seller plans on the restored pieces before the check has answered
  openRemix();
  $('rzStepper').children[2].click();
  press('生成变体预览');
  assert.ok(remixState.planned.some((v) => v.segments.some((g) => g.src === '/m/b.mp4')));
  batchProbe.resolve([{ t: 'error', msg: '文件不存在：/m/b.mp4' }]);
  await started;
  await flush();
  assert.deepEqual(remixState.files.map((f) => f.path), ['/m/a.mp4']);
  assert.deepEqual(errAlerts(), ['上次草稿有 1 条素材源文件已不在，已自动移除']);
  assert.deepEqual(remixState.planned, []);
  assert.equal($('rzRender').textContent, '渲染出片（0 条）');
  tick($('rzAuth'), true);
  press('渲染出片（0 条）');
  await flush();
  assert.equal(native.spawns.filter((a) => a[1] === 'compose').length, 0);
});

test('planning again during a render is refused: the plan file and the journal keep the plan it started with', async () => {
  const other = PIECES_A.map((p) => ({ ...p }));
  other[0].text = '你是不是 冬天，总怕冷';
  await onStep3([taggedFile('/m/a.mp4'), taggedFile('/m/b.mp4', ROLES_A, other, [1080, 1920])]);
  const boxes = () => [...$('rzTemplates').querySelectorAll('input')];
  tick(boxes()[1], false);
  press('生成变体预览');
  assert.equal(remixState.hookDropped, 1);
  const started = remixState.planned;
  tick($('rzAuth'), true);
  // the identification of the first variant waits for the model
  const reply = deferred();
  native.replies.push(() => reply.promise);
  press(`渲染出片（${started.length} 条）`);
  await flush();
  assert.equal(remixState.busy, true);
  tick(boxes()[1], true);
  press('生成变体预览');
  assert.deepEqual(errAlerts(), [BUSY]);
  assert.equal(remixState.planned, started);
  reply.resolve('不是 JSON');
  await flush(40);
  const plan = plans().at(-1);
  assert.deepEqual(plan.variants.map((v) => v.id), started.map((v) => v.id));
  assert.equal(plan.discipline.hookDropped, 1);
  assert.equal(events('remix_compose_done').at(-1).hookDropped, 1);
  assert.equal(remixState.busy, false);
  // after the render, planning works again
  press('生成变体预览');
  assert.notEqual(remixState.planned, started);
});

test('a split-and-tag batch saves the draft after each file it finishes', async () => {
  const asr = { '/m/a.mp4': PIECES_A, '/m/b.mp4': PIECES_A.slice(0, 3) };
  await openRemixPage({ disk: { '/m/a.mp4': [720, 1280, 30], '/m/b.mp4': [720, 1280, 30] }, asr });
  openRemix();
  native.dialogs.push(['/m/a.mp4', '/m/b.mp4']);
  press('添加达人素材');
  await flush();
  press('下一步：拆条打标 →');
  // the second file's recognition and the second file's tags are held
  const asrB = deferred();
  native.script = (args) => (args[1] === 'asr' && args.includes('/m/b.mp4') ? asrB.promise : undefined);
  const tagB = deferred();
  native.replies.push(tagReply(ROLES_A), () => tagB.promise);
  press('开始拆条打标');
  await flush(30);
  const saved = (path) => drafts().at(-1).files.find((f) => f.path === path);
  assert.equal(saved('/m/a.mp4').segs.length, 5);
  assert.equal(saved('/m/b.mp4').segs, null);
  asrB.resolve([{ t: 'done', result: { files: [{ src: '/m/b.mp4', stem: 'b', segments: PIECES_A.slice(0, 3) }] } }]);
  await flush(30);
  assert.equal(saved('/m/b.mp4').segs.length, 3);
  assert.equal(saved('/m/a.mp4').tagged, true);
  assert.deepEqual(saved('/m/a.mp4').segs.map((p) => p.role), ROLES_A);
  assert.equal(saved('/m/b.mp4').tagged, false);
  tagB.resolve(tagReply(ROLES_A.slice(0, 3)));
  await flush(30);
  assert.equal(saved('/m/b.mp4').tagged, true);
  assert.equal(remixState.busy, false);
});

test('"打开目录" opens the last delivered folder after a failed later render, while a later render runs, and after a restart', async () => {
  await onStep3([taggedFile('/m/a.mp4')]);
  native.slot = true;
  tick($('rzAuth'), true);
  press('生成变体预览');
  press('渲染出片（2 条）');
  await until(() => !remixState.busy, 'the first render');
  assert.match(text('rzRStatus'), /^出片完成：/);
  const delivered = remixState.batchDir;
  const folder = `/data/clip/${delivered}/delivery`;
  const opens = () => native.spawns.filter((a) => a[0] === 'open');

  // a second render fails
  native.script = (args) => (args[1] === 'compose' ? [{ t: 'error', msg: '一条也没渲染出来' }] : undefined);
  press('渲染出片（2 条）');
  await until(() => !remixState.busy, 'the failed render');
  assert.deepEqual(errAlerts(), ['渲染失败：一条也没渲染出来']);
  press('打开目录');
  await until(() => opens().length === 1, 'the open run');
  assert.deepEqual(opens(), [['open', '--path', folder]]);

  // a third render still runs: the sidecar is taken, and the folder is opened without it
  const held = deferred();
  native.script = (args) => (args[1] === 'compose' ? held.promise : undefined);
  press('渲染出片（2 条）');
  await until(() => native.spawns.at(-1)[1] === 'compose', 'the held compose');
  press('打开目录');
  await until(() => native.opened.length === 1, 'the folder opened');
  assert.deepEqual(native.opened, [folder]);
  assert.deepEqual(errAlerts(), ['渲染失败：一条也没渲染出来']);
  held.resolve([{ t: 'error', msg: '已停止' }]);
  await until(() => !remixState.busy, 'the end of the held render');

  // after a restart the stored draft still knows the delivered folder
  const draft = native.files['remix/draft.json'];
  assert.equal(JSON.parse(draft).batchDir, delivered);
  closeRemixPage();
  await openRemixPage({ files: { 'remix/draft.json': draft }, disk: { '/m/a.mp4': [720, 1280, 30] } });
  native.dirs[delivered] = ['delivery'];
  openRemix();
  $('rzStepper').children[2].click();
  press('打开目录');
  await until(() => opens().length === 1, 'the open run after the restart');
  assert.deepEqual(opens(), [['open', '--path', folder]]);
  assert.deepEqual(errAlerts(), []);
});

test('the batch folders of a split and of a render are never folders that already exist', async () => {
  const now = new Date();
  const mmdd = String(now.getUTCMonth() + 1).padStart(2, '0') + String(now.getUTCDate()).padStart(2, '0');
  await openRemixPage({ disk: { '/m/a.mp4': [720, 1280, 30] }, asr: { '/m/a.mp4': PIECES_A } });
  native.dirs[''] = [`RM-${mmdd}-000`];
  openRemix();
  native.dialogs.push(['/m/a.mp4']);
  press('添加达人素材');
  await until(() => remixState.files.length === 1, 'the material');
  press('下一步：拆条打标 →');
  native.replies.push(tagReply(ROLES_A));
  const realRandom = Math.random;
  // each draw of three characters: "000", then "iii", then "www"
  const draws = [0, 0, 0, 0.5, 0.5, 0.5, 0.9, 0.9, 0.9];
  Math.random = () => (draws.length ? draws.shift() : realRandom());
  try {
    press('开始拆条打标');
    await until(() => native.spawns.some((a) => a[1] === 'asr'), 'the split');
    assert.equal(remixState.batchDir, `RM-${mmdd}-iii`);
    await until(() => !remixState.busy, 'the end of the split');
    // the split's folder is on disk now
    native.dirs[''].push(`RM-${mmdd}-iii`);
    draws.splice(0, draws.length, 0, 0, 0, 0.5, 0.5, 0.5, 0.9, 0.9, 0.9);
    press('下一步：重组出片 →');
    tick($('rzAuth'), true);
    press('生成变体预览');
    press('渲染出片（2 条）');
    await until(() => native.spawns.some((a) => a[1] === 'compose'), 'the render');
  } finally {
    Math.random = realRandom;
  }
  await until(() => !remixState.busy, 'the end of the render');
  const compose = native.spawns.find((a) => a[1] === 'compose');
  assert.equal(compose[5], `/data/clip/RM-${mmdd}-www/delivery`);
  assert.deepEqual(plans().length, 1);
  assert.ok(native.writes.some((w) => w.rel === `RM-${mmdd}-www/plan.json`));
  assert.equal(remixState.batchDir, `RM-${mmdd}-www`);
});

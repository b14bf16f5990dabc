// The workbench as a user who goes back and forth between the steps meets it: every task ends,
// every clip keeps its own key and name, editing waits for running work, every batch gets its own
// folder, a delivered batch is not rendered again by itself.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openClip, closeClip, flush, waitFor, settles } from './lib.mjs';
import { deferred } from '../lib/page.mjs';
import { clip, setClipHooks, applyTranscript, stampVideos, anyEditing } from '../../../web/clip/state.js';
import { renderStep2, resetStep2, ADOPT_WHILE_RUNNING } from '../../../web/clip/step2.js';
import { step3Hooks, resetStep3 } from '../../../web/clip/step3.js';
import { transcribeSource, KEPT_TEXT } from '../../../web/clip/transcribe.js';
import { anyTask } from '../../../web/clip/tasks.js';
import { initClipWorkspace, BUSY_TEXT } from '../../../web/clip/workbench.js';
import { RENDER_HELD_HINT } from '../../../web/clip/render.js';

let c;
afterEach(() => {
  resetStep2();
  resetStep3();
  closeClip();
});

// Words come as the transcription gives them: [text, start, end].
const SEGS = [
  { start: 0, end: 4, text: '峰脊软壳只要一百九十九', words: [['峰脊', 0.1, 0.9], ['软壳', 0.9, 1.6]] },
  { start: 4.5, end: 8.5, text: '防泼水面料实测过' },
  { start: 9, end: 13, text: '峰脊软壳袖口有调节扣' },
  { start: 13.5, end: 17.5, text: '下摆可以收紧' },
];
const IDENTITY = JSON.stringify({
  products: [{ name: '峰脊软壳', alias: '峰脊软壳', quote: '峰脊软壳只要', segmentId: 's0' }],
  summary: '软壳防泼水实测',
  summaryEvidence: ['s0'],
});
const FP = { exists: true, size: 10, mtimeMs: 5, fp: 'f'.repeat(64) };
const DAY = (() => {
  const d = new Date();
  return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
})();

const stepButton = (n) => c.document.querySelectorAll('#clStepper .cl-step')[n - 1];
const card = (id) => c.document.querySelector(`.clip-cand[data-id="${id}"]`);
const cardButton = (id, label) => c.buttonByText(label, card(id));
const editList = () => JSON.parse(c.fs[`${clip.S.batchDir}/edit_list.json`]);

// The editing room mounted over a transcript with two candidates, on step 2. The model gives no
// usable edit (a clip is its candidate's own cut) and the identification above; a call of a phase
// in `gates` waits for that gate.
function workbench({ handlers = {}, gates = {}, refuse, identity = IDENTITY } = {}) {
  c = openClip({ stored: { velkor_clip_autopick: '0' }, handlers: { clip_src_fingerprint: () => FP, ...handlers }, refuse });
  setClipHooks({ renderStep2: (b, f) => (resetStep3(), renderStep2(b, f)), ...step3Hooks() });
  c.host.callLLMStream = async (prompt, options) => {
    if (gates[options.phase]) await gates[options.phase].promise;
    return options.phase === 'material-identity' ? identity : '没有 JSON';
  };
  const s = clip.S;
  s.srcPath = '/rec/live.mp4';
  s.srcName = 'live.mp4';
  applyTranscript(s, SEGS, 18);
  const cand = (id, a, b, caps) => ({ id, topic: `选题${id}`, title: `标题${id}`, in: a, out: b, score: 8, reason: '证据', keywords: [], captions: caps, adopted: false });
  s.candidates = [cand('c1', 0, 8.5, SEGS.slice(0, 2)), cand('c2', 9, 17.5, SEGS.slice(2))];
  s.candidatesVer += 1;
  s.step = 2;
  clip.ui.redraw();
  return s;
}

// The sidecar delivers every file of the edit list the render wrote.
function deliverAll() {
  c.say({
    t: 'done',
    result: {
      outputs: editList().videos.map((v) => ({ file: v.file, durationSec: 8.5, sizeBytes: 1e6, captionMissing: false })),
      skipped: [],
      deliveryDir: `/home/u/Desktop/岚舟成片/${clip.S.batchDir}`,
    },
  });
}

test('the question about a changed transcript survives a redraw, and the stop button answers it', async () => {
  c = openClip();
  const s = clip.S;
  s.srcPath = '/rec/live.mp4';
  s.srcName = 'live.mp4';
  applyTranscript(s, SEGS, 18);
  s.batchDir = 'VK-1213-abc';
  s.videos = [{ id: 'v1', file: 'a.mp4', blocks: [] }];
  stampVideos(s);
  clip.ui.redraw();
  const done = transcribeSource(false);
  await flush();
  c.say({ t: 'done', result: { segments: [{ start: 0, end: 3, text: '换了一段话' }], durationSec: 3, via: 'cache' } });
  await waitFor(() => c.byId('clipConfirm'));
  c.click(stepButton(1));
  assert.ok(c.byId('clipConfirm'), 'a click on the current step redraws the body; the question stays');
  c.click(c.document.querySelector('#clipWait .cl-wait-stop'));
  assert.equal(await settles(done, 5000, 'the transcription'), false);
  assert.equal(anyTask(), false);
  assert.equal(c.byId('clipConfirm'), null);
  assert.equal(c.text('clipTStatus'), KEPT_TEXT);
  assert.equal(s.transcript, SEGS);
  // the workbench takes new work at once
  const again = transcribeSource(false);
  await flush();
  assert.equal(c.spawns.length, 2);
  c.say({ t: 'done', result: { segments: SEGS, durationSec: 18, via: 'cache' } });
  assert.equal(await settles(again, 5000, 'the second transcription'), true);
});

test('a clip adopted after a render is rendered on entering step 3; the clips that did not change keep their names', async () => {
  workbench({});
  c.click(cardButton('c2', '采纳'));
  await waitFor(() => clip.S.videos.length === 1 && !anyEditing());
  c.click(stepButton(3));
  await waitFor(() => c.spawns.length === 1);
  const first = editList().videos;
  assert.deepEqual(first.map((v) => v.file), [`VK_直播素材_软壳防泼水实测_${DAY}_001.mp4`]);
  deliverAll();
  await waitFor(() => c.text('clipDeliveries')?.includes('完成 1 条'));
  assert.match(stepButton(3).className, /\bdone\b/, 'the stepper marks step 3 done when the render ends');

  c.click(stepButton(2));
  c.click(cardButton('c1', '采纳'));
  await waitFor(() => clip.S.videos.length === 2 && !anyEditing());
  c.click(stepButton(3));
  await waitFor(() => c.spawns.length === 2);
  const second = editList();
  assert.deepEqual(second.videos.map((v) => [v.id, v.file]), [
    ['v1', `VK_峰脊软壳_软壳防泼水实测_${DAY}_001.mp4`],
    ['v2', first[0].file],
  ]);
  assert.equal(second.videos[1].identity.product, first[0].identity.product);
  // the caption rows carry the transcript's word timings
  assert.deepEqual(second.captions.p1_1 ?? second.captions.p1, [
    [0, 4, '峰脊软壳只要一百九十九', [['峰脊', 0.1, 0.9], ['软壳', 0.9, 1.6]]],
    [4.5, 8.5, '防泼水面料实测过'],
  ]);
  deliverAll();
  await waitFor(() => c.text('clipDeliveries')?.includes('完成 2 条'));
  assert.equal(c.text('clipRender'), '重新渲染');
  c.click('clipRender');
  await waitFor(() => c.spawns.length === 3);
  assert.deepEqual(editList().videos.map((v) => v.file), second.videos.map((v) => v.file));
});

test('dropping or retitling a candidate waits for a running render; a second adoption waits for a running edit', async () => {
  const gates = { 'clip-edit': deferred(), 'material-identity': deferred() };
  const s = workbench({ gates });
  c.click(cardButton('c1', '采纳'));
  await waitFor(() => anyEditing());
  c.click(cardButton('c2', '采纳'));
  assert.equal(s.candidates[1].adopted, false);
  assert.deepEqual(c.alerts.at(-1), ['err', BUSY_TEXT]);
  gates['clip-edit'].resolve();
  await waitFor(() => s.videos.length === 1 && !anyEditing());

  c.click(stepButton(3));
  await waitFor(() => c.byId('clipWait') && !c.byId('clipWait').classList.contains('hidden') && anyTask());
  await flush();
  c.click(stepButton(2));
  c.click(cardButton('c1', '丢弃'));
  assert.deepEqual(c.alerts.at(-1), ['err', ADOPT_WHILE_RUNNING]);
  assert.deepEqual(s.candidates.map((x) => [x.id, x.adopted]), [['c1', true], ['c2', false]]);
  const title = card('c1').querySelector('input');
  title.value = '改过的标题';
  title.dispatchEvent(new c.window.Event('change'));
  assert.equal(title.value, '标题c1');
  assert.equal(s.candidates[0].title, '标题c1');
  gates['material-identity'].resolve();
  await waitFor(() => c.spawns.length === 1);
  assert.equal(editList().videos.length, 1);
  assert.equal(editList().videos[0].title, '标题c1');
});

test('a new batch folder whose name is already listed is drawn again before the render writes into it', async () => {
  const now = new Date();
  const mmdd = String(now.getUTCMonth() + 1).padStart(2, '0') + String(now.getUTCDate()).padStart(2, '0');
  const taken = `VK-${mmdd}-000`;
  const realRandom = Math.random;
  const draws = [0, 0, 0, 0.5, 0.5, 0.5];
  Math.random = () => (draws.length ? draws.shift() : realRandom());
  try {
    workbench({ handlers: { clip_list_dirs: () => [{ name: taken, mtimeMs: 1 }] } });
    c.click(cardButton('c1', '采纳'));
    await waitFor(() => clip.S.videos.length === 1 && !anyEditing());
    c.click(stepButton(3));
    await waitFor(() => c.spawns.length === 1);
  } finally {
    Math.random = realRandom;
  }
  assert.equal(clip.S.batchDir, `VK-${mmdd}-iii`);
  assert.equal(c.spawns[0][2], `/data/clip/VK-${mmdd}-iii`);
  assert.ok(!Object.keys(c.written).some((rel) => rel.startsWith(`${taken}/`)), Object.keys(c.written).join());
});

test('a resumed batch that delivered files does not render on entering step 3; its render button is enabled', async () => {
  const list = {
    schema_version: 1,
    source: '/rec/live.mp4',
    product: { name: '' },
    pieces: { p1: { in: 1, out: 9 } },
    captions: { p1: [[1, 9, '峰脊软壳只要一百九十九']] },
    cards: {},
    videos: [{ id: 'v1', file: 'VK_峰脊软壳_软壳防泼水实测_20261212_001.mp4', topic: '软壳防泼水实测', title: '开场', blocks: [{ piece: 'p1' }] }],
  };
  const meta = { v: 1, srcPath: '/rec/live.mp4', size: 10, mtimeMs: 5, fp: FP.fp, savedAt: '2026-12-12T00:00:00Z', deliveries: 1 };
  c = openClip({
    files: { 'VK-1212-dlv/edit_list.json': JSON.stringify(list), 'VK-1212-dlv/batch_meta.json': JSON.stringify(meta) },
    handlers: { clip_list_dirs: () => [{ name: 'VK-1212-dlv', mtimeMs: 1 }], clip_src_fingerprint: () => FP },
  });
  setClipHooks({ renderStep2: (b, f) => (resetStep3(), renderStep2(b, f)), ...step3Hooks() });
  c.host.callLLMStream = async () => IDENTITY;
  c.click('clipResumeToggle');
  await waitFor(() => c.buttonByText('续做这一批'));
  c.click(c.buttonByText('续做这一批'));
  await waitFor(() => clip.S.step === 3 && c.text('clipRenderStatus') !== '');
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(c.spawns.length, 0);
  assert.equal(c.text('clipRenderStatus'), '这一批已出过 1 条成片。改字后点「重新渲染」会覆盖桌面同名文件；不想动就直接关向导');
  assert.equal(c.byId('clipRender').disabled, false);
  // going back and forth starts nothing either
  c.click(stepButton(2));
  c.click(stepButton(3));
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(c.spawns.length, 0);
  c.click('clipRender');
  await waitFor(() => c.spawns.length === 1);
  assert.equal(JSON.parse(c.fs['VK-1212-dlv/edit_list.json']).videos[0].file, list.videos[0].file);
});

test('after "剪新录屏" and a new transcript, entering step 2 selects again', async () => {
  c = openClip({ handlers: { 'plugin:dialog|open': () => '/rec/second.mp4' } });
  setClipHooks({ renderStep2: (b, f) => (resetStep3(), renderStep2(b, f)), ...step3Hooks() });
  const asked = [];
  c.host.callLLMStream = async (prompt, options) => {
    asked.push(options.phase);
    return '{"candidates":[]}';
  };
  const onStep2 = async (path) => {
    clip.S.srcPath = path;
    applyTranscript(clip.S, SEGS, 18);
    clip.ui.redraw();
    c.click(stepButton(2));
    // the selection's silence run fails (no note), then the model finds nothing
    const spawned = c.spawns.length;
    await waitFor(() => c.spawns.length > spawned);
    c.say({ t: 'error', msg: '没有声音' });
    await waitFor(() => clip.S.detectFailed);
  };
  await onStep2('/rec/first.mp4');
  assert.equal(asked.length, 1);
  c.click('clipNewSource');
  await waitFor(() => clip.S.srcPath === '/rec/second.mp4');
  await onStep2('/rec/second.mp4');
  assert.equal(asked.length, 2);
});

test('workspace mode: the body class follows the modal, and a press on the backdrop does not close it', async () => {
  c = openClip();
  initClipWorkspace();
  const modal = c.byId('mdlClip');
  c.host.openModal('mdlClip');
  await waitFor(() => c.document.body.classList.contains('ws-clip'));
  modal.dispatchEvent(new c.window.MouseEvent('mousedown', { bubbles: true }));
  assert.ok(!modal.classList.contains('hidden'), 'the workbench stays open');
  c.click('btnRemix');
  assert.ok(modal.classList.contains('hidden'));
  await waitFor(() => !c.document.body.classList.contains('ws-clip'));
});

test('step 3 colours its status lines and a missing caption layer with the theme\'s pass and block colours', async () => {
  workbench({});
  clip.S.step = 3;
  clip.ui.redraw();
  const css = c.byId('clipRenderStyle').textContent;
  assert.match(css, /\.clip-status\.err\{color:var\(--block\)\}/);
  assert.match(css, /\.clip-status\.ok\{color:var\(--pass\)\}/);
  assert.match(css, /\.clip-output-part\.err\{color:var\(--block\)\}/);
  // entering the step rebuilds the (empty) list on the next turn
  await new Promise((r) => setTimeout(r, 10));
});

const footButton = (label) => c.buttonByText(label, c.byId('clFoot'));
const waitPanel = () => c.byId('clipWait');
// The phases of the model calls from now on; `prompts` gets each call's prompt.
const phases = (prompts = []) => {
  const seen = [];
  const call = c.host.callLLMStream;
  c.host.callLLMStream = (prompt, options) => {
    seen.push(options.phase);
    prompts.push(String(prompt));
    return call(prompt, options);
  };
  return seen;
};

// A workbench whose candidate c1 is adopted and whose render, started by entering step 3, waits
// on the clip's product identification until `gates['material-identity']` is resolved.
async function renderHeldAtIdentity() {
  const gates = { 'material-identity': deferred() };
  const s = workbench({ gates });
  const asked = phases();
  c.click(cardButton('c1', '采纳'));
  await waitFor(() => s.videos.length === 1 && !anyEditing());
  c.click(stepButton(3));
  await waitFor(() => anyTask() && asked.includes('material-identity'));
  return { s, gates, asked };
}

test('going back and forth during a render shows that render and keeps its clips, their names and identities', async () => {
  const { s, gates, asked } = await renderHeldAtIdentity();
  const video = s.videos[0];
  const alerts = c.alerts.length;

  // "上一步" and "下一步 · 出片" while the clip is being identified
  c.click(footButton('上一步'));
  assert.equal(s.step, 2);
  c.click(footButton('下一步 · 出片'));
  assert.equal(s.step, 3);
  await waitFor(() => c.byId('clipVideos')?.textContent.includes(video.file));
  assert.equal(s.videos[0], video, 'the edit list is not rebuilt under the render');
  assert.ok(!waitPanel().classList.contains('hidden'), 'the render\'s progress is shown');
  assert.match(waitPanel().textContent, /识别第 1\/1 条的产品和内容/);
  assert.equal(c.byId('clipRender').disabled, true);
  gates['material-identity'].resolve();
  await waitFor(() => c.spawns.length === 1);
  // the screen the seller is left with names the clip as the render will deliver it
  assert.ok(c.text('clipVideos').includes(editList().videos[0].file), c.text('clipVideos'));
  assert.ok(!c.text('clipVideos').includes('待识别内容'));

  // the stepper 2 → 3 while the sidecar renders
  c.click(stepButton(2));
  c.click(stepButton(3));
  await waitFor(() => c.byId('clipVideos')?.textContent.includes(editList().videos[0].file));
  assert.equal(s.videos[0], video);
  assert.deepEqual(c.alerts.slice(alerts), [], 'no "有任务在跑" and no other alert');
  deliverAll();
  await waitFor(() => c.text('clipDeliveries')?.includes('完成 1 条'));
  const delivered = editList().videos[0].file;
  assert.match(delivered, /^VK_峰脊软壳_软壳防泼水实测_/);
  assert.equal(s.videos[0].file, delivered);
  assert.ok(c.text('clipVideos').includes(delivered));
  assert.ok(!c.text('clipVideos').includes('待识别内容'));
  assert.equal(asked.filter((p) => p === 'material-identity').length, 1);

  // the next render asks the model nothing again and keeps the name
  c.click('clipRender');
  await waitFor(() => c.spawns.length === 2);
  assert.equal(asked.filter((p) => p === 'material-identity').length, 1);
  assert.equal(editList().videos[0].file, delivered);
});

// The identification names the product, or none: either way the list the seller is left with after a
// plain render shows the delivered name and the product line.
const NO_PRODUCT = JSON.stringify({ products: [], summary: '软壳防泼水实测', summaryEvidence: ['s0'] });
for (const [name, identity, line] of [
  ['a product', IDENTITY, '产品识别：峰脊软壳 · 软壳防泼水实测（口播证据已记录）'],
  ['no product', NO_PRODUCT, '产品识别：直播素材 · 软壳防泼水实测（需核对，未强行猜品）'],
]) {
  test(`a plain render shows each clip's delivered name and its product line (${name})`, async () => {
    const s = workbench({ identity });
    c.host.openModal('mdlClip');
    c.click(cardButton('c1', '采纳'));
    await waitFor(() => s.videos.length === 1 && !anyEditing());
    c.click(stepButton(3));
    await waitFor(() => c.spawns.length === 1);
    deliverAll();
    await waitFor(() => c.text('clipDeliveries')?.includes('完成 1 条'));
    const delivered = editList().videos[0].file;
    assert.match(delivered, /^VK_(峰脊软壳|直播素材)_软壳防泼水实测_/);
    const row = c.document.querySelector('#clipVideos .clip-video');
    assert.equal(row.querySelector('.clip-video-file').textContent, delivered);
    assert.equal(row.querySelector('.clip-video-identity')?.textContent, line);
    assert.equal(s.step, 3);
  });
}

test('a caption editor open while the render names the clip keeps what is typed in it', async () => {
  const { s, gates } = await renderHeldAtIdentity();
  c.click(c.buttonByText('改字', c.byId('clipVideos')));
  const title = c.document.querySelector('#clipVideos .clip-cap-title');
  title.value = '还没保存的标题';
  gates['material-identity'].resolve();
  await waitFor(() => c.spawns.length === 1);
  assert.equal(c.document.querySelector('#clipVideos .clip-video-file').textContent, editList().videos[0].file);
  assert.match(c.text('clipVideos'), /产品识别：峰脊软壳 · 软壳防泼水实测/);
  assert.equal(c.document.querySelector('#clipVideos .clip-cap-title'), title, 'the editor was not drawn again');
  assert.equal(title.value, '还没保存的标题');
  deliverAll();
  await waitFor(() => c.text('clipDeliveries')?.includes('完成 1 条'));
  assert.equal(c.document.querySelector('#clipVideos .clip-cap-title')?.value, '还没保存的标题');
});

// A render that fails while the seller is elsewhere: told at once, shown on step 3 on return, and
// the return starts no second render.
for (const away of [1, 2, 3]) {
  test(`a render failing while the seller is on step ${away} is told and waits on step 3 for "重试"`, async () => {
    const s = workbench({});
    c.host.openModal('mdlClip');
    c.click(cardButton('c1', '采纳'));
    await waitFor(() => s.videos.length === 1 && !anyEditing());
    c.click(stepButton(3));
    await waitFor(() => c.spawns.length === 1);
    c.click(stepButton(away));
    const alerts = c.alerts.length;
    c.say({ t: 'log', msg: '渲染 a.mp4 失败' });
    c.say({ t: 'error', msg: 'ffmpeg 退出码 1' });
    await waitFor(() => !anyTask());
    const notice = ['err', '出片没成：ffmpeg 退出码 1——回第 3 步「出片」可点「重试」'];
    assert.deepEqual(c.alerts.slice(alerts), away === 3 ? [] : [notice]);

    if (away !== 3) c.click(stepButton(3));
    await waitFor(() => c.text('clipRenderStatus') === 'ffmpeg 退出码 1');
    const box = c.byId('clipRenderActions');
    assert.deepEqual([...box.querySelectorAll('button')].map((b) => b.textContent), ['重试', '打开批次目录（剪辑单/中间产物在里面）']);
    assert.equal(box.querySelector('.clip-log-line')?.textContent, '最近日志：渲染 a.mp4 失败');
    assert.equal(s.videos[0].file, editList().videos[0].file, 'the edit list was not rebuilt');
    if (away !== 3) assert.equal(c.text('clipRenderHint'), RENDER_HELD_HINT, 'the hint does not promise a render on entering');
    // the seller's "重试" is the only render that starts: nothing else holds the sidecar
    c.click(c.buttonByText('重试', box));
    await waitFor(() => c.spawns.length === 2);
    await flush();
    assert.equal(c.spawns.length, 2);
    assert.ok(!c.alerts.some(([, t]) => t === BUSY_TEXT), JSON.stringify(c.alerts));
    assert.equal(c.text('clipRenderStatus'), '');
  });
}

test('"打开成片目录" during a render leaves it stoppable: "停止" sends clip_stop and the render ends stopped', async () => {
  const refused = [];
  const s = workbench({
    // the native side admits one script run at a time
    refuse: (args) => {
      if (!args.includes('open')) return null;
      refused.push(args);
      return '视频任务还在跑（剪辑/成片），等它完成或点停止';
    },
  });
  c.click(cardButton('c1', '采纳'));
  await waitFor(() => s.videos.length === 1 && !anyEditing());
  c.click(stepButton(3));
  await waitFor(() => c.spawns.length === 1);
  deliverAll();
  c.exit(0);
  await waitFor(() => c.text('clipDeliveries')?.includes('完成 1 条'));

  c.click('clipRender');
  await waitFor(() => c.spawns.length === 2);
  c.click(c.buttonByText('打开成片目录', c.byId('clipDeliveries')));
  await waitFor(() => refused.length === 1 && c.text('clipRenderStatus') === '转写/渲染正在跑，等它完成再打开目录');
  c.click(c.buttonByText('打开目录', c.byId('clipDeliveries')));
  await waitFor(() => refused.length === 2);
  await flush();
  c.click(waitPanel().querySelector('.cl-wait-stop'));
  assert.equal(c.calls('clip_stop').length, 1, 'the stop reaches the running script');
  c.exit(143);
  const stopped = '已停止——剪辑单还在，点「重新渲染」接着来；上一版成片没动';
  await waitFor(() => !anyTask() && c.text('clipRenderStatus') === stopped);
  // back on step 3 the stop is still what it says; nothing renders by itself
  c.click(stepButton(2));
  c.click(stepButton(3));
  await waitFor(() => c.text('clipRenderStatus') === stopped);
  await flush();
  assert.equal(c.spawns.length, 2);
  assert.equal(anyTask(), false);
});

test('"改为手动" during the one-click adoption stops it after the candidate being edited', async () => {
  const gates = { 'clip-edit': deferred() };
  const s = workbench({ gates });
  const prompts = [];
  phases(prompts);
  s.autoPilot = true;
  const run = clip.hooks.autoAdoptAll();
  await waitFor(() => anyEditing());
  c.click(c.buttonByText('改为手动', waitPanel()));
  gates['clip-edit'].resolve();
  await settles(run, 5000, 'the one-click adoption');
  assert.deepEqual(s.candidates.map((x) => [x.id, x.adopted]), [['c1', true], ['c2', false]]);
  assert.ok(prompts.length > 0 && prompts.every((p) => p.includes('参考标题：标题c1')), 'only the first candidate was edited');
  assert.equal(anyTask(), false);
  assert.equal(s.step, 2);
});

test('product knowledge typed or being imported stays in the box when the transcription ends', async () => {
  const gate = deferred();
  const texts = { '/kb/a.txt': '峰脊软壳：防泼水', '/kb/b.txt': '石屿长裤：耐磨' };
  const realFetch = globalThis.fetch;
  globalThis.fetch = async (url) => {
    const path = decodeURIComponent(new URL(url).pathname);
    if (path === '/kb/a.txt') await gate.promise;
    return new Response(texts[path], { status: 200 });
  };
  try {
    c = openClip({ handlers: { 'plugin:dialog|open': () => ['/kb/a.txt', '/kb/b.txt'] } });
    const s = clip.S;
    s.srcPath = '/rec/live.mp4';
    s.srcName = 'live.mp4';
    clip.ui.redraw();
    c.click('clipKbToggle');
    const typed = c.byId('clipKbTa');
    typed.value = '主推款：云栈棉服';
    typed.dispatchEvent(new c.window.Event('input'));
    c.click('clipKbUpload');
    const done = transcribeSource(false);
    await waitFor(() => c.spawns.length === 1);
    c.say({ t: 'done', result: { segments: SEGS, durationSec: 18, via: 'cache' } });
    assert.equal(await settles(done, 5000, 'the transcription'), true);
    assert.match(c.text('clipTStatus'), /^转写完成：4 段/);
    assert.notEqual(c.byId('clipKbTa'), typed, 'step 1 was drawn again');
    assert.ok(!c.byId('clipKbBox').classList.contains('hidden'));
    assert.equal(c.byId('clipKbTa').value, '主推款：云栈棉服');
    gate.resolve();
    await waitFor(() => c.text('clipKbSaveHint') === '已读入 2 个文件，检查后点「保存知识库」');
    assert.equal(c.byId('clipKbTa').value, '主推款：云栈棉服\n\n【来自 a.txt】\n峰脊软壳：防泼水\n\n【来自 b.txt】\n石屿长裤：耐磨');
    assert.equal(s.kbText, '', 'nothing is saved before "保存知识库"');
  } finally {
    globalThis.fetch = realFetch;
  }
});

test('a failed render offers its actions as buttons and its last log lines as a line', async () => {
  const s = workbench({});
  c.click(cardButton('c1', '采纳'));
  await waitFor(() => s.videos.length === 1 && !anyEditing());
  c.click(stepButton(3));
  await waitFor(() => c.spawns.length === 1);
  c.say({ t: 'log', msg: '渲染 a.mp4 失败' });
  c.say({ t: 'error', msg: '剪辑单不合规：videos 为空' });
  await waitFor(() => c.text('clipRenderStatus') === '剪辑单不合规：videos 为空');
  const box = c.byId('clipRenderActions');
  assert.deepEqual([...box.querySelectorAll('button')].map((b) => b.textContent), ['重试', '打开批次目录（剪辑单/中间产物在里面）']);
  const line = box.querySelector('.clip-log-line');
  assert.equal(line?.tagName, 'DIV');
  assert.equal(line.textContent, '最近日志：渲染 a.mp4 失败');
});

test('after a failed render the chain\'s "下一步 · AI 挑切片" adopts anew and renders once; the chain ends with its event', async () => {
  const s = workbench({});
  c.click(cardButton('c1', '采纳'));
  await waitFor(() => s.videos.length === 1 && !anyEditing());
  c.click(stepButton(3));
  await waitFor(() => c.spawns.length === 1);
  c.say({ t: 'error', msg: 'ffmpeg 退出码 1' });
  await waitFor(() => c.text('clipRenderStatus') === 'ffmpeg 退出码 1');
  // the chain from step 1: it adopts the other candidate and its entry into step 3 renders
  c.click(stepButton(1));
  assert.equal(c.text('clipForward'), '下一步 · AI 挑切片');
  c.click('clipForward');
  await waitFor(() => c.spawns.length === 2);
  assert.equal(s.step, 3);
  assert.deepEqual(s.videos.map((v) => v.cand), ['c1', 'c2']);
  assert.notEqual(c.text('clipRenderStatus'), 'ffmpeg 退出码 1');
  assert.equal(c.text('clipRenderHint'), '进到这一步就自动开始渲染；想换热词/候选，回上一步改完点「重新渲染」');
  c.say({ t: 'error', msg: 'ffmpeg 退出码 1' });
  await waitFor(() => c.text('clipRenderStatus') === 'ffmpeg 退出码 1' && !anyTask());
  assert.equal(s.autoPilot, false);
  assert.deepEqual(c.named('clip_autopilot_aborted').at(-1), { reason: 'render_failed' });
  // a visit to step 3 still starts nothing by itself
  c.click(stepButton(2));
  c.click(stepButton(3));
  await flush();
  assert.equal(c.spawns.length, 2);
  // the chain again, its render stopped from the wait panel: the chain ends with its own event
  c.click(stepButton(1));
  c.click('clipForward');
  await waitFor(() => c.spawns.length === 3);
  await flush();
  c.click(waitPanel().querySelector('.cl-wait-stop'));
  c.exit(143);
  await waitFor(() => !anyTask() && c.text('clipRenderStatus') === '已停止——剪辑单还在，点「重新渲染」接着来；上一版成片没动');
  assert.equal(s.autoPilot, false);
  assert.deepEqual(c.named('clip_autopilot_aborted').at(-1), { reason: 'render_stopped' });
  // the chain again: this time the render delivers and the chain ends done
  c.click(stepButton(1));
  c.click('clipForward');
  await waitFor(() => c.spawns.length === 4);
  deliverAll();
  await waitFor(() => c.text('clipDeliveries')?.includes('完成 2 条'));
  assert.equal(s.autoPilot, false);
  assert.equal(c.named('clip_autopilot_done').length, 1);
  assert.equal(c.spawns.length, 4);
  // the chain once more, with every clip delivered: nothing renders and the chain ends with its
  // event; later visits to step 2 and step 3 start nothing by themselves
  c.click(stepButton(1));
  c.click('clipForward');
  await waitFor(() => s.step === 3 && !anyTask() && c.text('clipDeliveries')?.includes('完成 2 条'));
  assert.equal(s.autoPilot, false);
  assert.deepEqual(c.named('clip_autopilot_aborted').at(-1), { reason: 'nothing_to_render' });
  const ended = c.named('clip_autopilot_aborted').length;
  c.click(stepButton(2));
  await flush();
  c.click(stepButton(3));
  await flush();
  assert.equal(c.named('clip_autopilot_aborted').length, ended);
  assert.equal(c.spawns.length, 4);
  assert.equal(anyTask(), false);
});

test('a stopped render shows the 「重试」 its hint names, and it renders again', async () => {
  const s = workbench({});
  c.click(cardButton('c1', '采纳'));
  await waitFor(() => s.videos.length === 1 && !anyEditing());
  c.click(stepButton(3));
  await waitFor(() => c.spawns.length === 1);
  await flush();
  c.click(waitPanel().querySelector('.cl-wait-stop'));
  c.exit(143);
  await waitFor(() => !anyTask() && c.text('clipRenderStatus') === '已停止——剪辑单还在，点「重新渲染」接着来；上一版成片没动');
  c.click(stepButton(2));
  c.click(stepButton(3));
  await waitFor(() => c.text('clipRenderStatus') === '已停止——剪辑单还在，点「重新渲染」接着来；上一版成片没动');
  assert.equal(c.text('clipRenderHint'), RENDER_HELD_HINT);
  assert.match(RENDER_HELD_HINT, /「重试」/);
  await flush();
  const retry = c.buttonByText('重试', c.byId('clipRenderActions'));
  assert.ok(retry, 'the 「重试」 button is on the step');
  assert.equal(c.spawns.length, 1);
  c.click(retry);
  await waitFor(() => c.spawns.length === 2);
});

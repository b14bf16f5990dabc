import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openClip, closeClip, flush, settles } from './lib.mjs';
import { clip, stampVideos, transcriptSignature } from '../../../web/clip/state.js';
import { transcribeSource } from '../../../web/clip/transcribe.js';
import {
  effectiveGlossary,
  editGlossaryPair,
  deleteGlossaryPair,
  addGlossaryPair,
  DEFAULT_GLOSSARY,
  pairKey,
} from '../../../web/clip/glossary.js';
import { SERIES_NAMES } from '../../../web/clip/catalog.js';

let c;
afterEach(() => closeClip());

const SEGS = [
  { start: 0, end: 2.5, text: '大家好' },
  { start: 2.5, end: 6, text: '今天实测克罗值' },
];
const OTHER = [{ start: 0, end: 3, text: '换了一段话' }];

// A workbench holding a transcript, candidates and (optionally) an edit list with outputs.
function withResults({ videos = 0, outputs = 0, edited = 0 } = {}) {
  c = openClip();
  const s = clip.S;
  s.srcPath = '/rec/live.mp4';
  s.srcName = 'live.mp4';
  s.transcript = SEGS;
  s.transcriptSig = transcriptSignature(SEGS);
  s.transcriptVer = 1;
  s.candidatesVer = 1;
  s.candidates = [{ id: 'c1', adopted: true }];
  s.batchDir = 'VK-1213-abc';
  s.videos = Array.from({ length: videos }, (_, i) => ({ id: `v${i + 1}`, file: `${i}.mp4`, edited: i < edited }));
  stampVideos(s);
  s.outputs = Array.from({ length: outputs }, (_, i) => ({ file: `${i}.mp4`, buildKey: `VK-1213-abc|v${i + 1}|1|1` }));
  clip.ui.redraw();
  return s;
}

async function run(segments, extra = {}) {
  const done = transcribeSource(false);
  await flush();
  c.say({ t: 'done', result: { segments, durationSec: 75.4, glossaryFixed: 3, via: 'cache', ...extra } });
  await flush();
  return done;
}

test('an identical transcript keeps every result and says so', async () => {
  const s = withResults({ videos: 2, outputs: 1 });
  assert.equal(await run(SEGS), true);
  assert.equal(s.candidates.length, 1);
  assert.equal(s.videos.length, 2);
  assert.equal(s.outputs.length, 1);
  assert.equal(s.transcriptVer, 1);
  assert.equal(c.text('clipTStatus'), '转写完成：2 段（1:15）· 内容与上次一致——候选/剪辑单/成片都还在，不用重做');
  assert.ok(c.byId('clipTStatus').classList.contains('ok'));
  assert.deepEqual(c.named('clip_transcribed_same'), [{ segments: 2 }]);
});

test('zero segments changes nothing and says the old results were not touched', async () => {
  const s = withResults({ videos: 1 });
  for (const result of [{ segments: [] }, { segments: SEGS, segmentCount: 0 }, { segments: 'nope' }]) {
    assert.equal(await run(result.segments, { segmentCount: result.segmentCount }), false);
  }
  assert.equal(s.transcript, SEGS);
  assert.equal(s.videos.length, 1);
  assert.equal(
    c.text('clipTStatus'),
    '这次只拿到 0 段字幕（1:15）——素材可能整段静音、识别引擎异常或缓存坏了。旧字幕/候选/成片**没有动**，换引擎或换素材再试',
  );
  assert.ok(c.byId('clipTStatus').classList.contains('err'));
  assert.equal(c.named('clip_transcribe_degenerate').length, 3);
  assert.deepEqual(c.named('clip_transcribe_degenerate')[1], { segmentCount: 0, via: 'cache' });
  assert.equal(c.named('clip_transcribe_failed').length, 3);
  assert.equal(c.byId('clipRetranscribe').disabled, false);
});

test('with only candidates a changed transcript replaces them without asking', async () => {
  const s = withResults();
  assert.equal(await run(OTHER), true);
  assert.equal(c.byId('clipConfirm'), null);
  assert.deepEqual([s.transcript, s.candidates.length, s.transcriptVer, s.candidatesVer], [OTHER, 0, 2, 2]);
  assert.match(c.text('clipTStatus'), /^转写完成：1 段（1:15）· 纠错 3 处 · 用时 \d+s · 命中转写缓存$/);
  assert.deepEqual(c.named('clip_transcribed'), [{ via: 'cache', segments: 1, invalidated: false }]);
});

test('a changed transcript asks first: keep, archive or apply', async () => {
  // keep the old results
  let s = withResults({ videos: 2, outputs: 1, edited: 1 });
  let done = transcribeSource(false);
  await flush();
  c.say({ t: 'done', result: { segments: OTHER, durationSec: 3, via: 'sherpa-onnx' } });
  await flush();
  const panel = c.byId('clipConfirm');
  assert.ok(panel);
  assert.equal(panel.previousElementSibling.id, 'clipTStatus');
  assert.equal(panel.children[1].textContent, '· 2 条剪辑单 · 1 条已出成片 · 1 条含你手改的字幕/标题');
  c.click(panel.querySelector('[data-choice="cancel"]'));
  assert.equal(await settles(done, 5000, 'the transcription'), false);
  assert.equal(c.byId('clipConfirm'), null);
  assert.deepEqual([s.transcript, s.videos.length, s.outputs.length], [SEGS, 2, 1]);
  assert.equal(c.text('clipTStatus'), '已保留上一版结果——新字幕没有套用（磁盘上的批次目录一直都在，「继续以前的批次」能找回）');
  assert.deepEqual(c.named('clip_transcript_invalidate_cancelled'), [{ videos: 2, outputs: 1, edited: 1 }]);
  closeClip();

  // archive, then apply
  s = withResults({ videos: 2, outputs: 1 });
  s.product = '冲锋衣';
  done = transcribeSource(false);
  await flush();
  c.say({ t: 'done', result: { segments: OTHER, durationSec: 3, via: 'sherpa-onnx' } });
  await flush();
  c.click(c.byId('clipConfirm').querySelector('[data-choice="archive"]'));
  assert.equal(await settles(done, 5000, 'the transcription'), true);
  const rel = Object.keys(c.written).find((k) => k.startsWith('VK-1213-abc/edit_list.prev-'));
  assert.match(rel, /^VK-1213-abc\/edit_list\.prev-\d+\.json$/);
  const archived = JSON.parse(c.written[rel]);
  assert.equal(archived.reason, 'transcript_changed');
  assert.equal(archived.product, '冲锋衣');
  assert.equal(archived.videos.length, 2);
  assert.ok(c.written[rel].startsWith('{\n "archivedAt"'), 'indented by one blank');
  assert.deepEqual([s.transcript, s.videos.length, s.outputs.length, s.batchDir], [OTHER, 0, 0, 'VK-1213-abc']);
  assert.match(
    c.text('clipTStatus'),
    / · 本地引擎 · 旧候选\/剪辑单\/成片已作废（1 条成片，批次目录还在，「继续以前的批次」能找回）· 手改字幕需要重做$/,
  );
  assert.ok(!c.byId('clipTStatus').classList.contains('ok'));
  assert.deepEqual(c.named('clip_transcribed').at(-1), { via: 'sherpa-onnx', segments: 1, invalidated: true });
  closeClip();

  // a failed archive write still applies the new transcript; without outputs the lost count is clips
  s = withResults({ videos: 3 });
  s.batchDir = '';
  c.bridge.handlers.clip_write = ({ rel }) => {
    if (rel.startsWith('VK-unknown/')) throw '写文件失败: 只读';
    return `/data/clip/${rel}`;
  };
  done = transcribeSource(false);
  await flush();
  c.say({ t: 'done', result: { segments: OTHER, durationSec: 3, via: 'other' } });
  await flush();
  c.click(c.byId('clipConfirm').querySelector('[data-choice="archive"]'));
  assert.equal(await settles(done, 5000, 'the transcription'), true);
  assert.deepEqual(c.named('clip_invalidate_archive_failed'), [{ err: '写文件失败: 只读' }]);
  assert.match(c.text('clipTStatus'), /用时 \d+s · 旧候选\/剪辑单\/成片已作废（3 条剪辑，/);
});

test('"保留旧结果" returns false to the one-click chain, which stops', async () => {
  const s = withResults({ videos: 1 });
  s.transcript = [];
  s.candidates = [];
  clip.ui.redraw();
  c.click('clipForward');
  await flush();
  c.say({ t: 'done', result: { segments: OTHER, durationSec: 3 } });
  await flush();
  c.click(c.byId('clipConfirm').querySelector('[data-choice="cancel"]'));
  await flush();
  assert.equal(s.autoPilot, false);
  assert.equal(s.step, 1);
});

test('a failed run shows its text in red and refreshes the runtime row', async () => {
  const s = withResults();
  const probes = c.calls('env_probe').length;
  const done = transcribeSource(false);
  await flush();
  c.say({ t: 'error', msg: 'ffmpeg 不见了' });
  await flush();
  assert.equal(await settles(done, 5000, 'the transcription'), false);
  assert.equal(c.text('clipTStatus'), 'ffmpeg 不见了');
  assert.deepEqual(c.named('clip_transcribe_failed'), [{ err: 'ffmpeg 不见了', src: '/rec/live.mp4', engine: 'paraformer' }]);
  assert.ok(c.calls('env_probe').length > probes);
  assert.equal(s.transcript, SEGS);
  // an exit without a result
  const again = transcribeSource(false);
  await flush();
  c.exit(0);
  await flush();
  assert.equal(await again, false);
  assert.match(c.text('clipTStatus'), /^剪辑进程异常收尾/);
});

test('refusals: busy (silent in automatic mode) and no source', async () => {
  c = openClip();
  assert.equal(await transcribeSource(false), false);
  assert.deepEqual(c.alerts.at(-1), ['err', '先选择录屏文件']);
  clip.picking = true;
  const before = c.alerts.length;
  assert.equal(await transcribeSource(true), false);
  assert.equal(c.alerts.length, before);
  assert.equal(await transcribeSource(false), false);
  assert.deepEqual(c.alerts.at(-1), ['err', '有任务在跑，稍等']);
});

test('glossary: defaults, deletions and edits survive a reload', () => {
  c = openClip();
  assert.equal(effectiveGlossary().length, 19);
  assert.deepEqual(effectiveGlossary()[4], { wrong: '克罗植', right: '克罗值' });
  // three mishearings of one series name of the shipped catalogue, corrected to that name
  const series = DEFAULT_GLOSSARY.slice(0, 3).map((p) => p.right);
  assert.equal(new Set(series).size, 1);
  assert.ok(SERIES_NAMES.includes(series[0]), series[0]);
  assert.ok(DEFAULT_GLOSSARY.slice(0, 3).every((p) => p.wrong !== p.right && !SERIES_NAMES.includes(p.wrong)));
  // a stored value that is not a JSON array gives the defaults
  for (const bad of ['{"wrong":"a"}', 'not json', '7']) {
    c.window.localStorage.setItem('velkor_clip_glossary', bad);
    assert.equal(effectiveGlossary().length, 19, bad);
  }
  c.window.localStorage.removeItem('velkor_clip_glossary');
  // delete a default: it stays deleted
  deleteGlossaryPair(4);
  let list = effectiveGlossary();
  assert.equal(list.length, 18);
  assert.ok(!list.some((p) => p.wrong === '克罗植'));
  assert.deepEqual(JSON.parse(c.window.localStorage.getItem('velkor_clip_glossary_gone')), ['克罗植=>克罗值']);
  // edit a default: the edited pair stays, the default does not come back
  editGlossaryPair(0, 'right', '  云栈X ');
  list = effectiveGlossary();
  assert.deepEqual(list[0], { wrong: '云站', right: '云栈X' });
  assert.ok(!list.some((p) => pairKey(p) === pairKey(DEFAULT_GLOSSARY[0])));
  // editing it back to the default takes the key off the gone list
  editGlossaryPair(0, 'right', '云栈');
  assert.ok(!JSON.parse(c.window.localStorage.getItem('velkor_clip_glossary_gone')).includes('云站=>云栈'));
  // adding needs both words; adding a deleted default brings it back
  assert.equal(addGlossaryPair(' ', 'x'), false);
  assert.equal(addGlossaryPair('克罗植', '克罗值'), true);
  assert.deepEqual(JSON.parse(c.window.localStorage.getItem('velkor_clip_glossary_gone')), []);
  assert.equal(effectiveGlossary().length, 19);
  // deleting a user pair touches no gone list
  addGlossaryPair('甲', '乙');
  deleteGlossaryPair(effectiveGlossary().length - 1);
  assert.deepEqual(JSON.parse(c.window.localStorage.getItem('velkor_clip_glossary_gone')), []);
});

test('glossary box: the table edits the stored list', () => {
  c = openClip();
  c.click('clipGlossToggle');
  const box = c.byId('clipGlossBox');
  assert.ok(!box.classList.contains('hidden'));
  assert.equal(box.querySelectorAll('tr').length, 20);
  const inputs = box.querySelectorAll('.cl-add input');
  assert.deepEqual([inputs[0].placeholder, inputs[1].placeholder], ['错词，如 云站', '对词，如 云栈']);
  inputs[0].value = '新错';
  inputs[1].value = '新对';
  c.click(c.buttonByText('加入', box));
  assert.equal(box.querySelectorAll('tr').length, 21);
  c.click(box.querySelectorAll('tr')[1].querySelector('button'));
  assert.equal(box.querySelectorAll('tr').length, 20);
  assert.deepEqual(JSON.parse(c.window.localStorage.getItem('velkor_clip_glossary_gone')), ['云站=>云栈']);
});

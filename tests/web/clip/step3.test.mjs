import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openClip, closeClip, waitFor } from './lib.mjs';
import { clip, setClipHooks, applyTranscript } from '../../../web/clip/state.js';
import { renderStep2, resetStep2 } from '../../../web/clip/step2.js';
import { step3Hooks, resetStep3 } from '../../../web/clip/step3.js';

let c;
afterEach(() => {
  resetStep2();
  resetStep3();
  closeClip();
});

const SEGS = [
  { start: 0, end: 4, text: '欢迎来到直播间' },
  { start: 4.5, end: 8.5, text: '这件软壳只要一百九十九' },
  { start: 9, end: 13.5, text: '防泼水面料实测过' },
  { start: 14, end: 20, text: '下摆可以收紧' },
];
const EDIT = JSON.stringify({ title: '一百九十九的软壳', hook: '这件软壳只要一百九十九', cut_list: [{ in: 4.5, out: 13.5 }] });
const IDENTITY = JSON.stringify({
  products: [{ name: '峰脊软壳', alias: '峰脊软壳', quote: '这件软壳只要', segmentId: 's1' }],
  summary: '软壳防泼水实测',
  summaryEvidence: ['s1'],
});

// The workbench on step 2 with one candidate; the model answers the edit and the identification.
function onStep2() {
  c = openClip({ stored: { velkor_clip_autopick: '0' } });
  setClipHooks({ renderStep2: (b, f) => (resetStep3(), renderStep2(b, f)), ...step3Hooks() });
  const phases = [];
  c.host.callLLMStream = async (prompt, options) => {
    phases.push(options.phase);
    return options.phase === 'material-identity' ? IDENTITY : EDIT;
  };
  clip.S.srcPath = '/rec/live.mp4';
  clip.S.srcName = 'live.mp4';
  applyTranscript(clip.S, SEGS, 20);
  clip.S.candidates = [
    { id: 'c1', topic: '价格', title: '软壳价格', in: 4.5, out: 13.5, score: 8, reason: '价格', keywords: ['软壳'], captions: SEGS.slice(1, 3), adopted: false },
  ];
  clip.S.candidatesVer += 1;
  clip.S.step = 2;
  clip.ui.redraw();
  return phases;
}

test('adopt on step 2 runs the editing room; step 3 writes the edit list, renders and shows the deliveries', async () => {
  const phases = onStep2();
  c.click(c.buttonByText('采纳'));
  await waitFor(() => clip.S.videos.length === 1);
  assert.deepEqual(phases, ['clip-edit']);
  assert.equal(clip.S.candidates[0].adopted, true);

  clip.ui.goStep(3);
  await waitFor(() => c.spawns.length === 1);
  const args = c.spawns[0];
  assert.equal(args[0], 'render');
  const batch = clip.S.batchDir;
  assert.ok(batch, 'a batch folder was named');
  assert.equal(args[2], `/data/clip/${batch}`);
  assert.ok(JSON.parse(c.written[`${batch}/edit_list.json`]).videos.length === 1);
  c.say({ t: 'done', result: { outputs: [{ file: clip.S.videos[0].file, durationSec: 9, sizeBytes: 2e6 }], skipped: [], deliveryDir: '/home/u/Desktop/岚舟成片/' + batch } });
  await waitFor(() => c.text('clipDeliveries')?.includes('完成 1 条'));
  assert.equal(c.text('clipRender'), '重新渲染');
  assert.equal(c.byId('clipRender').disabled, false);
  assert.match(c.text('clipVideos'), /片段 0:05–0:14/);

  // a redraw of step 3 starts nothing; leaving and coming back with the same list renders nothing new
  clip.ui.redraw();
  clip.ui.goStep(2);
  clip.ui.goStep(3);
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(c.spawns.length, 1);
  assert.match(c.text('clipDeliveries'), /完成 1 条/);
});

test('dropping the adopted candidate empties the edit list; the render button then sends the user back', async () => {
  onStep2();
  c.click(c.buttonByText('采纳'));
  await waitFor(() => clip.S.videos.length === 1);
  c.click(c.buttonByText('丢弃'));
  assert.equal(clip.S.videos.length, 0);
  clip.S.step = 3;
  clip.ui.redraw();
  c.click('clipRender');
  await waitFor(() => clip.S.step === 2);
  assert.ok(c.alerts.some(([, t]) => t === '剪辑单是空的——已带你回到候选区，点「采纳」后再渲染'), JSON.stringify(c.alerts));
  assert.equal(c.spawns.length, 0);
});

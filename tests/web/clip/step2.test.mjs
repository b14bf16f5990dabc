import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openClip, closeClip, flush, waitFor } from './lib.mjs';
import { clip, setClipHooks, applyTranscript } from '../../../web/clip/state.js';
import { renderStep2, resetStep2 } from '../../../web/clip/step2.js';
import { setSecret } from '../../../web/core/secrets.js';
import { loadModelSettings } from '../../../web/review/gateway.js';

let c;
afterEach(() => {
  resetStep2();
  closeClip();
});

const SEGS = [
  { start: 0, end: 4, text: '欢迎来到直播间' },
  { start: 4.2, end: 9, text: '这件软壳防风' },
  { start: 9.5, end: 15, text: '袖口可以调节' },
  { start: 15.2, end: 30, text: '下摆可以收紧' },
];
const REPLY = JSON.stringify({
  candidates: [
    { topic: '证据说服·防风', title: '防风实测', in: 4.15, out: 15.1, score: 8, reason: '有实测', keywords: ['防风', '袖口'] },
    { topic: '细节', title: '下摆', in: 15.2, out: 29, score: 6, reason: '细节', keywords: [] },
  ],
});

// The workbench on step 2 with a transcript; the model answers from `replies` in order.
function onStep2({ stored = {}, replies = [REPLY], key = '' } = {}) {
  let pid = 900;
  // the silence run answers at once, without a list
  const clip_spawn = () => {
    const mine = String(++pid);
    setTimeout(() => c.bridge.emit('clip-log', [mine, '1', JSON.stringify({ t: 'done', result: {} })]), 0);
    return Number(mine);
  };
  c = openClip({ stored, handlers: { clip_spawn } });
  setClipHooks({ renderStep2 });
  setSecret('apiKey', key);
  loadModelSettings();
  const asked = [];
  c.host.callLLMStream = async (prompt, options) => {
    asked.push({ prompt, options });
    const r = replies.length ? replies.shift() : '{"candidates":[]}';
    if (typeof r === 'function') return r();
    if (r instanceof Error) throw r;
    return r;
  };
  clip.S.srcPath = '/rec/live.mp4';
  clip.S.srcName = 'live.mp4';
  applyTranscript(clip.S, SEGS, 30);
  clip.S.step = 2;
  clip.ui.redraw();
  return asked;
}

const cards = () => [...c.document.querySelectorAll('#clipCands .clip-cand')];

test('entering step 2 selects by itself and draws the cards', async () => {
  const asked = onStep2();
  await waitFor(() => cards().length === 2);
  assert.equal(asked.length, 1);
  const first = cards()[0];
  assert.match(first.textContent, /^推荐分 8\/10证据说服·防风0:04–0:15 · 11秒 · 2 句标题有实测/);
  assert.match(first.textContent, /字幕高亮：防风 \/ 袖口$/);
  assert.match(cards()[1].textContent, /字幕高亮：无$/);
  assert.equal(c.text('clipDetect'), '重新挑一批');
  // the selection's own hint outlives the redraw that ends its task, and any later redraw
  const found = '拿到 2 条候选（素材约 1 分钟），点「采纳」挑中的，然后「下一步 · 出片」';
  assert.equal(c.text('clipDetectHint'), found);
  assert.deepEqual(c.named('clip_detected')[0].n, 2);
  // drawing the step again starts nothing new
  clip.ui.redraw();
  await flush();
  assert.equal(asked.length, 1);
  assert.equal(c.text('clipDetectHint'), found);

  // the title field stores a trimmed, cut title; dropping clears results and redraws
  const title = first.querySelector('input');
  title.value = `  ${'标'.repeat(40)} `;
  title.dispatchEvent(new c.window.Event('change'));
  assert.equal(clip.S.candidates[0].title, '标'.repeat(28));
  const ver = clip.S.candidatesVer;
  c.click(c.buttonByText('丢弃', cards()[1]));
  assert.equal(clip.S.candidates.length, 1);
  assert.equal(clip.S.candidatesVer, ver + 1);
  assert.equal(cards().length, 1);
  assert.equal(c.text('clipDetectHint'), '点「采纳」挑中的，然后「下一步 · 出片」', 'changed candidates are no longer the ones found');
});

test('dropping the last candidate, and any redraw after, starts no selection the seller did not ask for', async () => {
  const asked = onStep2({ replies: [REPLY, REPLY] });
  await waitFor(() => cards().length === 2);
  assert.equal(asked.length, 1);
  c.click(c.buttonByText('丢弃', cards()[1]));
  c.click(c.buttonByText('丢弃', cards()[0]));
  clip.ui.redraw();
  await flush();
  assert.equal(asked.length, 1, 'no model call');
  assert.equal(clip.S.busy, false);
  assert.equal(c.text('clipCands'), '（还没有候选，点上面「AI 挑切片」）');
  // the seller's own click selects again
  c.click('clipDetect');
  await waitFor(() => cards().length === 2);
  assert.equal(asked.length, 2);
});

test('each manual action on step 2 ends the one-click chain with its own reason', async () => {
  const asked = onStep2({ stored: { velkor_clip_autopick: '0' }, replies: [new Error('HTTP 401 unauthorized'), REPLY] });
  const actions = [
    ['manual_detect', () => c.click('clipDetect'), () => c.byId('clipDetectRetry')],
    ['manual_detect', () => c.click('clipDetectRetry'), () => cards().length === 2],
    ['manual_adopt', () => c.click(c.buttonByText('采纳', cards()[0])), () => clip.S.candidates[0].adopted],
    ['manual_drop', () => c.click(c.buttonByText('丢弃', cards()[1])), () => cards().length === 1],
  ];
  for (const [reason, act, settled] of actions) {
    clip.S.autoPilot = true;
    act();
    assert.equal(clip.S.autoPilot, false, reason);
    assert.deepEqual(c.named('clip_autopilot_aborted').at(-1), { reason });
    await waitFor(settled);
  }
  assert.deepEqual(c.named('clip_autopilot_aborted').map((f) => f.reason), ['manual_detect', 'manual_detect', 'manual_adopt', 'manual_drop']);
  assert.equal(asked.length, 2);
});

test('with auto-pick off nothing starts; the switch flips and logs', async () => {
  const asked = onStep2({ stored: { velkor_clip_autopick: '0' } });
  await flush();
  assert.equal(asked.length, 0);
  assert.equal(c.text('clipDetectHint'), '自动挑片已关——点「AI 挑切片」手动开始');
  assert.equal(c.text('clipCands'), '（还没有候选，点上面「AI 挑切片」）');
  assert.equal(c.text('clipAutopick'), '自动挑片：关');
  c.click('clipAutopick');
  assert.equal(c.window.localStorage.getItem('velkor_clip_autopick'), '1');
  assert.deepEqual(c.named('clip_autopick_toggled'), [{ on: true }]);
  assert.equal(c.text('clipAutopick'), '自动挑片：开');
  c.click('clipDetect');
  await waitFor(() => cards().length === 2);
});

test('the failure panel: an empty result, a quota failure without a retry button', async () => {
  onStep2({ replies: ['{"candidates":[]}'] });
  await waitFor(() => c.byId('clipDetectFail'));
  assert.match(c.text('clipDetectFail'), /^这场素材没挑出够格的切片段/);
  assert.ok(c.byId('clipDetectRetry'));
  closeClip();
  resetStep2();

  onStep2({ replies: [new Error('接口返回 HTTP 402 Payment Required')] });
  await waitFor(() => c.byId('clipDetectFail'));
  assert.equal(c.text('clipDetectFail'), '平台免费额度已用完——去「设置」配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。');
  assert.equal(c.byId('clipDetectRetry'), null);
});

test('a stop during the automatic run ends the chain and does not start again', async () => {
  let release;
  const asked = onStep2({ replies: [() => new Promise((r) => (release = r))] });
  clip.S.autoPilot = true;
  await waitFor(() => asked.length === 1);
  const stop = c.document.querySelector('.cl-wait-stop');
  assert.equal(stop.textContent, '停止挑片');
  c.click(stop);
  await waitFor(() => c.named('clip_detect_stopped').length === 1);
  release(REPLY);
  await flush();
  await flush();
  assert.equal(asked.length, 1);
  assert.equal(clip.S.autoPilot, false);
  assert.deepEqual(c.named('clip_autopilot_aborted'), [{ reason: 'user_takeover' }]);
  assert.equal(cards().length, 0);
});

test('the vision box, its hints and the cost note follow the own key', async () => {
  onStep2({ stored: { velkor_clip_autopick: '0' } });
  assert.equal(c.byId('clipMmSelect').disabled, true);
  assert.equal(c.text('clipMmHint'), '要用你自己的大模型 Key 才能开（设置 → AI 模型里配）；不勾也完全能用——纯文字挑片');
  assert.match(c.text('clipCostNote'), /^自动挑片会调用大模型：没配自己的 Key 时走托管通道/);
  c.click(c.buttonByText('知道了'));
  assert.equal(c.byId('clipCostNote'), null);
  assert.equal(c.window.localStorage.getItem('velkor_clip_cost_note_seen'), '1');
  closeClip();
  resetStep2();

  onStep2({ stored: { velkor_clip_autopick: '0', ve_mm_select: '1' }, key: 'sk-1' });
  const box = c.byId('clipMmSelect');
  assert.equal(box.disabled, false);
  assert.equal(box.checked, true);
  assert.match(c.text('clipMmHint'), /^多模态选片会多花一些额度/);
  assert.equal(c.byId('clipCostNote'), null);
  box.checked = false;
  box.dispatchEvent(new c.window.Event('change'));
  assert.equal(c.window.localStorage.getItem('ve_mm_select'), '0');
  assert.equal(c.text('clipMmHint'), '');
  assert.deepEqual(c.named('clip_mm_toggled'), [{ on: false }]);
});

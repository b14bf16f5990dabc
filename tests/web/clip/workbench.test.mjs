import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openClip, closeClip, flush } from './lib.mjs';
import { clip, stepGuard, createClipState, stampVideos, buildKey, recordBuildManifest, tagOutputs, reconcileOutputs, applyTranscript } from '../../../web/clip/state.js';
import { progressText, formatDuration, startTask, finishTask, updateTask, anyTask, taskAlive } from '../../../web/clip/tasks.js';
import { clipAutoPilot, openClipWorkbench, guardLineText } from '../../../web/clip/workbench.js';
import { NO_TRANSCRIPT_TEXT } from '../../../web/clip/detect.js';
import { INSTALLED_TEXT, showEnvRow } from '../../../web/sidecar/env_row.js';

let c;
afterEach(() => closeClip());

const SEGS = [
  { start: 0, end: 2.5, text: '大家好' },
  { start: 2.5, end: 6, text: '今天实测克罗值' },
];

test('the modal is built with its stepper, guard line, body and footer', () => {
  c = openClip();
  const box = c.document.querySelector('#mdlClip .modal-box.modal-clip');
  assert.ok(box);
  assert.ok(c.byId('clipStyle'));
  const steps = [...c.byId('clStepper').querySelectorAll('.cl-step')];
  assert.deepEqual(
    steps.map((b) => [b.textContent, b.disabled, b.title]),
    [
      ['1素材转写', false, '第 1 步 · 素材转写'],
      ['2AI 挑切片', true, '先在第 1 步选好录屏文件'],
      ['3出片', true, '先在第 1 步选好录屏文件'],
    ],
  );
  assert.equal(c.text('clipGuard'), '选好录屏文件，点「一键出片」——转写和挑片自动接力');
  assert.deepEqual(
    [...c.byId('clFoot').querySelectorAll('button')].map((b) => b.textContent),
    ['剪新录屏', '一键出片'],
  );
  assert.equal(c.text('clipFileLine'), '还没选文件（mp4 / mkv / mov / flv / wav）');
});

test('before the module is set up, the workbench and the automation hook say so', () => {
  c = openClip({ init: false });
  openClipWorkbench();
  assert.deepEqual(c.alerts, [['window', '剪辑工作台没加载起来——重启客户端试试；还不行就点工作台里的「环境检查」。']]);
  assert.deepEqual(clipAutoPilot('/v/a.mp4'), { ok: false, err: 'clip module not initialized' });
});

test('step guards, in order of precedence', () => {
  const s = createClipState();
  assert.equal(stepGuard(s, 1), '');
  assert.equal(stepGuard(s, 2), '先在第 1 步选好录屏文件');
  s.transcript = SEGS;
  assert.equal(stepGuard(s, 2), '');
  assert.equal(stepGuard(s, 3), '先点「AI 挑切片」让 AI 挑出候选，再从中「采纳」');
  s.candidates = [{ id: 'c1' }];
  assert.equal(stepGuard(s, 3), '先在候选里至少「采纳」一条');
  s.candidates = [{ id: 'c1', adopted: true, editing: true }];
  assert.equal(stepGuard(s, 3), '候选还在优化，完成后再出片');
  s.candidates[0].editing = false;
  assert.equal(stepGuard(s, 3), '');
  // a resumed edit list alone opens step 3
  const r = createClipState();
  r.videos = [{ id: 'v1' }];
  stampVideos(r);
  assert.equal(stepGuard(r, 3), '');
  r.step = 2;
  assert.equal(guardLineText(r), '');
  r.videos = [];
  r.transcript = SEGS;
  assert.equal(guardLineText(r), '⚠ 先点「AI 挑切片」让 AI 挑出候选，再从中「采纳」——补上就能进下一步');
});

test('a forward jump past a guard is refused; going back is always allowed', () => {
  c = openClip();
  c.click(c.byId('clStepper').querySelectorAll('.cl-step')[0]);
  clip.ui.goStep(2);
  assert.equal(c.S().step, 1);
  assert.deepEqual(c.alerts.at(-1), ['err', '先在第 1 步选好录屏文件——先完成当前步']);
  c.S().transcript = SEGS;
  assert.equal(clip.ui.goStep(2), true);
  assert.equal(c.S().step, 2);
  assert.ok(c.byId('clipWait'), 'the step body has a progress panel');
  c.click(c.buttonByText('上一步'));
  assert.equal(c.S().step, 1);
});

test('version stamps, build keys and stale outputs', () => {
  const s = createClipState();
  s.batchDir = 'VK-1213-abc';
  s.videos = [
    { id: 'v1', file: 'a.mp4' },
    { id: 'v2', file: 'b.mp4' },
  ];
  stampVideos(s);
  assert.equal(buildKey(s, s.videos[0]), 'VK-1213-abc|v1|0|0');
  assert.equal(buildKey(s, { id: 'v9' }), 'VK-1213-abc|v9|-1|-1');
  recordBuildManifest(s, 5);
  assert.deepEqual(s.buildManifest.items[1], { id: 'v2', file: 'b.mp4', key: 'VK-1213-abc|v2|0|0' });
  s.outputs = tagOutputs(s, [{ file: 'a.mp4' }, { file: 'zzz.mp4' }]);
  assert.deepEqual(
    s.outputs.map((o) => o.buildKey),
    ['VK-1213-abc|v1|0|0', ''],
  );
  assert.equal(reconcileOutputs(s), 1);
  s.outputs = tagOutputs(s, [{ file: 'a.mp4' }]);
  applyTranscript(s, SEGS, 6);
  assert.deepEqual([s.transcriptVer, s.candidatesVer, s.videos.length, s.outputs.length, s.batchDir], [1, 1, 0, 0, 'VK-1213-abc']);
});

test('the time estimate appears only from 6% progress on', () => {
  const prog = (pct, hint = '') => ({ msg: '转写中（均衡档）', hint, pct, t0: 0 });
  const cases = [
    [prog(null, '首次要跑本地模型'), 12_000, '转写中（均衡档） · 已等 12 秒（首次要跑本地模型）'],
    [prog(0.05, '提示'), 30_000, '转写中（均衡档） · 已等 30 秒（提示）'],
    [prog(0.06), 30_000, '转写中（均衡档） · 已等 30 秒，预计还需约 7 分 50 秒'],
    [prog(0.5), 60_000, '转写中（均衡档） · 已等 1 分，预计还需约 1 分'],
    [prog(null), 125_400, '转写中（均衡档） · 已等 2 分 5 秒'],
  ];
  for (const [p, now, want] of cases) assert.equal(progressText(p, now), want);
  assert.equal(formatDuration(59.4), '59 秒');
  assert.equal(formatDuration(120), '2 分');
});

test('task registry: current task, updates and the panel', () => {
  c = openClip();
  const a = startTask('sidecar', '转写中', '');
  assert.equal(anyTask(), true);
  assert.equal(c.S().busy, true);
  updateTask(a, { pct: 0.3, msg: '识别中' });
  assert.equal(c.byId('clipWaitBar').style.width, '30%');
  assert.match(c.byId('clipWait').textContent, /^识别中 · 已等 0 秒/);
  assert.equal(c.buttonByText('停止', c.byId('clipWait')) !== null, true);
  finishTask(a);
  assert.equal(taskAlive(a), false);
  assert.equal(c.S().busy, false);
  assert.ok(c.byId('clipWait').classList.contains('hidden'));
  updateTask(a, { msg: 'late' }); // ignored for a task no longer registered
});

async function transcribeThrough(c, segments = SEGS, extra = {}) {
  await flush();
  c.say({ t: 'stage', pct: 0.4, msg: '识别中' });
  c.say({ t: 'done', result: { segments, segmentCount: segments.length, durationSec: 65, glossaryFixed: 2, via: 'sherpa-onnx', ...extra } });
  await flush();
}

test('the one-click chain transcribes and moves on; every manual action ends it with its reason', async () => {
  c = openClip();
  assert.deepEqual(clipAutoPilot('/rec/live.mp4'), { ok: true });
  assert.equal(c.S().srcName, 'live.mp4');
  assert.ok(!c.byId('mdlClip').classList.contains('hidden'));
  await flush();
  assert.deepEqual(c.spawns[0], ['transcribe', '--src', '/rec/live.mp4', '--engine', 'paraformer', '--glossary', '/data/clip/_glossary.json']);
  assert.equal(JSON.parse(c.written['_glossary.json']).length, 19);
  assert.deepEqual(clipAutoPilot('/rec/other.mp4'), { ok: false, err: 'busy' });
  await transcribeThrough(c);
  assert.equal(c.S().step, 2);
  assert.equal(c.S().autoPilot, true);
  assert.equal(c.S().transcript.length, 2);
  assert.deepEqual(c.named('clip_autopilot_start'), [{ src: 'live.mp4', cached: false }]);
  assert.deepEqual(c.named('clip_transcribed'), [{ via: 'sherpa-onnx', segments: 2, invalidated: false }]);

  const actions = [
    ['back_button', () => c.click(c.buttonByText('上一步'))],
    ['stepper_jump', () => c.click(c.byId('clStepper').querySelectorAll('.cl-step')[1])],
    [
      'next_manual',
      () => {
        c.S().candidates = [{ id: 'a', adopted: true }];
        c.click(c.buttonByText('下一步 · 出片'));
      },
    ],
  ];
  for (const [reason, act] of actions) {
    c.S().autoPilot = true;
    act();
    assert.equal(c.S().autoPilot, false, reason);
    assert.deepEqual(c.named('clip_autopilot_aborted').at(-1), { reason });
  }
  assert.equal(c.S().step, 3);
  // a new source
  c.S().autoPilot = true;
  c.bridge.handlers['plugin:dialog|open'] = () => '/rec/next.mp4';
  c.click('clipNewSource');
  await flush();
  assert.deepEqual(c.named('clip_autopilot_aborted').at(-1), { reason: 'new_source' });
  assert.equal(c.S().srcPath, '/rec/next.mp4');
  assert.equal(c.S().step, 1);
});

test('"改为手动" on a soft task ends the chain as a user takeover', () => {
  c = openClip();
  c.S().autoPilot = true;
  startTask('soft', '自动采纳中', '');
  const stop = c.buttonByText('改为手动', c.byId('clipWait'));
  c.click(stop);
  assert.deepEqual(c.named('clip_autopilot_aborted'), [{ reason: 'user_takeover' }]);
  const after = c.byId('clipWait').querySelector('.cl-wait-stop');
  assert.deepEqual([after.textContent, after.disabled], ['当前条完成后停', true]);
  assert.equal(c.calls('clip_stop').length, 0, 'no sidecar run of its own to stop');
});

test('clipAutoPilot refuses while a candidate is being edited, and without a path', () => {
  c = openClip();
  c.S().candidates = [{ id: 'a', editing: true }];
  assert.deepEqual(clipAutoPilot('/rec/a.mp4'), { ok: false, err: 'busy' });
  c.S().candidates = [];
  assert.deepEqual(clipAutoPilot(''), { ok: false, err: 'no srcPath' });
});

test('stopping a transcription stops its own run only and keeps what was there', async () => {
  c = openClip();
  c.S().srcPath = '/rec/a.mp4';
  clip.ui.redraw();
  const stopBefore = startTask('sidecar', '别的任务', '');
  c.click(c.byId('clipWait').querySelector('.cl-wait-stop'));
  assert.equal(c.calls('clip_stop').length, 0, 'a task without a run of its own sends no stop');
  finishTask(stopBefore);
  c.click('clipForward');
  await flush();
  c.click(c.byId('clipWait').querySelector('.cl-wait-stop'));
  assert.equal(c.calls('clip_stop').length, 1);
  c.exit(1);
  await flush();
  assert.equal(c.text('clipTStatus'), '已停止——没转完不留缓存，点「一键出片」重新开始；旧候选和成片没动');
  assert.deepEqual(c.named('clip_transcribe_stopped'), [{}]);
  assert.equal(c.S().transcript.length, 0);
  assert.equal(c.S().autoPilot, false);
  assert.equal(anyTask(), false);
});

// The names in 「」 of a text that stand for controls: every one must be a button of the workbench
// as it is drawn at that moment.
const named = (text) => [...String(text).matchAll(/「([^」]+)」/g)].map((m) => m[1]);
const buttons = () => [...c.document.querySelectorAll('#mdlClip button')].map((b) => b.textContent);

test('the first step\'s hints name the buttons the workbench shows at that moment', async () => {
  c = openClip();
  const hints = [];
  const look = (label, text) => {
    hints.push([label, text]);
    for (const name of named(text)) assert.ok(buttons().includes(name), `${label}: 「${name}」 is not on the workbench (${buttons().join(' | ')})`);
  };
  look('no recording yet', c.text('clipGuard'));
  c.S().srcPath = '/rec/a.mp4';
  clip.ui.redraw();
  look('a recording, no transcript', c.text('clipGuard'));
  look('the runtime is complete', INSTALLED_TEXT);
  look('back from the selection without a transcript', NO_TRANSCRIPT_TEXT);

  // a transcription stopped before any transcript existed
  c.click('clipForward');
  await flush();
  c.click(c.byId('clipWait').querySelector('.cl-wait-stop'));
  c.exit(1);
  await flush();
  look('stopped, no transcript', c.text('clipTStatus'));

  // a transcript, then a new transcription of it stopped
  c.S().transcript = SEGS;
  clip.ui.redraw();
  look('transcribed', c.text('clipTStatus'));
  c.click('clipRetranscribe');
  await flush();
  c.click(c.byId('clipWait').querySelector('.cl-wait-stop'));
  c.exit(1);
  await flush();
  look('stopped over a transcript', c.text('clipTStatus'));

  assert.deepEqual(
    hints.map(([, text]) => named(text)),
    [['一键出片'], ['一键出片'], ['一键出片'], ['一键出片'], ['一键出片'], ['下一步 · AI 挑切片', '重新转写'], ['重新转写']],
  );
});

test('opening the workbench draws the runtime row into its first step after another workbench took the row', async () => {
  c = openClip();
  await flush();
  const other = c.document.createElement('div');
  c.document.body.appendChild(other);
  await showEnvRow(other);
  c.byId('clipEnvRow').replaceChildren();
  openClipWorkbench();
  await flush();
  assert.ok(c.byId('clipEnvRow').querySelector('.clip-env-ok, .clip-env-miss'), c.byId('clipEnvRow').outerHTML);
});

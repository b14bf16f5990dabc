import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { detectCandidates, visionTimeline, silenceNote, visionProgress } from '../../../web/clip/detect.js';
import { splitTranscriptWindows } from '../../../web/clip/selection.js';
import { KB_CLIP } from '../../../web/review/prompts.js';
import { makeTranscript } from './fixtures.mjs';

const store = new Map();
globalThis.localStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
};
beforeEach(() => store.clear());

const SHORT = [
  { start: 0, end: 4, text: '欢迎来到直播间' },
  { start: 4.2, end: 9, text: '这件软壳防风' },
  { start: 9.5, end: 15, text: '袖口可以调节' },
  { start: 15.2, end: 30, text: '下摆可以收紧' },
];
const GOOD = JSON.stringify({ candidates: [{ topic: '证据', title: '防风实测', in: 4.15, out: 15.1, score: 8 }] });
const TIMEOUT = '接口 330 秒都没返回。这场内容可能太长或模型在深度思考——去设置里把超时调大，或换个更快的模型';

// A workbench with fakes at every edge; `replies` answers the model calls in order (a text, an
// Error to throw, or a function of the prompt).
function workbench({ transcript = SHORT, replies = [], files = {}, key = null, sidecar } = {}) {
  const log = [];
  const alerts = [];
  const calls = [];
  const runs = [];
  const tasks = [];
  const fs = new Map(Object.entries(files));
  let busy = false;
  const wb = {
    state: { srcPath: 'C:\\rec\\live.mp4', srcName: 'live.mp4', transcript, mediaDur: 0, kbText: '', candidates: [] },
    call: async (prompt, options) => {
      calls.push({ prompt, options });
      const r = replies.length ? replies.shift() : '{"candidates":[]}';
      const v = typeof r === 'function' ? await r(prompt, options) : r;
      if (v instanceof Error) throw v;
      return v;
    },
    runSidecar: async (args, options) => {
      runs.push({ args, options });
      if (sidecar) return sidecar(args, options, fs);
      return {};
    },
    invoke: async (name, args) => {
      if (name === 'clip_root') return 'C:\\data\\clip';
      if (name === 'clip_read') return fs.has(args.rel) ? fs.get(args.rel) : null;
      if (name === 'clip_write') {
        fs.set(args.rel, args.content);
        return `C:\\data\\clip\\${args.rel}`;
      }
      if (name === 'clip_src_fingerprint') return { exists: true, fp: wb.fp ?? 'f1', size: 1, mtimeMs: 1 };
      throw new Error(`unexpected ${name}`);
    },
    startTask: (kind, msg, hint, onAbort) => {
      const t = { kind, msg, hint, onAbort, done: false, aborted: false };
      tasks.push(t);
      busy = true;
      return t;
    },
    updateTask: (t, p) => Object.assign(t, p),
    finishTask: (t) => {
      t.done = true;
      busy = false;
    },
    taskAlive: (t) => !t.done && !t.aborted,
    isBusy: () => busy,
    setCandidates: (list) => {
      wb.state.candidates = list;
    },
    logEvent: (name, fields) => log.push([name, fields]),
    showAlert: (text, kind) => alerts.push([text, kind]),
    ownKey: () => key,
    redraw: () => {},
    setHint: (t) => {
      wb.hint = t;
    },
    chainOn: () => false,
    endChain: (reason) => log.push(['chain_end', reason]),
    afterAutoDetect: async () => {},
    sleep: async () => {},
  };
  return { wb, log, alerts, calls, runs, tasks, fs, events: () => log.map(([n]) => n) };
}

test('a single window: candidates are normalised and set', async () => {
  const { wb, calls, log, events } = workbench({ replies: [`好的：\n${GOOD}`] });
  assert.equal(await detectCandidates(wb), true);
  assert.deepEqual(wb.state.candidates.map((c) => [c.id, c.in, c.out, c.score]), [['c1', 4.2, 15, 8]]);
  assert.equal(calls.length, 1);
  const { options, prompt } = calls[0];
  assert.equal(options.pack, KB_CLIP);
  assert.equal(options.phase, 'clip-detect');
  assert.deepEqual([options.minTokens, options.maxTokensCap, options.timeoutSec], [16384, 16384, 300]);
  assert.ok(options.contentOnly && options.noThinking && options.noTimeoutFallback);
  assert.match(options.system, /最多挑 2 条/);
  assert.match(prompt, /^逐字稿（时间戳 \[分:秒\]）：\n\[0:00\] 欢迎来到直播间/);
  assert.deepEqual(log.find(([n]) => n === 'clip_detected')[1], { n: 1, mins: 1, lo: 0, hi: 2, segs: 4, failedSegs: 0, degraded: false });
  assert.equal(wb.hint, '拿到 1 条候选（素材约 1 分钟），点「采纳」挑中的，然后「下一步 · 出片」');
  assert.ok(events().includes('clip_silence_failed'), 'a silence run without a list gives no note');
});

test('an empty first reply ends the attempts and the selection as "empty"', async () => {
  const { wb, calls, events } = workbench({ replies: ['{"candidates":[]}'] });
  assert.equal(await detectCandidates(wb, true), false);
  assert.equal(calls.length, 1);
  assert.equal(wb.state.detectFailed, true);
  assert.equal(wb.state.detectFailMsg, 'empty');
  assert.ok(events().includes('clip_detect_empty'));
  assert.ok(events().includes('chain_end'));
});

test('an unusable reply is asked again with the JSON-only note, then fails as bad output', async () => {
  const { wb, calls, log, alerts } = workbench({ replies: ['我觉得都不错', 'still prose', 'nothing'] });
  await detectCandidates(wb);
  assert.equal(calls.length, 3);
  assert.deepEqual(calls.map((c) => c.options.phase), ['clip-detect', 'clip-detect-retry', 'clip-detect-retry']);
  assert.ok(calls[1].prompt.endsWith('\n\n注意：只输出 JSON，别带任何其他文字。'));
  assert.deepEqual(log.filter(([n]) => n === 'clip_detect_retry').map(([, f]) => f.attempt), [1, 2]);
  assert.equal(wb.state.detectFailKind, 'bad_output');
  assert.equal(wb.state.detectFailText, 'AI 挑片没成：模型没按格式给出候选（已自动重试）——点「再试一次」一般就能过。');
  assert.deepEqual(alerts.at(-1), [wb.state.detectFailText, 'err']);
});

test('a 402 ends the loop at once with the quota text', async () => {
  const transcript = makeTranscript(3 * 3600);
  const { wb, calls } = workbench({ transcript, replies: [new Error('接口返回 HTTP 402 Payment Required: {"detail":"no balance"}')] });
  await detectCandidates(wb);
  assert.equal(calls.length, 1);
  assert.equal(wb.state.detectFailMsg, '平台免费额度已用完。去设置里配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。');
  assert.equal(wb.state.detectFailKind, 'quota');
  assert.equal(wb.state.detectFailText, '平台免费额度已用完——去「设置」配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。');
});

test('one narrowing per run: halves for the first time-out, the second fails the window', async () => {
  const transcript = makeTranscript(3 * 3600);
  const seen = [];
  const replies = Array.from({ length: 40 }, () => (prompt) => {
    const m = /这是第 (\d+)\/(\d+) 段，覆盖 ([\d:]+)–([\d:]+)/.exec(prompt);
    seen.push(m ? `${m[1]}/${m[2]}` : 'whole');
    if (seen.length === 1 || seen.length === 4) return new Error(TIMEOUT);
    const [a, b] = [m[3], m[4]].map((t) => t.split(':').reduce((x, y) => x * 60 + Number(y), 0));
    const mid = (a + b) / 2;
    return JSON.stringify({ candidates: [{ in: mid, out: mid + 40, score: 6, title: m[0] }] });
  });
  const { wb, log, alerts } = workbench({ transcript, replies });
  assert.equal(await detectCandidates(wb), true);
  // window 1 timed out and ran as two halves; window 2 timed out and, the narrowing spent, failed
  // the window; a time-out ends the loop
  const n = splitTranscriptWindows(transcript).length;
  assert.deepEqual(seen, [`1/${n}`, '1/2', '2/2', `2/${n}`]);
  assert.deepEqual(log.filter(([n]) => n === 'clip_detect_degrade').map(([, f]) => f), [{ to: 'halves', seg: 1, n }]);
  assert.deepEqual(log.find(([n]) => n === 'clip_detect_seg_failed')[1].kind, 'timeout');
  assert.equal(wb.state.candidates.length, 2);
  assert.deepEqual(alerts.at(-1), ['有 1 段没挑成（模型接口超时），先用其余段挑到的 2 条；想补齐可点「重新挑一批」。', 'err']);
  assert.equal(log.find(([n]) => n === 'clip_detected')[1].degraded, true);
});

test('a stop rejects the pending call and changes nothing', async () => {
  let release;
  const hung = new Promise((r) => (release = r));
  const { wb, tasks, events } = workbench({ replies: [() => hung] });
  wb.state.candidates = ['old'];
  const running = detectCandidates(wb);
  await new Promise((r) => setTimeout(r, 0));
  tasks[0].aborted = true;
  tasks[0].onAbort();
  assert.equal(await running, false);
  release(GOOD);
  assert.deepEqual(wb.state.candidates, ['old']);
  assert.equal(wb.state.detectFailed, false);
  assert.ok(events().includes('clip_detect_stopped'));
  assert.equal(tasks[0].done, true);
});

test('refusals', async () => {
  const { wb, alerts } = workbench({ transcript: [] });
  assert.equal(await detectCandidates(wb), false);
  assert.deepEqual(alerts, [['先回第 1 步选好录屏文件——点「一键出片」会自动转写', 'err']]);
  const busy = workbench();
  busy.wb.isBusy = () => true;
  await detectCandidates(busy.wb);
  assert.deepEqual(busy.alerts, [['有任务在跑，稍等', 'err']]);
});

test('the vision timeline: own key only, cached per source fingerprint, progress', async () => {
  const none = workbench();
  await assert.rejects(visionTimeline(none.wb, {}), { message: '看画面选片要用自己的大模型 Key（设置里配智谱 zhipu 的 Key 即可；托管通道暂不支持）' });

  let busyOnce = true;
  const sidecar = (args, options, fs) => {
    if (busyOnce) {
      busyOnce = false;
      throw new Error('上一个剪辑任务还在跑');
    }
    options.onLog({ t: 'log', msg: 'MM_PROGRESS {"phase":"describe","done":5,"total":10}' });
    const folder = args[4].replace('C:\\data\\clip\\', '').replace(/\\/g, '/');
    fs.set(`${folder}/mm_timeline.md`, '[10s] 开场');
    return {};
  };
  const { wb, runs, fs, events } = workbench({ key: { apiKey: ' k-1 ', base: 'https://open.bigmodel.cn/api/paas/v4 ' }, sidecar });
  const task = {};
  assert.equal(await visionTimeline(wb, task), '[10s] 开场');
  assert.equal(runs.length, 2, 'a busy slot is waited for');
  const { args, options } = runs[1];
  const dir = args[4];
  assert.match(dir, /^C:\\data\\clip\\mm\\[0-9a-z]+_live\.mp4$/);
  assert.deepEqual(args, ['mm-select', '--src', 'C:\\rec\\live.mp4', '--out', dir, '--transcript', `${dir}\\_transcript.json`, '--max-chars', '8000']);
  assert.deepEqual(options.envs, ['VELKOR_MM_KEY=k-1', 'VELKOR_MM_BASE=https://open.bigmodel.cn/api/paas/v4']);
  assert.equal(task.msg, 'AI 逐帧看画面 5/10 帧');
  assert.ok(Math.abs(task.pct - 0.55) < 1e-9);
  const folder = [...fs.keys()].find((k) => k.endsWith('_transcript.json')).replace('/_transcript.json', '');
  assert.deepEqual(JSON.parse(fs.get(`${folder}/_transcript.json`)).segments, SHORT);

  // same source: the cache answers; another recording under the same path: a fresh run
  assert.equal(await visionTimeline(wb, task), '[10s] 开场');
  assert.equal(runs.length, 2);
  assert.ok(events().includes('clip_mm_cached'));
  wb.fp = 'f2';
  await visionTimeline(wb, task);
  assert.equal(runs.length, 3);

  assert.deepEqual(visionProgress({ t: 'stage', phase: 'frames', done: 0, total: 4 }), { pct: 0.02, msg: '看画面准备：抽关键帧…' });
  assert.equal(visionProgress({ t: 'log', msg: 'plain' }), null);
});

test('the silence note is read from the cache of the same source', async () => {
  const sidecar = (args, options, fs) => {
    const folder = args[4].replace('C:\\data\\clip\\', '').replace(/\\/g, '/');
    fs.set(`${folder}/silence.json`, JSON.stringify({ segments: [{ start: 1, end: 5, kind: 'low' }] }));
    return {};
  };
  const { wb, runs } = workbench({ sidecar });
  const note = await silenceNote(wb, {});
  assert.equal(note, '以下是本条录屏的废时段（静音/低能量，选片尽量避开，候选起点不要落进这些区间）：\n- 0:01–0:05（低能量）\n');
  assert.deepEqual(runs[0].args.slice(0, 3), ['silence', '--src', 'C:\\rec\\live.mp4']);
  assert.equal(await silenceNote(wb, {}), note);
  assert.equal(runs.length, 1);
});

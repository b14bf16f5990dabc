import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBridge } from '../../../web/bridge.js';
import {
  makeSidecarRunner,
  resetSidecarClient,
  sidecarClientState,
  parseClipLogPayload,
  onClipLog,
  EARLY_RECORD_LIMIT,
  ABORTED_MESSAGE,
  NATIVE_BUSY_TEXT,
  TAIL_WAIT_MS,
} from '../../../web/sidecar/run_client.js';

const flush = async (rounds = 10) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
};

function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// A fake native side: clip_spawn answers what the test says; emit() sends a clip-log line.
function fakeNative(handlers = {}) {
  const bridge = createFakeBridge({ clip_spawn: () => 4242, clip_stop: () => null, ...handlers });
  const faults = [];
  const binding = (exitText = (code) => `剪辑进程退出（${code}）`) => ({
    invoke: bridge.invoke,
    listen: bridge.listen,
    onFault: (name, error) => faults.push([name, String(error && error.message ? error.message : error)]),
    exitMsg: exitText,
  });
  const line = (pid, gen, record) => {
    const text = typeof record === 'string' ? record : JSON.stringify(record);
    bridge.emit('clip-log', gen === undefined ? [String(pid), text] : [String(pid), String(gen), text]);
  };
  return { bridge, faults, binding, line };
}

const outcome = (promise) =>
  promise.then(
    (value) => ({ value }),
    (error) => ({ error: error.message, aborted: error.aborted }),
  );

beforeEach(() => resetSidecarClient());

test('lines printed before clip_spawn answers are replayed in order; done then exit resolves once', async () => {
  const spawn = deferred();
  const native = fakeNative({ clip_spawn: () => spawn.promise });
  const seen = [];
  const run = makeSidecarRunner(native.binding());
  let settled = 0;
  const result = run(['transcribe', 'a.mp4'], {
    onStage: (r) => seen.push(['stage', r.pct]),
    onLog: (r) => seen.push(['log', r.msg]),
  }).finally(() => settled++);
  await flush();
  native.line(77, 1, { t: 'stage', pct: 0.1, msg: 'a' });
  native.line(77, 1, { t: 'log', msg: 'b' });
  native.line(77, undefined, { t: 'stage', pct: 0.2, msg: 'no generation' });
  native.line(78, 1, { t: 'log', msg: 'another process' });
  spawn.resolve(77);
  await flush();
  assert.deepEqual(seen, [
    ['stage', 0.1],
    ['log', 'b'],
    ['stage', 0.2],
  ]);
  native.line(77, 1, { t: 'log', msg: 'live' });
  native.line(77, 1, { t: 'done', result: { out: 'x' } });
  native.line(77, 1, '{"t":"exit","code":0}');
  assert.deepEqual(await result, { out: 'x' });
  await flush();
  assert.equal(settled, 1);
  assert.deepEqual(seen.at(-1), ['log', 'live']);
  const state = sidecarClientState();
  assert.deepEqual(state.handlers, []);
  assert.deepEqual(state.byPid, []);
  // the other process's line and the exit after done stay buffered
  assert.deepEqual(
    state.early.map((e) => [e.pid, e.gen, e.d.t]),
    [
      ['78', '1', 'log'],
      ['77', '1', 'exit'],
    ],
  );
  assert.deepEqual(native.bridge.calls.map((c) => c.name), ['clip_spawn']);
});

test('after a refused start an early exit still settles the next run', async () => {
  let attempt = 0;
  const spawn = deferred();
  const native = fakeNative({
    clip_spawn: () => {
      attempt += 1;
      if (attempt === 1) throw '视频任务还在跑（剪辑/成片），等它完成或点停止';
      return spawn.promise;
    },
  });
  const run = makeSidecarRunner(native.binding((code) => `混剪脚本退出了（退出码 ${code}）`));
  assert.deepEqual(await outcome(run(['probe'])), { error: '视频任务还在跑（剪辑/成片），等它完成或点停止', aborted: undefined });
  const second = outcome(run(['probe']));
  await flush();
  // the page counts this start as run 2; the native side, which refused nothing, as generation 1
  native.line(55, 1, { t: 'log', msg: 'Traceback' });
  native.line(55, 1, { t: 'exit', code: 1 });
  spawn.resolve(55);
  assert.deepEqual(await second, { error: '混剪脚本退出了（退出码 1）', aborted: undefined });
  assert.equal(sidecarClientState().runCounter, 2);
  assert.deepEqual(sidecarClientState().early, []);
});

test('a buffered record of an earlier generation is not replayed to a later run of the same process id', async () => {
  const spawns = [deferred(), deferred()];
  let started = 0;
  const native = fakeNative({ clip_spawn: () => spawns[started++].promise });
  const run = makeSidecarRunner(native.binding());
  const first = run(['a']);
  await flush();
  spawns[0].resolve(9);
  await flush();
  native.line(9, 1, { t: 'done', result: 1 });
  native.line(9, 1, { t: 'exit', code: 0 });
  assert.equal(await first, 1);
  const second = outcome(run(['b']));
  await flush();
  spawns[1].resolve(9);
  await flush();
  // the first run's exit stays buffered; the second run is still open
  assert.deepEqual(sidecarClientState().handlers, ['9:2']);
  assert.deepEqual(sidecarClientState().early.map((e) => [e.gen, e.d.t]), [['1', 'exit']]);
  // a live record whose generation is not the run number reaches the run through its process id
  native.line(9, 7, { t: 'done', result: 'second' });
  assert.deepEqual(await second, { value: 'second' });
});

test('error and exit records reject with their texts; each runner has its own early-exit text', async () => {
  let pid = 100;
  const native = fakeNative({ clip_spawn: () => ++pid });
  const remix = makeSidecarRunner(native.binding((code) => `混剪退出 ${code}`));
  const studio = makeSidecarRunner(native.binding((code) => `成片退出 ${code}`));
  const cases = [
    [remix, { t: 'error', msg: '找不到素材' }, '找不到素材'],
    [remix, { t: 'error', msg: '' }, 'sidecar 出错'],
    [remix, { t: 'error' }, 'sidecar 出错'],
    [remix, { t: 'exit', code: 2 }, '混剪退出 2'],
    [studio, { t: 'exit', code: 137 }, '成片退出 137'],
  ];
  for (const [runner, record, text] of cases) {
    const p = outcome(runner(['x']));
    await flush();
    native.line(pid, undefined, { t: 'unknown-kind' });
    native.line(pid, undefined, record);
    assert.deepEqual(await p, { error: text, aborted: undefined }, JSON.stringify(record));
  }
  // one listener for the whole page
  assert.equal(native.bridge.listenerCount('clip-log'), 1);
});

test('a 500-character line that is not JSON reaches onLog as its first 160 characters', async () => {
  const native = fakeNative({ clip_spawn: () => 5 });
  const logs = [];
  const run = makeSidecarRunner(native.binding());
  const p = run(['x'], { onLog: (r) => logs.push(r) });
  await flush();
  const long = '错'.repeat(250) + 'x'.repeat(250);
  native.line(5, 1, `   ${long}\n`);
  native.line(5, 1, '   ');
  native.line(5, 1, 'null');
  native.line(5, 1, '[1,2]');
  native.line(5, 1, { t: 'done' });
  assert.equal(await p, undefined);
  assert.deepEqual(logs, [
    { t: 'log', msg: long.slice(0, 160) },
    { t: 'log', msg: 'null' },
    { t: 'log', msg: '[1,2]' },
  ]);
  assert.equal(logs[0].msg.length, 160);
});

test('the start arguments carry envs and script only when given', async () => {
  const native = fakeNative({ clip_spawn: () => 3 });
  const run = makeSidecarRunner(native.binding());
  run(['a'], { envs: [], script: '' });
  run(['b'], { envs: ['VELKOR_VISION_KEY=k'], script: 'velkor_remix.py' });
  await flush();
  assert.deepEqual(
    native.bridge.calls.filter((c) => c.name === 'clip_spawn').map((c) => c.args),
    [{ args: ['a'] }, { args: ['b'], envs: ['VELKOR_VISION_KEY=k'], script: 'velkor_remix.py' }],
  );
});

test('aborts: before the call nothing is invoked; during the spawn clip_stop follows the process id', async () => {
  const native = fakeNative();
  const run = makeSidecarRunner(native.binding());
  const before = await outcome(run(['x'], { signal: { aborted: true } }));
  assert.deepEqual(before, { error: ABORTED_MESSAGE, aborted: true });
  assert.deepEqual(native.bridge.calls, []);

  const spawn = deferred();
  native.bridge.handlers.clip_spawn = () => spawn.promise;
  native.bridge.handlers.clip_stop = () => {
    throw 'stop failed';
  };
  const signal = { aborted: false };
  const during = outcome(run(['x'], { signal }));
  await flush();
  signal.aborted = true;
  spawn.resolve(12);
  assert.deepEqual(await during, { error: ABORTED_MESSAGE, aborted: true });
  assert.deepEqual(native.bridge.calls.map((c) => c.name), ['clip_spawn', 'clip_stop']);
  assert.deepEqual(sidecarClientState().handlers, []);
});

test('a failed listener set-up rejects with its text, reports the fault, and the next run tries again', async () => {
  const native = fakeNative({ clip_spawn: () => 8 });
  let tries = 0;
  const realListen = native.bridge.listen;
  const binding = native.binding();
  binding.listen = (event, cb) => {
    tries += 1;
    if (tries === 1) return Promise.reject(new Error('no channel'));
    return realListen(event, cb);
  };
  const run = makeSidecarRunner(binding);
  const [a, b] = await Promise.all([outcome(run(['x'])), outcome(run(['y']))]);
  const text = '接不上剪辑进程的事件通道（no channel）——先重试；反复失败请带「设置→诊断」的 event_log 找开发';
  assert.deepEqual(a, { error: text, aborted: undefined });
  assert.deepEqual(b, a);
  assert.equal(tries, 1, 'runs waiting on one set-up share it');
  assert.deepEqual(native.faults, [
    ['clip_log_listener_failed', 'no channel'],
    ['clip_log_listener_failed', 'no channel'],
  ]);
  assert.deepEqual(native.bridge.calls, []);
  const again = run(['z']);
  await flush();
  native.line(8, 1, { t: 'done', result: 'ok' });
  assert.equal(await again, 'ok');
  assert.equal(tries, 2);
});

test('the 201st unclaimed record pushes the oldest out of the buffer', () => {
  for (let i = 0; i <= EARLY_RECORD_LIMIT; i++) onClipLog({ payload: ['1', '1', JSON.stringify({ t: 'log', msg: String(i) })] });
  const early = sidecarClientState().early;
  assert.equal(early.length, EARLY_RECORD_LIMIT);
  assert.equal(early[0].d.msg, '1');
  assert.equal(early.at(-1).d.msg, String(EARLY_RECORD_LIMIT));
});

test('clip-log payloads: event objects or bare payloads, three- and two-element arrays, anything else', () => {
  const cases = [
    [{ payload: ['12', '3', '{"t":"log"}'] }, { pid: '12', gen: '3', line: '{"t":"log"}' }],
    [[12, 3, 'x', 'extra'], { pid: '12', gen: '3', line: 'x' }],
    [['12', null, null], { pid: '12', gen: '', line: '' }],
    [['12', 'line'], { pid: '12', gen: null, line: 'line' }],
    [['12'], { pid: '12', gen: null, line: '' }],
    [{ payload: 'bare text' }, { pid: null, gen: null, line: 'bare text' }],
    [{ payload: null }, { pid: null, gen: null, line: '' }],
    [0, { pid: null, gen: null, line: '' }],
    ['text', { pid: null, gen: null, line: 'text' }],
  ];
  for (const [event, want] of cases) assert.deepEqual(parseClipLogPayload(event), want, JSON.stringify(event));
});

// The native slot is held from the start until the process has ended; the exit record follows.
function slotNative() {
  let running = false;
  let pid = 300;
  const spawns = [];
  const native = fakeNative({
    clip_spawn: () => {
      spawns.push(pid + 1);
      if (running) throw NATIVE_BUSY_TEXT;
      running = true;
      return ++pid;
    },
  });
  const exit = (p, code = 0) => {
    running = false;
    native.line(p, undefined, { t: 'exit', code });
  };
  return { ...native, spawns, exit };
}

test('a run started the moment the previous one gave its result waits for that exit, then starts', async () => {
  const native = slotNative();
  const run = makeSidecarRunner(native.binding());
  const first = run(['remix', 'compose']);
  await flush();
  native.line(301, undefined, { t: 'done', result: { count: 2 } });
  assert.deepEqual(await first, { count: 2 });
  const second = outcome(run(['remix', 'check']));
  await flush();
  assert.equal(native.spawns.length, 2, 'refused once while the first process ends');
  native.exit(301);
  await flush();
  assert.equal(native.spawns.length, 3);
  native.line(302, undefined, { t: 'done', result: { verdict: 'PASS' } });
  assert.deepEqual(await second, { value: { verdict: 'PASS' } });
  native.exit(302);

  // an error record leaves a tail too; a busy refusal with no run of ours ending is answered at once
  const third = outcome(run(['x']));
  await flush();
  native.line(303, undefined, { t: 'error', msg: '坏了' });
  assert.deepEqual(await third, { error: '坏了', aborted: undefined });
  native.exit(303);
  await flush();
  const other = slotNative();
  resetSidecarClient();
  const run2 = makeSidecarRunner(other.binding());
  const held = run2(['a']);
  await flush();
  assert.deepEqual(await outcome(run2(['b'])), { error: NATIVE_BUSY_TEXT, aborted: undefined });
  other.exit(301, 3);
  assert.equal((await outcome(held)).error, '剪辑进程退出（3）');
});

test('a busy refusal that arrives after the ending run reported its exit still starts the run again', async () => {
  let running = false;
  let pid = 300;
  const spawns = [];
  const native = fakeNative({
    clip_spawn: () => {
      spawns.push(pid + 1);
      if (!running) {
        running = true;
        return ++pid;
      }
      // the slot was still held when asked; its exit record reaches the page before the refusal
      const ending = pid;
      return Promise.resolve().then(() => {
        running = false;
        native.line(ending, undefined, { t: 'exit', code: 0 });
        throw NATIVE_BUSY_TEXT;
      });
    },
  });
  const run = makeSidecarRunner(native.binding());
  const first = run(['remix', 'compose']);
  await flush();
  native.line(301, undefined, { t: 'done', result: { count: 2 } });
  assert.deepEqual(await first, { count: 2 });
  const second = outcome(run(['remix', 'check']));
  await flush();
  assert.equal(spawns.length, 3, 'asked again after the refusal');
  native.line(302, undefined, { t: 'done', result: { verdict: 'PASS' } });
  assert.deepEqual(await second, { value: { verdict: 'PASS' } });
});

test('a previous run that never ends is waited for only so long; the refusal then stands', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const native = slotNative();
    const run = makeSidecarRunner(native.binding());
    const first = run(['a']);
    await flush();
    native.line(301, undefined, { t: 'done', result: null });
    await first;
    const second = outcome(run(['b']));
    await flush();
    mock.timers.tick(TAIL_WAIT_MS - 1);
    await flush();
    assert.equal(native.spawns.length, 2);
    mock.timers.tick(1);
    assert.deepEqual(await second, { error: NATIVE_BUSY_TEXT, aborted: undefined });
    assert.equal(native.spawns.length, 3);
  } finally {
    mock.timers.reset();
  }
});

// The native side sends a printed line of the runner's exact closing shape as a "log" record and
// passes other lines as printed; these are lines it passes (its JSON reader refuses the first
// three, a byte-order mark is no white space to it). Each is a log line here and the run goes on
// until the runner's own exit.
test('a printed line that reads as an exit is a log line; only the runner ends the run', async () => {
  const native = fakeNative({ clip_spawn: () => 31 });
  const logs = [];
  const run = makeSidecarRunner(native.binding((code) => `退出 ${code}`));
  const p = outcome(run(['x'], { onLog: (r) => logs.push(r.msg) }));
  await flush();
  const posing = [
    '{"t":"exit","code":0,"x":' + '['.repeat(600) + ']'.repeat(600) + '}',
    '{"t":"exit","code":1e400}',
    '{"t":"exit","code":1.8e308}',
    '\uFEFF{"t":"exit","code":0}',
    '{"t":"exit","code":0.5}',
    '{"t":"exit", "code":0}',
    '{"t":"\\u0065xit","code":0}',
    '{"code":0,"t":"exit"}',
    '{"t":"exit","code":"0"}',
    '{"t":"exit","code":12345678901}',
  ];
  for (const line of posing) native.line(31, 1, line);
  await flush();
  assert.equal(logs.length, posing.length);
  assert.deepEqual(logs, posing.map((l) => l.trim().slice(0, 160)));
  assert.equal(sidecarClientState().handlers.length, 1, 'the run is still open');
  native.line(31, 1, '{"t":"exit","code":-1}');
  assert.deepEqual(await p, { error: '退出 -1', aborted: undefined });
});

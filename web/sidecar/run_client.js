// The page's side of the sidecar protocol: starts a script run through clip_spawn, follows it
// through the native side's clip-log events and turns it into one promise per run. The clip, remix
// and studio workbenches each get a run function from makeSidecarRunner(binding) and never listen
// to clip-log themselves; all runs of the page share one listener and one routing table.
//
// A binding: { invoke(name, args) -> promise, listen(event, cb) -> promise of unlisten,
//              onFault(name, error), exitMsg(code) -> text }.
// The first binding handed over serves every run's invoke and listen; each runner keeps its own
// binding's onFault and exitMsg.
import { invoke as bridgeInvoke, listen as bridgeListen } from '../bridge.js';

export const CLIP_LOG_EVENT = 'clip-log';
export const EARLY_RECORD_LIMIT = 200;
export const NON_JSON_LOG_LIMIT = 160;
export const ABORTED_MESSAGE = '__clip_aborted__';
export const SIDECAR_ERROR_TEXT = 'sidecar 出错';
export const LISTENER_FAULT = 'clip_log_listener_failed';
// The native start's refusal while another run holds the process slot.
export const NATIVE_BUSY_TEXT = '视频任务还在跑（剪辑/成片），等它完成或点停止';
// How long a start refused that way waits for the exit of this page's run that just gave its result.
export const TAIL_WAIT_MS = 5000;

export function listenerFailureText(error) {
  return `接不上剪辑进程的事件通道（${messageOf(error)}）——先重试；反复失败请带「设置→诊断」的 event_log 找开发`;
}

// The text of a failure value: its message when it has a non-empty one, else the value as text.
function messageOf(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
  return String(error);
}

export function abortedError() {
  const error = new Error(ABORTED_MESSAGE);
  error.aborted = true;
  return error;
}

// The one state of the page.
const client = {
  handlers: new Map(), // "pid:run" -> handler
  byPid: new Map(), // pid -> the handler registered last for it
  early: [], // { pid, gen, d } not claimed by a registered run, oldest first
  listenerPromise: null,
  unlisten: null,
  firstBinding: null,
  runCounter: 0,
  // The highest native generation of any record handed to a run so far. Records buffered before
  // their run registered are replayed when their generation is above it: the page's run number and
  // the native generation drift apart after a refused start or a reload of the page.
  highestGen: 0,
  // The last run settled by its done or error record whose exit record has not arrived: its
  // process may still be ending and holding the native slot. { pid, ended: promise, end() }.
  tail: null,
};

// For tests: forget every run, the listener and the first binding.
export function resetSidecarClient() {
  client.handlers.clear();
  client.byPid.clear();
  client.early = [];
  client.listenerPromise = null;
  client.unlisten = null;
  client.firstBinding = null;
  client.runCounter = 0;
  client.highestGen = 0;
  client.tail = null;
}

// A read-only look at the routing state, for tests and diagnostics.
export function sidecarClientState() {
  return {
    handlers: [...client.handlers.keys()],
    byPid: [...client.byPid.keys()],
    early: client.early.map((e) => ({ ...e })),
    runCounter: client.runCounter,
    listening: client.unlisten !== null,
  };
}

function bindingInvoke() {
  const b = client.firstBinding;
  return b && typeof b.invoke === 'function' ? b.invoke : bridgeInvoke;
}

function bindingListen() {
  const b = client.firstBinding;
  return b && typeof b.listen === 'function' ? b.listen : bridgeListen;
}

// Sets up the page's one clip-log listener (once); runs that arrive while it is pending share it.
// A failed set-up is forgotten so that the next run tries again.
export async function ensureClipLogListener(binding) {
  if (client.unlisten) return;
  if (!client.listenerPromise) {
    const listen = bindingListen();
    const setup = Promise.resolve()
      .then(() => listen(CLIP_LOG_EVENT, onClipLog))
      .then((unlisten) => {
        client.unlisten = typeof unlisten === 'function' ? unlisten : () => {};
      });
    client.listenerPromise = setup;
    setup.catch(() => {
      if (client.listenerPromise === setup) client.listenerPromise = null;
    });
  }
  try {
    await client.listenerPromise;
  } catch (error) {
    if (binding && typeof binding.onFault === 'function') {
      try {
        binding.onFault(LISTENER_FAULT, error);
      } catch {
        // a fault report never changes the outcome
      }
    }
    throw new Error(listenerFailureText(error));
  }
}

function textOf(value) {
  return value === undefined || value === null ? '' : String(value);
}

// The event's payload split into process id, generation and the printed line.
export function parseClipLogPayload(event) {
  const payload = event && typeof event === 'object' && !Array.isArray(event) && 'payload' in event ? event.payload : event;
  if (Array.isArray(payload)) {
    if (payload.length >= 3) return { pid: textOf(payload[0]), gen: textOf(payload[1]), line: textOf(payload[2]) };
    return { pid: textOf(payload[0]), gen: null, line: textOf(payload[1]) };
  }
  return { pid: null, gen: null, line: payload ? String(payload) : '' };
}

// One printed line as a record. A line that is not a JSON object is never an error: it arrives as
// a "log" record holding its first characters.
export function parseSidecarLine(line) {
  let record;
  try {
    record = JSON.parse(line);
  } catch {
    record = undefined;
  }
  if (record === null || typeof record !== 'object' || Array.isArray(record)) {
    return { t: 'log', msg: line.slice(0, NON_JSON_LOG_LIMIT) };
  }
  return record;
}

function generationNumber(gen) {
  if (gen === null || gen === undefined || gen === '') return null;
  const n = Number(gen);
  return Number.isFinite(n) ? n : null;
}

function noteDelivered(gen) {
  const n = generationNumber(gen);
  if (n !== null && n > client.highestGen) client.highestGen = n;
}

// The runner's own closing record, exactly as the native side writes it after the process ended.
// The native side sends a printed line of this shape as a "log" record, so only the runner's exit
// has it; any other line that reads as an "exit" (other spacing, escapes, deep nesting, a huge
// number, a byte-order mark) is a log line here.
const RUNNER_EXIT = /^\{"t":"exit","code":-?[0-9]{1,10}\}$/;

// One line of the clip-log event as a record: the runner's exit, or a printed line.
export function clipLogRecord(line) {
  if (RUNNER_EXIT.test(line)) return JSON.parse(line);
  const text = line.trim();
  const record = parseSidecarLine(text);
  if (record.t === 'exit') return { t: 'log', msg: text.slice(0, NON_JSON_LOG_LIMIT) };
  return record;
}

// The clip-log listener: routes one line to its run, or buffers it until the run registers.
export function onClipLog(event) {
  const { pid, gen, line } = parseClipLogPayload(event);
  if (!line.trim()) return;
  const record = clipLogRecord(line);
  if (record.t === 'exit' && client.tail && client.tail.pid === pid) {
    client.tail.end();
    client.tail = null;
  }
  let handler;
  if (pid !== null && gen !== null) handler = client.handlers.get(`${pid}:${gen}`);
  if (!handler && pid !== null) handler = client.byPid.get(pid);
  if (handler) {
    noteDelivered(gen);
    deliverSidecarRecord(handler, record);
    return;
  }
  client.early.push({ pid, gen, d: record });
  if (client.early.length > EARLY_RECORD_LIMIT) client.early.splice(0, client.early.length - EARLY_RECORD_LIMIT);
}

export function removeRunHandler(handler) {
  client.handlers.delete(handler.key);
  if (client.byPid.get(handler.pid) === handler) client.byPid.delete(handler.pid);
}

function settle(handler) {
  handler.settled = true;
  removeRunHandler(handler);
}

function callQuietly(fn, record) {
  try {
    fn(record);
  } catch (e) {
    console.error('[sidecar]', e);
  }
}

// Hands one record to a registered run.
export function deliverSidecarRecord(handler, record) {
  if (handler.settled || !record) return;
  switch (record.t) {
    case 'stage':
      if (typeof handler.onStage === 'function') callQuietly(handler.onStage, record);
      break;
    case 'log':
      if (typeof handler.onLog === 'function') callQuietly(handler.onLog, record);
      break;
    case 'done':
      settle(handler);
      noteTail(handler.pid);
      handler.resolve(record.result);
      break;
    case 'error':
      settle(handler);
      noteTail(handler.pid);
      handler.reject(new Error(record.msg ? String(record.msg) : SIDECAR_ERROR_TEXT));
      break;
    case 'exit':
      settle(handler);
      handler.reject(new Error(handler.exitMsg(record.code)));
      break;
    default:
      break;
  }
}

function noteTail(pid) {
  let end;
  const ended = new Promise((resolve) => {
    end = resolve;
  });
  client.tail = { pid, ended, end };
}

// A script prints its result and only then ends, and the native side frees its slot at the end: a
// run started the moment the previous one gave its result can be refused as busy. Such a start
// waits for that run's exit record (bounded) and asks once more.
async function spawnAfterTail(invoke, request) {
  // taken before the start: the exit record may arrive (and clear the tail) before the refusal
  const tail = client.tail;
  try {
    return await invoke('clip_spawn', request);
  } catch (error) {
    if (messageOf(error) !== NATIVE_BUSY_TEXT || !tail) throw error;
    let timer;
    const bound = new Promise((resolve) => {
      timer = setTimeout(resolve, TAIL_WAIT_MS);
    });
    await Promise.race([tail.ended, bound]);
    clearTimeout(timer);
    return invoke('clip_spawn', request);
  }
}

function exitMessageFor(binding) {
  return (code) => {
    if (binding && typeof binding.exitMsg === 'function') {
      try {
        return textOf(binding.exitMsg(code));
      } catch {
        // fall through to the plain text
      }
    }
    return `脚本没给结果就退出了（退出码 ${textOf(code)}）`;
  };
}

// Registers a started run and replays what it printed before clip_spawn answered, in one step.
function registerRun(pid, gen, options, exitMsg, resolve, reject) {
  const handler = {
    key: `${pid}:${gen}`,
    pid,
    gen,
    onStage: options.onStage,
    onLog: options.onLog,
    exitMsg,
    settled: false,
    resolve,
    reject,
  };
  client.handlers.set(handler.key, handler);
  client.byPid.set(pid, handler);
  const floor = client.highestGen;
  const kept = [];
  for (const entry of client.early) {
    const n = generationNumber(entry.gen);
    const mine = entry.pid === pid && (entry.gen === null || entry.gen === gen || (n !== null && n > floor));
    if (!mine) {
      kept.push(entry);
      continue;
    }
    if (handler.settled) continue;
    noteDelivered(entry.gen);
    deliverSidecarRecord(handler, entry.d);
  }
  client.early = kept;
}

async function startRun(binding, exitMsg, args, options = {}) {
  const signal = options.signal;
  if (signal && signal.aborted === true) throw abortedError();
  await ensureClipLogListener(binding);
  if (signal && signal.aborted === true) throw abortedError();
  const request = { args };
  if (Array.isArray(options.envs) && options.envs.length > 0) request.envs = options.envs;
  if (typeof options.script === 'string' && options.script !== '') request.script = options.script;
  client.runCounter += 1;
  const gen = String(client.runCounter);
  const invoke = bindingInvoke();
  let pid;
  try {
    pid = await spawnAfterTail(invoke, request);
  } catch (error) {
    throw new Error(messageOf(error));
  }
  if (signal && signal.aborted === true) {
    try {
      Promise.resolve(invoke('clip_stop', {})).catch(() => {});
    } catch {
      // a failed stop changes nothing: the run is reported as stopped either way
    }
    throw abortedError();
  }
  return new Promise((resolve, reject) => registerRun(String(pid), gen, options, exitMsg, resolve, reject));
}

// A run function for one workbench. Its runs end with the "done" record's result, or reject with
// the native start failure, the "error" record's text, the binding's early-exit text, the listener
// failure text or the aborted error.
export function makeSidecarRunner(binding = {}) {
  if (!client.firstBinding) client.firstBinding = binding;
  const exitMsg = exitMessageFor(binding);
  return function runSidecar(args, options) {
    return startRun(binding, exitMsg, args, options || {});
  };
}

// The page's running work has one owner. A flow that starts (a review, the one-click review, a
// resume, a competitor sampling, a back-end capture, a diagnosis start, the nightly run) asks to
// begin and gets a handle, or null when other work runs; it ends the handle in a `finally`. The
// handle carries what the flow took hold of (its run, its room, its broadcast, its report view),
// so the flow writes through those and never through whatever is "current" when it finishes.
// Controls that start such flows listen with onWorkChange and are disabled while work runs.
// The clip, remix and studio workbenches keep their own task registries.
import { showAlert } from './notice.js';

export const BUSY_TEXT = '正在处理别的任务，先等它完成。';

export const WORK_KINDS = Object.freeze({
  review: 'review',
  oneClick: 'one-click',
  pick: 'pick',
  lives: 'lives',
  resume: 'resume',
  competitor: 'competitor',
  backend: 'backend',
  transcript: 'transcript',
  diagnosis: 'diagnosis',
  nightly: 'nightly',
});

let active = null;
let seq = 0;
const listeners = new Set();

function notify() {
  for (const fn of [...listeners]) {
    try {
      fn(active);
    } catch (e) {
      console.error('[work] listener:', e);
    }
  }
}

// A handle for `kind`, or null while other work runs. `hold` is copied onto the handle (run,
// room, broadcast, view, …) for the flow's own use.
export function beginWork(kind, hold = {}) {
  if (active) return null;
  const handle = {
    ...hold,
    kind: String(kind),
    id: ++seq,
    startedAt: Date.now(),
    ended: false,
    end() {
      endWork(handle);
    },
  };
  active = handle;
  notify();
  return handle;
}

// Ends the handle; ending one that is not the running one (or twice) does nothing.
export function endWork(handle) {
  if (!handle || handle.ended) return;
  handle.ended = true;
  if (active === handle) {
    active = null;
    notify();
  }
}

// As beginWork, but a refusal shows the busy sentence (through `alert`, the notice by default): the
// running work's own (`busyText`, when it says what runs and how to stop it), else BUSY_TEXT.
export function beginOrRefuse(kind, hold = {}, alert = showAlert) {
  const running = active;
  const handle = beginWork(kind, hold);
  if (!handle) alert(busySentence(running), 'err');
  return handle;
}

// The sentence that refuses work beside `work` (the running work by default).
export function busySentence(work = active) {
  return work && typeof work.busyText === 'string' && work.busyText ? work.busyText : BUSY_TEXT;
}

// Runs fn(handle) as one piece of work: refused with the busy sentence while other work runs
// (answers undefined), the handle ended however fn ends.
export async function withWork(kind, fn, hold = {}, alert = showAlert) {
  const handle = beginOrRefuse(kind, hold, alert);
  if (!handle) return undefined;
  try {
    return await fn(handle);
  } finally {
    handle.end();
  }
}

// Work whose cards stand in the conversation (a step card, a reply card, the broadcast picker) and
// whose report lands there: while it runs, the conversation is neither emptied nor replaced.
const IN_CONVERSATION = new Set([
  WORK_KINDS.review,
  WORK_KINDS.oneClick,
  WORK_KINDS.pick,
  WORK_KINDS.lives,
  WORK_KINDS.resume,
]);

// Whether the conversation may be emptied or replaced ("新复盘", a history entry opened): not while
// work of the conversation runs, which refuses it with its busy sentence (through `alert`).
export function conversationFree(alert = showAlert) {
  if (!active || !IN_CONVERSATION.has(active.kind)) return true;
  alert(busySentence(active), 'err');
  return false;
}

// The running chat turn's stop. A chat turn is no work of the page (it refuses nothing), but what
// replaces the conversation ("新复盘", a history entry opened) ends it: the chat hands its stop
// here, so those reach it without importing the chat. The send is held while a turn runs, so
// there is at most one.
let chatTurnStop = null;

// Hands over the stop of the turn that starts; answers the function that lets it go at the turn's
// end (a later turn's stop stays).
export function holdChatTurn(stop) {
  chatTurnStop = stop;
  return () => {
    if (chatTurnStop === stop) chatTurnStop = null;
  };
}

// Stops the running chat turn, when there is one.
export function stopChatTurn() {
  chatTurnStop?.();
}

// The running work's handle, or null.
export function activeWork() {
  return active;
}

export function workBusy() {
  return active !== null;
}

// Calls fn(activeHandleOrNull) after every begin and end; answers the function that stops it.
export function onWorkChange(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// For tests: forget the running work (listeners stay with their page).
export function resetWork() {
  active = null;
  chatTurnStop = null;
  listeners.clear();
}

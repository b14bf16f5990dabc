// The clip workbench's task registry and its progress panel. Tasks stay in insertion order; the
// latest one is the current task and the one the panel shows. Every change calls the one change
// listener (the workbench sets `busy` and redraws).
import { invoke } from '../bridge.js';
import { clip, endAutoPilot, anyEditing } from './state.js';

export const STOP_LABELS = Object.freeze({ detect: '停止挑片', soft: '改为手动', sidecar: '停止' });
export const STOPPING_SOFT = '当前这条完成后停';
export const STOPPING = '正在停止…';
export const STOPPED_LABEL_SOFT = '当前条完成后停';

let seq = 0;
const tasks = [];
let timer = null;
let onChange = () => {};
let clock = () => Date.now();

export function setTaskListener(fn) {
  onChange = typeof fn === 'function' ? fn : () => {};
}

// For tests: a clock of their own.
export function setTaskClock(fn) {
  clock = typeof fn === 'function' ? fn : () => Date.now();
}

export function resetTasks() {
  seq = 0;
  tasks.length = 0;
  if (timer !== null) clearInterval(timer);
  timer = null;
  onChange = () => {};
  clock = () => Date.now();
}

function changed() {
  try {
    onChange();
  } catch (e) {
    console.error('[clip]', e);
  }
}

function startTimer() {
  if (timer !== null) clearInterval(timer);
  timer = setInterval(() => clip.ui.redrawProgress(), 1000);
}

export function clearProgressTimer() {
  if (timer !== null) clearInterval(timer);
  timer = null;
}

export function startTask(kind = '', msg = '', hint = '', onAbort = undefined) {
  seq += 1;
  const task = {
    id: seq,
    kind: kind || '',
    aborted: false,
    done: false,
    onAbort: typeof onAbort === 'function' ? onAbort : undefined,
    sidecarRun: false,
    prog: { kind: kind || '', msg: String(msg ?? ''), hint: String(hint ?? ''), pct: null, t0: clock(), stopped: false },
  };
  tasks.push(task);
  startTimer();
  changed();
  return task;
}

export function currentTask() {
  return tasks.length ? tasks[tasks.length - 1] : null;
}

export function taskAlive(task) {
  return !!task && tasks.includes(task) && !task.done && !task.aborted;
}

export function anyTask() {
  return tasks.length > 0;
}

// The picking flag, a task or a candidate's edit: every entry point refuses to start meanwhile.
export function isBusy() {
  return clip.picking || anyTask() || anyEditing(clip.S);
}

function clampPct(pct) {
  if (pct === null || pct === undefined) return null;
  const n = Number(pct);
  if (!Number.isFinite(n)) return null;
  return Math.max(0, Math.min(1, n));
}

export function updateTask(task, { msg, pct } = {}) {
  if (!task || !tasks.includes(task)) return;
  if (msg !== undefined && msg !== null) task.prog.msg = String(msg);
  if (pct !== undefined) task.prog.pct = clampPct(pct);
  if (task === currentTask()) clip.ui.redrawProgress();
}

export function updateCurrentTask(fields) {
  updateTask(currentTask(), fields);
}

export function finishTask(task) {
  if (!task) return;
  task.done = true;
  task.aborted = true;
  const i = tasks.indexOf(task);
  if (i >= 0) tasks.splice(i, 1);
  clearProgressTimer();
  if (tasks.length) startTimer();
  changed();
}

// Marks the current task stopped; its own operation notices and reports the stop.
export function stopCurrentTask() {
  const task = currentTask();
  if (!task || task.prog.stopped) return null;
  task.prog.stopped = true;
  task.aborted = true;
  task.prog.msg = task.kind === 'soft' ? STOPPING_SOFT : STOPPING;
  task.prog.hint = '';
  if (task.onAbort) {
    try {
      task.onAbort();
    } catch {
      // a failing abort hook changes nothing: the task is stopped either way
    }
  }
  changed();
  return task;
}

// A sidecar run on behalf of a task: the task is the run's stop signal, and while the run starts
// or runs the task may stop it through clip_stop.
// Runs are counted: the end of one run never hides another that is still going.
export async function runTaskSidecar(task, args, options = {}) {
  if (typeof clip.runSidecar !== 'function') throw new Error('剪辑进程没准备好');
  task.sidecarRuns = (task.sidecarRuns || 0) + 1;
  task.sidecarRun = true;
  try {
    return await clip.runSidecar(args, { ...options, signal: task });
  } finally {
    task.sidecarRuns -= 1;
    task.sidecarRun = task.sidecarRuns > 0;
  }
}

// The stop button. The native sidecar slot is shared by every workbench, so clip_stop is sent only
// while this task's own run is starting or running.
export function pressStop() {
  const task = stopCurrentTask();
  if (!task) return;
  if (task.kind === 'soft') endAutoPilot('user_takeover');
  if ((task.kind === 'sidecar' || task.kind === 'detect') && task.sidecarRun) {
    invoke('clip_stop', {}).catch(() => {});
  }
}

// "{s} 秒" below a minute, else "{m} 分" or "{m} 分 {s} 秒".
export function formatDuration(sec) {
  const total = Math.max(0, Math.round(Number(sec) || 0));
  if (total < 60) return `${total} 秒`;
  const m = Math.floor(total / 60);
  const s = total % 60;
  return s ? `${m} 分 ${s} 秒` : `${m} 分`;
}

// The panel's text line at a moment.
export function progressText(prog, now = clock()) {
  const elapsed = Math.max(0, Math.floor((now - prog.t0) / 1000));
  let text = `${prog.msg} · 已等 ${formatDuration(elapsed)}`;
  if (prog.pct !== null && prog.pct !== undefined && prog.pct >= 0.06) {
    text += `，预计还需约 ${formatDuration(elapsed / prog.pct - elapsed)}`;
  } else if (prog.hint) {
    text += `（${prog.hint}）`;
  }
  return text;
}

// Draws the panel into its element (id clipWait): hidden without a task.
export function renderProgress(box) {
  if (!box) return;
  const task = currentTask();
  if (!task) {
    box.classList.add('hidden');
    box.replaceChildren();
    return;
  }
  box.classList.remove('hidden');
  const doc = box.ownerDocument;
  let bar = box.querySelector('#clipWaitBar');
  let text = box.querySelector('.cl-wait-text');
  let button = box.querySelector('.cl-wait-stop');
  if (!bar || box.dataset.task !== String(task.id)) {
    box.replaceChildren();
    box.dataset.task = String(task.id);
    const track = doc.createElement('div');
    track.className = 'cl-bar';
    bar = doc.createElement('div');
    bar.id = 'clipWaitBar';
    bar.className = 'cl-bar-fill';
    track.appendChild(bar);
    const row = doc.createElement('div');
    row.className = 'cl-wait-row';
    text = doc.createElement('span');
    text.className = 'cl-wait-text';
    row.appendChild(text);
    button = null;
    if (STOP_LABELS[task.kind]) {
      button = doc.createElement('button');
      button.type = 'button';
      button.className = 'btn ghost small cl-wait-stop';
      button.addEventListener('click', pressStop);
      row.appendChild(button);
    }
    box.append(track, row);
  }
  const pct = task.prog.pct;
  if (pct === null || pct === undefined) {
    bar.classList.add('indet');
    bar.style.width = '';
  } else {
    bar.classList.remove('indet');
    bar.style.width = `${Math.max(0.02, Math.min(1, pct)) * 100}%`;
  }
  text.textContent = progressText(task.prog);
  if (button) {
    button.disabled = task.prog.stopped;
    button.textContent = task.prog.stopped ? (task.kind === 'soft' ? STOPPED_LABEL_SOFT : STOPPING) : STOP_LABELS[task.kind];
  }
}

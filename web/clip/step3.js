// Step 3 of the clip workbench (出片): the render row, the edit list's videos with their caption
// editor and the deliveries panel; and the binding of the editing room and the render step to the
// workbench's state, tasks and host (the same shape as step 2's binding of the selection flow).
// Step 2's adopt and drop buttons and the one-click chain reach the editing room through the
// hooks this module registers.
import { invoke } from '../bridge.js';
import { injectStyle } from '../core/dom.js';
import { journalLog } from '../core/records.js';
import { clip, logClip, alertClip, endAutoPilot } from './state.js';
import { startTask, updateTask, finishTask, taskAlive, isBusy, anyTask, runTaskSidecar } from './tasks.js';
import { progressPanel, BUSY_TEXT } from './workbench.js';
import { ensureBatchDir } from './batches.js';
import { adoptCandidate, autoAdoptAll, rebuildEditList } from './editing.js';
import { renderBatch, enterRenderStep, openFolder, renderButtonLabel, RENDER_HINT, RENDER_HELD_HINT, skippedForOutputs, showOutcome } from './render.js';
import { drawVideoList, refreshVideoList, drawDeliveries, showDeliveries, captionsSavedEffects } from './edit_view.js';

const STEP3_CSS = `
.cl-render-row{display:flex;align-items:center;gap:10px;flex-wrap:wrap}
.cl-render-row .hint{font-size:12px;color:var(--text-muted)}
.clip-status{margin-top:8px;font-size:13px}
.clip-status.err{color:var(--block)}
.clip-status.ok{color:var(--pass)}
.clip-videos{display:flex;flex-direction:column;gap:8px;margin-top:10px}
.clip-video{padding:10px 12px;border:1px solid var(--border-default);border-radius:var(--radius);background:var(--panel);font-size:13px;color:var(--text-secondary)}
.clip-video-file{font-weight:600;color:var(--text-primary)}
.clip-deliveries{margin-top:10px}
.clip-output{display:flex;gap:8px;align-items:center;flex-wrap:wrap;font-size:13px;padding:4px 0}
.clip-output-part.err{color:var(--block)}
.clip-log-line{flex-basis:100%;font-size:12px;color:var(--text-muted);overflow-wrap:anywhere}
.clip-output-foot{margin-top:6px;display:flex;gap:10px;align-items:center;flex-wrap:wrap}
`;

let openId = null;
// the state object step 3 was last entered with (a redraw of the same step starts nothing)
let entered = null;

const byId = (id) => document.getElementById(id);

function setStatus(text, kind = '') {
  const line = byId('clipRenderStatus');
  if (!line) return;
  line.className = 'clip-status' + (kind ? ' ' + kind : '');
  line.textContent = text || '';
}

function setErrorActions(actions) {
  const box = byId('clipRenderActions');
  if (!box) return;
  box.replaceChildren();
  let buttons = 0;
  for (const a of Array.isArray(actions) ? actions : []) {
    if (typeof a.onClick !== 'function' && typeof a.run !== 'function') {
      // a note (the last log lines) is a line, not a button
      const line = document.createElement('div');
      line.className = 'clip-log-line';
      line.textContent = a.text ?? a.label ?? '';
      box.appendChild(line);
      continue;
    }
    const b = document.createElement('button');
    b.type = 'button';
    // the first action is the one the seller most likely wants; the others are quieter
    b.className = buttons++ === 0 ? 'btn small' : 'btn ghost small';
    b.textContent = a.label ?? a.text ?? '';
    if (typeof a.onClick === 'function') b.addEventListener('click', () => a.onClick());
    else if (typeof a.run === 'function') b.addEventListener('click', () => a.run());
    box.appendChild(b);
  }
}

function setRenderButton(disabled, label) {
  const b = byId('clipRender');
  if (!b) return;
  b.disabled = !!disabled;
  if (label) b.textContent = label;
}

function redrawVideos() {
  const box = byId('clipVideos');
  if (box) drawVideoList(box, clip.S, videoUi());
}

// The names and product lines the render gives, put into the rows on screen.
function refreshVideos() {
  const box = byId('clipVideos');
  if (box) refreshVideoList(box, clip.S, videoUi());
}

function videoUi() {
  return {
    openId,
    setOpen(id) {
      openId = id;
      redrawVideos();
    },
    onSaved() {
      captionsSavedEffects(clip.S, logClip, setStatus);
    },
  };
}

// The workbench as the editing room and the render step see it.
export function editingBinding() {
  return {
    get state() {
      return clip.S;
    },
    get clipDir() {
      return clip.rootPath;
    },
    call: (prompt, options) => clip.host.callLLMStream(prompt, options),
    // a run made for a live task (options.task) belongs to it: its stop button stops the run; any
    // other run (opening a folder) leaves the task's own run alone
    runSidecar: async (args, options = {}) => {
      const { task, ...rest } = options;
      if (task && taskAlive(task)) return runTaskSidecar(task, args, rest);
      if (typeof clip.runSidecar !== 'function') throw new Error('剪辑进程没准备好');
      return clip.runSidecar(args, rest);
    },
    invoke,
    isBusy,
    isPicking: () => clip.picking,
    goStep: (n) => clip.ui.goStep(n),
    // drawn against the folders already in the clip folder (a taken name is drawn again)
    fixBatchDir: (s = clip.S) => ensureBatchDir(s),
    setRenderButton,
    startTask,
    updateTask,
    finishTask,
    taskAlive,
    showAlert: alertClip,
    setStatus,
    setErrorActions,
    showDeliveries(view) {
      const box = byId('clipDeliveries');
      if (box) drawDeliveries(box, view, () => openFolder(this, clip.S.deliveryDir));
    },
    logEvent: logClip,
    journalLog,
    chainOn: () => clip.S.autoPilot,
    endChain: (reason) => {
      if (reason) endAutoPilot(reason);
      else clip.S.autoPilot = false;
    },
    redraw: () => clip.ui.redraw(),
    redrawStepper: () => clip.ui.redrawStepper(),
    redrawVideos,
    refreshVideos,
    // step 3 is what the seller sees: the workbench is open on it
    onScreen: () => clip.S.step === 3 && !!byId('clipRenderStatus') && !byId('mdlClip')?.classList.contains('hidden'),
  };
}

function manualRender() {
  if (anyTask()) {
    alertClip(BUSY_TEXT, 'err');
    return;
  }
  endAutoPilot('manual_render');
  renderBatch(editingBinding()).catch((e) => console.error('[clip]', e));
}

// The step's body; entering it rebuilds the edit list or starts the render as the batch asks.
export function renderStep3(body) {
  const s = clip.S;
  const doc = body.ownerDocument;
  injectStyle('clipRenderStyle', STEP3_CSS);
  const row = doc.createElement('div');
  row.className = 'cl-render-row';
  const render = doc.createElement('button');
  render.type = 'button';
  render.id = 'clipRender';
  render.className = 'btn';
  render.textContent = renderButtonLabel(s);
  render.disabled = isBusy();
  render.addEventListener('click', manualRender);
  const hint = doc.createElement('span');
  hint.className = 'hint';
  hint.id = 'clipRenderHint';
  hint.textContent = s.renderOutcome ? RENDER_HELD_HINT : RENDER_HINT;
  row.append(render, hint);
  const part = (id, className) => {
    const d = doc.createElement('div');
    d.id = id;
    d.className = className;
    return d;
  };
  const deliveries = part('clipDeliveries', 'clip-deliveries');
  const status = part('clipRenderStatus', 'clip-status');
  const actions = part('clipRenderActions', 'cl-row');
  const videos = part('clipVideos', 'clip-videos');
  body.append(row, status, actions, progressPanel(doc), videos, deliveries);

  if (entered === s) {
    // a redraw of the same step: draw what is there, start nothing
    redrawVideos();
    if (s.outputs.length) showDeliveries(editingBinding(), deliveries, s.outputs, skippedForOutputs(s));
    showOutcome(editingBinding(), s);
    return;
  }
  entered = s;
  const state = s;
  setTimeout(() => {
    if (clip.S !== state || state.step !== 3) return;
    // the step may have been drawn while a resume still held the picking flag
    setRenderButton(isBusy(), renderButtonLabel(state));
    const wb = editingBinding();
    enterRenderStep(wb, () => rebuildEditList(wb)).catch((e) => console.error('[clip]', e));
  }, 0);
}


// Leaving step 3 (or a new source) lets the next entry rebuild and render again.
export function resetStep3() {
  entered = null;
  openId = null;
}

// The workbench hooks of step 3 and of the editing room.
export function step3Hooks() {
  return {
    renderStep3,
    adoptCandidate: (c) => adoptCandidate(editingBinding(), c),
    rebuildEditList: () => rebuildEditList(editingBinding()),
    autoAdoptAll: () => autoAdoptAll(editingBinding()),
    closeCaptionEditor: () => {
      openId = null;
    },
  };
}

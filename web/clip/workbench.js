// The clip workbench's modal: set-up, the stepper and its guards, the footer, step 1's source form,
// choosing the source and the one-click chain. Steps 2 and 3 are drawn by the selection and editing
// modules through clip.hooks; every draw here reads clip.S afresh.
import { invoke, listen } from '../bridge.js';
import { byId, injectStyle } from '../core/dom.js';
import { makeSidecarRunner } from '../sidecar/run_client.js';
import { bindRuntimeLog, showEnvRow } from '../sidecar/env_row.js';
import {
  clip,
  createClipState,
  STEP_NAMES,
  ENGINES,
  stepDone,
  stepGuard,
  anyEditing,
  endAutoPilot,
  logClip,
  alertClip,
  firstStepForwardLabel,
} from './state.js';
import { setTaskListener, anyTask, isBusy, renderProgress, clearProgressTimer } from './tasks.js';
import { CLIP_CSS, CLIP_WS_CSS } from './style.js';
import { transcribeSource, renderGlossaryFold, placeConfirmation } from './transcribe.js';
import { toggleBatchBox } from './batches.js';
import { bindKnowledge, loadKnowledgeFile, toggleKnowledgeBox, updateKnowledgeHint, onKnowledgeDrop, carryKnowledgeBox, restoreKnowledgeBox } from './knowledge.js';

export const NOT_LOADED_TEXT = '剪辑工作台没加载起来——重启客户端试试；还不行就点工作台里的「环境检查」。';
export const BUSY_PICK_TEXT = '当前任务还在处理，完成或停止后再选新录屏';
export const BUSY_TEXT = '有任务在跑，稍等';
export const PICK_FAILED_TEXT = '选择文件没成功，也可以把路径直接告诉岚舟';
export const EXIT_NO_RESULT_TEXT =
  '剪辑进程异常收尾（没等到结果就退出了）。上方「环境」栏全绿时直接重试即可；反复出现请带「设置→诊断」的 event_log 找开发';
export const SOURCE_EXTENSIONS = Object.freeze(['mp4', 'mkv', 'mov', 'flv', 'wav', 'mp3']);

export function exitText(code) {
  if (Number(code) === 0) return EXIT_NO_RESULT_TEXT;
  return `剪辑进程提前退出（code ${code}）。上方「环境」栏缺项就点「一键配齐」；环境全绿则多为任务被中断，直接重试`;
}

let documentBound = false;

// For tests.
export function resetWorkbench() {
  documentBound = false;
  drawnFor = null;
  enteringStep = false;
}

export function initClip(host) {
  clip.host = host || null;
  bindRuntimeLog({ showAlert: (t, k) => alertClip(t, k), logEvent: (n, f) => logClip(n, f) });
  bindKnowledge({
    getS: () => clip.S,
    getD: () => clip.host,
    openFileDialog: (opts) => invoke('plugin:dialog|open', opts),
  });
  clip.runSidecar = makeSidecarRunner({
    invoke,
    listen,
    onFault: (name, error) => logClip(name, { err: String((error && error.message) || error).slice(0, 160) }),
    exitMsg: exitText,
  });
  clip.ui.redraw = redraw;
  clip.ui.redrawStepper = () => {
    drawStepper();
    drawGuard();
  };
  clip.ui.redrawProgress = () => renderProgress(byId('clipWait'));
  clip.ui.goStep = goStep;
  clip.ui.setStep = setStep;
  setTaskListener(() => {
    clip.S.busy = anyTask();
    renderProgress(byId('clipWait'));
    // a task's end may finish a step (a render's outputs)
    drawStepper();
    drawGuard();
    drawFoot();
  });
  buildModal();
  clip.initialized = true;
  invoke('clip_root', {}).then(
    (root) => {
      if (typeof root === 'string') clip.rootPath = root;
    },
    () => {},
  );
  loadKnowledgeFile();
  Promise.resolve()
    .then(() => listen('drag-drop', onKnowledgeDrop))
    .catch(() => {});
}

function buildModal() {
  const modal = byId('mdlClip');
  if (!modal) return;
  injectStyle('clipStyle', CLIP_CSS);
  const doc = modal.ownerDocument;
  const box = doc.createElement('div');
  box.className = 'modal-box modal-clip';
  const head = doc.createElement('div');
  head.className = 'cl-head';
  const title = doc.createElement('div');
  title.className = 'cl-title';
  const name = doc.createElement('b');
  name.textContent = '岚舟剪辑 ';
  const sub = doc.createElement('span');
  sub.className = 'cl-sub';
  sub.textContent = '直播录屏 → 竖屏切片';
  title.append(name, sub);
  const close = doc.createElement('button');
  close.type = 'button';
  close.className = 'cl-x';
  close.title = '关闭';
  close.setAttribute('aria-label', '关闭');
  close.textContent = '×';
  close.addEventListener('click', () => closeClip());
  head.append(title, close);
  const stepper = doc.createElement('div');
  stepper.id = 'clStepper';
  stepper.className = 'cl-stepper';
  const guard = doc.createElement('div');
  guard.id = 'clipGuard';
  guard.className = 'cl-guard';
  const body = doc.createElement('div');
  body.id = 'clBody';
  body.className = 'cl-body';
  const foot = doc.createElement('div');
  foot.id = 'clFoot';
  foot.className = 'cl-foot';
  box.append(head, stepper, guard, body, foot);
  modal.replaceChildren(box);
  if (!documentBound) {
    documentBound = true;
    // Escape is the page's rule for the top dialog; a press on the backdrop itself closes too.
    // (not in workspace mode, whatever order the engine runs the listeners at the target in)
    modal.addEventListener('mousedown', (e) => {
      if (e.target === modal && !doc.body.classList.contains('ws-clip')) closeClip();
    });
  }
  redraw();
}

function closeClip() {
  const host = clip.host;
  if (host && typeof host.closeModal === 'function') host.closeModal('mdlClip');
  else byId('mdlClip')?.classList.add('hidden');
}

export function openClipWorkbench() {
  if (!clip.initialized) {
    window.alert(NOT_LOADED_TEXT);
    return;
  }
  openClipModal();
}

function openClipModal() {
  const host = clip.host;
  if (host && typeof host.openModal === 'function') host.openModal('mdlClip');
  else byId('mdlClip')?.classList.remove('hidden');
  // the runtime row draws into the element shown last (the remix workbench's, once it was built):
  // the first step shows it again here
  const envRow = byId('clipEnvRow');
  if (envRow) showEnvRow(envRow).catch(() => {});
  logClip('clip_opened', {});
}

// Workspace mode: the workbench fills the page beside the sidebar instead of floating over it.
export function initClipWorkspace() {
  const modal = byId('mdlClip');
  if (!modal) return;
  injectStyle('clipWsStyle', CLIP_WS_CSS);
  const doc = modal.ownerDocument;
  const sync = () => doc.body.classList.toggle('ws-clip', !modal.classList.contains('hidden'));
  const Observer = doc.defaultView && doc.defaultView.MutationObserver;
  if (Observer) new Observer(sync).observe(modal, { attributes: true, attributeFilter: ['class'] });
  sync();
  for (const id of ['btnNewChat', 'btnRemix', 'btnStudio', 'sideHist']) {
    const node = byId(id);
    if (node) node.addEventListener('click', () => closeClip());
  }
  // In the workspace a press on the backdrop does not close the workbench.
  modal.addEventListener(
    'mousedown',
    (e) => {
      if (e.target === modal && doc.body.classList.contains('ws-clip')) e.stopImmediatePropagation();
    },
    true,
  );
}

// --- drawing ----------------------------------------------------------------------------------

export function redraw() {
  drawStepper();
  drawGuard();
  drawBody();
  drawFoot();
}

function drawStepper() {
  const stepper = byId('clStepper');
  if (!stepper) return;
  const s = clip.S;
  const doc = stepper.ownerDocument;
  stepper.replaceChildren();
  STEP_NAMES.forEach((name, i) => {
    const n = i + 1;
    const guard = stepGuard(s, n);
    const done = stepDone(s, n);
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'cl-step' + (s.step === n ? ' cur' : '') + (done ? ' done' : '');
    b.disabled = guard !== '' && s.step !== n;
    b.title = guard || `第 ${n} 步 · ${name}`;
    const num = doc.createElement('span');
    num.className = 'n';
    num.textContent = done ? '✓' : String(n);
    const label = doc.createElement('span');
    label.textContent = name;
    b.append(num, label);
    b.addEventListener('click', () => {
      endAutoPilot('stepper_jump');
      goStep(n);
    });
    stepper.appendChild(b);
  });
}

// The guard line's text for the current state.
export function guardLineText(s = clip.S) {
  if (s.step === 1) {
    if (!s.srcPath) return `选好录屏文件，点「${firstStepForwardLabel(s)}」——转写和挑片自动接力`;
    if (s.transcript.length === 0) return `点「${firstStepForwardLabel(s)}」开始转写，成了自动挑切片`;
    return '';
  }
  if (s.busy || s.step >= STEP_NAMES.length) return '';
  const guard = stepGuard(s, s.step + 1);
  return guard ? `⚠ ${guard}——补上就能进下一步` : '';
}

function drawGuard() {
  const line = byId('clipGuard');
  if (!line) return;
  const text = guardLineText();
  line.textContent = text;
  line.classList.toggle('hidden', text === '');
}

function button(doc, label, cls, onClick, id) {
  const b = doc.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = label;
  if (id) b.id = id;
  b.addEventListener('click', onClick);
  return b;
}

function drawFoot() {
  const foot = byId('clFoot');
  if (!foot) return;
  const s = clip.S;
  const doc = foot.ownerDocument;
  foot.replaceChildren();
  foot.appendChild(button(doc, '剪新录屏', 'btn ghost', () => pickSource(true), 'clipNewSource'));
  const spacer = doc.createElement('span');
  spacer.className = 'cl-spacer';
  foot.appendChild(spacer);
  if (s.step >= 2) {
    foot.appendChild(
      button(doc, '上一步', 'btn ghost', () => {
        endAutoPilot('back_button');
        goStep(clip.S.step - 1);
      }),
    );
  }
  if (s.step === 1) {
    const fwd = button(doc, firstStepForwardLabel(s), 'btn', () => startAutoPilot(), 'clipForward');
    fwd.disabled = s.busy;
    foot.appendChild(fwd);
  } else if (s.step === 2) {
    foot.appendChild(
      button(
        doc,
        `下一步 · ${STEP_NAMES[2]}`,
        'btn',
        () => {
          endAutoPilot('next_manual');
          goStep(3);
        },
        'clipForward',
      ),
    );
  }
}

// The state and step the body was last drawn for: a draw for another step (or a new state) enters
// that step, any other draw only redraws it.
let drawnFor = null;
let enteringStep = false;

// Whether the body being drawn enters its step (true) or redraws the step already shown (false).
export function stepEntered() {
  return enteringStep;
}

function drawBody() {
  const body = byId('clBody');
  if (!body) return;
  const s = clip.S;
  enteringStep = !drawnFor || drawnFor.state !== s || drawnFor.step !== s.step;
  drawnFor = { state: s, step: s.step };
  carryKnowledgeBox();
  body.replaceChildren();
  const foot = byId('clFoot');
  if (s.step === 1) drawSourceStep(body);
  else {
    const hook = s.step === 2 ? clip.hooks.renderStep2 : clip.hooks.renderStep3;
    if (typeof hook === 'function') {
      try {
        hook(body, foot);
      } catch (e) {
        console.error('[clip]', e);
      }
    }
    if (!byId('clipWait')) {
      const wait = body.ownerDocument.createElement('div');
      wait.id = 'clipWait';
      wait.className = 'cl-wait hidden';
      body.appendChild(wait);
    }
  }
  renderProgress(byId('clipWait'));
  // a question the running transcription still waits on stays on screen
  placeConfirmation();
}

// The progress panel's element for a step body drawn by another module.
export function progressPanel(doc = document) {
  const wait = doc.createElement('div');
  wait.id = 'clipWait';
  wait.className = 'cl-wait hidden';
  return wait;
}

// Moves to step n: backwards always, forwards only past the guard.
export function goStep(n) {
  const s = clip.S;
  if (!Number.isInteger(n) || n < 1 || n > STEP_NAMES.length) return false;
  if (n > s.step) {
    const guard = stepGuard(s, n);
    if (guard) {
      alertClip(`${guard}——先完成当前步`, 'err');
      return false;
    }
  }
  setStep(n);
  return true;
}

// Moves to step n without a guard (the chain's own moves).
export function setStep(n) {
  clip.S.step = n;
  redraw();
}

function drawSourceStep(body) {
  const s = clip.S;
  const doc = body.ownerDocument;
  const row = doc.createElement('div');
  row.className = 'cl-row';
  row.append(
    button(doc, '选择录屏文件', 'btn', () => pickSource(false), 'clipPick'),
    button(doc, '继续以前的批次', 'btn ghost', () => toggleBatchBox(), 'clipResumeToggle'),
  );
  const file = doc.createElement('div');
  file.className = 'cl-file';
  file.id = 'clipFileLine';
  if (s.srcPath) {
    const name = doc.createElement('b');
    name.textContent = s.srcName;
    const path = doc.createElement('span');
    path.className = 'cl-dim';
    path.textContent = `（${s.srcPath}）`;
    file.append(name, path);
  } else {
    file.classList.add('cl-dim');
    file.textContent = '还没选文件（mp4 / mkv / mov / flv / wav）';
  }
  const batchBox = doc.createElement('div');
  batchBox.id = 'clipBatchBox';
  batchBox.className = 'cl-batches hidden';

  const fields = doc.createElement('div');
  fields.className = 'cl-fields';
  const productLabel = doc.createElement('label');
  productLabel.className = 'f';
  productLabel.textContent = '产品名';
  productLabel.htmlFor = 'clipProduct';
  const product = doc.createElement('input');
  product.id = 'clipProduct';
  product.type = 'text';
  product.placeholder = '可选产品提示；最终文件名按每条实际内容识别';
  product.value = s.product;
  product.addEventListener('input', () => {
    clip.S.product = product.value;
  });
  const engineLabel = doc.createElement('label');
  engineLabel.className = 'f';
  engineLabel.textContent = '转写引擎（本地模型）';
  engineLabel.htmlFor = 'clipEngine';
  const engine = doc.createElement('select');
  engine.id = 'clipEngine';
  engine.title = '转写引擎（本地模型）';
  for (const [value, label] of [
    ['paraformer', '均衡（更准，慢一些）'],
    ['sensevoice', '快速（更快，略粗）'],
  ]) {
    const opt = doc.createElement('option');
    opt.value = value;
    opt.textContent = label;
    engine.appendChild(opt);
  }
  engine.value = s.engine;
  engine.addEventListener('change', () => {
    if (ENGINES.includes(engine.value)) clip.S.engine = engine.value;
  });
  const productCol = doc.createElement('div');
  productCol.append(productLabel, product);
  const engineCol = doc.createElement('div');
  engineCol.append(engineLabel, engine);
  fields.append(productCol, engineCol);

  const tools = doc.createElement('div');
  tools.className = 'cl-row';
  const envRow = doc.createElement('div');
  envRow.id = 'clipEnvRow';
  tools.appendChild(button(doc, '环境检查', 'btn ghost small', () => showEnvRow(byId('clipEnvRow'), { refresh: true, open: true }), 'clipEnvCheck'));
  if (s.transcript.length > 0) {
    tools.appendChild(button(doc, '重新转写', 'btn ghost small', () => transcribeSource(false), 'clipRetranscribe'));
  }
  const wait = progressPanel(doc);
  const status = doc.createElement('div');
  status.id = 'clipTStatus';
  status.className = 'cl-status';
  if (s.transcript.length > 0) {
    status.textContent = `已转写 ${s.transcript.length} 段——可以直接点「${firstStepForwardLabel(s)}」，或换热词/引擎后「重新转写」`;
  }

  const folds = doc.createElement('div');
  folds.className = 'cl-folds';
  const gloss = renderGlossaryFold(doc);
  const kbRow = doc.createElement('div');
  kbRow.className = 'cl-fold-row';
  const kbToggle = button(doc, '商品知识库（AI 选片时参考）', 'cl-fold', () => toggleKnowledgeBox(), 'clipKbToggle');
  const kbHint = doc.createElement('span');
  kbHint.id = 'clipKbHint';
  kbHint.className = 'cl-dim';
  kbRow.append(kbToggle, kbHint);
  const kbBox = doc.createElement('div');
  kbBox.id = 'clipKbBox';
  kbBox.className = 'cl-kb hidden';
  folds.append(gloss, kbRow, kbBox);

  body.append(row, file, batchBox, fields, tools, envRow, wait, status, folds);
  restoreKnowledgeBox();
  updateKnowledgeHint();
  showEnvRow(envRow).catch(() => {});
}

// --- choosing the source ----------------------------------------------------------------------

// A fresh state for the path: the chain ends, the caption editor closes, the file names go.
export function resetForSource(path) {
  endAutoPilot('new_source');
  clearProgressTimer();
  clip.S = createClipState(clip.S, path);
  clip.captionVideoId = null;
  if (typeof clip.hooks.closeCaptionEditor === 'function') {
    try {
      clip.hooks.closeCaptionEditor();
    } catch (e) {
      console.error('[clip]', e);
    }
  }
  clip.fileNames = new Set();
  redraw();
}

// The open-file dialog for a recording; answers whether a file was chosen.
export async function pickSource(forceReset = false) {
  if (isBusy()) {
    alertClip(BUSY_PICK_TEXT, 'err');
    return false;
  }
  clip.picking = true;
  try {
    let chosen;
    try {
      chosen = await invoke('plugin:dialog|open', {
        multiple: false,
        title: '选择直播录屏或音频',
        filters: [{ name: '视频/音频', extensions: [...SOURCE_EXTENSIONS] }],
      });
    } catch {
      alertClip(PICK_FAILED_TEXT, 'err');
      return false;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path !== 'string' || path === '') return false;
    if (anyTask() || anyEditing(clip.S)) {
      alertClip(BUSY_PICK_TEXT, 'err');
      return false;
    }
    if (forceReset || path !== clip.S.srcPath) resetForSource(path);
    logClip('clip_source_picked', { src: clip.S.srcName.slice(0, 80) });
    redraw();
    return true;
  } finally {
    clip.picking = false;
  }
}

// --- the one-click chain ----------------------------------------------------------------------

export async function startAutoPilot() {
  if (isBusy()) {
    alertClip(BUSY_TEXT, 'err');
    return false;
  }
  if (!clip.S.srcPath) {
    const chosen = await pickSource(false);
    if (!chosen) return false;
  }
  const s = clip.S;
  s.autoPilot = true;
  logClip('clip_autopilot_start', { src: s.srcName.slice(0, 80), cached: s.transcript.length > 0 });
  if (s.transcript.length === 0) {
    const ok = await transcribeSource(true);
    if (!ok || clip.S !== s || s.step !== 1) {
      if (clip.S === s) s.autoPilot = false;
      return false;
    }
  }
  if (!s.autoPilot) return false;
  if (s.candidates.length > 0) {
    setStep(2);
    if (typeof clip.hooks.autoAdoptAll === 'function') await clip.hooks.autoAdoptAll();
  } else {
    // step 2 starts the selection by itself when auto-pick is on
    setStep(2);
  }
  return true;
}

// The automation hook: runs the whole chain on a file; answers at once.
export function clipAutoPilot(srcPath) {
  if (!clip.initialized) return { ok: false, err: 'clip module not initialized' };
  if (isBusy()) return { ok: false, err: 'busy' };
  if (!srcPath) return { ok: false, err: 'no srcPath' };
  if (String(srcPath) !== clip.S.srcPath) resetForSource(String(srcPath));
  openClipModal();
  startAutoPilot().catch((e) => console.error('[clip]', e));
  return { ok: true };
}

// Step 2 of the clip workbench: the selection row (button, auto-pick switch, vision check box and
// hints), the failure panel, the candidate cards and the cost note, and the binding of the
// selection flow to the workbench's state, tasks and host.
import { invoke } from '../bridge.js';
import { injectStyle } from '../core/dom.js';
import { KEYS, setItem, readClipAutopick, readClipCostNoteSeen, readMmSelect } from '../core/storage.js';
import { modelSettings, presetRow } from '../review/gateway.js';
import { clip, logClip, alertClip, endAutoPilot, clearResults, mss, anyEditing } from './state.js';
import { startTask, updateTask, finishTask, taskAlive, isBusy, anyTask, runTaskSidecar } from './tasks.js';
import { progressPanel, stepEntered, BUSY_TEXT } from './workbench.js';
import { detectCandidates } from './detect.js';
import { editStatusText } from './editing.js';
import { EMPTY_PANEL_TEXT, QUOTA_PANEL_TEXT, costNoteText } from './selection.js';

export const ADOPT_WHILE_RUNNING = '一键出片正在跑——点进度条上的「改为手动」可接管';
export const EMPTY_LIST_TEXT = '（还没有候选，点上面「AI 挑切片」）';
export const AUTOPICK_TITLE = '进到这一步是否自动开始挑片（不花额外钱，只影响是否自动调用）';
export const VISION_TITLE = '先把录屏抽成关键帧让视觉模型逐帧看画面，再连同逐字稿一起挑片（要多花一些额度，失败自动退回纯文字）';
export const VISION_HINT_ON = '多模态选片会多花一些额度：约每 15 分钟录播 ~9 万 token（走你的 Key）；没成会自动退回纯文字挑片';
export const VISION_HINT_NO_KEY = '要用你自己的大模型 Key 才能开（设置 → AI 模型里配）；不勾也完全能用——纯文字挑片';

// The user's own key and the base it was configured for (the preset's when the base is empty):
// the vision run gets exactly these, so the key only goes where the settings send it.
export function ownModelKey() {
  const s = modelSettings();
  const apiKey = String(s.apiKey ?? '').trim();
  if (!apiKey) return null;
  return { apiKey, base: String(s.base || presetRow(s.preset).base).trim() };
}

// New candidates: the candidate counter moves on and every result goes.
export function setCandidates(list) {
  const s = clip.S;
  s.candidates = Array.isArray(list) ? list : [];
  s.candidatesVer += 1;
  clearResults(s);
  clip.fileNames = new Set();
}

function hook(name, ...args) {
  const fn = clip.hooks[name];
  return typeof fn === 'function' ? fn(...args) : undefined;
}

// The workbench as the selection flow sees it.
export function selectionBinding() {
  return {
    get state() {
      return clip.S;
    },
    call: (prompt, options) => clip.host.callLLMStream(prompt, options),
    runSidecar: (args, options) => runTaskSidecar(options.signal, args, options),
    invoke,
    startTask,
    updateTask,
    finishTask,
    taskAlive,
    isBusy,
    setCandidates,
    logEvent: logClip,
    showAlert: alertClip,
    ownKey: ownModelKey,
    redraw: () => clip.ui.redraw(),
    setHint: (text) => {
      found = { state: clip.S, ver: clip.S.candidatesVer, text: String(text) };
      const hint = document.getElementById('clipDetectHint');
      if (hint) hint.textContent = text;
    },
    chainOn: () => clip.S.autoPilot,
    endChain: (reason) => {
      if (reason) endAutoPilot(reason);
      else clip.S.autoPilot = false;
    },
    afterAutoDetect: async () => {
      await hook('autoAdoptAll');
    },
  };
}

export function runSelection(auto = false) {
  return detectCandidates(selectionBinding(), auto);
}

function manualSelection() {
  endAutoPilot('manual_detect');
  return runSelection(false);
}

// --- drawing ---

function el(doc, tag, cls, text) {
  const e = doc.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(doc, label, cls, onClick, id) {
  const b = el(doc, 'button', cls, label);
  b.type = 'button';
  if (id) b.id = id;
  b.addEventListener('click', onClick);
  return b;
}

// The selection's own hint for the candidates it set ({state, ver, text}): it outlives the redraws
// that follow the selection, until the candidates change.
let found = null;

export function selectionHintText(s = clip.S) {
  if (found && found.state === s && found.ver === s.candidatesVer && s.candidates.length) return found.text;
  if (s.candidates.length) return '点「采纳」挑中的，然后「下一步 · 出片」';
  return readClipAutopick() ? '按内容完整性挑选候选段，采纳后才进出片' : '自动挑片已关——点「AI 挑切片」手动开始';
}

function visionHint(key, ticked) {
  if (!key) return VISION_HINT_NO_KEY;
  return ticked ? VISION_HINT_ON : '';
}

function drawRow(doc, s) {
  const row = el(doc, 'div', 'cl-row cl-detect-row');
  const detect = button(doc, s.candidates.length ? '重新挑一批' : 'AI 挑切片', 'btn', () => manualSelection(), 'clipDetect');
  detect.disabled = s.busy;
  const autopick = button(doc, `自动挑片：${readClipAutopick() ? '开' : '关'}`, 'btn ghost small', () => {
    const on = !readClipAutopick();
    setItem(KEYS.clipAutopick, on ? '1' : '0');
    logClip('clip_autopick_toggled', { on });
    clip.ui.redraw();
  }, 'clipAutopick');
  autopick.title = AUTOPICK_TITLE;
  const key = ownModelKey();
  const label = el(doc, 'label', 'cl-check');
  label.title = VISION_TITLE;
  const box = doc.createElement('input');
  box.type = 'checkbox';
  box.id = 'clipMmSelect';
  box.disabled = !key;
  box.checked = !!key && readMmSelect();
  const hint = el(doc, 'span', 'cl-dim', visionHint(key, box.checked));
  hint.id = 'clipMmHint';
  box.addEventListener('change', () => {
    setItem(KEYS.mmSelect, box.checked ? '1' : '0');
    logClip('clip_mm_toggled', { on: box.checked });
    hint.textContent = visionHint(ownModelKey(), box.checked);
  });
  label.append(box, doc.createTextNode('看画面选片'));
  const sel = el(doc, 'span', 'cl-dim', selectionHintText(s));
  sel.id = 'clipDetectHint';
  row.append(detect, autopick, label, hint, sel);
  return row;
}

function drawFailure(doc, s) {
  const panel = el(doc, 'div', 'cl-fail');
  panel.id = 'clipDetectFail';
  const text = s.detectFailMsg === 'empty' ? EMPTY_PANEL_TEXT : s.detectFailKind === 'quota' ? QUOTA_PANEL_TEXT : s.detectFailText;
  panel.appendChild(el(doc, 'div', 'cl-status err', text));
  if (s.detectFailKind !== 'quota') panel.appendChild(button(doc, '再试一次', 'btn small', () => manualSelection(), 'clipDetectRetry'));
  return panel;
}

// Why the candidates cannot be changed now (a task or a candidate's edit runs), or the empty text.
// Adopting, dropping and retitling all wait: the edit list they change belongs to the running work.
function editRefusal() {
  if (anyTask()) return ADOPT_WHILE_RUNNING;
  if (clip.picking || anyEditing(clip.S)) return BUSY_TEXT;
  return '';
}

function refused() {
  const why = editRefusal();
  if (why) alertClip(why, 'err');
  return why !== '';
}

function adopt(c) {
  if (refused()) return;
  endAutoPilot('manual_adopt');
  if (typeof clip.hooks.adoptCandidate === 'function') {
    Promise.resolve(hook('adoptCandidate', c)).catch((e) => console.error('[clip]', e));
    return;
  }
  // without the editing room the candidate goes to the edit list as it is
  c.adopted = true;
  clip.ui.redraw();
}

function drop(c) {
  if (refused()) return;
  endAutoPilot('manual_drop');
  const s = clip.S;
  setCandidates(s.candidates.filter((x) => x !== c));
  hook('rebuildEditList');
  clip.ui.redraw();
}

function drawCard(doc, c) {
  const card = el(doc, 'div', 'clip-cand' + (c.adopted ? ' adopted' : ''));
  card.dataset.id = c.id;
  const head = el(doc, 'div', 'cl-cand-head');
  head.append(el(doc, 'b', 'cl-score', `推荐分 ${c.score}/10`), el(doc, 'span', 'cl-topic', c.topic));
  const time = el(doc, 'div', 'cl-dim', `${mss(c.in)}–${mss(c.out)} · ${Math.round(c.out - c.in)}秒 · ${c.captions.length} 句`);
  const titleRow = el(doc, 'label', 'cl-cand-title');
  titleRow.append(doc.createTextNode('标题'));
  const title = doc.createElement('input');
  title.type = 'text';
  title.value = c.title;
  title.addEventListener('change', () => {
    if (refused()) {
      title.value = c.title;
      return;
    }
    c.title = title.value.trim().slice(0, 28);
    title.value = c.title;
  });
  titleRow.appendChild(title);
  const reason = el(doc, 'div', 'cl-reason', c.reason);
  const status = el(doc, 'div', 'cl-dim cl-edit-status', editStatusText(c) ?? '');
  const actions = el(doc, 'div', 'cl-row');
  actions.append(button(doc, '采纳', 'btn small', () => adopt(c)), button(doc, '丢弃', 'btn ghost small', () => drop(c)));
  const kw = el(doc, 'div', 'cl-dim', `字幕高亮：${c.keywords.length ? c.keywords.join(' / ') : '无'}`);
  card.append(head, time, titleRow, reason, status, actions, kw);
  return card;
}

export function drawCandidateList(box, s = clip.S) {
  if (!box) return;
  const doc = box.ownerDocument;
  box.replaceChildren();
  if (!s.candidates.length) {
    box.appendChild(el(doc, 'div', 'cl-dim', EMPTY_LIST_TEXT));
    return;
  }
  for (const c of s.candidates) box.appendChild(drawCard(doc, c));
}

function drawCostNote(doc, s) {
  if (readClipCostNoteSeen() || ownModelKey()) return null;
  const note = el(doc, 'div', 'cl-note', costNoteText(s.transcript));
  note.id = 'clipCostNote';
  note.appendChild(
    button(doc, '知道了', 'btn ghost small', () => {
      setItem(KEYS.clipCostNoteSeen, '1');
      note.remove();
    }),
  );
  return note;
}

const SELECT_CSS = `
.cl-cands{display:flex;flex-direction:column;gap:8px;margin-top:8px}
.clip-cand{padding:10px 12px;border:1px solid var(--border-default);border-radius:var(--radius);background:var(--panel);font-size:13px;color:var(--text-secondary)}
.clip-cand.adopted{border-color:var(--pass-border);background:var(--pass-bg)}
.clip-cand .cl-cand-head{display:flex;align-items:baseline;gap:8px;margin-bottom:2px}
.clip-cand .cl-score{color:var(--accent);font-weight:600;font-size:12px}
.clip-cand .cl-topic{color:var(--text-primary);font-weight:500}
.clip-cand .cl-cand-title{display:flex;align-items:center;gap:6px;margin:6px 0;font-size:12px}
.clip-cand .cl-cand-title input{flex:1;min-height:26px;padding:2px 6px}
.clip-cand .cl-reason{margin:4px 0;line-height:1.5}
.clip-cand .cl-row{margin:6px 0 4px}
.cl-check{display:inline-flex;align-items:center;gap:4px;font-size:12px;color:var(--text-secondary)}
.cl-fail{padding:10px 12px;border:1px solid var(--block-border);border-radius:var(--radius);background:var(--panel);margin:8px 0}
.cl-fail .cl-status{margin:0 0 8px}
.cl-note{display:flex;align-items:center;gap:8px;margin-top:12px;padding:8px 10px;border:1px dashed var(--border-default);border-radius:var(--radius);font-size:12px;color:var(--text-muted)}
`;

// The state and the key of its transcript and candidate versions the last automatic start was made
// for: a new source starts its counters again, so the state is part of the key.
let autoStartedFor = null;
let autoStartedState = null;

export function resetStep2() {
  found = null;
  autoStartedFor = null;
  autoStartedState = null;
}

// The step's body; entering it with a transcript and no candidates starts the selection by itself
// when auto-pick is on (once per transcript version, or whenever the one-click chain runs). A
// redraw of the step (a drop of the last candidate among them) starts nothing: a selection costs
// quota and only the seller asks for another one.
export function renderStep2(body) {
  const s = clip.S;
  const doc = body.ownerDocument;
  injectStyle('clipSelectStyle', SELECT_CSS);
  const parts = [drawRow(doc, s)];
  if (s.detectFailed && !s.candidates.length) parts.push(drawFailure(doc, s));
  parts.push(progressPanel(doc));
  const list = el(doc, 'div', 'cl-cands');
  list.id = 'clipCands';
  drawCandidateList(list, s);
  parts.push(list);
  const note = drawCostNote(doc, s);
  if (note) parts.push(note);
  body.append(...parts);

  const key = s.transcriptVer;
  const startable = !s.candidates.length && s.transcript.length && readClipAutopick() && !s.detectFailed && !isBusy();
  if (startable && (s.autoPilot || (stepEntered() && (autoStartedFor !== key || autoStartedState !== s)))) {
    autoStartedFor = key;
    autoStartedState = s;
    const state = s;
    setTimeout(() => {
      if (clip.S === state && state.step === 2 && !isBusy()) runSelection(true);
    }, 0);
  }
}

// The remix workbench's modal: set-up, the skeleton, the stepper and its guards, the three step
// screens and adding material. Every draw rebuilds the step body from remixState; texts reach the
// page through textContent only.
import { invoke, listen } from '../bridge.js';
import { byId, injectStyle } from '../core/dom.js';
import { setModalCloser } from '../core/modal.js';
import { makeSidecarRunner } from '../sidecar/run_client.js';
import { showEnvRow } from '../sidecar/env_row.js';
import { CLIP_CSS } from '../clip/style.js';
import { mss } from '../clip/state.js';
import { loadRemixRules, remixRules, resetRemixRules } from './rules.js';
import { hookSignature } from './plan.js';
import { REMIX_CSS } from './style.js';
import {
  remix,
  remixState,
  MODAL_ID,
  STYLE_ID,
  STEP_NAMES,
  TEXTS,
  exitText,
  hasPieces,
  clearRemixPlan,
  remixStepGuard,
  templateOn,
  templateText,
  sizeGroups,
  roleLabel,
  complianceMark,
  variantSeconds,
  causeText,
  logRemix,
  alertRemix,
  resetRemixState,
  resetRemixContext,
} from './state.js';
import { saveRemixDraft, scheduleDraftSave, restoreRemixDraft, resetDraft } from './draft.js';
import { splitAndTag } from './tag.js';
import { planRemix, renderRemixVariants, openRemixDelivery } from './render.js';

const VIDEO_FILTER = Object.freeze({ name: '视频', extensions: ['mp4', 'mov', 'mkv'] });
// Above this many piece rows, step 2 draws a card's rows only when the card nears the visible part.
export const LAZY_ROWS = 200;
const ROW_PX = 33;
let rowObserver = null;

// --- small DOM helpers --------------------------------------------------------------------------

function node(tag, className, text) {
  const n = document.createElement(tag);
  if (className) n.className = className;
  if (text !== undefined) n.textContent = text;
  return n;
}

function button(label, className, onClick, id) {
  const b = node('button', className, label);
  b.type = 'button';
  if (id) b.id = id;
  b.addEventListener('click', onClick);
  return b;
}

function checkbox(checked, onChange, id) {
  const c = document.createElement('input');
  c.type = 'checkbox';
  if (id) c.id = id;
  c.checked = checked;
  c.addEventListener('change', () => onChange(c.checked));
  return c;
}

function textField(labelText, id, placeholder, value, onInput) {
  const wrap = node('div', 'rz-field');
  const label = node('label', '', labelText);
  label.htmlFor = id;
  const input = document.createElement('input');
  input.type = 'text';
  input.id = id;
  input.placeholder = placeholder;
  input.value = value;
  input.addEventListener('input', () => onInput(input.value));
  wrap.append(label, input);
  return wrap;
}

// For tests: back to a freshly loaded page.
export function resetRemix() {
  resetRemixState();
  resetRemixContext();
  resetDraft();
  resetRemixRules();
}

// --- set-up -------------------------------------------------------------------------------------

export function initRemix(host) {
  remix.host = host || null;
  remix.render = renderRemix;
  remix.showStatus = showStatus;
  remix.runSidecar = makeSidecarRunner({
    invoke,
    listen,
    onFault: (name, error) => logRemix(name, { err: causeText(error).slice(0, 160) }),
    exitMsg: exitText,
  });
  injectStyle('clipStyle', CLIP_CSS);
  injectStyle(STYLE_ID, REMIX_CSS);
  buildSkeleton();
  // the only way out is the close button: Escape does nothing here
  setModalCloser(MODAL_ID, () => {});
  remix.initialized = true;
  Promise.resolve()
    .then(() => invoke('clip_root', {}))
    .then(
      (root) => {
        if (typeof root === 'string' && !remix.clipDir) remix.clipDir = root;
      },
      () => {},
    );
  return loadRemixRules({ invoke, logEvent: (name, fields) => logRemix(name, fields) })
    .catch(() => {})
    .then(() => restoreRemixDraft());
}

function buildSkeleton() {
  const modal = byId(MODAL_ID);
  if (!modal) return;
  const box = node('div', 'modal-box modal-clip');
  const head = node('div', 'cl-head');
  const title = node('div', 'cl-title');
  title.append(node('b', '', '混剪工作台 '), node('span', 'cl-sub', '达人素材 → 投放变体'));
  const close = button('×', 'cl-x', () => closeRemix(), 'rzClose');
  close.title = '关闭';
  close.setAttribute('aria-label', '关闭');
  head.append(title, close);
  const stepper = node('div', 'cl-stepper');
  stepper.id = 'rzStepper';
  const body = node('div', 'cl-body');
  body.id = 'rzBody';
  const env = node('div', 'rz-env');
  env.id = 'rzEnvRow';
  box.append(head, stepper, body, env);
  modal.replaceChildren(box);
  showEnvRow(env).catch(() => {});
}

function closeRemix() {
  if (remix.host && typeof remix.host.closeModal === 'function') remix.host.closeModal(MODAL_ID);
  else byId(MODAL_ID)?.classList.add('hidden');
}

export function openRemix() {
  if (!remix.initialized) {
    window.alert(TEXTS.notLoaded);
    return;
  }
  if (!byId('rzBody')) buildSkeleton();
  // the row draws where it was shown last: take it back from the clip workbench's first step
  else if (byId('rzEnvRow')) showEnvRow(byId('rzEnvRow')).catch(() => {});
  if (remix.host && typeof remix.host.openModal === 'function') remix.host.openModal(MODAL_ID);
  else byId(MODAL_ID)?.classList.remove('hidden');
  renderRemix();
  logRemix('remix_opened', {});
}

// --- the stepper and moving between steps ---------------------------------------------------------

// Moves to step n as a stepper click or a next button does; answers whether it moved.
export function goRemixStep(n) {
  const s = remixState;
  if (s.busy) {
    alertRemix(TEXTS.busy);
    return false;
  }
  if (n > s.step) {
    const guard = remixStepGuard(s, n);
    if (guard) {
      alertRemix(guard);
      return false;
    }
  }
  s.step = n;
  renderRemix();
  saveRemixDraft();
  return true;
}

function drawStepper() {
  const stepper = byId('rzStepper');
  if (!stepper) return;
  const s = remixState;
  stepper.replaceChildren();
  STEP_NAMES.forEach((name, i) => {
    const n = i + 1;
    const entry = button(`${n}. ${name}`, 'rz-st', () => {
      if (n !== remixState.step) goRemixStep(n);
    });
    const guard = remixStepGuard(s, n);
    if (n === s.step) entry.classList.add('on');
    else if (n > s.step && guard) {
      entry.classList.add('locked');
      entry.title = guard;
    } else {
      entry.classList.add('click');
      entry.title = '点击进入';
    }
    stepper.appendChild(entry);
  });
}

// --- drawing ------------------------------------------------------------------------------------

export function renderRemix() {
  rowObserver?.disconnect();
  rowObserver = null;
  drawStepper();
  const body = byId('rzBody');
  if (!body) return;
  body.replaceChildren();
  const s = remixState;
  if (s.step === 3) drawStep3(body);
  else if (s.step === 2) drawStep2(body);
  else drawStep1(body);
}

// The status line of step 2 ('tag') or step 3 ('render'): a running flow's progress, else the
// completion text; hidden when both are empty.
function showStatus(which) {
  const line = byId(which === 'tag' ? 'rzTStatus' : 'rzRStatus');
  if (!line) return;
  const text = remix.progress[which] || remixState.note[which] || '';
  line.textContent = text;
  line.classList.toggle('hidden', text === '');
}

function statusLine(id, which) {
  const line = node('div', 'rz-file rz-status');
  line.id = id;
  const text = remix.progress[which] || remixState.note[which] || '';
  line.textContent = text;
  line.classList.toggle('hidden', text === '');
  return line;
}

function drawStep1(body) {
  const s = remixState;
  const top = node('div', 'rz-row');
  top.append(
    button('添加达人素材', 'btn', () => pickRemixMaterials(), 'rzPick'),
    node('span', 'rz-file', `已选 ${s.files.length} 条 · 同画幅内互混（720×1280 / 1080×1920 各自成组）`),
  );
  body.appendChild(top);
  if (s.restored) {
    body.appendChild(node('div', 'rz-file', `已恢复上次会话草稿：${s.restored.files} 条素材（${s.restored.tagged} 条已打标）`));
  }
  body.appendChild(
    textField('产品名', 'rzProduct', '可选打标提示；最终文件名按每条实际内容识别', s.product, (value) => {
      remixState.product = value;
      scheduleDraftSave();
    }),
  );
  const next = node('div', 'rz-row');
  const go = button('下一步：拆条打标 →', 'btn', () => nextToStep2(), 'rzNext2');
  go.disabled = s.files.length === 0;
  next.append(go, node('span', 'rz-file', '第二步 = ASR 句级拆条 + AI 卖点标签，逐段可改'));
  body.appendChild(next);
  const groups = node('div');
  groups.id = 'rzGroups';
  for (const g of sizeGroups(s.files)) {
    const card = node('div', 'rz-var');
    card.appendChild(node('div', 'rz-vt', `画幅 ${g.size}（${g.files.length} 条可互混）`));
    for (const f of g.files) {
      const row = node('div', 'rz-row');
      row.style.marginTop = '4px';
      const rm = button('×', 'rz-rm', () => removeFile(f));
      rm.title = '移除';
      rm.setAttribute('aria-label', '移除');
      row.append(node('span', '', f.name), node('span', 'rz-file', mss(f.secs)), rm);
      card.appendChild(row);
    }
    groups.appendChild(card);
  }
  body.appendChild(groups);
}

function nextToStep2() {
  const s = remixState;
  if (s.busy) return alertRemix(TEXTS.busy);
  if (s.files.length === 0) return alertRemix(TEXTS.needFiles);
  goRemixStep(2);
}

function nextToStep3() {
  goRemixStep(3);
}

function removeFile(f) {
  const s = remixState;
  s.files = s.files.filter((x) => x !== f);
  if (s.files.length === 0) s.restored = null;
  clearRemixPlan(s);
  renderRemix();
  saveRemixDraft();
}

function drawStep2(body) {
  const s = remixState;
  const rules = remixRules();
  const top = node('div', 'rz-row');
  top.appendChild(button('开始拆条打标', 'btn', () => splitAndTag(), 'rzTag'));
  if (s.files.some(hasPieces)) top.appendChild(button('下一步：重组出片 →', 'btn ghost', () => nextToStep3(), 'rzNext3'));
  top.appendChild(node('span', 'rz-file', 'ASR 句级拆条 + AI 卖点树标签（钩子/原理/证据/细节/场景/CTA），逐段可改'));
  body.append(top, statusLine('rzTStatus', 'tag'));
  const list = node('div');
  list.id = 'rzSegs';
  const total = s.files.reduce((n, f) => n + (Array.isArray(f.segs) ? f.segs.length : 0), 0);
  const lazy = total > LAZY_ROWS && typeof IntersectionObserver === 'function';
  if (lazy) {
    rowObserver = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          if (!e.isIntersecting) continue;
          rowObserver?.unobserve(e.target);
          e.target.fill();
        }
      },
      { root: body, rootMargin: '300px 0px' },
    );
  }
  for (const f of s.files) {
    const card = node('div', 'rz-var');
    card.appendChild(node('div', 'rz-vt', f.name));
    card.appendChild(node('div', 'rz-file', `${mss(f.secs)} · ${f.w}×${f.h}`));
    if (!Array.isArray(f.segs)) {
      card.appendChild(node('div', 'rz-file', '还没拆条'));
    } else if (lazy && f.segs.length > 0) {
      // a long list fills each card's rows as it nears the visible part of the body
      const rows = node('div', 'rz-rows');
      rows.style.height = `${f.segs.length * ROW_PX}px`;
      rows.fill = () => {
        rows.style.height = '';
        rows.replaceChildren(...f.segs.map((p) => pieceRow(f, p, rules)));
      };
      card.appendChild(rows);
      rowObserver.observe(rows);
    } else {
      for (const p of f.segs) card.appendChild(pieceRow(f, p, rules));
    }
    list.appendChild(card);
  }
  body.appendChild(list);
}

// A hand edit marks its file: the seller's roles and keep marks are never sent to the model again.
function handEdit(f) {
  f.edited = true;
  clearRemixPlan();
  scheduleDraftSave();
}

function pieceRow(f, p, rules) {
  const mark = complianceMark(p.text, rules);
  const row = node('div', 'rz-seg' + (mark && mark.kind === 'block' ? ' block' : ''));
  const keep = checkbox(p.keep, (on) => {
    p.keep = on;
    handEdit(f);
  });
  keep.title = '保留';
  keep.setAttribute('aria-label', '保留');
  const role = document.createElement('select');
  role.setAttribute('aria-label', '角色');
  for (const [key, label] of Object.entries(rules.roles)) {
    const opt = node('option', '', label);
    opt.value = key;
    role.appendChild(opt);
  }
  role.value = p.role;
  role.addEventListener('change', () => {
    p.role = role.value;
    handEdit(f);
  });
  const time = node('span', 'rz-t', `${Number(p.start).toFixed(1)}–${Number(p.end).toFixed(1)}`);
  const text = node('span', 'rz-x', p.text);
  if (mark) text.appendChild(node('span', mark.kind === 'block' ? 'rz-block' : 'rz-warn', mark.text));
  const summary = node('span', 'rz-file', p.summary);
  row.append(keep, role, time, text, summary);
  return row;
}

function drawStep3(body) {
  const s = remixState;
  const rules = remixRules();
  const boxes = node('div');
  boxes.id = 'rzTemplates';
  for (const t of rules.templates) {
    const label = node('label', 'rz-row');
    label.style.marginTop = '6px';
    const box = checkbox(templateOn(s, t), (on) => {
      remixState.templates[t.key] = on;
      saveRemixDraft();
    });
    box.dataset.template = t.key;
    label.append(box, node('span', '', templateText(t, rules)));
    boxes.appendChild(label);
  }
  body.appendChild(boxes);
  const auth = node('label', 'rz-row');
  auth.append(
    checkbox(
      s.authed,
      (on) => {
        remixState.authed = on;
      },
      'rzAuth',
    ),
    node('span', '', '我确认：达人素材已获「二次剪辑 + 商业投流」授权'),
  );
  body.appendChild(auth);
  body.appendChild(
    textField('选题证据', 'rzEvidence', '历史依据（素材ID/批次指针/数据出处）；留空=EXPLORATORY 小批1-2条起步', s.evidenceNote, (value) => {
      remixState.evidenceNote = value;
      scheduleDraftSave();
    }),
  );
  const actions = node('div', 'rz-row');
  const render = button(`渲染出片（${s.planned.length} 条）`, 'btn', () => renderRemixVariants(), 'rzRender');
  render.disabled = s.planned.length === 0 || s.busy;
  actions.append(
    button('生成变体预览', 'btn ghost', () => planRemix(), 'rzPlan'),
    render,
    button('打开目录', 'btn ghost', () => openRemixDelivery(), 'rzOpen'),
  );
  body.append(actions, statusLine('rzRStatus', 'render'));
  const vars = node('div');
  vars.id = 'rzVars';
  if (s.hookDropped > 0) {
    vars.appendChild(node('div', 'rz-file', `开头互斥：剔除 ${s.hookDropped} 条与前面变体开头相同的变体（同批开头不重复）`));
  }
  for (const v of s.planned) {
    const card = node('div', 'rz-var');
    const head = node('div');
    head.append(
      node('span', 'rz-vt', `${v.id} ${v.name}`),
      node('span', 'rz-file', ` · ${v.res} · ${variantSeconds(v).toFixed(0)}s · ${v.segments.length} 段`),
    );
    card.append(
      head,
      node('div', '', '开头：' + (hookSignature(v, s.files) || '（无文本）')),
      node('div', 'rz-file', v.segments.map((g) => roleLabel(g.role, rules)).join(' → ')),
    );
    vars.appendChild(card);
  }
  body.appendChild(vars);
}

// --- adding material ----------------------------------------------------------------------------

export async function pickRemixMaterials() {
  const s = remixState;
  if (s.busy) return;
  let chosen;
  try {
    chosen = await invoke('plugin:dialog|open', { multiple: true, title: TEXTS.pickTitle, filters: [VIDEO_FILTER] });
  } catch {
    return;
  }
  const paths = (Array.isArray(chosen) ? chosen : typeof chosen === 'string' ? [chosen] : []).filter(
    (p) => typeof p === 'string' && p !== '',
  );
  if (paths.length === 0 || s.busy) return;
  s.busy = true;
  let found = [];
  let failed = [];
  try {
    found = probedFiles(await remix.runSidecar(['remix', 'probe', '--src', ...paths]));
  } catch (e) {
    if (paths.length === 1) failed = [causeText(e)];
    else ({ found, failed } = await probeOneByOne(paths));
  }
  s.busy = false;
  // the readable files are added; the ones that failed are named in the alert
  const cause = [...new Set(failed)].join('；');
  if (cause) logRemix('remix_probe_fail', { err: cause.slice(0, 200) });
  if (cause && found.length === 0) {
    renderRemix();
    alertRemix(TEXTS.probeFailed + cause);
    return;
  }
  for (const r of found) {
    if (s.files.some((f) => f.path === r.src)) continue;
    const stem = typeof r.stem === 'string' ? r.stem : '';
    s.files.push({
      path: r.src,
      name: stem,
      stem,
      secs: Number(r.durationSec) || 0,
      w: Number(r.width) || 0,
      h: Number(r.height) || 0,
      segs: null,
      tagged: false,
      edited: false,
    });
  }
  logRemix('remix_probe_done', { picked: paths.length, added: found.length });
  renderRemix();
  saveRemixDraft();
  if (cause) alertRemix(TEXTS.probeFailed + cause);
}

function probedFiles(result) {
  return Array.isArray(result?.files) ? result.files.filter((r) => r && typeof r.src === 'string') : [];
}

// After a failed request for several files: each file alone, so one unreadable file keeps out
// only itself. Answers the files found and the failure texts.
async function probeOneByOne(paths) {
  const found = [];
  const failed = [];
  for (const path of paths) {
    try {
      const [r] = probedFiles(await remix.runSidecar(['remix', 'probe', '--src', path]));
      if (r) found.push(r);
      else failed.push(TEXTS.noProbeFile + path);
    } catch (e) {
      failed.push(causeText(e));
    }
  }
  return { found, failed };
}

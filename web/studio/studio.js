// The studio workbench: product images and a few facts become a vertical product video. The model
// writes a storyboard, the user edits it scene by scene, chooses music, background removal and a
// voice, and the studio script renders it. Three wizard steps in the dialog mdlStudio: "商品",
// "脚本", "出片". The state lives in memory for the life of the page; only the speech settings
// (their key in the secret store) and the brand lines are kept, by storage.js.
import { invoke, listen, fileUrl } from '../bridge.js';
import { byId, injectStyle } from '../core/dom.js';
import { setModalCloser } from '../core/modal.js';
import { batchRunId, freshBatchName } from '../core/records.js';
import { errorText } from '../core/errors.js';
import { askJson } from '../core/reply_json.js';
import { readStudioBrand, readStudioTts, readStudioTtsFields, writeStudioTts } from '../core/storage.js';
import { makeSidecarRunner } from '../sidecar/run_client.js';
import { createWizard } from '../wizard/wizard.js';
import { STUDIO_CSS, STUDIO_STYLE_ID } from './style.js';
import {
  CAMERA_MOVES,
  DUR_MAX,
  DUR_MIN,
  EDIT_LIST_FILE,
  HOOK_LIMIT,
  HOOK_SUB_LIMIT,
  LINE_WARN_CHARS,
  STORYBOARD_PROMPT,
  STUDIO_SCRIPT,
  SUB_LIMIT,
  TEXTS,
  addImagePaths,
  batchPath,
  blockerFor,
  buildEditList,
  clampSceneDuration,
  charCount,
  clampSceneImages,
  cutChars,
  earlyExitText,
  editListText,
  endpointForProvider,
  envCheckView,
  missingTtsField,
  moveImage,
  newScene,
  normaliseStoryboard,
  parseStoryboard,
  productBrief,
  providerLabel,
  removeImage,
  satisfiedFor,
  studioResultView,
  totalSeconds,
  ttsCheckText,
  ttsInUse,
} from './logic.js';

export const MODAL_ID = 'mdlStudio';
const IMAGE_FILTER = { name: '图片', extensions: ['jpg', 'jpeg', 'png', 'webp', 'bmp'] };
const MUSIC_FILTER = { name: '音频', extensions: ['mp3', 'm4a', 'aac', 'wav', 'flac'] };

function emptyState() {
  return {
    product: { name: '', points: '', price: '', audience: '' },
    images: [],
    bgm: '',
    prep: { cutout: false, bg: '#FFFFFF' },
    scenes: [],
    batchDir: '',
    busy: false,
    // the last storyboard call: running, and the hint line it leaves (text and kind); step 2 draws
    // from it whenever it is drawn
    script: { running: false, status: '', kind: '' },
    // the last render: running, its status line (text and kind) and its result once done;
    // step 3 draws from it whenever it is drawn
    render: { running: false, status: '', kind: '', result: null },
  };
}

let state = emptyState();
let host = null;
let wizard = null;
let runSidecar = null;
let moreOpen = false;

// For tests: back to a freshly loaded page.
export function resetStudio() {
  state = emptyState();
  host = null;
  wizard = null;
  runSidecar = null;
  moreOpen = false;
}

// A read-only look at the state, for tests.
export function studioState() {
  return JSON.parse(JSON.stringify(state));
}

// --- small DOM helpers (text only through textContent) ---

function node(tag, className, textContent) {
  const n = document.createElement(tag);
  if (className) n.className = className;
  if (textContent !== undefined) n.textContent = textContent;
  return n;
}

function button(label, className, onClick, attrs = {}) {
  const b = node('button', className, label);
  b.type = 'button';
  for (const [k, v] of Object.entries(attrs)) b.setAttribute(k, v);
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

function field(labelText, control, full) {
  const wrap = node('div', 'st-field' + (full ? ' full' : ''));
  const label = node('label', '', labelText);
  if (control.id) label.htmlFor = control.id;
  wrap.append(label, control);
  return wrap;
}

function input(id, placeholder, value, type = 'text') {
  const i = document.createElement('input');
  i.type = type;
  if (id) i.id = id;
  if (placeholder) i.placeholder = placeholder;
  i.value = value ?? '';
  return i;
}

function setStatus(target, text, kind) {
  const n = typeof target === 'string' ? byId(target) : target;
  if (!n) return;
  n.textContent = text ?? '';
  n.className = 'st-status' + (kind ? ' ' + kind : '');
}

function alertErr(text) {
  host?.showAlert(text, 'err');
}

function logEvent(name, fields) {
  try {
    host?.logEvent(name, fields);
  } catch {
    // a record never stops a flow
  }
}

function journal(type, fields) {
  try {
    if (host && typeof host.journalLog === 'function') host.journalLog(batchRunId('studio', state.batchDir), type, fields);
  } catch {
    // a record never stops a flow
  }
}

// --- wizard rules ---

function nameNow() {
  return state.product.name || byId('stName')?.value || '';
}

function counts() {
  return { name: nameNow(), imageCount: state.images.length, sceneCount: state.scenes.length };
}

export function studioBlocker(n) {
  return blockerFor(n, counts());
}

export function studioSatisfied(n) {
  return satisfiedFor(n, counts());
}

function refresh() {
  wizard?.refresh();
}

// --- sidecar ---

function runStudioScript(args, options = {}) {
  if (!runSidecar) {
    runSidecar = makeSidecarRunner({
      invoke,
      listen,
      onFault: (name, error) => logEvent(name, { err: errorText(error).slice(0, 160) }),
      exitMsg: earlyExitText,
    });
  }
  return runSidecar(args, { ...options, script: STUDIO_SCRIPT });
}

// --- the dialog ---

export function initStudio(workbenchHost) {
  host = workbenchHost || null;
  const modal = byId(MODAL_ID);
  if (!modal || byId('studioBody')) return;
  injectStyle(STUDIO_STYLE_ID, STUDIO_CSS);
  const box = node('div', 'modal-box modal-studio');
  const head = node('div', 'st-head');
  head.append(
    node('div', 'st-title', '商品成片'),
    button('环境', 'btn ghost small', () => studioEnvCheck(), { id: 'stEnv' }),
    button('×', 'st-x', () => closeStudio(), { id: 'stClose', title: '关闭', 'aria-label': '关闭' }),
  );
  const stepper = node('div');
  stepper.id = 'stStepper';
  const body = node('div', 'st-body');
  body.id = 'studioBody';
  const foot = node('div', 'st-foot');
  const btns = node('div');
  btns.id = 'stFootBtns';
  foot.append(node('span', 'st-hint', TEXTS.footHint), btns);
  box.append(head, stepper, body, foot);
  modal.replaceChildren(box);
  wizard = createWizard({
    stepper,
    body,
    foot: btns,
    guardId: 'stGuard',
    steps: [
      { name: '商品', render: renderProductStep },
      { name: '脚本', render: renderScriptStep },
      { name: '出片', render: renderRenderStep },
    ],
    blocker: studioBlocker,
    satisfied: studioSatisfied,
    initial: 1,
    onError: (text) => alertErr(text),
  });
  setModalCloser(MODAL_ID, closeStudio);
  modal.addEventListener('mousedown', (e) => {
    if (e.target === modal) closeStudio();
  });
}

export function openStudio() {
  if (!wizard || !host) {
    window.alert(TEXTS.notLoaded);
    return;
  }
  document.body.classList.add('velkor-lock');
  // a render or a storyboard call still running (or a storyboard call that failed) is what the
  // seller comes back to
  const scripting = state.script.running || state.script.kind === 'err';
  wizard.reset(state.render.running ? 3 : scripting || state.scenes.length ? 2 : 1);
  host.openModal(MODAL_ID);
  logEvent('studio_opened');
}

export function closeStudio() {
  document.body.classList.remove('velkor-lock');
  if (host) host.closeModal(MODAL_ID);
  else byId(MODAL_ID)?.classList.add('hidden');
}

// --- step 1: the product ---

function renderProductStep(body, foot) {
  const form = node('div', 'st-form');
  const name = input('stName', '如：三合一冲锋衣', state.product.name);
  name.addEventListener('input', () => {
    state.product.name = name.value;
    refresh();
  });
  form.append(field('商品名（必填，其余都可以留空）', name, true));
  const thumbs = node('div', 'st-thumbs');
  thumbs.id = 'stThumbs';
  const thumbsWrap = node('div', 'st-field full');
  thumbsWrap.append(node('span', 'st-label', '商品图（第 1 张当主图；鼠标移到图上调顺序/删除；最多 12 张）'), thumbs);
  form.append(thumbsWrap);
  body.append(form, moreFold());
  drawThumbs();
  foot.append(button('下一步 · 生成分镜脚本', 'btn', () => wizard.goTo(2)));
}

function moreFold() {
  const fold = node('div', 'st-fold' + (moreOpen ? ' open' : ''));
  fold.id = 'stMore';
  const head = button('更多设置 · 全部可留空（价格 / 卖点 / 人群 / 背景音乐 / 抠图）', 'st-fold-head', () => {
    moreOpen = !moreOpen;
    fold.classList.toggle('open', moreOpen);
  });
  const inner = node('div', 'st-fold-body');
  const grid = node('div', 'st-form');
  const price = input('stPrice', '如：359 到手', state.product.price);
  const audience = input('stAudience', '如：跑步通勤的男生', state.product.audience);
  const points = document.createElement('textarea');
  points.id = 'stPoints';
  points.rows = 3;
  points.placeholder = '如：三合一可拆内胆';
  points.value = state.product.points;
  for (const [el, key] of [
    [price, 'price'],
    [audience, 'audience'],
    [points, 'points'],
  ]) {
    el.addEventListener('input', () => (state.product[key] = el.value));
  }
  const cutoutLabel = node('label', 'st-check');
  const cutout = input('stCutout', '', '', 'checkbox');
  cutout.checked = state.prep.cutout;
  cutout.addEventListener('change', () => (state.prep.cutout = cutout.checked));
  cutoutLabel.append(cutout, document.createTextNode('自动抠图铺白底（商品图杂背景时开）'));
  const bgm = button(bgmLabel(), 'btn ghost small', () => pickMusic(), { id: 'btnStBgm' });
  const row = node('div', 'st-row full');
  row.append(cutoutLabel, bgm);
  grid.append(field('价格', price), field('目标人群', audience), field('卖点（一行一个）', points, true), row);
  inner.append(grid);
  fold.append(head, inner);
  return fold;
}

function bgmLabel() {
  return '背景音乐：' + (state.bgm ? baseNameOf(state.bgm) : '不配');
}

function baseNameOf(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1] || String(path);
}

function drawThumbs() {
  const grid = byId('stThumbs');
  if (!grid) return;
  grid.replaceChildren();
  state.images.forEach((im, i) => {
    const tile = node('div', 'st-tile');
    tile.title = im.name;
    const img = document.createElement('img');
    img.alt = im.name;
    img.addEventListener('error', () => img.remove());
    img.src = fileUrl(im.path);
    const tag = node('span', 'st-tag' + (i === 0 ? ' main' : ''), i === 0 ? '主图' : String(i + 1));
    const bar = node('div', 'st-bar');
    bar.append(
      button('←', '', () => shiftImage(i, -1), { title: '往前挪', 'aria-label': '往前挪' }),
      button('→', '', () => shiftImage(i, 1), { title: '往后挪', 'aria-label': '往后挪' }),
      button('删', '', () => dropImage(i), { title: '删除', 'aria-label': '删除这张图' }),
    );
    tile.append(img, tag, bar);
    grid.append(tile);
  });
  grid.append(button('＋ 添加商品图', 'st-add', () => pickImages()));
}

function shiftImage(i, delta) {
  state.images = moveImage(state.images, i, delta);
  drawThumbs();
}

function dropImage(i) {
  const next = removeImage(state.images, state.scenes, i);
  state.images = next.images;
  state.scenes = next.scenes;
  drawThumbs();
  refresh();
}

function pathsOf(answer) {
  if (answer === null || answer === undefined) return [];
  return (Array.isArray(answer) ? answer : [answer]).filter((p) => typeof p === 'string' && p !== '');
}

export async function pickImages() {
  let paths;
  try {
    paths = pathsOf(await invoke('plugin:dialog|open', { multiple: true, filters: [IMAGE_FILTER] }));
  } catch (e) {
    alertErr(TEXTS.pickImageFailed + errorText(e));
    return;
  }
  if (!paths.length) return;
  const added = addImagePaths(state.images, paths);
  if (added.overflow) alertErr(TEXTS.tooManyImages);
  state.images = added.images;
  state.scenes = clampSceneImages(state.scenes, state.images.length);
  drawThumbs();
  refresh();
}

export async function pickMusic() {
  let paths;
  try {
    paths = pathsOf(await invoke('plugin:dialog|open', { multiple: false, filters: [MUSIC_FILTER] }));
  } catch (e) {
    alertErr(TEXTS.pickMusicFailed + errorText(e));
    return;
  }
  if (!paths.length) return;
  state.bgm = paths[0];
  const b = byId('btnStBgm');
  if (b) b.textContent = bgmLabel();
}

// --- step 2: the storyboard ---

function scriptHintText() {
  return state.scenes.length ? `已生成 ${state.scenes.length} 镜——可逐镜改，或重新生成` : TEXTS.scriptHint;
}

// The storyboard call's status in step 2's hint line when step 2 is on screen: while it runs what
// it is doing, after a failure the failure, else the hint.
function drawScriptStatus() {
  const sc = state.script;
  setStatus('stDetHint', sc.running || sc.status ? sc.status : scriptHintText(), sc.kind);
}

function renderScriptStep(body, foot) {
  const row = node('div', 'st-row');
  const gen = button(state.scenes.length ? '重新生成分镜' : 'AI 生成分镜', 'btn', () => generateStoryboard(), { id: 'btnStScript' });
  gen.disabled = state.busy;
  const hint = node('p', 'st-status');
  hint.id = 'stDetHint';
  row.append(gen, hint);
  body.append(row);
  if (state.scenes.length) {
    const head = node('div', 'st-row');
    const editHint = node('span', 'st-status');
    editHint.id = 'stEditHint';
    head.append(node('span', 'st-sec', '分镜剪辑单'), editHint);
    const list = node('div', 'st-scenes');
    list.id = 'stScenes';
    const add = button('＋ 加一镜', 'btn ghost small', () => addScene(), { id: 'btnStAdd' });
    const addRow = node('div', 'st-row');
    addRow.append(add);
    body.append(head, list, addRow);
    drawScenes();
  }
  foot.append(button('上一步', 'btn ghost', () => wizard.goTo(1)), button('下一步 · 出片', 'btn', () => wizard.goTo(3)));
  drawScriptStatus();
}

function updateEditHint() {
  const hint = byId('stEditHint');
  if (hint) hint.textContent = `共 ${state.scenes.length} 镜 · 约 ${totalSeconds(state.scenes).toFixed(1)} 秒`;
}

function addScene() {
  if (!state.images.length) {
    alertErr(TEXTS.addSceneNoImage);
    return;
  }
  state.scenes.push(newScene(state.scenes.length, state.images.length));
  redrawScenes();
}

// The list, or the whole step when the list appears or disappears.
function redrawScenes() {
  if (byId('stScenes') && state.scenes.length) {
    drawScenes();
    refresh();
  } else if (wizard && wizard.step() === 2) wizard.render();
  else refresh();
}

function select(options, value, className) {
  const s = document.createElement('select');
  if (className) s.className = className;
  for (const [v, label] of options) {
    const o = document.createElement('option');
    o.value = v;
    o.textContent = label;
    s.append(o);
  }
  s.value = value;
  return s;
}

function drawScenes() {
  const list = byId('stScenes');
  if (!list) return;
  list.replaceChildren();
  const imageOptions = state.images.map((_, i) => [String(i + 1), `图${i + 1}${i === 0 ? '·主图' : ''}`]);
  state.scenes.forEach((sc, k) => list.append(sceneRow(sc, k, imageOptions)));
  updateEditHint();
}

function sceneRow(sc, k, imageOptions) {
  const row = node('div', 'st-scene');
  row.append(node('span', 'st-no', String(k + 1)));
  const im = state.images[sc.img - 1];
  if (im) {
    const mini = document.createElement('img');
    mini.className = 'st-mini';
    mini.alt = '';
    mini.addEventListener('error', () => (mini.style.visibility = 'hidden'));
    mini.src = fileUrl(im.path);
    row.append(mini);
  }
  const fields = node('div', 'st-fields');
  const imgSel = select(imageOptions, String(sc.img), 'st-sel');
  imgSel.setAttribute('aria-label', `第 ${k + 1} 镜的图`);
  imgSel.addEventListener('change', () => {
    sc.img = Number(imgSel.value) || 1;
    drawScenes();
  });
  const dur = input('', '', String(sc.dur), 'number');
  dur.className = 'st-dur';
  Object.assign(dur, { min: String(DUR_MIN), max: String(DUR_MAX), step: '0.5', title: '画面秒数（配音更长会自动撑）' });
  dur.setAttribute('aria-label', `第 ${k + 1} 镜秒数`);
  dur.addEventListener('change', () => {
    sc.dur = clampSceneDuration(dur.value);
    drawScenes();
  });
  const move = select(
    CAMERA_MOVES.map((m) => [m.key, '运镜·' + m.label]),
    sc.motion,
    'st-sel st-move',
  );
  move.setAttribute('aria-label', `第 ${k + 1} 镜运镜`);
  move.addEventListener('change', () => (sc.motion = move.value));
  const line = input('', '本镜上屏字幕（口播文案，≤20 字）', sc.sub);
  line.className = 'st-line';
  line.maxLength = SUB_LIMIT;
  line.setAttribute('aria-label', `第 ${k + 1} 镜字幕`);
  const count = node('span', 'st-count');
  const showCount = () => {
    const n = charCount(line.value);
    count.textContent = `${n}字`;
    count.classList.toggle('over', n > LINE_WARN_CHARS);
  };
  line.addEventListener('input', () => {
    sc.sub = line.value;
    showCount();
  });
  showCount();
  fields.append(imgSel, dur, move, line, count);
  if (k === 0) {
    const hookBox = node('div', 'st-hook');
    const hook = input('', '≤8字', sc.hook);
    hook.maxLength = HOOK_LIMIT;
    hook.setAttribute('aria-label', '钩子大字');
    hook.addEventListener('input', () => (sc.hook = cutChars(hook.value, HOOK_LIMIT)));
    const hookSub = input('', '副题 ≤12字', sc.hookSub);
    hookSub.maxLength = HOOK_SUB_LIMIT;
    hookSub.setAttribute('aria-label', '钩子副题');
    hookSub.addEventListener('input', () => (sc.hookSub = cutChars(hookSub.value, HOOK_SUB_LIMIT)));
    hookBox.append(document.createTextNode('钩子大字：'), hook, hookSub);
    fields.append(hookBox);
  }
  const btns = node('div', 'st-btns');
  btns.append(
    button('↑', 'st-ibtn', () => swapScene(k, -1), { title: '上移', 'aria-label': `第 ${k + 1} 镜上移` }),
    button('↓', 'st-ibtn', () => swapScene(k, 1), { title: '下移', 'aria-label': `第 ${k + 1} 镜下移` }),
    button('删', 'st-ibtn', () => deleteScene(k), { title: '删除这一镜', 'aria-label': `删除第 ${k + 1} 镜` }),
  );
  row.append(fields, btns);
  return row;
}

function swapScene(k, delta) {
  const j = k + delta;
  if (j < 0 || j >= state.scenes.length) return;
  const list = state.scenes;
  // the hook texts belong to the opening scene, whichever scene comes first
  const { hook, hookSub } = list[0];
  [list[k], list[j]] = [list[j], list[k]];
  list.forEach((s, i) => {
    s.hook = i === 0 ? hook : '';
    s.hookSub = i === 0 ? hookSub : '';
  });
  drawScenes();
}

function deleteScene(k) {
  state.scenes.splice(k, 1);
  redrawScenes();
}

export async function generateStoryboard() {
  if (state.busy) {
    alertErr(TEXTS.busy);
    return;
  }
  const blocked = studioBlocker(2);
  if (blocked) {
    alertErr(blocked);
    return;
  }
  state.busy = true;
  const setButton = (disabled) => {
    const b = byId('btnStScript');
    if (b) b.disabled = disabled;
  };
  setButton(true);
  const setScriptStatus = (status, kind = '') => {
    Object.assign(state.script, { status, kind });
    drawScriptStatus();
  };
  state.script.running = true;
  setScriptStatus(TEXTS.scripting);
  try {
    const p = state.product;
    for (const [key, id] of [
      ['name', 'stName'],
      ['price', 'stPrice'],
      ['points', 'stPoints'],
      ['audience', 'stAudience'],
    ]) {
      if (!p[key]) p[key] = byId(id)?.value ?? '';
    }
    const brief = productBrief(p, state.images.length);
    const ask = (prompt) => host.callLLMStream(prompt, { system: STORYBOARD_PROMPT, phase: 'studio_storyboard' });
    const scenes = await askJson(ask, brief, parseStoryboard, { onRetry: () => setScriptStatus(TEXTS.retrying) });
    if (!scenes) throw new Error(TEXTS.noStoryboard);
    state.scenes = normaliseStoryboard(scenes, state.images.length, p.name);
    state.busy = false;
    state.script = { running: false, status: '', kind: '' };
    if (wizard.step() === 2) wizard.render();
    else refresh();
    logEvent('studio_scripted', { n: state.scenes.length });
  } catch (e) {
    const text = errorText(e);
    // kept for step 2, wherever the seller is now
    state.script = { running: false, status: text, kind: 'err' };
    drawScriptStatus();
    alertErr(text);
  } finally {
    state.busy = false;
    state.script.running = false;
    setButton(false);
  }
}

// --- step 3: the render ---

function ttsFromForm() {
  const prov = byId('stTtsProv');
  if (!prov) {
    const stored = readStudioTts();
    return stored ? ttsInUse(stored) : null;
  }
  return ttsInUse(ttsFields());
}

function ttsFields() {
  return {
    provider: byId('stTtsProv')?.value,
    endpoint: byId('stTtsEp')?.value,
    apiKey: byId('stTtsKey')?.value,
    voice: byId('stTtsVoice')?.value,
    speed: byId('stTtsSpeed')?.value,
  };
}

// "不配音" is kept as the user's choice, as a voice is: a stored voice no longer comes back on
// the next drawing of the step or the next render. What was typed stays stored beside it.
function rememberNoVoice() {
  // only a stored voice needs turning off; the stored key stays as it is otherwise
  if (byId('stTtsProv')?.value !== 'off' || !readStudioTts()) return;
  const f = ttsFields();
  const speed = Number(f.speed);
  writeStudioTts({
    provider: 'off',
    endpoint: String(f.endpoint ?? '').trim(),
    apiKey: String(f.apiKey ?? '').trim(),
    voice: String(f.voice ?? '').trim(),
    speed: Number.isFinite(speed) ? speed : 1,
  });
}

function drawSummary(provider) {
  const sum = byId('stSum');
  if (!sum) return;
  const b = (t) => node('b', '', t);
  const t = (s) => document.createTextNode(s);
  const voiceOn = provider && provider !== 'off';
  sum.replaceChildren(
    t('共 '),
    b(String(state.scenes.length)),
    t(' 镜 · 约 '),
    b(totalSeconds(state.scenes).toFixed(1)),
    t(` 秒 · 抠图 ${state.prep.cutout ? '开' : '关'} · 配音 `),
    b(voiceOn ? `开（${providerLabel(provider)}）` : '关（上字幕）'),
    t(state.bgm ? ' · BGM 已选' : ''),
  );
}

function renderRenderStep(body, foot) {
  const stored = readStudioTts();
  const sum = node('div', 'st-sum');
  sum.id = 'stSum';
  body.append(sum, ttsFold(stored, readStudioTtsFields()));
  drawSummary(stored ? stored.provider : 'off');
  const warn = node('div', 'st-warn');
  warn.id = 'stWarn';
  const row = node('div', 'st-row');
  const go = button('合成出片', 'btn', () => renderStudio(), { id: 'btnStRender' });
  const status = node('p', 'st-status');
  status.id = 'stRStatus';
  row.append(go, status);
  const outs = node('div', 'st-outs');
  outs.id = 'stOuts';
  body.append(warn, row, outs);
  foot.append(button('上一步（改分镜）', 'btn ghost', () => wizard.goTo(2)));
  drawRenderOutcome();
}

// stored: the speech settings in use (null for none); fields: what was typed last, kept also
// while "不配音" is chosen, so that turning a voice back on offers it again.
function ttsFold(stored, fields = stored) {
  const fold = node('div', 'st-fold' + (stored ? ' open' : ''));
  fold.id = 'stTtsFold';
  const head = button('口播配音（可选 · 不配就上字幕）', 'st-fold-head', () => fold.classList.toggle('open'));
  const inner = node('div', 'st-fold-body');
  const grid = node('div', 'st-tts');
  const prov = select(
    [
      ['off', '不配音'],
      ['doubao', '豆包（火山引擎）'],
      ['openai', 'OpenAI 兼容'],
    ],
    stored ? stored.provider : 'off',
  );
  prov.id = 'stTtsProv';
  const speed = select(
    [
      ['0.9', '0.9 慢'],
      ['1.0', '1.0 正常'],
      ['1.1', '1.1 快'],
    ],
    '1.0',
  );
  speed.id = 'stTtsSpeed';
  const typed = (k) => (fields && typeof fields[k] === 'string' ? fields[k] : '');
  if (fields && Number.isFinite(Number(fields.speed))) {
    const v = Number(fields.speed).toFixed(1);
    if ([...speed.options].some((o) => o.value === v)) speed.value = v;
  }
  const ep = input('stTtsEp', '选了服务会自动填，可改', typed('endpoint'));
  const key = input('stTtsKey', '豆包填 appid:token', typed('apiKey'), 'password');
  key.autocomplete = 'off';
  const voice = input('stTtsVoice', '服务商的音色 ID', typed('voice'));
  const fEp = field('服务地址', ep);
  const fKey = field('Key（只存本机）', key);
  const fVoice = field('音色', voice);
  const applyProvider = (changed) => {
    const off = prov.value === 'off';
    for (const [f, c] of [
      [fEp, ep],
      [fKey, key],
      [fVoice, voice],
    ]) {
      c.disabled = off;
      f.classList.toggle('off', off);
    }
    if (!off && changed) ep.value = endpointForProvider(prov.value, ep.value);
    drawSummary(prov.value);
  };
  prov.addEventListener('change', () => {
    applyProvider(true);
    rememberNoVoice();
  });
  const check = button('试一句', 'btn ghost small', () => tryTtsVoice(), { id: 'btnStTtsCheck' });
  const status = node('p', 'st-status');
  status.id = 'stTtsStatus';
  const checkRow = node('div', 'st-row full');
  checkRow.append(check, status);
  grid.append(field('配音服务', prov), field('语速', speed), fEp, fKey, fVoice, checkRow);
  inner.append(grid);
  fold.append(head, inner);
  applyProvider(false);
  return fold;
}

export async function tryTtsVoice() {
  const tts = ttsFromForm();
  if (!tts) {
    setStatus('stTtsStatus', TEXTS.ttsNoProvider, 'err');
    return;
  }
  const missing = missingTtsField(tts);
  if (missing) {
    setStatus('stTtsStatus', `还差「${missing}」没填，填完再试`, 'err');
    return;
  }
  writeStudioTts(tts);
  setStatus('stTtsStatus', TEXTS.ttsTrying);
  try {
    const result = await runStudioScript(['tts-check', '--provider', tts.provider, '--endpoint', tts.endpoint, '--voice', tts.voice], {
      envs: ['VELKOR_TTS_APIKEY=' + tts.apiKey],
    });
    setStatus('stTtsStatus', ttsCheckText(result), 'ok');
  } catch (e) {
    setStatus('stTtsStatus', errorText(e), 'err');
  }
}

// The render's status line, kept in the state and drawn when step 3 is on screen.
function setRenderStatus(status, kind = '') {
  Object.assign(state.render, { status: status ?? '', kind });
  drawRenderOutcome();
}

// Draws the last render into step 3 when it is on screen: the button, the status line, the
// warnings and the output rows. Drawing the step again draws the same.
function drawRenderOutcome() {
  const go = byId('btnStRender');
  if (go) go.disabled = state.busy;
  if (!byId('stRStatus')) return;
  const r = state.render;
  setStatus('stRStatus', r.status, r.kind);
  const view = r.result ? studioResultView(r.result) : null;
  const warn = byId('stWarn');
  if (warn) warn.textContent = view ? view.warn : '';
  const outs = byId('stOuts');
  if (!outs) return;
  outs.replaceChildren();
  if (!view) return;
  if (view.note) outs.append(node('p', 'st-status', view.note));
  for (const row of view.rows) {
    const line = node('div', 'st-out');
    line.append(
      node('span', 'st-file', row.file),
      node('span', 'st-info', row.info),
      button('打开目录', 'btn ghost small', () => {
        runStudioScript(['open', '--path', view.deliveryDir]).catch(() => {});
      }),
    );
    outs.append(line);
  }
}

export async function renderStudio() {
  if (state.busy) {
    alertErr(TEXTS.busy);
    return;
  }
  const blocked = studioBlocker(3);
  if (blocked) {
    alertErr(blocked);
    return;
  }
  const scenes = state.scenes.length;
  state.busy = true;
  state.render = { running: true, status: '', kind: '', result: null };
  setRenderStatus(TEXTS.preparing);
  try {
    // the first render draws a folder that does not exist yet; later renders of the page reuse it
    if (!state.batchDir) state.batchDir = await freshBatchName('studio');
    const batch = state.batchDir;
    const tts = ttsFromForm();
    if (tts) {
      const missing = missingTtsField(tts);
      if (missing) throw new Error(`配音还差「${missing}」没填（本页上方的配音里）`);
      writeStudioTts(tts);
    } else rememberNoVoice();
    const list = buildEditList(state, readStudioBrand(), tts);
    await invoke('clip_write', { rel: `${batch}/${EDIT_LIST_FILE}`, content: editListText(list) });
    journal('edit_list_saved', { batch, scenes: list.scenes.length });
    const root = await invoke('clip_root', {});
    setRenderStatus(`合成中…（每镜几秒，共 ${scenes} 镜）`);
    const result = await runStudioScript(['render', '--batch', batchPath(root, batch)], {
      envs: tts ? ['VELKOR_TTS_APIKEY=' + tts.apiKey] : [],
      onStage: (r) => setRenderStatus(r.msg ? String(r.msg) : TEXTS.rendering),
      onLog: (r) => {
        if (r.msg) setRenderStatus(String(r.msg));
      },
    });
    const outputs = Array.isArray(result?.outputs) ? result.outputs : [];
    journal('delivery_saved', { batch, files: outputs.length });
    showStudioResult(result);
    logEvent('studio_rendered', { n: outputs.length });
  } catch (e) {
    const text = errorText(e);
    logEvent('studio_render_fail', { err: text.slice(0, 200) });
    setRenderStatus(text, 'err');
    // a seller on another step (or with the studio closed) hears of it at once
    if (!renderStepOnScreen()) alertErr(renderFailedNotice(text));
  } finally {
    state.busy = false;
    state.render.running = false;
    drawRenderOutcome();
  }
}

// The notice for a render that failed while the seller was elsewhere.
export function renderFailedNotice(text) {
  return `出片没成：${text}——回第 3 步「出片」可再点「合成出片」`;
}

// Whether step 3 is what the seller sees: the studio open on it.
function renderStepOnScreen() {
  return !!wizard && wizard.step() === 3 && !!byId('stRStatus') && !byId(MODAL_ID)?.classList.contains('hidden');
}

// Takes a render's result as the outcome step 3 shows.
export function showStudioResult(result) {
  state.render.result = result && typeof result === 'object' ? result : {};
  setRenderStatus(studioResultView(result).status, 'ok');
}

// --- the environment check ---

export async function studioEnvCheck() {
  const onStep3 = () => wizard && wizard.step() === 3 && byId('stRStatus');
  const show = (text, problem) => {
    if (onStep3()) setStatus('stRStatus', text, problem ? 'err' : 'ok');
    else host?.showAlert(text, problem ? 'err' : 'ok');
  };
  if (onStep3()) setStatus('stRStatus', TEXTS.envChecking);
  try {
    const view = envCheckView(await runStudioScript(['env']));
    show(view.text, view.problem);
  } catch (e) {
    show(errorText(e), true);
  }
}

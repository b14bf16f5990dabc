// The runtime environment row: a one-line status of the sidecar runtime (interpreter, transcription
// packages, ffmpeg, speech model) with the "一键配齐" button that installs what is missing, a stop
// button while an installation runs, and a details panel with one line per component, a progress
// bar during downloads and a manual guide. One state for the whole page; every workbench that
// shows the row draws the same state, into the element it handed over last.
import { invoke, listen } from '../bridge.js';
import { injectStyle } from '../core/dom.js';
import { showAlert as pageAlert } from '../core/notice.js';
import { logEvent as pageLogEvent } from '../core/records.js';

export const RUNTIME_LOG_EVENT = 'runtime-log';
export const ENV_STYLE_ID = 'clipEnvStyle';

// Installer id and the probe's component key, in the order the details panel lists them.
export const ENV_COMPONENTS = Object.freeze([
  Object.freeze({ id: 'python', key: 'python' }),
  Object.freeze({ id: 'site-packages', key: 'deps' }),
  Object.freeze({ id: 'ffmpeg', key: 'ffmpeg' }),
  Object.freeze({ id: 'model', key: 'model' }),
]);

export const ENV_COMPONENT_LABELS = Object.freeze({
  python: 'Python 运行时',
  'site-packages': '转写依赖（sherpa-onnx 等）',
  ffmpeg: 'ffmpeg',
  model: '识别模型（SenseVoice）',
});

// Names in the status line, by probe key, in the order they are reported missing.
export const ENV_MISSING_NAMES = Object.freeze({ python: 'Python', deps: '转写依赖', ffmpeg: 'ffmpeg', model: '识别模型' });
const PROBE_KEYS = ['python', 'deps', 'ffmpeg', 'model'];

export const ENV_SOURCE_LABELS = Object.freeze({ runtime: '自带', system: '本机', marlune: 'Marlune', path: '系统' });

export const STAGE_RANKS = Object.freeze({ download: 1, verify: 2, extract: 3, ok: 4 });

export const FAKE_ALIAS_HINT = '（检测到 Windows 商店的 python 占位，不算真装）';
export const INSTALLING_TEXT = '正在配齐环境（按需下载，只下本机缺的；App 升级不重下）';
export const INSTALLED_TEXT = '环境配齐了——点「一键出片」就会自动转写挑片';
export const INSTALL_FAILED_TEXT = '配齐失败';

// The manual route on this system: the distribution's packages, the transcription package for
// the user, and the speech model's folder inside the per-user runtime folder.
export const APT_COMMAND = 'sudo apt install python3 python3-pip python3-numpy python3-pil ffmpeg';
export const PIP_COMMAND = 'python3 -m pip install --user --break-system-packages sherpa-onnx';
export const MODEL_FOLDER = 'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17';
export const MODELS_DIR = '~/.local/share/team.velkor.client/runtime/models/';

const MANUAL_HINT = '点「详情」照「手动路线」自己装';
// The install ended but the probe after it still finds a part missing (or cannot tell).
export const INSTALLED_MISSING_TEXT = (names) => `装完了，但还缺：${names}——${MANUAL_HINT}`;
export const INSTALLED_UNCHECKED_TEXT = (cause) => `装完了，但检查环境没成：${cause}`;
export const MANIFEST_HTTP_TEXT = (code) =>
  `下载服务器这会儿没响应好（HTTP ${code}），不是你电脑的问题——过几分钟再点「一键配齐」；着急的话${MANUAL_HINT}。`;
export const MANIFEST_UNREACHABLE_TEXT = (host, cause) =>
  `连不上下载服务器（${host}${cause ? '：' + cause : ''}）——检查网络后再点「一键配齐」，或${MANUAL_HINT}。`;
export const MANIFEST_BROKEN_TEXT = `下载服务器那边的配置出了问题，不是你电脑的问题——稍后再点「一键配齐」，或${MANUAL_HINT}。`;

// The installer's failure texts as the seller reads them: the runtime list it fetches first is
// named by what it means to the seller (the download server), and the manual guide by the
// controls the row really shows.
export function installerFailureText(msg) {
  const text = msg === undefined || msg === null ? '' : String(msg);
  let m;
  if ((m = /^运行时清单下载失败（HTTP ([^）]*)）/.exec(text))) return MANIFEST_HTTP_TEXT(m[1].trim());
  if ((m = /^拿不到运行时清单（([^）]*)）：([\s\S]*?)——检查网络/.exec(text))) return MANIFEST_UNREACHABLE_TEXT(m[1], m[2].trim());
  if (/^运行时清单(解析失败|是空的)/.test(text)) return MANIFEST_BROKEN_TEXT;
  return text.replace(/展开(面板里的)?「手动指引」/g, MANUAL_HINT);
}

const state = {
  host: null,
  listenerHandle: null,
  listenerPending: null,
  report: null,
  installing: false,
  stages: new Map(),
  totals: new Map(),
  rowElement: null,
  detailsOpen: false,
};

// For tests: back to the state of a freshly loaded page.
export function resetEnvRow() {
  state.host = null;
  state.listenerHandle = null;
  state.listenerPending = null;
  state.report = null;
  state.installing = false;
  state.stages = new Map();
  state.totals = new Map();
  state.rowElement = null;
  state.detailsOpen = false;
}

// A read-only look at the row's state, for tests and diagnostics.
export function envRowState() {
  return {
    report: state.report,
    installing: state.installing,
    stages: Object.fromEntries(state.stages),
    totals: Object.fromEntries(state.totals),
    rowElement: state.rowElement,
    detailsOpen: state.detailsOpen,
    listening: state.listenerHandle !== null,
  };
}

function messageOf(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) return error.message;
  return String(error);
}

// The host's alert and event log, or the page's own when no workbench handed a host over.
function hostAlert(text, kind) {
  const host = state.host;
  if (host && typeof host.showAlert === 'function') host.showAlert(text, kind);
  else pageAlert(text, kind);
}

function hostLogEvent(name, fields) {
  const host = state.host;
  try {
    if (host && typeof host.logEvent === 'function') host.logEvent(name, fields);
    else pageLogEvent(name, fields);
  } catch {
    // an event-log line never stops the row
  }
}

// --- pure parts ------------------------------------------------------------------------------

function componentsOf(report) {
  const components = report && typeof report === 'object' ? report.components : undefined;
  return components && typeof components === 'object' ? components : {};
}

function componentOk(report, key) {
  const c = componentsOf(report)[key];
  return !!c && c.ok === true;
}

export function summarizeEnv(report) {
  const components = componentsOf(report);
  const missing = PROBE_KEYS.filter((key) => !(components[key] && components[key].ok === true));
  const python = components.python;
  return { ready: missing.length === 0, missing, hint: python && python.fakeAlias === true ? FAKE_ALIAS_HINT : '' };
}

export function sourceLabel(source) {
  if (Object.prototype.hasOwnProperty.call(ENV_SOURCE_LABELS, source)) return ENV_SOURCE_LABELS[source];
  return source === undefined || source === null ? '' : String(source);
}

export function envStatusText(report) {
  const { ready, missing, hint } = summarizeEnv(report);
  if (ready) {
    const c = componentsOf(report);
    return `环境就绪 · Python ${sourceLabel(c.python.source)} · ffmpeg ${sourceLabel(c.ffmpeg.source)} · 模型 ${sourceLabel(c.model.source)}`;
  }
  return '环境缺：' + missing.map((key) => ENV_MISSING_NAMES[key]).join('、') + hint;
}

function rankOf(stageState) {
  return Object.prototype.hasOwnProperty.call(STAGE_RANKS, stageState) ? STAGE_RANKS[stageState] : 0;
}

// Merges "stage" records into the map id -> { state, pct }; a component never moves back to a
// lower stage, and a record without a progress figure keeps the one seen before.
export function mergeStageRecords(records, stages = new Map()) {
  for (const record of records || []) {
    if (!record || record.t !== 'stage' || !record.id) continue;
    const id = String(record.id);
    const current = stages.get(id);
    if (current && rankOf(record.state) < rankOf(current.state)) continue;
    const pct = typeof record.pct === 'number' && record.pct !== 0 && !Number.isNaN(record.pct) ? record.pct : current ? current.pct : 0;
    stages.set(id, { state: record.state, pct });
  }
  return stages;
}

export function formatMegabytes(bytes) {
  const n = Number(bytes);
  const value = Number.isFinite(n) ? n : 0;
  return `${(Math.round((value / 1048576) * 10) / 10).toFixed(1)} MB`;
}

// The skip list for the installer: what the probe already found.
export function skipListFor(report) {
  const skip = [];
  if (componentOk(report, 'python') && componentOk(report, 'deps')) skip.push('python', 'site-packages');
  if (componentOk(report, 'ffmpeg')) skip.push('ffmpeg');
  if (componentOk(report, 'model')) skip.push('model');
  return skip;
}

// --- the native side -------------------------------------------------------------------------

export async function probeEnv() {
  try {
    state.report = await invoke('env_probe', {});
  } catch (error) {
    state.report = { error: messageOf(error) };
  }
  return state.report;
}

// Registers the page's runtime-log listener once; a failed registration is forgotten so that the
// next call tries again.
function ensureRuntimeLogListener() {
  if (state.listenerHandle) return Promise.resolve();
  if (!state.listenerPending) {
    const pending = listen(RUNTIME_LOG_EVENT, onRuntimeLog).then(
      (unlisten) => {
        state.listenerHandle = typeof unlisten === 'function' ? unlisten : () => {};
      },
      () => {},
    );
    state.listenerPending = pending;
    pending.then(() => {
      if (state.listenerPending === pending) state.listenerPending = null;
    });
  }
  return state.listenerPending;
}

// Keeps the workbench host ({showAlert, logEvent}) and registers the runtime-log listener.
export function bindRuntimeLog(host) {
  state.host = host || null;
  return ensureRuntimeLogListener();
}

export function onRuntimeLog(payload) {
  const record = payload && typeof payload === 'object' ? payload : {};
  if (record.t === 'stage') {
    if (record.total && record.id) state.totals.set(String(record.id), record.total);
    mergeStageRecords([record], state.stages);
    refreshEnvRow();
  } else if (record.t === 'done') {
    state.installing = false;
    state.stages.clear();
    hostLogEvent('clip_env_installed', { version: record.version });
    // the line the seller reads agrees with the probe that follows the install
    probeEnv().then((report) => {
      refreshEnvRow();
      hostAlert(...installedAlert(report));
    });
  } else if (record.t === 'error') {
    state.installing = false;
    refreshEnvRow();
    hostAlert(record.msg ? installerFailureText(record.msg) : INSTALL_FAILED_TEXT, 'err');
  }
}

// What the install's end says, by the probe that follows it: [text, kind].
export function installedAlert(report) {
  if (report && typeof report === 'object' && 'error' in report) return [INSTALLED_UNCHECKED_TEXT(report.error), 'err'];
  const { ready, missing, hint } = summarizeEnv(report);
  if (ready) return [INSTALLED_TEXT, 'ok'];
  return [INSTALLED_MISSING_TEXT(missing.map((key) => ENV_MISSING_NAMES[key]).join('、') + hint), 'err'];
}

export async function startRuntimeInstall() {
  if (state.installing) return;
  state.installing = true;
  state.stages.clear();
  try {
    await ensureRuntimeLogListener();
    const kept = state.report;
    const report = kept && typeof kept === 'object' && !('error' in kept) ? kept : await probeEnv();
    await invoke('runtime_install', { skip: skipListFor(report) });
  } catch (error) {
    state.installing = false;
    hostAlert(installerFailureText(messageOf(error)), 'err');
  }
  refreshEnvRow();
}

// Asks the installer to stop; the row keeps its installing state until the closing record.
export function stopRuntimeInstall() {
  return invoke('runtime_stop', {}).then(
    () => undefined,
    () => undefined,
  );
}

// --- drawing ---------------------------------------------------------------------------------

const ENV_CSS = `
.clip-envrow{display:flex;flex-direction:column;gap:6px;margin-top:10px}
.clip-env-ok{display:flex;align-items:center;flex-wrap:wrap;gap:8px;font-size:12px;color:var(--text-muted,var(--muted))}
.clip-env-miss{display:flex;align-items:center;flex-wrap:wrap;gap:10px;font-size:12px;padding:8px 12px;color:var(--debt);background:var(--debt-bg);border:1px solid var(--debt-border);border-radius:var(--radius-sm,8px)}
.clip-env-link{appearance:none;background:none;border:0;padding:0;margin:0;font:inherit;font-size:12px;color:var(--text-muted,var(--muted));text-decoration:underline dotted;text-underline-offset:2px;cursor:pointer}
.clip-env-detail{border:1px solid var(--border);border-radius:var(--radius-sm,8px);padding:8px 12px;font-size:12px}
.clip-env-item{display:flex;align-items:center;justify-content:space-between;gap:8px;padding:3px 0}
.clip-env-item .lab{flex:1 1 auto;color:var(--text,var(--body))}
.clip-env-item .st{color:var(--text-muted,var(--muted));white-space:nowrap}
.clip-env-item .st.ok{color:var(--pass)}
.clip-env-item .st.busy{color:var(--text)}
.clip-env-bar{flex:0 1 180px;max-width:180px;height:4px;border-radius:9999px;background:var(--hover,rgba(255,255,255,.06));overflow:hidden}
.clip-env-bar>i{display:block;height:100%;background:var(--ink);border-radius:inherit;transition:width .3s}
.clip-env-guide{border-top:1px dashed var(--border);margin-top:6px;padding-top:6px;color:var(--text-muted,var(--muted));line-height:1.7}
.clip-env-guide b{color:var(--text);font-weight:500}
.clip-env-guide code{color:var(--text,var(--body));overflow-wrap:anywhere}
`;

function node(tag, className, text) {
  const n = document.createElement(tag);
  if (className) n.className = className;
  if (text !== undefined) n.textContent = text;
  return n;
}

function button(className, text, onClick) {
  const b = node('button', className, text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

function stageText(id, key, stage) {
  let text;
  if (stage.state === 'ok') text = componentOk(state.report, key) ? '本机已有' : '已装好';
  else if (stage.state === 'download') text = `下载中 ${stage.pct}%`;
  else if (stage.state === 'verify') text = '校验中';
  else if (stage.state === 'extract') text = '安装中';
  else text = stage.state === undefined || stage.state === null ? '' : String(stage.state);
  if (stage.state !== 'ok' && state.totals.has(id)) text += ' · ' + formatMegabytes(state.totals.get(id));
  return text;
}

function detailsPanel() {
  const panel = node('div', 'clip-env-detail');
  for (const { id, key } of ENV_COMPONENTS) {
    const line = node('div', 'clip-env-item');
    line.appendChild(node('span', 'lab', ENV_COMPONENT_LABELS[id] || id));
    const stage = state.installing ? state.stages.get(id) : undefined;
    if (stage) {
      line.appendChild(node('span', stage.state === 'ok' ? 'st ok' : 'st busy', stageText(id, key, stage)));
      if (stage.state === 'download') {
        const bar = node('div', 'clip-env-bar');
        const fill = node('i');
        const pct = Math.max(0, Math.min(100, Number(stage.pct) || 0));
        fill.style.width = `${pct}%`;
        bar.appendChild(fill);
        line.appendChild(bar);
      }
    } else {
      const ok = componentOk(state.report, key);
      line.appendChild(node('span', ok ? 'st ok' : 'st', ok ? '✓ 就绪' : '未装'));
    }
    panel.appendChild(line);
  }
  const guide = node('div', 'clip-env-guide');
  guide.append(
    node('b', '', '手动路线'),
    '（下载不动 / 想自己装时）：',
    node('br'),
    '1. Python、numpy、Pillow 和 ffmpeg：终端里跑 ',
    node('code', '', APT_COMMAND),
    '；',
    node('br'),
    '2. 转写依赖：再跑 ',
    node('code', '', PIP_COMMAND),
    '；',
    node('br'),
    '3. 识别模型：把 SenseVoice 模型文件夹 ',
    node('code', '', MODEL_FOLDER),
    '（里面有 model.int8.onnx 和 tokens.txt）整个放进 ',
    node('code', '', MODELS_DIR),
    '。',
  );
  panel.appendChild(guide);
  return panel;
}

function detailsLink(element) {
  return button('clip-env-link', state.detailsOpen ? '收起详情' : '详情', () => {
    state.rowElement = element;
    state.detailsOpen = !state.detailsOpen;
    refreshEnvRow();
  });
}

// Draws the row into the element.
export function renderEnvRow(element) {
  if (!element) return;
  element.replaceChildren();
  element.classList.add('clip-envrow');
  const report = state.report;
  if (!report || typeof report !== 'object' || 'error' in report) {
    const error = report && typeof report === 'object' && report.error ? String(report.error) : '';
    element.appendChild(node('div', 'clip-env-ok', `环境检查没跑起来${error ? '：' + error : ''}——重启客户端试试`));
    return;
  }
  const { ready, missing } = summarizeEnv(report);
  const box = node('div', state.installing || !ready ? 'clip-env-miss' : 'clip-env-ok');
  if (state.installing) {
    box.append(
      node('span', '', INSTALLING_TEXT),
      button('btn ghost', '停止', () => {
        state.rowElement = element;
        stopRuntimeInstall();
      }),
    );
  } else if (ready) {
    box.append(node('span', '', envStatusText(report)), detailsLink(element));
  } else {
    const install = button('btn', '一键配齐', () => {
      state.rowElement = element;
      hostLogEvent('clip_env_install_clicked', { missing: [...missing] });
      startRuntimeInstall();
    });
    box.append(node('span', '', envStatusText(report)), install, detailsLink(element));
  }
  element.appendChild(box);
  if (state.detailsOpen) element.appendChild(detailsPanel());
}

// Redraws the row where it was shown last, while that element is still on the page.
export function refreshEnvRow() {
  const element = state.rowElement;
  if (element && element.isConnected) renderEnvRow(element);
}

// Shows the row in the element: probes first when asked to (or when nothing was probed yet).
export async function showEnvRow(element, { refresh = false, open = false } = {}) {
  if (!element) return;
  injectStyle(ENV_STYLE_ID, ENV_CSS);
  state.rowElement = element;
  if (open) state.detailsOpen = true;
  if (refresh === true || !state.report) await probeEnv();
  refreshEnvRow();
}

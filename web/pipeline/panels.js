// What the pipeline draws outside the chat: the data-authorisation hint under the home button,
// the right-hand preview of the back-end text, and the environment check of the back-end dialog.
import { invoke } from '../bridge.js';
import { byId, el } from '../core/dom.js';
import { setNote } from '../core/notice.js';
import { pageState } from '../core/page_state.js';
import { startsWork } from '../core/input.js';

const AUTH_HINTS = {
  'true,true': '授权已就绪 · 点一下就开始',
  'true,false': '直播记录已授权 · 点主按钮补一次数据授权',
  'false,true': '经营数据已授权 · 点主按钮补一次记录授权',
  'false,false': '首次使用需登录授权一次 · 数据只在本机',
};

export function renderAuthHint() {
  const node = byId('obMiniState');
  if (!node) return;
  const { transcript, backend } = pageState.dataAuth;
  node.textContent = AUTH_HINTS[`${!!transcript},${!!backend}`];
  node.classList.toggle('all-set', !!(transcript && backend));
}

// Sets one flag of the data authorisation (stored whole) and redraws the hint.
export function grantDataAuth(flag) {
  pageState.setDataAuth({ ...pageState.dataAuth, [flag]: true });
  renderAuthHint();
}

export const RIGHT_EMPTY_TEXT = '点上方「看看我最近的直播」，或 Ctrl+K 命令面板里的「获取后台数据」一键拉取后再看。';

export function renderRightPanel() {
  const body = byId('rightBody');
  if (!body) return;
  body.replaceChildren();
  const text = pageState.backendText;
  if (!text) {
    const p = el('p', 'right-empty');
    p.textContent = RIGHT_EMPTY_TEXT;
    body.appendChild(p);
  } else {
    const pre = el('pre', 'right-pre');
    pre.textContent = text;
    body.appendChild(pre);
  }
}

export function openRightPanel() {
  const panel = byId('rightPanel');
  if (!panel) return;
  panel.classList.remove('hidden');
  renderRightPanel();
}

export function hideRightPanel() {
  byId('rightPanel')?.classList.add('hidden');
}

export const FETCH_GUIDE_FALLBACK = '本机取数环境还没就绪。点下方按钮拉取，或直接点「拉取后台数据」重试。';

// The guide block of the back-end dialog: why the environment is not ready and a button that
// opens the shop authorisation (the back-end capture).
function showFetchGuide(checks, onAuthorise) {
  const guide = byId('fetchGuide');
  if (!guide) return;
  const title = byId('fetchGuideTitle');
  if (title) title.textContent = '取数环境还没就绪';
  const errors = (Array.isArray(checks) ? checks : [])
    .filter((c) => c && !c.ok && c.error)
    .map((c) => String(c.error));
  const body = byId('fetchGuideBody');
  if (body) body.textContent = errors.length ? errors.join(' ') : FETCH_GUIDE_FALLBACK;
  const actions = byId('fetchGuideActions');
  if (actions) {
    actions.replaceChildren();
    const btn = el('button', 'btn ghost small');
    btn.type = 'button';
    btn.textContent = '打开店铺授权';
    // the capture reports its own failure in the dialog's status line
    btn.addEventListener('click', () => {
      Promise.resolve().then(onAuthorise).catch(() => {});
    });
    actions.appendChild(btn);
  }
  guide.classList.remove('hidden');
}

// Runs whenever the back-end dialog opens: asks the local assistant whether it is ready.
// `onAuthorise` is the back-end capture (the guide's button runs it).
export async function checkFetchEnv(onAuthorise = () => {}) {
  const btn = byId('btnLocalFetch');
  if (btn) {
    btn.disabled = false;
    // it starts a capture: disabled again while other work runs
    startsWork(btn);
  }
  byId('fetchGuide')?.classList.add('hidden');
  const stat = byId('fetchStat');
  setNote(stat, '正在检查本机取数环境…');
  let answer;
  try {
    answer = await invoke('preflight', { shop: '' });
  } catch {
    setNote(stat, '点「拉取后台数据」开始取数');
    return;
  }
  if (answer && answer.ok === true) {
    setNote(stat, '取数环境已就绪，可以拉取 ✓', 'ok');
    return;
  }
  setNote(stat, '取数环境还没就绪', 'debt');
  showFetchGuide(answer?.checks, onAuthorise);
}

// The start-up sequence: binds every control of the page to the operation of its owner, in a fixed
// order. A binding whose element is missing is skipped; a feature that is not there yet is
// reported once on the console and skipped. Which controls the shell binds and which their
// features bind is listed in docs/architecture.md; no control is bound by both.
import { invoke } from '../bridge.js';
import { byId, on } from '../core/dom.js';
import { openModal, closeModal, onModalOpen, bindModalKeys } from '../core/modal.js';
import { updateInputState, bindWorkControls, sendHeld } from '../core/input.js';
import { conversationFree } from '../core/work.js';
import { logEvent } from '../core/records.js';
import { readModelSettings, localStoreProblem, onLocalStoreProblem } from '../core/storage.js';
import { showAlert } from '../core/notice.js';
import { secretStoreInfo } from '../core/secrets.js';
import { feature, callFeature, tryFeature, guard } from './features.js';
import { workbenchHost } from './hosts.js';
import { applyTheme, bindThemeControls } from './theme.js';
import { bindHistorySearch, bindSlashKey } from './history_search.js';
import { bindSidebar } from './sidebar.js';

export const DEFAULT_MODEL_CHIP = '托管通道';

// The application version from the desktop layer.
export function appVersion() {
  return invoke('plugin:app|version');
}

// The model chip: the preset's display name, else the configured model, else the managed route.
export function modelChipName(settings = readModelSettings(), presets = feature('MODEL_PRESETS')) {
  const row = Array.isArray(presets) ? presets.find((p) => p && p.id === settings.preset) : undefined;
  if (row && row.name) return row.name;
  if (settings.model) return settings.model;
  return DEFAULT_MODEL_CHIP;
}

// What the page shows before anything else: the stored theme and the model chip. Runs when the
// module is evaluated (the document is parsed by then), so the first painted frame is already
// right; neither needs the secret store.
export function paintEarly() {
  applyTheme();
  const chip = byId('wModelName');
  if (chip) chip.textContent = modelChipName();
}

// "新复盘": an empty conversation. Refused with the busy sentence while a review's cards stand in the
// conversation, so that its steps stay in view and its report lands with them.
export function newReviewSession() {
  if (!conversationFree()) return;
  tryFeature('clearCurrentHistory');
  // a chat turn still awaited lets go of the send (its card goes with the chat)
  tryFeature('stopChatTurn');
  // a diagnosis left on would take the next text with nothing on screen showing it
  tryFeature('endDiagnosis');
  const body = byId('chatBody');
  // everything of the earlier conversation goes, report views included (they are no .msg); the
  // offer to continue an unfinished run stays until one of its buttons is pressed
  if (body) for (const child of [...body.children]) if (child.id !== 'welcome' && child.id !== 'resumeBanner') child.remove();
  // the start screen hides the chat: with the offer still there, the chat shows just the offer
  if (!byId('resumeBanner')) {
    byId('welcome')?.classList.remove('hidden');
    document.body.classList.add('session-empty');
  }
  const scroller = byId('chatScroll');
  if (scroller) scroller.scrollTop = 0;
  const title = byId('hdrTitle');
  if (title) title.textContent = '新复盘';
}

function bindFeature(id, name, ...args) {
  on(id, 'click', () => tryFeature(name, ...args));
}

// A workbench start-up that throws or rejects is logged and the rest of the start-up goes on.
function initWorkbench(init, host, label) {
  guard(`[${label}] ${init} 挂载失败：`, () => callFeature(init, host));
}

const KEY_STORE_TEXT = {
  keyring: ['系统钥匙串', '登录凭证和模型 Key 存在系统钥匙串里，不写进页面存储。', ''],
  file: ['本机文件', '没有可用的系统钥匙串：登录凭证和模型 Key 存在只有你能读的本机文件里：', ''],
  memory: ['仅本次运行', '系统钥匙串和本机文件都不可用：登录凭证和模型 Key 只保留到退出程序，下次启动要重新填。', 'debt'],
};

// The settings' line on where the secrets are kept.
export async function showKeyStore() {
  const info = await secretStoreInfo();
  const [tag, desc, state] = KEY_STORE_TEXT[info?.store] ?? ['—', '密钥保存位置未知。', ''];
  const tagEl = byId('keyStoreTag');
  if (tagEl) {
    tagEl.textContent = tag;
    tagEl.className = state ? `tag ${state}` : 'tag';
  }
  const descEl = byId('keyStoreDesc');
  if (descEl) descEl.textContent = info?.store === 'file' && info.path ? desc + info.path : desc;
}

let mounted = false;

export function mountApp() {
  if (mounted) return;
  mounted = true;

  bindModalKeys();
  bindSidebar();
  // the controls that start work are disabled while work runs
  bindWorkControls();
  // 1. version line and the start record
  appVersion().then(
    (v) => {
      const line = byId('appVersionText');
      if (line) line.textContent = '客户端版本 ' + v;
      logEvent('app_start', { v });
    },
    () => {},
  );
  // 2. an unfinished run from the last session
  tryFeature('checkUnfinishedRun');
  // 3. send and the home action
  bindFeature('btnAnalyze', 'analyze');
  bindFeature('chipReplay', 'oneClickReplay');
  // 4. the model chip (painted at evaluation; written again here, never on save)
  on('wModel', 'click', () => openModal('mdlSettings'));
  const chip = byId('wModelName');
  if (chip) chip.textContent = modelChipName();
  // 5. dialogs of the header and the composer
  on('toolFetch', 'click', () => openModal('mdlFetch'));
  on('btnSettings', 'click', () => openModal('mdlSettings'));
  on('toolSettings', 'click', () => openModal('mdlSettings'));
  on('btnAccount', 'click', () => openModal('mdlAuth'));
  on('rightClose', 'click', () => {
    if (typeof feature('hideRightPanel') === 'function') tryFeature('hideRightPanel');
    else byId('rightPanel')?.classList.add('hidden');
  });
  onModalOpen('mdlFetch', () => tryFeature('checkFetchEnv'));
  onModalOpen('mdlAbout', () => {
    tryFeature('showKbVersion');
    tryFeature('renderChangelog');
  });
  // 6. the workbenches
  initWorkbench('initClip', workbenchHost('clip'), 'clip');
  initWorkbench('initClipWorkspace', undefined, 'clipws');
  bindFeature('btnClip', 'openClipWorkbench');
  initWorkbench('initRemix', workbenchHost('remix'), 'remix');
  bindFeature('btnRemix', 'openRemix');
  initWorkbench('initStudio', workbenchHost('studio'), 'studio');
  bindFeature('btnStudio', 'openStudio');
  // 7. history search and the "/" key
  bindHistorySearch();
  bindSlashKey();
  // 8. command palette (it binds its own keys and list)
  tryFeature('bindPalette');
  // 9. login dialog (Enter in its fields presses authSubmit through the box's data-submit)
  bindFeature('authSubmit', 'submitAuth');
  on('authCancel', 'click', () => closeModal('mdlAuth'));
  bindFeature('authSendCode', 'sendAuthCode');
  on('authToggle', 'click', (e) => {
    e.preventDefault();
    tryFeature('toggleAuthMode');
    tryFeature('refreshAuthToggle');
  });
  tryFeature('refreshAuthToggle');
  // 10. settings page
  for (const item of document.querySelectorAll('.set-nav-item')) {
    item.addEventListener('click', () => tryFeature('showSettingsPane', item.dataset.pane));
  }
  on('sPreset', 'change', () => tryFeature('applyPresetToForm'));
  bindFeature('sSave', 'saveSettingsForm');
  bindFeature('sTest', 'testModelConnection');
  onModalOpen('mdlSettings', () => {
    tryFeature('fillSettingsForm');
    showKeyStore();
  });
  // 11. deletion, capture dialogs, About, settings close
  on('delCancel', 'click', () => {
    tryFeature('cancelDelete');
    closeModal('mdlDel');
  });
  bindFeature('delConfirm', 'confirmDelete');
  bindFeature('btnLocalFetch', 'captureBackend');
  on('fClose', 'click', () => closeModal('mdlFetch'));
  // the room typed into the dialog is read by the dialog's own button only
  on('btnPullTranscript', 'click', () => {
    const room = (byId('replayRoomId')?.value || '').trim();
    tryFeature('captureTranscript', room || undefined);
  });
  on('replayClose', 'click', () => closeModal('mdlReplay'));
  on('aboutClose', 'click', () => closeModal('mdlAbout'));
  on('sClose', 'click', () => closeModal('mdlSettings'));
  // 12. theme
  bindThemeControls();
  applyTheme();
  // 13. competitor monitoring
  bindFeature('btnCompSearch', 'searchCompetitor');
  bindFeature('btnCompStop', 'stopCompetitorMonitor');
  on('compClose', 'click', () => closeModal('mdlCompetitor'));
  on('compKw', 'keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) tryFeature('searchCompetitor');
  });
  // 14. the input box
  on('fTranscript', 'input', updateInputState);
  on('fTranscript', 'keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      // the keys send nothing while the send button is held
      if (!sendHeld()) tryFeature('analyze');
    }
  });
  // 15. first drawing (what needs the secrets runs in applySecrets); a store that could not be read
  // or written is said as soon as that is known
  onLocalStoreProblem((text) => showAlert(text, 'err'));
  updateInputState();
  tryFeature('renderAuthHint');
  tryFeature('renderHistoryList');
  // 16. new session
  on('btnNewChat', 'click', newReviewSession);
  bindFeature('btnLedger', 'showLedger');
  // 17. update prompts (the pill and 立即更新 are bound by their feature; 稍后再说 closes through
  // its data-close)
  tryFeature('bindUpdatePrompts');
  tryFeature('checkForUpdate');
}

// What the page does once the secrets are in memory (after the mount): the store's mark is looked
// at again, the model settings are read again with their key, then the account button, the
// history pull and the quota.
export function applySecrets() {
  // by now the engine has answered the store's first write: a mark it dropped is said
  localStoreProblem();
  tryFeature('loadModelSettings');
  tryFeature('renderAccountButton');
  tryFeature('pullSyncOnce');
  tryFeature('refreshQuota');
}

// For tests.
export function resetMount() {
  mounted = false;
}

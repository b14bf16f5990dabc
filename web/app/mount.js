// The start-up sequence: binds every control of the page to the operation of its owner, in a fixed
// order. A binding whose element is missing is skipped; a feature that is not there yet is skipped.
import { invoke } from '../bridge.js';
import { byId, on } from '../core/dom.js';
import { openModal, closeModal, onModalOpen } from '../core/modal.js';
import { updateInputState } from '../core/input.js';
import { logEvent } from '../core/records.js';
import { readModelSettings } from '../core/storage.js';
import { feature, callFeature, tryFeature, hasFeature } from './features.js';
import { workbenchHost } from './hosts.js';
import { applyTheme, bindThemeControls } from './theme.js';
import { bindHistorySearch, bindSlashKey } from './history_search.js';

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

export function newReviewSession() {
  tryFeature('clearCurrentHistory');
  const body = byId('chatBody');
  if (body) for (const m of [...body.querySelectorAll('.msg')]) m.remove();
  byId('welcome')?.classList.remove('hidden');
  document.body.classList.add('session-empty');
  const scroller = byId('chatScroll');
  if (scroller) scroller.scrollTop = 0;
  const title = byId('hdrTitle');
  if (title) title.textContent = '新复盘';
}

function bindFeature(id, name, ...args) {
  on(id, 'click', () => tryFeature(name, ...args));
}

function initWorkbench(init, kind, label) {
  try {
    callFeature(init, workbenchHost(kind));
  } catch (e) {
    console.error(`[${label}] ${init} 挂载失败：`, e);
  }
}

let mounted = false;

export function mountApp() {
  if (mounted) return;
  mounted = true;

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
  // 4. the model chip
  on('wModel', 'click', () => openModal('mdlSettings'));
  const chip = byId('wModelName');
  if (chip) chip.textContent = modelChipName();
  // 5. dialogs of the header and the composer
  on('toolFetch', 'click', () => openModal('mdlFetch'));
  on('btnSettings', 'click', () => openModal('mdlSettings'));
  on('toolSettings', 'click', () => openModal('mdlSettings'));
  on('btnAccount', 'click', () => openModal('mdlAuth'));
  on('rightClose', 'click', () => {
    if (hasFeature('hideRightPanel')) tryFeature('hideRightPanel');
    else byId('rightPanel')?.classList.add('hidden');
  });
  onModalOpen('mdlFetch', () => tryFeature('checkFetchEnv'));
  onModalOpen('mdlAbout', () => {
    tryFeature('showKbVersion');
    tryFeature('renderChangelog');
  });
  // 6. the workbenches
  initWorkbench('initClip', 'clip', 'clip');
  try {
    callFeature('initClipWorkspace');
  } catch (e) {
    console.error('[clipws] initClipWorkspace 挂载失败：', e);
  }
  bindFeature('btnClip', 'openClipWorkbench');
  initWorkbench('initRemix', 'remix', 'remix');
  bindFeature('btnRemix', 'openRemix');
  initWorkbench('initStudio', 'studio', 'studio');
  bindFeature('btnStudio', 'openStudio');
  // 7. history search and the "/" key
  bindHistorySearch();
  bindSlashKey();
  // 8. command palette
  tryFeature('bindPalette');
  // 9. login dialog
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
  onModalOpen('mdlSettings', () => tryFeature('fillSettingsForm'));
  // 11. deletion, capture dialogs, About, settings close
  on('delCancel', 'click', () => {
    tryFeature('cancelDelete');
    closeModal('mdlDel');
  });
  bindFeature('delConfirm', 'confirmDelete');
  bindFeature('btnLocalFetch', 'captureBackend');
  on('fClose', 'click', () => closeModal('mdlFetch'));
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
    if (e.key === 'Enter') tryFeature('searchCompetitor');
  });
  // 14. the input box
  on('fTranscript', 'input', updateInputState);
  on('fTranscript', 'keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      tryFeature('analyze');
    }
  });
  // 15. first drawing
  updateInputState();
  tryFeature('renderAuthHint');
  tryFeature('renderHistoryList');
  tryFeature('pullSyncOnce');
  tryFeature('refreshQuota');
  tryFeature('renderAccountButton');
  // 16. new session
  on('btnNewChat', 'click', newReviewSession);
  // 17. update prompts
  bindFeature('btnUpdate', 'openUpdateNotes');
  bindFeature('updLater', 'closeUpdateNotes');
  bindFeature('updGo', 'installUpdate');
  tryFeature('checkForUpdate');
}

// For tests.
export function resetMount() {
  mounted = false;
}

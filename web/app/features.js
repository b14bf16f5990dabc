// The shell's calls into the features. A feature module registers the names below with provide()
// when it is imported (web/features/index.js imports them); the shell calls them by name, so it
// stands with or without each feature. This registry is for shell → feature calls only: a feature
// that needs another feature's work imports that module, and shared helpers are plain imports
// from web/core/.
//
// Every name the shell calls, by the owner that provides it:
export const SHELL_CALLS = Object.freeze({
  // the one-click review, competitor monitoring (web/review/ and the pipeline's own folder)
  pipeline: [
    'oneClickReplay',
    'pickSession',
    'captureBackend',
    'captureTranscript',
    'checkFetchEnv',
    'hideRightPanel',
    'renderAuthHint',
    'searchCompetitor',
    'stopCompetitorMonitor',
  ],
  // the composer: the send that routes a typed text
  composer: ['analyze'],
  // resume of unfinished runs
  resume: ['checkUnfinishedRun'],
  // the model gateway and the prompts (web/review/)
  gateway: ['callLLMStream', 'MODEL_PRESETS', 'loadModelSettings'],
  prompts: ['buildEvidence', 'REVIEW_PROMPT', 'VERIFY_PROMPT', 'KB_REVIEW', 'KB_FALSIFY', 'KB_CLIP', 'KB_VIDEO', 'showKbVersion'],
  nightly: ['startNightlyScheduler'],
  chat: ['installDeepModeToggle', 'endDiagnosis', 'stopChatTurn'],
  history: [
    'renderHistoryList',
    'loadSearchCorpus',
    'renderSearchResults',
    'clearCurrentHistory',
    'pullSyncOnce',
    'cancelDelete',
    'confirmDelete',
    'showLedger',
  ],
  accounts: ['submitAuth', 'sendAuthCode', 'toggleAuthMode', 'refreshAuthToggle', 'refreshQuota', 'renderAccountButton'],
  home: [
    'bindPalette',
    'showSettingsPane',
    'applyPresetToForm',
    'saveSettingsForm',
    'testModelConnection',
    'fillSettingsForm',
    'renderChangelog',
    'bindUpdatePrompts',
    'checkForUpdate',
  ],
  clip: ['initClip', 'initClipWorkspace', 'openClipWorkbench', 'clipAutoPilot'],
  remix: ['initRemix', 'openRemix'],
  studio: ['initStudio', 'openStudio'],
});

const KNOWN = new Set(Object.values(SHELL_CALLS).flat());
export const SHELL_CALL_NAMES = Object.freeze([...Object.values(SHELL_CALLS).flat()]);

const slots = new Map();
const reportedMissing = new Set();

export function provide(entries) {
  for (const [name, value] of Object.entries(entries)) {
    if (!KNOWN.has(name)) console.error(`[features] ${name} is not a name the shell calls; import its module instead`);
    slots.set(name, value);
  }
}

export function feature(name) {
  return slots.get(name);
}

export function hasFeature(name) {
  return slots.has(name);
}

// One console error per name the shell asked for and nobody provided (or that is no shell call).
function reportMissing(name) {
  if (reportedMissing.has(name)) return;
  reportedMissing.add(name);
  if (!KNOWN.has(name)) console.error(`[features] the shell called ${name}, which is not in its list`);
  else console.error(`[features] ${name} is not provided`);
}

// Calls the feature when it exists; returns its result (or undefined, after one console error
// per missing name).
export function callFeature(name, ...args) {
  const fn = slots.get(name);
  if (typeof fn !== 'function') {
    reportMissing(name);
    return undefined;
  }
  return fn(...args);
}

// As callFeature, but a throw or a rejection is reported on the console (with `label`, else the
// name) and swallowed; answers the result, a rejected promise turned into one that resolves
// undefined.
export function tryFeature(name, ...args) {
  return guard(`[${name}]`, () => callFeature(name, ...args));
}

// Runs fn; a throw or an async failure goes to the console prefixed with label.
export function guard(label, fn) {
  try {
    const result = fn();
    if (result && typeof result.then === 'function') {
      return result.then(undefined, (e) => {
        console.error(label, e);
        return undefined;
      });
    }
    return result;
  } catch (e) {
    console.error(label, e);
    return undefined;
  }
}

// For tests.
export function resetFeatures() {
  slots.clear();
  reportedMissing.clear();
}

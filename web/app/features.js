// The shell's hooks for features that live in their own modules. A feature module calls
// provide({ name: fn, ... }) when it is imported; the shell calls feature(name) and skips the step
// when nothing was provided, so the shell stands with or without each feature.
//
// Names the shell uses (each owner provides its own):
//   review:     oneClickReplay, pickSession, captureBackend, captureTranscript, analyze,
//               checkFetchEnv, openRightPanel, hideRightPanel, renderAuthHint, checkUnfinishedRun
//   gateway:    callLLMStream, setModelCallScope, MODEL_PRESETS
//   prompts:    buildEvidence, REVIEW_PROMPT, VERIFY_PROMPT, KB_REVIEW, KB_FALSIFY, KB_CLIP, KB_VIDEO,
//               showKbVersion
//   nightly:    startNightlyScheduler
//   chat:       installDeepModeToggle
//   history:    renderHistoryList, loadSearchCorpus, renderSearchResults, clearCurrentHistory,
//               pullSyncOnce, cancelDelete, confirmDelete
//   accounts:   submitAuth, sendAuthCode, toggleAuthMode, refreshAuthToggle, refreshQuota,
//               renderAccountButton
//   home:       bindPalette, showSettingsPane, applyPresetToForm, saveSettingsForm,
//               testModelConnection, fillSettingsForm, renderChangelog, checkForUpdate,
//               openUpdateNotes, closeUpdateNotes, installUpdate
//   competitor: searchCompetitor, stopCompetitorMonitor
//   workbenches: initClip, initClipWorkspace, openClipWorkbench, clipAutoPilot, initRemix, openRemix,
//               initStudio, openStudio
const slots = new Map();

export function provide(entries) {
  for (const [name, value] of Object.entries(entries)) slots.set(name, value);
}

export function feature(name) {
  return slots.get(name);
}

export function hasFeature(name) {
  return slots.has(name);
}

// Calls the feature when it exists; returns its result (or undefined).
export function callFeature(name, ...args) {
  const fn = slots.get(name);
  return typeof fn === 'function' ? fn(...args) : undefined;
}

// As callFeature, but a throw or a rejection is reported on the console and swallowed.
export function tryFeature(name, ...args) {
  try {
    const result = callFeature(name, ...args);
    if (result && typeof result.then === 'function') {
      result.then(undefined, (e) => console.error(`[${name}]`, e));
    }
    return result;
  } catch (e) {
    console.error(`[${name}]`, e);
    return undefined;
  }
}

// For tests.
export function resetFeatures() {
  slots.clear();
}

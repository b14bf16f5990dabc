// window.__velkor: the page's automation surface. Its actions are the features' own functions
// (absent until the feature is there); state() is a fresh, read-only snapshot.
import { byId } from '../core/dom.js';
import { pageState } from '../core/page_state.js';
import { readToken, readModelSettings } from '../core/storage.js';
import { feature } from './features.js';
import { prefetchFeature } from '../features/lazy.js';

export function snapshotState() {
  const box = byId('fTranscript');
  return {
    backendLen: pageState.backendText.length,
    transcriptLen: box ? box.value.trim().length : 0,
    auth: pageState.dataAuth,
    replayBusy: pageState.replayBusy,
    hasToken: readToken() !== '',
    hasKey: (readModelSettings().apiKey || '') !== '',
    quotaFen: pageState.quotaFen,
  };
}

export const ACTIONS = ['oneClickReplay', 'pickSession', 'captureBackend', 'captureTranscript', 'analyze', 'clipAutoPilot'];

// Members of lazily loaded features: asking for one loads its feature (the driver's intent to use
// it); the member appears once the feature is in.
const LOADS_ON_ASK = { clipAutoPilot: 'clip' };

export function createAutomationSurface() {
  const surface = { state: snapshotState };
  for (const name of ACTIONS) {
    Object.defineProperty(surface, name, {
      enumerable: true,
      get: () => {
        const fn = feature(name);
        if (typeof fn === 'function') return fn;
        if (LOADS_ON_ASK[name]) prefetchFeature(LOADS_ON_ASK[name]);
        return undefined;
      },
    });
  }
  return Object.freeze(surface);
}

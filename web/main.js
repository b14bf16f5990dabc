// The front end's entry module. Evaluating it loads the page-wide state, paints the stored theme and
// the model chip, starts the nightly scheduler and the deep-mode switch (each guarded), sets
// window.__velkor, and mounts the page on DOMContentLoaded. The secrets are read from the desktop
// layer's store meanwhile and applied when they arrive, so nothing waits on the store. The features
// that are not on the first screen load after its first paint, or on the seller's intent to use them
// (features/lazy.js).
import { loadSecrets } from './core/secrets.js';
import { moveSecretsOutOfStorage } from './core/storage.js';
import { tryFeature } from './app/features.js';
import { nightlyHooks } from './app/hosts.js';
import { createAutomationSurface } from './app/automation.js';
import { mountApp, applySecrets, paintEarly } from './app/mount.js';

// Feature modules register themselves with provide() when imported here.
import './features/index.js';
import { afterFirstPaintBy, prefetchFeatures, prefetchOnIntent, forwardDropsUntilClipLoads } from './features/lazy.js';

// A store that has not answered by then: the page goes on without secrets, and applies them again
// if they still come.
export const SECRETS_LATE_MS = 10000;

const secretsLoaded = loadSecrets()
  .then(moveSecretsOutOfStorage)
  .catch((e) => console.error('[secrets]', e));

paintEarly();
tryFeature('startNightlyScheduler', nightlyHooks());
tryFeature('installDeepModeToggle');
window.__velkor = createAutomationSurface();

const domReady = new Promise((resolve) => {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', resolve, { once: true });
  else resolve();
});

domReady.then(() => {
  try {
    mountApp();
  } finally {
    document.documentElement.dataset.mounted = '1';
  }
  prefetchOnIntent();
  forwardDropsUntilClipLoads();
  afterFirstPaintBy().then(() => prefetchFeatures());
  let applied = false;
  const late = setTimeout(() => {
    console.warn('[secrets] the secret store has not answered; going on without it');
    applied = true;
    applySecrets();
  }, SECRETS_LATE_MS);
  secretsLoaded.then(() => {
    clearTimeout(late);
    if (applied) console.warn('[secrets] arrived late');
    applySecrets();
    document.documentElement.dataset.secrets = '1';
  });
});

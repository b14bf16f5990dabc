// The front end's one module. Evaluating it loads the page-wide state, starts the nightly
// scheduler and the deep-mode switch (each guarded), sets window.__velkor, and mounts the page once
// the document is parsed and the secrets are in memory.
import { loadSecrets } from './core/secrets.js';
import { moveSecretsOutOfStorage } from './core/storage.js';
import { tryFeature } from './app/features.js';
import { nightlyHooks } from './app/hosts.js';
import { createAutomationSurface } from './app/automation.js';
import { mountApp } from './app/mount.js';

// Feature modules register themselves with provide() when imported here.
import './features/index.js';

// Secrets come from the desktop layer's store; the page mounts without them if it does not answer.
export const SECRETS_WAIT_MS = 2000;
let secretsTimer;
const secretsReady = Promise.race([
  loadSecrets().then(moveSecretsOutOfStorage),
  new Promise((resolve) => (secretsTimer = setTimeout(resolve, SECRETS_WAIT_MS))),
])
  .catch(() => {})
  .finally(() => clearTimeout(secretsTimer));

tryFeature('startNightlyScheduler', nightlyHooks());
tryFeature('installDeepModeToggle');
window.__velkor = createAutomationSurface();

function start() {
  secretsReady.then(() => {
    try {
      mountApp();
    } finally {
      document.documentElement.dataset.mounted = '1';
    }
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();

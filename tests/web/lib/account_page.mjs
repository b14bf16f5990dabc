// The account area's page for its tests: the page with the fake bridge answering `handlers`, the
// secret store holding `secrets` (loaded), the login dialog, sync and modal keys fresh.
import { openPage } from './page.mjs';
import { loadSecrets } from '../../../web/core/secrets.js';
import { bindModalKeys } from '../../../web/core/modal.js';
import { resetSync } from '../../../web/history/sync.js';
import { resetAuthDialog, refreshAuthToggle } from '../../../web/accounts/auth_dialog.js';

export async function openAccountPage(handlers = {}, secrets = {}) {
  const page = openPage({ handlers });
  for (const [k, v] of Object.entries(secrets)) page.secretStore.set(k, v);
  await loadSecrets();
  resetAuthDialog();
  resetSync();
  bindModalKeys(document);
  refreshAuthToggle();
  return page;
}

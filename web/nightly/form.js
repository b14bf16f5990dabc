// The "晚间复盘" pane of the settings page, on the first screen: the form reads and writes only the
// stored schedule, so it works from the page's first moment, while the scheduler that acts on the
// schedule (./index.js) loads after the first paint.
import { byId } from '../core/dom.js';
import { installNightlySettings } from './settings.js';

// Installs the form on the page's own elements; answers what installNightlySettings answers.
export function installNightlyForm() {
  return installNightlySettings({
    pane: byId('pane-nightly'),
    dialog: byId('mdlSettings'),
    enabled: byId('nightlyEnabled'),
    time: byId('nightlyTime'),
    webhook: byId('nightlyWebhook'),
    confirm: byId('nightlyConfirm'),
    save: byId('nightlySave'),
    note: byId('nightlyNote'),
  });
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', installNightlyForm, { once: true });
  else installNightlyForm();
}

// The nightly review: the scheduler the page starts once (startNightlyScheduler, called by the
// shell with the page's hooks) and the settings form that writes its schedule.
//   logic.js      the decision, one run, the loose readers and the message (pure)
//   scheduler.js  the tick, the state document, the push and the notice
//   settings.js   the "晚间复盘" pane of the settings page
import { provide } from '../app/features.js';
import { byId } from '../core/dom.js';
import { startNightlyScheduler } from './scheduler.js';
import { installNightlySettings } from './settings.js';

provide({ startNightlyScheduler });

function installForm() {
  installNightlySettings({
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
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', installForm, { once: true });
  else installForm();
}

// The nightly review: the scheduler the page starts once (startNightlyScheduler, called by the
// shell with the page's hooks). The settings form that writes its schedule is on the first screen
// (form.js), so a save never waits for this module.
//   logic.js      the decision, one run, the loose readers and the message (pure)
//   scheduler.js  the tick, the state document, the push and the notice
//   settings.js   the "晚间复盘" pane of the settings page (installed by form.js)
import { provide } from '../app/features.js';
import { startNightlyScheduler } from './scheduler.js';

provide({ startNightlyScheduler });

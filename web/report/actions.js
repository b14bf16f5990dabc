// Where the report view's action bar reaches the features that do the work. Each owner registers
// its own with setReportActionHooks when its module loads (export and card data: the resume and
// save module; the broadcast picker: the pipeline; re-verification: the review run; entries: the
// history). This registry is first-screen code; the view that reads it loads when first used
// (./load.js). A worker that is not there yet fails like any failure of its step.
import { showAlert } from '../core/notice.js';
import { humanError } from '../core/errors.js';

const unavailable = (name) => () => {
  throw new Error(`${name} 不可用`);
};
const actionHooks = {
  exportReport: unavailable('exportReport'),
  buildCardData: unavailable('buildCardData'),
  latestVerdict: () => null,
  openLivesPicker: unavailable('openLivesPicker'),
  retryFalsify: unavailable('retryFalsify'),
  alert: showAlert,
  humanError,
  findEntry: () => null,
  currentEntryId: () => '',
};

export function setReportActionHooks(hooks) {
  for (const [name, fn] of Object.entries(hooks ?? {})) {
    if (name in actionHooks && typeof fn === 'function') actionHooks[name] = fn;
  }
}

// The registered workers, as a copy.
export function getReportActionHooks() {
  return { ...actionHooks };
}

// What the review run asks of the features built beside it: the step card of the one-click review,
// chat and diagnosis, competitor monitoring, the workbenches and the quota read. The step card,
// competitor monitoring, chat and diagnosis are imported; the others are looked up when they are
// used, so the run stands while a neighbour is missing (its step is then skipped, the quota read
// gives null); tests put their own in with setRunNeighbours.
import { feature } from '../app/features.js';
import { setStep } from '../pipeline/steps.js';
import { openCompetitorMonitor } from '../pipeline/competitor.js';
import { sendChat } from '../chat/chat.js';
import { startDiagnosis, endDiagnosisByUser, isDiagnosisActive } from '../chat/diagnosis.js';
import { userBubble } from '../chat/view.js';

function lookup(name) {
  const fn = feature(name);
  return typeof fn === 'function' ? fn : null;
}

function callIfThere(name, ...args) {
  const fn = lookup(name);
  return fn ? fn(...args) : undefined;
}

const defaults = {
  setStep: (label, state, ms) => setStep(label, state, ms),
  userBubble: (text) => userBubble(text),
  diagnosisActive: () => isDiagnosisActive(),
  sendChat: (text) => sendChat(text),
  startDiagnosis: () => startDiagnosis(),
  endDiagnosisByUser: () => endDiagnosisByUser(),
  openCompetitorMonitor: (name) => openCompetitorMonitor(name),
  openClipWorkbench: () => callIfThere('openClipWorkbench'),
  openStudio: () => callIfThere('openStudio'),
  refreshQuota: async () => {
    const fn = lookup('refreshQuota');
    return fn ? fn() : null;
  },
};

const current = { ...defaults };

export const neighbours = current;

export function setRunNeighbours(changes) {
  for (const [name, fn] of Object.entries(changes ?? {})) {
    if (name in defaults && typeof fn === 'function') current[name] = fn;
  }
}

export function resetRunNeighbours() {
  Object.assign(current, defaults);
}

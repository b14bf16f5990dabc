// What the review run asks of the features built beside it: the step card of the one-click review,
// chat and diagnosis, competitor monitoring, the workbenches and the quota read. Each is imported
// from the module that owns it; tests put their own in with setRunNeighbours.
import { setStep } from '../pipeline/steps.js';
import { openCompetitorMonitor } from '../pipeline/competitor.js';
import { sendChat } from '../chat/chat.js';
import { startDiagnosis, endDiagnosisByUser, isDiagnosisActive } from '../chat/diagnosis.js';
import { userBubble } from '../chat/view.js';
import { openClipWorkbench, openStudio } from '../features/lazy.js';
import { refreshQuota } from '../accounts/account.js';

const defaults = {
  // `sentence`: why a step failed, kept beside its cross once the notice has faded
  setStep: (label, state, ms, sentence) => setStep(label, state, ms, sentence),
  userBubble: (text) => userBubble(text),
  diagnosisActive: () => isDiagnosisActive(),
  sendChat: (text) => sendChat(text),
  startDiagnosis: () => startDiagnosis(),
  endDiagnosisByUser: () => endDiagnosisByUser(),
  openCompetitorMonitor: (name) => openCompetitorMonitor(name),
  openClipWorkbench: () => openClipWorkbench(),
  openStudio: () => openStudio(),
  refreshQuota: () => refreshQuota(),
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

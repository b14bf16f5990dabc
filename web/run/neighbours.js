// What the review run asks of the features built beside it: the step card of the one-click review
// and competitor monitoring (imported from the pipeline), chat and diagnosis, the workbenches and
// the quota read. The others are looked up when they are used, so the run stands while a neighbour
// is missing (its step is then skipped, the quota read gives null); tests put their own in with
// setRunNeighbours.
import { feature } from '../app/features.js';
import { appendMessage } from '../core/messages.js';
import { el } from '../core/dom.js';
import { setStep } from '../pipeline/steps.js';
import { openCompetitorMonitor } from '../pipeline/competitor.js';

function lookup(name) {
  const fn = feature(name);
  return typeof fn === 'function' ? fn : null;
}

function callIfThere(name, ...args) {
  const fn = lookup(name);
  return fn ? fn(...args) : undefined;
}

export const USER_BUBBLE_LIMIT = 400;

// The user's message as the chat shows it, until the chat module can be imported.
function plainUserBubble(text) {
  const s = String(text ?? '');
  const shown = s.length > USER_BUBBLE_LIMIT ? s.slice(0, USER_BUBBLE_LIMIT) + '\n…（已截断，完整已发送给 AI）' : s;
  const bubble = el('div', 'bubble');
  bubble.textContent = shown;
  return appendMessage('user', bubble, '你');
}

const defaults = {
  setStep: (label, state, ms) => setStep(label, state, ms),
  userBubble: (text) => (lookup('userBubble') ?? plainUserBubble)(text),
  diagnosisActive: () => Boolean(callIfThere('diagnosisActive')),
  sendChat: (text) => callIfThere('sendChat', text),
  startDiagnosis: () => callIfThere('startDiagnosis'),
  endDiagnosisByUser: () => callIfThere('endDiagnosisByUser'),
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

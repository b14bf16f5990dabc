// The composer's send (the button btnAnalyze and Ctrl/Cmd+Enter in the input box): the one place
// that decides where a typed text goes — chat, the diagnosis, the workbenches, competitor
// monitoring or a review. A review gets one request built here from the text and what the page
// holds that fits it; the flows that start reviews on their own (one-click, picker, resume,
// nightly) build theirs and call the review directly.
import { byId } from '../core/dom.js';
import { showAlert } from '../core/notice.js';
import { updateInputState } from '../core/input.js';
import { pageState } from '../core/page_state.js';
import { inputsForText } from '../core/broadcast.js';
import { userBubble } from '../chat/view.js';
import { sendChat } from '../chat/chat.js';
import { startDiagnosis, endDiagnosisByUser, isDiagnosisActive } from '../chat/diagnosis.js';
import { openCompetitorMonitor, isCompetitorSampling } from '../pipeline/competitor.js';
import { openClipWorkbench, openStudio } from '../features/lazy.js';
import { runReview, reviewRequest, REVIEW_KINDS } from '../run/review.js';
import { routeText } from './route.js';

export const EMPTY_TEXT = '请先备齐本场字幕或转写文本';

// Shows the text as the user's message, empties the input box and refreshes the composer.
function echo(text) {
  userBubble(text);
  const box = byId('fTranscript');
  if (box) box.value = '';
  updateInputState();
}

// Runs what the text was handed to; its failure is reported on the console (each target tells
// the seller its own failures, a workbench whose code did not load included). A text that asked
// for what then failed to open (`keep`) goes back into the box, unless the seller has typed
// something else meanwhile.
async function hand(label, fn, keep) {
  try {
    await fn();
  } catch (e) {
    console.error(`[send] ${label}:`, e);
    const box = byId('fTranscript');
    if (keep !== undefined && box && !box.value.trim()) {
      box.value = keep;
      updateInputState();
    }
  }
}

// The review request of a typed text: a competitor sampling's text goes without the shop's
// figures and record; any other text takes the page's broadcast record and back-end text only
// where they fit it.
export function typedReviewRequest(text) {
  if (isCompetitorSampling(text)) return reviewRequest({ text, kind: REVIEW_KINDS.competitor });
  const fit = inputsForText(text, {
    record: pageState.sessionMeta,
    recordTextHash: pageState.sessionTextHash,
    backendText: pageState.backendText,
    backendBroadcast: pageState.backendBroadcast,
  });
  return reviewRequest({ text, ...fit });
}

// The send. Never fails: failures end as notices.
export async function analyze() {
  const route = routeText(byId('fTranscript')?.value ?? '', { diagnosisActive: isDiagnosisActive() });
  const { text } = route;
  switch (route.to) {
    case 'empty':
      showAlert(EMPTY_TEXT, 'err');
      return;
    case 'diagnosis-end':
      echo(text);
      return hand('endDiagnosisByUser', () => endDiagnosisByUser());
    case 'diagnosis-turn':
      echo(text);
      return hand('sendChat', () => sendChat(text));
    case 'diagnosis-start':
      echo(text);
      return hand('startDiagnosis', () => startDiagnosis());
    case 'clip':
      echo(text);
      return hand('openClipWorkbench', () => openClipWorkbench(), text);
    case 'studio':
      echo(text);
      return hand('openStudio', () => openStudio(), text);
    case 'competitor':
      echo(text);
      return hand('openCompetitorMonitor', () => openCompetitorMonitor(route.name));
    case 'chat':
      echo(text);
      return hand('sendChat', () => sendChat(text));
    default:
      return runReview(typedReviewRequest(text));
  }
}

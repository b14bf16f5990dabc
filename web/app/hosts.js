// The objects the shell hands to the nightly scheduler and to the three workbenches. Each reaches
// the model gateway and the prompts through the feature hooks at call time.
import { feature, callFeature } from './features.js';
import { openModal, closeModal } from '../core/modal.js';
import { showAlert } from '../core/notice.js';
import { logEvent, journalLog } from '../core/records.js';
import { pageState } from '../core/page_state.js';
import { broadcastDay } from '../core/broadcast.js';

function gateway() {
  const fn = feature('callLLMStream');
  if (typeof fn !== 'function') throw new Error('模型通道还没就绪');
  return fn;
}

export function nightlyHooks() {
  return {
    // The transcript of the last review with the broadcast record it was reviewed for (never a
    // record picked or captured after it), dated by its broadcast as a saved run is after a restart.
    getLatestTranscript() {
      const reviewed = pageState.reviewed;
      if (!reviewed) return null;
      const meta = reviewed.meta;
      const date = broadcastDay(meta, reviewed.transcript);
      return { date, transcript: reviewed.transcript, sessionMeta: meta || {}, backendText: reviewed.backendText };
    },
    // The review's user message for the transcript, with the back-end text it was reviewed with.
    buildEvidence({ transcript, sessionMeta, backendText } = {}) {
      const built = callFeature('buildEvidence', transcript, { backendText: backendText ?? '', sessionMeta: sessionMeta ?? null });
      return built && typeof built.userPayload === 'string' ? built.userPayload : '';
    },
    llmReview(text) {
      return gateway()(text, { system: feature('REVIEW_PROMPT'), pack: feature('KB_REVIEW') });
    },
    llmFalsify(evidence, report) {
      const text = `## 逐字稿与后台数据\n${evidence}\n\n## 刚生成的报告\n${report}`;
      return gateway()(text, { system: feature('VERIFY_PROMPT'), pack: feature('KB_FALSIFY') });
    },
    // no logEvent: the scheduler journals into its own "scheduler_daily", never into a review run
    toast: (text) => showAlert(text, 'info'),
  };
}

// A gateway call in the workbench scope: the call itself carries scope "clip" (a broken stream of
// it says the clip sentence; a review's call beside it keeps its own).
function scopedGateway(pack) {
  return async (prompt, options = {}) => {
    const opts = pack === undefined ? options : { ...options, pack: feature(pack) };
    return gateway()(prompt, { ...opts, scope: 'clip' });
  };
}

export function workbenchHost(kind) {
  const host = { openModal, closeModal, showAlert, logEvent };
  if (kind === 'clip') {
    Object.assign(host, { callLLMStream: scopedGateway('KB_CLIP'), KB_CLIP: feature('KB_CLIP'), journalLog });
  } else if (kind === 'studio') {
    Object.assign(host, { callLLMStream: scopedGateway('KB_VIDEO'), KB_VIDEO: feature('KB_VIDEO'), journalLog });
  } else {
    host.callLLMStream = scopedGateway(undefined);
  }
  return host;
}

// Evaluated in the real main page (bundled by tests/desktop/pipeline.test.mjs into its
// VELKOR_TEST_SCRIPT): runs the one-click review of the page's pipeline modules against the native
// side, with the anchor review page pointed at a loopback fixture. The review the flow hands over to
// is a stand-in, passed as its argument, that marks its two steps and reports what it was handed.
import { invoke } from '../../../web/bridge.js';
import { pageState } from '../../../web/core/page_state.js';
import { PAGES } from '../../../web/pipeline/capture.js';
import { oneClickReplay } from '../../../web/pipeline/replay.js';
import { setStep, STEP_LABELS } from '../../../web/pipeline/steps.js';

const base = window.__VELKOR_TEST_BASE__;
const send = (name, value) =>
  fetch(base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
const rows = () =>
  [...document.querySelectorAll('#chatBody .step-item')].map((r) => [
    r.querySelector('.step-tx').textContent,
    r.querySelector('.step-ic').textContent,
    r.className,
  ]);

PAGES.anchorReview = base + '/probes/live-review.html';

let handed = null;
async function review(request) {
  handed = {
    transcript: document.getElementById('fTranscript').value,
    backend: request.backend?.text ?? null,
    meta: pageState.sessionMeta,
    rowsBefore: rows(),
  };
  setStep(STEP_LABELS.report, 'running');
  await new Promise((r) => setTimeout(r, 300));
  setStep(STEP_LABELS.report, 'ok', 300);
  setStep(STEP_LABELS.falsify, 'ok', 0);
}

// The page's own start-up check dismisses an unfinished run it finds in the journals; the run
// started here must not be there yet when that check lists them. It lists them when the page
// mounts: after the mount, two journal listings of our own come back after the page's.
async function pageSettled() {
  for (let i = 0; document.documentElement.dataset.mounted !== '1' && i < 2400; i++) await new Promise((r) => setTimeout(r, 25));
  for (let i = 0; i < 2; i++) await invoke('journal_list', {}).catch(() => {});
}

(async () => {
  try {
    await pageSettled();
    await oneClickReplay({ review });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    send('replay', {
      handed,
      rows: rows(),
      fetchStat: document.getElementById('fetchStat').textContent,
      replayStat: document.getElementById('replayStat').textContent,
      hint: document.getElementById('obMiniState').textContent,
      auth: pageState.dataAuth,
      busy: pageState.replayBusy,
    });
  } catch (e) {
    send('replay', { error: String((e && e.stack) || e) });
  }
})();

// Evaluated in the real main page (bundled by tests/desktop/nightly.test.mjs into its
// VELKOR_TEST_SCRIPT): sets the schedule, the model and the webhook address as the settings would,
// leaves a reviewed transcript of today in the page state as the review run does, and starts the
// page's own nightly scheduler with the page's hooks and a page clock at 22:00. What the page saw
// goes to the test's loopback receiver.
import { setSecret } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { nightlyHooks } from '../../../web/app/hosts.js';
import { startNightlyScheduler } from '../../../web/nightly/scheduler.js';
import { localDate } from '../../../web/nightly/logic.js';
import '../../../web/review/index.js';

const { base, modelBase, webhookUrl, transcript } = window.__VELKOR_TEST_NIGHTLY__;
const send = (name, value) =>
  fetch(base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});

(async () => {
  try {
    const today = localDate(new Date());
    const [y, m, d] = today.split('-').map(Number);
    const now = () => new Date(y, m - 1, d, 22, 0, 30);
    localStorage.setItem('velkor_settings', JSON.stringify({ preset: 'custom', base: modelBase, model: 'fake-model', maxTokens: 4096 }));
    localStorage.setItem('velkor_scheduler', JSON.stringify({ enabled: true, time: '22:00', confirmGate: true }));
    await setSecret('apiKey', 'sk-test-nightly');
    await setSecret('webhookUrl', webhookUrl);
    const sessionMeta = { room_id: '7301', start_time: `${today} 20:00:00`, end_time: `${today} 21:30:00`, title: '冬季新品专场' };
    pageState.setRawTranscript(transcript);
    pageState.setSessionMeta(sessionMeta);
    pageState.setReviewed({ transcript, meta: sessionMeta });
    const hooks = nightlyHooks();
    let handle;
    const toast = hooks.toast;
    hooks.toast = async (text) => {
      toast(text);
      // the run is over: a further tick the same evening must not run again
      await new Promise((r) => setTimeout(r, 0));
      const again = await handle.tickOnce();
      send('nightly', { today, sessionMeta, toast: text, alert: document.getElementById('alertBox')?.textContent ?? '', again });
    };
    handle = startNightlyScheduler(hooks, { now });
  } catch (e) {
    send('nightly', { error: String((e && e.stack) || e) });
  }
})();

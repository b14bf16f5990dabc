// Evaluated in the real main page (bundled by tests/desktop/chat.test.mjs into its
// VELKOR_TEST_SCRIPT): sets an own model key and base as the settings would, then runs a plain
// chat turn, a diagnosis that the model closes, and a deep-mode turn with one tool call. What the
// page showed goes to the test's loopback receiver; the records are checked on disk by the test.
import { setSecret } from '../../../web/core/secrets.js';
import { loadModelSettings } from '../../../web/review/gateway.js';
import { sendChat, getChatRunId } from '../../../web/chat/chat.js';
import { startDiagnosis, diagnosisState } from '../../../web/chat/diagnosis.js';
import { runDeepMode } from '../../../web/agent/loop.js';

const { base, modelBase } = window.__VELKOR_TEST_CHAT__;
const send = (name, value) =>
  fetch(base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});

(async () => {
  try {
    localStorage.setItem('velkor_settings', JSON.stringify({ preset: 'custom', base: modelBase, model: 'fake-model', maxTokens: 4096 }));
    await setSecret('apiKey', 'sk-test-chat-key');
    loadModelSettings();
    await sendChat('你好');
    await startDiagnosis();
    await sendChat('最近没流量怎么办');
    const deep = await runDeepMode('我卖什么来着');
    const cards = [...document.querySelectorAll('#chatBody .msg.report .report-body')].map((e) => e.textContent);
    send('chat', { cards, diagnosisActive: diagnosisState.active, chatRunId: getChatRunId(), deep });
  } catch (e) {
    send('chat', { error: String((e && e.stack) || e) });
  }
})();

// A fake model that records what it is asked, and one pass of the evening review that records
// which transcripts it built evidence for. For tests that drive the real review run.
import { setSecret } from '../../../web/core/secrets.js';
import { loadModelSettings } from '../../../web/review/gateway.js';
import { VERIFY_PROMPT, SCORE_PROMPT } from '../../../web/review/prompts.js';
import { nightlyHooks } from '../../../web/app/hosts.js';
import { startNightlyScheduler } from '../../../web/nightly/scheduler.js';

// Answers the page's model calls with `report` and `verify()` (a text or a promise of one), hands
// each call ({kind: 'report' | 'verify' | 'score', user}) to `record`, and sets the model key.
export async function useRecordingModel(page, { report, verify, record }) {
  const handler = async (args) => {
    const kind = args.system.startsWith(VERIFY_PROMPT) ? 'verify' : args.system.startsWith(SCORE_PROMPT) ? 'score' : 'report';
    record({ kind, user: args.user });
    if (kind === 'verify') return verify();
    if (kind === 'score') return '人话: 12/50（黑话 2 · 句长 3 · 不直接 2 · 冗余 3 · AI味 2）';
    return report;
  };
  page.bridge.handlers.llm_chat_stream = handler;
  page.bridge.handlers.llm_chat = handler;
  await setSecret('apiKey', 'sk-own');
  loadModelSettings();
}

// Arms the evening review at 22:00 with a webhook, its last delivery on `lastRun` (a day); every
// text it pushes goes to `pushed`.
export async function armNightly(page, { lastRun, pushed = [] }) {
  const native = { text: JSON.stringify({ incidents: [], last_run: { date: lastRun, status: 'delivered' } }) };
  page.bridge.handlers.scheduler_state = () => native.text;
  page.bridge.handlers.scheduler_state_save = ({ state }) => {
    native.text = state;
    return null;
  };
  page.bridge.handlers.feishu_webhook_post = ({ text }) => {
    pushed.push(text);
    return '{"code":0}';
  };
  page.window.localStorage.setItem('velkor_scheduler', JSON.stringify({ enabled: true, time: '22:00', confirmGate: true }));
  await setSecret('webhookUrl', 'https://open.feishu.invalid/open-apis/bot/v2/hook/abc');
}

// Runs the evening review once at `now` with the page's own hooks, its model answering `report`
// and a passing verification. Answers {result, seen} (seen: the transcripts it built evidence for).
export async function nightlyOnce(now, report) {
  const seen = [];
  const hooks = {
    ...nightlyHooks(),
    buildEvidence: ({ transcript }) => {
      seen.push(transcript);
      return `证据 ${transcript}`;
    },
    llmReview: async () => report,
    llmFalsify: async () => 'Verdict: PASS',
    toast: () => {},
  };
  const handle = startNightlyScheduler(hooks, { now: () => now, setTimeout: () => 0, clearTimeout: () => {} });
  const result = await handle.tickOnce();
  handle.stop();
  return { result, seen };
}

// The numbered actions of an evening message's "要做的事".
export function messageActions(message) {
  const lines = message.split('\n');
  const from = lines.indexOf('要做的事：');
  if (from < 0) return [];
  const items = [];
  for (const line of lines.slice(from + 1)) {
    if (!line) break;
    const m = /^\d+\. (.*)$/.exec(line);
    if (m) items.push(m[1]);
  }
  return items;
}

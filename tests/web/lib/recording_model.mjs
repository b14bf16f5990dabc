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

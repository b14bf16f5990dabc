// The objects the shell hands to the workbenches: each model call carries the workbench's scope as
// its own, with the workbench's pack.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { provide, resetFeatures } from '../../web/app/features.js';
import { workbenchHost, nightlyHooks } from '../../web/app/hosts.js';
import { pageState } from '../../web/core/page_state.js';
import { buildEvidence } from '../../web/review/evidence.js';

afterEach(() => {
  resetFeatures();
  pageState.setReviewed({});
  pageState.setSessionMeta(null);
  pageState.setBackendText('');
});

// A gateway that records the options it got, then settles as `outcome`.
function fakeGateway(outcome) {
  const seen = { calls: [] };
  provide({
    KB_CLIP: 'clip pack',
    KB_VIDEO: 'video pack',
    callLLMStream: async (prompt, options) => {
      seen.calls.push({ prompt, options });
      await Promise.resolve();
      if (outcome instanceof Error) throw outcome;
      return outcome;
    },
  });
  return seen;
}

test('a workbench call carries the clip scope and its pack; the options it was given are left as they were', async () => {
  const cases = [
    // kind, the pack the call carries (undefined: the options pass unchanged)
    ['clip', 'clip pack'],
    ['studio', 'video pack'],
    ['remix', undefined],
  ];
  for (const [kind, pack] of cases) {
    for (const outcome of ['答复', new Error('模型接口超时了')]) {
      const seen = fakeGateway(outcome);
      const given = { system: 's' };
      const call = workbenchHost(kind).callLLMStream('提示', given);
      if (outcome instanceof Error) await assert.rejects(call, outcome, kind);
      else assert.equal(await call, outcome, kind);
      const expected = pack === undefined ? { system: 's', scope: 'clip' } : { system: 's', pack, scope: 'clip' };
      assert.deepEqual(seen.calls, [{ prompt: '提示', options: expected }], kind);
      assert.deepEqual(given, { system: 's' }, kind);
    }
  }
});

test('a workbench call without a gateway to call fails with its sentence', async () => {
  await assert.rejects(workbenchHost('clip').callLLMStream('提示'), new Error('模型通道还没就绪'));
});

test('the nightly review takes the last review with the broadcast and figures it was reviewed with', () => {
  provide({ buildEvidence });
  const hooks = nightlyHooks();
  assert.equal(hooks.getLatestTranscript(), null, 'nothing reviewed yet');
  const reviewedMeta = { room_id: '700', start_time: '2026-08-30 20:00:00', title: '夏末' };
  pageState.setReviewed({ transcript: '8月30日这场，三款都讲到了', meta: reviewedMeta, backendText: '成交金额 83,081 元' });
  // a broadcast picked and read afterwards, not reviewed
  pageState.setSessionMeta({ room_id: '735', start_time: '2026-09-03 19:00:00', title: '春季专场' });
  pageState.setBackendText('成交金额 93,031 元', { roomId: '735', startTime: '2026-09-03 19:00:00', date: '2026-09-03' });
  const record = hooks.getLatestTranscript();
  assert.equal(record.date, '2026-08-30');
  assert.deepEqual(record.sessionMeta, reviewedMeta);
  const evidence = hooks.buildEvidence(record);
  assert.ok(evidence.includes('83,081'));
  assert.ok(!evidence.includes('93,031'));
  // its journal is its own, never the review run that happens to be open
  assert.equal(hooks.logEvent, undefined);
});

// A review whose verification gave no conclusion is offered again at the next start; once a
// re-verification of its stored report passes, the offer goes and the start after that offers it
// no more. The run records are the ones the page really wrote while reviewing.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { closePage, flush } from '../lib/page.mjs';
import { runDisk, storedOf, openApp, until, reviewTwoBroadcasts, REPORT_A } from '../lib/saved_reviews.mjs';
import { contentHash } from '../../../web/core/hash.js';

afterEach(() => closePage());

test('a passed re-verification settles the run, so the banner no longer offers to continue it', async () => {
  const disk = runDisk();
  const { page } = await reviewTwoBroadcasts(disk, { onlyA: true });
  const [runId, run] = Object.entries(disk.runs).find(([, r]) => r.events.some((e) => e.type === 'report_saved' && e.hash === contentHash(REPORT_A)));
  assert.equal(run.events.at(-1).type, 'falsify_unknown');
  const stored = storedOf(page.window);

  // the next start offers to continue the verification
  const replies = { report: () => '', verify: 'Verdict: PASS\n站得住。' };
  let p = await openApp({ disk, stored, replies });
  const banner = () => p.document.getElementById('resumeBanner');
  assert.ok(await until(() => banner()));
  assert.equal(banner().querySelector('button').textContent, '继续独立复核');

  // the stored report is verified again from the history instead, and passes
  [...p.document.querySelectorAll('#sideHist .side-item')].find((r) => r.querySelector('.t1').textContent === '阿舟').click();
  const retry = () => [...p.document.querySelectorAll('#chatBody .rd-doc .rd-bar button')].find((b) => b.textContent === '重新独立复核');
  assert.ok(await until(retry));
  retry().click();
  const alertText = () => p.document.getElementById('alertBox')?.textContent ?? '';
  assert.ok(await until(() => alertText() === '复核完成：PASS'), alertText());
  await flush();
  assert.equal(banner(), null, 'the offer on screen goes');
  assert.deepEqual(
    disk.runs[runId].events.slice(-2).map((e) => [e.type, e.tag]),
    [['falsify_done', 'PASS'], ['run_done', 'PASS']],
  );

  // the start after that offers nothing
  p = await openApp({ disk, stored: storedOf(p.window), replies });
  assert.ok(await until(() => p.bridge.calls.some((c) => c.name === 'journal_list')));
  await flush();
  assert.equal(banner(), null);
  assert.equal(p.bridge.calls.filter((c) => c.name === 'journal_append').length, 0, 'nothing is left to dismiss');
});

test('continuing the verification from the banner shows the report with its run\'s own context line', async () => {
  const disk = runDisk();
  const { page } = await reviewTwoBroadcasts(disk, { onlyA: true });
  const [, run] = Object.entries(disk.runs).find(([, r]) => r.events.some((e) => e.type === 'report_saved' && e.hash === contentHash(REPORT_A)));
  const own = run.events.find((e) => e.type === 'context_budget');
  const p = await openApp({ disk, stored: storedOf(page.window), replies: { report: () => '', verify: 'Verdict: PASS\n站得住。' } });
  const banner = () => p.document.getElementById('resumeBanner');
  assert.ok(await until(() => banner()));
  banner().querySelector('button').click();
  const alertText = () => p.document.getElementById('alertBox')?.textContent ?? '';
  assert.ok(await until(() => alertText() === '复核完成：PASS ✓'), alertText());
  const view = p.document.querySelector('#chatBody .rd-doc');
  assert.equal(view.querySelector('.rd-date').textContent, '2026-10-19');
  assert.deepEqual([...view.querySelectorAll('.rd-ctx')].map((n) => n.textContent), [`本次上下文 ${(own.total / 10000).toFixed(1)} 万字` + (own.truncated ? '（超出预算已截断，省略处有标记）' : '')]);
  assert.equal(run.events.at(-1).type, 'run_done');
});

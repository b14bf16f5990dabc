// A stored report reopened from the history after other reviews, and after a restart, shows what
// its own run saved: the broadcast's date, the raw transcript and back-end text with figures that
// jump into them, its own context line, and a share image headed by the broadcast's day. The run
// records are the ones the page really wrote while reviewing (a fake disk behind the commands).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { closePage, flush } from '../lib/page.mjs';
import { runDisk, storedOf, openApp, until, reviewTwoBroadcasts, REPORT_A } from '../lib/saved_reviews.mjs';
import { contentHash } from '../../../web/core/hash.js';

afterEach(() => closePage());

const budgetLine = (e) => `本次上下文 ${(e.total / 10000).toFixed(1)} 万字` + (e.truncated ? '（超出预算已截断，省略处有标记）' : '');

// Opens the history row with this title and waits for the view to show the run's raw texts.
async function reopen(page, title) {
  const doc = page.document;
  [...doc.querySelectorAll('#sideHist .side-item')].find((r) => r.querySelector('.t1').textContent === title).click();
  await until(() => doc.querySelector('#chatBody .rd-doc .rd-raw'));
  return doc.querySelector('#chatBody .rd-doc');
}

async function shareTitle(page, view) {
  const writes = () => page.bridge.calls.filter((c) => c.name === 'clip_write');
  const before = writes().length;
  [...view.querySelectorAll('.rd-bar button')].find((b) => b.textContent === '生成分享图').click();
  await until(() => writes().length > before);
  return JSON.parse(writes().at(-1).args.content).title;
}

test('a stored report reopened after another review and after a restart shows what its run saved', async () => {
  const disk = runDisk();
  const { page } = await reviewTwoBroadcasts(disk);
  const runOf = (hash) => Object.values(disk.runs).find((r) => r.events.some((e) => e.type === 'report_saved' && e.hash === hash));
  const runA = runOf(contentHash(REPORT_A));
  assert.ok(runA, 'the first review saved its report in its run');
  const ownBudget = runA.events.find((e) => e.type === 'context_budget');
  assert.ok(ownBudget);
  const lastBudget = Object.values(disk.runs).filter((r) => r !== runA).flatMap((r) => r.events).findLast((e) => e.type === 'context_budget');
  assert.notEqual(budgetLine(lastBudget), budgetLine(ownBudget), 'the later review had another context');

  const lives = [
    ['after another review', () => page],
    ['after a restart', () => openApp({ disk, stored: storedOf(page.window), replies: { report: () => '', verify: '' } })],
  ];
  for (const [when, life] of lives) {
    const p = await life();
    const view = await reopen(p, '阿舟');
    assert.ok(view, when);
    assert.equal(view.querySelector('.rd-date')?.textContent, '2026-10-19', when);
    assert.deepEqual(
      [...view.querySelectorAll('.rd-raw .ev-label')].map((n) => n.textContent),
      ['本场字幕（原始转写）', '后台数据（原始文本）'],
      when,
    );
    // the report's figures jump into the saved back-end text
    const figures = [...view.querySelectorAll('.rd-num')].map((b) => b.textContent);
    assert.ok(figures.includes('98765') && figures.includes('3.1%'), `${when}: ${figures}`);
    view.querySelector('.rd-num').click();
    assert.ok(view.querySelector('.rd-raw[open] .rd-num-hit'), when);
    assert.deepEqual([...view.querySelectorAll('.rd-ctx')].map((n) => n.textContent), [budgetLine(ownBudget)], when);
    // the card names the broadcast's day from its figures and the anchor its transcript names, not
    // the entry's title
    assert.equal(await shareTitle(p, view), '10-19 · 阿舟', when);
  }
});

test('a stored report whose run records are gone shows no context line, not the last review\'s', async () => {
  const disk = runDisk();
  const { page } = await reviewTwoBroadcasts(disk);
  const p = await openApp({ disk: runDisk(), stored: storedOf(page.window), replies: { report: () => '', verify: '' } });
  const doc = p.document;
  [...doc.querySelectorAll('#sideHist .side-item')].find((r) => r.querySelector('.t1').textContent === '阿舟').click();
  assert.ok(await until(() => doc.querySelector('#chatBody .rd-doc .rd-title')));
  // the look-up of its run has answered
  assert.ok(await until(() => p.bridge.calls.some((c) => c.name === 'journal_list')));
  await flush();
  const view = doc.querySelector('#chatBody .rd-doc');
  assert.equal(view.querySelector('.rd-title').textContent, '开场讲价让留人变好，GMV 98765。');
  assert.equal(view.querySelector('.rd-ctx'), null);
  assert.equal(view.querySelector('.rd-raw'), null);
});

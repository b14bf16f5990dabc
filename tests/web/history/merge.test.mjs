import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeHistory, mergeMemory, readableHistory, readableMemory, newHistoryId } from '../../../web/history/merge.js';
import { searchCorpus, snippetAround, historySearchItems, kindLabel, formatDateTime } from '../../../web/history/search.js';

const h = (id, updated, extra = {}) => ({ id, updated, title: `${id}@${updated}`, ...extra });
const titles = (list) => list.map((e) => e.title ?? `${e.id}†`);

test('mergeHistory keeps the first list on ties, takes strictly newer, keeps order and drops id-less elements', () => {
  const cases = [
    // [first, second, expected titles]
    [[h('a', 5)], [h('a', 5, { title: 'other' })], ['a@5']],
    [[h('a', 5)], [h('a', 6)], ['a@6']],
    [[h('a', 6)], [h('a', 5)], ['a@6']],
    [[h('a', 1), h('b', 1)], [h('c', 1), h('b', 2)], ['a@1', 'b@2', 'c@1']],
    [[{ title: 'no id' }, null, 3, h('a', 1)], [{ id: '', updated: 9 }, h('b', undefined)], ['a@1', 'b@undefined']],
    // a missing `updated` counts as 0: anything with a time replaces it
    [[{ id: 'a', title: 'old' }], [h('a', 1)], ['a@1']],
    // a tombstone newer than the entry replaces it, in the entry's place
    [[h('a', 1), h('b', 1)], [{ id: 'a', deleted: true, updated: 2 }], ['a†', 'b@1']],
    // an entry edited after a deletion elsewhere does not bring the tombstone back
    [[{ id: 'a', deleted: true, updated: 2 }], [h('a', 1)], ['a†']],
    [null, 'x', []],
  ];
  for (const [first, second, expected] of cases) {
    assert.deepEqual(titles(mergeHistory(first, second)), expected, JSON.stringify([first, second]));
  }
});

test('mergeMemory keys by t and content, first wins, sorts by t and keeps the newest 200', () => {
  const m = (t, content, src = '') => ({ t, content, src });
  const merged = mergeMemory([m(3, 'x', 'local'), m(1, 'y'), {}, null, m(2, ''), { t: 4 }], [m(3, 'x', 'server'), m(2, 'z'), m(undefined, 'w')]);
  assert.deepEqual(
    merged.map((e) => `${e.t}|${e.content}|${e.src}`),
    ['undefined|w|', '1|y|', '2|z|', '3|x|local'],
  );

  // 200 local entries and newer ones from the service: the newest 200 of both
  const local = Array.from({ length: 200 }, (_, i) => m(i, `l${i}`));
  const server = Array.from({ length: 50 }, (_, i) => m(1000 + i, `s${i}`));
  const both = mergeMemory(local, server);
  assert.equal(both.length, 200);
  assert.equal(both[0].content, 'l50');
  assert.equal(both.at(-1).content, 's49');

  // equal t keeps list order (stable), and duplicates of one key inside one list collapse
  assert.deepEqual(
    mergeMemory([m(1, 'b'), m(1, 'a'), m(1, 'b')], []).map((e) => e.content),
    ['b', 'a'],
  );
});

test('damaged stored lists keep what can be read', () => {
  assert.deepEqual(readableHistory({ id: 'a' }), []);
  assert.deepEqual(readableHistory([h('a', 1), 'x', 7, null, [], { id: 3 }, { title: 'no id' }]).map((e) => e.id), ['a']);
  assert.deepEqual(readableMemory([{ t: 1, content: 'ok' }, { t: 2 }, 'text', null]).map((e) => e.content), ['ok']);
  assert.match(newHistoryId(36 ** 3, () => 0.5), /^h_1000_iiiii$/);
});

test('search: every term must occur, title hits first, then newer; snippets around the first hit', () => {
  const items = [
    { id: 'art:r1:report', kind: 'review_report', title: '复盘报告', run_id: 'r1', name: 'report', updated: 5, text: 'GMV 很高 退款 也高' },
    { id: 'diag:1', kind: 'diag', title: '生意诊断档案', updated: 9, text: '退款率 gmv 下降' },
    { id: 'x', kind: 'mystery', title: 'GMV 退款 周报', updated: 1, text: '' },
    { id: 'y', title: '', text: 'only gmv here' },
  ];
  const hits = searchCorpus(items, '  gmv  退款 ', 20);
  assert.deepEqual(hits.map((x) => x.id), ['x', 'diag:1', 'art:r1:report']);
  assert.deepEqual(hits[0], { id: 'x', kind: 'mystery', title: 'GMV 退款 周报', runId: '', name: '', updated: 1, titleHit: true, snippet: '' });
  assert.equal(hits[2].runId, 'r1');
  assert.equal(searchCorpus(items, 'gmv', 2).length, 2);
  assert.deepEqual(searchCorpus(items, '   ', 20), []);
  assert.deepEqual(searchCorpus(null, 'gmv', 20), []);
  const untitled = searchCorpus([{ text: 'gmv' }], 'gmv', 20)[0];
  assert.equal(untitled.title, '(无标题)');
  assert.equal(untitled.kind, 'artifact');
  assert.equal(kindLabel('review_hist'), '复盘');
  assert.equal(kindLabel('mystery'), 'mystery');

  const long = 'a'.repeat(100) + ' \n\t KEY  word ' + 'b'.repeat(100);
  assert.equal(snippetAround(long, ['key']), '…' + 'a'.repeat(56) + ' KEY word ' + 'b'.repeat(50) + '…');
  assert.equal(snippetAround('Key at start', ['key']), 'Key at start');
  // a hit only through the title: the first 120 characters of the text, whitespace runs as one blank
  const text = 'x  y\n\nz' + 'c'.repeat(200);
  assert.equal(searchCorpus([{ title: 'TitleWord', text }], 'titleword', 20)[0].snippet, ('x y z' + 'c'.repeat(200)).slice(0, 118));
});

test('history items leave tombstones out and fill in missing members', () => {
  const items = historySearchItems([{ id: 'a', body: 'b', updated: 2, title: '' }, { id: 'd', deleted: true, updated: 3 }]);
  assert.deepEqual(items, [{ id: 'hist:a', kind: 'review_hist', title: '未命名复盘', runId: '', name: '', updated: 2, text: 'b' }]);
  assert.equal(formatDateTime(0), '');
  assert.equal(formatDateTime(new Date(2026, 0, 5, 7, 8).getTime()), '2026-01-05 07:08');
});

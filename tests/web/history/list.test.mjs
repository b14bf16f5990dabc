import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { pageState } from '../../../web/core/page_state.js';
import { beginWork, WORK_KINDS } from '../../../web/core/work.js';
import { bindModalKeys } from '../../../web/core/modal.js';
import { contentHash } from '../../../web/core/hash.js';
import { setBusy } from '../../../web/core/input.js';
import { provide } from '../../../web/app/features.js';
import { bindHistorySearch } from '../../../web/app/history_search.js';
import {
  loadRecordLists,
  getHistory,
  setCurrentHistoryId,
  setEntryInProgress,
  createHistoryEntry,
  historyChanged,
  HISTORY_NOT_SAVED,
} from '../../../web/history/store.js';
import { resetSync } from '../../../web/history/sync.js';
import {
  installHistoryList,
  resetHistoryList,
  renderHistoryList,
  historyBadge,
  loadSearchCorpus,
  renderSearchResults,
  openSearchHit,
  confirmDelete,
  cancelDelete,
  EMPTY_LIST,
  NO_HITS,
  EMPTY_TEXT,
} from '../../../web/history/list.js';

let page;
let doc;
const LONG = '正文'.repeat(400);
const entry = (id, updated, extra = {}) => ({ id, title: `标题${id}`, updated, body: LONG, verdict: null, ...extra });

function start(hist = [], handlers = {}) {
  page = openPage({ stored: { ve_hist: JSON.stringify(hist) }, handlers });
  doc = page.document;
  loadRecordLists();
  resetSync();
  resetHistoryList();
  installHistoryList();
  bindModalKeys(doc);
  renderHistoryList();
}

const side = () => doc.getElementById('sideHist');
const rows = () => [...side().querySelectorAll('.side-item')].map((r) => r.querySelector('.t1').textContent);
const key = (target, k) => target.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: k, bubbles: true }));
const stored = () => JSON.parse(localStorage.getItem('ve_hist'));

beforeEach(() => start());
afterEach(() => closePage());

test('the list groups pinned entries first, newest first, and leaves tombstones out', () => {
  assert.equal(side().textContent, EMPTY_LIST);
  start([entry('a', 1), entry('b', 3, { pinned: true }), { id: 'c', deleted: true, updated: 9 }, entry('d', 2)]);
  assert.deepEqual([...side().querySelectorAll('.side-group-label')].map((n) => n.textContent), ['置顶', '历史']);
  assert.deepEqual(rows(), ['标题b', '标题d', '标题a']);
  assert.ok(side().querySelector('.t1').classList.contains('pinned'));
  // a click on the row opens it; the ⋯ button only opens the menu
  side().querySelectorAll('.side-item')[2].click();
  assert.ok(side().querySelectorAll('.side-item')[2].classList.contains('active'));
  assert.equal(doc.getElementById('hdrTitle').textContent, '标题a');
  side().querySelectorAll('.side-item')[1].querySelector('.dots').click();
  assert.equal(doc.querySelectorAll('.side-menu').length, 1);
  assert.ok(side().querySelectorAll('.side-item')[2].classList.contains('active'));
});

test('badges follow the body, the verdict and the busy flag', () => {
  const cases = [
    [{ body: 'short' }, null],
    [{ body: 'x'.repeat(599) }, null],
    [{ body: 'x'.repeat(600) }, 'st-done 完成'],
    [{ body: '无法完成复盘' + LONG }, null],
    [{ verdict: { tag: 'BLOCK' } }, 'st-warn 草稿·复核BLOCK'],
    [{ verdict: { tag: 'UNKNOWN' } }, 'st-warn 复核未完成'],
    [{ verdict: { tag: 'DEBT' } }, 'st-warn 完成·带缺口'],
    [{ verdict: { tag: 'PASS' } }, 'st-done 完成'],
    [{}, 'st-done 完成'],
  ];
  for (const [extra, want] of cases) {
    const b = historyBadge(entry('x', 1, extra));
    assert.equal(b && `${b.cls} ${b.label}`, want, JSON.stringify(extra));
  }
  // "进行中" marks only the entry a running verification fills, not the open one while other work runs
  start([entry('a', 1, { body: 'short' }), entry('b', 2, { body: 'short' })]);
  setCurrentHistoryId('a');
  beginWork(WORK_KINDS.oneClick);
  renderHistoryList();
  assert.equal(side().querySelector('.st-badge'), null, 'other work marks no entry');
  setEntryInProgress('b');
  renderHistoryList();
  const badges = [...side().querySelectorAll('.side-item')].map((n) => [n.dataset.id, n.querySelector('.st-badge')?.textContent ?? '']);
  assert.deepEqual(badges, [['b', '进行中'], ['a', '']]);
  const badge = side().querySelector('.st-badge');
  assert.equal(badge.className, 'st-badge st-run');
  assert.ok(badge.querySelector('.dot'));
  setEntryInProgress(null);
});

test('rename commits on Enter, and Escape leaves title and time as they were', () => {
  start([entry('a', 5)]);
  const open = (label) => {
    side().querySelector('.dots').click();
    [...doc.querySelectorAll('.side-menu-item')].find((b) => b.textContent.includes(label)).click();
    return side().querySelector('input.rename');
  };
  let input = open('重命名');
  assert.equal(input.value, '标题a');
  assert.equal(input.maxLength, 60);
  input.value = '新名字';
  key(input, 'Escape');
  assert.deepEqual(rows(), ['标题a']);
  assert.equal(getHistory()[0].updated, 5);
  assert.equal(localStorage.getItem('ve_hist'), JSON.stringify([entry('a', 5)]));

  input = open('重命名');
  input.value = '  ';
  key(input, 'Enter');
  assert.equal(getHistory()[0].title, '标题a');

  input = open('重命名');
  input.value = ' 新名字 ';
  key(input, 'Enter');
  assert.deepEqual(rows(), ['新名字']);
  assert.ok(getHistory()[0].updated > 5);
  assert.equal(stored()[0].title, '新名字');

  open('置顶');
  assert.equal(stored()[0].pinned, true);
  assert.deepEqual([...side().querySelectorAll('.side-group-label')].map((n) => n.textContent), ['置顶']);
});

test('delete asks first, then leaves a tombstone and clears the current entry', () => {
  start([entry('a', 1), entry('b', 2)]);
  side().querySelectorAll('.side-item')[1].click(); // a
  const openMenuDelete = () => {
    side().querySelectorAll('.side-item')[1].querySelector('.dots').click();
    [...doc.querySelectorAll('.side-menu-item')].find((b) => b.textContent.includes('删除')).click();
  };
  openMenuDelete();
  assert.ok(!doc.getElementById('mdlDel').classList.contains('hidden'));
  assert.equal(doc.getElementById('delPreview').textContent, '标题a');
  cancelDelete();
  confirmDelete();
  assert.equal(getHistory().length, 2);

  openMenuDelete();
  confirmDelete();
  assert.ok(doc.getElementById('mdlDel').classList.contains('hidden'));
  assert.deepEqual(rows(), ['标题b']);
  const tomb = stored().at(-1);
  assert.deepEqual(Object.keys(tomb).sort(), ['deleted', 'id', 'updated']);
  assert.equal(tomb.id, 'a');
  assert.equal(side().querySelector('.active'), null);
});

test('search shows hits over history and saved items and opens them', async () => {
  const scans = [];
  start([entry('a', 1, { title: '小岩 GMV 复盘', body: 'gmv 和 退款' + LONG }), { id: 'gone', deleted: true, updated: 3 }], {
    asset_scan: () => {
      scans.push(1);
      return [
        { id: 'art:r1:report', kind: 'review_report', title: '复盘报告', run_id: 'r1', name: 'report', updated: 9, text: 'GMV 退款 原文' },
        { id: 'diag:1', kind: 'diag', title: '生意诊断档案', updated: 2, text: '退款 gmv\n两行' },
      ];
    },
    artifact_read: ({ runId, name }) => (runId === 'r1' && name === 'report' ? '报告全文' : null),
  });
  const corpus = await loadSearchCorpus();
  assert.equal((await loadSearchCorpus()).length, 2);
  assert.equal(scans.length, 1);
  renderSearchResults('GMV 退款', corpus);
  assert.equal(side().querySelector('.side-group-label').textContent, '搜索结果 3');
  const hits = [...side().querySelectorAll('.side-hit')];
  assert.deepEqual(hits.map((h) => h.querySelector('.t1').textContent), ['小岩 GMV 复盘', '复盘报告', '生意诊断档案']);
  assert.deepEqual(hits.map((h) => h.querySelector('.kind-tag').textContent), ['复盘', '复盘报告', '诊断']);

  hits[1].click();
  await flush();
  const modal = doc.getElementById('mdlText');
  assert.equal(modal.querySelector('.text-modal-body').textContent, '报告全文');
  assert.equal(doc.activeElement.textContent, '关闭');
  key(doc.activeElement, 'Escape');
  assert.ok(modal.classList.contains('hidden'));

  renderSearchResults('两行', corpus);
  side().querySelector('.side-hit').click();
  await flush();
  assert.equal(doc.getElementById('mdlText').querySelector('.text-modal-body').textContent, '退款 gmv\n两行');
  assert.equal(doc.querySelectorAll('#mdlText').length, 1);

  await openSearchHit({ id: 'art:r2:x', kind: 'artifact', title: 't', runId: 'r2', name: 'x' });
  assert.equal(doc.getElementById('mdlText').querySelector('.text-modal-body').textContent, EMPTY_TEXT);

  renderSearchResults('没有这个词', corpus);
  assert.equal(side().textContent, NO_HITS);

  // a history change drops the cached corpus
  renderSearchResults('GMV', corpus);
  side().querySelector('.side-hit').click();
  assert.equal(doc.getElementById('hdrTitle').textContent, '小岩 GMV 复盘');
  getHistory()[0].pinned = true;
  (await import('../../../web/history/store.js')).historyChanged();
  await loadSearchCorpus();
  assert.equal(scans.length, 2);
});

test('opening an entry shows the transcript only when it is the one the report was made from', async () => {
  // the report view is in, as after the page's prefetch: an open mounts it at once
  await (await import('../../../web/report/load.js')).loadReportView();
  const made = '主播：小岩 2026-10-19 开播，先讲价格';
  start([entry('a', 1, { verdict: { tag: 'PASS', text: 'ok', transcriptHash: contentHash(made), backendHash: contentHash('') } })]);
  const rawLabels = () => [...doc.querySelectorAll('.rd-doc .rd-raw .ev-label')].map((n) => n.textContent);
  const cases = [
    // [transcript loaded now, transcript section shown]
    [made, true],
    ['主播：别人 2026-10-21 另一场', false],
  ];
  for (const [loaded, shown] of cases) {
    pageState.setRawTranscript(loaded);
    side().querySelector('.side-item').click();
    assert.equal(doc.querySelectorAll('.rd-doc').length, 1);
    assert.equal(rawLabels().includes('本场字幕（原始转写）'), shown, loaded);
  }
});

test('a history change while a search is shown runs the search again', async () => {
  start([entry('a', 1, { title: '小岩 GMV 复盘' }), entry('b', 2, { title: '别的' })], {
    asset_scan: () => [{ id: 'diag:1', kind: 'diag', title: '诊断 GMV', updated: 2, text: '退款' }],
  });
  provide({ renderHistoryList, loadSearchCorpus, renderSearchResults });
  bindHistorySearch();
  const box = doc.getElementById('histSearch');
  const label = () => side().querySelector('.side-group-label')?.textContent;
  const waitFor = async (cond) => {
    for (const end = Date.now() + 60000; !cond() && Date.now() < end; ) await new Promise((r) => setTimeout(r, 10));
    assert.ok(cond());
  };
  box.value = 'gmv';
  box.dispatchEvent(new page.window.Event('input'));
  await waitFor(() => label() === '搜索结果 2');

  // a finished review adds an entry that matches; the pin of another one changes nothing shown
  createHistoryEntry('GMV 拆解' + LONG, null, 5);
  assert.equal(label(), '搜索结果 3');
  assert.equal(side().querySelectorAll('.side-hit').length, 3);
  getHistory().find((e) => e.id === 'b').pinned = true;
  historyChanged();
  assert.equal(label(), '搜索结果 3');
  // the busy state's redraw keeps the results too
  setBusy(false);
  assert.equal(label(), '搜索结果 3');
  assert.equal(side().querySelectorAll('.side-hit').length, 3);

  key(box, 'Escape');
  assert.deepEqual([...side().querySelectorAll('.side-group-label')].map((n) => n.textContent), ['置顶', '历史']);
  historyChanged();
  assert.equal(side().querySelector('.side-hit'), null);
});

test('a history write that local storage refuses is said, and the entry answers saved false', () => {
  start([entry('a', 1)]);
  const setItem = page.window.Storage.prototype.setItem;
  page.window.Storage.prototype.setItem = function (k, v) {
    if (k === 've_hist') throw new page.window.DOMException('quota', 'QuotaExceededError');
    return setItem.call(this, k, v);
  };
  const alert = () => doc.getElementById('alertBox');
  const made = createHistoryEntry('报告' + LONG, { tag: 'PASS', text: 'ok' }, 7);
  assert.equal(made.saved, false);
  assert.equal(alert().textContent, HISTORY_NOT_SAVED);
  assert.ok(alert().classList.contains('show'));
  assert.equal(getHistory()[0], made, 'the list keeps the entry in memory');
  assert.deepEqual(stored().map((e) => e.id), ['a']);

  // rename and delete are said the same way
  const cases = [
    ['rename', () => {
      side().querySelector('.dots').click();
      [...doc.querySelectorAll('.side-menu-item')].find((b) => b.textContent.includes('重命名')).click();
      const input = side().querySelector('input.rename');
      input.value = '新名字';
      key(input, 'Enter');
    }],
    ['delete', () => {
      side().querySelector('.dots').click();
      [...doc.querySelectorAll('.side-menu-item')].find((b) => b.textContent.includes('删除')).click();
      confirmDelete();
    }],
  ];
  for (const [name, act] of cases) {
    alert().textContent = '';
    act();
    assert.equal(alert().textContent, HISTORY_NOT_SAVED, name);
  }

  // with room again the next write keeps the list, and the answer's flag is never stored
  page.window.Storage.prototype.setItem = setItem;
  const kept = createHistoryEntry('报告二' + LONG, null, 9);
  assert.equal(kept.saved, true);
  assert.ok(stored().every((e) => !('saved' in e)));
  assert.equal(stored()[0].id, kept.id);
});

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { contentHash } from '../../../web/core/hash.js';
import {
  loadRecordLists,
  getHistory,
  getMemory,
  historyChanged,
  createHistoryEntry,
  defaultReviewTitle,
  memoryFromReview,
  storeMemoryFromReview,
  currentHistoryId,
} from '../../../web/history/store.js';
import { pullSyncOnce, pushHistory, pushMemory, resetSync } from '../../../web/history/sync.js';
import { syncService } from './sync_service.mjs';

let page;
let svc;

async function start({ stored = {}, doc = {}, token = 'tok' } = {}) {
  svc = syncService(doc);
  page = openPage({ stored, handlers: svc.handlers });
  if (token) await setSecret('token', token);
  loadRecordLists();
  resetSync();
}

const apiCalls = () => page.bridge.calls.filter((c) => c.name.startsWith('api_'));
const REPORT = [
  '# 复盘',
  '### 一句话结论  ',
  '',
  '  开场三分钟讲清价格锚点，留人明显变好\n',
  '### 合规红线',
  '“全网最低”属于绝对化用语。',
  '### 下一场',
  '- 调整节奏',
].join('\n');

beforeEach(() => start({ token: '' }));
afterEach(() => closePage());

test('a damaged stored list loads as what can be read and is not written over until something changes', async () => {
  const damagedHist = '[{"id":"a","title":"能读","updated":1},"x",7,{"title":"no id"}]';
  await start({ stored: { ve_hist: damagedHist, ve_review_memory: '{not json' }, doc: {} });
  assert.deepEqual(getHistory().map((e) => e.id), ['a']);
  assert.deepEqual(getMemory(), []);

  // the start-up pull sends the readable entry but leaves the stored texts alone
  await pullSyncOnce();
  await flush();
  assert.deepEqual(svc.doc.hist.map((e) => e.id), ['a']);
  assert.equal(localStorage.getItem('ve_hist'), damagedHist);
  assert.equal(localStorage.getItem('ve_review_memory'), '{not json');

  // a change writes the readable list back with it
  createHistoryEntry('报告', null);
  await flush();
  const written = JSON.parse(localStorage.getItem('ve_hist'));
  assert.equal(written.length, 2);
  assert.ok(written.some((e) => e.id === 'a' && e.title === '能读'));
});

test('without a login nothing is sent and both lists work locally', async () => {
  pageState.setRawTranscript('主播小岩 2026-10-19 成交金额：12000');
  const entry = createHistoryEntry(REPORT, { tag: 'PASS', text: 'ok' });
  storeMemoryFromReview(pageState.rawTranscript, REPORT, 'full');
  await pullSyncOnce();
  await pushHistory();
  await pushMemory();
  await flush();
  assert.deepEqual(apiCalls(), []);
  assert.equal(JSON.parse(localStorage.getItem('ve_hist'))[0].id, entry.id);
  assert.ok(JSON.parse(localStorage.getItem('ve_review_memory')).length >= 2);
});

test('on a tie the start-up pull keeps the local entry and a push keeps the service one', async () => {
  const local = [{ id: 'a', title: 'local', updated: 5 }];
  const server = { hist: [{ id: 'a', title: 'server', updated: 5 }, { id: 'b', title: 'other device', updated: 3 }], memory: [] };
  await start({ stored: { ve_hist: JSON.stringify(local) }, doc: server });
  svc.holdPuts = true;
  await pullSyncOnce();
  await flush();
  assert.deepEqual(getHistory().map((e) => e.title), ['local', 'other device']);
  assert.deepEqual(JSON.parse(localStorage.getItem('ve_hist')).map((e) => e.title), ['local', 'other device']);
  svc.holdPuts = false;
  svc.release();
  await flush();
  // the pull ran once; a second call in this page's life sends nothing
  const sent = apiCalls().length;
  await pullSyncOnce();
  assert.equal(apiCalls().length, sent);

  await start({ stored: { ve_hist: JSON.stringify(local) }, doc: server });
  await pushHistory();
  assert.deepEqual(getHistory().map((e) => e.title), ['server', 'other device']);
  assert.deepEqual(JSON.parse(localStorage.getItem('ve_hist')).map((e) => e.title), ['server', 'other device']);
});

test('a push keeps what another device added to either member', async () => {
  const other = {
    hist: [{ id: 'h_other', title: '另一台', updated: 1 }],
    memory: [{ t: 1, content: '别处的记忆', kind: 'behavior' }],
  };
  await start({ doc: other });
  storeMemoryFromReview('主播小岩 成交金额：12000', REPORT, 'full');
  await pushMemory();
  assert.deepEqual(svc.doc.hist.map((e) => e.id), ['h_other']);
  assert.equal(svc.doc.memory[0].content, '别处的记忆');
  assert.ok(svc.doc.memory.length >= 3);

  svc.doc.memory.push({ t: 2, content: '又一条', kind: 'behavior' });
  createHistoryEntry('本机报告', null);
  await pushHistory();
  assert.ok(svc.doc.memory.some((m) => m.content === '又一条'));
  assert.equal(svc.doc.hist.length, 2);
  // the local lists took in the other device's entries as well
  assert.equal(getHistory().length, 2);
  assert.ok(getMemory().some((m) => m.content === '又一条'));
});

test('pushes run one at a time and calls made meanwhile fold into one follow-up', async () => {
  await start({ doc: {} });
  svc.holdPuts = true;
  pageState.setRawTranscript('主播小岩 成交金额：12000');
  const entry = createHistoryEntry(REPORT, { tag: 'PASS', text: 'ok' });
  storeMemoryFromReview(pageState.rawTranscript, REPORT, 'full');
  entry.plain = { total: 80, dims: [], issues: [] };
  historyChanged();
  await flush();
  assert.deepEqual(svc.log, ['GET', 'PUT']);
  svc.release();
  await flush();
  svc.release();
  await flush();
  assert.deepEqual(svc.log, ['GET', 'PUT', 'PUT done', 'GET', 'PUT', 'PUT done']);
  assert.equal(svc.doc.hist[0].plain.total, 80);
  assert.ok(svc.doc.memory.length >= 2);
  // the entry the review run holds is still the listed one
  assert.equal(getHistory()[0], entry);
});

test('a failed push keeps the local entries and the next change pushes them', async () => {
  await start({ doc: { hist: [], memory: [] } });
  svc.fail.put = true;
  const first = createHistoryEntry('第一份', null);
  await flush();
  assert.deepEqual(svc.doc.hist, []);
  assert.deepEqual(getHistory().map((e) => e.id), [first.id]);

  svc.fail.put = false;
  svc.fail.get = true;
  createHistoryEntry('第二份', null);
  await flush();
  assert.deepEqual(svc.doc.hist, []);
  assert.equal(getHistory().length, 2);

  svc.fail.get = false;
  first.title = '改名';
  first.updated += 1;
  historyChanged();
  await flush();
  assert.deepEqual(svc.doc.hist.map((e) => e.title).sort(), ['改名', getHistory()[0].title].sort());
});

test('a deletion spreads as a tombstone through push and pull', async () => {
  await start({ doc: { hist: [{ id: 'a', title: 'x', updated: 1 }] } });
  await pullSyncOnce();
  await flush();
  getHistory().splice(0, 1);
  getHistory().push({ id: 'a', deleted: true, updated: 2 });
  historyChanged();
  await flush();
  assert.deepEqual(svc.doc.hist, [{ id: 'a', deleted: true, updated: 2 }]);
});

test('a new entry records the report, the hashes of the reviewed texts and becomes current', async () => {
  pageState.setRawTranscript('  主播：小岩 2026.3.7 开播\n');
  pageState.setBackendText('成交金额 1万');
  const before = getHistory().length;
  const entry = createHistoryEntry('报告正文', { tag: 'DEBT', text: '缺口', extra: 1 }, 1_700_000_000_000);
  assert.equal(getHistory()[0], entry);
  assert.equal(getHistory().length, before + 1);
  assert.equal(currentHistoryId(), entry.id);
  assert.match(entry.id, /^h_[0-9a-z]+_[0-9a-z]{5}$/);
  assert.deepEqual(
    { ...entry, id: 'x' },
    {
      id: 'x',
      title: '2026.3.7 小岩',
      updated: 1_700_000_000_000,
      body: '报告正文',
      verdict: {
        tag: 'DEBT',
        text: '缺口',
        reportHash: contentHash('报告正文'),
        transcriptHash: contentHash('主播：小岩 2026.3.7 开播'),
        backendHash: contentHash('成交金额 1万'),
      },
    },
  );
  assert.equal(page.document.getElementById('hdrTitle').textContent, '2026.3.7 小岩');
});

test('the default title names the anchor, else the day', () => {
  const box = page.document.getElementById('fTranscript');
  const day = new Date(2026, 9, 9);
  const cases = [
    // [held transcript, input box, title]
    // a short name and then a comma on a line that is no header names no one
    ['主播 阿明，今天', '', '复盘 10-09'],
    ['2026/10/19 主播:阿明', '', '2026/10/19 阿明'],
    // speech after 主播 names no one
    ['2026/10/19 主播:阿明明明明明明明明明明明明明明', '', '复盘 10-09'],
    ['主播 这款羽绒服充绒量两百克，今天专属价六百九十九', '', '复盘 10-09'],
    ['主播 甲 说', '', '复盘 10-09'],
    ['', '  主播小岩 2026-1-5 ', '2026-1-5 小岩'],
    ['', '', '复盘 10-09'],
  ];
  for (const [held, typed, title] of cases) {
    pageState.setRawTranscript(held);
    box.value = typed;
    assert.equal(defaultReviewTitle(day), title, JSON.stringify([held, typed]));
  }
});

test('a finished review adds metric, conclusion and compliance entries by scope', () => {
  pageState.setSessionMeta({ room_id: '7301', start_time: '', end_time: '', title: '' });
  const transcript = '2026年10月19日 某某旗舰店 主播小岩 成交金额：12000 观看人数：3000';
  const kinds = (scope, report = REPORT) => memoryFromReview(transcript, report, scope, 42).map((e) => e.kind);
  assert.deepEqual(kinds('full'), ['metrics', 'behavior', '合规']);
  assert.deepEqual(kinds('metrics'), ['metrics']);
  assert.deepEqual(kinds('infer'), ['behavior', '合规']);
  assert.deepEqual(kinds('full', REPORT.replace('“全网最低”属于绝对化用语。', '未发现违规。')), ['metrics', 'behavior']);
  assert.deepEqual(kinds('infer', '### 一句话结论\n\n## 下一节\n'), []);

  const [metrics, behavior, compliance] = memoryFromReview(transcript, REPORT, 'full', 42);
  assert.deepEqual({ ...metrics, metrics: undefined }, {
    anchor: '小岩',
    store: '某某旗舰店',
    room: '7301',
    kind: 'metrics',
    content: '本场指标锚点',
    src: '2026-10-19',
    metrics: undefined,
    t: 42,
  });
  assert.ok(metrics.metrics.length > 0 && metrics.metrics.length <= 8);
  assert.equal(behavior.content, '值得复用: 开场三分钟讲清价格锚点，留人明显变好');
  assert.equal(compliance.content, '“全网最低”属于绝对化用语。');
  const long = memoryFromReview('', '### 一句话结论\n' + '长'.repeat(300), 'infer', 1)[0];
  assert.equal(long.content, '值得复用: ' + '长'.repeat(114));
  assert.equal(long.anchor, '未知');
  assert.equal(long.room, '7301');
});

test('an entry and the memory of a review take the texts and broadcast the review holds', () => {
  // the page meanwhile holds another broadcast
  pageState.setRawTranscript('主播：别人 2026-10-21 另一场');
  pageState.setBackendText('成交金额：99999');
  pageState.setSessionMeta({ room_id: '9999', start_time: '2026-10-21 20:00', title: '另一场' });
  const transcript = '  2026年10月19日 某某旗舰店 主播小岩 开播\n';
  const backendText = '成交金额：12000\n观看人数：3000';
  const meta = { room_id: '7301', start_time: '2026-10-19 20:00', title: '秋冬专场' };
  const entry = createHistoryEntry('报告正文', { tag: 'PASS', text: 'ok' }, { transcript, backendText, meta }, 1_700_000_000_000);
  assert.equal(entry.updated, 1_700_000_000_000);
  assert.equal(entry.title, '小岩');
  assert.equal(entry.verdict.transcriptHash, contentHash(transcript.trim()));
  assert.equal(entry.verdict.backendHash, contentHash(backendText));
  // without an anchor the title names the broadcast's day
  assert.equal(createHistoryEntry('二', null, { transcript: '没有主播名', meta }, 5).title, '复盘 10-19');

  storeMemoryFromReview(transcript, REPORT, 'full', { backendText, meta });
  const added = getMemory().filter((m) => m.kind === 'metrics');
  assert.equal(added.length, 1);
  assert.equal(added[0].room, '7301');
  assert.deepEqual(added[0].metrics.map((m) => m.raw), ['12000', '3000']);
  // the old call form reads the page
  assert.equal(memoryFromReview(transcript, REPORT, 'metrics', 1)[0].room, '9999');
});

test('the memory reads a report\'s conclusion and compliance as the view does: a rule is no conclusion, a conclusion may stand on its heading line', () => {
  const behavior = (report) => memoryFromReview('', report, 'infer', 1).map((e) => [e.kind, e.content]);
  const cases = [
    ['### 一句话结论\n---\n开场讲价让留人变好', [['behavior', '值得复用: 开场讲价让留人变好']]],
    ['### 一句话结论：开场讲价让留人变好\n---\n### 合规红线\n---\n- 未发现', [['behavior', '值得复用: 开场讲价让留人变好']]],
    ['## 一句话结论\n开场讲价让留人变好\n\n***\n\n## 合规红线\n- 「全网最低」属于绝对化用语', [
      ['behavior', '值得复用: 开场讲价让留人变好'],
      ['合规', '- 「全网最低」属于绝对化用语'],
    ]],
  ];
  for (const [report, want] of cases) assert.deepEqual(behavior(report), want, report);
});

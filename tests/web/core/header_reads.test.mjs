// The readers of one review ask the broadcast header reader about the same transcript: it reads
// the transcript once and answers the others from its last answers.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';
import { detectSessionMeta, sessionMetaReads } from '../../../web/core/session_meta.js';
import { mountReportDocument } from '../../../web/report/view.js';
import { defaultReviewTitle, memoryFromReview, loadRecordLists } from '../../../web/history/store.js';
import { buildCardData } from '../../../web/resume/export.js';
import { buildEvidence } from '../../../web/review/evidence.js';
import { addActionItems } from '../../../web/ledger/actions.js';
import { broadcastHeader } from '../../../web/nightly/logic.js';

const REPORT = ['### 一句话结论', '开场讲价让留人变好', '### 行动项', '- 【负责人：运营】上架新款；验证：次日看点击率'].join('\n');
const DAY = new Date(2026, 9, 9);

beforeEach(() => {
  openPage();
  loadRecordLists();
});
afterEach(() => closePage());

// a transcript no other test reads, so that no earlier answer stands in for its read
let serial = 0;
const transcriptOf = (anchor) => `日期：2026-03-14 主播：${anchor} 店铺：山岚户外旗舰店\n00:01 家人们晚上好，第${++serial}场`;

test("one review's readers read its transcript once", () => {
  const transcript = transcriptOf('小林');
  const before = sessionMetaReads();
  // [reader, what it gives of the transcript's header]
  const reads = [
    ['head', () => [...mountReportDocument(REPORT, { rawTranscript: () => transcript, backendText: () => '', broadcast: null, backendBroadcast: null }).root.querySelectorAll('.rd-meta > span')].map((n) => n.textContent).includes('主播 小林')],
    ['history title', () => defaultReviewTitle(DAY, { transcript, meta: null }) === '2026-03-14 小林'],
    ['memory', () => memoryFromReview(transcript, REPORT, 'infer', 1, { meta: null, backendText: '' })[0].anchor === '小林'],
    ['share image', () => buildCardData(REPORT, null, { transcript, backendText: '' }).title === '03-14 · 山岚户外旗舰店 · 小林'],
    [
      'evidence',
      () => buildEvidence(transcript, { backendText: '', sessionMeta: null, customViolations: [], memory: [], now: Date.UTC(2026, 2, 15), carryOverBlock: () => '' }).sessMeta.anchor === '小林',
    ],
    ['evening header', () => broadcastHeader({ sessionMeta: {}, transcript }).anchor === '小林'],
    ['ledger', () => addActionItems(REPORT, 'DEBT', { transcript, now: Date.UTC(2026, 2, 15) }).added[0].store === '山岚户外旗舰店'],
  ];
  for (const [reader, read] of reads) assert.ok(read(), reader);
  assert.equal(sessionMetaReads() - before, 1);
});

test('an answer kept for a text is the text’s own and each caller’s copy', () => {
  const first = transcriptOf('小林');
  const before = sessionMetaReads();
  const meta = detectSessionMeta(first);
  assert.deepEqual(meta, { date: '2026-03-14', store: '山岚户外旗舰店', anchor: '小林' });
  // a caller that changes its answer changes no other caller's
  meta.anchor = '阿杰';
  meta.store = '';
  assert.deepEqual(detectSessionMeta(first), { date: '2026-03-14', store: '山岚户外旗舰店', anchor: '小林' });
  // a few other texts read in between (a record's title, the back-end text) keep the answer
  for (const other of ['秋季上新 主播阿舟', '日期：2026-03-14\n成交金额：3万', '']) detectSessionMeta(other);
  assert.equal(detectSessionMeta(first).anchor, '小林');
  assert.equal(sessionMetaReads() - before, 3);
  // a text of the same length that differs in one character is read again
  const second = first.replace('小林', '小周');
  assert.equal(detectSessionMeta(second).anchor, '小周');
  assert.equal(sessionMetaReads() - before, 4);
  // answers are kept for the last few texts only: many texts later the first is read again
  for (let i = 0; i < 100; i++) detectSessionMeta(`主播：小鹿 第${i}场`);
  const again = sessionMetaReads();
  assert.equal(detectSessionMeta(first).anchor, '小林');
  assert.equal(sessionMetaReads() - again, 1);
});

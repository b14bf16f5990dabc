// The re-verification of a stored report reads the report's own inputs: the transcript and the
// back-end text saved with its run, wherever it was pressed, never the figures loaded in the page
// since. Through the page's controls, with run records kept by a fake bridge and a fake model that
// records what it was asked.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred, until } from '../lib/page.mjs';
import { runDisk } from '../lib/run_disk.mjs';
import { useRecordingModel } from '../lib/recording_model.mjs';
import { pageState } from '../../../web/core/page_state.js';
import { contentHash } from '../../../web/core/hash.js';
import { activeWork, resetWork } from '../../../web/core/work.js';
import { broadcastOf } from '../../../web/core/broadcast.js';
import { provide } from '../../../web/app/features.js';
import { mountApp } from '../../../web/app/mount.js';
import { resetGateway } from '../../../web/review/gateway.js';
import { loadRecordLists, getHistory } from '../../../web/history/store.js';
import { renderHistoryList, clearCurrentHistory, installHistoryList } from '../../../web/history/list.js';
import { resetReview } from '../../../web/run/review.js';
import { resetRetry } from '../../../web/run/verdict.js';
import { analyze } from '../../../web/composer/send.js';
import '../../../web/run/index.js';

const TRANSCRIPT = '2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。';
const REPORT = ['### 一句话结论', '开场讲价让留人变好', '### 行动项', '- 【负责人：运营】上架新款；验证：次日看点击率', '### 合规红线', '- 未发现'].join('\n');
const figures = (day, gmv) => `${day} 罗盘直播复盘 GMV：${gmv} 观看人数：4.2万 转化率：3.1% 成交 2345 单 平均停留 61 秒 新增粉丝 321 人 退款率：1.2%`;
const OWN = figures('2026-10-19', 24680);
const OTHER = figures('2026-10-21', 13579);

let page;
let model; // what the model was asked: {kind, user}
let verifyReply; // the verification's reply: a text or a promise of one
const $ = (id) => page.document.getElementById(id);
const verifyCalls = () => model.filter((m) => m.kind === 'verify');

beforeEach(async () => {
  page = openPage({ handlers: { ...runDisk().handlers, stop_capture: () => null } });
  resetWork();
  resetGateway();
  resetReview();
  resetRetry();
  loadRecordLists();
  installHistoryList();
  model = [];
  verifyReply = 'Verdict: DEBT\n有一处口径没写清。';
  await useRecordingModel(page, { report: REPORT, verify: () => verifyReply, record: (call) => model.push(call) });
  provide({ analyze, clearCurrentHistory, renderHistoryList });
  mountApp();
});
afterEach(() => {
  resetRetry();
  closePage();
});

// Pressed on the stand-alone card after another broadcast's figures were loaded: the report's run
// gives its own figures; with the run records unreadable the page's figures are still not taken as
// the report's, and the verification is told they could not be read.
const CASES = [
  { records: 'readable', figures: '24680', gap: false, backendHash: contentHash(OWN) },
  { records: 'unreadable', figures: null, gap: true, backendHash: contentHash('') },
];

for (const c of CASES) {
  test(`the stand-alone card's re-verification never takes the figures loaded since (run records ${c.records})`, async () => {
    if (c.records === 'unreadable')
      page.bridge.handlers.journal_list = () => {
        throw '读不到记录';
      };
    // a review of the 10-19 broadcast with its own figures
    pageState.setBackendText(OWN, broadcastOf({ startTime: '2026-10-19 20:00:00' }));
    $('fTranscript').value = TRANSCRIPT;
    $('fTranscript').dispatchEvent(new page.window.Event('input', { bubbles: true }));
    $('btnAnalyze').click();
    await until(() => getHistory().length === 1 && !activeWork() && model.some((m) => m.kind === 'score'), 'the review ended');
    assert.ok(verifyCalls()[0].user.includes('24680'), 'the review verified with its own figures');
    const entry = getHistory()[0];

    // re-verified from the report's action bar; the seller starts a new conversation meanwhile, so
    // the verdict comes back as a card of its own
    const held = deferred();
    verifyReply = held.promise;
    [...document.querySelectorAll('.rd-bar button')].find((b) => b.textContent === '重新独立复核').click();
    await until(() => verifyCalls().length === 2, 'the first re-verification asked the model');
    assert.ok(verifyCalls()[1].user.includes('24680'), 'the view of the report gives its own figures');
    $('btnNewChat').click();
    held.resolve('Verdict: DEBT\n仍有口径没写清。');
    const retry = () => document.querySelector('#chatBody .verdict-card .verdict-retry button');
    await until(() => retry() && !retry().disabled && retry().textContent === '重新独立复核', 'the stand-alone card');
    assert.equal(document.querySelectorAll('#chatBody .rd-doc').length, 0);

    // another broadcast's figures are loaded; the card's button re-verifies the report
    pageState.setBackendText(OTHER, broadcastOf({ startTime: '2026-10-21 20:00:00' }));
    verifyReply = 'Verdict: PASS\n全部对得上。';
    retry().click();
    await until(() => verifyCalls().length === 3 && getHistory()[0].verdict.tag === 'PASS', 'the second re-verification ended');
    const asked = verifyCalls()[2].user;
    assert.ok(asked.includes(TRANSCRIPT), 'its transcript');
    assert.ok(!asked.includes('13579'), 'not the figures loaded since');
    if (c.figures) assert.ok(asked.includes(c.figures), "the report's own figures");
    assert.equal(asked.includes('本场的后台经营数据这次没能读到'), c.gap);
    const verdict = getHistory()[0].verdict;
    assert.equal(verdict.backendHash, c.backendHash);
    assert.equal(verdict.transcriptHash, entry.verdict.transcriptHash);
    assert.equal($('alertBox').textContent, '复核完成：PASS');
  });
}

// A re-verification of report A that is answered after the seller opened report B: the verdict goes
// to A's entry (and A's view when it is opened again); the chat under B gets no unnamed verdict.
test('a re-verification answered after another report was opened lands with its own report', async () => {
  const send = async (text) => {
    const before = model.filter((m) => m.kind === 'score').length;
    $('fTranscript').value = text;
    $('fTranscript').dispatchEvent(new page.window.Event('input', { bubbles: true }));
    $('btnAnalyze').click();
    await until(() => !activeWork() && model.filter((m) => m.kind === 'score').length === before + 1, 'the review ended');
  };
  const OTHER_TEXT = '2026-10-21 岩序旗舰店 主播小岚 开场先讲赠品，羽绒服今天到手价六百九十九，拍一发二，库存不多了，讲了两遍，后半场又讲了一次尺码怎么选。';
  pageState.setBackendText(OWN, broadcastOf({ startTime: '2026-10-19 20:00:00' }));
  await send(TRANSCRIPT);
  await send(OTHER_TEXT);
  const [b, a] = getHistory();
  assert.notEqual(a.title, b.title);
  const rowOf = (entry) => [...document.querySelectorAll('#sideHist .side-item')].find((r) => r.dataset.id === entry.id);
  const retryIn = () => [...document.querySelectorAll('#chatBody .rd-bar button')].find((x) => x.textContent === '重新独立复核');

  rowOf(a).click();
  await until(() => retryIn(), "A's report view");
  const held = deferred();
  verifyReply = held.promise;
  retryIn().click();
  await until(() => verifyCalls().length === 3, 'the re-verification asked the model');
  rowOf(b).click();
  await until(() => retryIn() && document.querySelector('#chatBody .rd-doc').textContent.includes('小岚'), "B's report view");
  held.resolve('Verdict: BLOCK\n有硬伤：价格口径对不上。');
  await until(() => getHistory().find((e) => e.id === a.id).verdict.tag === 'BLOCK', "A's entry took the verdict");
  await until(() => $('alertBox').textContent === '复核完成：BLOCK', 'the notice');

  // under B: B's verdict as it was, and no verdict card that does not say whose it is
  assert.equal(getHistory().find((e) => e.id === b.id).verdict.tag, 'DEBT');
  assert.equal(document.querySelector('#chatBody .rd-doc .verdict-badge').textContent, 'DEBT');
  for (const card of document.querySelectorAll('#chatBody .verdict-card')) {
    if (card.closest('.rd-doc')) continue;
    assert.equal(card.querySelector('.verdict-of')?.textContent, '复核的报告：' + a.title, 'a card away from its report names it');
  }
  // A opened again shows the verdict
  rowOf(a).click();
  await until(() => document.querySelector('#chatBody .rd-doc .verdict-badge')?.textContent === 'BLOCK', "A's view shows BLOCK");
});

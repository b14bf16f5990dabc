// What the seller typed or pasted stays theirs: a one-click review reviews the transcript it
// captured without taking the box, and a typed review that ends without a report puts its text
// back for 发送. Through the page's own controls with the real review run behind a fake bridge.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until } from '../lib/page.mjs';
import { useRecordingModel } from '../lib/recording_model.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { activeWork } from '../../../web/core/work.js';
import { provide } from '../../../web/app/features.js';
import { mountApp } from '../../../web/app/mount.js';
import { resetGateway, loadModelSettings } from '../../../web/review/gateway.js';
import { loadRecordLists, getHistory } from '../../../web/history/store.js';
import { renderHistoryList, clearCurrentHistory, installHistoryList, resetHistoryList } from '../../../web/history/list.js';
import { resetReview } from '../../../web/run/review.js';
import { resetRetry } from '../../../web/run/verdict.js';
import { resetSteps } from '../../../web/pipeline/steps.js';
import { oneClickReplay } from '../../../web/pipeline/replay.js';
import { analyze } from '../../../web/composer/send.js';
import '../../../web/features/index.js';

// the transcript the anchor review page hands back, and one the seller pastes meanwhile
const CAPTURED = '主播：欢迎来到直播间，今天给大家带来三款春季新品，第一款连衣裙原价299今天只要199，库存只有50件。'.repeat(2);
const PASTED = '主播 这款羽绒服充绒量两百克，今天直播间专属价六百九十九，拍一发二，库存不多了，想要的家人们抓紧时间下单。'.repeat(2);
const BACKEND = '2026-09-03 罗盘直播复盘 GMV：98765 观看人数：4.2万 转化率：3.1% 成交 2345 单 平均停留 61 秒 新增粉丝 321 人 退款率：1.2% 点击率：5.6% 客单价：¥129 千次观看成交 1,533 元';
const REPORT = ['### 一句话结论', '开场讲价让留人变好', '### 行动项', '- 【负责人：运营】上架新款；验证：次日看点击率'].join('\n');

let page;
let model; // what the model was asked: {kind, user}
const $ = (id) => page.document.getElementById(id);
const reportCalls = () => model.filter((m) => m.kind === 'report');
const bubbles = () => [...page.document.querySelectorAll('#chatBody .msg.user .bubble')].map((b) => b.textContent);
const folds = () => [...page.document.querySelectorAll('#chatBody .think-box summary')].map((s) => s.textContent);

const answering = () => useRecordingModel(page, { report: REPORT, verify: () => 'Verdict: PASS\n口径清楚。', record: (call) => model.push(call) });

beforeEach(async () => {
  page = openPage({ handlers: { stop_capture: () => null, start_capture: () => 4101 } });
  resetGateway();
  resetReview();
  resetRetry();
  resetSteps();
  loadRecordLists();
  resetHistoryList();
  installHistoryList();
  model = [];
  await answering();
  provide({ analyze, oneClickReplay, clearCurrentHistory, renderHistoryList });
  mountApp();
});
afterEach(() => {
  resetSteps();
  resetGateway();
  closePage();
});

// Waits until no work runs and the send button is let go.
async function settled() {
  await until(() => !activeWork() && $('btnAnalyze').title !== '复盘中…', 'the page at rest');
  await flush();
}

function putIntoBox(text) {
  const box = $('fTranscript');
  box.value = text;
  box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
}

test('a text pasted while 看看我最近的直播 reads the transcript stays in the box; the captured one is reviewed', async () => {
  let released = false;
  page.bridge.handlers.fetch_backend_data = () => ({ ok: true, text: BACKEND });
  page.bridge.handlers.get_capture = ({ kind }) => {
    if (kind !== 'transcript' || !released) return null;
    released = false;
    return { transcript: CAPTURED, room_id: '735', start_time: '2026-09-03 19:00:00', end_time: '', title: '春季专场' };
  };
  $('chipReplay').click();
  await until(() => page.bridge.calls.some((c) => c.name === 'start_capture'), 'the anchor review page opened');
  // the seller pastes another broadcast's transcript while waiting for the login
  putIntoBox(PASTED);
  released = true;
  await until(() => reportCalls().length === 1, 'the report asked for');
  await settled();
  assert.ok(reportCalls()[0].user.includes('连衣裙原价299'), 'the captured transcript is reviewed');
  assert.ok(!reportCalls()[0].user.includes('羽绒服'), 'the pasted text is not');
  assert.ok(bubbles()[0].startsWith('主播：欢迎来到直播间'), bubbles()[0]);
  assert.equal(getHistory().length, 1);
  assert.equal($('fTranscript').value, PASTED);
  assert.equal($('btnAnalyze').disabled, false);

  // 发送 reviews the pasted text next
  $('btnAnalyze').click();
  await until(() => reportCalls().length === 2, 'the second report asked for');
  await settled();
  assert.ok(reportCalls()[1].user.includes('羽绒服充绒量'), 'the pasted text is reviewed');
  assert.equal(getHistory().length, 2);
  assert.equal($('fTranscript').value, '');
});

// A model whose report call fails as `fail(args)` does (its pieces go out first).
function failingModel(fail) {
  const handler = async (args) => {
    model.push({ kind: 'report', user: args.user });
    return fail(args);
  };
  page.bridge.handlers.llm_chat_stream = handler;
  page.bridge.handlers.llm_chat = handler;
}
const piece = (args, kind, delta) => page.bridge.emit('llm-delta', { callId: args.callId, kind, delta });

test('a typed review that ends without a report gives its text back to the box, and 发送 sends it again', async () => {
  const cases = [
    {
      name: 'the model answers an error',
      arrange: () => failingModel(() => Promise.reject('HTTP 400: model not found')),
      said: '模型服务不接受这次请求（HTTP 400）：请到设置检查模型名/接口地址。',
      folds: [],
    },
    {
      name: 'the stream drops after thinking and part of the report',
      arrange: () =>
        failingModel((args) => {
          piece(args, 'reasoning', '先看数据');
          piece(args, 'content', '### 一句话结论\n开场');
          return Promise.reject('接口流中断: connection reset');
        }),
      said: '连不上模型服务，请检查网络后重试。',
      folds: ['已深度思考 · 4 字'],
    },
    {
      name: 'the stream drops with part of the report and no thinking',
      arrange: () =>
        failingModel((args) => {
          piece(args, 'content', '### 一句话结论\n开场');
          return Promise.reject('接口流中断: connection reset');
        }),
      said: '连不上模型服务，请检查网络后重试。',
      folds: [],
    },
    {
      // the seller's new text stays; the failed review's text is not put over it
      name: 'the model answers 500 while the seller types another text into the box',
      arrange: (typeMeanwhile) =>
        failingModel(() => {
          typeMeanwhile();
          return Promise.reject('HTTP 500: internal error');
        }),
      typed: true,
      said: '模型服务暂时出错（HTTP 500），稍后重试一般能过。',
      folds: [],
    },
    {
      name: 'not logged in and no model key',
      arrange: async () => {
        await setSecret('apiKey', '');
        await setSecret('token', '');
        loadModelSettings();
      },
      said: '点右上角「登录」注册个账号就行：新用户免费送 ¥68 平台额度，不用配 Key 也能出报告',
      folds: [],
    },
  ];
  for (const [i, c] of cases.entries()) {
    const text = `${PASTED}第${i + 1}场`;
    // what the box holds after the failure: the review's own text, or what was typed meanwhile
    const kept = c.typed ? `${CAPTURED}第${i + 1}场` : text;
    await c.arrange(() => putIntoBox(kept));
    const foldsBefore = folds().length;
    const asked = reportCalls().length;
    putIntoBox(text);
    $('btnAnalyze').click();
    await settled();
    assert.equal($('alertBox').textContent, c.said, c.name);
    assert.equal(getHistory().length, i, c.name);
    assert.equal($('fTranscript').value, kept, c.name);
    assert.equal($('btnAnalyze').disabled, false, c.name);
    assert.deepEqual(folds().slice(foldsBefore), c.folds, c.name);
    assert.ok(!folds().some((f) => f.startsWith('正在思考')), c.name);

    // the model answers again: 发送 reviews the text in the box
    await answering();
    $('btnAnalyze').click();
    await until(() => getHistory().length === i + 1, `the report of ${c.name}`);
    await settled();
    assert.ok(reportCalls().slice(asked).every((m) => m.user.includes(`第${i + 1}场`)), c.name);
    assert.ok(reportCalls().at(-1).user.includes(c.typed ? '连衣裙原价299' : '羽绒服充绒量'), c.name);
    assert.equal($('fTranscript').value, '', c.name);
  }
});

test('a one-click review that ends without a report gives back only a text of the seller’s; a captured transcript is read afresh next time', async () => {
  page.bridge.handlers.fetch_backend_data = () => ({ ok: true, text: BACKEND });
  page.bridge.handlers.get_capture = ({ kind }) =>
    kind === 'transcript' ? { transcript: CAPTURED, room_id: '735', start_time: '2026-09-03 19:00:00', end_time: '', title: '春季专场' } : null;
  const captures = () => page.bridge.calls.filter((c) => c.name === 'start_capture').length;
  failingModel(() => Promise.reject('HTTP 400: model not found'));
  const said = '模型服务不接受这次请求（HTTP 400）：请到设置检查模型名/接口地址。';
  const oneClick = async () => {
    const asked = reportCalls().length;
    $('chipReplay').click();
    await until(() => reportCalls().length > asked, 'the report asked for');
    await settled();
    assert.equal($('alertBox').textContent, said);
    return reportCalls().slice(asked);
  };

  // the transcript the flow captured into the blank box
  let asked = await oneClick();
  assert.ok(asked.every((m) => m.user.includes('连衣裙原价299')));
  assert.equal($('fTranscript').value, '', 'a captured transcript is not put back');
  // the next one-click reads the broadcast again rather than the old transcript from the box
  const before = captures();
  await oneClick();
  assert.equal(captures(), before + 1, 'the transcript is read afresh');
  assert.equal($('fTranscript').value, '');

  // the seller's own text in the box, which the one-click reviews: it comes back
  putIntoBox(PASTED);
  asked = await oneClick();
  assert.ok(asked.every((m) => m.user.includes('羽绒服充绒量')), 'the text in the box is reviewed');
  assert.equal($('fTranscript').value, PASTED, 'the seller’s text is back');
});

// "新复盘" through the page's own shell: after a report was opened from the history, the new session
// starts with an empty conversation, and the first chat question brings no old report back.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until, deferred } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { provide } from '../../../web/app/features.js';
import { mountApp } from '../../../web/app/mount.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { CHAT_PROMPT } from '../../../web/chat/prompts.js';
import { resetChat } from '../../../web/chat/chat.js';
import { resetDiagnosis, endDiagnosis, diagnosisState } from '../../../web/chat/diagnosis.js';
import { stopChatTurn } from '../../../web/chat/chat.js';
import { analyze } from '../../../web/composer/send.js';
import { loadRecordLists, createHistoryEntry, setCurrentHistoryId } from '../../../web/history/store.js';
import { renderHistoryList, clearCurrentHistory } from '../../../web/history/list.js';
import { activeWork } from '../../../web/core/work.js';

afterEach(() => {
  resetGateway();
  closePage();
});

const REPORT = [
  '### 一句话结论',
  '讲解节奏拖慢了转化，开场五分钟没亮价格。',
  '### 三判断',
  '1. 开场留人靠福袋，福袋结束人就走。',
  '### 行动项',
  '- 主播：开场两分钟内报价（验证：看前五分钟成交）',
].join('\n');

// The page with a login and one stored report, none of it open.
function openWithStoredReport() {
  const page = openPage();
  resetGateway();
  resetChat();
  resetDiagnosis();
  setSecret('token', 'tok-1');
  loadModelSettings();
  // a stored entry as the review makes it, from a transcript that names its anchor
  loadRecordLists();
  pageState.setRawTranscript('2024-08-30 主播都答到了，家人们看过来');
  createHistoryEntry(REPORT, null, Date.parse('2024-08-30T12:00:00Z'));
  setCurrentHistoryId(null);
  pageState.setRawTranscript('');
  return page;
}

test('新复盘 after an opened report: the first chat question shows and sends no old report', async () => {
  const page = openWithStoredReport();
  provide({ analyze, clearCurrentHistory, renderHistoryList });
  page.bridge.handlers.llm_chat_stream = () => '可以，先看开场留人。';
  mountApp();
  renderHistoryList();

  const doc = page.document;
  doc.querySelector('#sideHist .side-item').click();
  // the report view mounts once its module is in
  await until(() => doc.querySelector('#chatBody .rd-doc'), 'the report view');
  assert.equal(doc.querySelectorAll('#chatBody .rd-doc').length, 1, 'the report is open');

  doc.getElementById('btnNewChat').click();
  assert.equal(doc.getElementById('hdrTitle').textContent, '新复盘');
  assert.equal(doc.querySelectorAll('#chatBody .rd-doc').length, 0, 'the new session holds no report view');

  const box = doc.getElementById('fTranscript');
  box.value = '昨天那场怎么样';
  box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  doc.getElementById('btnAnalyze').click();
  // the reply is drawn on a frame of its own: wait for the whole of it
  const reply = () => doc.querySelector('#chatBody .msg.report .report-body')?.textContent;
  for (const end = Date.now() + 10000; reply() !== '可以，先看开场留人。' && Date.now() < end; ) await flush();

  const calls = page.bridge.calls.filter((c) => c.name === 'llm_chat_stream').map((c) => c.args);
  assert.equal(calls.length, 1);
  assert.equal(calls[0].user, '昨天那场怎么样');
  assert.equal(calls[0].system.startsWith(CHAT_PROMPT), true);
  for (const part of [calls[0].user, calls[0].system]) assert.equal(part.includes('讲解节奏拖慢了转化'), false);

  const chat = doc.getElementById('chatBody');
  assert.equal(chat.querySelectorAll('.rd-doc').length, 0, 'no old report view');
  assert.equal(chat.textContent.includes('都答到了'), false);
  assert.deepEqual(
    [...chat.children].filter((n) => n.id !== 'welcome').map((n) => n.className),
    ['msg user', 'msg report'],
  );
  assert.equal(chat.querySelector('.msg.report .report-body').textContent, '可以，先看开场留人。');
});

// A diagnosis left for another screen ends and is archived; the archive answers once the new screen
// shows. Its notice is told as a notice, never drawn as a lone card into that screen.
test('a diagnosis archived after 新复盘 or a history open is told as a notice, not drawn into the new screen', async () => {
  const cases = [
    { name: '新复盘', leave: (doc) => doc.getElementById('btnNewChat').click(), cards: [] },
    { name: 'a history entry', leave: (doc) => doc.querySelector('#sideHist .side-item').click(), cards: ['rd-doc'] },
  ];
  for (const c of cases) {
    const page = openWithStoredReport();
    const saved = deferred();
    Object.assign(page.bridge.handlers, {
      diag_list: () => [],
      diag_save: () => saved.promise,
      llm_chat_stream: () => '先说说「没量」指什么？',
    });
    provide({ analyze, clearCurrentHistory, renderHistoryList, endDiagnosis, stopChatTurn });
    mountApp();
    renderHistoryList();
    const doc = page.document;
    const send = async (text) => {
      const box = doc.getElementById('fTranscript');
      box.value = text;
      box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
      doc.getElementById('btnAnalyze').click();
      await flush();
    };
    await send('生意诊断');
    await send('为什么没量');
    await until(() => diagnosisState.turns.length === 2, 'the diagnosis answered');

    c.leave(doc);
    assert.equal(diagnosisState.active, false, c.name);
    await until(() => c.cards.every((cls) => doc.querySelector('#chatBody .' + cls)), `${c.name}: the new screen`);
    saved.resolve('diag-1.json');
    await until(() => doc.getElementById('alertBox').textContent.startsWith('诊断记录已存'), `${c.name}: the notice`);
    await flush();
    assert.equal(doc.getElementById('alertBox').textContent, '诊断记录已存（本机 diag/，共 1 份）。下次诊断我会先带出来看进展。', c.name);
    const shown = [...doc.getElementById('chatBody').children].filter((n) => n.id !== 'welcome' && n.id !== 'resumeBanner');
    assert.deepEqual(shown.map((n) => n.classList.contains('rd-doc') ? 'rd-doc' : n.className), c.cards, c.name);
    assert.equal(doc.body.classList.contains('session-empty'), c.cards.length === 0, c.name);
    closePage();
  }
});

// A chat question still awaited when a stored report is opened: its card goes with the chat, as at
// "新复盘", and the send is let go at once instead of staying held, without a word, until the model
// answers; the late answer draws nothing into the report's screen.
test('a history entry opened while a chat question is awaited lets go of the send', async () => {
  const page = openWithStoredReport();
  const answer = deferred();
  page.bridge.handlers.llm_chat_stream = () => answer.promise;
  provide({ analyze, clearCurrentHistory, renderHistoryList, endDiagnosis, stopChatTurn });
  mountApp();
  renderHistoryList();
  const doc = page.document;
  const box = doc.getElementById('fTranscript');
  const type = (text) => {
    box.value = text;
    box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
  };
  type('昨天那场怎么样');
  doc.getElementById('btnAnalyze').click();
  await until(() => page.bridge.calls.some((c) => c.name === 'llm_chat_stream'), 'the question sent');
  assert.equal(doc.getElementById('btnAnalyze').disabled, true, 'held while the question is out');

  doc.querySelector('#sideHist .side-item').click();
  await until(() => doc.querySelector('#chatBody .rd-doc'), 'the report view');
  type('再问一个');
  await until(() => !doc.getElementById('btnAnalyze').disabled, 'the send let go');

  answer.resolve('可以，先看开场留人。');
  await flush();
  const chat = doc.getElementById('chatBody');
  assert.deepEqual(
    [...chat.children].filter((n) => n.id !== 'welcome' && n.id !== 'resumeBanner').map((n) => (n.classList.contains('rd-doc') ? 'rd-doc' : n.className)),
    ['rd-doc'],
  );
  assert.equal(chat.textContent.includes('先看开场留人'), false);
});

// A diagnosis left before the seller said anything keeps no record; that it ended is told as a
// notice, never as a card into the conversation that is being emptied.
test('a diagnosis left before any turn is told as ended by a notice', async () => {
  const cases = [
    { name: '新复盘', leave: (doc) => doc.getElementById('btnNewChat').click() },
    { name: 'a history entry', leave: (doc) => doc.querySelector('#sideHist .side-item').click() },
  ];
  for (const c of cases) {
    const page = openWithStoredReport();
    Object.assign(page.bridge.handlers, { diag_list: () => [] });
    provide({ analyze, clearCurrentHistory, renderHistoryList, endDiagnosis, stopChatTurn });
    mountApp();
    renderHistoryList();
    const doc = page.document;
    const box = doc.getElementById('fTranscript');
    box.value = '生意诊断';
    box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    doc.getElementById('btnAnalyze').click();
    await until(() => diagnosisState.active && page.bridge.calls.some((call) => call.name === 'diag_list') && activeWork() === null, `${c.name}: the diagnosis open`);
    c.leave(doc);
    await flush();
    assert.equal(diagnosisState.active, false, c.name);
    assert.equal(doc.getElementById('alertBox').textContent, '诊断已结束（内容太少，没存档案）。', c.name);
    closePage();
  }
});

// Starting the diagnosis mode against other starts and other work: one diagnosis however many
// starts come close together, a message sent while it starts belongs to it, and no start beside
// other running work.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { resetChat } from '../../../web/chat/chat.js';
import { startDiagnosis, diagnosisState, resetDiagnosis, ALREADY_ACTIVE_TEXT } from '../../../web/chat/diagnosis.js';
import { CHAT_PROMPT, DIAGNOSIS_PROMPT, DIAGNOSIS_OPENING } from '../../../web/chat/prompts.js';
import { analyze } from '../../../web/composer/send.js';
import { activeWork, beginWork, resetWork, BUSY_TEXT, WORK_KINDS } from '../../../web/core/work.js';

let page;
const $ = (id) => page.document.getElementById(id);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);
const cardTexts = () => [...page.document.querySelectorAll('#chatBody .msg.report .report-body')].map((b) => b.textContent);
const opening = DIAGNOSIS_OPENING.split('\n').filter(Boolean).join('');

beforeEach(() => {
  page = openPage({ handlers: { diag_list: () => [] } });
  resetWork();
  resetGateway();
  resetChat();
  resetDiagnosis();
  setSecret('token', 'tok-1');
  loadModelSettings();
  page.bridge.handlers.llm_chat_stream = () => '先说说「没量」指什么？';
});
afterEach(() => {
  resetGateway();
  closePage();
});

async function send(text) {
  $('fTranscript').value = text;
  await analyze();
}

test('two starts close together give one diagnosis; a message sent while it starts is a diagnosis turn', async () => {
  const archive = deferred();
  page.bridge.handlers.diag_list = () => archive.promise;
  const first = startDiagnosis();
  const second = startDiagnosis();
  await second;
  assert.equal($('alertBox').textContent, ALREADY_ACTIVE_TEXT);
  assert.equal(activeWork()?.kind, WORK_KINDS.diagnosis);

  await send('最近没流量怎么办');
  assert.deepEqual(
    calls('llm_chat_stream').map((c) => c.args.system.startsWith(DIAGNOSIS_PROMPT)),
    [true],
  );
  assert.ok(!calls('llm_chat_stream')[0].args.system.startsWith(CHAT_PROMPT));
  assert.deepEqual(diagnosisState.turns.map((t) => t.role), ['user', 'assistant']);

  archive.resolve([JSON.stringify({ t: 1, problem: '上次的问题', resolution: '上次的结论', actions: [] })]);
  await first;
  await flush();
  assert.equal(calls('diag_list').length, 1);
  assert.equal(cardTexts().filter((t) => t === opening).length, 1);
  assert.equal(diagnosisState.active, true);
  assert.equal(diagnosisState.records.length, 1);
  assert.equal(activeWork(), null);
});

test('a start beside other running work is refused with the busy sentence', async () => {
  const review = beginWork(WORK_KINDS.review);
  await startDiagnosis();
  assert.deepEqual([$('alertBox').textContent, diagnosisState.active, calls('diag_list').length], [BUSY_TEXT, false, 0]);
  assert.equal(activeWork(), review);
  review.end();
  await startDiagnosis();
  assert.equal(diagnosisState.active, true);
});

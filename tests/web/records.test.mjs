import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from './lib/page.mjs';
import {
  startRun,
  journalEvent,
  journalLog,
  logEvent,
  saveArtifact,
  saveBackendArtifact,
  getCurrentRun,
} from '../../web/core/records.js';
import { pageState } from '../../web/core/page_state.js';
import { contentHash } from '../../web/core/hash.js';

let page;
beforeEach(() => {
  page = openPage();
});
afterEach(closePage);

const journal = () =>
  page.bridge.calls.filter((c) => c.name === 'journal_append').map((c) => ({ runId: c.args.runId, ...JSON.parse(c.args.event) }));

test('startRun twice dismisses the open run first; after run_done only run_start is written', async () => {
  const first = startRun('one-click');
  assert.match(first.runId, /^r_[0-9a-z]+_[0-9a-z]{4}$/);
  assert.ok(first.runId.length <= 80);
  const second = startRun();
  assert.notEqual(second.runId, first.runId);
  assert.equal(first.closed, true);
  assert.equal(getCurrentRun(), second);
  journalEvent('run_done', { ok: true });
  assert.equal(getCurrentRun(), null, 'a closing type clears the run at once');
  assert.equal(second.closed, true);
  const third = startRun('room:42');
  await flush();
  const ofRun = (id) => journal().filter((e) => e.runId === id).map((e) => [e.type, e.sessionKey ?? e.superseded]);
  assert.deepEqual(ofRun(first.runId), [['run_start', 'one-click'], ['run_dismissed', true]]);
  assert.deepEqual(ofRun(second.runId), [['run_start', ''], ['run_done', undefined]]);
  assert.deepEqual(ofRun(third.runId), [['run_start', 'room:42']]);
  assert.equal(journal().length, 5);
});

test('journal lines are objects of t, type, then the fields; a field t or type replaces them', async () => {
  journalLog('c_chat', 'chat_msg', { role: 'user', len: 3 });
  journalLog('c_chat', 'custom', { type: 'own', t: 5 });
  journalLog('', 'ignored');
  journalLog('c_chat', 'unwritable', { n: 1n }); // a line that cannot be built is dropped quietly
  await flush();
  const texts = page.bridge.calls.filter((c) => c.name === 'journal_append').map((c) => c.args.event);
  assert.equal(texts.length, 2);
  assert.deepEqual(Object.keys(JSON.parse(texts[0])), ['t', 'type', 'role', 'len']);
  assert.equal(typeof JSON.parse(texts[0]).t, 'number');
  assert.equal(texts[1], '{"t":5,"type":"own"}');
});

test('journal lines of one run reach the store in call order whatever order the answers come in', async () => {
  const answers = [];
  const arrived = [];
  page.bridge.handlers.journal_append = ({ runId, event }) => {
    arrived.push(`${runId}:${JSON.parse(event).type}`);
    const d = deferred();
    answers.push(d);
    return d.promise;
  };
  const run = startRun('one-click');
  journalEvent('backend_saved', { hash: 'h', len: 1 });
  journalLog('c_other', 'chat_msg');
  journalEvent('run_done');
  await flush();
  // the other run's line does not wait; this run's second line waits for its first
  assert.deepEqual(arrived, [`${run.runId}:run_start`, 'c_other:chat_msg']);
  answers[1].resolve(1); // the other run answers first: nothing of this run moves
  await flush();
  assert.equal(arrived.length, 2);
  answers[0].reject('写 journal 失败: disk full'); // a failed line does not stop the next one
  await flush();
  assert.deepEqual(arrived.slice(2), [`${run.runId}:backend_saved`]);
  answers[2].resolve(2);
  await flush();
  assert.deepEqual(arrived.slice(3), [`${run.runId}:run_done`]);
});

test('journalEvent without an open run sends nothing; logEvent wraps the name and ignores failures', async () => {
  journalEvent('run_done');
  page.bridge.handlers.append_event_log = () => {
    throw '写日志失败: no space';
  };
  logEvent('replay_start', { room: '7', event: 'kept last' });
  logEvent('app_start');
  await flush();
  assert.deepEqual(
    page.bridge.calls.map((c) => [c.name, c.args]),
    [
      ['append_event_log', { event: { event: 'kept last', room: '7' } }],
      ['append_event_log', { event: { event: 'app_start' } }],
    ],
  );
});

test('event-log lines go out in the order logged: each append waits for the one before it', async () => {
  const first = deferred();
  const sent = [];
  page.bridge.handlers.append_event_log = ({ event }) => {
    sent.push(event.event);
    return event.event === 'report_fail' ? first.promise : null;
  };
  logEvent('report_fail', { err: 'x' });
  logEvent('replay_done');
  await flush();
  assert.deepEqual(sent, ['report_fail'], 'the second waits while the first is out');
  first.reject('写日志失败');
  await flush();
  assert.deepEqual(sent, ['report_fail', 'replay_done'], 'a failed append does not hold the next back');
  logEvent('later');
  assert.deepEqual(sent, ['report_fail', 'replay_done', 'later'], 'with none out, an append starts at once');
});

test('saveArtifact reports whether the artifact was written', async () => {
  assert.equal(await saveArtifact('report', 'x'), false, 'no open run');
  assert.equal(page.bridge.calls.length, 0);
  const run = startRun();
  assert.equal(await saveArtifact('report', '# 报告'), true);
  page.bridge.handlers.artifact_write = () => {
    throw '写产物失败: denied';
  };
  assert.equal(await saveArtifact('report', '# 报告'), false);
  const writes = page.bridge.calls.filter((c) => c.name === 'artifact_write').map((c) => c.args);
  assert.deepEqual(writes[0], { runId: run.runId, name: 'report', content: '# 报告' });
});

test('saveBackendArtifact writes once per text and journals each saved hash', async () => {
  const backendWrites = () => page.bridge.calls.filter((c) => c.name === 'artifact_write' && c.args.name === 'backend');
  const saved = () => journal().filter((e) => e.type === 'backend_saved').map((e) => [e.hash, e.len]);

  await saveBackendArtifact(); // no run
  startRun();
  await saveBackendArtifact(); // empty text
  assert.equal(backendWrites().length, 0);

  pageState.setBackendText('成交额 1200');
  await Promise.all([saveBackendArtifact(), saveBackendArtifact()]); // the same text at once: one write
  await saveBackendArtifact(); // already saved
  assert.equal(backendWrites().length, 1);
  pageState.setBackendText('成交额 1300');
  await saveBackendArtifact();
  await flush();
  assert.equal(backendWrites().length, 2);
  assert.deepEqual(saved(), [
    [contentHash('成交额 1200'), 8],
    [contentHash('成交额 1300'), 8],
  ]);
});

test('saveBackendArtifact records nothing when the write fails or the run closed meanwhile', async () => {
  const run = startRun();
  pageState.setBackendText('后台');
  page.bridge.handlers.artifact_write = () => {
    throw '建产物目录失败: denied';
  };
  await saveBackendArtifact();
  assert.equal(run.backendSavedHash, '');
  const gate = deferred();
  page.bridge.handlers.artifact_write = () => gate.promise;
  const pending = saveBackendArtifact();
  journalEvent('run_error', { msg: 'x' });
  gate.resolve('/p');
  await pending;
  await flush();
  assert.equal(run.backendSavedHash, '');
  assert.deepEqual(journal().map((e) => e.type), ['run_start', 'run_error']);
});

test('contentHash follows the 5381 × 33 hash over code units', () => {
  assert.equal(contentHash(''), 'r1_45h_0');
  let h = 5381;
  for (const c of 'ab') h = (h * 33 + c.charCodeAt(0)) % 2 ** 32;
  assert.equal(contentHash('ab'), `r1_${h.toString(36)}_2`);
  const long = '字'.repeat(5000);
  let g = 5381;
  for (let i = 0; i < long.length; i++) g = (g * 33 + long.charCodeAt(i)) % 2 ** 32;
  assert.equal(contentHash(long), `r1_${g.toString(36)}_${(5000).toString(36)}`);
});

// Two accounts on one computer: each account's history and memory stay in its own /sync document.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until, deferred } from '../lib/page.mjs';
import { storedOf } from '../lib/saved_reviews.mjs';
import { setSecret, loadSecrets } from '../../../web/core/secrets.js';
import { loadRecordLists, getHistory, getMemory, createHistoryEntry, storeMemoryFromReview } from '../../../web/history/store.js';
import { pullSyncOnce, pushHistory, resetSync, KEPT_NOTICE } from '../../../web/history/sync.js';
import { installHistoryList, resetHistoryList, renderHistoryList } from '../../../web/history/list.js';
import { submitAuth, resetAuthDialog } from '../../../web/accounts/auth_dialog.js';
import { renderAccountButton, refreshQuota } from '../../../web/accounts/account.js';
import { readToken } from '../../../web/core/storage.js';
import { provide } from '../../../web/app/features.js';
import { mountApp, applySecrets } from '../../../web/app/mount.js';
import { analyze } from '../../../web/composer/send.js';
import { activeWork } from '../../../web/core/work.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { VERIFY_PROMPT, SCORE_PROMPT } from '../../../web/review/prompts.js';
import { resetReview } from '../../../web/run/review.js';
import '../../../web/run/index.js';
import { syncService } from './sync_service.mjs';

let page;
// one document per account, reached by the token the service issued for it
let docs;
const TOKENS = { 'a@shop.cn': 'tok-a', 'b@shop.cn': 'tok-b', 'c@shop.cn': 'tok-c' };

const entry = (id, t) => ({ id, title: `甲的复盘${id}`, updated: t, body: '正文', verdict: null });
const memo = (i) => ({ anchor: '阿舟', store: '', room: '', kind: 'behavior', content: `甲的记忆${i}`, src: '', t: i });
const A_HIST = Array.from({ length: 12 }, (_, i) => entry(`h_a${i}`, 100 + i));
const A_MEMORY = Array.from({ length: 10 }, (_, i) => memo(i + 1));
const B_HIST = [{ id: 'h_b0', title: '乙的复盘', updated: 50, body: '乙', verdict: null }];
const C_HIST = [{ id: 'h_c0', title: '丙的复盘', updated: 60, body: '丙', verdict: null }];
// each account's quota (fen), read by its token
const QUOTA = { 'tok-a': [1000, 870], 'tok-b': [6800] };

function handlers() {
  const of = (token) => Object.values(docs).find((d) => d.token === token);
  return {
    api_login: ({ account }) => TOKENS[account],
    // the figures of an account are read in turn; its last one stays
    api_quota: ({ token }) => {
      const figures = QUOTA[token] ?? [100];
      return { quota_fen: figures.length > 1 ? figures.shift() : figures[0] };
    },
    api_get_sync: (args) => of(args.token).svc.handlers.api_get_sync(args),
    api_put_sync: (args) => of(args.token).svc.handlers.api_put_sync(args),
  };
}

async function start(stored) {
  docs = {
    a: { token: 'tok-a', svc: syncService({ hist: A_HIST, memory: A_MEMORY }) },
    b: { token: 'tok-b', svc: syncService({ hist: B_HIST, memory: [] }) },
    c: { token: 'tok-c', svc: syncService({ hist: C_HIST, memory: [] }) },
  };
  page = openPage({ stored, handlers: handlers() });
  resetSync();
  resetAuthDialog();
  resetHistoryList();
  loadRecordLists();
  installHistoryList();
}

async function login(account) {
  document.getElementById('authAccount').value = account;
  document.getElementById('authPassword').value = '123456';
  await submitAuth();
  await flush(30);
}

const sideIds = () => [...document.querySelectorAll('#sideHist .side-item')].map((n) => n.dataset.id);

beforeEach(() => start({}));
afterEach(() => closePage());

test('logging in as another account never uploads the first account\'s records and shows the new account\'s', async () => {
  // account A on this computer: its records are local and in its document
  await login('a@shop.cn');
  assert.equal(getHistory().length, 12);
  assert.equal(getMemory().length, 10);

  await login('b@shop.cn');
  assert.deepEqual(getHistory().map((e) => e.id), ['h_b0'], 'the new account\'s history is pulled at login');
  assert.deepEqual(getMemory(), []);
  assert.deepEqual(sideIds(), ['h_b0']);

  // the first change after the switch writes only B's records into B's document
  createHistoryEntry('### 一句话结论\n乙的新报告', null, { transcript: '主播：小乙 开场' });
  await flush(30);
  const bDoc = docs.b.svc.doc;
  assert.equal(bDoc.hist.length, 2);
  assert.ok(bDoc.hist.every((e) => !e.id.startsWith('h_a')), 'no entry of A in B\'s document');
  assert.deepEqual(bDoc.memory, []);
  assert.equal(docs.a.svc.doc.hist.length, 12, 'A\'s document keeps its own');
  assert.deepEqual(sideIds().length, 2);
});

test('a restart after the switch whose pull failed shows and pushes nothing of the first account', async () => {
  await login('a@shop.cn');
  docs.b.svc.fail.get = true;
  await login('b@shop.cn');
  assert.deepEqual(getHistory(), []);
  assert.equal(localStorage.getItem('ve_hist') !== null, true, 'A\'s stored list is not wiped before B\'s arrives');

  // the next start: the page's lists wait for B's records; nothing is pushed before they are in
  await setSecret('token', 'tok-b');
  loadRecordLists();
  resetSync();
  assert.deepEqual(getHistory(), []);
  await pullSyncOnce();
  assert.equal(docs.b.svc.log.filter((x) => x === 'PUT').length, 0);
  docs.b.svc.fail.get = false;
  resetSync();
  await pullSyncOnce();
  await flush(30);
  assert.deepEqual(getHistory().map((e) => e.id), ['h_b0']);
  assert.deepEqual(JSON.parse(localStorage.getItem('ve_hist')).map((e) => e.id), ['h_b0']);
  assert.ok(docs.b.svc.doc.hist.every((e) => !e.id.startsWith('h_a')));
});

test('lists synced by a login from before they named their account are not uploaded into the next account', async () => {
  closePage();
  await start({ ve_hist: JSON.stringify(A_HIST), ve_review_memory: JSON.stringify(A_MEMORY) });
  await setSecret('token', 'tok-a');
  await pullSyncOnce();
  await flush(30);
  await login('b@shop.cn');
  assert.deepEqual(getHistory().map((e) => e.id), ['h_b0']);
  createHistoryEntry('### 一句话结论\n乙的新报告', null, { transcript: '主播：小乙 开场' });
  await flush(30);
  assert.ok(docs.b.svc.doc.hist.every((e) => !e.id.startsWith('h_a')));
  assert.deepEqual(docs.b.svc.doc.memory, []);
});

// --- a switch through the page's login dialog while the earlier account's records are on their way

const $ = (id) => document.getElementById(id);
const sideTitles = () => [...document.querySelectorAll('#sideHist .side-item .t1')].map((n) => n.textContent);
const ofA = (e) => JSON.stringify(e).includes('甲');

const QUIET = ['checkUnfinishedRun', 'initClip', 'initClipWorkspace', 'initRemix', 'initStudio', 'bindPalette', 'refreshAuthToggle', 'renderAuthHint', 'bindUpdatePrompts', 'checkForUpdate'];

function mountLogin() {
  provide({ submitAuth, renderAccountButton, refreshQuota, renderHistoryList, pullSyncOnce, analyze, loadModelSettings, ...Object.fromEntries(QUIET.map((n) => [n, () => {}])) });
  mountApp();
}

// Presses the dialog's login button as `account`.
function submitByButton(account) {
  $('btnAccount').click();
  $('authAccount').value = account;
  $('authPassword').value = '123456';
  $('authSubmit').click();
}

// Logs in through the dialog's button; waits until the account's records are on the page.
async function loginByButton(account, ready) {
  submitByButton(account);
  await until(() => readToken() === TOKENS[account], `the token of ${account}`);
  if (ready) await until(ready, `the records of ${account}`);
}

// The next page life: local storage and the secret store as this one left them, the page mounted
// and the secrets applied as at a start.
async function restart() {
  const stored = storedOf(page.window);
  const secrets = new Map(page.secretStore);
  closePage();
  page = openPage({ stored, handlers: handlers() });
  for (const [k, v] of secrets) page.secretStore.set(k, v);
  await loadSecrets();
  resetSync();
  resetAuthDialog();
  resetHistoryList();
  loadRecordLists();
  installHistoryList();
  mountLogin();
  applySecrets();
}

const putsWith = (token) => page.bridge.calls.filter((c) => c.name === 'api_put_sync' && c.args.token === token);
const sentOfA = (token) => putsWith(token).flatMap((c) => [...c.args.payload.hist, ...c.args.payload.memory]).filter(ofA);

// A logged in through the dialog, a report of A made and its push held open; answers A's service.
async function aPushHeld() {
  mountLogin();
  await loginByButton('a@shop.cn', () => getHistory().length === 12);
  const aDoc = docs.a.svc;
  aDoc.holdPuts = true;
  createHistoryEntry('### 一句话结论\n甲的第一份', null, { transcript: '主播：小甲一 开场' });
  await until(() => aDoc.held.length === 1, 'the push of A held open');
  return aDoc;
}

test('a push running or starting while another account logs in goes out with the earlier account\'s token only', async () => {
  const aDoc = await aPushHeld();
  createHistoryEntry('### 一句话结论\n甲的第二份', null, { transcript: '主播：小甲二 开场' });

  await loginByButton('b@shop.cn');
  // a push asked for while the login is processed
  createHistoryEntry('### 一句话结论\n甲的第三份', null, { transcript: '主播：小甲三 开场' });
  aDoc.holdPuts = false;
  aDoc.release();
  await until(() => sideTitles().includes('乙的复盘'), 'B\'s records on the page');
  assert.deepEqual(sideTitles(), ['乙的复盘']);
  const aTitles = () => aDoc.doc.hist.map((e) => e.title);
  await until(() => ['小甲一', '小甲二', '小甲三'].every((t) => aTitles().includes(t)), 'A\'s reports in A\'s document');

  assert.deepEqual(sentOfA('tok-b'), [], 'nothing of A was ever sent with B\'s token');
  assert.ok(docs.b.svc.doc.hist.every((e) => !ofA(e)));
  assert.ok(docs.b.svc.doc.memory.every((e) => !ofA(e)));
  assert.equal(localStorage.getItem('ve_sync_kept'), null, 'nothing had to be kept back');
});

test('records A\'s cloud could not take are kept for A, said, never sent to B, and come back when A logs in again', async () => {
  mountLogin();
  await loginByButton('a@shop.cn', () => getHistory().length === 12);
  // A goes offline and makes a report
  const aDoc = docs.a.svc;
  aDoc.fail.get = aDoc.fail.put = true;
  const transcript = '主播：小甲离线 开场 成交 12 单';
  const report = '### 一句话结论\n甲的离线复盘值得复用\n### 合规红线\n未发现';
  createHistoryEntry(report, null, { transcript });
  storeMemoryFromReview(transcript, report, 'full', { backendText: '' });
  // the failed pushes are over before the switch
  await pushHistory();

  await loginByButton('b@shop.cn', () => sideTitles().includes('乙的复盘'));
  assert.deepEqual(sideTitles(), ['乙的复盘']);
  assert.equal($('alertBox').textContent, KEPT_NOTICE('a@shop.cn'));
  assert.ok($('alertBox').classList.contains('err'));
  assert.deepEqual(sentOfA('tok-b'), []);
  assert.ok(docs.b.svc.doc.hist.every((e) => !ofA(e)));

  // B works a while; then A logs in again with its cloud back
  createHistoryEntry('### 一句话结论\n乙的第二份', null, { transcript: '主播：小乙 开场' });
  await until(() => docs.b.svc.doc.hist.length === 2, 'B\'s push');
  aDoc.fail.get = aDoc.fail.put = false;
  await loginByButton('a@shop.cn', () => sideTitles().includes('小甲离线'));
  await until(() => aDoc.doc.hist.some((e) => e.title === '小甲离线'), 'the kept report in A\'s document');
  assert.ok(aDoc.doc.memory.some((m) => m.content === '值得复用: 甲的离线复盘值得复用'), 'the kept memory in A\'s document');
  assert.ok(getMemory().some((m) => m.content === '值得复用: 甲的离线复盘值得复用'));
  assert.ok(!sideTitles().includes('乙的复盘'));
  await until(() => localStorage.getItem('ve_sync_kept') === null, 'the kept records forgotten once A has them');
  assert.deepEqual(sentOfA('tok-b'), []);
});

// --- a second login while the switch of the first is still under way

const shown = (id) => !$(id).classList.contains('hidden');

for (const second of ['b@shop.cn', 'c@shop.cn']) {
  test(`a login as ${second} pressed while the switch to B still waits for A's push waits for it: A's records go out with A's token only`, async () => {
    const aDoc = await aPushHeld();
    await loginByButton('b@shop.cn');
    // the login pressed again while B's switch waits for A's push
    submitByButton(second);
    await until(() => page.bridge.calls.filter((c) => c.name === 'api_login').length === 3, 'the second login sent');
    await flush(30);
    aDoc.holdPuts = false;
    aDoc.release();

    const own = second === 'b@shop.cn' ? '乙的复盘' : '丙的复盘';
    await until(() => !shown('mdlAuth') && readToken() === TOKENS[second] && sideTitles().includes(own), `the login as ${second} done`);
    await until(() => aDoc.doc.hist.some((e) => e.title === '小甲一'), 'A\'s report in A\'s document');
    await flush(30);
    assert.deepEqual(sideTitles(), [own]);
    for (const token of ['tok-b', 'tok-c']) assert.deepEqual(sentOfA(token), [], `nothing of A was sent with ${token}`);
    for (const other of [docs.b, docs.c]) {
      assert.ok(other.svc.doc.hist.every((e) => !ofA(e)));
      assert.ok(other.svc.doc.memory.every((e) => !ofA(e)));
    }
    assert.ok(docs.c.svc.doc.hist.every((e) => e.id !== 'h_b0'), 'nothing of B in C\'s document');
    assert.equal(localStorage.getItem('ve_sync_kept'), null, 'nothing had to be kept back');
  });
}

// --- a review made while the new account's own records have not come in

test('a review made after a switch whose first pull failed stays the new account\'s: shown, kept over a restart, merged when the pull works', async () => {
  mountLogin();
  await loginByButton('a@shop.cn', () => getHistory().length === 12);
  const bDoc = docs.b.svc;
  bDoc.fail.get = true;
  await loginByButton('b@shop.cn', () => bDoc.log.includes('GET'));
  await until(() => !sideTitles().length, 'A\'s records off the page');
  const transcript = '主播：小乙新 开场 成交 8 单';
  const report = '### 一句话结论\n乙的新复盘值得复用\n### 合规红线\n未发现';
  createHistoryEntry(report, null, { transcript });
  storeMemoryFromReview(transcript, report, 'full', { backendText: '' });
  await flush(30);
  assert.deepEqual(sideTitles(), ['小乙新']);

  // the next start, B's document still out of reach: the review is on the page
  await restart();
  await until(() => bDoc.log.filter((x) => x === 'GET').length >= 2, 'the pull at the start');
  await flush(30);
  assert.deepEqual(sideTitles(), ['小乙新']);
  assert.equal(bDoc.log.filter((x) => x === 'PUT').length, 0, 'nothing pushed before B\'s records are in');

  // the start after: the pull works and merges
  bDoc.fail.get = false;
  await restart();
  await until(() => sideTitles().length === 2, 'B\'s records and the review on the page');
  assert.deepEqual(sideTitles().sort(), ['乙的复盘', '小乙新'].sort());
  await until(() => bDoc.doc.hist.some((e) => e.title === '小乙新'), 'the review in B\'s document');
  assert.ok(bDoc.doc.hist.some((e) => e.id === 'h_b0'), 'B\'s document keeps its own');
  assert.ok(bDoc.doc.memory.some((m) => m.content === '值得复用: 乙的新复盘值得复用'));
  assert.ok(getMemory().some((m) => m.content === '值得复用: 乙的新复盘值得复用'));
  assert.deepEqual(JSON.parse(localStorage.getItem('ve_hist')).map((e) => e.title).sort(), ['乙的复盘', '小乙新'].sort());
  await until(() => localStorage.getItem('ve_sync_kept') === null, 'the kept review forgotten once B\'s document has it');
  assert.ok(bDoc.doc.hist.every((e) => !ofA(e)));
});

// --- the cost line of a review on the managed route

const REVIEW_TRANSCRIPT = '2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。'.repeat(2);
const REVIEW_REPORT = '### 一句话结论\n开场讲价让留人变好\n### 合规红线\n- 未发现';

for (const [what, switchTo, cost] of [
  ['with one account throughout shows what it cost', null, '本次复盘消耗 ¥1.30 · 余额 ¥8.70'],
  ['shows no cost line when another account logged in while it ran', 'b@shop.cn', null],
]) {
  test(`a review on the managed route ${what}`, async () => {
    mountLogin();
    await loginByButton('a@shop.cn', () => getHistory().length === 12);
    resetGateway();
    resetReview();
    loadModelSettings();
    QUOTA['tok-a'] = [1000, 870];
    const report = deferred();
    const model = async (args) => {
      if (args.system.startsWith(VERIFY_PROMPT)) return 'Verdict: PASS\n站得住。';
      if (args.system.startsWith(SCORE_PROMPT)) return '人话: 8/50（黑话 1 · 句长 2 · 不直接 2 · 冗余 2 · AI味 1）';
      return report.promise;
    };
    page.bridge.handlers.llm_chat_stream = model;
    page.bridge.handlers.llm_chat = model;
    $('fTranscript').value = REVIEW_TRANSCRIPT;
    $('fTranscript').dispatchEvent(new Event('input'));
    $('btnAnalyze').click();
    await until(() => page.bridge.calls.some((c) => c.name === 'llm_chat_stream'), 'the report asked for');
    if (switchTo) await loginByButton(switchTo, () => sideTitles().includes('乙的复盘'));
    report.resolve(REVIEW_REPORT);
    await until(() => $('alertBox').textContent === '报告已生成 ✓' && !activeWork(), 'the review done');
    assert.equal(document.querySelector('.rd-doc .rd-cost')?.textContent ?? null, cost);
  });
}

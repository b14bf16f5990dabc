// Two accounts on one computer: each account's history and memory stay in its own /sync document.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { loadRecordLists, getHistory, getMemory, createHistoryEntry } from '../../../web/history/store.js';
import { pullSyncOnce, resetSync } from '../../../web/history/sync.js';
import { installHistoryList, resetHistoryList } from '../../../web/history/list.js';
import { submitAuth, resetAuthDialog } from '../../../web/accounts/auth_dialog.js';
import { syncService } from './sync_service.mjs';

let page;
// one document per account, reached by the token the service issued for it
let docs;
const TOKENS = { 'a@shop.cn': 'tok-a', 'b@shop.cn': 'tok-b' };

const entry = (id, t) => ({ id, title: `甲的复盘${id}`, updated: t, body: '正文', verdict: null });
const memo = (i) => ({ anchor: '阿舟', store: '', room: '', kind: 'behavior', content: `甲的记忆${i}`, src: '', t: i });
const A_HIST = Array.from({ length: 12 }, (_, i) => entry(`h_a${i}`, 100 + i));
const A_MEMORY = Array.from({ length: 10 }, (_, i) => memo(i + 1));
const B_HIST = [{ id: 'h_b0', title: '乙的复盘', updated: 50, body: '乙', verdict: null }];

function handlers() {
  const of = (token) => Object.values(docs).find((d) => d.token === token);
  return {
    api_login: ({ account }) => TOKENS[account],
    api_quota: () => ({ quota_fen: 100 }),
    api_get_sync: (args) => of(args.token).svc.handlers.api_get_sync(args),
    api_put_sync: (args) => of(args.token).svc.handlers.api_put_sync(args),
  };
}

async function start(stored) {
  docs = {
    a: { token: 'tok-a', svc: syncService({ hist: A_HIST, memory: A_MEMORY }) },
    b: { token: 'tok-b', svc: syncService({ hist: B_HIST, memory: [] }) },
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
  createHistoryEntry('### 一句话结论\n乙的新报告', null, { transcript: '主播小乙 开场' });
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
  createHistoryEntry('### 一句话结论\n乙的新报告', null, { transcript: '主播小乙 开场' });
  await flush(30);
  assert.ok(docs.b.svc.doc.hist.every((e) => !e.id.startsWith('h_a')));
  assert.deepEqual(docs.b.svc.doc.memory, []);
});

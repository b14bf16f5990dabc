// Two guards of the account: one login request at a time, and no quota pill without a token.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { closePage, flush, deferred } from '../lib/page.mjs';
import { openAccountPage } from '../lib/account_page.mjs';
import { openModal } from '../../../web/core/modal.js';
import { submitAuth } from '../../../web/accounts/auth_dialog.js';
import { renderQuota } from '../../../web/accounts/account.js';

let page;
const $ = (id) => document.getElementById(id);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);

async function start(handlers = {}, secrets = {}) {
  page = await openAccountPage(handlers, secrets);
}

afterEach(() => closePage());

test('a login submitted again (Enter, then the button) while its request is out sends no second request', async () => {
  const answer = deferred();
  await start({ api_login: () => answer.promise, api_quota: () => ({ quota_fen: 100 }), api_get_sync: () => ({ memory: [], hist: [] }) });
  openModal('mdlAuth');
  $('authAccount').value = 'a@b.c';
  $('authPassword').value = 'secret1';
  const first = submitAuth();
  const second = submitAuth();
  await flush();
  assert.equal(calls('api_login').length, 1, 'one request');
  assert.equal($('authErr').textContent, '登录中…');
  answer.resolve('tok-1');
  await Promise.all([first, second]);
  await flush();
  assert.equal(page.secretStore.get('velkor_token'), 'tok-1');
  // once it is over the next submit is a request again
  await submitAuth();
  assert.equal(calls('api_login').length, 2);
});

test('the quota pill stays hidden without a token, whatever value it is handed', async () => {
  await start();
  renderQuota(6800);
  assert.ok($('hdrQuota').classList.contains('hidden'), 'no token: hidden');
  await start({}, { velkor_token: 'tok' });
  renderQuota(6800);
  assert.deepEqual([$('hdrQuota').textContent, $('hdrQuota').classList.contains('hidden')], ['额度 ¥68.00', false]);
});

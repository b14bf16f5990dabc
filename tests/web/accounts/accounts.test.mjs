// The login dialog, the token, the account button and the quota pill on the real page with the
// fake bridge; the resend countdown on fake timers.
import { test, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { closePage, flush, deferred } from '../lib/page.mjs';
import { openAccountPage } from '../lib/account_page.mjs';
import { provide } from '../../../web/app/features.js';
import { mountApp } from '../../../web/app/mount.js';
import { openModal } from '../../../web/core/modal.js';
import { pageState } from '../../../web/core/page_state.js';
import {
  looksLikeEmail,
  authFieldError,
  sendAuthCode,
  submitAuth,
  toggleAuthMode,
  refreshAuthToggle,
  EMAIL_PLACEHOLDER,
  LOGIN_LEAD,
  REGISTER_LEAD,
} from '../../../web/accounts/auth_dialog.js';
import {
  tokenExpiry,
  accountButtonState,
  renderAccountButton,
  formatFen,
  renderQuota,
  refreshQuota,
} from '../../../web/accounts/account.js';

let page;
const $ = (id) => document.getElementById(id);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);

async function start(handlers = {}, secrets = {}) {
  page = await openAccountPage(handlers, secrets);
}

function fill(fields) {
  for (const [id, v] of Object.entries(fields)) $(id).value = v;
}

afterEach(() => {
  mock.timers.reset();
  closePage();
});

// Waits until `cond` holds, letting the page's promises run; fails when it never does.
async function until(cond) {
  for (let i = 0; i < 500; i++) {
    if (cond()) return;
    await flush(1);
  }
  assert.fail('the page never got there');
}

// A token with this payload in its middle part, as the service's signed tokens carry it.
const jwt = (payload) => `h.${Buffer.from(JSON.stringify(payload)).toString('base64url')}.s`;

test('the e-mail test finds an address anywhere in the text', () => {
  const cases = [
    ['a@b.c', true],
    ['a@bc', false],
    ['@b.c', false],
    ['请发到 a@b.c 谢谢', true],
    ['a b@c.d', true],
    ['name@mail.example.com', true],
    ['a@.c', false],
    ['13800001111', false],
  ];
  for (const [text, ok] of cases) assert.equal(looksLikeEmail(text), ok, text);
});

test('the field checks of a submit, in order', () => {
  const cases = [
    ['login', '', '123456', '', '请填写邮箱和密码'],
    ['login', 'a@b.c', '', '', '请填写邮箱和密码'],
    ['login', 'a@b.c', '12345', '', '密码至少 6 位'],
    ['login', 'a@b.c', '      ', '', ''],
    ['login', '13800001111', '123456', '', ''],
    ['register', 'a@b.c', '123456', '12345', '请填写 6 位邮箱验证码'],
    ['register', 'a@b.c', '123456', '12345a', '请填写 6 位邮箱验证码'],
    ['register', 'a@b.c', '123456', '１２３４５６', '请填写 6 位邮箱验证码'],
    ['register', 'a@b.c', '123456', '012345', ''],
  ];
  for (const [mode, account, password, code, want] of cases) {
    assert.equal(authFieldError(mode, account, password, code), want, `${mode} ${account} ${JSON.stringify(password)} ${code}`);
  }
});

test('a refused field sends nothing; the dialog says why', async () => {
  await start({ api_login: () => 'tok' });
  fill({ authAccount: '  ', authPassword: '123456' });
  await submitAuth();
  assert.equal($('authErr').textContent, '请填写邮箱和密码');
  toggleAuthMode();
  fill({ authAccount: 'a@b.c', authPassword: '123456', authCode: '12 34' });
  await submitAuth();
  assert.equal($('authErr').textContent, '请填写 6 位邮箱验证码');
  fill({ authAccount: '' });
  await sendAuthCode();
  assert.equal($('authErr').textContent, '请先填写邮箱');
  fill({ authAccount: 'a@bc' });
  await sendAuthCode();
  assert.equal($('authErr').textContent, '请填写有效邮箱');
  assert.deepEqual(page.bridge.calls.filter((c) => c.name.startsWith('api_')), []);
});

test('the two modes rewrite the dialog; the text field comes only after a round trip', async () => {
  await start();
  const view = () => ({
    submit: $('authSubmit').textContent,
    title: $('authTitle').textContent,
    hint: $('authModeHint').textContent,
    lead: $('authLead').textContent,
    otp: !$('authOtpWrap').classList.contains('hidden'),
    type: $('authAccount').type,
    placeholder: $('authAccount').placeholder,
    toggle: $('authToggle').textContent,
    err: $('authErr').textContent,
  });
  const login = { submit: '登录', title: '登录 · 岚舟 QZ', hint: '还没有账号？', lead: LOGIN_LEAD, otp: false, toggle: '注册', err: '' };
  assert.deepEqual(view(), { ...login, type: 'email', placeholder: EMAIL_PLACEHOLDER });
  $('authErr').textContent = '密码至少 6 位';
  toggleAuthMode();
  refreshAuthToggle();
  assert.deepEqual(view(), {
    submit: '注册',
    title: '注册 · 岚舟 QZ',
    hint: '已有账号？',
    lead: REGISTER_LEAD,
    otp: true,
    type: 'email',
    placeholder: EMAIL_PLACEHOLDER,
    toggle: '登录',
    err: '',
  });
  toggleAuthMode();
  refreshAuthToggle();
  assert.deepEqual(view(), { ...login, type: 'text', placeholder: EMAIL_PLACEHOLDER + ' 或老账号手机号' });
});

test('the resend countdown follows the answer: 30 s, else 60 s; a failure re-enables at once', async () => {
  const answers = ['{"cooldown_sec": 30}', '{"cooldown_sec": 0}', '<html>busy</html>', { cooldown_sec: 45 }];
  let failNext = false;
  await start({
    api_send_code: () => {
      if (failNext) throw '网络请求失败: connection refused';
      return answers.shift();
    },
  });
  mock.timers.enable({ apis: ['setInterval'] });
  toggleAuthMode();
  const btn = $('authSendCode');
  const state = () => [btn.disabled, btn.textContent];
  fill({ authAccount: ' seller@shop.cn ' });
  for (const seconds of [30, 60, 60, 45]) {
    await sendAuthCode();
    assert.equal($('authErr').textContent, '验证码已发到邮箱，5 分钟内有效');
    assert.deepEqual(state(), [true, `${seconds} 秒后再发`]);
    mock.timers.tick(1000 * (seconds - 1));
    assert.deepEqual(state(), [true, '1 秒后再发'], String(seconds));
    mock.timers.tick(1000);
    assert.deepEqual(state(), [false, '获取验证码'], `enabled ${seconds} s after the start`);
  }
  assert.deepEqual(calls('api_send_code').at(-1).args, { account: 'seller@shop.cn' });
  failNext = true;
  await sendAuthCode();
  assert.deepEqual(state(), [false, '获取验证码']);
  assert.equal($('authErr').textContent, '网络没连上。请检查网络后重试。');
});

test('a login stores the token in the secret store, closes the dialog and shows the quota', async () => {
  await start({
    api_login: ({ account, password }) => (account === 'a@b.c' && password === 'secret1' ? 'tok-1' : Promise.reject('x')),
    api_quota: ({ token }) => (token === 'tok-1' ? { quota_fen: 6800 } : Promise.reject('未登录，无法查询额度')),
    api_get_sync: () => ({ memory: [], hist: [] }),
  });
  openModal('mdlAuth');
  fill({ authAccount: ' a@b.c ', authPassword: 'secret1' });
  await submitAuth();
  await flush();
  assert.equal(page.secretStore.get('velkor_token'), 'tok-1');
  assert.equal(localStorage.getItem('velkor_token'), null);
  assert.ok($('mdlAuth').classList.contains('hidden'));
  assert.equal($('authErr').textContent, '登录成功 ✓');
  assert.deepEqual([$('alertBox').textContent, $('alertBox').classList.contains('ok')], ['登录成功 ✓', true]);
  assert.deepEqual([$('btnAccount').textContent, $('btnAccount').title], ['已登录', '账号与额度']);
  assert.deepEqual([$('hdrQuota').textContent, $('hdrQuota').className], ['额度 ¥68.00', 'hdr-quota']);
  assert.equal(pageState.quotaFen, 6800);
  assert.ok(calls('api_get_sync').length > 0, 'the history pull ran');
  assert.ok(calls('api_get_sync').every((c) => c.args.token === 'tok-1'), 'with the new token');
});

test('a registration sends the code; a refused login keeps the dialog and its fields', async () => {
  let refuse = true;
  await start({
    api_login: () => Promise.reject('登录失败 (HTTP 401 Unauthorized): {"detail":"bad"}'),
    api_register: () => (refuse ? Promise.reject('网络请求失败: timeout?') : 'tok-new'),
    api_quota: () => ({}),
    api_get_sync: () => ({ memory: [], hist: [] }),
  });
  openModal('mdlAuth');
  fill({ authAccount: '13800001111', authPassword: 'secret1' });
  await submitAuth();
  assert.equal($('authErr').textContent, '登录没成功，请检查手机号和密码。');
  assert.ok(!$('mdlAuth').classList.contains('hidden'));
  assert.equal($('authAccount').value, '13800001111');
  assert.equal(page.secretStore.get('velkor_token'), undefined);

  toggleAuthMode();
  fill({ authAccount: 'new@b.c', authCode: '012345' });
  refuse = false;
  await submitAuth();
  await flush();
  assert.deepEqual(calls('api_register').at(-1).args, { account: 'new@b.c', password: 'secret1', code: '012345' });
  assert.equal($('alertBox').textContent, '注册成功 ✓ 平台额度 ¥68.00 已到账');
  assert.equal(page.secretStore.get('velkor_token'), 'tok-new');
  // a quota answer without the member reads as 0
  assert.deepEqual([$('hdrQuota').textContent, $('hdrQuota').className], ['额度 ¥0.00', 'hdr-quota zero']);
});

test('quota figures and their states', async () => {
  await start({}, { velkor_token: 'tok' });
  const cases = [
    [501, '额度 ¥5.01', 'hdr-quota'],
    [500, '额度 ¥5.00', 'hdr-quota low'],
    [1, '额度 ¥0.01', 'hdr-quota low'],
    [0, '额度 ¥0.00', 'hdr-quota zero'],
    [-100, '额度 ¥0.00', 'hdr-quota zero'],
    [123456789, '额度 ¥1234567.89', 'hdr-quota'],
  ];
  for (const [fen, text, cls] of cases) {
    renderQuota(fen);
    assert.deepEqual([$('hdrQuota').textContent, $('hdrQuota').className], [text, cls], String(fen));
  }
  assert.deepEqual([formatFen('abc'), formatFen(null), formatFen('250')], ['¥0.00', '¥0.00', '¥2.50']);
  renderQuota(null);
  assert.ok($('hdrQuota').classList.contains('hidden'));
});

test('a failed quota read changes nothing; without a token the pill hides and nothing is sent', async () => {
  const replies = [{ quota_fen: 900 }, Promise.reject('查询额度失败 (HTTP 500 Internal Server Error): x'), [1, 2], { quota_fen: 'lots' }, 'text'];
  await start({ api_quota: () => replies.shift() }, { velkor_token: 'tok' });
  assert.equal(await refreshQuota(), 900);
  for (let i = 0; i < 4; i++) {
    assert.equal(await refreshQuota(), null);
    assert.equal(pageState.quotaFen, 900);
    assert.deepEqual([$('hdrQuota').textContent, $('hdrQuota').className], ['额度 ¥9.00', 'hdr-quota']);
  }
  await start({ api_quota: () => ({ quota_fen: 1 }) });
  assert.equal(await refreshQuota(), null);
  assert.ok($('hdrQuota').classList.contains('hidden'));
  assert.deepEqual(calls('api_quota'), []);
});

test('token expiry and the account button', async () => {
  const now = Date.UTC(2026, 5, 15, 12) ;
  const past = Math.floor(now / 1000) - 60;
  const future = Math.floor(now / 1000) + 86400 * 10;
  const day = (s) => {
    const d = new Date(s * 1000);
    return `${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  };
  const cases = [
    ['', null, { text: '登录', title: '登录' }],
    ['opaque-token', null, { text: '已登录', title: '账号与额度' }],
    ['a..b', null, { text: '已登录', title: '账号与额度' }],
    ['a.%%%.b', null, { text: '已登录', title: '账号与额度' }],
    [jwt({ exp: 'soon' }), null, { text: '已登录', title: '账号与额度' }],
    [jwt({ sub: 1 }), null, { text: '已登录', title: '账号与额度' }],
    [jwt({ exp: past }), past, { text: '登录已过期', title: `登录态已过期（${day(past)}），点这里重新登录` }],
    [jwt({ exp: Math.floor(now / 1000) }), Math.floor(now / 1000), { text: '登录已过期', title: `登录态已过期（${day(now / 1000)}），点这里重新登录` }],
    [jwt({ exp: future, name: '店主 ✓' }), future, { text: '已登录', title: `账号与额度 · 登录态 ${day(future)} 过期，到期前重登一次即可` }],
  ];
  for (const [token, exp, button] of cases) {
    assert.equal(tokenExpiry(token), exp, token);
    assert.deepEqual(accountButtonState(token, now), button, token);
  }
  // padding-free Base64URL with "-" and "_" decodes
  assert.equal(tokenExpiry(`x.${Buffer.from('{"exp":1,"k":">>>???"}').toString('base64url')}.y`), 1);
  await start({}, { velkor_token: jwt({ exp: past }) });
  renderAccountButton();
  assert.equal($('btnAccount').textContent, '登录已过期');
});

test('a failed login or registration keeps its cause: a service fault, the service\'s reason for a code', async () => {
  const cases = [
    // mode, the failure as the desktop layer gives it, the dialog's line
    ['login', '登录失败 (HTTP 500 Internal Server Error): <html>oops</html>', '服务器出错了（HTTP 500 Internal Server Error），请稍后再试。'],
    ['login', '登录失败 (HTTP 401 Unauthorized): {"detail":"bad"}', '登录没成功，请检查手机号和密码。'],
    ['login', '网络请求失败: dns error', '网络没连上。请检查网络后重试。'],
    // a registration refused with the service's detail: the detail alone
    ['register', '验证码错误或已过期', '注册没成功：验证码错误或已过期'],
    ['register', '该邮箱已注册，请直接登录', '注册没成功：该邮箱已注册，请直接登录'],
    ['register', '注册失败 (HTTP 502 Bad Gateway): ', '服务器出错了（HTTP 502 Bad Gateway），请稍后再试。'],
    ['register', '注册失败 (HTTP 400 Bad Request): {"detail":""}', '注册没成功，请换密码或稍后再试。'],
    ['register', '网络请求失败: dns error', '网络没连上。请检查网络后重试。'],
  ];
  for (const [mode, failure, line] of cases) {
    await start({ api_login: () => Promise.reject(failure), api_register: () => Promise.reject(failure) });
    openModal('mdlAuth');
    if (mode === 'register') toggleAuthMode();
    fill({ authAccount: 'a@b.c', authPassword: 'secret1', authCode: '123456' });
    await submitAuth();
    assert.equal($('authErr').textContent, line, failure);
    assert.ok(!$('mdlAuth').classList.contains('hidden'));
    closePage();
  }
});

test('a quota answer of the earlier login is never drawn after a login as another account', async () => {
  const answers = { 'tok-a': [], 'tok-b': [] };
  await start({
    api_login: ({ account }) => (account === 'a@shop.cn' ? 'tok-a' : 'tok-b'),
    api_quota: ({ token }) => {
      const d = deferred();
      answers[token].push(d);
      return d.promise;
    },
    api_get_sync: () => ({ memory: [], hist: [] }),
    api_put_sync: () => ({ ok: true }),
  });
  const quiet = ['checkUnfinishedRun', 'initClip', 'initClipWorkspace', 'initRemix', 'initStudio', 'bindPalette', 'renderAuthHint', 'renderHistoryList', 'bindUpdatePrompts', 'checkForUpdate'];
  provide({ submitAuth, refreshQuota, renderAccountButton, refreshAuthToggle, ...Object.fromEntries(quiet.map((n) => [n, () => {}])) });
  mountApp();
  const loginAs = async (account, token) => {
    $('btnAccount').click();
    fill({ authAccount: account, authPassword: '123456' });
    $('authSubmit').click();
    await until(() => answers[token].length > 0);
  };
  const pill = () => ($('hdrQuota').classList.contains('hidden') ? null : $('hdrQuota').textContent);

  await loginAs('a@shop.cn', 'tok-a');
  answers['tok-a'][0].resolve({ quota_fen: 900 });
  await until(() => pill() !== null);
  assert.equal(pill(), '额度 ¥9.00');
  // A's next read is slow; B logs in meanwhile: A's figure leaves the pill, its late answer is dropped
  refreshQuota();
  await loginAs('b@shop.cn', 'tok-b');
  assert.equal(pill(), null);
  answers['tok-a'][1].resolve({ quota_fen: 12 });
  await flush();
  assert.equal(pill(), null);
  assert.equal(pageState.quotaFen, null);
  answers['tok-b'][0].resolve({ quota_fen: 5000 });
  await until(() => pill() !== null);
  assert.equal(pill(), '额度 ¥50.00');
  assert.equal(pageState.quotaFen, 5000);
});

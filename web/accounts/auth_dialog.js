// The login and registration dialog (mdlAuth): its two modes, the e-mail code with its resend
// countdown, and the submit that stores the token and starts what a login unlocks (the account
// button, the history pull, the quota). Field checks write their sentence into the dialog's status
// line and send nothing.
import { invoke } from '../bridge.js';
import { byId } from '../core/dom.js';
import { closeModal } from '../core/modal.js';
import { showAlert } from '../core/notice.js';
import { humanError, errorText } from '../core/errors.js';
import { lastSecretWrite, secretKeptNote } from '../core/secrets.js';
import { loginSync, switchesSettled } from '../history/sync.js';
import { authToken, setAuthToken, renderAccountButton, refreshQuota } from './account.js';

export const EMAIL_PLACEHOLDER = 'name@example.com';
export const LOGIN_LEAD = '登录后历史与记忆自动上云，换设备也能找回。未配自带 Key 时，用平台托管模型。老账号仍可用手机号登录。';
export const REGISTER_LEAD = '用邮箱注册。点「获取验证码」，填邮件里的 6 位数，新用户送 ¥68 平台额度。';
export const SEND_CODE_LABEL = '获取验证码';
export const DEFAULT_COOLDOWN_S = 60;

const MODES = {
  login: { submit: '登录', title: '登录 · 岚舟 QZ', hint: '还没有账号？', lead: LOGIN_LEAD, toggle: '注册' },
  register: { submit: '注册', title: '注册 · 岚舟 QZ', hint: '已有账号？', lead: REGISTER_LEAD, toggle: '登录' },
};

let authMode = 'login';
let cooldown = null;
let submitting = false;

export function getAuthMode() {
  return authMode;
}

// An address somewhere in the text: characters that are neither "@" nor blank, "@", such
// characters, ".", such characters.
const EMAIL = /[^@\s]+@[^@\s]+\.[^@\s]+/;
export function looksLikeEmail(text) {
  return EMAIL.test(String(text ?? ''));
}

const SIX_DIGITS = /^[0-9]{6}$/;

// The first failing field check of a submit, or '' when the fields may be sent.
export function authFieldError(mode, account, password, code) {
  if (!account || !password) return '请填写邮箱和密码';
  if (password.length < 6) return '密码至少 6 位';
  if (mode === 'register' && !SIX_DIGITS.test(code)) return '请填写 6 位邮箱验证码';
  return '';
}

function setErr(text) {
  const line = byId('authErr');
  if (line) line.textContent = text;
}

function setText(id, text) {
  const node = byId(id);
  if (node) node.textContent = text;
}

// Switches between login and registration and rewrites the dialog for the new mode.
export function toggleAuthMode() {
  authMode = authMode === 'login' ? 'register' : 'login';
  const m = MODES[authMode];
  setText('authSubmit', m.submit);
  setText('authTitle', m.title);
  setText('authModeHint', m.hint);
  setText('authLead', m.lead);
  byId('authOtpWrap')?.classList.toggle('hidden', authMode !== 'register');
  const account = byId('authAccount');
  if (account) {
    // login also takes an old account's phone number, so its field is plain text
    account.type = authMode === 'register' ? 'email' : 'text';
    account.placeholder = authMode === 'register' ? EMAIL_PLACEHOLDER : EMAIL_PLACEHOLDER + ' 或老账号手机号';
  }
  setErr('');
}

export function refreshAuthToggle() {
  setText('authToggle', MODES[authMode].toggle);
}

function sendButtonReady(button) {
  button.disabled = false;
  button.textContent = SEND_CODE_LABEL;
}

// The resend countdown: shows "n 秒后再发" from n down to 1, one a second, then enables the button.
export function startCodeCooldown(seconds) {
  if (cooldown !== null) clearInterval(cooldown);
  cooldown = null;
  let n = Math.max(0, Math.trunc(Number(seconds)) || 0);
  let id = null;
  const tick = () => {
    const button = byId('authSendCode');
    if (n <= 0) {
      if (button) sendButtonReady(button);
      // stops this countdown only, never one started after it
      if (id !== null) clearInterval(id);
      if (cooldown === id) cooldown = null;
      return;
    }
    if (button) {
      button.disabled = true;
      button.textContent = `${n} 秒后再发`;
    }
    n -= 1;
  };
  const running = n > 0;
  tick();
  if (running) cooldown = id = setInterval(tick, 1000);
}

// The countdown of a send-code answer: its cooldown_sec when that is a non-zero number, else 60.
export function cooldownOf(answer) {
  let body = answer;
  if (typeof body === 'string') {
    try {
      body = JSON.parse(body);
    } catch {
      body = null;
    }
  }
  const v = body !== null && typeof body === 'object' ? body.cooldown_sec : undefined;
  return typeof v === 'number' && Number.isFinite(v) && v !== 0 ? v : DEFAULT_COOLDOWN_S;
}

export async function sendAuthCode() {
  const account = (byId('authAccount')?.value ?? '').trim();
  if (!account) return setErr('请先填写邮箱');
  if (!looksLikeEmail(account)) return setErr('请填写有效邮箱');
  const button = byId('authSendCode');
  if (button) button.disabled = true;
  setErr('验证码发送中…');
  try {
    const answer = await invoke('api_send_code', { account });
    setErr('验证码已发到邮箱，5 分钟内有效');
    startCodeCooldown(cooldownOf(answer));
  } catch (e) {
    if (button) sendButtonReady(button);
    setErr(humanError(e, '验证码没发出去，请稍后再试。'));
  }
}

// The texts the desktop layer words itself when a registration fails (no answer, a status without
// the service's reason, an answer it cannot read, a refused call); any other failure text is the
// service's own reason (a wrong or expired code, an account already taken) and is shown as it is.
const REGISTER_OWN_TEXT = /^(?:网络请求失败|注册失败 \(HTTP|注册响应|服务器的回复超过|命令 |尚未实现|Command |command |invalid )/;

export function registerFailure(failure) {
  const text = errorText(failure).trim();
  if (text && !REGISTER_OWN_TEXT.test(text)) return '注册没成功：' + text;
  return humanError(failure, '注册没成功，请换密码或稍后再试。');
}

export async function submitAuth() {
  const account = (byId('authAccount')?.value ?? '').trim();
  const password = byId('authPassword')?.value ?? '';
  const code = (byId('authCode')?.value ?? '').trim();
  const mode = authMode;
  const problem = authFieldError(mode, account, password, code);
  if (problem) return setErr(problem);
  // Enter and the button both submit; a second request while one is out would only race it
  if (submitting) return;
  submitting = true;
  const register = mode === 'register';
  setErr(register ? '注册中…' : '登录中…');
  try {
    const token = register
      ? await invoke('api_register', { account, password, code })
      : await invoke('api_login', { account, password });
    if (typeof token !== 'string' || token === '') throw new Error(register ? '注册响应里没有 token 字段' : '登录响应里没有 token 字段');
    // a switch of an earlier login still under way ends with the tokens it began with; this login
    // takes over after it
    await switchesSettled();
    // the lists still belong to the account of the token held until now: they go out with it
    const earlierToken = authToken();
    setAuthToken(token);
    const tokenKept = lastSecretWrite('token');
    setErr(register ? '注册成功 ✓' : '登录成功 ✓');
    closeModal('mdlAuth');
    const success = register ? '注册成功 ✓ 平台额度 ¥68.00 已到账' : '登录成功 ✓';
    showAlert(success, 'ok');
    // a token the secret store kept only for this run, refused or did not answer for is told
    // beside the success, unless another login replaced it meanwhile
    tokenKept.then((kept) => {
      const note = secretKeptNote(kept, '登录凭证');
      if (note && authToken() === token) showAlert(success + note, kept.kept === 'session' ? 'ok' : 'err');
    });
    renderAccountButton();
    loginSync(account, earlierToken);
    refreshQuota();
  } catch (e) {
    setErr(register ? registerFailure(e) : humanError(e, '登录没成功，请检查账号和密码。'));
  } finally {
    submitting = false;
  }
}

// For tests: back to the state at load.
export function resetAuthDialog() {
  authMode = 'login';
  if (cooldown !== null) clearInterval(cooldown);
  cooldown = null;
  submitting = false;
}

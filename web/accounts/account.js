// The account: the login token (kept in the desktop secret store, never in local storage), its
// expiry as the header's account button shows it, and the quota pill of the managed model route.
// An empty token means not logged in everywhere in the page. There is no logout: a later login or
// registration replaces the token.
import { invoke } from '../bridge.js';
import { byId } from '../core/dom.js';
import { readToken, writeToken } from '../core/storage.js';
import { pageState } from '../core/page_state.js';

export const LOW_QUOTA_FEN = 500;

export function authToken() {
  return readToken();
}

// Replaces the token in memory at once and writes it to the secret store; resolves whether the
// store kept it persistently.
export function setAuthToken(token) {
  return writeToken(typeof token === 'string' ? token : '');
}

// The expiry (seconds since 1970) of a token of three "."-separated parts whose middle part is
// Base64URL of a JSON object with a finite numeric `exp`; null for any other token.
export function tokenExpiry(token) {
  try {
    const parts = String(token ?? '').split('.');
    if (parts.length !== 3 || parts[1] === '') return null;
    let b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4 !== 0) b64 += '=';
    const binary = atob(b64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const claims = JSON.parse(new TextDecoder('utf-8').decode(bytes));
    const exp = claims !== null && typeof claims === 'object' ? claims.exp : undefined;
    return typeof exp === 'number' && Number.isFinite(exp) ? exp : null;
  } catch {
    return null;
  }
}

const two = (n) => String(n).padStart(2, '0');

// The account button's text and title for a token at a moment (ms since 1970).
export function accountButtonState(token, nowMs = Date.now()) {
  if (!token) return { text: '登录', title: '登录' };
  const exp = tokenExpiry(token);
  if (exp === null) return { text: '已登录', title: '账号与额度' };
  const at = new Date(exp * 1000);
  const day = `${two(at.getMonth() + 1)}-${two(at.getDate())}`;
  if (exp * 1000 <= nowMs) return { text: '登录已过期', title: `登录态已过期（${day}），点这里重新登录` };
  return { text: '已登录', title: `账号与额度 · 登录态 ${day} 过期，到期前重登一次即可` };
}

// Writes the header's account button; runs at start and after a login or registration only.
export function renderAccountButton() {
  const button = byId('btnAccount');
  if (!button) return;
  const { text, title } = accountButtonState(readToken());
  button.textContent = text;
  button.title = title;
}

// "¥" and the fen value in yuan with two decimals; a negative or unreadable value counts as 0.
export function formatFen(fen) {
  const n = Number(fen);
  const value = fen === null || fen === undefined || fen === '' || !Number.isFinite(n) || n < 0 ? 0 : n;
  return '¥' + (value / 100).toFixed(2);
}

// The pill's class for a fen value: zero (0 or less), low (500 or less), else plain.
export function quotaClass(fen) {
  if (fen <= 0) return 'hdr-quota zero';
  if (fen <= LOW_QUOTA_FEN) return 'hdr-quota low';
  return 'hdr-quota';
}

// Draws the quota pill: hidden without a value or without a token.
export function renderQuota(fen) {
  const pill = byId('hdrQuota');
  if (!pill) return;
  if (fen === null || fen === undefined || !readToken()) {
    pill.classList.add('hidden');
    return;
  }
  pill.textContent = '额度 ' + formatFen(fen);
  pill.className = quotaClass(Number(fen));
}

// The token whose quota the pill shows (the figure of an earlier login is never shown for another).
let quotaOf = null;

// Reads the quota (fen) of the logged-in account and draws the pill; resolves the value, or null
// without a token or when the read fails (the pill and the last value then stay as they were). An
// answer that comes after a login as another account is dropped; the figure of the earlier account
// leaves the pill as soon as the new account's read starts.
export async function refreshQuota() {
  const token = readToken();
  if (!token) {
    renderQuota(null);
    return null;
  }
  if (quotaOf !== null && quotaOf !== token) {
    quotaOf = null;
    pageState.setQuotaFen(null);
    renderQuota(null);
  }
  let reply;
  try {
    reply = await invoke('api_quota', { token });
  } catch {
    return null;
  }
  if (readToken() !== token) return null;
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) return null;
  const raw = reply.quota_fen;
  const fen = raw === undefined || raw === null ? 0 : Number(raw);
  // a figure that is not a number counts as a failed read
  if (!Number.isFinite(fen)) return null;
  quotaOf = token;
  pageState.setQuotaFen(fen);
  renderQuota(fen);
  return fen;
}

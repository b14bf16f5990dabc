// Every local-storage key of the front end, with readers that never throw: a missing key,
// unparsable JSON or a value of the wrong type gives the key's default, and stored members of an
// object are copied over fixed defaults. Writers ignore storage failures. The owners of each value
// (accounts, model gateway, history, ledger, workbenches) keep their own rules for what they write;
// secrets are kept by secrets.js and only merged in here.
import { getSecret, setSecret, writeSecret, secretStoreInfo } from './secrets.js';

export const KEYS = Object.freeze({
  token: 'velkor_token',
  auth: 'velkor_auth',
  theme: 'velkor_theme',
  settings: 'velkor_settings',
  scheduler: 'velkor_scheduler',
  hist: 've_hist',
  memory: 've_review_memory',
  actions: 've_actions',
  syncAccount: 've_sync_account',
  syncKept: 've_sync_kept',
  customViolations: 've_custom_violations',
  deepMode: 've_deep_mode',
  clipGlossary: 'velkor_clip_glossary',
  clipGlossaryGone: 'velkor_clip_glossary_gone',
  clipAutopick: 'velkor_clip_autopick',
  clipCostNoteSeen: 'velkor_clip_cost_note_seen',
  mmSelect: 've_mm_select',
  studioTts: 'velkor_studio_tts',
  studioBrand: 'velkor_studio_brand',
});

export const MODEL_SETTINGS_DEFAULTS = Object.freeze({
  preset: 'deepseek',
  base: '',
  apiKey: '',
  model: '',
  reasoning: 'auto',
  maxTokens: 16384,
});
export const DATA_AUTH_DEFAULTS = Object.freeze({ transcript: false, backend: false });
export const SCHEDULE_DEFAULTS = Object.freeze({ enabled: false, time: '22:00', webhookUrl: '', confirmGate: false });
export const BRAND_DEFAULTS = Object.freeze({ brand_line: 'TORVA 岩序', cover_tag: '新品实测' });
export const THEME_CHOICES = Object.freeze(['light', 'dark', 'system']);

function store() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// Said when the web view's store could not be read or written at start (a full disk: the engine
// then gives the page an empty store for the whole session).
export const LOCAL_STORE_PROBLEM =
  '本机存储读写失败（磁盘可能已满）：这次打开看不到已存的历史、台账和设置，这次的改动也不会保存，免得盖掉原来的记录。清理出磁盘空间后重启程序即可恢复。';
// A mark written at the first use of the store in each session. The engine answers a write it
// could not keep by dropping what the page wrote, so a mark that is gone later means the same.
export const PROBE_KEY = 'velkor_store_probe';

// The store is tried at its first use (a read, and a write that reads back) and the mark looked
// at again before every write. Once either fails, what the page holds this session are defaults,
// not the stored values, so nothing is written over the stored values for the rest of the session.
let storeCheck = { of: undefined, mark: '', problem: '' };
let starts = 0;
const problemHooks = new Set();
// The mark of each store, kept on the page's global object: every copy of this module in the page
// (a bundle of its own, as the desktop tests inject) checks the one mark the page's start wrote.
const MARKS = Symbol.for('velkor.storeMarks');
const marks = () => (globalThis[MARKS] ??= new WeakMap());

function firstUse(s) {
  if (!s) return { mark: '', problem: LOCAL_STORE_PROBLEM };
  try {
    const written = marks().get(s);
    if (written !== undefined) {
      return s.getItem(PROBE_KEY) === written ? { mark: written, problem: '' } : { mark: '', problem: LOCAL_STORE_PROBLEM };
    }
    s.getItem(PROBE_KEY);
    starts += 1;
    const mark = `${Date.now()}-${starts}`;
    s.setItem(PROBE_KEY, mark);
    if (s.getItem(PROBE_KEY) !== mark) return { mark: '', problem: LOCAL_STORE_PROBLEM };
    marks().set(s, mark);
    return { mark, problem: '' };
  } catch {
    return { mark: '', problem: LOCAL_STORE_PROBLEM };
  }
}

function markKept(s) {
  try {
    return s.getItem(PROBE_KEY) === storeCheck.mark;
  } catch {
    return false;
  }
}

function found() {
  for (const fn of [...problemHooks]) {
    try {
      fn(storeCheck.problem);
    } catch (e) {
      console.error('[storage] problem hook:', e);
    }
  }
}

// The store when it may be used for writing; null once it could not be read or written.
function writableStore() {
  const s = store();
  if (storeCheck.of !== s) {
    storeCheck = { of: s, ...firstUse(s) };
    if (storeCheck.problem) found();
  } else if (!storeCheck.problem && !markKept(s)) {
    storeCheck.problem = LOCAL_STORE_PROBLEM;
    found();
  }
  return storeCheck.problem ? null : s;
}

// The sentence the seller is told when the store could not be read or written, else ''.
export function localStoreProblem() {
  writableStore();
  return storeCheck.problem;
}

// Runs `fn` with the sentence once the store is found unusable (at once when it already is);
// answers the undo.
export function onLocalStoreProblem(fn) {
  problemHooks.add(fn);
  if (storeCheck.problem) fn(storeCheck.problem);
  return () => problemHooks.delete(fn);
}

// For tests: the next use of the store is a start.
export function resetStoreCheck() {
  const s = store();
  if (s) marks().delete(s);
  storeCheck = { of: undefined, mark: '', problem: '' };
}

export function getItem(key) {
  try {
    if (storeCheck.of !== store()) writableStore();
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function setItem(key, text) {
  try {
    const s = writableStore();
    if (!s) return false;
    s.setItem(key, String(text));
    return true;
  } catch {
    return false;
  }
}

export function removeItem(key) {
  try {
    writableStore()?.removeItem(key);
  } catch {
    // ignored
  }
}

// The parsed JSON under key, or undefined when absent or unparsable.
export function readJson(key) {
  const text = getItem(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJson(key, value) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return setItem(key, text);
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const asArray = (v) => (Array.isArray(v) ? v : []);

// Writes a record list (history, memory, ledger, custom words). An empty list never replaces a
// stored list that holds something, unless the caller says it may (`emptyOk`): a list that reads
// empty because storage failed must not wipe what is stored. Answers whether the list was written.
export function writeList(key, list, { emptyOk = false } = {}) {
  const value = Array.isArray(list) ? list : [];
  if (!value.length && !emptyOk) {
    const stored = readJson(key);
    if (Array.isArray(stored) ? stored.length > 0 : getItem(key) !== null && getItem(key) !== '[]') return false;
  }
  return writeJson(key, value);
}

function readObjectOver(key, defaults) {
  const stored = readJson(key);
  return isPlainObject(stored) ? { ...defaults, ...stored } : { ...defaults };
}

function readArray(key) {
  const stored = readJson(key);
  return Array.isArray(stored) ? stored : [];
}

// --- accounts: the login token (secret store) ---
export function readToken() {
  return getSecret('token');
}
export function writeToken(token) {
  return setSecret('token', token);
}

// --- data authorisation of the review pipeline ---
export function readDataAuth() {
  const stored = readJson(KEYS.auth);
  const auth = { ...DATA_AUTH_DEFAULTS };
  if (isPlainObject(stored)) {
    for (const k of Object.keys(auth)) if (typeof stored[k] === 'boolean') auth[k] = stored[k];
  }
  return auth;
}
export function writeDataAuth(auth) {
  return writeJson(KEYS.auth, { transcript: !!auth?.transcript, backend: !!auth?.backend });
}

// --- theme: "light", "dark", "system", or null when nothing usable is stored ---
export function readTheme() {
  const v = getItem(KEYS.theme);
  return THEME_CHOICES.includes(v) ? v : null;
}
export function writeTheme(choice) {
  return setItem(KEYS.theme, choice);
}

// --- model settings: stored members over the defaults; the key comes from the secret store ---
export function readModelSettings() {
  const settings = readObjectOver(KEYS.settings, MODEL_SETTINGS_DEFAULTS);
  settings.apiKey = getSecret('apiKey');
  return settings;
}
export function writeModelSettings(settings) {
  const { apiKey, ...rest } = settings ?? {};
  const wrote = writeJson(KEYS.settings, rest);
  setSecret('apiKey', typeof apiKey === 'string' ? apiKey : '');
  return wrote;
}

// --- nightly schedule: stored members over the defaults; the webhook address comes from the
// secret store. Written only by the nightly settings form. ---
export function readSchedule() {
  const schedule = readObjectOver(KEYS.scheduler, SCHEDULE_DEFAULTS);
  schedule.webhookUrl = getSecret('webhookUrl');
  return schedule;
}
// Resolves {stored, lasting, kept}: stored, whether the schedule reached the store; lasting,
// whether the webhook address was kept persistently; kept, what became of its write (see
// writeSecret).
export async function writeSchedule(schedule) {
  const { webhookUrl, ...rest } = schedule ?? {};
  const stored = writeJson(KEYS.scheduler, rest);
  const kept = await writeSecret('webhookUrl', typeof webhookUrl === 'string' ? webhookUrl : '');
  return { stored, lasting: kept.kept === 'lasting', kept };
}

// --- history, memory, ledger, custom violation words ---
export function readHistory() {
  return readArray(KEYS.hist);
}
export function readReviewMemory() {
  return readArray(KEYS.memory);
}
export function readActions() {
  return readArray(KEYS.actions).filter((a) => isPlainObject(a) && typeof a.content === 'string' && a.content !== '');
}
export function readCustomViolations() {
  return readArray(KEYS.customViolations);
}

// --- the account whose cloud document the history and memory mirror: {account, pending} or null
// (pending: the lists still hold another account's records until this account's are pulled) ---
export function readSyncAccount() {
  const stored = readJson(KEYS.syncAccount);
  if (!isPlainObject(stored) || typeof stored.account !== 'string' || !stored.account) return null;
  return { account: stored.account, pending: stored.pending === true };
}
export function writeSyncAccount(owner) {
  return writeJson(KEYS.syncAccount, { account: String(owner.account), pending: owner.pending === true });
}

// --- records an account's cloud document could not take when another account logged in, kept
// for that account: {account: {hist, memory}} ---
export function readKeptRecords() {
  const stored = readJson(KEYS.syncKept);
  const kept = {};
  if (!isPlainObject(stored)) return kept;
  for (const [account, lists] of Object.entries(stored)) {
    if (isPlainObject(lists)) kept[account] = { hist: asArray(lists.hist), memory: asArray(lists.memory) };
  }
  return kept;
}
export function writeKeptRecords(kept) {
  if (!Object.keys(kept ?? {}).length) {
    removeItem(KEYS.syncKept);
    return true;
  }
  return writeJson(KEYS.syncKept, kept);
}
// --- switches ---
export function readDeepMode() {
  return getItem(KEYS.deepMode) === '1';
}
export function readClipAutopick() {
  return getItem(KEYS.clipAutopick) !== '0';
}
export function readClipCostNoteSeen() {
  return getItem(KEYS.clipCostNoteSeen) === '1';
}
export function readMmSelect() {
  return getItem(KEYS.mmSelect) === '1';
}

// --- clip glossary: the stored pairs, else the built-in pairs the caller passes ---
export function readClipGlossary(builtIn = []) {
  const stored = readJson(KEYS.clipGlossary);
  return Array.isArray(stored) ? stored : builtIn;
}
export function readClipGlossaryGone() {
  return readArray(KEYS.clipGlossaryGone).filter((x) => typeof x === 'string');
}

// --- studio: speech settings (their key in the secret store) and brand settings ---
const TTS_PROVIDERS = ['doubao', 'openai'];
export function readStudioTts() {
  const stored = readJson(KEYS.studioTts);
  if (!isPlainObject(stored) || !TTS_PROVIDERS.includes(stored.provider)) return null;
  return { ...stored, apiKey: getSecret('speechKey') };
}
// The stored speech fields whatever their provider ("off" included): what the form offers again
// when a voice is turned back on.
export function readStudioTtsFields() {
  const stored = readJson(KEYS.studioTts);
  if (!isPlainObject(stored)) return null;
  return { ...stored, apiKey: getSecret('speechKey') };
}
export function writeStudioTts(tts) {
  if (!tts) {
    removeItem(KEYS.studioTts);
    return true;
  }
  const { apiKey, ...rest } = tts;
  const wrote = writeJson(KEYS.studioTts, rest);
  setSecret('speechKey', typeof apiKey === 'string' ? apiKey : '');
  return wrote;
}
export function readStudioBrand() {
  return readObjectOver(KEYS.studioBrand, BRAND_DEFAULTS);
}

// Secrets that an earlier version kept in local storage move into the secret store; each leaves
// local storage only once the store has kept it persistently. Runs after the secrets were loaded.
export async function moveSecretsOutOfStorage() {
  let lasts = null;
  const storeLasts = () => (lasts ??= secretStoreInfo().then((info) => info?.store === 'keyring' || info?.store === 'file'));
  const moves = [];
  const token = getItem(KEYS.token);
  if (token !== null) {
    moves.push(moveOne('token', token, storeLasts, () => removeItem(KEYS.token)));
  }
  for (const [key, member, secret] of [
    [KEYS.settings, 'apiKey', 'apiKey'],
    [KEYS.studioTts, 'apiKey', 'speechKey'],
    [KEYS.scheduler, 'webhookUrl', 'webhookUrl'],
  ]) {
    const stored = readJson(key);
    if (isPlainObject(stored) && Object.hasOwn(stored, member)) {
      moves.push(
        moveOne(secret, stored[member], storeLasts, () => {
          const now = readJson(key);
          if (!isPlainObject(now)) return;
          delete now[member];
          writeJson(key, now);
        }),
      );
    }
  }
  await Promise.all(moves);
}

// The store's own value wins over an old copy in local storage. The old copy is forgotten only
// once a store that lasts holds a value: the store's own, or this one after it was written.
async function moveOne(secret, value, storeLasts, forget) {
  const text = typeof value === 'string' ? value : '';
  const ok = !text ? true : getSecret(secret) !== '' ? await storeLasts() : await setSecret(secret, text);
  if (ok) forget();
}

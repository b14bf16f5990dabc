// The front end's secrets (login token, model key, speech key, the group webhook address) live in the desktop layer's secret
// store, never in local storage. They are loaded into memory once before the page mounts and
// written through on every change; the storage readers take them from here.
import { invoke } from '../bridge.js';
import { errorText } from './errors.js';

// Names under which the secret store keeps each secret.
export const SECRET_NAMES = {
  token: 'velkor_token',
  apiKey: 'velkor_model_key',
  speechKey: 'velkor_speech_key',
  webhookUrl: 'velkor_webhook_url',
};

// The desktop layer's secret store: get {key} -> text or null; set {key, value} ->
// {persistent, store}, where a null value removes the entry, `persistent` says whether the value
// outlasts this run and `store` names where it went ("keyring", "file" or "memory"); info {} ->
// {store, path} (path: the secrets file when the store is "file").
export const SECRET_GET = 'plugin:secrets|get';
export const SECRET_SET = 'plugin:secrets|set';
export const SECRET_INFO = 'plugin:secrets|info';

const memory = { token: '', apiKey: '', speechKey: '', webhookUrl: '' };
// How many times each secret was set in this run: a read of the store that began before a set
// brings an older value and must not replace it.
const sets = { token: 0, apiKey: 0, speechKey: 0, webhookUrl: 0 };
const loadedHooks = new Set();

// How long a write may go unanswered before it counts as late: the seller is told, and the next
// write of the same secret goes out.
export const SECRET_WRITE_LIMIT_MS = 15000;

// What became of a write: `kept` is "lasting" (the store keeps it beyond this run), "session" (the
// store keeps it for this run only), "refused" (the store did not take it; `cause` says why) or
// "late" (no answer within the limit). In each case the value stays in memory for this session.
const LASTING = Object.freeze({ kept: 'lasting', cause: '' });
// Per secret: the outcome of its last write, and the write that a new one of it waits for.
const lastWrite = {};
const queues = {};

function forgetWrites() {
  for (const name of Object.keys(SECRET_NAMES)) {
    lastWrite[name] = Promise.resolve(LASTING);
    queues[name] = Promise.resolve();
  }
}
forgetWrites();

function check(name) {
  if (!Object.hasOwn(SECRET_NAMES, name)) throw new Error(`unknown secret ${name}`);
}

export function getSecret(name) {
  check(name);
  return memory[name];
}

// Runs `fn` each time the secrets have been read from the store; answers the undo.
export function onSecretsLoaded(fn) {
  loadedHooks.add(fn);
  return () => loadedHooks.delete(fn);
}

// The answer, or "late" once the limit passed without one.
function withinLimit(answered) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ kept: 'late', cause: '' }), SECRET_WRITE_LIMIT_MS);
    answered.then((outcome) => {
      clearTimeout(timer);
      resolve(outcome);
    });
  });
}

// Replaces the secret in memory at once and writes it to the store; writes of one secret reach the
// store in call order, each after the one before it answered or passed the limit, and writes of
// different secrets do not wait for each other. Resolves the outcome (see LASTING). An unchanged
// value is not written again: its outcome is that of the last write.
export function writeSecret(name, value) {
  check(name);
  const text = value === null || value === undefined ? '' : String(value);
  if (memory[name] === text) return lastWrite[name];
  memory[name] = text;
  sets[name] += 1;
  const answered = queues[name]
    .then(() => invoke(SECRET_SET, { key: SECRET_NAMES[name], value: text === '' ? null : text }))
    .then(
      (answer) => (answer && typeof answer === 'object' && answer.persistent === true ? LASTING : { kept: 'session', cause: '' }),
      (e) => ({ kept: 'refused', cause: errorText(e) }),
    );
  const outcome = withinLimit(answered);
  queues[name] = outcome.then(() => undefined);
  lastWrite[name] = outcome;
  // an answer after the limit is what an unchanged value reports from then on
  answered.then((real) => {
    if (lastWrite[name] === outcome) lastWrite[name] = Promise.resolve(real);
  });
  return outcome;
}

// As writeSecret; resolves true when the store kept the value persistently, false when it kept
// it only for this run, refused it or did not answer in time.
export function setSecret(name, value) {
  return writeSecret(name, value).then((outcome) => outcome.kept === 'lasting');
}

// The outcome of the secret's last write (see writeSecret).
export function lastSecretWrite(name) {
  check(name);
  return lastWrite[name];
}

// The note after a "saved" sentence for a secret whose write did not last, in the seller's words;
// `what` names the secret ("Key", "飞书地址", "登录凭证"). Empty for a lasting write. With
// `removed` the write took the secret away: one the store refused or did not answer for may still
// be there at the next start (one kept for this run only is gone with it).
export function secretKeptNote(outcome, what, { removed = false } = {}) {
  // a Latin name stands apart from the Chinese words after it
  const name = /[A-Za-z]$/.test(what) ? what + ' ' : what;
  if (removed) {
    if (outcome?.kept === 'refused') return `（${name}没删掉：${outcome.cause || '密钥存储拒绝了写入'}；下次打开程序时它还在）`;
    if (outcome?.kept === 'late') return `（密钥存储 ${SECRET_WRITE_LIMIT_MS / 1000} 秒没有回应，${name}可能没删掉，下次打开程序时它可能还在）`;
    return '';
  }
  switch (outcome?.kept) {
    case 'session':
      return `（本机没有可长期保存密钥的地方，${name}只保留到这次关闭程序）`;
    case 'refused':
      return `（${name}没存上：${outcome.cause || '密钥存储拒绝了写入'}；只保留到这次关闭程序）`;
    case 'late':
      return `（密钥存储 ${SECRET_WRITE_LIMIT_MS / 1000} 秒没有回应，${name}可能没存上，先只保留到这次关闭程序）`;
    default:
      return '';
  }
}

// Where the store keeps secrets: {store: "keyring" | "file" | "memory", path}; null when the
// desktop layer does not say.
export async function secretStoreInfo() {
  try {
    const info = await invoke(SECRET_INFO, {});
    if (!info || typeof info !== 'object' || typeof info.store !== 'string') return null;
    return { store: info.store, path: typeof info.path === 'string' ? info.path : '' };
  } catch {
    return null;
  }
}

// Reads every secret from the store into memory. A secret the store cannot give stays empty; one
// set while its read was under way keeps the value it was set to (a login made while the store is
// slow stays).
export async function loadSecrets() {
  await Promise.all(
    Object.keys(SECRET_NAMES).map(async (name) => {
      const setsBefore = sets[name];
      try {
        const value = await invoke(SECRET_GET, { key: SECRET_NAMES[name] });
        if (typeof value === 'string' && sets[name] === setsBefore) memory[name] = value;
      } catch {
        // no store: the secret is simply absent
      }
    }),
  );
  for (const fn of [...loadedHooks]) {
    try {
      fn();
    } catch (e) {
      console.error('[secrets] loaded hook:', e);
    }
  }
}

// For tests: forget what was loaded.
export function resetSecrets() {
  for (const name of Object.keys(memory)) {
    memory[name] = '';
    sets[name] = 0;
  }
  forgetWrites();
}

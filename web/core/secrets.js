// The front end's secrets (login token, model key, speech key, the group webhook address) live in the desktop layer's secret
// store, never in local storage. They are loaded into memory once before the page mounts and
// written through on every change; the storage readers take them from here.
import { invoke } from '../bridge.js';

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
let writes = Promise.resolve();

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

// Replaces the secret in memory at once and writes it to the store; writes reach the store in call
// order. Resolves true when the store kept it persistently, false when it refused or could keep it
// only for this run (the value stays in memory for this session). An unchanged value is not
// written again.
export function setSecret(name, value) {
  check(name);
  const text = value === null || value === undefined ? '' : String(value);
  if (memory[name] === text) return Promise.resolve(true);
  memory[name] = text;
  sets[name] += 1;
  const done = writes.then(() => invoke(SECRET_SET, { key: SECRET_NAMES[name], value: text === '' ? null : text }));
  writes = done.then(
    () => undefined,
    () => undefined,
  );
  return done.then(
    (answer) => !!(answer && typeof answer === 'object' && answer.persistent === true),
    () => false,
  );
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
  writes = Promise.resolve();
}

// A jsdom page for front-end tests: the real web/index.html, a fake bridge, a controllable
// colour-scheme query, and the module state reset between tests.
import { JSDOM } from 'jsdom';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { setBridge, createFakeBridge } from '../../../web/bridge.js';
import { resetSecrets } from '../../../web/core/secrets.js';
import { resetRecords } from '../../../web/core/records.js';
import { resetFeatures } from '../../../web/app/features.js';
import { resetMount } from '../../../web/app/mount.js';
import { resetModals } from '../../../web/core/modal.js';
import { pageState } from '../../../web/core/page_state.js';
import { resetWork } from '../../../web/core/work.js';
import { resetNotice } from '../../../web/core/notice.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const PAGE = readFileSync(join(root, 'web', 'index.html'), 'utf8')
  // the module is imported by the tests themselves
  .replace(/<script type="module"[^>]*><\/script>/, '');

// A colour-scheme query whose answer the test changes; width queries ("(max-width: 860px)") answer
// for the page's width.
function schemeQuery(window, light, width) {
  const listeners = new Set();
  const query = {
    media: '(prefers-color-scheme: light)',
    get matches() {
      return light.value;
    },
    addEventListener: (type, cb) => type === 'change' && listeners.add(cb),
    removeEventListener: (type, cb) => listeners.delete(cb),
  };
  const widthQuery = (media) => {
    const max = /^\(max-width:\s*(\d+)px\)$/.exec(media);
    return { media, matches: !!max && width <= Number(max[1]), addEventListener() {}, removeEventListener() {} };
  };
  window.matchMedia = (media) => (media === query.media ? query : widthQuery(media));
  return (value) => {
    light.value = value;
    for (const cb of [...listeners]) cb({ matches: value, media: query.media });
  };
}

// Opens the page. `stored` fills local storage first; `handlers` answer commands (defaults:
// the version, the secret store and the record writers answer successfully). `secretsLast` says
// whether the fake secret store keeps values persistently (a file) or for the run only (memory).
// `width` is the window width that width queries answer for.
export function openPage({ stored = {}, handlers = {}, systemLight = false, html = PAGE, secretsLast = true, width = 1280 } = {}) {
  const dom = new JSDOM(html, { url: 'https://app.velkor.invalid/index.html', pretendToBeVisual: true });
  const { window } = dom;
  const light = { value: systemLight };
  const setSystemLight = schemeQuery(window, light, width);
  for (const [k, v] of Object.entries(stored)) window.localStorage.setItem(k, v);
  const secretStore = new Map();
  const bridge = createFakeBridge({
    'plugin:app|version': () => '0.7.41',
    'plugin:secrets|get': ({ key }) => secretStore.get(key) ?? null,
    'plugin:secrets|set': ({ key, value }) => {
      if (value === null) secretStore.delete(key);
      else secretStore.set(key, value);
      return { persistent: secretsLast, store: secretsLast ? 'file' : 'memory' };
    },
    'plugin:secrets|info': () => ({ store: secretsLast ? 'file' : 'memory', path: secretsLast ? '/data/secrets.json' : '' }),
    append_event_log: () => null,
    journal_append: () => 1,
    artifact_write: ({ runId, name }) => `/data/artifacts/${runId}/${name}.txt`,
    ...handlers,
  });
  Object.assign(globalThis, {
    window,
    document: window.document,
    localStorage: window.localStorage,
    matchMedia: window.matchMedia,
    HTMLElement: window.HTMLElement,
    KeyboardEvent: window.KeyboardEvent,
    Event: window.Event,
  });
  window.__VELKOR_IPC__ = bridge;
  setBridge(bridge);
  resetSecrets();
  resetRecords();
  resetFeatures();
  resetMount();
  resetModals();
  resetWork();
  resetNotice();
  pageState.reload();
  pageState.setBackendText('');
  pageState.setRawTranscript('');
  pageState.setReviewed({});
  pageState.setSessionMeta(null);
  pageState.setQuotaFen(null);
  return { dom, window, document: window.document, bridge, secretStore, setSystemLight };
}

export function closePage() {
  setBridge(null);
  for (const k of ['window', 'document', 'localStorage', 'matchMedia', 'HTMLElement', 'KeyboardEvent', 'Event']) {
    delete globalThis[k];
  }
}

// Lets every settled promise run its callbacks.
export async function flush(rounds = 10) {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setImmediate(r));
}

// A promise with its resolve and reject outside.
export function deferred() {
  let resolve, reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

// Waits until cond() holds, checking after each turn of the event loop; the guard (on the real
// clock, which a test's fake timers leave alone) only fails a hang, so it is generous for a busy
// machine.
export async function until(cond, what = 'the condition', ms = 60000) {
  const end = performance.now() + ms;
  while (!cond()) {
    if (performance.now() > end) throw new Error(`${what} not seen`);
    await new Promise((r) => setImmediate(r));
  }
}

// One device for the two-device sync test: its own module instances, its own local storage, and a
// bridge whose commands the test thread answers.
import { parentPort } from 'node:worker_threads';

const data = new Map();
globalThis.localStorage = {
  getItem: (k) => (data.has(k) ? data.get(k) : null),
  setItem: (k, v) => data.set(k, String(v)),
  removeItem: (k) => data.delete(k),
};

const waiting = new Map();
let seq = 0;
const { setBridge } = await import('../../../web/bridge.js');
setBridge({
  invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = ++seq;
      waiting.set(id, { resolve, reject });
      parentPort.postMessage({ type: 'invoke', id, name, args });
    });
  },
  listen: () => Promise.resolve(() => {}),
});
const { setSecret } = await import('../../../web/core/secrets.js');
const store = await import('../../../web/history/store.js');
const sync = await import('../../../web/history/sync.js');

const ops = {
  login: (token) => setSecret('token', token),
  addHistory: (report) => store.createHistoryEntry(report, null).id,
  addMemory: (content) => {
    store.replaceMemory([...store.getMemory(), { t: Date.now(), content, kind: 'behavior' }]);
    return sync.pushMemory();
  },
  pull: () => sync.pullSyncOnce(),
  push: () => sync.pushHistory(),
  lists: () => ({ hist: store.getHistory().map((e) => e.title), memory: store.getMemory().map((e) => e.content) }),
};

parentPort.on('message', async (m) => {
  if (m.type === 'reply') {
    const w = waiting.get(m.id);
    waiting.delete(m.id);
    if (m.ok) w.resolve(m.value);
    else w.reject(m.error);
    return;
  }
  try {
    const value = await ops[m.op](...(m.args ?? []));
    parentPort.postMessage({ type: 'done', call: m.call, ok: true, value });
  } catch (e) {
    parentPort.postMessage({ type: 'done', call: m.call, ok: false, error: String(e) });
  }
});
parentPort.postMessage({ type: 'ready' });

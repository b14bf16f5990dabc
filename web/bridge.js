// The one seam between the front end and the native side. The desktop layer injects
// `window.__VELKOR_IPC__` into the main page; tests hand in a fake with setBridge().
//   invoke(name, args) -> Promise: resolves with the command's JSON result, rejects with its
//                                  failure text (a string) exactly as the native side wrote it.
//   listen(event, cb)  -> Promise<unlisten>: cb(payload) for every event, in emission order.
//   fileUrl(path)      -> the address under which the page reads a local file by its absolute path.

let impl = null;

function current() {
  if (impl) return impl;
  const injected = typeof window !== 'undefined' ? window.__VELKOR_IPC__ : undefined;
  if (!injected) throw new Error('桥接不可用');
  return injected;
}

export function setBridge(bridge) {
  impl = bridge;
}

export function invoke(name, args = {}) {
  try {
    return Promise.resolve(current().invoke(name, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen(event, cb) {
  try {
    return Promise.resolve(current().listen(event, cb));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The page's address of a local file (images, videos, audio the native side wrote). The desktop
// layer says how it serves files; without a bridge there is none and the answer is empty.
export function fileUrl(path) {
  if (path === null || path === undefined || path === '') return '';
  try {
    const b = current();
    return typeof b.fileUrl === 'function' ? String(b.fileUrl(String(path))) : '';
  } catch {
    return '';
  }
}

// The file scheme of the fake bridge: the same shape as the desktop layer's.
export function fakeFileUrl(path) {
  return 'velkor-file://localhost' + String(path).split('/').map(encodeURIComponent).join('/');
}

// A fake bridge for tests: `handlers[name](args)` answers a command (throw to reject); emit()
// delivers an event to the current listeners; `calls` records every invoke in order.
export function createFakeBridge(handlers = {}) {
  const listeners = new Map();
  const calls = [];
  return {
    calls,
    handlers,
    invoke(name, args) {
      calls.push({ name, args });
      const h = handlers[name];
      if (!h) return Promise.reject(`Command ${name} not found`);
      return new Promise((resolve, reject) => {
        try {
          resolve(h(args));
        } catch (e) {
          reject(e);
        }
      });
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (payload) => cb(payload);
      listeners.get(event).add(entry);
      return Promise.resolve(() => listeners.get(event)?.delete(entry));
    },
    emit(event, payload) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb(payload);
    },
    fileUrl: fakeFileUrl,
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}

// Injected into the main page only, at document start, before any page script runs.
// It defines `window.__VELKOR_IPC__`, the page's one way to the native side:
//
//   invoke(name, args) -> Promise   resolves with the command's JSON result; rejects with the
//                                   failure text (a string) exactly as the native side wrote it.
//   listen(event, cb) -> Promise<unlisten>
//                                   cb(payload) for each event, payloads parsed from JSON, in the
//                                   order they were emitted; unlisten() stops them.
//   fileUrl(path) -> string         the file-scheme address that reads a local file by its
//                                   absolute path ("velkor-file://localhost/…", segments encoded).
//
// Commands answered by the desktop layer itself (everything else goes to the command table):
//   plugin:app|version              -> "0.7.41"
//   plugin:dialog|open {title?, filters?: [{name, extensions: ["mp4", …]}], multiple?}
//                                   -> null when cancelled, else a path (or a list of paths when
//                                      multiple is true)
//   plugin:opener|open_url {url}    -> null; only mailto:, tel:, http:// and https:// addresses,
//                                      opened in the user's browser
//   plugin:event|listen {event, id} / plugin:event|unlisten {event, id}
//                                   (used by listen() above)
//   plugin:secrets|get {key}        -> the stored text or null
//   plugin:secrets|set {key, value} -> {persistent, store}; value null removes the entry.
//                                   store: "keyring" (the desktop keyring when one answers
//                                   unlocked), else "file" (a user-only file in the data
//                                   folder), else "memory" (this run only, persistent false)
//   plugin:secrets|info             -> {store, path}: where secrets go; path is the file's
//   plugin:theme|set {theme}        -> null; theme "light" or "dark": the look the page shows,
//                                      kept in the data folder; the main window and its web view
//                                      start in that look's page background at the next start.
//                                      The look the window was painted in at this start is
//                                      window.__VELKOR_WINDOW_THEME__ (defined before this script).
// Events of the layer itself: "drag-drop" with {type: "drop", paths: [...]} when files are
// dropped on the main window.
(() => {
  'use strict';
  if (window.__VELKOR_IPC__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velkor;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const listeners = new Map(); // event -> Map(id -> cb)
  // event -> the callbacks in order, a fresh array after every change: an event goes to the
  // callbacks listening when its delivery begins, without a copy per event.
  const callbacks = new Map();
  let nextId = 1;

  function changed(event) {
    const set = listeners.get(event);
    if (set && set.size > 0) callbacks.set(event, [...set.values()]);
    else callbacks.delete(event);
  }

  function invoke(name, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return post(message).then(unwrap, (e) => {
      if (!isAnswer(e)) throw e;
      return unwrap(e.message);
    });
  }

  // The native side answers a command with the JSON text {"ok": value} or {"err": text} as the
  // message's error (text needs no script context on its side, however late it comes).
  function isAnswer(e) {
    return e instanceof Error && (e.message.startsWith('{"ok":') || e.message.startsWith('{"err":'));
  }

  function unwrap(text) {
    const answer = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
    return answer.ok;
  }

  function listen(event, cb) {
    event = String(event);
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, cb);
    changed(event);
    const unlisten = () => {
      const set = listeners.get(event);
      if (!set || !set.delete(id)) return Promise.resolve();
      changed(event);
      return invoke('plugin:event|unlisten', { event, id }).catch(() => {});
    };
    return invoke('plugin:event|listen', { event, id }).then(
      () => unlisten,
      (e) => {
        listeners.get(event).delete(id);
        changed(event);
        throw e;
      },
    );
  }

  function fileUrl(path) {
    return 'velkor-file://localhost' + String(path).split('/').map(encodeURIComponent).join('/');
  }

  function dispatch(event, payload) {
    const list = callbacks.get(event);
    if (list === undefined) return;
    for (let i = 0; i < list.length; i++) {
      try {
        list[i](payload);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  // Called by the native side once per main-loop turn with the events of that turn, in order:
  // event name, payload, event name, payload, … A name wrapped in an array marks a payload sent
  // as JSON text.
  function deliverBatch(list) {
    for (let i = 0; i + 1 < list.length; i += 2) {
      const name = list[i];
      if (typeof name === 'string') dispatch(name, list[i + 1]);
      else dispatch(name[0], JSON.parse(list[i + 1]));
    }
  }

  Object.defineProperty(window, '__VELKOR_IPC__', {
    value: Object.freeze({ invoke, listen, fileUrl, __deliverBatch: deliverBatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();

// A jsdom page with the clip workbench mounted on the fake bridge, a fake sidecar that the test
// drives line by line, and the alerts and event-log records the workbench produced.
import { openPage, closePage, flush } from '../lib/page.mjs';
import { openModal, closeModal } from '../../../web/core/modal.js';
import { resetClipModule, clip } from '../../../web/clip/state.js';
import { resetTasks } from '../../../web/clip/tasks.js';
import { resetWorkbench, initClip } from '../../../web/clip/workbench.js';
import { resetConfirmation } from '../../../web/clip/transcribe.js';
import { resetSidecarClient } from '../../../web/sidecar/run_client.js';
import { resetEnvRow } from '../../../web/sidecar/env_row.js';

export const READY_ENV = {
  ready: true,
  missing: [],
  runtime: { installed: true, version: '1' },
  components: {
    python: { ok: true, source: 'runtime' },
    deps: { ok: true, source: 'runtime' },
    ffmpeg: { ok: true, source: 'runtime' },
    model: { ok: true, source: 'runtime' },
  },
};

// files: the clip folder's text files by relative path ("VK-1/edit_list.json": text).
// refuse(args): the native start's refusal text for a run it does not admit, or nothing.
export function openClip({ handlers = {}, files = {}, stored = {}, init = true, refuse = () => null } = {}) {
  const alerts = [];
  const events = [];
  const spawns = [];
  const written = {};
  const fs = { ...files };
  let pid = 400;
  const page = openPage({
    stored,
    handlers: {
      env_probe: () => READY_ENV,
      clip_root: () => '/data/clip',
      clip_read: ({ rel }) => (rel in fs ? fs[rel] : null),
      clip_write: ({ rel, content }) => {
        fs[rel] = content;
        written[rel] = content;
        return `/data/clip/${rel}`;
      },
      clip_list_dirs: () => [],
      clip_src_fingerprint: () => ({ exists: false }),
      clip_spawn: ({ args }) => {
        const refusal = refuse(args);
        if (refusal) throw refusal;
        spawns.push(args);
        pid += 1;
        return pid;
      },
      clip_stop: () => null,
      'plugin:dialog|open': () => null,
      ...handlers,
    },
  });
  resetClipModule();
  resetTasks();
  resetWorkbench();
  resetConfirmation();
  resetSidecarClient();
  resetEnvRow();
  page.window.alert = (text) => alerts.push(['window', String(text)]);
  const host = {
    openModal,
    closeModal,
    showAlert: (text, kind) => alerts.push([kind, String(text)]),
    logEvent: (name, fields) => events.push([name, fields]),
    journalLog: () => {},
  };
  if (init) initClip(host);
  const say = (record) => page.bridge.emit('clip-log', [String(pid), '1', JSON.stringify(record)]);
  const exit = (code) => page.bridge.emit('clip-log', [String(pid), '1', JSON.stringify({ t: 'exit', code })]);
  return {
    ...page,
    host,
    alerts,
    events,
    spawns,
    written,
    fs,
    say,
    exit,
    calls: (name) => page.bridge.calls.filter((c) => c.name === name),
    named: (name) => events.filter((e) => e[0] === name).map((e) => e[1]),
    byId: (id) => page.document.getElementById(id),
    text: (id) => page.document.getElementById(id)?.textContent ?? null,
    click(idOrNode) {
      const node = typeof idOrNode === 'string' ? page.document.getElementById(idOrNode) : idOrNode;
      if (!node) throw new Error(`no element ${idOrNode}`);
      node.click();
    },
    buttonByText(text, root = page.document) {
      return [...root.querySelectorAll('button')].find((b) => b.textContent === text) || null;
    },
    S: () => clip.S,
  };
}

export function closeClip() {
  resetTasks();
  closePage();
}

export { flush };

// Waits until cond() holds (checked after each turn of the event loop); `ms` only guards against a
// hang, so it is generous enough for a busy machine.
export async function waitFor(cond, ms = 60000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setImmediate(r));
  }
}

// The value of a promise that must settle by itself once the test did its part; a fault that
// leaves it pending fails the test after `ms` instead of holding the run forever.
export async function settles(promise, ms = 5000, what = 'the flow') {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} never ended`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

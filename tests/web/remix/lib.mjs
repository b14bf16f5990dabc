// The remix workbench in the real page (jsdom) over a fake native side. The fake sidecar answers
// "remix probe" from a table of files on disk, "remix asr" from a table of transcripts, "compose"
// with the number of variants in the written plan (its batch folder then lists "delivery") and
// "check" with a set result; a test may
// replace `native.script` for one kind of run, or hold a run open with a deferred answer.
import { openPage, closePage, flush, deferred, until } from '../lib/page.mjs';
import { resetSidecarClient, NATIVE_BUSY_TEXT } from '../../../web/sidecar/run_client.js';
import { resetEnvRow } from '../../../web/sidecar/env_row.js';
import { openModal, closeModal, bindModalKeys } from '../../../web/core/modal.js';
import { initRemix, resetRemix } from '../../../web/remix/workbench.js';
import { remixState } from '../../../web/remix/state.js';

export { flush, deferred, until };

export const PIECES_A = [
  { start: 0, end: 3, text: '你是不是冬天总怕冷？' },
  { start: 3, end: 8, text: '这件羽绒服给你整个冬天的暖' },
  { start: 8, end: 14, text: '九十鹅绒锁住热量' },
  { start: 14, end: 20, text: '充绒量两百克实测零下二十度' },
  { start: 20, end: 24, text: '点下方小黄车' },
];
export const ROLES_A = ['hook', 'promise', 'mechanism', 'evidence', 'cta'];

// A tagging reply for the pieces with the roles, in the model's usual fenced form.
export function tagReply(roles, extra = {}) {
  return '```json\n' + JSON.stringify(roles.map((role, i) => ({ i, role, summary: `摘要${i}`, keep: true, ...extra }))) + '\n```';
}

// A material file with its pieces tagged by `roles`.
export function taggedFile(path, roles = ROLES_A, pieces = PIECES_A, size = [720, 1280]) {
  const stem = path.replace(/^.*\//, '').replace(/\.\w+$/, '');
  return {
    path,
    name: stem,
    stem,
    secs: 30,
    w: size[0],
    h: size[1],
    segs: pieces.map((p, i) => ({ ...p, role: roles[i] ?? 'other', summary: '', keep: true })),
    tagged: true,
  };
}

export function draftText(files, extra = {}) {
  return JSON.stringify({ v: 1, savedAt: '2026-12-12T00:00:00.000Z', product: '', templates: {}, batchDir: '', evidenceNote: '', files, ...extra });
}

let page = null;
export let native = null;

// Sets the page up and runs initRemix (rules and the draft restore included) unless `init` is false.
export async function openRemixPage({ files = {}, disk = {}, asr = {}, init = true } = {}) {
  resetRemix();
  resetSidecarClient();
  resetEnvRow();
  native = {
    files: { ...files },
    disk: { ...disk }, // path -> [w, h, secs]
    asr: { ...asr }, // path -> segments
    check: { verdict: 'PASS', highRisk: 0, unknown: 0 },
    dirs: {}, // folder rel -> names of its sub-folders (compose adds a batch's "delivery")
    spawns: [],
    writes: [],
    dialogs: [],
    replies: [],
    prompts: [],
    alerts: [],
    events: [],
    script: null, // (args) -> records, a promise of records, or undefined for the default
    // with `slot` set the fake holds the native side's one run slot: a start while a run has not
    // exited is refused with the native busy text, and each run closes with its exit record
    slot: false,
    live: 0,
    opened: [], // paths handed to open_external
  };
  let pid = 700;
  page = openPage({
    handlers: {
      'plugin:dialog|open': (args) => {
        native.dialogArgs = args;
        return native.dialogs.shift() ?? null;
      },
      clip_read: ({ rel }) => {
        const v = native.files[rel];
        if (v instanceof Error) throw v.message;
        return v ?? null;
      },
      clip_write: ({ rel, content }) => {
        const w = native.onWrite ? native.onWrite(rel, content) : undefined;
        return Promise.resolve(w).then(() => {
          native.writes.push({ rel, content });
          native.files[rel] = content;
          return '/data/clip/' + rel;
        });
      },
      clip_root: () => '/data/clip',
      clip_list_dirs: ({ rel }) => (native.dirs[rel] ?? []).map((name) => ({ mtimeMs: 0, name })),
      env_probe: () => ({ components: {} }),
      clip_spawn: (req) => {
        if (native.slot && native.live > 0) throw NATIVE_BUSY_TEXT;
        native.spawns.push(req.args);
        const p = String(++pid);
        const own = native.script ? native.script(req.args) : undefined;
        if (native.slot) native.live++;
        Promise.resolve(own === undefined ? defaultScript(req.args) : own).then((records) => {
          for (const r of records) page.bridge.emit('clip-log', [p, JSON.stringify(r)]);
          if (!native.slot) return;
          native.live--;
          page.bridge.emit('clip-log', [p, JSON.stringify({ t: 'exit', code: 0 })]);
        });
        return p;
      },
      open_external: ({ url }) => {
        native.opened.push(url);
        return null;
      },
    },
  });
  bindModalKeys(page.document);
  page.window.alert = (t) => native.alerts.push(['window', t]);
  globalThis.window.alert = page.window.alert;
  const host = {
    openModal,
    closeModal,
    showAlert: (text, kind) => native.alerts.push([kind, text]),
    logEvent: (name, fields) => native.events.push([name, fields]),
    callLLMStream: async (prompt, opts) => {
      native.prompts.push([prompt, opts]);
      const r = native.replies.shift();
      if (r instanceof Error) throw r;
      return typeof r === 'function' ? r(prompt, opts) : r;
    },
  };
  if (init) {
    await initRemix(host);
    await flush();
  }
  return { page, host, native, state: remixState };
}

export function closeRemixPage() {
  closePage();
  page = null;
}

const done = (result) => [{ t: 'done', result }];
const fail = (msg) => [{ t: 'error', msg }];

function defaultScript(args) {
  const [kind, sub] = args;
  if (kind === 'open') return done({});
  if (sub === 'probe') {
    const paths = args.slice(3);
    const files = [];
    for (const p of paths) {
      const d = native.disk[p];
      if (!d) return fail('文件不存在：' + p);
      files.push({ src: p, stem: p.replace(/^.*\//, '').replace(/\.\w+$/, ''), durationSec: d[2], width: d[0], height: d[1] });
    }
    return [{ t: 'stage', pct: 1, msg: '探测完成' }, ...done({ files })];
  }
  if (sub === 'asr') {
    const src = args[args.indexOf('--src') + 1];
    return [{ t: 'stage', msg: '转写中 50%' }, ...done({ files: [{ src, stem: 'x', segments: native.asr[src] ?? [] }] })];
  }
  if (sub === 'compose') {
    const last = native.writes.filter((w) => w.rel.endsWith('/plan.json')).at(-1);
    const plan = JSON.parse(last?.content ?? '{"variants":[]}');
    const batch = args[args.indexOf('--out') + 1].split('/').at(-2);
    native.dirs[batch] = ['delivery'];
    return [{ t: 'stage', msg: '渲染第 1 条' }, { t: 'log', msg: '已出片' }, ...done({ count: plan.variants.length })];
  }
  if (sub === 'check') return native.check instanceof Error ? fail(native.check.message) : done(native.check);
  return fail('unknown');
}

export const $ = (id) => page.document.getElementById(id);
export const text = (id) => $(id)?.textContent ?? null;
export function press(label) {
  const b = [...$('mdlRemix').querySelectorAll('button')].find((x) => x.textContent === label);
  if (!b) throw new Error(`no button "${label}"`);
  b.click();
  return b;
}
export function type(node, value, event = 'input') {
  node.value = value;
  node.dispatchEvent(new page.window.Event(event, { bubbles: true }));
}
export function tick(node, checked) {
  node.checked = checked;
  node.dispatchEvent(new page.window.Event('change', { bubbles: true }));
}
export const events = (name) => native.events.filter(([n]) => n === name).map(([, f]) => f);
export const errAlerts = () => native.alerts.filter(([k]) => k === 'err').map(([, t]) => t);
export const drafts = () => native.writes.filter((w) => w.rel === 'remix/draft.json').map((w) => JSON.parse(w.content));
export const stepper = () => [...$('rzStepper').children].map((b) => [b.textContent, b.className, b.title]);

// The remix draft (remix/draft.json in the clip folder): saved on every change, one write after the
// other in call order, and restored at start with a fresh probe of every restored file.
import { invoke } from '../bridge.js';
import {
  remix,
  remixState,
  DRAFT_REL,
  DRAFT_DEBOUNCE_MS,
  RETRY_WAITS_MS,
  draftDocument,
  readDraft,
  probeOutcome,
  takeProbe,
  clearRemixPlan,
  causeText,
  logRemix,
  alertRemix,
} from './state.js';

let chain = Promise.resolve();
let timer = null;
// how the restore waits between retries; tests may replace it
let wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function resetDraft() {
  chain = Promise.resolve();
  if (timer !== null) clearTimeout(timer);
  timer = null;
  wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
}

// Writes the state as it is now, after every earlier write has ended. Never rejects.
export function saveRemixDraft() {
  const content = JSON.stringify(draftDocument(remixState), null, 1);
  chain = chain.then(() =>
    Promise.resolve()
      .then(() => invoke('clip_write', { rel: DRAFT_REL, content }))
      .then(
        () => undefined,
        (e) => logRemix('remix_draft_save_fail', { err: causeText(e).slice(0, 200) }),
      ),
  );
  return chain;
}

// A save 600 ms after the last call (typing and piece edits).
export function scheduleDraftSave() {
  if (timer !== null) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    saveRemixDraft();
  }, DRAFT_DEBOUNCE_MS);
}

// Reads the draft, takes it over and probes its files again. Never rejects.
export async function restoreRemixDraft() {
  let doc;
  try {
    const text = await invoke('clip_read', { rel: DRAFT_REL });
    if (text === null || text === undefined || text === '') return;
    doc = JSON.parse(String(text));
  } catch (e) {
    logRemix('remix_draft_load_fail', { err: causeText(e).slice(0, 200) });
    return;
  }
  const draft = readDraft(doc);
  const s = remixState;
  // material the user added while the draft was being read is not replaced by it
  if (!draft || s.busy || s.files.length > 0) return;
  s.files = draft.files;
  s.product = draft.product;
  s.evidenceNote = draft.evidenceNote;
  s.batchDir = draft.batchDir;
  s.templates = draft.templates;
  s.step = draft.step;
  s.restored = draft.restored;
  s.restoredDropped = 0;
  remix.render();
  await reprobe([...draft.files]);
}

async function probe(paths) {
  return remix.runSidecar(['remix', 'probe', '--src', ...paths]);
}

async function reprobe(files) {
  const s = remixState;
  if (files.length === 0) return;
  try {
    const result = await probe(files.map((f) => f.path));
    const found = Array.isArray(result?.files) ? result.files : [];
    for (const f of files) {
      const r = found.find((x) => x && x.src === f.path);
      if (r) takeProbe(f, r);
    }
    await saveRemixDraft();
    remix.render();
    return;
  } catch {
    // one by one below
  }
  const removed = [];
  for (const f of files) {
    if (s.busy) break;
    let outcome = 'retry';
    for (let attempt = 0; attempt <= RETRY_WAITS_MS.length; attempt++) {
      if (attempt > 0) {
        await wait(RETRY_WAITS_MS[attempt - 1]);
        if (s.busy) break;
      }
      let result;
      let error;
      try {
        result = await probe([f.path]);
      } catch (e) {
        error = e;
      }
      outcome = probeOutcome(result, error);
      if (outcome === 'ok') takeProbe(f, result.files[0]);
      if (outcome !== 'retry') break;
    }
    if (outcome === 'bad') removed.push(f);
    else if (outcome === 'retry') logRemix('remix_draft_probe_unverified', { path: f.path.slice(-80) });
  }
  if (removed.length > 0) {
    s.files = s.files.filter((f) => !removed.includes(f));
    s.restoredDropped = removed.length;
    // a plan made meanwhile may hold pieces of a removed file: it goes, as on a manual remove
    clearRemixPlan(s);
    if (s.files.length === 0) {
      s.restored = null;
      s.step = 1;
    }
    remix.render();
    alertRemix(`上次草稿有 ${removed.length} 条素材源文件已不在，已自动移除`);
  } else {
    remix.render();
  }
  await saveRemixDraft();
}

// For tests: how the restore waits between retries.
export function setDraftWait(fn) {
  wait = fn;
}

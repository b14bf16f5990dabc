// Step 3 of the remix workbench: planning the variants, rendering them (identification, the plan
// file, compose and the similarity check) and opening the delivery folder.
import { invoke } from '../bridge.js';
import { freshBatchName } from '../core/records.js';
import { joinPath, pathSeparator } from '../clip/state.js';
import { NATIVE_BUSY_TEXT } from '../sidecar/run_client.js';
import { buildRemixIdentityInput, identifyMaterial, fallbackIdentity } from '../clip/identity.js';
import { fileNameFromIdentity } from '../clip/naming.js';
import { planRemixVariants, applyHookExclusivity } from './plan.js';
import {
  remix,
  remixState,
  TEXTS,
  templatesTakingPart,
  remixPlanDocument,
  checkText,
  composeText,
  causeText,
  clipDirPath,
  logRemix,
  alertRemix,
} from './state.js';
import { saveRemixDraft } from './draft.js';

export function setRenderStatus(text) {
  remix.progress.render = text;
  remix.showStatus?.('render');
}

// The button "生成变体预览".
export function planRemix() {
  const s = remixState;
  // a render holds the plan it started with
  if (s.busy) {
    alertRemix(TEXTS.busy);
    return false;
  }
  const templates = templatesTakingPart(s);
  if (templates.length === 0) {
    alertRemix(TEXTS.noTemplate);
    return false;
  }
  const material = s.files.filter((f) => Array.isArray(f.segs));
  const variants = planRemixVariants(material, s.product.trim(), templates);
  if (!Array.isArray(variants) || variants.length === 0) {
    alertRemix(TEXTS.noVariant);
    return false;
  }
  const { kept, dropped } = applyHookExclusivity(variants, material);
  if (kept.length === 0) {
    alertRemix(TEXTS.allDropped);
    return false;
  }
  s.planned = kept;
  s.hookDropped = dropped.length;
  if (dropped.length > 0) logRemix('remix_hook_dedup', { dropped: dropped.map((d) => d.id) });
  remix.render();
  return true;
}

// The files as the identification reads them: each path with its pieces.
function identityFiles(files) {
  return files.map((f) => ({ path: f.path, segments: Array.isArray(f.segs) ? f.segs : [] }));
}

export async function renderRemixVariants() {
  const s = remixState;
  if (s.busy) {
    alertRemix(TEXTS.busy);
    return;
  }
  if (s.planned.length === 0) {
    alertRemix(TEXTS.noPlan);
    return;
  }
  if (!s.authed) {
    alertRemix(TEXTS.noAuth);
    return;
  }
  // the render takes hold of the plan as it is now: what happens on the screen meanwhile (a
  // removed file clearing the plan, the evidence note typed on) does not reach this batch
  const variants = s.planned;
  const hookDropped = s.hookDropped;
  const evidenceNote = s.evidenceNote;
  const files = identityFiles(s.files);
  const refs = s.files.map((f) => f.path);
  s.busy = true;
  remix.render();
  setRenderStatus(TEXTS.writingPlan);
  try {
    // a folder of its own that holds nothing yet; it becomes the workbench's batch folder (the one
    // "打开目录" opens) only once compose delivered into it
    const batch = await freshBatchName('remix');
    const root = await clipDirPath(invoke);
    let kb = '';
    try {
      const text = await invoke('clip_read', { rel: 'merchant_kb.md' });
      if (typeof text === 'string') kb = text;
    } catch {
      // no knowledge text
    }
    const date = new Date();
    const call = (prompt, options) => remix.host.callLLMStream(prompt, options);
    for (let i = 1; i <= variants.length; i++) {
      const v = variants[i - 1];
      setRenderStatus(`识别第 ${i}/${variants.length} 条的产品和内容…`);
      const input = buildRemixIdentityInput(v, files, kb);
      let identity;
      try {
        identity = await identifyMaterial(input, call);
      } catch (e) {
        identity = fallbackIdentity(input, causeText(e).slice(0, 160));
      }
      v.identity = identity;
      v.file = fileNameFromIdentity(identity, i, date);
      v.name = v.file.replace(/\.mp4$/, '');
    }
    const plan = remixPlanDocument({ variants, hookDropped, evidenceNote });
    await invoke('clip_write', { rel: `${batch}/plan.json`, content: JSON.stringify(plan, null, 1) });
    const folder = joinPath(root, batch);
    const delivery = joinPath(folder, 'delivery');
    const composed = await remix.runSidecar(['remix', 'compose', '--plan', joinPath(folder, 'plan.json'), '--out', delivery], {
      onStage: (r) => setRenderStatus(r && r.msg ? String(r.msg) : TEXTS.renderStage),
      onLog: (r) => {
        if (r && r.msg) setRenderStatus(String(r.msg));
      },
    });
    s.batchDir = batch;
    let tail;
    try {
      const checked = await remix.runSidecar(['remix', 'check', '--delivery', delivery, '--refs', ...refs], {
        onStage: (r) => {
          if (r && r.msg) setRenderStatus(String(r.msg));
        },
      });
      tail = checkText(checked);
    } catch (e) {
      tail = checkText(undefined, e);
    }
    const count = Number(composed?.count) || 0;
    s.note.render = `出片完成：${count} 条在 ${batch}${pathSeparator(root)}delivery` + composeText(composed) + tail;
    logRemix('remix_compose_done', { count, batch, basis: plan.selection_basis, hookDropped });
  } catch (e) {
    s.note.render = '';
    const cause = causeText(e);
    logRemix('remix_render_fail', { err: cause.slice(0, 200) });
    alertRemix(TEXTS.renderFailed + cause);
  } finally {
    s.busy = false;
    remix.progress.render = '';
    remix.render();
    saveRemixDraft();
  }
}

// Whether the batch folder holds a delivery folder (a render wrote into it); a failed listing
// leaves the answer to the sidecar's open.
async function hasDelivery(batch) {
  try {
    const dirs = await invoke('clip_list_dirs', { rel: batch });
    return Array.isArray(dirs) && dirs.some((d) => d && d.name === 'delivery');
  } catch {
    return true;
  }
}

// The button "打开目录": the delivery folder of the last render that delivered (a failed or
// running render leaves the batch folder where it was). The batch folder of a split exists before
// any render: only a folder a render has written into is opened. While another task holds the
// sidecar, the folder is opened without it.
export async function openRemixDelivery() {
  const batch = remixState.batchDir;
  if (!batch || !(await hasDelivery(batch))) {
    alertRemix(TEXTS.noBatch);
    return;
  }
  try {
    const root = await clipDirPath(invoke);
    const path = joinPath(joinPath(root, batch), 'delivery');
    try {
      await remix.runSidecar(['open', '--path', path]);
    } catch (e) {
      if (causeText(e) !== NATIVE_BUSY_TEXT) throw e;
      await invoke('open_external', { url: path });
    }
  } catch (e) {
    alertRemix(causeText(e));
  }
}

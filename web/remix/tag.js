// Step 2 of the remix workbench: every file is split into sentence-level pieces by the sidecar's
// speech recognition and each piece is tagged with one role of the selling-point tree by the model.
import { invoke } from '../bridge.js';
import { freshBatchName } from '../core/records.js';
import { joinPath } from '../clip/state.js';
import {
  remix,
  remixState,
  TEXTS,
  REMIX_TAG_PROMPT,
  tagUserText,
  readTagReply,
  untaggedPiece,
  clearRemixPlan,
  causeText,
  clipDirPath,
  logRemix,
  alertRemix,
} from './state.js';
import { saveRemixDraft } from './draft.js';

// Shows a progress text in step 2's status line.
export function setTagStatus(text) {
  remix.progress.tag = text;
  remix.showStatus?.('tag');
}

// Tags one file's pieces; answers whether the reply could be read, or null when the seller edited
// the file by hand while the call was out (the hand work stands). A failed model call rejects.
export async function tagPieces(file, product = remixState.product) {
  const pieces = Array.isArray(file.segs) ? file.segs : [];
  const reply = await remix.host.callLLMStream(tagUserText(product, pieces), { system: REMIX_TAG_PROMPT });
  if (file.edited) return null;
  const read = readTagReply(reply, pieces.length);
  if (!read.ok) {
    for (const p of pieces) untaggedPiece(p);
    return false;
  }
  read.items.forEach((item, k) => {
    pieces[k].role = item.role;
    pieces[k].summary = item.summary;
    pieces[k].keep = item.keep;
  });
  return true;
}

export async function splitAndTag() {
  const s = remixState;
  if (s.busy) {
    alertRemix(TEXTS.busy);
    return;
  }
  if (s.files.length === 0) {
    alertRemix(TEXTS.tagNoFiles);
    return;
  }
  s.busy = true;
  setTagStatus(TEXTS.tagRunning);
  remix.render();
  try {
    if (!s.batchDir) {
      const name = await freshBatchName('remix');
      if (!s.batchDir) s.batchDir = name;
    }
    const files = [...s.files];
    const notes = [];
    for (const f of files) {
      if (f.segs !== null && f.segs !== undefined) continue;
      const root = await clipDirPath(invoke);
      const result = await remix.runSidecar(['remix', 'asr', '--src', f.path, '--out', joinPath(joinPath(root, s.batchDir), 'asr')], {
        onStage: (r) => setTagStatus(r && r.msg ? String(r.msg) : TEXTS.asrStage),
      });
      const first = Array.isArray(result?.files) ? result.files[0] : undefined;
      if (!first) throw new Error(TEXTS.noAsrFile);
      const segments = Array.isArray(first.segments) ? first.segments : [];
      f.segs = segments.map((g) => ({
        start: Number(g?.start) || 0,
        end: Number(g?.end) || 0,
        text: String(g?.text ?? ''),
        role: 'other',
        summary: '',
        keep: true,
      }));
      // a video without sound comes back with no pieces and the script's note
      if (typeof first.note === 'string' && first.note) notes.push(`${f.name}：${first.note}`);
      clearRemixPlan(s);
      logRemix('remix_asr_done', { stem: f.stem, segs: f.segs.length });
      // each file done is kept at once: a restart in the middle of the batch keeps it
      saveRemixDraft();
    }
    let ok = 0;
    let fail = 0;
    let told = false;
    for (const f of files) {
      if (f.tagged) {
        ok++;
        continue;
      }
      // a video without sound has no pieces: there is nothing to ask the model about; roles and
      // keep marks the seller set by hand are never replaced by the model's
      if (!Array.isArray(f.segs) || f.segs.length === 0 || f.edited) continue;
      let good;
      try {
        good = await tagPieces(f);
        if (good === null) continue;
        f.tagged = true;
      } catch (e) {
        // one file's failed call ends only that file's tagging: its pieces stay as they are, it
        // counts as a failure and stays untagged, so a later run asks again; the cause (quota,
        // key, network, refusal) is told once per batch
        good = false;
        const cause = causeText(e);
        logRemix('remix_tag_fail', { err: cause.slice(0, 200) });
        if (!told) alertRemix(TEXTS.tagFailed + cause);
        told = true;
      }
      clearRemixPlan(s);
      if (good) ok++;
      else fail++;
      logRemix('remix_tag_done', { stem: f.stem, ok: good });
      saveRemixDraft();
    }
    let text = `完成：ASR ${files.length} 条，AI 打标成功 ${ok} 条`;
    if (fail > 0) text += `、失败 ${fail} 条（已全量保留，可手动改标签）`;
    if (notes.length > 0) text += `；${notes.join('；')}`;
    s.note.tag = text;
    logRemix('remix_tag_batch_done', { files: files.length, fail });
  } catch (e) {
    s.note.tag = '';
    const cause = causeText(e);
    logRemix('remix_tag_fail', { err: cause.slice(0, 200) });
    alertRemix(TEXTS.tagFailed + cause);
  } finally {
    s.busy = false;
    remix.progress.tag = '';
    remix.render();
    saveRemixDraft();
  }
}

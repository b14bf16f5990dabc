// Step 1's transcription: the sidecar's speech engine turns the recording into timed sentences,
// corrected with the glossary. A new transcript equal to the last one keeps every result; a changed
// one replaces them only once the user chose to, optionally archiving the old edit list first.
import { invoke } from '../bridge.js';
import { byId } from '../core/dom.js';
import { showEnvRow } from '../sidecar/env_row.js';
import { clip, applyTranscript, transcriptSignature, logClip, alertClip, mss, ONE_CLICK_LABEL } from './state.js';
import { startTask, updateTask, finishTask, taskAlive, isBusy, runTaskSidecar } from './tasks.js';
import { effectiveGlossary, renderGlossaryBox } from './glossary.js';

export const BUSY_TEXT = '有任务在跑，稍等';
export const NO_SOURCE_TEXT = '先选择录屏文件';
export const STOPPED_TEXT = `已停止——没转完不留缓存，点「${ONE_CLICK_LABEL}」重新开始；旧候选和成片没动`;
// A stopped run over an earlier transcript: that transcript stays, and the way to start again is
// the button beside it.
export const STOPPED_RETRANSCRIBE_TEXT = '已停止——没转完不留缓存，点「重新转写」重新开始；旧候选和成片没动';
export const KEPT_TEXT = '已保留上一版结果——新字幕没有套用（磁盘上的批次目录一直都在，「继续以前的批次」能找回）';
export const VIA_LABELS = Object.freeze({ cache: '命中转写缓存', 'sherpa-onnx': '本地引擎', 'marlune-cdp': 'Marlune 引擎' });
export const CONFIRM_LEAD = '这次转写出来的字幕和上次不一样。套用新字幕会让下面这些旧结果不再属于当前这批：';
export const CONFIRM_NOTE = '旧文件不会删，磁盘上的批次目录一直都在，「继续以前的批次」能找回；手改的字幕需要重做。';
export const CONFIRM_CHOICES = Object.freeze([
  ['proceed', '套用新字幕（作废旧结果）'],
  ['archive', '留一版旧的再套用'],
  ['cancel', '保留旧结果，先不套用'],
]);

export function degenerateText(durationSec) {
  return `这次只拿到 0 段字幕（${mss(durationSec)}）——素材可能整段静音、识别引擎异常或缓存坏了。旧字幕/候选/成片**没有动**，换引擎或换素材再试`;
}

function errorMessage(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e);
}

function setStatus(text, kind = '') {
  const line = byId('clipTStatus');
  if (!line) {
    if (text) alertClip(text, kind === 'ok' ? 'ok' : kind === 'err' ? 'err' : 'info');
    return;
  }
  line.textContent = text;
  line.className = 'cl-status' + (kind ? ` ${kind}` : '');
}

function setRetranscribeEnabled(enabled) {
  const b = byId('clipRetranscribe');
  if (b) b.disabled = !enabled;
}

// The fold "品牌热词（转写时自动纠错）" with its table below, closed at first.
export function renderGlossaryFold(doc = document) {
  const wrap = doc.createElement('div');
  const row = doc.createElement('div');
  row.className = 'cl-fold-row';
  const toggle = doc.createElement('button');
  toggle.type = 'button';
  toggle.className = 'cl-fold';
  toggle.id = 'clipGlossToggle';
  toggle.textContent = '品牌热词（转写时自动纠错）';
  const box = doc.createElement('div');
  box.id = 'clipGlossBox';
  box.className = 'cl-gloss hidden';
  toggle.addEventListener('click', () => {
    if (box.classList.contains('hidden')) {
      renderGlossaryBox(box);
      box.classList.remove('hidden');
    } else box.classList.add('hidden');
  });
  row.appendChild(toggle);
  wrap.append(row, box);
  return wrap;
}

// What a changed transcript would take away.
export function lostResults(s) {
  return {
    videos: s.videos.length,
    outputs: s.outputs.length,
    edited: s.videos.filter((v) => v && v.edited).length,
  };
}

// The open question about a changed transcript: {lost, resolve, panel}, or null. It belongs to the
// running transcription, not to the step body: a redraw of the body puts the panel back, and a
// stop of the task answers it as "cancel".
let pending = null;

function buildConfirmPanel(doc, lost) {
  const panel = doc.createElement('div');
  panel.className = 'cl-confirm';
  panel.id = 'clipConfirm';
  const lead = doc.createElement('div');
  lead.className = 'lead';
  lead.textContent = CONFIRM_LEAD;
  const parts = [];
  if (lost.videos) parts.push(`· ${lost.videos} 条剪辑单`);
  if (lost.outputs) parts.push(` · ${lost.outputs} 条已出成片`);
  if (lost.edited) parts.push(` · ${lost.edited} 条含你手改的字幕/标题`);
  const what = doc.createElement('div');
  what.textContent = parts.join('');
  const note = doc.createElement('div');
  note.className = 'cl-dim';
  note.textContent = CONFIRM_NOTE;
  const row = doc.createElement('div');
  row.className = 'cl-row';
  for (const [choice, label] of CONFIRM_CHOICES) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = choice === 'proceed' ? 'btn small danger' : 'btn ghost small';
    b.dataset.choice = choice;
    b.textContent = label;
    b.addEventListener('click', () => answerConfirmation(choice));
    row.appendChild(b);
  }
  panel.append(lead, what, note, row);
  return panel;
}

// Answers the open question (if any) and takes its panel away; answers whether there was one.
export function answerConfirmation(choice) {
  const open = pending;
  if (!open) return false;
  pending = null;
  if (open.panel) open.panel.remove();
  open.resolve(choice);
  return true;
}

// Puts the open question's panel after the transcription status line, or at the end of the step
// body; the workbench calls it after every draw of the body. Without either place it is answered
// as "cancel".
export function placeConfirmation() {
  const open = pending;
  if (!open) return;
  const status = byId('clipTStatus');
  const body = byId('clBody');
  if (!status && !body) {
    answerConfirmation('cancel');
    return;
  }
  if (!open.panel) open.panel = buildConfirmPanel((status || body).ownerDocument, open.lost);
  if (status) status.insertAdjacentElement('afterend', open.panel);
  else body.appendChild(open.panel);
}

// For tests.
export function resetConfirmation() {
  pending = null;
}

// Asks whether to apply a changed transcript: "proceed", "archive" or "cancel". Without a place for
// the panel the answer is "proceed".
export function confirmInvalidation(lost) {
  if (!byId('clipTStatus') && !byId('clBody')) return Promise.resolve('proceed');
  answerConfirmation('cancel');
  return new Promise((resolve) => {
    pending = { lost, resolve, panel: null };
    placeConfirmation();
  });
}

async function archiveEditList(s) {
  const dir = s.batchDir || 'VK-unknown';
  const file = `edit_list.prev-${Date.now()}.json`;
  const doc = {
    archivedAt: new Date().toISOString(),
    reason: 'transcript_changed',
    product: s.product,
    videos: s.videos,
    pieces: s.pieces,
    captions: s.captions,
    cards: s.cards,
    outputs: s.outputs,
  };
  try {
    await invoke('clip_write', { rel: `${dir}/${file}`, content: JSON.stringify(doc, null, 1) });
    logClip('clip_invalidate_archived', { file, videos: s.videos.length });
  } catch (e) {
    logClip('clip_invalidate_archive_failed', { err: errorMessage(e).slice(0, 160) });
  }
}

// Transcribes the source; answers whether a transcript is in place afterwards (new or unchanged).
// `auto`: called by the one-click chain, which shows no busy refusal.
export async function transcribeSource(auto = false) {
  if (isBusy()) {
    if (!auto) alertClip(BUSY_TEXT, 'err');
    return false;
  }
  const s = clip.S;
  if (!s.srcPath) {
    alertClip(NO_SOURCE_TEXT, 'err');
    return false;
  }
  // a stop while the changed transcript waits for the user's answer keeps the old results
  const task = startTask('sidecar', `转写中（${s.engine === 'sensevoice' ? '快速' : '均衡'}档）`, '首次要跑本地模型，15 分钟录屏约几分钟', () =>
    answerConfirmation('cancel'),
  );
  setRetranscribeEnabled(false);
  const started = Date.now();
  try {
    const glossaryPath = await invoke('clip_write', {
      rel: '_glossary.json',
      content: JSON.stringify(effectiveGlossary(), null, 1),
    });
    const result = await runTaskSidecar(
      task,
      ['transcribe', '--src', s.srcPath, '--engine', s.engine, '--glossary', String(glossaryPath)],
      { onStage: (r) => updateTask(task, { pct: r.pct, msg: r.msg }) },
    );
    if (!taskAlive(task)) throw Object.assign(new Error('stopped'), { aborted: true });
    const r = result && typeof result === 'object' ? result : {};
    const segments = Array.isArray(r.segments) ? r.segments : [];
    const count = r.segmentCount !== undefined && r.segmentCount !== null ? Number(r.segmentCount) || 0 : segments.length;
    if (segments.length === 0 || count === 0) {
      logClip('clip_transcribe_degenerate', { segmentCount: count, via: r.via });
      throw new Error(degenerateText(r.durationSec));
    }
    const signature = transcriptSignature(segments);
    if (s.transcriptSig !== '' && signature === s.transcriptSig) {
      finishTask(task);
      setStatus(`转写完成：${count} 段（${mss(r.durationSec)}）· 内容与上次一致——候选/剪辑单/成片都还在，不用重做`, 'ok');
      logClip('clip_transcribed_same', { segments: count });
      return true;
    }
    const lost = lostResults(s);
    const anyLost = lost.videos > 0 || lost.outputs > 0 || lost.edited > 0;
    const choice = anyLost ? await confirmInvalidation(lost) : 'proceed';
    if (choice === 'cancel') {
      finishTask(task);
      setStatus(KEPT_TEXT);
      logClip('clip_transcript_invalidate_cancelled', lost);
      return false;
    }
    if (choice === 'archive') await archiveEditList(s);
    applyTranscript(s, segments, r.durationSec, signature);
    finishTask(task);
    let text = `转写完成：${count} 段（${mss(r.durationSec)}）· 纠错 ${Number(r.glossaryFixed) || 0} 处 · 用时 ${Math.round((Date.now() - started) / 1000)}s`;
    const via = VIA_LABELS[r.via];
    if (via) text += ` · ${via}`;
    if (anyLost) {
      const what = lost.outputs > 0 ? `${lost.outputs} 条成片` : `${lost.videos} 条剪辑`;
      text += ` · 旧候选/剪辑单/成片已作废（${what}，批次目录还在，「继续以前的批次」能找回）· 手改字幕需要重做`;
    }
    clip.ui.redraw();
    setStatus(text, anyLost ? '' : 'ok');
    logClip('clip_transcribed', { via: r.via, segments: count, invalidated: anyLost });
    return true;
  } catch (e) {
    const stopped = (e && e.aborted === true) || task.prog.stopped;
    finishTask(task);
    if (stopped) {
      setStatus(s.transcript.length === 0 ? STOPPED_TEXT : STOPPED_RETRANSCRIBE_TEXT);
      logClip('clip_transcribe_stopped', {});
    } else {
      const text = errorMessage(e);
      logClip('clip_transcribe_failed', { err: text.slice(0, 200), src: s.srcPath.slice(0, 80), engine: s.engine });
      setStatus(text, 'err');
      const row = byId('clipEnvRow');
      if (row) showEnvRow(row, { refresh: true }).catch(() => {});
    }
    return false;
  } finally {
    setRetranscribeEnabled(true);
  }
}

// Step 3 of the clip workbench: names every video after its product and content, writes the edit
// list and the batch's source-identity record, has the sidecar render the clips and shows what
// was delivered. Everything it needs of the workbench comes in `wb`:
//   state, call(prompt, options), runSidecar(args, options), invoke(name, args), clipDir
//   isBusy(), goStep(n), fixBatchDir(), setRenderButton(disabled, label)
//   startTask(kind, msg, hint, onAbort), updateTask(task, {msg, pct}), finishTask(task), taskAlive(task)
//   showAlert(text, kind), setStatus(text, kind), setErrorActions(actions), showDeliveries(view), logEvent, journalLog
//   chainOn(), endChain(reason), now() (optional, ms)
//   redrawVideos(), refreshVideos() (names and product lines only; optional),
//   onScreen() (whether step 3 of this state is what the seller sees)
import { errorText } from '../core/errors.js';
import { ABORTED_MESSAGE } from '../sidecar/run_client.js';
import { BUSY_TEXT, joinPath } from './detect.js';
import { buildIdentityInput, identifyMaterial, videoContentKey } from './identity.js';
import { nameFromIdentity, fileNameFromIdentity } from './naming.js';
import { buildProductTimeline, timelineForVideo } from './timeline.js';
import { stampVideos, editListJson, recordBuildManifest, tagOutputs, currentOutputs, reconcileOutputs, videosWithoutOutput, freeFileName } from './editing.js';

export const EMPTY_LIST_TEXT = '剪辑单是空的——已带你回到候选区，点「采纳」后再渲染';
export const STOPPED_TEXT = '已停止——剪辑单还在，点「重新渲染」接着来；上一版成片没动';
export const RENDER_HINT = '进到这一步就自动开始渲染；想换热词/候选，回上一步改完点「重新渲染」';
// The hint after a render that failed or was stopped: entering the step starts nothing.
export const RENDER_HELD_HINT = '上次出片没走完，进这一步不会自己再渲染：点「重试」或左边的按钮再出；想换热词/候选，回上一步改完再出';
export const SIDECAR_BUSY_OPEN_TEXT = '转写/渲染正在跑，等它完成再打开目录';
export const LOG_KEEP = 6;

// The notice for a render that failed while the seller was elsewhere.
export function failedNotice(text) {
  return `出片没成：${text}——回第 3 步「出片」可点「重试」`;
}

const renderLabel = (S) => (currentOutputs(S).length ? '重新渲染' : '渲染成片');
export const renderButtonLabel = renderLabel;

// The key a product timeline is built for, in one fixed key order.
export function timelineKey(S) {
  return JSON.stringify({ version: 1, source: S.srcPath, signature: S.transcriptSig });
}

// The key of a video's identification input, in one fixed key order.
export function identityInputKey(input, inherited, title) {
  return JSON.stringify({ version: 4, input, inherited, title });
}

const isAbort = (e) => e?.aborted === true || errorText(e) === ABORTED_MESSAGE;

// The render in progress: the state it renders and its task. While it runs, its edit list and the
// names it gives belong to it; a visit to step 3 only shows it.
let running = null;

export function renderRunning(S) {
  return !!running && running.state === S;
}

// Renders the edit list of the state; never throws. The render works on the videos, pieces,
// captions and cards the edit list held when it started.
export async function renderBatch(wb) {
  const S = wb.state;
  if (wb.isBusy()) {
    wb.showAlert(BUSY_TEXT, 'err');
    return false;
  }
  if (!S.videos || !S.videos.length) {
    wb.showAlert(EMPTY_LIST_TEXT, 'err');
    wb.goStep(2);
    return false;
  }
  const own = { videos: [...S.videos], pieces: S.pieces, captions: S.captions, cards: S.cards };
  const list = () => ({ ...S, ...own });
  // files a render of this batch delivered before: those keep their names
  const deliveredFiles = new Set((S.outputs || []).map((o) => o && o.file));
  wb.setRenderButton(true, renderLabel(S));
  const abort = new AbortController();
  let stopped = false;
  const task = wb.startTask('sidecar', '准备剪辑单…', '每条约 1–2 分钟', () => {
    stopped = true;
    abort.abort();
  });
  const isStopped = () => stopped || !wb.taskAlive(task);
  const mine = { state: S, task };
  running = mine;
  S.renderOutcome = null;
  wb.setStatus('', '');
  wb.setErrorActions([]);
  const now = () => (typeof wb.now === 'function' ? wb.now() : Date.now());
  let batch = S.batchDir;
  let batchPath = '';
  const logs = [];
  let ended = false;
  try {
    await wb.fixBatchDir(S);
    batch = S.batchDir;
    const deliveredBefore = (S.resumedBatch && S.resumedDelivered > 0) || (S.batchMeta?.deliveries ?? 0) > 0;
    if (Array.isArray(S.transcript) && S.transcript.length && S.transcriptSig && S.productTimelineKey !== timelineKey(S)) {
      wb.updateTask(task, { msg: '识别整场主讲商品与换品位置…' });
      let timeline = null;
      try {
        timeline = await buildProductTimeline({ source: S.srcPath, signature: S.transcriptSig, transcript: S.transcript, call: wb.call, signal: abort.signal });
      } catch (e) {
        if (isStopped()) throw e;
      }
      S.productTimeline = timeline;
      if (timeline) S.productTimelineKey = timelineKey(S);
    }
    const startDate = new Date(now());
    const n = own.videos.length;
    for (let k = 1; k <= n; k++) {
      if (isStopped()) throw Object.assign(new Error(ABORTED_MESSAGE), { aborted: true });
      const v = own.videos[k - 1];
      wb.updateTask(task, { msg: `识别第 ${k}/${n} 条的产品和内容…` });
      const contentKey = videoContentKey(v, list());
      const id = v.identity;
      // a name the render refuses (an older page let "..." through) is made again
      const named = v.file && !String(v.file).includes('..');
      if (
        S.resumedBatch &&
        named &&
        id?.contentKey === contentKey &&
        (deliveredBefore || (id.summarySource && id.editorialTitle === v.title))
      ) {
        continue;
      }
      const input = buildIdentityInput(v, list());
      const verdict = timelineForVideo(S.productTimeline, v, list());
      const inputKey = identityInputKey(input, verdict, v.title);
      if (named && id?.inputKey === inputKey && !id.reason && id.status !== 'unknown') continue;
      const hint = Array.isArray(verdict?.products) ? verdict.products : [];
      const ask = { ...input, approximateNaming: true, timelineHint: hint };
      const found = await identifyMaterial(ask, wb.call, abort.signal);
      const choice = nameFromIdentity(found, verdict, ask, v.title);
      v.identity = { ...choice, inputKey, contentKey, editorialTitle: v.title };
      v.topic = v.identity.summary ?? v.topic;
      // a delivered clip keeps its name, so the new render replaces its file; any other clip is
      // named after what it shows
      const keepName = named && deliveredBefore && (S.resumedBatch || deliveredFiles.has(v.file));
      if (!keepName) v.file = freeFileName(fileNameFromIdentity(v.identity, k, startDate), new Set(own.videos.filter((x) => x !== v).map((x) => x.file)));
      // the list on screen shows each clip's name and product line as soon as it has them
      redrawOwn(wb, S);
    }
    stampVideos(list());
    await wb.invoke('clip_write', { rel: `${batch}/edit_list.json`, content: editListJson(list()) });
    S.buildManifest = recordBuildManifest(list(), now());
    wb.journalLog(`k_${batch}`, 'edit_list_saved', { batch, videos: own.videos.length });
    if (!S.batchMeta) {
      try {
        const fp = await wb.invoke('clip_src_fingerprint', { path: S.srcPath });
        if (fp && fp.exists) {
          const meta = { v: 1, srcPath: S.srcPath, size: fp.size, mtimeMs: fp.mtimeMs, fp: fp.fp, savedAt: new Date(now()).toISOString(), deliveries: 0 };
          await wb.invoke('clip_write', { rel: `${batch}/batch_meta.json`, content: JSON.stringify(meta, null, 1) });
          S.batchMeta = meta;
        }
      } catch (e) {
        wb.logEvent('clip_meta_failed', { err: errorText(e).slice(0, 120) });
      }
    }
    if (isStopped()) throw Object.assign(new Error(ABORTED_MESSAGE), { aborted: true });
    wb.updateTask(task, { msg: '渲染中' });
    batchPath = joinPath(wb.clipDir, batch);
    const result = await wb.runSidecar(['render', '--batch', batchPath], {
      signal: abort.signal,
      task,
      onStage: (r) => {
        const patch = {};
        if (Number.isFinite(r?.pct)) patch.pct = r.pct;
        if (typeof r?.msg === 'string') patch.msg = r.msg;
        wb.updateTask(task, patch);
      },
      onLog: (r) => {
        if (typeof r?.msg !== 'string') return;
        logs.push(r.msg.slice(0, 140));
        if (logs.length > LOG_KEEP) logs.shift();
      },
    });
    if (isStopped()) throw Object.assign(new Error(ABORTED_MESSAGE), { aborted: true });
    S.outputs = tagOutputs(S, result?.outputs);
    S.skippedRender = { outputs: S.outputs, items: tagOutputs(S, Array.isArray(result?.skipped) ? result.skipped : []) };
    S.deliveryDir = String(result?.deliveryDir ?? '');
    wb.finishTask(task);
    ended = true;
    wb.journalLog(`k_${batch}`, 'delivery_saved', { batch, files: S.outputs.map((o) => o.file) });
    if (S.batchMeta) {
      try {
        S.batchMeta.deliveries = S.outputs.length;
        S.batchMeta.deliveredAt = new Date(now()).toISOString();
        await wb.invoke('clip_write', { rel: `${batch}/batch_meta.json`, content: JSON.stringify(S.batchMeta, null, 1) });
      } catch (e) {
        wb.logEvent('clip_meta_update_failed', { err: errorText(e).slice(0, 120) });
      }
    }
    S.resumedDelivered = 0;
    redrawOwn(wb, S);
    wb.showDeliveries(deliveriesView(S.outputs, S.skippedRender.items));
    wb.logEvent('clip_rendered', { n: S.outputs.length });
    if (wb.chainOn()) {
      wb.endChain('');
      wb.logEvent('clip_autopilot_done', { n: S.outputs.length, batch: String(batch).slice(0, 40) });
    }
    return true;
  } catch (e) {
    if (!ended) wb.finishTask(task);
    if (stopped || isAbort(e)) {
      S.renderOutcome = { kind: 'stopped', text: STOPPED_TEXT, batchPath: '', logs: [] };
      showOutcome(wb, S);
      wb.logEvent('clip_render_stopped', { batch: String(batch).slice(0, 40) });
      if (wb.chainOn()) wb.endChain('render_stopped');
      return false;
    }
    const text = errorText(e);
    wb.logEvent('clip_render_failed', { err: text.slice(0, 200), batch: String(batch).slice(0, 80) });
    if (wb.chainOn()) wb.endChain('render_failed');
    S.renderOutcome = { kind: 'failed', text, batchPath, logs: [...logs] };
    showOutcome(wb, S);
    // a seller on another step (or with the workbench closed) hears of it at once
    if (!onScreen(wb, S)) wb.showAlert(failedNotice(text), 'err');
    return false;
  } finally {
    if (running === mine) running = null;
    wb.setRenderButton(false, renderLabel(S));
  }
}

const onScreen = (wb, S) => wb.state === S && (typeof wb.onScreen === 'function' ? wb.onScreen() : true);

// Puts the names and product lines into the video list when the state rendered is the one on
// screen (an open caption editor stays as it is).
function redrawOwn(wb, S) {
  if (wb.state !== S) return;
  if (typeof wb.refreshVideos === 'function') wb.refreshVideos();
  else if (typeof wb.redrawVideos === 'function') wb.redrawVideos();
}

// The last render's outcome (stopped or failed) on the step's status line and action row; the
// outcome lives in the state, so a return to the step shows it again.
export function showOutcome(wb, S = wb.state) {
  const o = S.renderOutcome;
  if (!o || wb.state !== S) return;
  const retry = { label: '重试', run: () => renderBatch(wb) };
  if (o.kind === 'stopped') {
    wb.setStatus(o.text, '');
    wb.setErrorActions([retry]);
    return;
  }
  wb.setStatus(o.text, 'err');
  const actions = [retry];
  if (o.batchPath) actions.push({ label: '打开批次目录（剪辑单/中间产物在里面）', run: () => openFolder(wb, o.batchPath) });
  if (o.logs.length) actions.push({ text: `最近日志：${o.logs.join(' ｜ ')}` });
  wb.setErrorActions(actions);
}

// Opens a folder through the sidecar; only a busy sidecar is worth a word.
export async function openFolder(wb, path) {
  try {
    await wb.runSidecar(['open', '--path', path], {});
  } catch (e) {
    if (errorText(e).includes('还在跑')) wb.setStatus(SIDECAR_BUSY_OPEN_TEXT, 'err');
  }
}

const mb = (bytes) => `${(Number(bytes || 0) / 1e6).toFixed(1)}MB`;

// What the deliveries panel shows: the status line, one row per output and the closing note.
export function deliveriesView(outputs = [], skipped = []) {
  const outs = Array.isArray(outputs) ? outputs : [];
  const skip = Array.isArray(skipped) ? skipped : [];
  const missing = outs.filter((o) => o.captionMissing);
  const partial = missing.filter((o) => (o.captionMissingReason ? o.captionMissingReason === 'partial' : o.captionFramesOk > 0));
  let status;
  if (skip.length) {
    let text = `已出 ${outs.length} 条，跳过 ${skip.length} 条（未生成画面）：${skip.map((s) => `${s.file} · ${s.reason}`).join('；')}`;
    if (missing.length) text += `。另有 ${missing.length} 条字幕不完整，请先检查。`;
    status = { text, kind: 'err' };
  } else if (missing.length) {
    status = {
      text:
        `出片 ${outs.length} 条，但其中 ${missing.length} 条字幕不完整` +
        (partial.length ? `（${partial.length} 条是部分缺失，下方每行有帧数）` : '（全部没烧上）') +
        '——直接投出去等于没有口播字幕，先看下方提示',
      kind: 'err',
    };
  } else {
    status = { text: `完成 ${outs.length} 条`, kind: 'ok' };
  }
  const rows = outs.map((o) => {
    const parts = [o.durationSec === null || o.durationSec === undefined ? '时长未测得' : `${o.durationSec}秒`, mb(o.sizeBytes)];
    if (o.captionFramesTotal > 0) {
      parts.push(`字幕 ${o.captionFramesOk}/${o.captionFramesTotal}` + (o.captionFramesFailed > 0 ? `（${o.captionFramesFailed} 帧失败）` : ''));
    }
    return { file: o.file, parts, noCaptions: !!o.captionMissing };
  });
  const note = missing.length
    ? '这些成片没有字幕层（字幕帧渲染失败，原因在批次目录的渲染日志里）。先解决字体/渲染问题再点「重新渲染」，别直接拿去投'
    : '成片和字幕在桌面「岚舟成片」的批次文件夹里，改字后重渲染即可，不用重剪';
  return { status, rows, note };
}

// The skipped list to show beside the current outputs: only the one that came with these outputs.
export function skippedForOutputs(S) {
  const sk = S.skippedRender;
  if (!sk || !Array.isArray(sk.outputs) || sk.outputs.length !== (S.outputs || []).length) return [];
  return sk.outputs.every((o, i) => o === S.outputs[i]) ? sk.items || [] : [];
}

// Entering step 3: draw, rebuild or render as the batch's state asks, and drop stale outputs.
export async function enterRenderStep(wb, rebuild) {
  const S = wb.state;
  if (renderRunning(S)) {
    // back to a render that is still running: its videos and names as they are, its progress
    wb.redrawVideos();
    if (S.outputs.length) wb.showDeliveries(deliveriesView(S.outputs, skippedForOutputs(S)));
    return false;
  }
  let start = false;
  if (S.renderOutcome) {
    // the last render was stopped or failed: show it as it ended; only the seller starts another
    wb.redrawVideos();
  } else if (S.resumedBatch) {
    wb.redrawVideos();
    if (S.resumedDelivered > 0) {
      wb.setStatus(`这一批已出过 ${S.resumedDelivered} 条成片。改字后点「重新渲染」会覆盖桌面同名文件；不想动就直接关向导`, '');
    } else start = S.videos.length > 0 && !currentOutputs(S).length;
  } else {
    if (S.videos?.length && currentOutputs(S).length) wb.redrawVideos();
    else rebuild();
    // a clip adopted after the last render has no output yet: the render adds it
    start = S.videos.length > 0 && videosWithoutOutput(S).length > 0;
  }
  const dropped = reconcileOutputs(S);
  if (dropped) {
    wb.logEvent('clip_outputs_stale_dropped', { n: dropped, batch: String(S.batchDir ?? '').slice(0, 40) });
    if (!S.outputs.length) {
      wb.setStatus(
        `上一版的 ${dropped} 条成片与本版剪辑单对不上（剪辑单变了），已标为「不属于这次」；旧文件没删，在桌面「岚舟成片」的批次目录里，点「渲染成片」重出一版`,
        'err',
      );
    }
  }
  if (S.outputs.length) wb.showDeliveries(deliveriesView(S.outputs, skippedForOutputs(S)));
  showOutcome(wb, S);
  if (start) return renderBatch(wb);
  // the one-click chain ends here when there is nothing to render
  if (wb.chainOn()) wb.endChain('nothing_to_render');
  return false;
}

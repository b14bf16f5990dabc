// Clip selection as a flow (step 2 of the clip workbench): asks the model for candidates window by
// window with retries and one narrowing on a time-out, adds the optional vision timeline and
// silence note from the sidecar, merges, snaps and validates the candidates and records the
// outcome on the workbench state. Everything it needs of the workbench comes in `wb`:
//   state                      the ClipState (transcript, mediaDur, kbText, srcPath, srcName, ...)
//   call(prompt, options)      the model gateway's clip binding
//   runSidecar(args, options)  the clip workbench's sidecar runner
//   invoke(name, args)         native commands (clip_root, clip_read, clip_write, clip_src_fingerprint)
//   startTask(kind, msg, hint, onAbort), updateTask(task, {msg, pct}), finishTask(task), taskAlive(task)
//   isBusy()                   picking flag, a task or an edit running
//   setCandidates(list)        the state's candidate setter (clears every result)
//   logEvent(name, fields), showAlert(text, kind)
//   ownKey() -> {apiKey, base} or null     the user's own model key and effective base
//   redraw(), setHint(text), chainOn(), endChain(reason), afterAutoDetect()
//   sleep(ms) (optional, for tests)
import { errorText } from '../core/errors.js';
import { joinPath } from '../core/paths.js';
import { readMmSelect } from '../core/storage.js';
import { KB_CLIP } from '../review/prompts.js';
import { abortedError } from '../sidecar/run_client.js';
import { ONE_CLICK_LABEL } from './state.js';
import {
  splitTranscriptWindows,
  transcriptBudget,
  windowBudget,
  detectTimeout,
  splitWindowHalves,
  selectionPrompt,
  knowledgeNote,
  silenceNoteText,
  cutTimelineToWindow,
  buildSelectionPrompt,
  extractCandidates,
  mergeCandidates,
  normalizeCandidate,
  segmentBounds,
  classifyModelFailure,
  detectFailureText,
  visionCacheName,
  silenceCacheName,
  partialFailureNotice,
  FATAL_KINDS,
  NO_CANDIDATES_TEXT,
  ALL_DROPPED_TEXT,
  QUOTA_LAST_ERROR,
  VISION_KEY_TEXT,
  JSON_ONLY_NOTE,
  MAX_CANDIDATES,
} from './selection.js';

export const BUSY_TEXT = '有任务在跑，稍等';
export const NO_TRANSCRIPT_TEXT = `先回第 1 步选好录屏文件——点「${ONE_CLICK_LABEL}」会自动转写`;
export const SIDECAR_BUSY_WORD = '还在跑';
export const SIDECAR_BUSY_RETRIES = 4;
export const SIDECAR_BUSY_WAIT_MS = 1200;
export const RETRY_WAIT_MS = 1200;
export const ATTEMPTS = 3;

const QUOTA_WORDS = /402|额度已用完|免费额度/i;
const defaultSleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export { joinPath };

// The cached sidecar output of a source is used only while the source still has the fingerprint
// recorded beside it: another recording saved under the same path gets fresh results.
async function sourceFingerprint(wb) {
  try {
    const fp = await wb.invoke('clip_src_fingerprint', { path: wb.state.srcPath });
    return fp && fp.exists && typeof fp.fp === 'string' ? fp.fp : '';
  } catch {
    return '';
  }
}

async function readText(wb, rel) {
  const text = await wb.invoke('clip_read', { rel });
  return typeof text === 'string' ? text : '';
}

async function cacheMatches(wb, folder, fp) {
  if (!fp) return false;
  try {
    const marker = JSON.parse(await readText(wb, `${folder}/source.json`));
    return marker && marker.fp === fp;
  } catch {
    return false;
  }
}

async function markCache(wb, folder, fp) {
  if (!fp) return;
  try {
    await wb.invoke('clip_write', { rel: `${folder}/source.json`, content: JSON.stringify({ fp, srcPath: wb.state.srcPath }, null, 1) });
  } catch {
    // an unmarked cache is only built again next time
  }
}

// A sidecar run retried while the slot is taken by another run.
async function runWhileBusy(wb, args, options, isStopped) {
  const sleep = wb.sleep || defaultSleep;
  for (let a = 0; ; a++) {
    try {
      return await wb.runSidecar(args, options);
    } catch (e) {
      if (a >= SIDECAR_BUSY_RETRIES || isStopped() || !errorText(e).includes(SIDECAR_BUSY_WORD)) throw e;
    }
    await sleep(SIDECAR_BUSY_WAIT_MS);
  }
}

// Progress of the vision run, from a stage or log record.
export function visionProgress(record) {
  let p = record;
  const msg = typeof record?.msg === 'string' ? record.msg : '';
  if (msg.startsWith('MM_PROGRESS ')) {
    try {
      p = JSON.parse(msg.slice('MM_PROGRESS '.length));
    } catch {
      return null;
    }
  }
  const total = Number(p?.total);
  const done = Number(p?.done) || 0;
  if (!p || !p.phase || !total) return null;
  if (p.phase === 'frames') return { pct: 0.02 + (0.13 * done) / total, msg: '看画面准备：抽关键帧…' };
  return { pct: 0.15 + (0.8 * done) / total, msg: `AI 逐帧看画面 ${done}/${total} 帧` };
}

// The vision model's frame timeline of the source (cached per source).
export async function visionTimeline(wb, task, isStopped = () => false) {
  const key = wb.ownKey();
  if (!key || !String(key.apiKey ?? '').trim()) throw new Error(VISION_KEY_TEXT);
  const S = wb.state;
  const folder = `mm/${visionCacheName(S.srcPath, S.srcName)}`;
  const fp = await sourceFingerprint(wb);
  const cached = await readText(wb, `${folder}/mm_timeline.md`);
  if (cached.trim() && (await cacheMatches(wb, folder, fp))) {
    wb.logEvent('clip_mm_cached', {});
    return cached;
  }
  await wb.invoke('clip_write', { rel: `${folder}/_transcript.json`, content: JSON.stringify({ segments: S.transcript }, null, 1) });
  const dir = joinPath(await wb.invoke('clip_root', {}), 'mm', visionCacheName(S.srcPath, S.srcName));
  const envs = [`VELKOR_MM_KEY=${String(key.apiKey).trim()}`];
  if (String(key.base ?? '').trim()) envs.push(`VELKOR_MM_BASE=${String(key.base).trim()}`);
  const progress = (record) => {
    const p = visionProgress(record);
    if (p) wb.updateTask(task, p);
  };
  await runWhileBusy(
    wb,
    ['mm-select', '--src', S.srcPath, '--out', dir, '--transcript', joinPath(dir, '_transcript.json'), '--max-chars', '8000'],
    { signal: task, onStage: progress, onLog: progress, envs },
    isStopped,
  );
  const timeline = await readText(wb, `${folder}/mm_timeline.md`);
  await markCache(wb, folder, fp);
  return timeline;
}

// The note on silent stretches of the source (cached per source); nothing when it fails.
export async function silenceNote(wb, task, isStopped = () => false) {
  const S = wb.state;
  const folder = `mm/${silenceCacheName(S.srcPath)}`;
  try {
    const fp = await sourceFingerprint(wb);
    let text = await readText(wb, `${folder}/silence.json`);
    if (!text || !(await cacheMatches(wb, folder, fp))) {
      const dir = joinPath(await wb.invoke('clip_root', {}), 'mm', silenceCacheName(S.srcPath));
      await runWhileBusy(wb, ['silence', '--src', S.srcPath, '--out', dir], { signal: task }, isStopped);
      text = await readText(wb, `${folder}/silence.json`);
      await markCache(wb, folder, fp);
    }
    const parsed = JSON.parse(text);
    return silenceNoteText(parsed?.segments);
  } catch (e) {
    if (isStopped()) throw e;
    wb.logEvent('clip_silence_failed', { err: errorText(e).slice(0, 160) });
    return '';
  }
}

export function clearDetectFailure(state) {
  state.detectFailed = false;
  state.detectFailMsg = '';
  state.detectFailKind = '';
  state.detectFailText = '';
}

// Selection (the button, "再试一次" and entering step 2 with auto-pick on).
export async function detectCandidates(wb, auto = false) {
  const S = wb.state;
  if (wb.isBusy()) {
    wb.showAlert(BUSY_TEXT, 'err');
    return false;
  }
  if (!Array.isArray(S.transcript) || !S.transcript.length) {
    wb.showAlert(NO_TRANSCRIPT_TEXT, 'err');
    return false;
  }
  clearDetectFailure(S);
  wb.redraw();
  const sleep = wb.sleep || defaultSleep;
  const key = wb.ownKey();
  const vision = readMmSelect() && !!key;
  let stopped = false;
  let rejectStop;
  const stopPromise = new Promise((_, reject) => {
    rejectStop = reject;
  });
  stopPromise.catch(() => {});
  const task = wb.startTask(
    'detect',
    vision ? '先看画面再挑片（抽帧+视觉描述，首次多几分钟）' : 'AI 正在看逐字稿挑片段',
    vision ? '看画面选片：约每 15 分钟录播 ~9 万 token（走你的 Key）' : '一般 1–2 分钟，逐字稿越长稍久',
    () => {
      stopped = true;
      rejectStop(abortedError());
    },
  );
  const isStopped = () => stopped || !wb.taskAlive(task);
  const checkStop = () => {
    if (isStopped()) throw abortedError();
  };
  const flags = { retried: false, degraded: false, narrowed: false };
  const transcript = S.transcript;
  const whole = transcriptBudget(transcript);
  let outcome = false;
  try {
    const knowledge = knowledgeNote(S.kbText);
    let timeline = '';
    if (vision) {
      try {
        timeline = await visionTimeline(wb, task, isStopped);
      } catch (e) {
        checkStop();
        wb.showAlert(`看画面选片没成（${errorText(e)}）——本次已自动改回纯文字挑片。`, 'err');
      }
    }
    checkStop();
    const silence = await silenceNote(wb, task, isStopped);
    checkStop();
    const windows = splitTranscriptWindows(transcript);
    const n = windows.length;
    const multi = n > 1;

    const runWindow = async (win, budget, k, count, visionText, prefix) => {
      const prompt = buildSelectionPrompt({ notes: { knowledge, vision: visionText, silence }, win, k, n: count, transcript });
      const system = selectionPrompt(budget.hi);
      const timeoutSec = detectTimeout(prompt.length);
      let last = null;
      for (let a = 1; a <= ATTEMPTS; a++) {
        if (a > 1) {
          flags.retried = true;
          wb.updateTask(task, { msg: `${prefix}上次没挑成，稍等自动重试（第 ${a}/${ATTEMPTS} 次）` });
          await sleep(RETRY_WAIT_MS * (a - 1));
          checkStop();
        }
        let read = 0;
        try {
          const reply = await Promise.race([
            wb.call(a > 1 ? `${prompt}\n\n${JSON_ONLY_NOTE}` : prompt, {
              system,
              pack: KB_CLIP,
              phase: a > 1 ? 'clip-detect-retry' : 'clip-detect',
              onContent: (piece) => {
                read += String(piece).length;
                wb.updateTask(task, { msg: `${prefix}AI 正在看逐字稿挑片段（已读 ${read} 字）` });
              },
              minTokens: 16384,
              maxTokensCap: 16384,
              timeoutSec,
              contentOnly: true,
              noThinking: true,
              noTimeoutFallback: true,
            }),
            stopPromise,
          ]);
          checkStop();
          const list = extractCandidates(reply);
          if (list) return list;
          last = new Error(NO_CANDIDATES_TEXT);
        } catch (e) {
          checkStop();
          last = e;
          if (FATAL_KINDS.includes(classifyModelFailure(errorText(e)))) throw e;
        }
        if (a < ATTEMPTS) wb.logEvent('clip_detect_retry', { attempt: a, seg: k, err: errorText(last).slice(0, 120) });
      }
      throw last;
    };

    const runNarrowing = async (win, k, prefix) => {
      const budget = multi ? windowBudget(win) : whole;
      const visionText = timeline ? (multi ? cutTimelineToWindow(timeline, win) : timeline) : '';
      try {
        return await runWindow(win, budget, k, n, visionText, prefix);
      } catch (e) {
        checkStop();
        if (flags.narrowed || classifyModelFailure(errorText(e)) !== 'timeout') throw e;
        if (visionText) {
          flags.narrowed = true;
          flags.degraded = true;
          wb.logEvent('clip_detect_degrade', { to: 'text_only', seg: k, n });
          wb.updateTask(task, { msg: `${prefix}带画面挑片超时了，自动改纯文字再挑一次` });
          return await runWindow(win, budget, k, n, '', prefix);
        }
        const halves = splitWindowHalves(win);
        if (!halves) throw e;
        flags.narrowed = true;
        flags.degraded = true;
        wb.logEvent('clip_detect_degrade', { to: 'halves', seg: k, n });
        const joined = [];
        let any = false;
        let lastHalf = e;
        for (let h = 1; h <= 2; h++) {
          const halfPrefix = `${prefix}拆半 ${h}/2：`;
          wb.updateTask(task, { msg: `${halfPrefix}这段超时了，自动对半拆开再挑` });
          try {
            joined.push(...(await runWindow(halves[h - 1], windowBudget(halves[h - 1]), h, 2, '', halfPrefix)));
            any = true;
          } catch (e2) {
            checkStop();
            lastHalf = e2;
            if (classifyModelFailure(errorText(e2)) === 'timeout') break;
          }
        }
        if (!any) throw lastHalf;
        return joined;
      }
    };

    const results = [];
    let failed = 0;
    let lastError = '';
    let lastKind = '';
    for (let k = 1; k <= n; k++) {
      const prefix = multi ? `第 ${k}/${n} 段：` : '';
      wb.updateTask(task, { msg: `${prefix}AI 正在看逐字稿挑片段` });
      try {
        results.push(await runNarrowing(windows[k - 1], k, prefix));
      } catch (e) {
        checkStop();
        const text = errorText(e);
        const kind = classifyModelFailure(text);
        wb.logEvent('clip_detect_seg_failed', { seg: k, n, kind, err: text.slice(0, 120) });
        failed++;
        lastError = text;
        lastKind = kind;
        if (FATAL_KINDS.includes(kind)) break;
      }
    }
    checkStop();
    if (lastError && QUOTA_WORDS.test(lastError)) lastError = QUOTA_LAST_ERROR;
    if (!results.length) throw new Error(lastError || NO_CANDIDATES_TEXT);
    const merged = multi ? mergeCandidates(results, Math.min(MAX_CANDIDATES, whole.hi)) : results[0];
    if (!merged.length) {
      if (lastError) throw new Error(lastError);
      S.detectFailed = true;
      S.detectFailMsg = 'empty';
      wb.logEvent('clip_detect_empty', { mins: Math.round(whole.minutes), lo: whole.lo, hi: whole.hi, segs: transcript.length });
      wb.redraw();
      if (auto) wb.endChain('');
      return false;
    }
    if (failed) wb.showAlert(partialFailureNotice(failed, lastKind, lastError, merged.length), 'err');
    const ctx = { transcript, mediaDur: S.mediaDur, bounds: segmentBounds(transcript) };
    const list = [];
    merged.forEach((c, i) => {
      const cand = normalizeCandidate(c, i + 1, ctx);
      if (cand) list.push(cand);
    });
    checkStop();
    if (!list.length) throw new Error(ALL_DROPPED_TEXT);
    wb.setCandidates(list.slice(0, Math.min(MAX_CANDIDATES, whole.hi + 6)));
    if (list.length < merged.length) wb.logEvent('clip_candidate_time_rejected', { n: merged.length - list.length });
    wb.redraw();
    const shown = S.candidates.length;
    wb.setHint(`拿到 ${shown} 条候选（素材约 ${Math.round(whole.minutes)} 分钟），点「采纳」挑中的，然后「下一步 · 出片」`);
    wb.logEvent('clip_detected', {
      n: shown,
      mins: Math.round(whole.minutes),
      lo: whole.lo,
      hi: whole.hi,
      segs: transcript.length,
      failedSegs: failed,
      degraded: flags.degraded,
    });
    outcome = true;
    if (auto && wb.chainOn()) {
      wb.finishTask(task);
      await wb.afterAutoDetect();
    }
    return true;
  } catch (e) {
    if (stopped || e?.aborted === true) {
      wb.logEvent('clip_detect_stopped', {});
      // a stop is the user taking over: the one-click chain must not start the selection again
      if (auto) wb.endChain('user_takeover');
      return false;
    }
    const text = errorText(e);
    const kind = classifyModelFailure(text);
    S.detectFailed = true;
    S.detectFailMsg = text;
    S.detectFailKind = kind;
    S.detectFailText = detectFailureText(kind, text.replace(/^模型接口超时了。/, ''), flags);
    wb.logEvent('clip_detect_failed', { err: text.slice(0, 160), kind, retried: flags.retried, degraded: flags.degraded });
    wb.redraw();
    wb.showAlert(S.detectFailText, 'err');
    return outcome;
  } finally {
    if (!task.done) wb.finishTask(task);
    wb.redraw();
  }
}

// The two capture steps of a review and the poll behind them. The native side opens the capture
// windows and keeps what their probes find; get_capture hands each value out once. The back-end
// figures come from the local assistant first and from a Compass window when it has none.
import { invoke } from '../bridge.js';
import { byId } from '../core/dom.js';
import { setNote, showAlert } from '../core/notice.js';
import { onModalClose } from '../core/modal.js';
import { updateInputState } from '../core/input.js';
import { errorText, humanError, ownSentence } from '../core/errors.js';
import { logEvent, runEvent, saveRunArtifact, saveBackendArtifact } from '../core/records.js';
import { pageState } from '../core/page_state.js';
import { contentHash } from '../core/hash.js';
import { beginOrRefuse, BUSY_TEXT, WORK_KINDS } from '../core/work.js';
import { latestBroadcast, backendRecord } from '../core/broadcast.js';
import { checkCaptureText } from '../review/evidence.js';
import { grantDataAuth, renderRightPanel } from './panels.js';

// The pages the capture windows open. A test that bundles these modules into a page of its own
// points them at loopback fixtures.
export const PAGES = {
  anchorReview: 'https://anchor.douyin.com/anchor/review',
  compassLiveReview: 'https://compass.jinritemai.com/shop/live-review',
};

export const POLL_MS = 1200;
export const WAIT_REPORT_MS = 5000;
export const TRANSCRIPT_WAIT_MS = 600000;
export const BACKEND_WAIT_MS = 90000;
export const MIN_TRANSCRIPT_LEN = 60;
export const MIN_BACKEND_LEN = 100;
export const ASSISTANT_REFUSAL = '本机助手：';
export const BACKEND_TIMEOUT_TEXT =
  '90 秒没等到罗盘数据。再试一次；若反复失败，请确认弹窗里已登录要复盘的店铺。';
// A transcript capture started from its dialog: what refuses other work while it waits, and what
// ends it when the seller closes the dialog.
export const TRANSCRIPT_BUSY_TEXT = '正在等抖音复盘页登录并带回字幕；要停下，关掉「获取直播录屏」对话框或弹出的抖音窗口。';
export const TRANSCRIPT_STOPPED_TEXT = '已停止等待抖音登录，这次没取字幕。';
export const OTHER_DAY_UNREAD_TEXT = '这一场的后台数据没读到：本机助手没给出这一天的数据，罗盘页只显示最近一场。';

const cut = (text, n) => errorText(text).slice(0, n);
const textOf = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

// The anchor review page, for one room when an id is given. The id is user input: it enters the
// address only as an encoded query value.
export function anchorReviewUrl(roomId = '') {
  const url = new URL(PAGES.anchorReview);
  if (roomId) url.searchParams.set('roomId', roomId);
  return url.toString();
}

function timeoutFailure(waitedMs) {
  const e = new Error('timeout');
  e.waitedSec = Math.round(waitedMs / 1000);
  return e;
}

// Asks get_capture for `kind` every 1.2 s until a value comes, a failure comes or `limit` ms have
// passed (the failure "timeout", carrying waitedSec). A value {captureEnded: sentence} (the seller
// closed the capture window, or its page could not load) ends the wait with that sentence. `onWait(seconds)` hears of the wait at the
// first empty answer and then at most every 5 s. A tick is skipped while the previous call is still
// out: a value is handed out once, so an answer that arrived after the poll had settled would be
// lost. An answer that is still out when the limit passes decides the poll. An abort of `signal`
// ends the wait at once with the signal's reason.
export function pollCapture(kind, limit = TRANSCRIPT_WAIT_MS, onWait, signal) {
  return new Promise((resolve, reject) => {
    const t0 = Date.now();
    let lastReport = null;
    let inFlight = false;
    let settled = false;
    const finish = (fn, value) => {
      if (settled) return;
      settled = true;
      clearInterval(timer);
      fn(value);
    };
    const expired = () => Date.now() - t0 >= limit;
    const tick = () => {
      if (settled || inFlight) return;
      if (expired()) return finish(reject, timeoutFailure(Date.now() - t0));
      inFlight = true;
      invoke('get_capture', { kind }).then(
        (value) => {
          inFlight = false;
          if (settled) return;
          if (value === null || value === undefined) {
            if (expired()) return finish(reject, timeoutFailure(Date.now() - t0));
            if (typeof onWait === 'function' && (lastReport === null || Date.now() - lastReport > WAIT_REPORT_MS)) {
              lastReport = Date.now();
              try {
                onWait(Math.round((Date.now() - t0) / 1000));
              } catch (e) {
                console.error('[capture] waiting report:', e);
              }
            }
            return;
          }
          // the native side's word that the capture window is gone or its page did not load
          if (typeof value === 'object' && typeof value.captureEnded === 'string')
            return finish(reject, ownSentence(value.captureEnded));
          if (typeof value === 'object' && value.error) return finish(reject, new Error(textOf(value.error)));
          finish(resolve, value);
        },
        (failure) => {
          inFlight = false;
          finish(reject, failure);
        },
      );
    };
    const timer = setInterval(tick, POLL_MS);
    if (signal) {
      const stop = () => finish(reject, signal.reason instanceof Error ? signal.reason : new Error('aborted'));
      if (signal.aborted) stop();
      else signal.addEventListener('abort', stop, { once: true });
    }
  });
}

// Whether the page shows the broadcast that was asked for: "pass", "mismatch" or "unverified".
export function checkSessionMatch(wanted, pageId) {
  const want = textOf(wanted).trim();
  const got = textOf(pageId).trim();
  if (!want) return 'pass';
  if (!got) return 'unverified';
  return want === got ? 'pass' : 'mismatch';
}

async function stopCapture() {
  try {
    await invoke('stop_capture');
  } catch {
    // the windows may already be gone
  }
}

// Runs a capture as the flow's step when the flow hands its work over, else as work of its own
// (refused with the busy sentence, which is also the failure, while other work runs).
async function asWork(kind, work, fn, hold = {}) {
  if (work) return fn(work);
  const own = beginOrRefuse(kind, hold);
  if (!own) throw ownSentence(BUSY_TEXT);
  try {
    return await fn(own);
  } finally {
    own.end();
  }
}

// Opens the anchor review page (for the room `roomId` when one is given, else the latest
// broadcast), waits for its transcript, checks it and the broadcast, and puts it into the input
// box. Resolves with the text; fails with the failure after writing it to replayStat. A flow
// passes its work handle ({work}); the run it holds gets the transcript, the handle holds it as
// `transcript`, and the box gets it only when the seller has put no text of their own there.
export async function captureTranscript(roomId, { work } = {}) {
  // on its own (from its dialog), closing the dialog ends the wait for the login
  const stop = work ? null : new AbortController();
  const quit = () => stop?.abort(ownSentence(TRANSCRIPT_STOPPED_TEXT));
  try {
    return await asWork(
      WORK_KINDS.transcript,
      work,
      (held) => {
        if (stop) onModalClose('mdlReplay', quit);
        return transcriptStep(roomId, held, stop?.signal, { ofFlow: !!work });
      },
      { busyText: TRANSCRIPT_BUSY_TEXT, stop: quit },
    );
  } catch (e) {
    // on its own with its dialog closed, the status line is out of sight: the notice tells it
    if (!work && !dialogShown('mdlReplay') && !isBusyRefusal(e)) showAlert(humanError(e, TRANSCRIPT_FALLBACK), 'err');
    throw e;
  } finally {
    if (stop) onModalClose('mdlReplay', null);
  }
}

const TRANSCRIPT_FALLBACK = '拉字幕没成功。';

async function transcriptStep(roomId, work, signal, { ofFlow = false } = {}) {
  const stat = byId('replayStat');
  setNote(stat, '正在打开抖音复盘页…');
  try {
    const want = textOf(roomId).trim();
    await invoke('start_capture', { url: anchorReviewUrl(want) });
    setNote(stat, '已打开抖音页。请在弹出的页面里登录抖音，登录后不用再点任何东西，字幕会自动带回来。');
    const value = await pollCapture(
      'transcript',
      TRANSCRIPT_WAIT_MS,
      (n) => setNote(stat, `正在等你登录抖音（已等 ${n} 秒）——登录完自动继续，不用再点。`),
      signal,
    );
    const text = textOf(value?.transcript);
    if (text.length < MIN_TRANSCRIPT_LEN) throw new Error('字幕过短');
    const gate = checkCaptureText(text, 'transcript');
    if (gate) throw ownSentence(gate);
    const meta = {
      room_id: textOf(value.room_id),
      start_time: textOf(value.start_time),
      end_time: textOf(value.end_time),
      title: textOf(value.title),
    };
    const match = checkSessionMatch(want, meta.room_id);
    if (match === 'mismatch') {
      logEvent('transcript_room_mismatch', { want, got: meta.room_id });
      throw ownSentence(
        `场次对不上：你要看 ${want}，页面实际是 ${meta.room_id}（开播 ${meta.start_time || '未知时间'}）。没有生成报告——请在选场卡重选，或确认页面场次后再试。`,
      );
    }
    if (match === 'unverified') {
      logEvent('transcript_room_unverified', { want });
      throw ownSentence('这次没能核对场次（页面没给出场次标识），没有生成报告——请再试一次；反复出现就用「粘贴字幕」兜底。');
    }
    // the record is the page's only once the page showed the broadcast that was asked for
    pageState.setSessionMeta(meta, text);
    work.meta = meta;
    work.transcript = text;
    // a flow reviews the text it holds: a text the seller put into the box meanwhile stays there
    const box = byId('fTranscript');
    if (box && !(ofFlow && box.value.trim())) box.value = text;
    updateInputState();
    grantDataAuth('transcript');
    setNote(stat, `已取到字幕（${text.length} 字）✓` + (meta.start_time ? `，场次 ${meta.start_time}` : ''), 'ok');
    logEvent('transcript_ok', { len: text.length, room_id: meta.room_id });
    showAlert('字幕已就绪 ✓', 'ok');
    const run = work.run;
    if (run && !run.closed && (await saveRunArtifact(run, 'transcript', text)) && !run.closed) {
      const hash = contentHash(text);
      run.transcriptSavedHash = hash;
      runEvent(run, 'transcript_saved', { hash, len: text.length, room_id: meta.room_id, start_time: meta.start_time });
    }
    await stopCapture();
    return text;
  } catch (e) {
    await stopCapture();
    logEvent('transcript_fail', { err: cut(e, 200) });
    setNote(stat, humanError(e, TRANSCRIPT_FALLBACK), 'err');
    throw e;
  }
}

// A refusal of the local assistant ("{code}: {message}") as the failure the seller reads: its own
// message; without one, what its code says.
export const ASSISTANT_NOT_LOGGED_IN = '小店后台没登录，请先在本机助手里登录一次。';
function refusalOf(rest) {
  const m = /^\s*([A-Za-z0-9_.-]+)\s*(?::\s*([\s\S]*))?$/.exec(rest);
  const code = m ? m[1] : '';
  const message = (m ? (m[2] ?? '') : rest).trim();
  const reason = message || (code === 'not_logged_in' ? ASSISTANT_NOT_LOGGED_IN : `没给出数据（${code || '未说明原因'}）。`);
  const e = ownSentence(ASSISTANT_REFUSAL + reason);
  e.refusal = true;
  return e;
}

// The back-end text from the local assistant (of the day asked for; "" is the latest broadcast),
// else, for the latest broadcast, from the Compass window (90 s at most), which shows the latest.
async function readBackendText(stat, day) {
  try {
    const answer = await invoke('fetch_backend_data', { shop: '', day });
    const text = textOf(answer?.text);
    if (text) return text;
  } catch (e) {
    const msg = errorText(e);
    // the assistant ran and refused (not logged in, another shop…): no window would help, and its
    // own reason is what the seller reads
    if (msg.startsWith(ASSISTANT_REFUSAL)) throw refusalOf(msg.slice(ASSISTANT_REFUSAL.length));
  }
  // the Compass page shows the latest broadcast only
  if (day) throw ownSentence(OTHER_DAY_UNREAD_TEXT);
  setNote(stat, '正在打开罗盘页抽数据…');
  await invoke('start_compass_capture', { url: PAGES.compassLiveReview });
  setNote(stat, '已打开罗盘页。请在弹出的页面里登录罗盘，登录后不用再点任何东西，数据会自动带回来。');
  let value;
  try {
    value = await pollCapture('backend', BACKEND_WAIT_MS, (n) =>
      setNote(stat, `正在等你登录罗盘（已等 ${n} 秒）——登录完自动继续，不用再点。`),
    );
  } catch (e) {
    if (errorText(e) !== 'timeout') throw e;
    logEvent('backend_fallback_timeout', { waited: e.waitedSec });
    await stopCapture();
    throw ownSentence(BACKEND_TIMEOUT_TEXT);
  }
  return textOf(value?.text);
}

// Reads the back-end figures of a broadcast (`broadcast`, a record of core/broadcast.js; the
// latest when none is given) into backendText, kept with that broadcast. Resolves once it is set;
// fails with the failure after writing it to fetchStat, and, when it runs on its own while its
// dialog is hidden (the palette), as a notice. A flow passes its work handle ({work}); the run it
// holds gets the text. After a failure other than the time-out the Compass window stays open, so
// the user can still log in there.
export async function captureBackend({ work, broadcast } = {}) {
  try {
    return await asWork(WORK_KINDS.backend, work, (held) => backendStep(held, broadcast || latestBroadcast()));
  } catch (e) {
    if (!work && !dialogShown('mdlFetch') && !isBusyRefusal(e)) showAlert(humanError(e, BACKEND_FALLBACK), 'err');
    throw e;
  }
}

const BACKEND_FALLBACK = '拉后台数据没成功。';

function dialogShown(id) {
  const node = byId(id);
  return !!node && !node.classList.contains('hidden');
}

// The refusal already showed its sentence.
function isBusyRefusal(e) {
  return e?.ownSentence === true && errorText(e) === BUSY_TEXT;
}

async function backendStep(work, wanted) {
  const stat = byId('fetchStat');
  setNote(stat, '正在抓罗盘后台数据…');
  try {
    const day = wanted.latest ? '' : wanted.date.length === 10 ? wanted.date : '';
    if (!wanted.latest && !day) throw ownSentence(OTHER_DAY_UNREAD_TEXT);
    const text = await readBackendText(stat, day);
    if (text.length < MIN_BACKEND_LEN) throw new Error('后台数据过短');
    const gate = checkCaptureText(text, 'backend');
    if (gate) throw ownSentence(gate);
    pageState.setBackendText(text, backendRecord(wanted, text));
    if (work.run && !work.run.closed) await saveBackendArtifact(work.run, text);
    renderRightPanel();
    grantDataAuth('backend');
    setNote(stat, `已取到后台数据（${text.length} 字）✓`, 'ok');
    logEvent('backend_ok', { len: text.length });
    showAlert('后台数据已就绪 ✓', 'ok');
    await stopCapture();
    return text;
  } catch (e) {
    logEvent('backend_fail', { err: cut(e, 200) });
    setNote(stat, humanError(e, BACKEND_FALLBACK), 'err');
    throw e;
  }
}

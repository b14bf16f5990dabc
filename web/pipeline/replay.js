// The one-click review and the broadcast picker: gather the back-end figures and the transcript,
// check them, and hand over to the review run (the send action, looked up by name).
import { invoke } from '../bridge.js';
import { byId, el } from '../core/dom.js';
import { setNote, showAlert } from '../core/notice.js';
import { setBusy, updateInputState, scrollChatToEnd } from '../core/input.js';
import { appendToChat } from '../core/messages.js';
import { errorText, humanError, DEFAULT_FALLBACK } from '../core/errors.js';
import { logEvent, startRun, journalEvent, saveBackendArtifact } from '../core/records.js';
import { pageState } from '../core/page_state.js';
import { checkCaptureText } from '../review/evidence.js';
import { clearCurrentHistory } from '../history/list.js';
import { feature } from '../app/features.js';
import { STEP_LABELS, ALL_STEPS, createStepCard, setStep } from './steps.js';
import { captureBackend, captureTranscript, pollCapture, anchorReviewUrl, MIN_TRANSCRIPT_LEN } from './capture.js';
import { addPipelineStyle } from './style.js';

export const LIVES_WAIT_MS = 45000;
export const BUSY_TEXT = '正在处理别的任务，先等它完成。';
export const NO_LIVES_TEXT = '暂时读不到场次列表。可以直接点「看看我最近的直播」复盘最近一场。';
export const LIVES_HINT = '按场次直达取数，取完自动核对场次再出报告。';
export const PARSED_LIVES_HINT =
  '场次直达暂时读不到，点哪一项都会从最近一场开始；要复盘更早的场次，可在弹出的页面里用「切换场次」选好后回来。';
export const OTHER_SESSION_NOTICE =
  '注意：后台经营数据来自罗盘当前显示的场次（通常是最近一场），可能不对应你选的这场；报告里的后台数字请以场次标识甄别。';
export const NO_DATA_TEXT = '暂时没读到你的直播数据——可能最近还没开播，也可能需要先登录一次小店。';

const cut = (v, n) => errorText(v).slice(0, n);
const textOf = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const boxText = () => (byId('fTranscript')?.value ?? '').trim();

// The review run's send action; it reads the input box itself.
async function runAnalyze() {
  const analyze = feature('analyze');
  if (typeof analyze !== 'function') throw new Error('analyze 不可用');
  await analyze();
}

async function stopCapture() {
  try {
    await invoke('stop_capture');
  } catch {
    // the window may already be gone
  }
}

function endFlow() {
  pageState.setReplayBusy(false);
  setBusy(false);
  updateInputState();
}

// Runs one step of the card: marks it running, then ok or err with its duration. Answers the
// step's result; a failure is passed on after the row shows it.
async function step(label, work) {
  const t0 = Date.now();
  setStep(label, 'running');
  try {
    const result = await work();
    setStep(label, 'ok', Date.now() - t0);
    return result;
  } catch (e) {
    setStep(label, 'err', Date.now() - t0);
    throw e;
  }
}

// The data check of both texts. Answers true when they pass; otherwise the row, the event log and
// a notice say why and the answer is false.
function dataCheck() {
  const t0 = Date.now();
  setStep(STEP_LABELS.check, 'running');
  const reason = checkCaptureText(boxText(), 'transcript') || checkCaptureText(pageState.backendText, 'backend');
  if (reason) {
    setStep(STEP_LABELS.check, 'err', Date.now() - t0);
    logEvent('replay_gate_block', { reason: reason.slice(0, 120) });
    showAlert(reason, 'err');
    return false;
  }
  setStep(STEP_LABELS.check, 'ok', Date.now() - t0);
  return true;
}

function clearChat() {
  const body = byId('chatBody');
  if (body) for (const m of [...body.querySelectorAll('.msg')]) m.remove();
  const title = byId('hdrTitle');
  if (title) title.textContent = '新复盘';
}

// "看看我最近的直播": never fails; a second press while a flow runs is ignored.
export async function oneClickReplay() {
  if (pageState.replayBusy) return;
  pageState.setReplayBusy(true);
  const t0 = Date.now();
  try {
    try {
      clearCurrentHistory();
    } catch (e) {
      console.error('[replay] history:', e);
    }
    clearChat();
    setBusy(true);
    logEvent('replay_start');
    startRun('one-click');
    createStepCard(ALL_STEPS);

    const existing = boxText();
    if (existing.length >= MIN_TRANSCRIPT_LEN) {
      logEvent('replay_existing_transcript', { len: existing.length });
      for (const label of [STEP_LABELS.read, STEP_LABELS.match, STEP_LABELS.pull, STEP_LABELS.check]) setStep(label, 'ok', 0);
      await runAnalyze();
      return;
    }

    if (pageState.backendText) {
      setStep(STEP_LABELS.read, 'ok', 0);
    } else {
      showAlert('正在读取你直播间的数据…', 'info');
      try {
        await step(STEP_LABELS.read, captureBackend);
      } catch (e) {
        logEvent('replay_backend_fail', { err: cut(e, 200) });
        showNoDataCard();
        return;
      }
    }
    // the broadcast itself is recognised inside the transcript step
    const m0 = Date.now();
    setStep(STEP_LABELS.match, 'ok', Date.now() - m0);

    if (!pageState.dataAuth.transcript || boxText().length < MIN_TRANSCRIPT_LEN) {
      showAlert('正在找你最近一场直播的记录…', 'ok');
      await step(STEP_LABELS.pull, () => captureTranscript());
    } else {
      setStep(STEP_LABELS.pull, 'ok', 0);
    }

    if (!dataCheck()) return;
    showAlert('正在生成报告…', 'ok');
    await runAnalyze();
    logEvent('replay_done', { ms: Date.now() - t0 });
  } catch (e) {
    // the run stays open; the next start's resume check settles it
    logEvent('replay_error', { err: cut(e, 200), ms: Date.now() - t0 });
    showAlert(humanError(e, DEFAULT_FALLBACK), 'err');
  } finally {
    endFlow();
  }
}

// A broadcast chosen in the picker: {roomId?, time?, title?, isLatest?} or {time, summary}.
export async function pickSession(item) {
  if (pageState.replayBusy) return;
  pageState.setReplayBusy(true);
  setBusy(true);
  const t0 = Date.now();
  const pick = item && typeof item === 'object' ? item : {};
  const roomId = textOf(pick.roomId).trim();
  try {
    logEvent('replay_pick', { index: roomId || textOf(pick.time) });
    startRun(roomId ? `room:${roomId}` : `time:${textOf(pick.time)}`);
    await saveBackendArtifact();

    if (roomId || !pageState.dataAuth.transcript || boxText().length < MIN_TRANSCRIPT_LEN) {
      showAlert(roomId ? '正在拉这一场的直播记录…' : '正在拉你最近一场的直播记录…', 'ok');
      await step(STEP_LABELS.pull, () => captureTranscript(roomId));
    } else {
      setStep(STEP_LABELS.pull, 'ok', 0);
    }

    if (!dataCheck()) return;
    // The caveat stays up while the report is written: a second notice would replace it at once,
    // and the step card already shows the report running.
    if (roomId && !pick.isLatest) showAlert(OTHER_SESSION_NOTICE, 'ok');
    else showAlert('正在生成报告…', 'ok');
    await runAnalyze();
    logEvent('replay_done', { ms: Date.now() - t0 });
  } catch (e) {
    logEvent('replay_error', { err: cut(e, 200), ms: Date.now() - t0 });
    journalEvent('run_error', { err: cut(e, 150) });
    showAlert(humanError(e, DEFAULT_FALLBACK), 'err');
  } finally {
    endFlow();
  }
}

const LIVES_RE = /(\d{1,2})-(\d{1,2})\s+(\d{1,2}):(\d{2})/g;
const DEAL_RE = /成交[^0-9]{0,12}([\d,.]+\s*万?)/;
const AMOUNT_RE = /([\d,.]+\s*万?元)/;

// Up to six broadcasts named in a back-end text by month, day and time, each with the first sales
// figure that follows within 150 characters.
export function parseLives(text) {
  const out = [];
  if (typeof text !== 'string' || !text) return out;
  const seen = new Set();
  const re = new RegExp(LIVES_RE.source, 'g');
  let m;
  while (out.length < 6 && (m = re.exec(text)) !== null) {
    const key = `${m[1]}-${m[2]} ${m[3]}:${m[4]}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const end = m.index + m[0].length;
    const after = text.slice(end, end + 150);
    const figure = DEAL_RE.exec(after) || AMOUNT_RE.exec(after);
    out.push({ time: key, summary: figure ? figure[0].slice(0, 24) : '' });
  }
  return out;
}

function pickLabel(item) {
  const title = textOf(item.title);
  if (title) {
    const when = textOf(item.time) || textOf(item.start_time);
    return when ? `${title} · ${when}` : title;
  }
  const summary = textOf(item.summary);
  return (textOf(item.time) || '最近一场') + (summary ? ` · ${summary}` : '');
}

function fullWidthButton(label, onclick) {
  const btn = el('button', 'btn ghost pick-btn');
  btn.type = 'button';
  btn.textContent = label;
  btn.addEventListener('click', onclick);
  return btn;
}

function focusInput() {
  byId('fTranscript')?.focus();
}

// Posts the broadcast picker card (id livesPicker; a picker already on the page gives way).
export function showLivesPicker(items, { hint } = {}) {
  addPipelineStyle();
  byId('livesPicker')?.remove();
  const list = Array.isArray(items) ? items : [];
  const card = el('div', 'msg report');
  card.id = 'livesPicker';
  const body = el('div', 'card-body');
  const lead = el('div', 'pick-lead');
  lead.textContent = `你最近有 ${list.length} 场直播，看哪一场？`;
  body.appendChild(lead);
  for (const item of list) {
    body.appendChild(
      fullWidthButton(pickLabel(item), () => {
        card.remove();
        pickSession(item);
      }),
    );
  }
  if (hint) {
    const line = el('p', 'pick-hint');
    line.textContent = hint;
    body.appendChild(line);
  }
  body.appendChild(
    fullWidthButton('都不是这场？粘贴字幕试试 ›', () => {
      card.remove();
      focusInput();
    }),
  );
  card.appendChild(body);
  appendToChat(card);
  scrollChatToEnd();
  return card;
}

// The card shown when the back-end figures could not be read.
export function showNoDataCard() {
  addPipelineStyle();
  const card = el('div', 'msg report');
  const body = el('div', 'card-body');
  const line = el('div', 'pick-lead');
  line.textContent = NO_DATA_TEXT;
  body.appendChild(line);
  body.appendChild(fullWidthButton('登录并重试（一次就好）', () => oneClickReplay()));
  body.appendChild(fullWidthButton('粘贴本场字幕 ›', focusInput));
  card.appendChild(body);
  appendToChat(card);
  scrollChatToEnd();
  return card;
}

// "换个场次复盘": reads the broadcast list from the anchor review page (else the broadcasts named
// in the back-end text) and posts the picker.
export async function openLivesPicker() {
  if (pageState.replayBusy) {
    showAlert(BUSY_TEXT, 'err');
    return;
  }
  pageState.setReplayBusy(true);
  setBusy(true);
  try {
    showAlert('正在读取最近几场直播的场次列表…', 'ok');
    let items = [];
    try {
      await invoke('start_capture', { url: anchorReviewUrl() });
      const value = await pollCapture('lives', LIVES_WAIT_MS, (n) =>
        setNote(byId('replayStat'), `正在读场次列表（已等 ${n} 秒）…`),
      );
      const list = Array.isArray(value?.items) ? value.items : [];
      // one broadcast is no choice
      if (list.length >= 2) {
        items = list.map((it, i) => ({
          roomId: textOf(it?.room_id),
          time: textOf(it?.start_time),
          title: textOf(it?.title),
          isLatest: i === 0,
        }));
      }
    } catch (e) {
      logEvent('lives_list_fail', { err: cut(e, 120) });
    }
    await stopCapture();
    if (items.length) {
      logEvent('lives_list_ok', { count: items.length });
      showLivesPicker(items, { hint: LIVES_HINT });
      return;
    }
    const parsed = parseLives(pageState.backendText);
    if (parsed.length) showLivesPicker(parsed, { hint: PARSED_LIVES_HINT });
    else showAlert(NO_LIVES_TEXT, 'err');
  } catch (e) {
    console.error('[replay] lives picker:', e);
  } finally {
    endFlow();
  }
}

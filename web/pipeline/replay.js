// The one-click review and the broadcast picker: gather the back-end figures and the transcript of
// one broadcast, check them, and hand over to the review run. Each flow is work of its own
// (core/work.js): it holds its run and the broadcast it reviews, and hands both to the review.
import { invoke } from '../bridge.js';
import { byId, el } from '../core/dom.js';
import { setNote, showAlert } from '../core/notice.js';
import { setBusy, updateInputState, scrollChatToEnd, startsWork } from '../core/input.js';
import { appendToChat } from '../core/messages.js';
import { errorText, humanError, DEFAULT_FALLBACK } from '../core/errors.js';
import { logEvent, startRun, runEvent, saveBackendArtifact } from '../core/records.js';
import { pageState } from '../core/page_state.js';
import { beginOrRefuse, BUSY_TEXT, WORK_KINDS } from '../core/work.js';
import { broadcastOf, latestBroadcast, backendServes, backendFitsBroadcast, inputsForText } from '../core/broadcast.js';
import { checkCaptureText } from '../review/evidence.js';
import { clearCurrentHistory } from '../history/list.js';
import { endDiagnosis } from '../chat/diagnosis.js';
import { runReview, reviewRequest, REVIEW_KINDS } from '../run/review.js';
import { isCompetitorSampling } from './competitor.js';
import { STEP_LABELS, ALL_STEPS, createStepCard, setStep } from './steps.js';
import { captureBackend, captureTranscript, pollCapture, anchorReviewUrl, MIN_TRANSCRIPT_LEN } from './capture.js';
import { addPipelineStyle } from './style.js';

export { BUSY_TEXT };
export const LIVES_WAIT_MS = 45000;
// The most broadcasts the picker lists: the first of the list (the newest), however long it is.
export const LIVES_PICKER_MAX = 30;
export const NO_LIVES_TEXT = '暂时读不到场次列表。可以直接点「看看我最近的直播」复盘最近一场。';
export const LIVES_HINT = '按场次直达取数，取完自动核对场次再出报告。';
export const PARSED_LIVES_HINT =
  '场次直达暂时读不到，点哪一项都会从最近一场开始；要复盘更早的场次，可在弹出的页面里用「切换场次」选好后回来。';
export const NO_FIGURES_TEXT = '这次没带上后台数据：';
export const NO_DATA_TEXT = '暂时没读到你的直播数据——可能最近还没开播，也可能需要先登录一次小店。';
const BACKEND_FALLBACK = '拉后台数据没成功。';
const TRANSCRIPT_FALLBACK = '拉字幕没成功。';

const cut = (v, n) => errorText(v).slice(0, n);
const textOf = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const boxText = () => (byId('fTranscript')?.value ?? '').trim();


async function stopCapture() {
  try {
    await invoke('stop_capture');
  } catch {
    // the window may already be gone
  }
}

// Ends the flow's work; the controls follow the work's end.
function endFlow(work) {
  work.end();
  setBusy(false);
  updateInputState();
}

// Runs one step of the card: marks it running, then ok or err with its duration; a failed row
// keeps the failure's sentence (worded with `fallback`). Answers the step's result; a failure is
// passed on after the row shows it.
async function step(label, fallback, fn) {
  const t0 = Date.now();
  setStep(label, 'running');
  try {
    const result = await fn();
    setStep(label, 'ok', Date.now() - t0);
    return result;
  } catch (e) {
    setStep(label, 'err', Date.now() - t0, humanError(e, fallback));
    throw e;
  }
}

// The data check of the flow's transcript and, when the review has them, the back-end figures.
// Answers true when they pass; otherwise the row (which keeps the sentence), the event log and a
// notice say why and the answer is false.
function dataCheck(work, backend) {
  const t0 = Date.now();
  setStep(STEP_LABELS.check, 'running');
  const reason = checkCaptureText(work.transcript, 'transcript') || (backend ? checkCaptureText(backend.text, 'backend') : null);
  if (reason) {
    setStep(STEP_LABELS.check, 'err', Date.now() - t0, reason);
    logEvent('replay_gate_block', { reason: reason.slice(0, 120) });
    showAlert(reason, 'err');
    return false;
  }
  setStep(STEP_LABELS.check, 'ok', Date.now() - t0);
  return true;
}

// Empties the conversation, report views included (they are no .msg).
function clearChat() {
  const body = byId('chatBody');
  if (body) for (const child of [...body.children]) if (child.id !== 'welcome') child.remove();
  const title = byId('hdrTitle');
  if (title) title.textContent = '新复盘';
}

// The loaded back-end text with its broadcast, when it holds the figures of `wanted`; else null.
function loadedBackendFor(wanted) {
  const text = pageState.backendText;
  const held = pageState.backendBroadcast;
  return text && backendServes(held, wanted) ? { text, broadcast: held } : null;
}

// Reads the back-end figures of the flow's broadcast unless the loaded text holds them. Answers
// {text, broadcast}; a failed read fails after the row shows why.
async function backendStep(work) {
  const loaded = loadedBackendFor(work.broadcast);
  if (loaded) {
    setStep(STEP_LABELS.read, 'ok', 0);
    if (work.run) await saveBackendArtifact(work.run, loaded.text);
    return loaded;
  }
  await step(STEP_LABELS.read, BACKEND_FALLBACK, () => captureBackend({ work, broadcast: work.broadcast }));
  return { text: pageState.backendText, broadcast: pageState.backendBroadcast };
}

// A text read for "the latest" broadcast is bound, once a capture told it, to that broadcast's room
// and start: a later broadcast of the same day is then told apart and read again.
function bindLatest(backend, reviewed) {
  const held = backend.broadcast;
  if (!held?.latest || held.roomId || !reviewed.roomId) return backend;
  const bound = { ...held, roomId: reviewed.roomId, startTime: reviewed.startTime, date: reviewed.date || held.date };
  if (pageState.backendText === backend.text) pageState.setBackendText(backend.text, bound);
  return { text: backend.text, broadcast: bound };
}

// The back-end figures that may stand beside the captured transcript: those of its broadcast. A
// held text of another broadcast is read again for this one; without a fitting text after that
// read (or when it fails) the review goes without figures.
async function backendForCaptured(work, backend) {
  if (!backend || !work.meta) return backend;
  const reviewed = broadcastOf({ roomId: work.meta.room_id, startTime: work.meta.start_time });
  if (backendFitsBroadcast(backend.broadcast, reviewed)) return bindLatest(backend, reviewed);
  logEvent('replay_backend_reread', { room_id: reviewed.roomId });
  try {
    await step(STEP_LABELS.read, BACKEND_FALLBACK, () => captureBackend({ work, broadcast: work.broadcast.latest ? latestBroadcast() : work.broadcast }));
  } catch (e) {
    logEvent('replay_backend_fail', { err: cut(e, 200) });
    return null;
  }
  const fresh = { text: pageState.backendText, broadcast: pageState.backendBroadcast };
  return backendFitsBroadcast(fresh.broadcast, reviewed) ? bindLatest(fresh, reviewed) : null;
}

// The broadcast record of the review: the captured one as the review keeps it.
const recordOf = (meta) =>
  meta ? { room_id: textOf(meta.room_id), start_time: textOf(meta.start_time), title: textOf(meta.title) } : null;

// Hands the flow's broadcast over to the review run with its request: the flow's transcript, the
// broadcast's record and the figures read for it (none, with the gap named, when they could not
// be had). The page keeps what the review was given.
async function handOver(work, backend, review) {
  if (backend) {
    if (pageState.backendText !== backend.text) pageState.setBackendText(backend.text, backend.broadcast);
  } else if (work.gap) {
    pageState.setBackendText('', work.broadcast);
  }
  const record = recordOf(work.meta);
  await review(reviewRequest({ text: work.transcript, record, backend, gap: !!work.gap, kind: work.reviewKind, work, run: work.run }));
}

// What the text already in the box (no capture) is reviewed with: a competitor sampling's text is
// a competitor review without the shop's record and figures; any other takes the page's record
// and the figures at hand (`backend`, {text, broadcast}) only where they fit its day and room.
// Takes the box's text as the flow's transcript (marked as the seller's) and sets the flow's
// record, kind and gap; answers the figures that go along.
function boxInputs(work, backend) {
  const text = boxText();
  work.transcript = text;
  // the seller's own text: a review of it that ends without a report puts it back in the box
  work.sellersText = true;
  if (isCompetitorSampling(text)) {
    work.reviewKind = REVIEW_KINDS.competitor;
    work.meta = null;
    work.gap = false;
    return null;
  }
  const fit = inputsForText(text, {
    record: pageState.sessionMeta,
    recordTextHash: pageState.sessionTextHash,
    backendText: backend?.text ?? '',
    backendBroadcast: backend?.broadcast ?? null,
  });
  work.reviewKind = REVIEW_KINDS.own;
  work.meta = fit.record;
  work.gap = fit.gap;
  return fit.backend;
}

// What the text in the box, not captured by the flow, is reviewed with beside the figures the flow
// read (`backend`, or null when they could not be had): checked for its day and room as a typed
// send is.
function pastedInputs(work, backend) {
  const fitting = boxInputs(work, backend);
  if (!backend && work.reviewKind === REVIEW_KINDS.own) work.gap = true;
  return fitting;
}

// The review a flow hands over to: runReview, or the one a caller passes ({review}; the desktop
// test's stand-in).
const reviewOf = (options) => (typeof options?.review === 'function' ? options.review : runReview);

// "看看我最近的直播": reviews the latest broadcast. Never fails; refused with the busy sentence
// while other work runs, before anything is cleared.
export async function oneClickReplay(options) {
  const review = reviewOf(options);
  const work = beginOrRefuse(WORK_KINDS.oneClick);
  if (!work) return;
  const t0 = Date.now();
  try {
    try {
      clearCurrentHistory();
    } catch (e) {
      console.error('[replay] history:', e);
    }
    endDiagnosis();
    clearChat();
    setBusy(true);
    logEvent('replay_start');
    work.run = startRun('one-click');
    work.broadcast = latestBroadcast();
    createStepCard(ALL_STEPS);

    const existing = boxText();
    if (existing.length >= MIN_TRANSCRIPT_LEN) {
      logEvent('replay_existing_transcript', { len: existing.length });
      for (const label of [STEP_LABELS.read, STEP_LABELS.match, STEP_LABELS.pull, STEP_LABELS.check]) setStep(label, 'ok', 0);
      // no capture here: the page's record and figures go along only where they fit the text
      const held = pageState.backendText ? { text: pageState.backendText, broadcast: pageState.backendBroadcast } : null;
      await handOver(work, boxInputs(work, held), review);
      return;
    }

    let backend = null;
    let withoutFigures = '';
    if (!loadedBackendFor(work.broadcast)) showAlert('正在读取你直播间的数据…', 'info');
    try {
      backend = await backendStep(work);
    } catch (e) {
      logEvent('replay_backend_fail', { err: cut(e, 200) });
      // the local assistant refused: its reason is told and the review goes on without figures
      if (!e?.refusal) {
        showNoDataCard();
        return;
      }
      withoutFigures = NO_FIGURES_TEXT + humanError(e, BACKEND_FALLBACK);
      showAlert(withoutFigures, 'err');
    }
    // the broadcast itself is recognised inside the transcript step
    const m0 = Date.now();
    setStep(STEP_LABELS.match, 'ok', Date.now() - m0);

    let fitting;
    if (!pageState.dataAuth.transcript || boxText().length < MIN_TRANSCRIPT_LEN) {
      showAlert('正在找你最近一场直播的记录…', 'ok');
      await step(STEP_LABELS.pull, TRANSCRIPT_FALLBACK, () => captureTranscript('', { work }));
      fitting = await backendForCaptured(work, backend);
      work.gap = !fitting;
    } else {
      // a text put into the box while the figures were read
      setStep(STEP_LABELS.pull, 'ok', 0);
      fitting = pastedInputs(work, backend);
    }

    if (!dataCheck(work, fitting)) return;
    // a review without figures keeps saying so while the report is written
    if (withoutFigures) showAlert(withoutFigures, 'err');
    else showAlert('正在生成报告…', 'ok');
    await handOver(work, fitting, review);
    logEvent('replay_done', { ms: Date.now() - t0 });
  } catch (e) {
    // the run stays open; the next start's resume check settles it
    logEvent('replay_error', { err: cut(e, 200), ms: Date.now() - t0 });
    showAlert(humanError(e, DEFAULT_FALLBACK), 'err');
  } finally {
    endFlow(work);
  }
}

// A broadcast chosen in the picker: {roomId?, time?, title?, isLatest?} or {time, summary}. One
// without a room id, or the newest, is the latest broadcast; another is that broadcast, whose
// figures are read for it (or left out when they cannot be read).
export async function pickSession(item, options) {
  const review = reviewOf(options);
  const work = beginOrRefuse(WORK_KINDS.pick);
  if (!work) return;
  endDiagnosis();
  setBusy(true);
  const t0 = Date.now();
  const pick = item && typeof item === 'object' ? item : {};
  const roomId = textOf(pick.roomId).trim();
  const older = !!roomId && !pick.isLatest;
  try {
    logEvent('replay_pick', { index: roomId || textOf(pick.time) });
    work.run = startRun(roomId ? `room:${roomId}` : `time:${textOf(pick.time)}`);
    work.room = roomId;
    work.broadcast = older ? broadcastOf({ roomId, startTime: pick.time }) : latestBroadcast();
    // the pick is a run of its own: its own step card under a new header, no history entry current
    try {
      clearCurrentHistory();
    } catch (e) {
      console.error('[replay] history:', e);
    }
    const title = byId('hdrTitle');
    if (title) title.textContent = '新复盘';
    createStepCard(ALL_STEPS);

    let backend = null;
    try {
      backend = await backendStep(work);
    } catch (e) {
      // the review goes on without figures rather than with another broadcast's
      logEvent('replay_backend_fail', { err: cut(e, 200) });
    }
    setStep(STEP_LABELS.match, 'ok', 0);

    let fitting;
    if (roomId || !pageState.dataAuth.transcript || boxText().length < MIN_TRANSCRIPT_LEN) {
      showAlert(roomId ? '正在拉这一场的直播记录…' : '正在拉你最近一场的直播记录…', 'ok');
      await step(STEP_LABELS.pull, TRANSCRIPT_FALLBACK, () => captureTranscript(roomId, { work }));
      fitting = await backendForCaptured(work, backend);
      work.gap = !fitting;
    } else {
      setStep(STEP_LABELS.pull, 'ok', 0);
      fitting = pastedInputs(work, backend);
    }

    if (!dataCheck(work, fitting)) return;
    // the figures that go along were read for this very broadcast: no caveat about them
    showAlert('正在生成报告…', 'ok');
    await handOver(work, fitting, review);
    logEvent('replay_done', { ms: Date.now() - t0 });
  } catch (e) {
    logEvent('replay_error', { err: cut(e, 200), ms: Date.now() - t0 });
    runEvent(work.run, 'run_error', { err: cut(e, 150) });
    showAlert(humanError(e, DEFAULT_FALLBACK), 'err');
  } finally {
    endFlow(work);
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
  const list = Array.isArray(items) ? items.slice(0, LIVES_PICKER_MAX) : [];
  const card = el('div', 'msg report');
  card.id = 'livesPicker';
  const body = el('div', 'card-body');
  const lead = el('div', 'pick-lead');
  lead.textContent = `你最近有 ${list.length} 场直播，看哪一场？`;
  body.appendChild(lead);
  for (const item of list) {
    body.appendChild(
      startsWork(
        fullWidthButton(pickLabel(item), () => {
          card.remove();
          pickSession(item);
        }),
      ),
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
  body.appendChild(startsWork(fullWidthButton('登录并重试（一次就好）', () => oneClickReplay())));
  body.appendChild(fullWidthButton('粘贴本场字幕 ›', focusInput));
  card.appendChild(body);
  appendToChat(card);
  scrollChatToEnd();
  return card;
}

// "换个场次复盘": reads the broadcast list from the anchor review page (else the broadcasts named
// in the back-end text) and posts the picker.
export async function openLivesPicker() {
  const work = beginOrRefuse(WORK_KINDS.lives);
  if (!work) return;
  setBusy(true);
  try {
    showAlert('正在读取最近几场直播的场次列表…', 'ok');
    let items = [];
    try {
      await invoke('start_capture', { url: anchorReviewUrl() });
      const value = await pollCapture('lives', LIVES_WAIT_MS, (n) =>
        setNote(byId('replayStat'), `正在读场次列表（已等 ${n} 秒）…`),
      );
      const list = Array.isArray(value?.items) ? value.items.slice(0, LIVES_PICKER_MAX) : [];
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
    endFlow(work);
  }
}

// An unfinished review run offered again at start: the newest review run whose journal is not
// closed gets a banner that continues it (write the report from the saved transcript, or verify
// the saved report) or dismisses it.
import { invoke } from '../bridge.js';
import { byId, el } from '../core/dom.js';
import { showAlert } from '../core/notice.js';
import { KEYS, getItem, localStoreProblem } from '../core/storage.js';
import { setBusy, startsWork } from '../core/input.js';
import { leaveEmptyScreen } from '../core/messages.js';
import { humanError, errorText } from '../core/errors.js';
import { contentHash } from '../core/hash.js';
import { pageState } from '../core/page_state.js';
import { adoptRun, runEvent, isReviewRun, CLOSING_TYPES } from '../core/records.js';
import { beginOrRefuse, workBusy, BUSY_TEXT, WORK_KINDS } from '../core/work.js';
import { broadcastOf, dayOf } from '../core/broadcast.js';
import { isCompetitorSampling } from '../pipeline/competitor.js';
import { checkCaptureText } from '../review/evidence.js';
import { getHistory, storeMemoryFromReview, setEntryInProgress } from '../history/store.js';
import { storeActionItems } from '../ledger/card.js';
import { loadReportView } from '../report/load.js';
import { runReview, reviewRequest, REVIEW_KINDS } from '../run/review.js';
import { endDiagnosis } from '../chat/diagnosis.js';
import { falsifyReport, updateEntryVerdict } from '../run/verdict.js';

export const TEXTS = Object.freeze({
  bannerFalsify: '上次的复盘报告已经生成，独立复核还没完成。',
  bannerReport: '上次的字幕已经取好，报告还没生成。',
  continueFalsify: '继续独立复核',
  continueReport: '继续生成报告',
  ignore: '忽略',
  busy: BUSY_TEXT,
  badArtifacts: '上次的产物不完整或与账本对不上（可能没保存成功），没法直接续做；请重新跑一次复盘。',
  badTranscript: '上次的字幕没保存成功或与账本对不上，没法直接续做；请重新跑一次复盘。',
  falsifying: '正在继续独立复核…',
  unknown: '复核没给出结论；下次启动还会提示继续，或对这场重新出一次报告。',
  done: (tag) => `复核完成：${tag} ✓`,
  reporting: '已找回上次的字幕，继续生成报告…',
  failed: '续做没成功，请稍后重试。',
  storeEmpty:
    '本机页面存储是空的，但本机还留着复盘运行记录：之前的复盘历史、行动项台账和设置可能已经丢了（多半是磁盘写满过）。先腾出磁盘空间；登录过的账号会从云端取回历史，台账和设置需要重新填。',
  falsifyFailed: '复核调用失败：',
});

const MIN_REPORT = 200;
const MIN_TRANSCRIPT = 60;

const asText = (v) => (v === undefined || v === null ? '' : String(v));
const isEvent = (e) => e !== null && typeof e === 'object' && !Array.isArray(e) && typeof e.type === 'string';

// "report" (the transcript is saved, no report), "falsify" (the report is saved, no conclusion)
// or "none".
export function resumeAction(events) {
  const list = Array.isArray(events) ? events.filter(isEvent) : [];
  if (!list.length) return 'none';
  if (CLOSING_TYPES.has(list[list.length - 1].type)) return 'none';
  const has = (type) => list.some((e) => e.type === type);
  if (has('report_saved') && !has('falsify_done')) return 'falsify';
  if (has('transcript_saved') && !has('report_saved')) return 'report';
  return 'none';
}

// Marks the run dismissed in its own journal (not through the open run); a failure is ignored.
export async function dismissRun(runId) {
  try {
    await invoke('journal_append', { runId, event: JSON.stringify({ t: Date.now(), type: 'run_dismissed' }) });
  } catch {
    // the next start offers it again
  }
}

// Once at start-up: offers the newest unfinished review run, or dismisses it when there is
// nothing left to continue. Only review runs count: the journals of the other flows (chat,
// workbench batches, diagnosis, deep mode) and of the nightly scheduler are neither offered nor
// dismissed. Any failure ends the check silently.
export async function checkUnfinishedRun() {
  try {
    const list = await invoke('journal_list', {});
    if (!Array.isArray(list)) return;
    tellEmptyStore(list);
    const open = list
      .filter((r) => r && !r.finished && isReviewRun(r.run_id))
      .sort((a, b) => (Number(b.updated_ms) || 0) - (Number(a.updated_ms) || 0));
    if (!open.length) return;
    const runId = open[0].run_id;
    const action = resumeAction(await invoke('journal_read', { runId }));
    if (action === 'none') await dismissRun(runId);
    else showResumeBanner(runId, action);
  } catch {
    // a failing list or read shows nothing; the next start looks again
  }
}

// What the page keeps in local storage: the record lists and the settings.
const KEPT_KEYS = [KEYS.hist, KEYS.memory, KEYS.actions, KEYS.customViolations, KEYS.settings, KEYS.scheduler, KEYS.theme, KEYS.auth];

// A local storage found empty at start beside finished review runs in the run records (each of
// them stored a history entry) lost what it held (the web view drops its store when it cannot open
// it, on a full disk say): the user is told rather than shown a fresh start.
export function tellEmptyStore(journals) {
  if (!journals.some((r) => r && isReviewRun(r.run_id) && r.last_type === 'run_done')) return false;
  // a store that could not be read at start was said as such at the start
  if (localStoreProblem()) return false;
  if (KEPT_KEYS.some((k) => getItem(k) !== null)) return false;
  showAlert(TEXTS.storeEmpty, 'err');
  return true;
}

export function showResumeBanner(runId, action) {
  const body = byId('chatBody');
  if (!body) return null;
  leaveEmptyScreen();
  byId('resumeBanner')?.remove();
  const falsify = action === 'falsify';
  const banner = el('div', 'msg report');
  banner.id = 'resumeBanner';
  // the run it offers: a conclusion reached for that run's report elsewhere withdraws the offer
  banner.dataset.runId = runId;
  const line = el('div');
  line.style.fontWeight = '500';
  line.textContent = falsify ? TEXTS.bannerFalsify : TEXTS.bannerReport;
  const go = el('button', 'btn');
  go.textContent = falsify ? TEXTS.continueFalsify : TEXTS.continueReport;
  const skip = el('button', 'btn ghost');
  skip.textContent = TEXTS.ignore;
  for (const b of [go, skip]) {
    b.type = 'button';
    b.style.width = '100%';
    b.style.marginTop = '8px';
  }
  // continuing is running work: disabled while other work runs, and the banner stays when the
  // start is refused
  startsWork(go);
  go.addEventListener('click', () => {
    if (workBusy()) {
      showAlert(BUSY_TEXT, 'err');
      return;
    }
    banner.remove();
    resumeRun(runId, action);
  });
  skip.addEventListener('click', () => {
    banner.remove();
    dismissRun(runId);
  });
  banner.append(line, go, skip);
  body.insertBefore(banner, body.firstChild);
  return banner;
}

async function readArtifact(runId, name) {
  try {
    const text = await invoke('artifact_read', { runId, name });
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}

function lastOfType(events, type) {
  for (let i = events.length - 1; i >= 0; i--) if (events[i].type === type) return events[i];
  return null;
}

// A text matches the journal when the last event of the type carries no hash, when the text is
// missing, or when the text's hash is the one recorded.
function matches(events, type, text) {
  const ev = lastOfType(events, type);
  if (!ev || ev.hash === undefined || ev.hash === null || ev.hash === '') return true;
  if (text === null) return true;
  return contentHash(text) === ev.hash;
}

// The record of the broadcast the run reviews, from its journal; null when the journal names none.
function broadcastRecord(saved) {
  const roomId = asText(saved?.room_id);
  const startTime = asText(saved?.start_time);
  return roomId || startTime ? { room_id: roomId, start_time: startTime, title: '' } : null;
}

// The run's back-end artifact when the data check takes it: it becomes the page's back-end text
// (kept with the run's broadcast) and is answered as {text, broadcast}; else null (no figures).
function useBackendArtifact(text, record) {
  if (text === null || checkCaptureText(text, 'backend') !== null) return null;
  const broadcast = record ? broadcastOf({ roomId: record.room_id, startTime: record.start_time }) : null;
  pageState.setBackendText(text, broadcast);
  return { text, broadcast };
}

// The evidence budget the run recorded for its report (its last "context_budget"); null when it
// recorded none.
function runBudget(events) {
  const e = lastOfType(events, 'context_budget');
  if (!e || !Number.isFinite(Number(e.total))) return null;
  return { total: Number(e.total), rawTotal: Number(e.rawTotal) || 0, truncated: Boolean(e.truncated) };
}

// A competitor sampling's run is a competitor review: no shop record, no shop figures, no memory.
const kindOf = (transcript) => (isCompetitorSampling(transcript) ? REVIEW_KINDS.competitor : REVIEW_KINDS.own);

async function resumeFalsify(run, events, transcript, ownRecord) {
  // the report view is wanted after the verification call: it loads meanwhile
  loadReportView().catch(() => {});
  const report = await readArtifact(run.runId, 'report');
  if (
    report === null ||
    report.length < MIN_REPORT ||
    transcript === null ||
    transcript.length < MIN_TRANSCRIPT ||
    !matches(events, 'transcript_saved', transcript) ||
    !matches(events, 'report_saved', report)
  ) {
    runEvent(run, 'run_error', { stage: 'resume_artifact_check' });
    showAlert(TEXTS.badArtifacts, 'err');
    return;
  }
  pageState.setRawTranscript(transcript);
  const own = kindOf(transcript) === REVIEW_KINDS.own;
  const record = own ? ownRecord : null;
  const backend = own ? useBackendArtifact(await readArtifact(run.runId, 'backend'), record) : null;
  const backendText = backend?.text ?? '';
  if (own) pageState.setReviewed({ transcript, meta: record, backendText });
  const hash = contentHash(report);
  const entry = getHistory().find((e) => e && !e.deleted && e.verdict && e.verdict.reportHash === hash) ?? null;
  if (entry) {
    setEntryInProgress(entry.id);
    setBusy(true);
  }
  showAlert(TEXTS.falsifying, 'ok');
  // a failed call is no verdict, as in a review: the report is shown and the run stays open
  let verdict;
  try {
    verdict = await falsifyReport(transcript, report, { backendText, sessionMeta: record });
  } catch (e) {
    console.warn('falsify pass error:', e);
    verdict = { tag: 'UNKNOWN', text: TEXTS.falsifyFailed + errorText(e).slice(0, 200) };
  }
  const { showReportDocument } = await loadReportView();
  showReportDocument(report, verdict, {
    transcript,
    backendText,
    backendBroadcast: backend?.broadcast ?? null,
    broadcast: record,
    ctxBudget: runBudget(events),
    actionHooks: { currentEntryId: () => entry?.id ?? '' },
  });
  if (entry) updateEntryVerdict(entry.id, report, verdict, { backendText });
  // (a competitor's conclusions are kept out of the shop's memory by the memory itself)
  if (verdict.tag === 'PASS') storeMemoryFromReview(transcript, report, 'infer', { backendText, meta: record });
  try {
    storeActionItems(report, verdict.tag, { transcript, record });
  } catch (e) {
    console.error('[resume] action items:', e);
  }
  if (verdict.tag === 'UNKNOWN') {
    runEvent(run, 'falsify_unknown', { err: asText(verdict.text).slice(0, 120) });
    showAlert(TEXTS.unknown, 'err');
  } else {
    runEvent(run, 'falsify_done', { tag: verdict.tag });
    runEvent(run, 'run_done', { tag: verdict.tag });
    showAlert(TEXTS.done(verdict.tag), 'ok');
  }
}

async function resumeReport(run, work, events, transcript, record) {
  if (transcript === null || transcript.length < MIN_TRANSCRIPT || !matches(events, 'transcript_saved', transcript)) {
    runEvent(run, 'run_error', { stage: 'resume_missing_transcript' });
    showAlert(TEXTS.badTranscript, 'err');
    return;
  }
  const kind = kindOf(transcript);
  // a competitor's run leaves the page's figures alone (its request takes no record, figures or gap)
  const backend = kind === REVIEW_KINDS.own ? useBackendArtifact(await readArtifact(run.runId, 'backend'), record) : null;
  showAlert(TEXTS.reporting, 'ok');
  const box = byId('fTranscript');
  if (box) box.value = transcript;
  pageState.setRawTranscript(transcript);
  // the run's own texts, never what the page holds now; no figures kept in the run is a gap
  await runReview(reviewRequest({ text: transcript, record, backend, gap: !backend, kind, work, run }));
}

// Continues the run in its own journal, as the page's one running work: refused while other work
// runs. An open run of another id is closed as superseded first.
export async function resumeRun(runId, action) {
  const work = beginOrRefuse(WORK_KINDS.resume);
  if (!work) return;
  if (action === 'report') endDiagnosis();
  setBusy(true);
  let run = null;
  try {
    run = adoptRun(runId, 'resume');
    if (!run) throw new Error(`invalid run id ${runId}`);
    work.run = run;
    const read = await invoke('journal_read', { runId });
    const events = Array.isArray(read) ? read.filter(isEvent) : [];
    const saved = lastOfType(events, 'transcript_saved');
    const record = broadcastRecord(saved);
    const transcript = await readArtifact(runId, 'transcript');
    // the page takes the run's broadcast only whole (a room with its day), with its transcript
    if (record && record.room_id && dayOf(record.start_time) && transcript !== null && kindOf(transcript) === REVIEW_KINDS.own) {
      pageState.setSessionMeta({ ...record, end_time: '' }, transcript);
    }
    if (action === 'falsify') await resumeFalsify(run, events, transcript, record);
    else if (action === 'report') await resumeReport(run, work, events, transcript, record);
    else runEvent(run, 'run_dismissed', {});
  } catch (e) {
    runEvent(run, 'run_error', { stage: 'resume', err: asText(e?.message ?? e).slice(0, 150) });
    showAlert(humanError(e, TEXTS.failed), 'err');
  } finally {
    work.end();
    setEntryInProgress(null);
    setBusy(false);
  }
}

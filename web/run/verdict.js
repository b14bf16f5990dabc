// The independent verification of a report: the verification pass and how its reply is read, the
// re-verification of a stored report, the history entry taking a new verdict, and the stand-alone
// verification card.
import { byId, el } from '../core/dom.js';
import { showAlert } from '../core/notice.js';
import { setBusy, updateInputState, scrollChatToEnd } from '../core/input.js';
import { appendToChat } from '../core/messages.js';
import { humanError } from '../core/errors.js';
import { contentHash } from '../core/hash.js';
import { pageState } from '../core/page_state.js';
import { renderMarkdownInto } from '../core/markdown.js';
import { callLLMStream } from '../review/gateway.js';
import { buildEvidence } from '../review/evidence.js';
import { VERIFY_PROMPT, KB_FALSIFY, parseVerdict } from '../review/prompts.js';
import { UNTITLED, getHistory, historyChanged, reviewedTranscript, storeMemoryFromReview, setEntryInProgress } from '../history/store.js';
import { findRunOfReport } from '../core/saved_runs.js';
import { getCurrentRun, runEvent, journalLog, CLOSING_TYPES } from '../core/records.js';

export const VERDICT_TAGS = Object.freeze(['PASS', 'DEBT', 'BLOCK', 'UNKNOWN']);
export const RETRY_LABEL = '重新独立复核';
export const RETRY_BUSY_LABEL = '复核中…';
export const TEXTS = Object.freeze({
  transcriptGone: '这场报告的原始字幕已经不在本机当前会话里了，没法只重跑复核；请对这场重新出一次报告。',
  retryUnknownUpdated: '这次复核没给出结论，可再试一次。',
  retryUnknownKept: '这次复核没给出结论，历史条目保留原复核结果；可再试一次。',
  retryDone: '复核完成：',
  retryFailed: '重跑复核没成功，请稍后重试。',
  unknownBody: '复核没有给出明确结论，这份报告不能算已通过复核。可点下方「重新独立复核」再试一次。',
  reportOf: '复核的报告：',
});

const asText = (v) => (v === undefined || v === null ? '' : String(v));

// A verification reply read as a verdict: an empty reply has no conclusion.
export function toVerdict(reply) {
  const text = asText(reply).trim();
  if (!text) return { tag: 'UNKNOWN', text: '' };
  return { tag: parseVerdict(text), text };
}

// The user message of the verification pass; the nightly review sends the same.
export function falsifyUserText(evidence, report) {
  return '## 逐字稿与后台数据\n' + asText(evidence) + '\n\n## 刚生成的报告\n' + asText(report);
}

// Verifies a report against the reviewed text with the back-end text, broadcast, memory and action
// items (`deps` as buildEvidence takes them: the review passes the texts it holds); fails when the
// model call fails.
export async function falsifyReport(reviewedText, report, deps) {
  const { userPayload } = buildEvidence(asText(reviewedText), deps);
  const reply = await callLLMStream(falsifyUserText(userPayload, report), { system: VERIFY_PROMPT, pack: KB_FALSIFY });
  return toVerdict(reply);
}

function liveEntry(entryId) {
  if (!entryId) return null;
  return getHistory().find((e) => e && e.id === entryId && !e.deleted) ?? null;
}

// The entry takes the new verdict when it still holds this report; a conclusion is never replaced
// by no conclusion. `backendText` is the back-end text the verification read.
export function updateEntryVerdict(entryId, report, verdict, { now = Date.now(), backendText = pageState.backendText } = {}) {
  const entry = liveEntry(entryId);
  if (!entry || !entry.verdict || !verdict) return false;
  if (entry.verdict.reportHash !== contentHash(asText(report))) return false;
  if (verdict.tag === 'UNKNOWN' && entry.verdict.tag !== 'UNKNOWN') return false;
  entry.verdict = {
    tag: verdict.tag,
    text: asText(verdict.text),
    reportHash: entry.verdict.reportHash,
    transcriptHash: entry.verdict.transcriptHash,
    backendHash: contentHash(asText(backendText)),
    retriedAt: now,
  };
  entry.updated = now;
  historyChanged();
  return true;
}

// --- the stand-alone card ---

export function badgeClass(tag) {
  const t = asText(tag).toLowerCase();
  return ['pass', 'debt', 'block', 'unknown'].includes(t) ? t : 'unknown';
}

// Adds the row with the one re-verification button to a container.
export function addRetryButton(container, entryId, report) {
  const row = el('div', 'verdict-retry');
  const b = el('button', 'btn small ghost');
  b.type = 'button';
  b.textContent = RETRY_LABEL;
  b.addEventListener('click', () => retryFalsify(entryId, report, b));
  row.appendChild(b);
  container.appendChild(row);
  return b;
}

// Posts the verdict as a card of its own in the chat; `options.reportTitle` names the report it is
// of (a re-verification that ends away from its report's view).
export function showVerdictCard(verdict, options = {}) {
  const tag = asText(verdict?.tag);
  const cls = badgeClass(tag);
  const unknown = tag === 'UNKNOWN';
  const card = el('div', 'msg report');
  const who = el('div', 'who');
  who.textContent = '独立复核';
  const body = el('div', 'card-body');
  const block = el('div', 'verdict-card');
  const header = el('div', 'verdict-header');
  const badge = el('span', 'verdict-badge ' + cls);
  badge.textContent = unknown ? '未完成' : tag;
  const title = el('b');
  title.textContent = unknown ? '独立复核未完成' : '独立复核结果';
  header.append(badge, title);
  block.appendChild(header);
  if (options.reportTitle) {
    const of = el('div', 'verdict-of');
    of.textContent = TEXTS.reportOf + asText(options.reportTitle);
    block.appendChild(of);
  }
  const text = el('div', 'verdict-body');
  const verdictText = asText(verdict?.text);
  if (!verdictText && unknown) text.textContent = TEXTS.unknownBody;
  else renderMarkdownInto(text, verdictText);
  block.appendChild(text);
  if (options.retryReport && options.entryId && tag !== 'PASS') addRetryButton(block, options.entryId, options.retryReport);
  body.appendChild(block);
  card.append(who, body);
  appendToChat(card);
  scrollChatToEnd();
  return card;
}

// --- re-verification ---

let retrying = false;

export function isRetrying() {
  return retrying;
}

// The report view in the chat that holds the report with this hash: the one the pressed button
// sits in when it does, else the newest; null when none does.
export function viewOfReport(reportHash, btn = null) {
  if (typeof document === 'undefined' || !reportHash) return null;
  const holds = (root) => Boolean(root && root.__rdApi && contentHash(asText(root.__rdApi.report)) === reportHash);
  const own = btn && typeof btn.closest === 'function' ? btn.closest('.rd-doc') : null;
  if (holds(own)) return own.__rdApi;
  const all = [...document.querySelectorAll('.rd-doc')].filter(holds);
  return all.length ? all[all.length - 1].__rdApi : null;
}

// The retry callback a report view gets for a stored entry.
export function retryCallback(entryId, report) {
  return (btn) => retryFalsify(entryId, report, btn);
}

// The texts a stored entry's report was made from: those saved with the report's run (its
// transcript, back-end text and broadcast record), wherever the re-verification was pressed.
// Without such a run, the transcript this page still holds when its hash is the entry's, with the
// texts of the view that shows this report; without that view, with the page's back-end text only
// when it is the one the report was verified with, else with none read. null without the
// transcript. {text, run, deps} (run: the saved texts, null for the page's own; deps: as
// falsifyReport takes them, undefined for the page's).
async function entryTranscript(entry, view) {
  const saved = entry?.verdict?.transcriptHash;
  if (!saved) return null;
  const run = await findRunOfReport(entry.verdict.reportHash, saved);
  if (run) return { text: run.transcript.trim(), run, deps: { backendText: run.backendText, sessionMeta: run.record } };
  const held = reviewedTranscript() || asText(byId('fTranscript')?.value).trim();
  if (!held || saved !== contentHash(held)) return null;
  if (view?.sources) return { text: held, run: null, deps: { backendText: view.sources.backendText, sessionMeta: view.sources.meta ?? null } };
  if (contentHash(pageState.backendText) === entry.verdict.backendHash) return { text: held, run: null, deps: undefined };
  return { text: held, run: null, deps: { backend: null, sessionMeta: null } };
}

// A conclusion reached for a stored report is written to the journal of the review run that saved
// it when that run still waits for one (its verification ended without a conclusion, or never
// ended): the run is done, so the next start no longer offers to continue its verification, and
// the offer on screen for it goes. `run`: the run's saved texts when the caller found them.
async function settleRunOfReport(saved, run, tag) {
  try {
    const found = run ?? (await findRunOfReport(saved.reportHash, saved.transcriptHash));
    const events = found?.events ?? [];
    if (!events.some((e) => e.type === 'report_saved' && e.hash === saved.reportHash)) return;
    if (!events.length || CLOSING_TYPES.has(events[events.length - 1].type) || events.some((e) => e.type === 'falsify_done')) return;
    const open = getCurrentRun();
    for (const [type, fields] of [['falsify_done', { tag }], ['run_done', { tag }]]) {
      if (open && open.runId === found.runId && !open.closed) runEvent(open, type, fields);
      else journalLog(found.runId, type, fields);
    }
    const banner = byId('resumeBanner');
    if (banner && banner.dataset.runId === found.runId) banner.remove();
  } catch (e) {
    console.error('[verdict] run journal:', e);
  }
}

// Verifies a stored report again from its transcript: the one this page holds, else the one saved
// with the report's run (after a restart). A conclusion settles that run's journal.
export async function retryFalsify(entryId, report, btn) {
  if (retrying) return;
  const entry = liveEntry(entryId);
  if (!entry || !entry.verdict?.transcriptHash) {
    showAlert(TEXTS.transcriptGone, 'err');
    return;
  }
  retrying = true;
  const label = btn ? btn.textContent : '';
  if (btn) {
    btn.disabled = true;
    btn.textContent = RETRY_BUSY_LABEL;
  }
  setEntryInProgress(entryId);
  setBusy(true);
  try {
    const view = viewOfReport(entry.verdict.reportHash, btn);
    const source = await entryTranscript(entry, view);
    if (!source) {
      showAlert(TEXTS.transcriptGone, 'err');
      return;
    }
    const { text, deps } = source;
    const backendText = deps ? asText(deps.backendText) : pageState.backendText;
    const verdict = await falsifyReport(text, report, deps);
    const updated = updateEntryVerdict(entryId, report, verdict, { backendText });
    // the view may have left the chat meanwhile (another report or a new session opened): the card
    // then names the report it is of
    const shown = view?.root?.isConnected ? view : viewOfReport(entry.verdict.reportHash, btn);
    if (shown?.root?.isConnected) shown.setVerdict(verdict, { onRetry: retryCallback(entryId, report) });
    else showVerdictCard(verdict, { retryReport: report, entryId, reportTitle: asText(liveEntry(entryId)?.title ?? entry.title) || UNTITLED });
    if (verdict.tag !== 'UNKNOWN') await settleRunOfReport(entry.verdict, source.run, verdict.tag);
    if (verdict.tag === 'PASS') storeMemoryFromReview(text, report, 'infer', deps && { backendText, meta: deps.sessionMeta });
    if (verdict.tag === 'UNKNOWN') showAlert(updated ? TEXTS.retryUnknownUpdated : TEXTS.retryUnknownKept, 'err');
    else showAlert(TEXTS.retryDone + verdict.tag, 'ok');
  } catch (e) {
    showAlert(humanError(e, TEXTS.retryFailed), 'err');
  } finally {
    retrying = false;
    if (btn) {
      btn.disabled = false;
      btn.textContent = label || RETRY_LABEL;
    }
    setEntryInProgress(null);
    setBusy(false);
    updateInputState();
  }
}

// For tests.
export function resetRetry() {
  retrying = false;
}

// The send action and the review run: route the typed text, or stream a report from the model into
// a reply card, show it as the report view, verify it, store it with its verdict, memory and action
// items, score its plain language and, on the managed route, show what the run cost.
import { byId } from '../core/dom.js';
import { showAlert } from '../core/notice.js';
import { setBusy, updateInputState, scrollChatToEnd } from '../core/input.js';
import { appendToChat } from '../core/messages.js';
import { createReplyCard, updateThinkBox } from '../core/reply_card.js';
import { renderMarkdownInto } from '../core/markdown.js';
import { contentHash } from '../core/hash.js';
import { pageState } from '../core/page_state.js';
import { errorText } from '../core/errors.js';
import { readToken } from '../core/storage.js';
import { startRun, journalEvent, saveArtifact, saveBackendArtifact, getCurrentRun, logEvent } from '../core/records.js';
import { callLLMStream, modelErrorText, modelSettings } from '../review/gateway.js';
import { buildEvidence, getCtxBudget } from '../review/evidence.js';
import { SCORE_PROMPT, memoryScopeForVerdict } from '../review/prompts.js';
import { showTextCheck } from '../review/scans.js';
import { mountStreamedReport, reportActions } from '../report/view.js';
import { violationCandidates } from '../report/violations.js';
import { parsePlainScore } from '../report/parse.js';
import { createHistoryEntry, historyChanged, liveHistory, storeMemoryFromReview } from '../history/store.js';
import { storeActionItems } from '../ledger/card.js';
import { routeText } from './route.js';
import { falsifyReport, retryCallback } from './verdict.js';
import { neighbours } from './neighbours.js';

export const STEP_REPORT = '生成报告';
export const STEP_FALSIFY = '独立复核';
export const RENDER_DELAY_MS = 50;

export const TEXTS = Object.freeze({
  empty: '请先备齐本场字幕或转写文本',
  busy: '正在处理别的任务，先等它完成。',
  reportFailed: '生成报告没成功，请稍后重试。',
  doneDraft: '报告已生成；独立复核未完成，先当草稿用，可点「重新独立复核」。',
  done: '报告已生成 ✓',
  partial: '模型中途断开，下面是已经写出的部分（已存进本次运行记录），可稍后重试整份报告。',
  falsifyFailed: '复核调用失败：',
});

const asText = (v) => (v === undefined || v === null ? '' : String(v));

// --- streamed rendering ---

function defaultFrame(fn) {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(fn);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(fn, 0);
  return () => clearTimeout(id);
}

// Re-renders a growing text into its element at most once per `delay` ms and never twice in one
// animation frame: a piece schedules a render unless one is pending; the render reads the whole
// text as it then stands. flush() renders now (the last piece always shows); cancel() drops a
// pending render.
export function createStreamRenderer(render, { delay = RENDER_DELAY_MS, frame = defaultFrame } = {}) {
  let text = '';
  let timer = null;
  let cancelFrame = null;
  const renderer = {
    renders: 0,
    get text() {
      return text;
    },
    push(piece) {
      text += piece;
      if (timer !== null || cancelFrame !== null) return;
      timer = setTimeout(() => {
        timer = null;
        cancelFrame = frame(() => {
          cancelFrame = null;
          renderer.renders++;
          render(text);
        });
      }, delay);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      if (cancelFrame) cancelFrame();
      timer = null;
      cancelFrame = null;
    },
    flush() {
      renderer.cancel();
      renderer.renders++;
      render(text);
    },
  };
  return renderer;
}

// --- the send action ---

// Shows the text as the user's message, empties the input box and refreshes the composer.
function echo(text) {
  neighbours.userBubble(text);
  const box = byId('fTranscript');
  if (box) box.value = '';
  updateInputState();
}

// Runs a neighbour's operation; its failure is reported on the console, never to the caller.
async function hand(label, fn) {
  try {
    await fn();
  } catch (e) {
    console.error(`[analyze] ${label}:`, e);
  }
}

// The send action (btnAnalyze, Ctrl/Cmd+Enter, the last step of the one-click review and of the
// resume). Never fails: failures end as notices.
export async function analyze() {
  const route = routeText(byId('fTranscript')?.value ?? '', { diagnosisActive: neighbours.diagnosisActive() });
  const { text } = route;
  switch (route.to) {
    case 'empty':
      showAlert(TEXTS.empty, 'err');
      return;
    case 'diagnosis-end':
      echo(text);
      return hand('endDiagnosisByUser', () => neighbours.endDiagnosisByUser());
    case 'diagnosis-turn':
      echo(text);
      return hand('sendChat', () => neighbours.sendChat(text));
    case 'diagnosis-start':
      echo(text);
      return hand('startDiagnosis', () => neighbours.startDiagnosis());
    case 'clip':
      echo(text);
      return hand('openClipWorkbench', () => neighbours.openClipWorkbench());
    case 'studio':
      echo(text);
      return hand('openStudio', () => neighbours.openStudio());
    case 'competitor':
      echo(text);
      return hand('openCompetitorMonitor', () => neighbours.openCompetitorMonitor(route.name));
    case 'chat':
      echo(text);
      return hand('sendChat', () => neighbours.sendChat(text));
    default:
      return runReview(text);
  }
}

// --- the review ---

let reviewing = false;

export function isReviewing() {
  return reviewing;
}

// Runs one step after the report is shown and saved; its failure is logged and the run goes on.
async function step(label, fn) {
  try {
    return await fn();
  } catch (e) {
    console.error(`[review] ${label}:`, e);
    return undefined;
  }
}

function managedRoute() {
  return !modelSettings().apiKey && Boolean(readToken());
}

async function readQuota() {
  try {
    const fen = await neighbours.refreshQuota();
    return typeof fen === 'number' && Number.isFinite(fen) ? fen : null;
  } catch {
    return null;
  }
}

// Opens (or reuses) the run and saves the reviewed text in it. Answers the user payload.
async function prepareRun(text) {
  const { sessMeta, userPayload } = buildEvidence(text);
  if (!getCurrentRun()) startRun(sessMeta.anchor || sessMeta.store || 'ad-hoc');
  saveBackendArtifact();
  const budget = getCtxBudget();
  if (budget) journalEvent('context_budget', { total: budget.total, rawTotal: budget.rawTotal, truncated: budget.truncated });
  const run = getCurrentRun();
  const hash = contentHash(text);
  if (run && run.transcriptSavedHash !== hash && (await saveArtifact('transcript', text)) && getCurrentRun() === run) {
    run.transcriptSavedHash = hash;
    journalEvent('transcript_saved', { hash, len: text.length, room_id: asText(pageState.sessionMeta?.room_id) });
  }
  return userPayload;
}

// Streams the report into the card; answers the report text. A failure after some content keeps
// what was written in the card and in the run's artifacts, then passes the failure on.
async function streamReport(card, userPayload) {
  let reasoning = '';
  let thinkClosed = false;
  const renderer = createStreamRenderer((content) => {
    renderMarkdownInto(card.reportBody, content);
    scrollChatToEnd();
  });
  try {
    const reply = await callLLMStream(userPayload, {
      onReasoning(piece) {
        reasoning += piece;
        card.thinkBody.textContent = reasoning;
        updateThinkBox(card, reasoning.length, { streaming: true });
        scrollChatToEnd();
      },
      onContent(piece) {
        if (!thinkClosed && reasoning) {
          thinkClosed = true;
          updateThinkBox(card, reasoning.length, { done: true });
        }
        renderer.push(piece);
      },
    });
    renderer.cancel();
    const report = asText(reply);
    return report.trim() ? report : renderer.text;
  } catch (e) {
    if (renderer.text) {
      renderer.flush();
      e.partialReport = renderer.text;
    } else renderer.cancel();
    throw e;
  }
}

// Keeps a report that broke off half-way: the card stays with a note, the text goes into the run.
async function keepPartial(card, partial) {
  const note = document.createElement('div');
  note.className = 'report-partial';
  note.textContent = TEXTS.partial;
  card.reportBody.after(note);
  updateThinkBox(card, 0, { streaming: false });
  if (await saveArtifact('report_partial', partial)) {
    journalEvent('report_partial', { hash: contentHash(partial), len: partial.length });
  }
}

async function verify(text, report) {
  const started = Date.now();
  neighbours.setStep(STEP_FALSIFY, 'running');
  journalEvent('falsify_started', {});
  let verdict;
  try {
    verdict = await falsifyReport(text, report);
  } catch (e) {
    console.warn('falsify pass error:', e);
    verdict = { tag: 'UNKNOWN', text: TEXTS.falsifyFailed + errorText(e).slice(0, 200) };
  }
  neighbours.setStep(STEP_FALSIFY, verdict.tag === 'UNKNOWN' ? 'err' : 'ok', Date.now() - started);
  if (verdict.tag === 'UNKNOWN') journalEvent('falsify_unknown', { err: verdict.text.slice(0, 120) });
  else {
    journalEvent('falsify_done', { tag: verdict.tag });
    journalEvent('run_done', { tag: verdict.tag });
  }
  return verdict;
}

async function score(report) {
  const reply = await callLLMStream('## 待评分报告\n' + report, { system: SCORE_PROMPT, pack: null });
  return parsePlainScore(reply);
}

// Gives the run's history entry its language counts and plain-language score as one change. The
// entry is looked up by id: a sync push that ran meanwhile may have put an equal copy in the
// list in place of the object the run was handed. The change is stamped, so a push that is under
// way or follows takes it over the service's older copy instead of dropping it on a tie.
function saveEntryScores(id, lang, plain, now = Date.now()) {
  const live = liveHistory().find((e) => e.id === id);
  if (!live) return;
  live.lang = lang;
  live.plain = plain ? { total: plain.total, dims: plain.dims, issues: plain.issues } : null;
  live.updated = Math.max(now, Number(live.updated) + 1 || 0);
  historyChanged();
}

// One review of the text (already trimmed). A second review while one runs is refused.
export async function runReview(text) {
  if (reviewing) {
    showAlert(TEXTS.busy, 'err');
    return;
  }
  reviewing = true;
  let card = null;
  let started = Date.now();
  try {
    pageState.setRawTranscript(text);
    echo(text);
    // the model steps: a failure here ends the review
    let report;
    let quotaBefore = null;
    try {
      const userPayload = await prepareRun(text);
      card = createReplyCard();
      appendToChat(card.card);
      setBusy(true);
      started = Date.now();
      neighbours.setStep(STEP_REPORT, 'running');
      if (managedRoute()) quotaBefore = await readQuota();
      report = await streamReport(card, userPayload);
    } catch (e) {
      neighbours.setStep(STEP_REPORT, 'err', Date.now() - started);
      const partial = asText(e?.partialReport);
      if (card && partial) await step('partial', () => keepPartial(card, partial));
      else card?.card.remove();
      logEvent('report_fail', { err: errorText(e).slice(0, 200) });
      showAlert(modelErrorText(e, TEXTS.reportFailed), 'err');
      return;
    }
    neighbours.setStep(STEP_REPORT, 'ok', Date.now() - started);
    if (await saveArtifact('report', report)) journalEvent('report_saved', { hash: contentHash(report), len: report.length });

    // the report exists from here on: each step is guarded on its own
    const view = await step('view', () => mountStreamedReport(card, report));
    if (view) await step('violations', () => violationCandidates(view, report));
    const verdict = await verify(text, report);
    const entry = await step('history', () => createHistoryEntry(report, verdict));
    if (view) await step('verdict', () => view.setVerdict(verdict, entry ? { onRetry: retryCallback(entry.id, report) } : {}));
    await step('memory', () => storeMemoryFromReview(pageState.rawTranscript || text, report, memoryScopeForVerdict(verdict)));
    await step('actions', () => storeActionItems(report, verdict.tag));
    const scan = await step('text check', () => showTextCheck(report));
    const lang = {
      jargon: scan?.jargon?.length ?? 0,
      metaphor: scan?.metaphor?.length ?? 0,
      emoji: scan?.emoji ?? 0,
      tilde: scan?.tilde ?? 0,
    };
    let plain = null;
    try {
      plain = await score(report);
    } catch (e) {
      console.warn('score pass error:', e);
    }
    if (view) await step('plain', () => view.setPlain(plain));
    if (entry) await step('history save', () => saveEntryScores(entry.id, lang, plain));
    if (view) await step('actions bar', () => view.setActions(reportActions(report, entry?.id ?? '')));
    logEvent('report_ok', { len: report.length });
    if (quotaBefore !== null) {
      const after = await readQuota();
      if (after !== null && view) await step('cost', () => view.setQuota({ costFen: quotaBefore - after, balanceFen: after }));
    }
    showAlert(verdict.tag === 'UNKNOWN' ? TEXTS.doneDraft : TEXTS.done, 'ok');
  } finally {
    reviewing = false;
    setBusy(false);
    updateInputState();
  }
}

// For tests.
export function resetReview() {
  reviewing = false;
}

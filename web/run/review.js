// The review run: stream a report from the model into a reply card, show it as the report view,
// verify it, store it with its verdict, memory and action items, score its plain language and, on
// the managed route, show what the run cost. A review works on one request its caller builds
// (reviewRequest) and reads nothing of the page besides.
import { byId, el } from '../core/dom.js';
import { showAlert } from '../core/notice.js';
import { setBusy, updateInputState, scrollChatToEnd } from '../core/input.js';
import { appendToChat } from '../core/messages.js';
import { addStopButton, createReplyCard, updateThinkBox } from '../core/reply_card.js';
import { renderMarkdownInto } from '../core/markdown.js';
import { contentHash } from '../core/hash.js';
import { pageState } from '../core/page_state.js';
import { errorText } from '../core/errors.js';
import { readToken } from '../core/storage.js';
import { startRun, runEvent, journalLosses, settledJournalLosses, saveRunArtifact, saveBackendArtifact, logEvent } from '../core/records.js';
import { beginOrRefuse, BUSY_TEXT, WORK_KINDS } from '../core/work.js';
import { broadcastLabel } from '../core/broadcast.js';
import { callLLMStream, modelErrorText, modelSettings } from '../review/gateway.js';
import { buildEvidence, getCtxBudget } from '../review/evidence.js';
import { SCORE_PROMPT, memoryScopeForVerdict } from '../review/prompts.js';
import { showTextCheck } from '../review/scans.js';
import { loadReportView } from '../report/load.js';
import { violationCandidates } from '../report/violations.js';
import { parsePlainScore } from '../report/parse.js';
import { createHistoryEntry, historyChanged, liveHistory, storeMemoryFromReview } from '../history/store.js';
import { storeActionItems } from '../ledger/card.js';
import { userBubble } from '../chat/view.js';
import { setStep } from '../pipeline/steps.js';
import { refreshQuota } from '../accounts/account.js';
import { falsifyReport, retryCallback } from './verdict.js';

export const STEP_REPORT = '生成报告';
export const STEP_FALSIFY = '独立复核';
export const RENDER_DELAY_MS = 50;

export const TEXTS = Object.freeze({
  busy: BUSY_TEXT,
  reportFailed: '生成报告没成功，请稍后重试。',
  doneDraft: '报告已生成；独立复核未完成，先当草稿用，可点「重新独立复核」。',
  done: '报告已生成 ✓',
  historyFull: '报告已生成，但没能存进本机历史（本机存储可能已满）；报告已存进本次运行记录。',
  historyFullUnkept: '报告已生成，但没能存进本机历史（本机存储可能已满），也没能存进本次运行记录；先把下面的报告复制留存。',
  runUnkept: '报告已生成，但没能存进本次运行记录（磁盘可能已满）；先把下面的报告复制留存。',
  partial: '模型中途断开，下面是已经写出的部分（已存进本次运行记录），可稍后重试整份报告。',
  falsifyFailed: '复核调用失败：',
});

// What a model that answers nothing fails with (read by modelErrorText as an empty reply).
export const EMPTY_REPLY = '模型返回空内容';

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

// Shows the reviewed text as the user's message and refreshes the composer. The input box is
// emptied only when it holds the reviewed text: a text the seller put there meanwhile (while a
// capture read the transcript under review) stays to be sent next. Answers the box's text as it was
// taken out, or null when the box was left alone.
function echo(text) {
  userBubble(text);
  const box = byId('fTranscript');
  const taken = box && box.value.trim() === text ? box.value : null;
  if (taken !== null) box.value = '';
  updateInputState();
  return taken;
}

// Puts the text a review took out of the box back, so that 发送 sends it again; a text the seller
// has typed there since stays.
function giveBack(taken) {
  const box = byId('fTranscript');
  if (taken === null || !box || box.value.trim()) return;
  box.value = taken;
  updateInputState();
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

// A quota read (fen) of the account logged in with `token`; null when it fails or when another
// account is logged in before it starts or by the time it answers: the cost line compares two
// reads of one account.
async function readQuota(read, token) {
  try {
    if (readToken() !== token) return null;
    const fen = await read();
    if (readToken() !== token) return null;
    return typeof fen === 'number' && Number.isFinite(fen) ? fen : null;
  } catch {
    return null;
  }
}

const copy = (record) => (record && typeof record === 'object' ? { ...record } : null);

// What a review is of: the seller's own broadcast, or a competitor's room sampled by competitor
// monitoring (reviewed without the shop's figures and kept out of the shop's memory).
export const REVIEW_KINDS = Object.freeze({ own: 'own', competitor: 'competitor' });

// The one request a review works on, built by its caller:
//   text     the reviewed text (trimmed here)
//   record   the record of the broadcast under review {room_id, start_time, end_time, title}, or null
//   backend  {text, broadcast, unmatched?}: the back-end text with the broadcast it was read for,
//            or null; `unmatched` when the text cannot be told to be that broadcast's (the
//            evidence and the seller are told so, and its figures are no part of the memory)
//   gap      true when that broadcast's figures were wanted but could not be had (the evidence
//            then says so)
//   kind     REVIEW_KINDS
//   work     the handle of the calling flow (one-click, picker, resume); without one the review
//            begins its own and is refused while other work runs
//   run      the run the caller opened or adopted; without one the review opens its own
export function reviewRequest({ text, record = null, backend = null, gap = false, kind = REVIEW_KINDS.own, work = null, run = null } = {}) {
  const competitor = kind === REVIEW_KINDS.competitor;
  const backendText = competitor ? '' : asText(backend?.text);
  const unmatched = backend?.unmatched === true ? { unmatched: true } : {};
  return {
    text: asText(text).trim(),
    record: competitor ? null : copy(record),
    backend: backendText ? { text: backendText, broadcast: copy(backend?.broadcast), ...unmatched } : null,
    gap: !competitor && !backendText && !!gap,
    kind: competitor ? REVIEW_KINDS.competitor : REVIEW_KINDS.own,
    work: work ?? null,
    run: run ?? work?.run ?? null,
  };
}

// What one review works on, taken once from its request.
function reviewContext(request) {
  const r = reviewRequest(request);
  return {
    text: r.text,
    kind: r.kind,
    backendText: asText(r.backend?.text),
    backendBroadcast: copy(r.backend?.broadcast),
    backendGap: r.gap,
    backendUnmatched: !!r.backend?.unmatched,
    meta: r.record,
    run: r.run,
    work: r.work,
    budget: null,
  };
}

const evidenceDeps = (ctx) => ({
  backendText: ctx.backendText,
  backendGap: ctx.backendGap,
  backendBroadcast: ctx.backendBroadcast,
  backendUnmatched: ctx.backendUnmatched,
  sessionMeta: ctx.meta,
});

// Said in the chat when the figures that go along cannot be told to be the reviewed text's: which
// broadcast they were read for.
export const unmatchedFiguresText = (broadcast) =>
  `这段字幕没写日期和场次，带上的后台数据读自${broadcastLabel(broadcast)}，没法核对是不是同一场；报告里的后台数字按「未核对场次」看待。`;

function noteUnmatched(ctx) {
  const line = el('div', 'note figures-source');
  line.textContent = unmatchedFiguresText(ctx.backendBroadcast);
  appendToChat(lineCard(line));
}

// A chat card that holds one line.
function lineCard(line) {
  const box = el('div', 'msg report');
  const body = el('div', 'card-body');
  body.appendChild(line);
  box.appendChild(body);
  return box;
}

// Opens the run (unless the caller holds one) and saves the reviewed text in it. Answers the user
// payload.
async function prepareRun(ctx) {
  const { sessMeta, userPayload } = buildEvidence(ctx.text, evidenceDeps(ctx));
  ctx.budget = getCtxBudget();
  if (!ctx.run) ctx.run = startRun(sessMeta.anchor || sessMeta.store || 'ad-hoc');
  const run = ctx.run;
  if (ctx.work && !ctx.work.run) ctx.work.run = run;
  saveBackendArtifact(run, ctx.backendText);
  const budget = ctx.budget;
  if (budget) runEvent(run, 'context_budget', { total: budget.total, rawTotal: budget.rawTotal, truncated: budget.truncated });
  const hash = contentHash(ctx.text);
  if (run.transcriptSavedHash !== hash && (await saveRunArtifact(run, 'transcript', ctx.text)) && !run.closed) {
    run.transcriptSavedHash = hash;
    // the run's last word on its broadcast: with its start, which dates the run after a restart
    const start = asText(ctx.meta?.start_time);
    runEvent(run, 'transcript_saved', { hash, len: ctx.text.length, room_id: asText(ctx.meta?.room_id), ...(start ? { start_time: start } : {}) });
  }
  return userPayload;
}

// Streams the report into the card; answers the report text. A failure after some content keeps
// what was written in the card and in the run's artifacts, then passes the failure on. A reply
// without text (after trimming) is a failed call.
async function streamReport(card, userPayload) {
  let reasoning = '';
  let thinkClosed = false;
  const renderer = createStreamRenderer((content) => {
    renderMarkdownInto(card.reportBody, content);
    scrollChatToEnd();
  });
  // the model may think for minutes: the card's stop ends the wait, keeping what was written
  const stop = new AbortController();
  const dropStop = addStopButton(card, () => stop.abort());
  try {
    const reply = await callLLMStream(userPayload, {
      signal: stop.signal,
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
    const returned = asText(reply);
    const report = returned.trim() ? returned : renderer.text;
    if (!report.trim()) throw new Error(EMPTY_REPLY);
    return report;
  } catch (e) {
    if (renderer.text.trim()) {
      renderer.flush();
      // the stream has ended: the fold says how much was thought, or goes when nothing was
      if (reasoning) updateThinkBox(card, reasoning.length, { done: true });
      else card.thinkBox.remove();
      if (e && typeof e === 'object') e.partialReport = renderer.text;
      else e = Object.assign(new Error(errorText(e)), { partialReport: renderer.text });
    } else renderer.cancel();
    throw e;
  } finally {
    dropStop();
  }
}

// Keeps a report that broke off half-way: the card stays with a note, the text goes into the run.
async function keepPartial(run, card, partial) {
  const note = document.createElement('div');
  note.className = 'report-partial';
  note.textContent = TEXTS.partial;
  card.reportBody.after(note);
  if (await saveRunArtifact(run, 'report_partial', partial)) {
    runEvent(run, 'report_partial', { hash: contentHash(partial), len: partial.length });
  }
}

// Without a step card (a typed, picked or resumed review) the failure sentence stays in the chat
// where the reply card was, after the notice has faded.
function keepFailure(card, sentence, partial) {
  const line = el('div', 'note err review-fail');
  line.textContent = sentence;
  if (card && partial) {
    card.reportBody.parentElement?.appendChild(line);
    return;
  }
  const box = lineCard(line);
  if (card?.card?.isConnected) card.card.replaceWith(box);
  else appendToChat(box);
  scrollChatToEnd();
}

// The flows that post a step card of their own; a review without one marks no step (a card left
// on the page belongs to an earlier run).
const underStepCard = (ctx) => ctx.work?.kind === WORK_KINDS.oneClick || ctx.work?.kind === WORK_KINDS.pick;

async function verify(ctx, report, mark) {
  const started = Date.now();
  mark(STEP_FALSIFY, 'running');
  runEvent(ctx.run, 'falsify_started', {});
  let verdict;
  let sentence = TEXTS.doneDraft;
  try {
    verdict = await falsifyReport(ctx.text, report, evidenceDeps(ctx));
  } catch (e) {
    console.warn('falsify pass error:', e);
    verdict = { tag: 'UNKNOWN', text: TEXTS.falsifyFailed + errorText(e).slice(0, 200) };
    sentence = TEXTS.falsifyFailed + modelErrorText(e, errorText(e).slice(0, 200));
  }
  const unknown = verdict.tag === 'UNKNOWN';
  if (unknown) mark(STEP_FALSIFY, 'err', Date.now() - started, sentence);
  else mark(STEP_FALSIFY, 'ok', Date.now() - started);
  if (unknown) runEvent(ctx.run, 'falsify_unknown', { err: verdict.text.slice(0, 120) });
  else {
    runEvent(ctx.run, 'falsify_done', { tag: verdict.tag });
    runEvent(ctx.run, 'run_done', { tag: verdict.tag });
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

// One review of a request (reviewRequest). `deps` lets a caller or a test put in its own step
// marker ({setStep}) and quota reader ({refreshQuota}). Every record of the review goes to its
// run; the view, the verification, the history entry and the memory use the request's texts.
export async function runReview(request, deps = {}) {
  if (reviewing) {
    showAlert(TEXTS.busy, 'err');
    return;
  }
  const held = request?.work ?? null;
  const own = held ? null : beginOrRefuse(WORK_KINDS.review);
  if (!held && !own) return;
  reviewing = true;
  // the report view is wanted at the end of the stream: it loads meanwhile
  loadReportView().catch(() => {});
  const ctx = reviewContext({ ...request, work: held ?? own });
  const mark = typeof deps.setStep === 'function' ? deps.setStep : underStepCard(ctx) ? setStep : () => {};
  const quotaReader = typeof deps.refreshQuota === 'function' ? deps.refreshQuota : refreshQuota;
  const text = ctx.text;
  // journal lines of this run lost before this review are not this review's
  const lostBefore = journalLosses(ctx.run);
  let card = null;
  let started = Date.now();
  try {
    pageState.setRawTranscript(text);
    // the evening review takes the seller's own broadcast: a competitor's room never stands for it
    if (ctx.kind === REVIEW_KINDS.own) pageState.setReviewed({ transcript: text, meta: ctx.meta, backendText: ctx.backendText });
    const taken = echo(text);
    if (ctx.backendUnmatched) noteUnmatched(ctx);
    // the model steps: a failure here ends the review
    let report;
    let quotaBefore = null;
    // the account whose quota pays the review's model calls
    let payer = '';
    try {
      const userPayload = await prepareRun(ctx);
      card = createReplyCard();
      appendToChat(card.card);
      setBusy(true);
      started = Date.now();
      mark(STEP_REPORT, 'running');
      if (managedRoute()) {
        payer = readToken();
        quotaBefore = await readQuota(quotaReader, payer);
      }
      report = await streamReport(card, userPayload);
    } catch (e) {
      const sentence = modelErrorText(e, TEXTS.reportFailed);
      mark(STEP_REPORT, 'err', Date.now() - started, sentence);
      const partial = asText(e?.partialReport);
      if (card && partial) await step('partial', () => keepPartial(ctx.run, card, partial));
      else card?.card.remove();
      if (!underStepCard(ctx)) keepFailure(card, sentence, partial);
      logEvent('report_fail', { err: errorText(e).slice(0, 200) });
      showAlert(sentence, 'err');
      // the seller's own text (typed, or in the box when a flow took it) goes back; a transcript a
      // flow captured does not, so the next one-click reads the broadcast afresh
      if (!held || held.sellersText === true) giveBack(taken);
      return;
    }
    mark(STEP_REPORT, 'ok', Date.now() - started);
    const reportKept = await saveRunArtifact(ctx.run, 'report', report);
    if (reportKept) runEvent(ctx.run, 'report_saved', { hash: contentHash(report), len: report.length });

    // the report exists from here on: each step is guarded on its own
    const view = await step('view', async () =>
      (await loadReportView()).mountStreamedReport(card, report, {
        rawTranscript: ctx.text,
        backendText: ctx.backendText,
        backendBroadcast: ctx.backendBroadcast,
        broadcast: ctx.meta,
        ctxBudget: ctx.budget,
      }),
    );
    if (view) await step('violations', () => violationCandidates(view, report));
    const verdict = await verify(ctx, report, mark);
    const texts = { backendText: ctx.backendText, meta: ctx.meta };
    const entry = await step('history', () => createHistoryEntry(report, verdict, { transcript: ctx.text, ...texts }));
    if (view) await step('verdict', () => view.setVerdict(verdict, entry ? { onRetry: retryCallback(entry.id, report) } : {}));
    // a competitor's figures and conclusions are no part of the shop's memory
    // figures not known to be this broadcast's are no part of its memory either
    const memoryTexts = ctx.backendUnmatched ? { ...texts, backendText: '' } : texts;
    if (ctx.kind === REVIEW_KINDS.own) await step('memory', () => storeMemoryFromReview(ctx.text, report, memoryScopeForVerdict(verdict), memoryTexts));
    await step('actions', () => storeActionItems(report, verdict.tag, { transcript: ctx.text, record: ctx.meta }));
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
    if (view) await step('actions bar', async () => view.setActions((await loadReportView()).reportActions(report, entry?.id ?? '')));
    logEvent('report_ok', { len: report.length });
    if (quotaBefore !== null) {
      const after = await readQuota(quotaReader, payer);
      if (after !== null && view) await step('cost', () => view.setQuota({ costFen: quotaBefore - after, balanceFen: after }));
    }
    // a report kept nowhere is said as such: the seller must not count on the run's records; they
    // hold the report only when its artifact and every line of the run's journal were written
    const runKept = reportKept && (await settledJournalLosses(ctx.run)) === lostBefore;
    if (entry && entry.saved === false) showAlert(runKept ? TEXTS.historyFull : TEXTS.historyFullUnkept, 'err');
    else if (!runKept) showAlert(TEXTS.runUnkept, 'err');
    else showAlert(verdict.tag === 'UNKNOWN' ? TEXTS.doneDraft : TEXTS.done, 'ok');
  } finally {
    reviewing = false;
    own?.end();
    setBusy(false);
    updateInputState();
  }
}

// For tests.
export function resetReview() {
  reviewing = false;
}

// Plain chat: one model call per message with the coach's prompt, a diagnosis turn while the
// diagnosis mode is on, or a run of the deep agent loop while the deep-mode switch is on. Replies stream into an answer card; their hidden markers open a workbench,
// the review, or the diagnosis mode. The chat's turns are kept for the page's life and written to
// the chat transcript artifact; they are never sent to the model again.
import { invoke } from '../bridge.js';
import { setBusy } from '../core/input.js';
import { showAlert } from '../core/notice.js';
import { logEvent, journalLog, newRunId, RUN_FAMILIES } from '../core/records.js';
import { errorText } from '../core/errors.js';
import { holdChatTurn, stopChatTurn } from '../core/work.js';
import { addStopButton, updateThinkBox } from '../core/reply_card.js';
import { callLLMStream, modelErrorText } from '../review/gateway.js';
import { KB_DIAG } from '../review/prompts.js';
import { CHAT_PROMPT, DIAGNOSIS_PROMPT } from './prompts.js';
import { parseMarkers } from './markers.js';
import { appendReplyCard, createCardStream, setCardBody, showCardFailure } from './view.js';
import { diagnosisState, diagnosisUserText, closeDiagnosis, startDiagnosis } from './diagnosis.js';
import { isDeepMode } from './deep_mode.js';
import { appendToChat } from '../core/messages.js';
import { visibleStream } from '../agent/markup.js';
import { runDeepMode, openStudio, openClipWorkbench } from '../features/lazy.js';
import { oneClickReplay } from '../pipeline/replay.js';

export const CHAT_FAILED_FALLBACK = '回复没发出来，请稍后重试。';
export const TRANSCRIPT_ARTIFACT = 'chat_transcript';
const ERROR_CUT = 120;

let chatRunId = '';
const chatHistory = [];

export function getChatRunId() {
  if (!chatRunId) chatRunId = newRunId(RUN_FAMILIES.chat);
  return chatRunId;
}

export function getChatHistory() {
  return chatHistory.map((t) => ({ ...t }));
}

// For tests.
export function resetChat() {
  chatRunId = '';
  chatHistory.length = 0;
}

export function chatTranscriptText(history = chatHistory) {
  return history.map((t) => (t.role === 'user' ? '用户：' : '助手：') + t.text).join('\n\n');
}

// Adds a finished exchange to the history and writes the whole transcript (a failure is ignored).
export function recordExchange(message, reply) {
  chatHistory.push({ role: 'user', text: String(message ?? '') }, { role: 'assistant', text: String(reply ?? '') });
  invoke('artifact_write', { runId: getChatRunId(), name: TRANSCRIPT_ARTIFACT, content: chatTranscriptText() }).catch(() => {});
}

// What each open marker starts: the studio and clip workbenches, the one-click review.
const OPENERS = Object.freeze({
  studio: () => openStudio(),
  clip: () => openClipWorkbench(),
  replay: () => oneClickReplay(),
});

// Starts what an open marker names; a start that fails is reported on the console (the reply is
// already shown, and the opened feature tells its own failures).
export function openFeature(name) {
  const open = Object.hasOwn(OPENERS, name) ? OPENERS[name] : null;
  if (!open) return;
  try {
    const started = open();
    if (started && typeof started.then === 'function') started.then(undefined, (e) => console.error(`[markers] ${name}:`, e));
  } catch (e) {
    console.error(`[markers] ${name}:`, e);
  }
}

// Acts on a finished reply's markers outside a diagnosis: the mode marker wins over the open ones.
// Runs after the turn has let go of the send button, so that what it starts (the one-click
// review) holds the button until it ends.
export function actOnMarkers(markers) {
  if (markers.enterDiag) {
    startDiagnosis();
    return;
  }
  for (const name of markers.opens) openFeature(name);
}

// A failed turn: the notice tells it now, and the card keeps the same sentence beside the "✕".
function failedReply(card, failure) {
  const sentence = modelErrorText(failure, CHAT_FAILED_FALLBACK);
  showCardFailure(card, sentence);
  showAlert(sentence, 'err');
}

// The stop of the chat turn that runs (plain, diagnosis or deep) is held by the owner of running
// work: its card's "停止等待", "新复盘" and a history entry opened press it.
export { stopChatTurn };

export async function sendChat(text) {
  const message = text === null || text === undefined ? '' : String(text);
  const card = appendReplyCard();
  const stop = new AbortController();
  const letGo = holdChatTurn(() => stop.abort());
  setBusy(true);
  logEvent('chat_msg', { len: message.length });
  // the diagnosis this turn is sent in: its reply belongs to it and to no later one
  const diagnosisRun = diagnosisState.active ? diagnosisState.runId : '';
  const inDiagnosis = diagnosisRun !== '';
  let markers = null;
  try {
    if (!inDiagnosis && isDeepMode()) {
      markers = await sendDeepChat(message, card, stop);
      return;
    }
    let userText = message;
    if (inDiagnosis) {
      if (!diagnosisState.problem) diagnosisState.problem = message.slice(0, 300);
      diagnosisState.turns.push({ role: 'user', text: message });
      userText = diagnosisUserText(message);
    }
    journalLog(getChatRunId(), 'msg_user', { len: message.length, diag: inDiagnosis });
    const stream = createCardStream(card);
    const dropStop = addStopButton(card, () => stop.abort());
    let reply;
    try {
      reply = await callLLMStream(userText, {
        system: inDiagnosis ? DIAGNOSIS_PROMPT : CHAT_PROMPT,
        pack: inDiagnosis ? KB_DIAG : '',
        onReasoning: stream.onReasoning,
        onContent: stream.onContent,
        signal: stop.signal,
      });
    } catch (failure) {
      dropStop();
      stream.cancel();
      journalLog(getChatRunId(), 'msg_error', { err: errorText(failure).slice(0, ERROR_CUT) });
      failedReply(card, failure);
      return;
    }
    dropStop();
    const replyText = reply === null || reply === undefined ? '' : String(reply);
    const parsed = parseMarkers(replyText || stream.content);
    const clean = parsed.clean;
    // a reply that came whole (nothing streamed) is drawn over frames as a streamed one is
    if (!stream.content && clean) stream.onContent(clean);
    await stream.finish();
    journalLog(getChatRunId(), 'msg_assistant', { len: clean.length });
    if (!inDiagnosis) recordExchange(message, clean);
    if (stream.reasoning) updateThinkBox(card, stream.reasoning.length, { done: true });
    else card.thinkBox.remove();
    if (clean) setCardBody(card, clean);
    if (inDiagnosis) {
      // a reply that lands after its diagnosis ended (and maybe another began) is shown only
      const own = diagnosisState.active && diagnosisState.runId === diagnosisRun;
      if (own) {
        diagnosisState.turns.push({ role: 'assistant', text: clean });
        if (parsed.endDiag) await closeDiagnosis(clean, false);
      }
    } else {
      markers = parsed;
    }
  } catch (e) {
    console.error('[chat]', e);
  } finally {
    letGo();
    setBusy(false);
    if (markers) actOnMarkers(markers);
  }
}

// A deep-mode turn: the agent loop answers; what it streams shows in the card (its tool-call blocks
// never do) until the final reply replaces it. Its card's "停止等待" (and `stop`, the turn's own,
// which "新复盘" aborts) ends the run as stopped, and the stopped reply keeps what had streamed.
// Answers the reply's markers (null after a failure or a stop); the caller acts on them once the
// send button is let go.
export async function sendDeepChat(text, card, stop = new AbortController()) {
  const message = text === null || text === undefined ? '' : String(text);
  appendToChat(card.card);
  setBusy(true);
  logEvent('chat_msg', { len: message.length, deep: true });
  journalLog(getChatRunId(), 'msg_user', { len: message.length, deep: true });
  // the loop hands on no thinking, only the reply text, which streams into the body
  card.thinkBox.remove();
  const stream = createCardStream(card);
  const dropStop = addStopButton(card, () => stop.abort());
  try {
    const visible = visibleStream();
    const onDelta = (piece) => {
      const shown = visible.push(piece);
      if (shown) stream.onContent(shown);
    };
    const result = await runDeepMode(message, { onDelta, signal: stop.signal });
    dropStop();
    const markers = parseMarkers(result.reply);
    const clean = markers.clean;
    // the final reply replaces what streamed, drawn over frames
    if (clean) stream.setContent(clean);
    await stream.finish();
    journalLog(getChatRunId(), 'msg_assistant', {
      len: clean.length,
      deep: true,
      turns: result.turns,
      tokens: result.tokensSpent,
      terminal: result.status,
    });
    recordExchange(message, clean);
    if (clean) setCardBody(card, clean);
    if (result.status === 'error') {
      journalLog(getChatRunId(), 'msg_error', { err: String(result.error ?? '').slice(0, ERROR_CUT), deep: true });
    }
    // a turn the seller stopped opens nothing, whatever its kept text names
    return result.status === 'aborted' ? null : markers;
  } catch (failure) {
    dropStop();
    stream.cancel();
    journalLog(getChatRunId(), 'msg_error', { err: errorText(failure).slice(0, ERROR_CUT), deep: true });
    failedReply(card, failure);
    return null;
  } finally {
    setBusy(false);
  }
}

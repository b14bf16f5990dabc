// The business-diagnosis mode: a guided conversation that remembers its own turns, quotes the
// newest archived diagnoses and ends with one archived record (diag_save). This module owns the
// diagnosis state; the chat sends its turns.
import { invoke } from '../bridge.js';
import { showAlert } from '../core/notice.js';
import { logEvent, journalLog, newRunId, RUN_FAMILIES } from '../core/records.js';
import { errorText } from '../core/errors.js';
import { beginOrRefuse, WORK_KINDS } from '../core/work.js';
import { DIAGNOSIS_LAYERS, DIAGNOSIS_OPENING } from './prompts.js';
import { showNoticeCard } from './view.js';

export const ARCHIVE_LOAD_LIMIT = 5;
export const ARCHIVE_QUOTE_COUNT = 3;
export const PROBLEM_MAX = 300;
export const RESOLUTION_MAX = 1200;
export const ACTIONS_MAX = 4;
export const ACTION_MAX = 120;
export const USER_END_FALLBACK = '用户手动结束，未形成结论。';
export const ALREADY_ACTIVE_TEXT = '诊断已经在进行了——直接说问题，或说「结束诊断」收口';

export const diagnosisState = {
  active: false,
  problem: '',
  turns: [],
  records: [],
  runId: '',
  // the card that opened the diagnosis: where its closing notice goes while it is on screen
  card: null,
};

export function isDiagnosisActive() {
  return diagnosisState.active;
}

// For tests.
export function resetDiagnosis() {
  Object.assign(diagnosisState, { active: false, problem: '', turns: [], records: [], runId: '', card: null });
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const asText = (v) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const oneLine = (text) => String(text ?? '').replace(/\s*\n\s*/g, ' ');

// A record as it is archived, or null when it has no problem or no resolution.
export function normaliseDiagRecord(record, now = Date.now()) {
  if (!isObject(record)) return null;
  const problem = asText(record.problem).trim();
  const resolution = asText(record.resolution).trim();
  if (!problem || !resolution) return null;
  const t = typeof record.t === 'number' ? record.t : Number(record.t);
  return {
    t: Number.isFinite(t) && t !== 0 ? t : now,
    problem: problem.slice(0, PROBLEM_MAX),
    layer: typeof record.layer === 'string' && Object.hasOwn(DIAGNOSIS_LAYERS, record.layer) ? record.layer : '',
    resolution: resolution.slice(0, RESOLUTION_MAX),
    actions: Array.isArray(record.actions)
      ? record.actions.slice(0, ACTIONS_MAX).map((a) => String(a ?? '').slice(0, ACTION_MAX))
      : [],
  };
}

// The archive quoted at the start of every diagnosis turn: the newest n valid records, oldest
// first; the empty text when there is none.
export function archiveBlock(records, n = ARCHIVE_QUOTE_COUNT) {
  const valid = (Array.isArray(records) ? records : [])
    .map((r) => normaliseDiagRecord(r))
    .filter(Boolean)
    .sort((a, b) => a.t - b.t)
    .slice(-n);
  if (!valid.length) return '';
  const lines = valid.map((r) => {
    const d = new Date(r.t);
    const actions = r.actions.length ? '；行动项：' + r.actions.join(' / ') : '';
    return `- [${d.getMonth() + 1}-${d.getDate()}] 问：${oneLine(r.problem)} → ${oneLine(r.resolution)}${actions}`;
  });
  return '### 以往诊断档案（只引用不照抄，问「后来怎样了」时先引用它）\n' + lines.join('\n');
}

// The user text of a diagnosis turn: the archive, the turns so far and the message.
export function diagnosisUserText(message) {
  const blocks = [];
  const archive = archiveBlock(diagnosisState.records);
  if (archive) blocks.push(archive);
  if (diagnosisState.turns.length) {
    const lines = diagnosisState.turns.map((t) => (t.role === 'user' ? '用户：' : '助手：') + oneLine(t.text));
    blocks.push('### 本轮诊断对话（你是助手；最后一行是用户最新消息）\n' + lines.join('\n'));
  }
  blocks.push('用户：' + (message ?? ''));
  return blocks.join('\n\n');
}

const ACTION_OPENER = /^#{0,4}\s*行动/;
const HEADING = /^#{1,4}\s*\S/;
const LIST_LINE = /^[-*·•]\s*(\S.*)$/;

// The action lines of a closing reply: the list lines under its "行动" heading, at most four.
export function diagnosisActions(text) {
  const actions = [];
  let open = false;
  for (const raw of String(text ?? '').split('\n')) {
    const line = raw.trim();
    if (!open) {
      if (ACTION_OPENER.test(line)) open = true;
      continue;
    }
    if (HEADING.test(line)) break;
    const m = LIST_LINE.exec(line);
    if (m) {
      actions.push(m[1].trim().slice(0, ACTION_MAX));
      if (actions.length >= ACTIONS_MAX) break;
    }
  }
  return actions;
}

async function loadArchive() {
  let texts;
  try {
    texts = await invoke('diag_list', { limit: ARCHIVE_LOAD_LIMIT });
  } catch {
    return [];
  }
  const records = [];
  for (const text of Array.isArray(texts) ? texts : []) {
    if (typeof text !== 'string') continue;
    try {
      records.push(JSON.parse(text));
    } catch {
      // an unreadable record is left out
    }
  }
  return records;
}

// Enters the diagnosis mode. The diagnosis is active from this moment (a message sent while the
// archive loads is already a diagnosis turn, and a second start only hears that it runs); the
// start is running work until its archive is loaded, so it is refused beside other work.
export async function startDiagnosis() {
  if (diagnosisState.active) {
    showAlert(ALREADY_ACTIVE_TEXT, 'err');
    return;
  }
  const work = beginOrRefuse(WORK_KINDS.diagnosis);
  if (!work) return;
  const runId = newRunId(RUN_FAMILIES.diagnosis);
  Object.assign(diagnosisState, { active: true, problem: '', turns: [], records: [], runId, card: null });
  diagnosisState.card = showNoticeCard(DIAGNOSIS_OPENING).card;
  try {
    const records = await loadArchive();
    // ended (or ended and started anew) while the archive loaded
    if (!diagnosisState.active || diagnosisState.runId !== runId) return;
    diagnosisState.records = records;
    logEvent('diag_entered', { archives: records.length });
  } finally {
    work.end();
  }
}

// Ends the diagnosis and archives what it came to (at most one record). `leaving`: the
// conversation it lives in is being emptied or replaced, so what it says goes to a notice.
export async function closeDiagnosis(resolution, byUser, leaving = false) {
  const record = normaliseDiagRecord({
    t: Date.now(),
    problem: diagnosisState.problem,
    resolution,
    actions: diagnosisActions(resolution),
  });
  const loaded = diagnosisState.records.length;
  const runId = diagnosisState.runId;
  const place = diagnosisState.card;
  diagnosisState.active = false;
  diagnosisState.turns = [];
  diagnosisState.card = null;
  // said where the diagnosis was; once its conversation has left the screen (a new session, a
  // report opened, a review started), as a notice
  const tell = (text, kind) => {
    if (leaving || (place && !place.isConnected)) showAlert(text, kind);
    else showNoticeCard(text);
  };
  if (!record) {
    tell(byUser ? '诊断已结束（内容太少，没存档案）。' : '诊断已结束。', 'ok');
    return null;
  }
  let file;
  try {
    file = await invoke('diag_save', { record: JSON.stringify(record) });
  } catch (failure) {
    tell('诊断已结束，但档案没存上：' + errorText(failure), 'err');
    return null;
  }
  journalLog(runId, 'diag_saved', { file, actions: record.actions.length });
  logEvent('diag_archived', { actions: record.actions.length });
  tell(`诊断记录已存（本机 diag/，共 ${loaded + 1} 份）。下次诊断我会先带出来看进展。`, 'ok');
  return record;
}

export function endDiagnosisByUser(leaving = false) {
  const lastAssistant = [...diagnosisState.turns].reverse().find((t) => t.role === 'assistant');
  return closeDiagnosis(lastAssistant ? lastAssistant.text : USER_END_FALLBACK, true, leaving);
}

// Ends a diagnosis that is on, as "结束诊断" would: whatever empties the chat it lives in ("新复盘",
// a history entry, the one-click review, a picked broadcast, continuing a run's report) ends it, so
// it never takes the next text with nothing on screen showing it; how it ended is told as a notice.
export function endDiagnosis() {
  return diagnosisState.active ? endDiagnosisByUser(true) : undefined;
}

// Which broadcast a text belongs to. A back-end text is kept with the broadcast it was read for
// ({roomId, startTime, date}); a report's figures may come only from the back-end text of the
// broadcast under review.
import { dateFromText, detectSessionMeta, firstRealDay } from './session_meta.js';
import { contentHash } from './hash.js';

const asText = (v) => (v === null || v === undefined ? '' : String(v).trim());
const pad2 = (s) => String(s).padStart(2, '0');

// A month and day that are no part of a longer date ("2026-02-30" holds no "02-30").
const MONTH_DAY = /(?<![0-9]|[0-9][-/年])(\d{1,2})[-/月](\d{1,2})(?![0-9])/g;
const MONTH_DAY_CN = /(?<![0-9]|[0-9][-/年])(\d{1,2})月(\d{1,2})日/g;
const monthDay = (text, pattern) => {
  const m = firstRealDay(text, pattern, (g) => [undefined, g[1], g[2]]);
  return m ? `${pad2(m[1])}-${pad2(m[2])}` : '';
};

// "YYYY-MM-DD" or "MM-DD" of a start time such as "2026-08-30 20:00", "2026/8/30", "08-30 20:00"
// or "8-30"; "" when it names no day that exists.
export function dayOf(text) {
  const t = asText(text);
  if (!t) return '';
  return dateFromText(t) || monthDay(t, MONTH_DAY);
}

// The day a longer text (a transcript) names: a full date, or a month and day written with 月 and
// 日; short number pairs such as "3-5" are not taken for a day there.
export function namedDay(text) {
  const t = typeof text === 'string' ? text : '';
  return dateFromText(t) || monthDay(t, MONTH_DAY_CN);
}

// Two days are the same when they agree on month and day, and on the year when both name one.
export function sameDay(a, b) {
  if (!a || !b) return false;
  if (a.length === 10 && b.length === 10) return a === b;
  return a.slice(-5) === b.slice(-5);
}

// The day of the broadcast a text was reviewed for, "YYYY-MM-DD": the start its record
// ({room_id, start_time, …}) names, else the full date its transcript names; "" when neither does.
// Every use that dates a review by its broadcast — the action items and the carry-over, the memory
// entries and the history they are left out of, the evening review in the page and after a
// restart — reads the day here.
export function broadcastDay(record, transcript) {
  const start = record && typeof record === 'object' ? dateFromText(asText(record.start_time)) : '';
  return start || dateFromText(typeof transcript === 'string' ? transcript : '');
}

// The anchor of a broadcast: the member its record names, else the one its texts name, else the
// one its record's title names (a live title's words come last: "主播严选 | 冬装" over a text
// whose header says "主播：小鹿" is 小鹿's broadcast); "" when none is named. `texts` is a text, or
// what detectSessionMeta already read of one ({anchor}), or a list of these read in order (the
// back-end text, then the transcript): the first that names an anchor gives it. Every use that
// shows or keeps a broadcast's anchor reads it here.
export function broadcastAnchor(record, texts = '') {
  const own = record && typeof record === 'object' ? record : {};
  const member = asText(own.anchor);
  if (member) return member;
  for (const text of Array.isArray(texts) ? texts : [texts]) {
    const read = text && typeof text === 'object' ? asText(text.anchor) : detectSessionMeta(asText(text)).anchor;
    if (read) return read;
  }
  return detectSessionMeta(asText(own.title)).anchor;
}

// The broadcast record of a room id, a start time and (for the day) a text that names it.
export function broadcastOf({ roomId, startTime, text } = {}) {
  const start = asText(startTime);
  return { roomId: asText(roomId), startTime: start, date: dayOf(start) || dayOf(text) };
}

// Whether two broadcast records name the same broadcast: by room id when both have one, else by
// day when both name one; anything less is not known to be the same.
export function sameBroadcast(a, b) {
  if (!a || !b) return false;
  if (a.roomId && b.roomId) return a.roomId === b.roomId;
  return sameDay(a.date, b.date);
}

// Whether a back-end text read for `broadcast` may be used beside `transcript`: not when the
// transcript names another day than the broadcast's.
export function backendFitsTranscript(broadcast, transcript) {
  const day = namedDay(transcript);
  if (!day || !broadcast || !broadcast.date) return true;
  return sameDay(day, broadcast.date);
}

// The local day "YYYY-MM-DD" of a time in milliseconds.
export function localDay(ms = Date.now()) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

// The record of "the latest broadcast" as asked for at `now`: a one-click review, or a pick of the
// newest broadcast or of one without a room id.
export function latestBroadcast(now = Date.now()) {
  return { roomId: '', startTime: '', date: '', latest: true, readOn: localDay(now) };
}

// The record of a back-end text read for `wanted`: the wanted broadcast's room and start time
// (the latest one's are not known when it is read), the day the text names when the wanted one
// names none, and, for the latest, the day it was read.
export function backendRecord(wanted, text, now = Date.now()) {
  const base = broadcastOf({ roomId: wanted?.roomId, startTime: wanted?.startTime, text });
  return wanted?.latest ? { ...base, latest: true, readOn: localDay(now) } : base;
}

// Whether a back-end text read for `held` holds the figures of `wanted`. The latest broadcast is
// served only by a text read for the latest on the same day (a text read yesterday belongs to
// yesterday's latest broadcast); another broadcast only by a text of that same broadcast.
export function backendServes(held, wanted, now = Date.now()) {
  if (!held || !wanted) return false;
  if (wanted.latest) return held.latest === true && held.readOn === localDay(now);
  return sameBroadcast(held, wanted);
}

// Whether a back-end text read for the latest broadcast may stand beside the transcript captured
// for the broadcast `reviewed`: not when the text names another day, or another room.
export function backendFitsBroadcast(held, reviewed) {
  if (!held) return false;
  if (!reviewed) return true;
  if (held.roomId && reviewed.roomId && held.roomId !== reviewed.roomId) return false;
  if (held.date && reviewed.date) return sameDay(held.date, reviewed.date);
  return true;
}

// What of the page's held inputs a text may be reviewed with: the broadcast record (`record`,
// {room_id, start_time, …}) when it is the text's own — the text names the record's day, or is
// the very transcript that came with it (`recordTextHash`) — and the back-end text (read for
// `backendBroadcast`) when it fits the text's day and the record's room and day. A back-end text
// whose broadcast day is not known (naming no day, and read for no latest beside a dayless text) fits
// only the record of its own room. Answers {record, backend: {text, broadcast, unmatched?} | null,
// gap}; `unmatched` says the figures go beside a text that names no day of its own and so cannot
// be told to be theirs; gap says held figures were left out.
export function inputsForText(text, { record = null, recordTextHash = '', backendText = '', backendBroadcast = null } = {}) {
  const day = namedDay(text);
  const own = record && typeof record === 'object' ? broadcastOf({ roomId: record.room_id, startTime: record.start_time }) : null;
  const captured = !!own && !!recordTextHash && recordTextHash === contentHash(String(text ?? '').trim());
  const recordFits = !!own && (captured || (!!day && (!own.date || sameDay(day, own.date))));
  const reviewed = recordFits ? { ...own, date: own.date || day } : { roomId: '', startTime: '', date: day };
  const held = typeof backendText === 'string' ? backendText : '';
  // the latest broadcast's figures without a day of their own are not known to be of the day a text names
  const dayKnown = !!backendBroadcast && (!!backendBroadcast.date || (backendBroadcast.latest === true && !day));
  let backendFits = false;
  if (held && dayKnown) backendFits = backendFitsTranscript(backendBroadcast, text) && backendFitsBroadcast(backendBroadcast, reviewed);
  else if (held && backendBroadcast?.roomId && recordFits) backendFits = backendBroadcast.roomId === own.roomId;
  const unmatched = backendFits && !day && !recordFits;
  return {
    record: recordFits ? { ...record } : null,
    backend: backendFits
      ? { text: held, broadcast: backendBroadcast ? { ...backendBroadcast } : null, ...(unmatched ? { unmatched: true } : {}) }
      : null,
    gap: !!held && !backendFits,
  };
}

// How a broadcast record is named to the seller: its room and start (or day), or the latest
// broadcast with the day it was read.
export function broadcastLabel(b) {
  if (!b) return '来源未知的场次';
  if (b.latest && !b.roomId) return `最近一场（${asText(b.readOn) || '日期未知'} 读取）`;
  const when = asText(b.startTime) || asText(b.date);
  if (b.roomId) return `场次 ${b.roomId}` + (when ? `（${when}）` : '');
  return when ? `${when} 那一场` : '来源未知的场次';
}

// --- the broadcast of a memory entry ---

const sameList = (a, b) =>
  Array.isArray(a) &&
  Array.isArray(b) &&
  a.length === b.length &&
  a.every((m, i) => String(m?.label) === String(b[i]?.label) && Number(m?.num) === Number(b[i]?.num));

// Whether a memory entry ({room, src, anchor, store, kind, content, metrics}) was stored for the
// broadcast `probe` ({room, src, anchor, store, metrics?, content?}): by room when both name one;
// otherwise only when day, anchor and shop agree and it holds the very same figures (or, for an
// entry without figures, the same content) — a text reviewed again.
export function sameBroadcastEntry(entry, probe) {
  if (!entry || !probe) return false;
  const room = asText(entry.room);
  const want = asText(probe.room);
  if (room && want) return room === want;
  if (asText(entry.src) !== asText(probe.src) || asText(entry.anchor) !== asText(probe.anchor) || asText(entry.store) !== asText(probe.store)) {
    return false;
  }
  if (Array.isArray(entry.metrics) && entry.metrics.length) return sameList(entry.metrics, probe.metrics);
  return probe.content !== undefined && asText(entry.content) === asText(probe.content);
}

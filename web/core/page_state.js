// Page-wide state of the review flows, kept in one place so that the shell's state() snapshot and
// the record writers can read it. Each value has one writer: the review pipeline writes the
// capture state, the accounts module writes the quota. Whether work runs is work.js's to say;
// replayBusy reports it. A review reads none of these: its caller hands it what it reviews.
import { readDataAuth, writeDataAuth } from './storage.js';
import { workBusy } from './work.js';
import { contentHash } from './hash.js';

const state = {
  dataAuth: readDataAuth(),
  backendText: '',
  // the broadcast the back-end text was read for: {roomId, startTime, date, …}, or null when unknown;
  // with an empty text, the broadcast under review whose figures could not be read
  backendBroadcast: null,
  rawTranscript: '',
  sessionMeta: null,
  // the hash of the transcript (trimmed) that came with sessionMeta, '' when none did
  sessionTextHash: '',
  // what the last review in this page reviewed: {transcript, meta, backendText}
  reviewed: null,
  quotaFen: null,
};

export const pageState = {
  get dataAuth() {
    return { ...state.dataAuth };
  },
  setDataAuth(auth) {
    state.dataAuth = { transcript: !!auth?.transcript, backend: !!auth?.backend };
    writeDataAuth(state.dataAuth);
  },
  get backendText() {
    return state.backendText;
  },
  // The back-end text and the broadcast it was read for (kept together: a new text without a
  // broadcast forgets the old one's). An empty text with a broadcast says that this broadcast's
  // figures could not be read.
  setBackendText(text, broadcast = null) {
    state.backendText = text === null || text === undefined ? '' : String(text);
    state.backendBroadcast = broadcast ? { ...broadcast } : null;
  },
  get backendBroadcast() {
    return state.backendBroadcast ? { ...state.backendBroadcast } : null;
  },
  get rawTranscript() {
    return state.rawTranscript;
  },
  setRawTranscript(text) {
    state.rawTranscript = text === null || text === undefined ? '' : String(text);
  },
  // The last review's transcript with the broadcast record and back-end text it was reviewed with
  // (the nightly review takes them together).
  setReviewed({ transcript, meta = null, backendText = '' } = {}) {
    const text = transcript === null || transcript === undefined ? '' : String(transcript);
    state.reviewed = text
      ? { transcript: text, meta: meta && typeof meta === 'object' ? { ...meta } : null, backendText: String(backendText ?? '') }
      : null;
  },
  get reviewed() {
    return state.reviewed ? { ...state.reviewed, meta: state.reviewed.meta ? { ...state.reviewed.meta } : null } : null;
  },
  get sessionMeta() {
    return state.sessionMeta;
  },
  // The record of a broadcast, with the transcript that came with it (a capture or a resumed run):
  // a text is that broadcast's own by its day, or by being that very transcript.
  setSessionMeta(meta, transcript = '') {
    state.sessionMeta = meta ?? null;
    const text = typeof transcript === 'string' ? transcript.trim() : '';
    state.sessionTextHash = state.sessionMeta && text ? contentHash(text) : '';
  },
  get sessionTextHash() {
    return state.sessionTextHash;
  },
  // Whether work runs (work.js).
  get replayBusy() {
    return workBusy();
  },
  get quotaFen() {
    return state.quotaFen;
  },
  setQuotaFen(fen) {
    state.quotaFen = typeof fen === 'number' && Number.isFinite(fen) ? fen : null;
  },
  // Reloads what comes from storage (the page does this once at start).
  reload() {
    state.dataAuth = readDataAuth();
  },
};

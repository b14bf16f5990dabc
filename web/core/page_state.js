// Page-wide state of the review flows, kept in one place so that the shell's state() snapshot and
// the record writers can read it. Each value has one writer: the review pipeline writes the
// capture state and its busy flag, the accounts module writes the quota.
import { readDataAuth, writeDataAuth } from './storage.js';

const state = {
  dataAuth: readDataAuth(),
  backendText: '',
  rawTranscript: '',
  sessionMeta: null,
  replayBusy: false,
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
  setBackendText(text) {
    state.backendText = text === null || text === undefined ? '' : String(text);
  },
  get rawTranscript() {
    return state.rawTranscript;
  },
  setRawTranscript(text) {
    state.rawTranscript = text === null || text === undefined ? '' : String(text);
  },
  get sessionMeta() {
    return state.sessionMeta;
  },
  setSessionMeta(meta) {
    state.sessionMeta = meta ?? null;
  },
  get replayBusy() {
    return state.replayBusy;
  },
  setReplayBusy(flag) {
    state.replayBusy = !!flag;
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

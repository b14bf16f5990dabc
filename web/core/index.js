// The front-end core, for the feature modules:
//   dom.js        byId, el, escapeHtml, escapeMarkup, injectStyle, on
//   modal.js      openModal, closeModal, onModalOpen (work before a dialog shows)
//   notice.js     showAlert, setNote, ALERT_MS
//   input.js      setBusy, updateInputState, scrollChatToEnd, setHistoryRedraw
//   reply_card.js createReplyCard, updateThinkBox
//   records.js    logEvent, journalLog, startRun, journalEvent, saveArtifact, saveBackendArtifact,
//                 getCurrentRun, newRunId
//   storage.js    KEYS, the readers with their defaults, writeJson and the owners' writers
//   secrets.js    getSecret, setSecret (the login token, model key and speech key)
//   page_state.js pageState: dataAuth, backendText, rawTranscript, sessionMeta, replayBusy, quotaFen
//   hash.js       contentHash
//   pdf.js        loadPdfJs, PDF_DOCUMENT_OPTIONS
//   markdown.js   renderLightMarkdown (= renderMarkdownLite), inlineMarkdown, renderMarkdownInto,
//                 appendInlineMarkdown: the one light Markdown renderer
//   session_meta.js detectSessionMeta, dateFromText
// The bridge to the native side is ../bridge.js (invoke, listen); features register their hooks
// with provide() from ../app/features.js.
export * from './dom.js';
export * from './modal.js';
export * from './notice.js';
export * from './input.js';
export * from './reply_card.js';
export * from './records.js';
export * from './storage.js';
export { getSecret, setSecret } from './secrets.js';
export { pageState } from './page_state.js';
export { contentHash } from './hash.js';
export { loadPdfJs, PDF_DOCUMENT_OPTIONS } from './pdf.js';
export * from './markdown.js';
export { detectSessionMeta, dateFromText } from './session_meta.js';

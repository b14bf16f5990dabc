// The front-end core, for the feature modules (import what you need from its own file):
//   dom.js        byId, el, escapeHtml, escapeMarkup, injectStyle, on
//   modal.js      openModal, closeModal, onModalOpen, onModalClose, setModalCloser, topModal
//                 (Escape, Enter, focus and data-close rules of every dialog)
//   notice.js     showAlert, setNote, ALERT_MS
//   input.js      setBusy, updateInputState, scrollChatToEnd, setHistoryRedraw
//   messages.js   leaveEmptyScreen, appendToChat, appendMessage
//   reply_card.js createReplyCard, updateThinkBox
//   records.js    logEvent, journalLog, startRun, adoptRun, journalEvent, saveArtifact,
//                 saveBackendArtifact, getCurrentRun, newRunId, RUN_FAMILIES, newBatchName, freshBatchName,
//                 batchRunId, isRunId
//   errors.js     humanError, errorText
//   reply_json.js askJson, sliceJson, firstJsonObject, jsonObjectsIn, stripCodeFences,
//                 withJsonOnlyNote, JSON_ONLY_NOTE
//   storage.js    KEYS, the readers with their defaults, writeJson and the owners' writers
//   secrets.js    getSecret, setSecret (the login token, model key and speech key), secretStoreInfo
//   page_state.js pageState: dataAuth, backendText, rawTranscript, sessionMeta, replayBusy, quotaFen
//   service.js    SERVICE_HOST, API_BASE (the build's service host)
//   hash.js       contentHash
//   pdf.js        loadPdfJs, PDF_DOCUMENT_OPTIONS
//   paths.js      joinPath
//   markdown.js   renderLightMarkdown (= renderMarkdownLite), inlineMarkdown, renderMarkdownInto,
//                 appendInlineMarkdown: the one light Markdown renderer
//   session_meta.js detectSessionMeta, dateFromText, isCalendarDay, firstRealDay
// The bridge to the native side is ../bridge.js (invoke, listen, fileUrl); features register the
// names the shell calls with provide() from ../app/features.js.
export * from './dom.js';
export * from './modal.js';
export * from './notice.js';
export * from './input.js';
export * from './messages.js';
export * from './reply_card.js';
export * from './records.js';
export * from './errors.js';
export * from './reply_json.js';
export * from './storage.js';
export { getSecret, setSecret, secretStoreInfo } from './secrets.js';
export { pageState } from './page_state.js';
export { SERVICE_HOST, API_BASE } from './service.js';
export { contentHash } from './hash.js';
export { loadPdfJs, PDF_DOCUMENT_OPTIONS } from './pdf.js';
export * from './markdown.js';
export { detectSessionMeta, dateFromText, isCalendarDay, firstRealDay } from './session_meta.js';
export * from './paths.js';

// The one-click review and competitor monitoring. Registers what the shell calls by name and the
// report view's broadcast picker; other features import the modules directly:
//   steps.js       createStepCard, setStep, STEP_LABELS, STEP_EXPECTATIONS (the review run marks
//                  "生成报告" and "独立复核" on the current card)
//   capture.js     captureTranscript, captureBackend, pollCapture, checkSessionMatch
//   replay.js      oneClickReplay, pickSession, openLivesPicker, parseLives, showLivesPicker,
//                  showNoDataCard
//   panels.js      renderAuthHint, openRightPanel, hideRightPanel, renderRightPanel, checkFetchEnv
//   competitor.js  openCompetitorMonitor (the send action's "复盘竞品 …"), searchCompetitor,
//                  stopCompetitorMonitor
// The captured state itself (backendText, sessionMeta, dataAuth) lives in core/page_state.js.
import { provide } from '../app/features.js';
import { setReportActionHooks } from '../report/actions.js';
import { captureBackend, captureTranscript } from './capture.js';
import { oneClickReplay, pickSession, openLivesPicker } from './replay.js';
import { renderAuthHint, hideRightPanel, checkFetchEnv } from './panels.js';
import { searchCompetitor, stopCompetitorMonitor } from './competitor.js';

provide({
  oneClickReplay,
  pickSession,
  captureBackend,
  captureTranscript,
  checkFetchEnv: () => checkFetchEnv(captureBackend),
  hideRightPanel,
  renderAuthHint,
  searchCompetitor,
  stopCompetitorMonitor,
});

setReportActionHooks({ openLivesPicker });

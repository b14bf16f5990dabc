// The report readers and the report view. Other features import these modules directly; the
// registry entries serve the shell and the features that look the view up by name.
//   parse.js       reportSection, sectionLines, parseActionLine, metricsFromReport, parsePlainScore
//   numbers.js     figure tokens and their places in the raw texts
//   view.js        mountReportDocument, mountStreamedReport, showReportDocument, reportActions
//   violations.js  the user's violation words and the "违规词沉淀" section
// The action bar looks up, when pressed, the features that do its work: exportReport,
// buildCardData, latestVerdict, openLivesPicker, retryFalsify, findEntry, humanError, and
// currentEntryId (the id of the history entry on screen).
import { provide } from '../app/features.js';
import { detectSessionMeta } from '../core/session_meta.js';
import { renderLightMarkdown, renderMarkdownLite } from '../core/markdown.js';
import { reportSection, sectionLines, parseActionLine, metricsFromReport, parsePlainScore } from './parse.js';
import { mountReportDocument, mountStreamedReport, showReportDocument, reportActions } from './view.js';
import { loadCustomViolations, saveCustomViolations, violationCandidates } from './violations.js';

provide({
  detectSessionMeta,
  renderLightMarkdown,
  renderMarkdownLite,
  reportSection,
  sectionLines,
  parseActionLine,
  metricsFromReport,
  parsePlainScore,
  mountReportDocument,
  mountStreamedReport,
  showReportDocument,
  reportActions,
  violationCandidates,
  loadCustomViolations,
  saveCustomViolations,
});

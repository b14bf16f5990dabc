// The report readers and the report view. Features import these modules directly:
//   parse.js       reportSection, sectionNote, sectionLines, conclusionLine, actionLines, actionItems,
//                  parseActionLine, metricsFromReport, parsePlainScore: the one reading of a report
//                  for every use
//   numbers.js     figure tokens and their places in the raw texts
//   view.js        mountReportDocument, mountStreamedReport, showReportDocument, reportActions,
//                  setReportActionHooks (the features behind the action bar register there)
//   violations.js  the user's violation words and the "违规词沉淀" section
// Nothing here is called by the shell, so nothing is registered by name.

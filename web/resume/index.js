// The resume of unfinished review runs and the report's exports:
//   resume.js  checkUnfinishedRun, resumeAction, showResumeBanner, resumeRun, dismissRun
//   export.js  buildCardData, exportReport, latestVerdict, doneLine
// The shell calls the start-up check; the report view's action bar gets the exports.
import { provide } from '../app/features.js';
import { setReportActionHooks } from '../report/actions.js';
import { checkUnfinishedRun } from './resume.js';
import { buildCardData, exportReport, latestVerdict } from './export.js';

provide({ checkUnfinishedRun });
setReportActionHooks({ buildCardData, exportReport, latestVerdict });

// The review run and the action ledger. Features import these modules directly:
//   review.js      analyze, runReview, createStreamRenderer
//   verdict.js     falsifyReport, falsifyUserText, toVerdict, retryFalsify, updateEntryVerdict,
//                  showVerdictCard, addRetryButton
//   route.js       routeText (where the send action takes a text)
//   neighbours.js  the calls into the features built beside the run
//   ../ledger/     parseActionItems, storeActionItems, carryOverBlock, actionItemRow, …
// Registered by name here is what the shell calls; the report view's action bar gets the
// re-verification.
import { provide } from '../app/features.js';
import { setReportActionHooks } from '../report/view.js';
import { analyze } from './review.js';
import { retryFalsify } from './verdict.js';

provide({ analyze });
setReportActionHooks({ retryFalsify });

// The review run and the action ledger. Features import these modules directly:
//   review.js      runReview, reviewRequest, REVIEW_KINDS, createStreamRenderer
//   verdict.js     falsifyReport, falsifyUserText, toVerdict, retryFalsify, updateEntryVerdict,
//                  showVerdictCard, addRetryButton
//   ../ledger/     parseActionItems, storeActionItems, carryOverBlock, actionItemRow, …
// The send that routes a typed text is the composer's (../composer/). The report view's action
// bar gets the re-verification.
import { setReportActionHooks } from '../report/actions.js';
import { retryFalsify } from './verdict.js';

setReportActionHooks({ retryFalsify });

// The review history and the review memory. Features import these modules directly:
//   store.js   the two lists (getHistory, getMemory, historyChanged), createHistoryEntry,
//              defaultReviewTitle, storeMemoryFromReview, reviewedTranscript
//   merge.js   mergeHistory, mergeMemory
//   sync.js    pullSyncOnce, pushHistory, pullMemory, pushMemory
//   search.js  searchCorpus, snippetAround, formatDateTime, kind labels
// Registered by name here is what the shell calls.
import { provide } from '../app/features.js';
import { pullSyncOnce } from './sync.js';

provide({ pullSyncOnce });

// The review history and the review memory. Features import these modules directly:
//   store.js   the two lists (getHistory, getMemory, historyChanged), createHistoryEntry,
//              defaultReviewTitle, storeMemoryFromReview, reviewedTranscript
//   merge.js   mergeHistory, mergeMemory
//   sync.js    pullSyncOnce, pushHistory, pullMemory, pushMemory
//   search.js  searchCorpus, snippetAround, formatDateTime, kind labels
//   list.js    the sidebar list, its row menu, the search results and showTextModal
// Registered by name here is what the shell calls (with the action ledger's card of open items,
// web/ledger/card.js).
import { provide } from '../app/features.js';
import { pullSyncOnce } from './sync.js';
import { showLedger } from '../ledger/card.js';
import {
  installHistoryList,
  renderHistoryList,
  loadSearchCorpus,
  renderSearchResults,
  clearCurrentHistory,
  cancelDelete,
  confirmDelete,
} from './list.js';

installHistoryList();
provide({
  renderHistoryList,
  loadSearchCorpus,
  renderSearchResults,
  clearCurrentHistory,
  pullSyncOnce,
  cancelDelete,
  confirmDelete,
  showLedger,
});

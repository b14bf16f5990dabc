// The history search box and the "/" key that focuses it. The history module does the drawing.
import { byId } from '../core/dom.js';
import { topModal } from '../core/modal.js';
import { callFeature, tryFeature } from './features.js';
import { isSidebarOpen } from './sidebar.js';

export const SEARCH_DELAY_MS = 160;
// The style sheet's breakpoint below which the sidebar leaves the layout (off screen unless open).
export const NARROW_QUERY = '(max-width: 860px)';

export function bindHistorySearch() {
  const box = byId('histSearch');
  if (!box) return;
  let timer = null;
  box.addEventListener('input', () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(async () => {
      timer = null;
      const query = box.value.trim();
      if (query.length < 2) {
        tryFeature('renderHistoryList');
        return;
      }
      try {
        const corpus = await callFeature('loadSearchCorpus');
        if (box.value.trim() === query) callFeature('renderSearchResults', query, corpus);
      } catch (e) {
        console.error('[histSearch]', e);
      }
    }, SEARCH_DELAY_MS);
  });
  // the saved items load (and get ready to search) while the user starts typing
  box.addEventListener('focus', () => tryFeature('loadSearchCorpus'));
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    box.value = '';
    tryFeature('renderHistoryList');
    box.blur();
  });
}

function typingTarget(node) {
  if (!node || node.nodeType !== 1) return false;
  const tag = node.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || node.isContentEditable === true ||
    (node.closest && node.closest('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]') !== null);
}

// Whether the user can see the search box: not behind an open dialog, and not in the sidebar while
// a narrow window keeps the sidebar off screen.
function searchInView(box, doc) {
  const top = topModal(doc);
  if (top && !top.contains(box)) return false;
  const view = doc.defaultView;
  const narrow = typeof view?.matchMedia === 'function' && view.matchMedia(NARROW_QUERY)?.matches === true;
  return !(narrow && byId('sidebar')?.contains(box) && !isSidebarOpen());
}

// "/" outside text fields focuses the history search when the user can see it; otherwise the key is
// left alone.
export function bindSlashKey(doc = document) {
  doc.addEventListener('keydown', (e) => {
    if (e.key !== '/' || e.ctrlKey || e.metaKey || e.altKey) return;
    if (typingTarget(e.target) || typingTarget(doc.activeElement)) return;
    const box = byId('histSearch');
    if (!box || !searchInView(box, doc)) return;
    e.preventDefault();
    box.focus();
  });
}

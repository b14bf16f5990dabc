// The sidebar at narrow widths: below the layout's breakpoint it leaves the layout, and the header
// button `btnSide` slides it back in as an overlay (class `open` on the sidebar, the scrim
// `sideScrim` behind it). A press on the scrim, Escape, or choosing anything in the sidebar closes
// it again. At full width the button and the scrim are not shown and `open` changes nothing.
import { byId } from '../core/dom.js';

export function setSidebarOpen(open) {
  const side = byId('sidebar');
  if (!side) return;
  side.classList.toggle('open', !!open);
  byId('sideScrim')?.classList.toggle('hidden', !open);
  const button = byId('btnSide');
  if (button) button.setAttribute('aria-expanded', open ? 'true' : 'false');
}

export function isSidebarOpen() {
  return byId('sidebar')?.classList.contains('open') === true;
}

export function bindSidebar(doc = document) {
  const side = byId('sidebar');
  if (!side) return;
  byId('btnSide')?.addEventListener('click', () => setSidebarOpen(!isSidebarOpen()));
  byId('sideScrim')?.addEventListener('click', () => setSidebarOpen(false));
  // Choosing an entry or an action closes the overlay; typing in the search keeps it open.
  side.addEventListener('click', (e) => {
    if (!isSidebarOpen()) return;
    const t = e.target;
    if (t?.closest?.('.side-btn, .side-item') && !t.closest('.x, .dots, .rename')) setSidebarOpen(false);
  });
  doc.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || !isSidebarOpen()) return;
    if (doc.querySelector('.modal:not(.hidden)')) return;
    e.preventDefault();
    setSidebarOpen(false);
    byId('btnSide')?.focus();
  });
}

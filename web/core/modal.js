// The modal convention: a layer is shown by removing the class `hidden` and hidden by adding it.
// Owners of a dialog may register work that runs before it is shown (fill a form, start a check)
// and a close hook, or take over how the user's Escape closes it. The page's keyboard rules for
// dialogs live here too: Escape closes the top dialog, Enter in a field of a dialog whose box names
// a submit button (data-submit="id") presses it, focus goes into a dialog when it opens and back
// where it was when it closes, and any element with the attribute data-close inside a dialog
// closes it. A dialog opened through openModal stands above every dialog already open: each open
// one gets the stacking level of its place in the stack as the style property --modal-z, which the
// style sheet uses as its z-index.
import { byId } from './dom.js';

const beforeOpen = new Map();
const onClose = new Map();
const closers = new Map();
// Open dialogs, the most recent last, with the element that had the focus before each opened.
const stack = [];

// Registers fn to run each time the modal is opened, before it is shown; replaces an earlier one.
// A throwing hook is reported on the console and the modal still opens.
export function onModalOpen(id, fn) {
  if (fn) beforeOpen.set(id, fn);
  else beforeOpen.delete(id);
}

// Registers fn to run when the modal is closed through closeModal (its close button, Escape).
export function onModalClose(id, fn) {
  if (fn) onClose.set(id, fn);
  else onClose.delete(id);
}

// Registers the operation that closes the modal when the user asks to (Escape, a data-close
// element), for a dialog whose owner has more to do than hide it (a lock to release, a task to
// settle). Without one, those close it with closeModal.
export function setModalCloser(id, fn) {
  if (fn) closers.set(id, fn);
  else closers.delete(id);
}

// Closes a dialog the way the user's Escape or close element does.
export function requestClose(node) {
  if (!node) return;
  const closer = node.id ? closers.get(node.id) : undefined;
  if (closer) {
    try {
      closer();
    } catch (e) {
      console.error(`[modal] ${node.id}:`, e);
    }
  } else if (node.id) closeModal(node.id);
  else node.classList.add('hidden');
}

const FOCUSABLE =
  'input:not([type="hidden"]):not([disabled]), textarea:not([disabled]), select:not([disabled]), button:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

function isShown(node) {
  return !!node && !node.classList.contains('hidden');
}

function focusInside(node) {
  const doc = node.ownerDocument;
  if (node.contains(doc.activeElement)) return;
  const target = node.querySelector('[autofocus]') || node.querySelector(FOCUSABLE);
  // A dialog opens showing its top even when the first thing to focus sits at its foot.
  if (target && typeof target.focus === 'function') target.focus({ preventScroll: true });
}

// The stacking level of the dialogs: the lowest open one stands just above the page's own layers,
// each later one above it; the alert box (1000) stays above them all.
export const MODAL_Z = 100;

// Writes each open dialog's stacking level by its place in the stack and forgets dialogs that were
// hidden without closeModal.
function restack(doc) {
  for (let i = stack.length - 1; i >= 0; i--) {
    const node = doc.getElementById(stack[i].id);
    if (!isShown(node)) {
      node?.style.removeProperty('--modal-z');
      stack.splice(i, 1);
    }
  }
  stack.forEach((entry, i) => doc.getElementById(entry.id).style.setProperty('--modal-z', String(MODAL_Z + 1 + i)));
}

export function openModal(id) {
  const hook = beforeOpen.get(id);
  if (hook) {
    try {
      hook();
    } catch (e) {
      console.error(`[modal] ${id}:`, e);
    }
  }
  const node = byId(id);
  if (!node) return;
  const wasShown = isShown(node);
  node.classList.remove('hidden');
  const i = stack.findIndex((s) => s.id === id);
  if (i >= 0) stack.splice(i, 1);
  stack.push({ id, returnTo: wasShown ? null : node.ownerDocument.activeElement });
  restack(node.ownerDocument);
  focusInside(node);
}

export function closeModal(id) {
  const node = byId(id);
  const i = stack.findIndex((s) => s.id === id);
  const entry = i >= 0 ? stack.splice(i, 1)[0] : null;
  if (!node) return;
  const wasShown = isShown(node);
  node.classList.add('hidden');
  restack(node.ownerDocument);
  node.style.removeProperty('--modal-z');
  if (wasShown) {
    const hook = onClose.get(id);
    if (hook) {
      try {
        hook();
      } catch (e) {
        console.error(`[modal] ${id}:`, e);
      }
    }
  }
  // Focus goes back where it was, unless the user already moved it elsewhere.
  const back = entry?.returnTo;
  const active = node.ownerDocument.activeElement;
  const focusLost = !active || active === node.ownerDocument.body || node.contains(active);
  if (back && back.isConnected && typeof back.focus === 'function' && focusLost) back.focus();
}

// The dialog on top: the most recently opened one still shown, else the last shown layer in the
// page (a module may show its layer without openModal).
export function topModal(doc = document) {
  for (let i = stack.length - 1; i >= 0; i--) {
    const node = doc.getElementById(stack[i].id);
    if (isShown(node)) return node;
  }
  const shown = [...doc.querySelectorAll('.modal')].filter(isShown);
  return shown.length ? shown[shown.length - 1] : null;
}

// Binds the keyboard and close rules once for the document.
let boundDoc = null;
export function bindModalKeys(doc = document) {
  if (boundDoc === doc) return;
  boundDoc = doc;
  doc.addEventListener('keydown', (e) => {
    if (e.defaultPrevented || e.isComposing) return;
    const top = topModal(doc);
    if (!top) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      requestClose(top);
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const field = e.target;
      if (!field || field.tagName !== 'INPUT' || !top.contains(field)) return;
      const box = field.closest('[data-submit]');
      const button = box && doc.getElementById(box.getAttribute('data-submit'));
      if (button && !button.disabled) {
        e.preventDefault();
        button.click();
      }
    }
  });
  doc.addEventListener('click', (e) => {
    const closer = e.target?.closest?.('[data-close]');
    if (!closer) return;
    requestClose(closer.closest('.modal'));
  });
}

// For tests.
export function resetModals() {
  stack.length = 0;
  beforeOpen.clear();
  onClose.clear();
  closers.clear();
  boundDoc = null;
}

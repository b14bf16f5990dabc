// The modal convention: a layer is shown by removing the class `hidden` and hidden by adding it.
// Owners of a dialog may register work that runs before it is shown (fill a form, start a check).
import { byId } from './dom.js';

const beforeOpen = new Map();

// Registers fn to run each time the modal is opened, before it is shown; replaces an earlier one.
// A throwing hook is reported on the console and the modal still opens.
export function onModalOpen(id, fn) {
  if (fn) beforeOpen.set(id, fn);
  else beforeOpen.delete(id);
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
  byId(id)?.classList.remove('hidden');
}

export function closeModal(id) {
  byId(id)?.classList.add('hidden');
}

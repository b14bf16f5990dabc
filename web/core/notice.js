// The page's one alert box and the status lines of dialogs.
import { byId } from './dom.js';

export const ALERT_MS = { err: 9000, other: 5000 };

let hideTimer = null;

// Shows text in the alert box with kind "err", "ok", "info" or none, hiding it again after 9 s for
// errors and 5 s otherwise. A new alert replaces the previous one and restarts the timer. The box
// is created when the page has none, so a module can report before the shell is complete.
export function showAlert(text, kind = '') {
  let box = byId('alertBox');
  if (!box) {
    box = document.createElement('div');
    box.id = 'alertBox';
    box.className = 'alert';
    document.body.appendChild(box);
  }
  box.textContent = text === null || text === undefined ? '' : String(text);
  box.className = 'alert show ' + (kind || '');
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    box.classList.remove('show');
  }, kind === 'err' ? ALERT_MS.err : ALERT_MS.other);
}

// A status line: its text, and the class "note" plus an optional state (ok, err, debt).
export function setNote(node, text, state) {
  if (!node) return;
  node.textContent = text === null || text === undefined ? '' : String(text);
  node.className = state ? `note ${state}` : 'note';
}

// For tests: forgets the hide timer of an earlier page (its clock may be gone).
export function resetNotice() {
  hideTimer = null;
}

// The composer's deep-mode switch. This module owns the stored switch ("1" on, "0" switched off,
// absent = off); while it is on, chat messages go to the deep agent loop.
import { KEYS, getItem, setItem } from '../core/storage.js';
import { showAlert } from '../core/notice.js';
import { injectStyle } from '../core/dom.js';

export const DEEP_ON_TEXT = '深度模式已开：回答前会先查历史报告、记忆和语料（多花一点时间和额度）';
export const DEEP_OFF_TEXT = '深度模式已关';

export function isDeepMode() {
  return getItem(KEYS.deepMode) === '1';
}

export function setDeepMode(on) {
  setItem(KEYS.deepMode, on ? '1' : '0');
}

const STYLE = `
.deep-toggle { user-select: none; }
.deep-toggle input { margin: 0; accent-color: var(--accent-action); cursor: pointer; }
.deep-toggle:has(input:checked) { color: var(--text-primary); border-color: var(--accent-action); }
`;

// Adds the switch to the composer's tools once (before the spacer, beside the model chip).
export function installDeepModeToggle() {
  const tools = document.querySelector('.composer-tools');
  if (!tools || document.getElementById('deepModeToggle')) return;
  injectStyle('deepModeStyle', STYLE);
  const label = document.createElement('label');
  label.id = 'deepModeToggle';
  label.className = 'chip deep-toggle';
  // the deep agent loads on the intent to switch deep mode on (features/lazy.js)
  label.dataset.loads = 'agent';
  label.title = '深度模式：回答前先查历史报告、记忆和语料';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = isDeepMode();
  label.append(box, document.createTextNode('深度'));
  box.addEventListener('change', () => {
    setDeepMode(box.checked);
    showAlert(box.checked ? DEEP_ON_TEXT : DEEP_OFF_TEXT, 'info');
  });
  const spacer = tools.querySelector('.spacer');
  if (spacer) tools.insertBefore(label, spacer);
  else tools.appendChild(label);
}

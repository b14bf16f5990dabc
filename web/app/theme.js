// Theme: the stored choice ("light", "dark" or "system"), else light; "system" follows the colour
// scheme query. The root carries data-theme="light" or "dark"; the settings select shows the value.
import { byId } from '../core/dom.js';
import { readTheme, writeTheme, THEME_CHOICES } from '../core/storage.js';

const LIGHT_QUERY = '(prefers-color-scheme: light)';

function systemIsLight() {
  try {
    return typeof matchMedia === 'function' && matchMedia(LIGHT_QUERY).matches === true;
  } catch {
    return false;
  }
}

export function applyTheme(choice) {
  const value = choice || readTheme() || 'light';
  const light = value === 'light' || (value === 'system' && systemIsLight());
  document.documentElement.setAttribute('data-theme', light ? 'light' : 'dark');
  const select = byId('sTheme');
  if (select) select.value = value;
  return value;
}

export function setTheme(choice) {
  if (!THEME_CHOICES.includes(choice)) return;
  writeTheme(choice);
  applyTheme(choice);
  const select = byId('sTheme');
  if (select) select.value = choice;
}

export function bindThemeControls() {
  byId('sTheme')?.addEventListener('change', (e) => setTheme(e.target.value));
  let query = null;
  try {
    query = typeof matchMedia === 'function' ? matchMedia(LIGHT_QUERY) : null;
  } catch {
    query = null;
  }
  query?.addEventListener?.('change', () => {
    const stored = readTheme();
    if (stored === null || stored === 'system') applyTheme('system');
  });
}

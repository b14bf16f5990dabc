// Theme: the stored choice ("light", "dark" or "system"), else light; "system" follows the colour
// scheme query. The root carries data-theme="light" or "dark"; the settings select shows the value.
// The desktop layer paints the window in the page's last look before the page loads (it cannot read
// the page's storage): it says which look it painted, and the page tells it when the look it shows
// differs, so the next start's first frame is in the stored theme.
import { invoke } from '../bridge.js';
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

// The look the window was painted in (defined only in the desktop layer's main page), then the
// last look told to the layer.
let windowLook;

function tellWindow(look) {
  if (windowLook === undefined) {
    const painted = typeof window === 'undefined' ? undefined : window.__VELKOR_WINDOW_THEME__;
    windowLook = painted === 'light' || painted === 'dark' ? painted : null;
  }
  if (windowLook === null || windowLook === look) return;
  windowLook = look;
  invoke('plugin:theme|set', { theme: look }).catch((e) => console.warn('[theme] the window keeps its look:', e));
}

export function applyTheme(choice) {
  const value = choice || readTheme() || 'light';
  const light = value === 'light' || (value === 'system' && systemIsLight());
  document.documentElement.setAttribute('data-theme', light ? 'light' : 'dark');
  tellWindow(light ? 'light' : 'dark');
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

// Release notes and the in-app update: the About dialog's release list, the header's update pill,
// the update dialog with the new version's changes, and the download and install with progress.
// A newer version is offered from the signed in-place updater when it has one, else from the
// version feed, whose update is fetched from the download page. Release-note texts come from the
// network and reach the page only through textContent.
import { invoke, listen } from '../bridge.js';
import { byId, el } from '../core/dom.js';
import { openModal, closeModal } from '../core/modal.js';
import { showAlert } from '../core/notice.js';
import { errorText } from '../core/errors.js';
import { DOWNLOAD_URL } from '../core/service.js';

export const CHANGELOG_SHOWN = 5;
export const DEFAULT_NOTES = '问题修复与体验优化。';
export const NO_NOTES_TITLE = '看看这版修了什么';

let availableUpdate = null;

export function getAvailableUpdate() {
  return availableUpdate;
}

// One change: a small tag with the label (kind "fix" or "imp") and the change text.
export function changeItem(label, kind, text) {
  const row = el('div', 'upd-item');
  const tag = el('span', `tag ${kind}`);
  tag.textContent = label;
  const p = el('p');
  p.textContent = text === null || text === undefined ? '' : String(text);
  row.append(tag, p);
  return row;
}

// A version's numbers: split at "." and "-", each piece's leading digits (0 when it has none); a
// leading "v" is not part of the version.
export function versionParts(text) {
  return String(text ?? '')
    .trim()
    .replace(/^v/i, '')
    .split(/[.-]/)
    .map((piece) => Number(/^[0-9]*/.exec(piece)[0] || 0));
}

// -1, 0 or 1 as version a is older than, the same as or newer than version b (a missing number
// counts as 0).
export function compareVersions(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

// The running version, or '' when the desktop layer does not say.
async function runningVersion() {
  try {
    const v = await invoke('plugin:app|version');
    return typeof v === 'string' ? v.trim() : '';
  } catch {
    return '';
  }
}

const texts = (list) => (Array.isArray(list) ? list.filter((t) => typeof t === 'string') : []);
const str = (v) => (typeof v === 'string' ? v : '');

function changeItems(release) {
  return [
    ...texts(release?.fixes).map((t) => changeItem('修复', 'fix', t)),
    ...texts(release?.improves).map((t) => changeItem('改进', 'imp', t)),
  ];
}

// The About dialog's release list: the newest five releases up to the running version (a release
// newer than it is not installed: the update pill offers it), or the section hidden.
export async function renderChangelog() {
  const section = byId('changelogSec');
  const list = byId('changelogList');
  const running = runningVersion();
  let releases;
  try {
    releases = await invoke('fetch_changelog');
  } catch {
    section?.classList.add('hidden');
    return;
  }
  const current = await running;
  const shown = (Array.isArray(releases) ? releases : [])
    .filter((r) => r && typeof r === 'object')
    .filter((r) => !current || compareVersions(str(r.version), current) <= 0)
    .slice(0, CHANGELOG_SHOWN);
  if (!shown.length) {
    section?.classList.add('hidden');
    return;
  }
  if (list) {
    list.replaceChildren();
    for (const r of shown) {
      const entry = el('div', 'cl-entry');
      const head = el('div');
      const ver = el('span', 'cl-ver');
      ver.textContent = 'v' + str(r.version) + (str(r.title) ? ' · ' + str(r.title) : '');
      const date = el('span', 'cl-date');
      date.textContent = str(r.date);
      head.append(ver, date);
      entry.append(head, ...changeItems(r));
      list.append(entry);
    }
  }
  section?.classList.remove('hidden');
}

// The newer version the version feed names, as {version, notes}, or null.
async function feedUpdate() {
  let answer;
  try {
    answer = await invoke('check_update');
  } catch {
    return null;
  }
  if (!answer || typeof answer !== 'object' || answer.has_update !== true) return null;
  const version = str(answer.latest).trim();
  return version ? { version, notes: str(answer.notes) } : null;
}

// Once at start: a newer version shows the pill. The in-place updater's offer (signed, installed
// here) comes first; without one, a newer version in the version feed is offered through the
// download page.
export async function checkForUpdate() {
  let answer = null;
  try {
    answer = await invoke('updater_check');
  } catch {
    answer = null;
  }
  if (answer && typeof answer === 'object' && typeof answer.version === 'string' && answer.version) {
    availableUpdate = { version: answer.version, notes: str(answer.notes), inPlace: true };
  } else {
    const found = await feedUpdate();
    if (!found) return;
    availableUpdate = { ...found, inPlace: false };
  }
  const pill = byId('btnUpdate');
  if (!pill) return;
  pill.textContent = '更新到 ' + availableUpdate.version;
  pill.title = availableUpdate.notes.trim() || NO_NOTES_TITLE;
  pill.dataset.state = 'ready';
  pill.classList.add('show');
}

// The update dialog's sub-line: the notes up to their first full-width colon.
export function updateSubLine(notes) {
  const text = str(notes);
  if (!text) return '';
  const at = text.indexOf('：');
  return (at >= 0 ? text.slice(0, at) : text) + '——更新内容如下。';
}

export async function showUpdateDialog() {
  const update = availableUpdate;
  if (!update) return;
  const body = byId('updBody');
  const setText = (id, t) => {
    const node = byId(id);
    if (node) node.textContent = t;
  };
  setText('updTitle', '新版本 ' + update.version);
  setText('updSub', updateSubLine(update.notes));
  if (body) body.textContent = '正在获取更新内容…';
  openModal('mdlUpdate');
  const fallback = () => {
    if (body) body.textContent = update.notes || DEFAULT_NOTES;
  };
  let releases;
  try {
    releases = await invoke('fetch_changelog');
  } catch {
    return fallback();
  }
  const release = (Array.isArray(releases) ? releases : []).find((r) => r && compareVersions(str(r.version), update.version) === 0);
  const items = changeItems(release);
  if (!items.length) return fallback();
  if (body) body.replaceChildren(...items);
}

// The installer download page, percent-encoded; empty when the build's address is not a web
// address.
export function downloadAddress(address = DOWNLOAD_URL) {
  try {
    const url = new URL(address);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : '';
  } catch {
    return '';
  }
}

function openDownloadPage() {
  const url = downloadAddress();
  if (!url) return;
  invoke('open_external', { url }).catch(() => {});
}

// The text of the pill for one progress payload; null leaves the text as it is.
export function progressText(payload) {
  if (!payload || typeof payload !== 'object') return null;
  if (payload.phase === 'install') return '安装中，马上重启…';
  const total = Number(payload.total);
  const done = Number(payload.downloaded);
  if (!payload.total || !Number.isFinite(total) || !payload.downloaded || !Number.isFinite(done)) return null;
  return `更新下载中 ${Math.min(99, Math.round((done / total) * 100))}%`;
}

// Downloads and installs the offered update; on success the application restarts.
export async function installUpdate(pill = byId('btnUpdate')) {
  if (!pill || pill.disabled) return;
  pill.disabled = true;
  pill.dataset.state = 'downloading';
  pill.textContent = '更新下载中…';
  let unlisten = null;
  try {
    unlisten = await listen('update-progress', (payload) => {
      const text = progressText(payload);
      if (text !== null) pill.textContent = text;
    });
  } catch {
    unlisten = null;
  }
  try {
    await invoke('updater_install');
  } catch (e) {
    if (typeof unlisten === 'function') unlisten();
    pill.disabled = false;
    pill.dataset.state = 'failed';
    pill.textContent = '更新失败，点我重试';
    showAlert('应用内更新没成功：' + errorText(e) + '——也可以开浏览器重新下载安装包', 'err');
  }
}

// The pill (the dialog when an update is ready, the download page after a failed install) and
// the dialog's 立即更新 (the in-place install, or the download page for an update the in-place
// updater does not offer); 稍后再说 closes through its data-close.
export function bindUpdatePrompts() {
  byId('btnUpdate')?.addEventListener('click', () => {
    const pill = byId('btnUpdate');
    if (pill.dataset.state === 'ready') showUpdateDialog();
    else openDownloadPage();
  });
  byId('updGo')?.addEventListener('click', () => {
    closeModal('mdlUpdate');
    if (availableUpdate && !availableUpdate.inPlace) openDownloadPage();
    else installUpdate(byId('btnUpdate'));
  });
}

// For tests.
export function resetUpdates() {
  availableUpdate = null;
}

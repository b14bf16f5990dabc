// Release notes and the in-app update: the About dialog's release list, the header's update pill,
// the update dialog with the new version's changes, and the download and install with progress.
// Release-note texts come from the network and reach the page only through textContent.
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

const texts = (list) => (Array.isArray(list) ? list.filter((t) => typeof t === 'string') : []);
const str = (v) => (typeof v === 'string' ? v : '');

function changeItems(release) {
  return [
    ...texts(release?.fixes).map((t) => changeItem('修复', 'fix', t)),
    ...texts(release?.improves).map((t) => changeItem('改进', 'imp', t)),
  ];
}

// The About dialog's release list: the newest five releases, or the section hidden.
export async function renderChangelog() {
  const section = byId('changelogSec');
  const list = byId('changelogList');
  let releases;
  try {
    releases = await invoke('fetch_changelog');
  } catch {
    section?.classList.add('hidden');
    return;
  }
  const shown = (Array.isArray(releases) ? releases : []).filter((r) => r && typeof r === 'object').slice(0, CHANGELOG_SHOWN);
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

// Once at start: an update offered by the updater shows the pill.
export async function checkForUpdate() {
  let answer;
  try {
    answer = await invoke('updater_check');
  } catch {
    return;
  }
  if (!answer || typeof answer !== 'object' || typeof answer.version !== 'string' || !answer.version) return;
  availableUpdate = { version: answer.version, notes: str(answer.notes) };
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
  const release = (Array.isArray(releases) ? releases : []).find((r) => r && r.version === update.version);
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
// the dialog's 立即更新; 稍后再说 closes through its data-close.
export function bindUpdatePrompts() {
  byId('btnUpdate')?.addEventListener('click', () => {
    const pill = byId('btnUpdate');
    if (pill.dataset.state === 'ready') showUpdateDialog();
    else openDownloadPage();
  });
  byId('updGo')?.addEventListener('click', () => {
    closeModal('mdlUpdate');
    installUpdate(byId('btnUpdate'));
  });
}

// For tests.
export function resetUpdates() {
  availableUpdate = null;
}

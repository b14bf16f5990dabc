// The sidebar history list (sideHist): groups, status badges, the row menu with rename, pin and
// delete, opening an entry, and the search results with the text viewer. Handed its elements
// through the page's ids; text reaches the page only through textContent.
import { invoke } from '../bridge.js';
import { byId, injectStyle } from '../core/dom.js';
import { contentHash } from '../core/hash.js';
import { openModal, closeModal } from '../core/modal.js';
import { pageState } from '../core/page_state.js';
import { setHistoryRedraw } from '../core/input.js';
import { conversationFree, stopChatTurn } from '../core/work.js';
import { endDiagnosis } from '../chat/diagnosis.js';
import { setReportActionHooks } from '../report/actions.js';
import { withReportView, loadedReportView } from '../report/load.js';
import { featureLoadFailedText } from '../features/lazy.js';
import { showAlert } from '../core/notice.js';
import { findRunOfReport, lastOfType } from '../core/saved_runs.js';
import {
  UNTITLED,
  getHistory,
  liveHistory,
  historyChanged,
  currentHistoryId,
  setCurrentHistoryId,
  entryInProgress,
  onHistoryChange,
  reviewedTranscript,
} from './store.js';
import { searchCorpus, historySearchItems, kindLabel, formatDateTime, primeSearchCorpus } from './search.js';

export const EMPTY_LIST = '完成复盘后，历史场次会出现在这里。';
export const NO_HITS = '没搜到相关内容——换个关键词试试（可搜报告/逐字稿/聊天/剪辑批次/诊断档案）。';
export const EMPTY_TEXT = '（内容为空或读取失败）';
const MENU_WIDTH = 180;
const UNUSABLE = ['无法完成复盘', '缺少复盘材料', '无法输出报告', '消息不完整', '未提供有效逐字稿', '请提供逐字稿'];

const STYLE = `
.st-badge::before { display: none; }
.st-badge .dot { width: 6px; height: 6px; border-radius: 50%; background: currentColor; }
.st-run .dot { animation: st-pulse 1.2s ease-in-out infinite; }
.text-modal .modal-box { width: min(760px, 94vw); max-height: 80vh; display: flex; flex-direction: column; }
.text-modal-head { display: flex; align-items: center; gap: 8px; }
.text-modal-title { flex: 1; min-width: 0; margin: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
/* rows out of view skip layout: a long history redraws within a keystroke */
#sideHist .side-item { content-visibility: auto; contain-intrinsic-size: auto 54px; }
.text-modal-body { flex: 1; min-height: 0; overflow: auto; margin: 10px 0 0; white-space: pre-wrap; word-break: break-word; font: inherit; font-size: 13px; }
`;

let pendingDelete = null;
let menu = null;
let corpus = null;
let corpusLoading = false;
// the query whose results the list shows now (null while it shows the plain list), and the saved
// items those results were searched over
let shownQuery = null;
let shownItems = [];

function node(tag, className, text) {
  const n = document.createElement(tag);
  if (className) n.className = className;
  if (text !== undefined) n.textContent = text;
  return n;
}

const titleOf = (entry) => (entry?.title ? String(entry.title) : UNTITLED);
const stampOf = (entry) => (typeof entry?.updated === 'number' ? entry.updated : 0);

// {cls, label} of the entry's status badge, or null for none.
export function historyBadge(entry) {
  if (entry?.id && entry.id === entryInProgress()) return { cls: 'st-run', label: '进行中' };
  const body = typeof entry?.body === 'string' ? entry.body : '';
  if (body.length < 600) return null;
  const head = body.slice(0, 200);
  if (UNUSABLE.some((w) => head.includes(w))) return null;
  switch (entry?.verdict?.tag) {
    case 'BLOCK':
      return { cls: 'st-warn', label: '草稿·复核BLOCK' };
    case 'UNKNOWN':
      return { cls: 'st-warn', label: '复核未完成' };
    case 'DEBT':
      return { cls: 'st-warn', label: '完成·带缺口' };
    default:
      return { cls: 'st-done', label: '完成' };
  }
}

function badgeNode(badge) {
  const span = node('span', `st-badge ${badge.cls}`);
  span.append(node('span', 'dot'), document.createTextNode(badge.label));
  return span;
}

function group(label) {
  const g = node('div', 'side-group');
  g.appendChild(node('div', 'side-group-label', label));
  return g;
}

function row(entry) {
  const item = node('div', 'side-item' + (entry.id === currentHistoryId() ? ' active' : ''));
  item.dataset.id = entry.id;
  const t1 = node('div', 't1' + (entry.pinned ? ' pinned' : ''));
  if (entry.pinned) t1.appendChild(node('span', 'pin-dot'));
  t1.appendChild(document.createTextNode(titleOf(entry)));
  const t2 = node('div', 't2');
  const badge = historyBadge(entry);
  if (badge) t2.append(badgeNode(badge), document.createTextNode(' '));
  t2.appendChild(document.createTextNode(formatDateTime(stampOf(entry))));
  const dots = node('button', 'dots', '⋯');
  dots.type = 'button';
  dots.title = '更多操作';
  dots.setAttribute('aria-label', '更多操作');
  dots.addEventListener('click', (e) => {
    e.stopPropagation();
    openRowMenu(entry, item);
  });
  item.append(t1, t2, dots);
  item.addEventListener('click', () => {
    if (item.querySelector('input.rename')) return;
    openHistoryEntry(entry);
  });
  return item;
}

export function renderHistoryList() {
  const box = byId('sideHist');
  if (!box) return;
  shownQuery = null;
  closeRowMenu();
  const live = liveHistory();
  if (!live.length) {
    box.replaceChildren(node('div', 'side-empty', EMPTY_LIST));
    return;
  }
  const newestFirst = (a, b) => stampOf(b) - stampOf(a);
  const parts = [];
  for (const [label, entries] of [
    ['置顶', live.filter((e) => e.pinned).sort(newestFirst)],
    ['历史', live.filter((e) => !e.pinned).sort(newestFirst)],
  ]) {
    if (!entries.length) continue;
    const g = group(label);
    for (const e of entries) g.appendChild(row(e));
    parts.push(g);
  }
  box.replaceChildren(...parts);
}

// The evidence budget the run recorded for the review that wrote the report with this hash (its
// last "context_budget" before that report was saved); null when it recorded none.
function runBudget(events, reportHash) {
  const at = events.findIndex((e) => e.type === 'report_saved' && e.hash === reportHash);
  const e = lastOfType(at < 0 ? events : events.slice(0, at), 'context_budget');
  if (!e || !Number.isFinite(Number(e.total))) return null;
  return { total: Number(e.total), rawTotal: Number(e.rawTotal) || 0, truncated: Boolean(e.truncated) };
}

// The texts a stored report was made from, as its run saved them (after other reviews or a
// restart the page holds other texts): the view options that show them; null when no run on this
// machine holds the report.
const savedLookups = new Map();
// the reports no run held when looked up: looked up again after the next history change (a new
// review's run holds its report by the time its entry is made)
const missedLookups = new Set();
function forgetMissedLookups() {
  for (const key of missedLookups) savedLookups.delete(key);
  missedLookups.clear();
}
function savedReportTexts(entry) {
  const verdict = entry.verdict ?? null;
  const reportHash = verdict?.reportHash || contentHash(String(entry.body));
  const transcriptHash = verdict?.transcriptHash ?? '';
  const key = reportHash + '|' + transcriptHash;
  if (!savedLookups.has(key)) {
    const found = findRunOfReport(reportHash, transcriptHash).then(
      (run) => {
        if (!run) return null;
        // the run's back-end text when it is the one the report was made from
        const backendOwn = !verdict?.backendHash || verdict.backendHash === contentHash(run.backendText);
        return {
          transcript: run.transcript,
          backendText: backendOwn ? run.backendText : '',
          backendBroadcast: null,
          broadcast: run.record,
          ctxBudget: runBudget(run.events, reportHash),
        };
      },
      () => null,
    );
    savedLookups.set(key, found);
    found.then((texts) => {
      if (!texts && savedLookups.get(key) === found) missedLookups.add(key);
    });
  }
  return savedLookups.get(key);
}

// Opens a stored report in the conversation, as "新复盘" empties it; refused with the busy sentence
// while a review's cards stand there (its report lands where they are).
export function openHistoryEntry(entry) {
  if (!conversationFree()) return;
  endDiagnosis();
  // a chat turn still awaited lets go of the send (its card goes with the chat)
  stopChatTurn();
  setCurrentHistoryId(entry.id);
  renderHistoryList();
  byId('welcome')?.classList.add('hidden');
  if (entry.body) {
    const chat = byId('chatBody');
    // the welcome block stays in place (hidden) for the next new session, the offer to continue an
    // unfinished run until one of its buttons is pressed
    if (chat) for (const child of [...chat.children]) if (child.id !== 'welcome' && child.id !== 'resumeBanner') child.remove();
    const verdict = entry.verdict ?? null;
    const transcriptOk = !!verdict && verdict.transcriptHash === contentHash(reviewedTranscript());
    const backendOk = !!verdict && verdict.backendHash === contentHash(pageState.backendText);
    const base = { plain: entry.plain ?? null, metaFallback: { title: titleOf(entry) } };
    // at once: the texts the page holds when they are the report's own; then, once found, the
    // texts its run saved, in the same place
    let shown = null;
    const show = (view) => {
      if (currentHistoryId() !== entry.id) return;
      shown = view.showReportDocument(entry.body, verdict, {
        ...base,
        transcriptOk,
        backendOk,
        evidenceOk: transcriptOk || backendOk,
      });
    };
    const fromRun = async (first) => {
      const saved = await savedReportTexts(entry);
      await first;
      if (!saved || currentHistoryId() !== entry.id || !shown?.root?.isConnected) return;
      // the entry's verdict as it stands now (a re-verification may have ended meanwhile); the
      // view's module is in, as the first view was drawn by it
      const now = liveHistory().find((e) => e.id === entry.id)?.verdict ?? verdict;
      shown = loadedReportView().showReportDocument(entry.body, now, { ...base, ...saved, evidenceOk: true, replace: shown.root });
    };
    try {
      // the view mounts at once when its module is in, else once it has loaded, unless another
      // entry or a new session was opened meanwhile
      const first = withReportView(show);
      if (first instanceof Promise) {
        first.catch((e) => {
          console.error('[history] open:', e);
          // the view's code did not load: say so where the report was asked for
          if (!loadedReportView() && currentHistoryId() === entry.id) showAlert(featureLoadFailedText('report'), 'err');
        });
      }
      fromRun(first instanceof Promise ? first.catch(() => {}) : null).catch((e) => console.error('[history] open:', e));
    } catch (e) {
      console.error('[history] open:', e);
    }
  }
  const header = byId('hdrTitle');
  if (header) header.textContent = entry.title ? String(entry.title) : '历史复盘';
}

export function clearCurrentHistory() {
  setCurrentHistoryId(null);
  renderHistoryList();
}

// --- the row menu ---

function closeRowMenu() {
  if (!menu) return;
  menu.remove();
  document.removeEventListener('mousedown', menu.__outside, true);
  menu = null;
}

function openRowMenu(entry, item) {
  closeRowMenu();
  const m = node('div', 'side-menu');
  m.setAttribute('role', 'menu');
  m.style.width = `${MENU_WIDTH}px`;
  const add = (mark, label, fn, danger = false) => {
    const b = node('button', 'side-menu-item' + (danger ? ' danger' : ''), `${mark} ${label}`);
    b.type = 'button';
    b.setAttribute('role', 'menuitem');
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      closeRowMenu();
      fn();
    });
    m.appendChild(b);
  };
  add('✎', '重命名', () => startRename(entry));
  add(entry.pinned ? '★' : '☆', entry.pinned ? '取消置顶' : '置顶', () => togglePin(entry));
  add('🗑', '删除', () => askDelete(entry), true);
  document.body.appendChild(m);
  const r = item.getBoundingClientRect();
  const w = window.innerWidth;
  const h = window.innerHeight;
  const left = Math.min(Math.max(8, r.right - MENU_WIDTH), w - MENU_WIDTH - 8);
  let top = r.bottom + 4;
  if (top + m.offsetHeight > h - 8) top = r.top - m.offsetHeight - 4;
  m.style.left = `${left}px`;
  m.style.top = `${Math.max(8, top)}px`;
  m.__outside = (e) => {
    if (!m.contains(e.target)) closeRowMenu();
  };
  document.addEventListener('mousedown', m.__outside, true);
  menu = m;
}

function startRename(entry) {
  const item = [...(byId('sideHist')?.querySelectorAll('.side-item') ?? [])].find((n) => n.dataset.id === entry.id);
  const t1 = item?.querySelector('.t1');
  if (!t1) return;
  const input = node('input', 'rename');
  input.type = 'text';
  input.maxLength = 60;
  input.value = titleOf(entry);
  input.setAttribute('aria-label', '重命名');
  t1.replaceChildren(input);
  let done = false;
  const finish = (commit) => {
    if (done) return;
    done = true;
    const title = input.value.trim();
    if (commit && title) {
      entry.title = title;
      entry.updated = Date.now();
      historyChanged();
    } else renderHistoryList();
  };
  input.addEventListener('click', (e) => e.stopPropagation());
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      finish(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      finish(false);
    }
  });
  input.addEventListener('blur', () => finish(true));
  input.focus();
  input.select();
}

function togglePin(entry) {
  entry.pinned = !entry.pinned;
  entry.updated = Date.now();
  historyChanged();
}

function askDelete(entry) {
  pendingDelete = entry.id;
  const preview = byId('delPreview');
  if (preview) preview.textContent = titleOf(entry);
  openModal('mdlDel');
}

export function cancelDelete() {
  pendingDelete = null;
}

export function confirmDelete() {
  const id = pendingDelete;
  pendingDelete = null;
  closeModal('mdlDel');
  if (!id) return;
  const list = getHistory();
  for (let i = list.length - 1; i >= 0; i--) if (list[i].id === id) list.splice(i, 1);
  list.push({ id, deleted: true, updated: Date.now() });
  if (currentHistoryId() === id) setCurrentHistoryId(null);
  historyChanged();
}

// --- search ---

export async function loadSearchCorpus() {
  if (corpus || corpusLoading) return corpus ?? [];
  corpusLoading = true;
  let items = [];
  try {
    const scanned = await invoke('asset_scan', {});
    if (Array.isArray(scanned)) items = scanned;
  } catch {
    // no saved items: the search runs over the history alone
  }
  corpus = items;
  corpusLoading = false;
  primeSearchCorpus([...historySearchItems(getHistory()), ...items]);
  return corpus;
}

export function renderSearchResults(query, items = corpus) {
  const box = byId('sideHist');
  if (!box) return;
  shownQuery = String(query ?? '');
  shownItems = Array.isArray(items) ? items : [];
  closeRowMenu();
  const hits = searchCorpus([...historySearchItems(getHistory()), ...shownItems], query, 20);
  if (!hits.length) {
    box.replaceChildren(node('div', 'side-empty', NO_HITS));
    return;
  }
  const g = group(`搜索结果 ${hits.length}`);
  for (const hit of hits) {
    const item = node('div', 'side-item side-hit');
    const t2 = node('div', 't2');
    t2.append(node('span', 'kind-tag', kindLabel(hit.kind)), document.createTextNode(formatDateTime(hit.updated)));
    item.append(node('div', 't1', hit.title), t2, node('div', 'snip', hit.snippet));
    item.addEventListener('click', () => openSearchHit(hit));
    g.appendChild(item);
  }
  box.replaceChildren(g);
  box.scrollTop = 0; // results start at the top, wherever the list was scrolled
}

export async function openSearchHit(hit) {
  if (hit.kind === 'review_hist') {
    const entry = liveHistory().find((e) => 'hist:' + e.id === hit.id);
    if (entry) {
      openHistoryEntry(entry);
      return;
    }
  }
  let text = '';
  try {
    if (hit.runId && hit.name) text = (await invoke('artifact_read', { runId: hit.runId, name: hit.name })) ?? '';
    else text = (corpus ?? []).find((item) => item?.id === hit.id)?.text ?? '';
  } catch {
    text = '';
  }
  showTextModal(hit.title, typeof text === 'string' ? text : String(text));
}

export function showTextModal(title, text) {
  byId('mdlText')?.remove();
  const layer = node('div', 'modal text-modal');
  layer.id = 'mdlText';
  layer.setAttribute('role', 'dialog');
  layer.setAttribute('aria-modal', 'true');
  layer.setAttribute('aria-label', String(title ?? ''));
  const box = node('div', 'modal-box');
  const head = node('div', 'text-modal-head');
  const h = node('h3', 'text-modal-title', String(title ?? ''));
  const close = node('button', 'btn ghost', '关闭');
  close.type = 'button';
  head.append(h, close);
  const body = node('pre', 'text-modal-body', text ? String(text) : EMPTY_TEXT);
  box.append(head, body);
  layer.appendChild(box);
  document.body.appendChild(layer);
  close.addEventListener('click', () => closeModal('mdlText'));
  layer.addEventListener('mousedown', (e) => {
    if (e.target === layer) closeModal('mdlText');
  });
  openModal('mdlText');
  close.focus();
  return layer;
}

let stopListening = null;

// Redraws what the list shows: the shown search runs again over the history as it is now, or the
// plain list.
function redrawList() {
  if (shownQuery === null) renderHistoryList();
  else renderSearchResults(shownQuery, shownItems);
}

// Wires the list into the page: redraw on every history change and busy change, forget the
// cached corpus, and answer the report view's questions about entries.
export function installHistoryList() {
  if (typeof document !== 'undefined') injectStyle('hist-style', STYLE);
  stopListening?.();
  stopListening = onHistoryChange(() => {
    corpus = null;
    forgetMissedLookups();
    redrawList();
  });
  setHistoryRedraw(redrawList);
  setReportActionHooks({
    findEntry: (id) => liveHistory().find((e) => e.id === id) ?? null,
    currentEntryId: () => currentHistoryId() ?? '',
  });
}

// For tests.
export function resetHistoryList() {
  closeRowMenu();
  pendingDelete = null;
  corpus = null;
  corpusLoading = false;
  shownQuery = null;
  shownItems = [];
  savedLookups.clear();
  missedLookups.clear();
}

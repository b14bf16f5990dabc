// The action ledger: the action items of review reports, kept in ve_actions (local only, never
// synced). This module is the key's only writer. A report's "行动项" section becomes open items;
// the user closes each with a piece of evidence or drops it; the items still open travel into the
// next review's user message (carryOverBlock) so that report starts by checking them.
import { KEYS, readActions, writeList } from '../core/storage.js';
import { pageState } from '../core/page_state.js';
import { detectSessionMeta } from '../core/session_meta.js';
import { broadcastDay } from '../core/broadcast.js';
import { logEvent } from '../core/records.js';
import { contentHash } from '../core/hash.js';
import { actionItems } from '../report/parse.js';

export const STATUS = Object.freeze({ open: '待验收', verified: '已验证', dropped: '已放弃' });
export const MAX_CLOSED_KEPT = 100;
export const CARRY_OVER_LINES = 5;

export const CARRY_OVER_HEADING = '## 上一场留下的行动项（待验收）';
export const CARRY_OVER_RULE =
  '> 行动项核验纪律：报告开头先用一小节逐条核验上述行动项——节标题固定写「### 上场行动项核验」（不许自拟含「行动项」的其他标题，系统按标题区分核验节与行动项节）；做了的给本场数据结果（写「已验收」或「未达标」），没做的说明原因并滚入本场行动项；核对不出的写「未核对」。这些仍是建议，标「待人工确认」。';

// --- reading the report ---

// At most five {content, owner, verify} of the report's action section, read as every other
// reader of a report reads it.
export function parseActionItems(report) {
  return actionItems(report);
}

// --- the stored list ---

export function loadActionItems() {
  return readActions();
}

// Every open item is written; of the others only the first 100 in list order. Answers the kept
// list, or null when local storage did not take it.
export function saveActionItems(list) {
  const kept = [];
  let closed = 0;
  for (const item of Array.isArray(list) ? list : []) {
    if (!item || typeof item !== 'object' || typeof item.content !== 'string' || item.content === '') continue;
    if (item.status === STATUS.open) kept.push(item);
    else if (closed < MAX_CLOSED_KEPT) {
      kept.push(item);
      closed++;
    }
  }
  return writeList(KEYS.actions, kept) ? kept : null;
}

// Closes an open item: copies the patch onto the item with this id and saves. "已验证" and
// "已放弃" are final: an item already closed (in another row, say) keeps its stored state. Answers
// the item as stored now, or null when the id is not in the list or the write did not take.
export function updateActionItem(id, patch, now = Date.now()) {
  const list = loadActionItems();
  const item = list.find((x) => x.id === id);
  if (!item) return null;
  if (item.status === STATUS.verified || item.status === STATUS.dropped) return item;
  Object.assign(item, patch, { updated: now });
  return saveActionItems(list) ? item : null;
}

// The open items of the ledger, newest first.
export function openActionItems() {
  return loadActionItems().filter((x) => x.status === STATUS.open);
}

const pad2 = (n) => String(n).padStart(2, '0');

export function utcToday(now = Date.now()) {
  const d = new Date(now);
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

function random36(n) {
  let s = '';
  while (s.length < n) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function newActionId(now = Date.now()) {
  return `a_${Math.trunc(now).toString(36)}_${random36(3)}`;
}

const asText = (v) => (v === undefined || v === null ? '' : String(v));

// Whether a stored item is the parsed one of the same report: same content and the report's hash
// (a report resumed on a later day stores its items once), or, for items stored without the
// hash, same content, date and room.
function sameItem(x, p, { reportHash, date, room }) {
  if (x.content !== p.content) return false;
  if (x.reportHash && x.reportHash === reportHash) return true;
  return x.date === date && asText(x.roomId) === room;
}

// Adds the report's items that the list does not hold yet at its front. `record` is the record of
// the reviewed broadcast ({room_id, start_time, …}) or null; the items are dated by that broadcast's
// day (broadcastDay), else today, and kept under its room (or `roomId` when given). Answers
// {added, olderOpen, ownIds, saved}: the new items in stored order, the number of open items of
// other reports, the ids of this report's items, and whether local storage took the list (true
// when nothing was to be written).
export function addActionItems(report, verdictTag, { transcript, record = null, roomId, now = Date.now() } = {}) {
  const parsed = parseActionItems(report);
  if (!parsed.length) return { added: [], olderOpen: 0, ownIds: [], saved: true };
  const text = asText(transcript);
  const date = broadcastDay(record, text) || utcToday(now);
  const store = detectSessionMeta(text).store;
  const room = asText(roomId ?? record?.room_id);
  const reportHash = contentHash(report);
  const list = loadActionItems();
  const added = [];
  const own = new Set();
  for (const p of parsed) {
    const have = list.find((x) => sameItem(x, p, { reportHash, date, room }));
    if (have) {
      own.add(have);
      continue;
    }
    const item = {
      id: newActionId(now),
      date,
      store,
      roomId: room,
      content: p.content,
      owner: p.owner,
      verify: p.verify,
      status: STATUS.open,
      evidence: '',
      verdictTag: asText(verdictTag),
      t: now,
      reportHash,
    };
    list.unshift(item);
    added.unshift(item);
    own.add(item);
  }
  const olderOpen = list.filter((x) => x.status === STATUS.open && !own.has(x)).length;
  const ownIds = [...own].map((x) => x.id);
  if (!added.length) return { added, olderOpen, ownIds, saved: true };
  const saved = saveActionItems(list) !== null;
  if (saved) logEvent('actions_stored', { n: added.length });
  return { added, olderOpen, ownIds, saved };
}

// --- the next review's carry-over ---

// The open items as a block of the next review's user message; "" when none is open. Items of the
// broadcast's own shop come first, then the newest. `meta.until` (a day, "YYYY-MM-DD") leaves out
// the items of broadcasts after the one under review.
export function carryOverBlock(meta) {
  const shop = asText(meta?.store);
  const until = asText(meta?.until);
  const open = loadActionItems()
    .filter((x) => x.status === STATUS.open && !(until && asText(x.date).length === 10 && asText(x.date) > until))
    .map((x, i) => ({ x, i, same: asText(x.store) === shop ? 0 : 1, t: Number(x.t) || 0 }));
  if (!open.length) return '';
  open.sort((a, b) => a.same - b.same || b.t - a.t || a.i - b.i);
  const lines = open.slice(0, CARRY_OVER_LINES).map(({ x }) => {
    const owner = x.owner ? `【${x.owner}】` : '';
    const check = x.verify ? `；原验证方式：${x.verify}` : '';
    return `- [${x.date || '日期未知'}]${owner}${x.content}${check}`;
  });
  let block = '\n' + CARRY_OVER_HEADING + '\n' + lines.join('\n');
  if (open.length > CARRY_OVER_LINES) {
    block += `\n（另有 ${open.length - CARRY_OVER_LINES} 条更早的未验收项，本轮只带最近 ${CARRY_OVER_LINES} 条）`;
  }
  return block + '\n' + CARRY_OVER_RULE + '\n';
}

// The transcript and broadcast record the review flow holds, for storeActionItems.
export function reviewContext() {
  return { transcript: pageState.rawTranscript, record: pageState.sessionMeta ?? null };
}

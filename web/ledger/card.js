// The ledger's rows and the card that lists a report's new items in the chat.
import { byId, el, injectStyle } from '../core/dom.js';
import { appendToChat } from '../core/messages.js';
import { STATUS, updateActionItem, addActionItems, openActionItems, reviewContext } from './actions.js';

export const CARD_LEAD = '本场行动项已入本机台账，下一场复盘会自动带出核验。做完一条点「已验证」并留一句证据：';
export const EVIDENCE_PLACEHOLDER = '一句验证证据（必填），如：抖店搜「冲锋衣」已搜到';
export const EVIDENCE_REQUIRED = '证据必填——写一句在哪核对到的';
// Said instead of the lead when local storage did not take the new items.
export const NOT_KEPT = '本场行动项没能存进本机台账（本机存储可能已满），这次什么都没记下。';
// Said by a row whose closing did not take.
export const CLOSE_NOT_KEPT = '没存上（本机存储可能已满），稍后再点一次。';
export const LEDGER_TITLE = '行动项台账';
export const LEDGER_EMPTY = '台账里没有待验收的行动项。';
export const LEDGER_LEAD = '待验收的行动项：做完一条点「已验证」并留一句证据，不做了点「不做」。';

function line(className, text) {
  const n = el('div', className);
  n.textContent = text;
  return n;
}

function button(className, text) {
  const b = el('button', className);
  b.type = 'button';
  b.textContent = text;
  return b;
}

// One item: what to do (with its owner), how to check it and its date, and its status with the
// two closing buttons while it is open.
export function actionItemRow(item) {
  const row = el('div', 'ledger-row');
  row.dataset.id = String(item.id ?? '');
  row.appendChild(line('ledger-what', (item.owner ? `【${item.owner}】` : '') + String(item.content ?? '')));
  row.appendChild(line('ledger-check', '验证：' + (item.verify || '（报告没给，验收时自己定一条）') + ' · ' + String(item.date ?? '')));
  const foot = el('div', 'ledger-foot');
  const status = el('span', 'ledger-status');
  foot.appendChild(status);
  // the item as stored: a closed item shows its state and evidence, an open one its two buttons
  const show = (stored) => {
    status.textContent =
      stored.status === STATUS.verified && stored.evidence ? `${STATUS.verified} ✓ ${stored.evidence}` : String(stored.status ?? '');
  };
  show(item);
  if (item.status === STATUS.open) {
    const tools = el('span', 'ledger-tools');
    const done = button('btn small', '已验证');
    const drop = button('btn small ghost', '不做');
    // closes the item; what the ledger holds afterwards is what the row shows (an item closed in
    // another row keeps that state)
    const close = (patch) => {
      const stored = updateActionItem(item.id, patch);
      if (!stored) {
        status.textContent = CLOSE_NOT_KEPT;
        return;
      }
      show(stored);
      if (stored.status !== STATUS.open) tools.remove();
    };
    done.addEventListener('click', () => {
      const input = el('input', 'ledger-evidence');
      input.type = 'text';
      input.placeholder = EVIDENCE_PLACEHOLDER;
      const save = button('btn small', '存');
      save.addEventListener('click', () => {
        const evidence = input.value.trim();
        if (!evidence) {
          input.placeholder = EVIDENCE_REQUIRED;
          return;
        }
        close({ status: STATUS.verified, evidence });
      });
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) save.click();
      });
      tools.replaceChildren(input, save);
      input.focus();
    });
    drop.addEventListener('click', () => close({ status: STATUS.dropped }));
    tools.append(done, drop);
    foot.appendChild(tools);
  }
  row.appendChild(foot);
  return row;
}

const STYLE = `.ledger-more[role="button"] { cursor: pointer; text-decoration: underline dotted; }`;

// The line that counts the older open items; a click (or Enter) shows their rows under it, read
// from the ledger at that moment, so items whose own card has left the chat can still be closed.
function olderOpenLine(olderOpen, ownIds) {
  injectStyle('ledger-style', STYLE);
  const more = line('ledger-more', `另有 ${olderOpen} 条更早的待验收行动项，已随本场复盘带出核验。`);
  more.setAttribute('role', 'button');
  more.tabIndex = 0;
  more.setAttribute('aria-expanded', 'false');
  const rows = el('div', 'ledger-older');
  rows.hidden = true;
  const own = new Set(ownIds);
  const toggle = () => {
    const open = rows.hidden;
    if (open) {
      const older = openActionItems().filter((x) => !own.has(x.id));
      rows.replaceChildren(...older.map(actionItemRow));
    }
    rows.hidden = !open;
    more.setAttribute('aria-expanded', String(open));
  };
  more.addEventListener('click', toggle);
  more.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && !e.isComposing) {
      e.preventDefault();
      toggle();
    }
  });
  return [more, rows];
}

function cardOf(...children) {
  const block = el('div', 'msg report ledger-card');
  block.appendChild(line('who', LEDGER_TITLE));
  const body = el('div', 'card-body');
  body.append(...children);
  block.appendChild(body);
  return block;
}

// The card of a report's new items; older open items are counted, and their rows open from that
// line. Without new items only that line (the older items stay reachable). `ownIds`: the ids of
// the report's own items, new or stored before.
export function ledgerCard(added, olderOpen, ownIds = added.map((x) => x.id)) {
  const children = [];
  if (added.length) children.push(line('ledger-lead', CARD_LEAD), ...added.map(actionItemRow));
  if (olderOpen > 0) children.push(...olderOpenLine(olderOpen, ownIds));
  return cardOf(...children);
}

// The card that says the report's items were not kept.
function notKeptCard() {
  return cardOf(line('ledger-lead ledger-not-kept', NOT_KEPT));
}

// Stores the report's new action items and, with a chat on the page, posts their card; when the
// report adds nothing new but older items are open, a card that reaches them. Answers the new
// items that were stored. Callers ignore failures.
export function storeActionItems(report, verdictTag, context = reviewContext()) {
  const { added, olderOpen, ownIds, saved } = addActionItems(report, verdictTag, context);
  const chat = byId('chatBody');
  if (!saved) {
    if (chat) appendToChat(notKeptCard());
    return [];
  }
  if (chat && (added.length || olderOpen > 0)) appendToChat(ledgerCard(added, olderOpen, ownIds));
  return added;
}

// The whole ledger's open items in the chat, each closable; at any time, from the sidebar. A
// press again replaces the list it posted before, so the chat holds one list, the current one.
export function showLedger() {
  const open = openActionItems();
  const children = open.length ? [line('ledger-lead', LEDGER_LEAD), ...open.map(actionItemRow)] : [line('ledger-lead', LEDGER_EMPTY)];
  const card = cardOf(...children);
  card.classList.add('ledger-all');
  for (const old of byId('chatBody')?.querySelectorAll('.ledger-all') ?? []) old.remove();
  return appendToChat(card);
}

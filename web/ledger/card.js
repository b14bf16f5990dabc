// The ledger's rows and the card that lists a report's new items in the chat.
import { byId, el, injectStyle } from '../core/dom.js';
import { appendToChat } from '../core/messages.js';
import { STATUS, updateActionItem, addActionItems, loadActionItems, reviewContext } from './actions.js';

export const CARD_LEAD = '本场行动项已入本机台账，下一场复盘会自动带出核验。做完一条点「已验证」并留一句证据：';
export const EVIDENCE_PLACEHOLDER = '一句验证证据（必填），如：抖店搜「冲锋衣」已搜到';
export const EVIDENCE_REQUIRED = '证据必填——写一句在哪核对到的';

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
  status.textContent = String(item.status ?? '');
  foot.appendChild(status);
  if (item.status === STATUS.open) {
    const tools = el('span', 'ledger-tools');
    const done = button('btn small', '已验证');
    const drop = button('btn small ghost', '不做');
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
        updateActionItem(item.id, { status: STATUS.verified, evidence });
        status.textContent = `${STATUS.verified} ✓ ${evidence}`;
        tools.remove();
      });
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && !e.isComposing) save.click();
      });
      tools.replaceChildren(input, save);
      input.focus();
    });
    drop.addEventListener('click', () => {
      updateActionItem(item.id, { status: STATUS.dropped });
      status.textContent = STATUS.dropped;
      tools.remove();
    });
    tools.append(done, drop);
    foot.appendChild(tools);
  }
  row.appendChild(foot);
  return row;
}

const STYLE = `.ledger-more[role="button"] { cursor: pointer; text-decoration: underline dotted; }`;

// The line that counts the older open items; a click (or Enter) shows their rows under it, read
// from the ledger at that moment, so items whose own card has left the chat can still be closed.
function olderOpenLine(olderOpen, added) {
  injectStyle('ledger-style', STYLE);
  const more = line('ledger-more', `另有 ${olderOpen} 条更早的待验收行动项，已随本场复盘带出核验。`);
  more.setAttribute('role', 'button');
  more.tabIndex = 0;
  more.setAttribute('aria-expanded', 'false');
  const rows = el('div', 'ledger-older');
  rows.hidden = true;
  const fresh = new Set(added.map((x) => x.id));
  const toggle = () => {
    const open = rows.hidden;
    if (open) {
      const older = loadActionItems().filter((x) => x.status === STATUS.open && !fresh.has(x.id));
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

// The card of a report's new items; older open items are counted, and their rows open from that
// line.
export function ledgerCard(added, olderOpen) {
  const block = el('div', 'msg report ledger-card');
  block.appendChild(line('who', '行动项台账'));
  const body = el('div', 'card-body');
  body.appendChild(line('ledger-lead', CARD_LEAD));
  for (const item of added) body.appendChild(actionItemRow(item));
  if (olderOpen > 0) body.append(...olderOpenLine(olderOpen, added));
  block.appendChild(body);
  return block;
}

// Stores the report's new action items and, with a chat on the page, posts their card. Callers
// ignore failures.
export function storeActionItems(report, verdictTag, context = reviewContext()) {
  const { added, olderOpen } = addActionItems(report, verdictTag, context);
  if (!added.length) return added;
  if (byId('chatBody')) appendToChat(ledgerCard(added, olderOpen));
  return added;
}

import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';
import {
  parseActionItems,
  loadActionItems,
  saveActionItems,
  updateActionItem,
  carryOverBlock,
  addActionItems,
  CARRY_OVER_RULE,
} from '../../../web/ledger/actions.js';
import { storeActionItems, actionItemRow, EVIDENCE_REQUIRED, NOT_KEPT, CLOSE_NOT_KEPT, CARD_LEAD, LEDGER_EMPTY, showLedger } from '../../../web/ledger/card.js';
import { mountApp } from '../../../web/app/mount.js';
import { provide } from '../../../web/app/features.js';
import { newReviewSession } from '../../../web/app/mount.js';
import { contentHash } from '../../../web/core/hash.js';
import { buildEvidence } from '../../../web/review/evidence.js';

let page;
beforeEach(() => {
  page = openPage();
});
afterEach(() => closePage());

const stored = () => JSON.parse(localStorage.getItem('ve_actions') ?? 'null');
const report = (...lines) => ['### 一句话结论', '开场讲价', '### 行动项（两到三条）', ...lines, '### 合规红线', '- 未发现'].join('\n');
const LINE = '- 【负责人：运营】上架新款；验证：次日看点击率';

test('the action section table', () => {
  const want = [{ content: '上架新款', owner: '运营', verify: '次日看点击率' }];
  const cases = [
    ['the prompt form', report(LINE), want],
    ['numbered, bold, a blank before the full-width semicolon', report('2、 **【负责人：运营】上架新款 ；验证：次日看点击率**'), want],
    ['"1." and a half-width check', report('1. 【 负责人 : 运营 】上架新款; 验证: 次日看点击率'), want],
    ['no owner, no check', report('• 补拍主图'), [{ content: '补拍主图', owner: '', verify: '' }]],
    ['a line with only a check is skipped', report('- 验证：看数据', LINE), want],
    ['prose lines are skipped', report('先说明一下：', LINE, '以上'), want],
    ['a figure is not a list number', report('3.5万曝光只换来 12 单', LINE, '2.5%'), want],
    ['a figure after a bullet stays whole', report('- 3.5万曝光要接住'), [{ content: '3.5万曝光要接住', owner: '', verify: '' }]],
    ['"1)" numbers an item', report('1) 补拍主图'), [{ content: '补拍主图', owner: '', verify: '' }]],
    ['no heading', '### 次日动作\n' + LINE, []],
    ['the checking section is not the action section', '### 上场行动项核验\n' + LINE, []],
    ['a heading with words after it is not the section', '### 行动项清单\n' + LINE, []],
    ['## and #### count; the next "#" heading ends it', '#### 行动项\n' + LINE + '\n# 附录\n- 不是行动项', want],
    // a section without list lines: each line is an item, as the report view shows it
    ['section without list items', report('没有列表'), [{ content: '没有列表', owner: '', verify: '' }]],
    ['not a text', null, []],
  ];
  for (const [name, text, expected] of cases) assert.deepEqual(parseActionItems(text), expected, name);
  const six = report(...['一', '二', '三', '四', '五', '六'].map((x) => `- 动作${x}`));
  assert.deepEqual(parseActionItems(six).map((x) => x.content), ['动作一', '动作二', '动作三', '动作四', '动作五']);
});

test('storing: newest first, one card of the new items, nothing twice for the same date and room', () => {
  const text = report(LINE, '- 【负责人：主播】开场先讲价格');
  const context = { transcript: '2026年10月19日 岩序旗舰店 主播阿舟', roomId: '7301', now: 1000 };
  const added = storeActionItems(text, 'DEBT', context);
  assert.equal(added.length, 2);
  const list = stored();
  assert.deepEqual(list.map((x) => x.content), ['开场先讲价格', '上架新款']);
  assert.deepEqual(
    { ...list[1], id: 'x' },
    { id: 'x', date: '2026-10-19', store: '岩序旗舰店', roomId: '7301', content: '上架新款', owner: '运营', verify: '次日看点击率', status: '待验收', evidence: '', verdictTag: 'DEBT', t: 1000, reportHash: contentHash(text) },
  );
  assert.match(list[0].id, /^a_[0-9a-z]+_[0-9a-z]{3}$/);
  const cards = document.querySelectorAll('#chatBody .msg.report');
  assert.equal(cards.length, 1);
  assert.equal(cards[0].querySelector('.who').textContent, '行动项台账');
  assert.deepEqual([...cards[0].querySelectorAll('.ledger-what')].map((n) => n.textContent), ['【主播】开场先讲价格', '【运营】上架新款']);
  assert.equal(cards[0].querySelector('.ledger-more'), null);

  // the same report again: nothing new, no card; another room: new items, older ones counted
  assert.equal(storeActionItems(text, 'DEBT', context).length, 0);
  assert.equal(document.querySelectorAll('#chatBody .msg.report').length, 1);
  assert.equal(stored().length, 2);
  storeActionItems(report(LINE), 'PASS', { ...context, roomId: '7302' });
  const last = [...document.querySelectorAll('#chatBody .msg.report')].at(-1);
  assert.equal(last.querySelectorAll('.ledger-row').length, 1);
  assert.equal(last.querySelector('.ledger-more').textContent, '另有 2 条更早的待验收行动项，已随本场复盘带出核验。');
  assert.equal(stored().length, 3);

  // a report without an action section stores nothing; without a date the item gets today's UTC date
  assert.equal(storeActionItems('### 一句话结论\n好', 'PASS', context).length, 0);
  const { added: dated } = addActionItems(report('- 新动作'), '', { transcript: '', roomId: '', now: Date.UTC(2026, 0, 2, 23) });
  assert.equal(dated[0].date, '2026-01-02');
  assert.equal(dated[0].verdictTag, '');
});

test('writes keep every open item and the first 100 others in list order', () => {
  const closed = Array.from({ length: 101 }, (_, i) => ({ id: `c${i}`, content: `做完${i}`, status: i % 2 ? '已验证' : '已放弃', t: i }));
  const open = [0, 1, 2].map((i) => ({ id: `o${i}`, content: `待做${i}`, status: '待验收', t: i }));
  const list = [closed[0], open[0], ...closed.slice(1, 60), open[1], ...closed.slice(60), open[2], { id: 'bad', status: '待验收' }];
  saveActionItems(list);
  const ids = stored().map((x) => x.id);
  assert.equal(ids.length, 103);
  assert.deepEqual(ids.filter((id) => id.startsWith('o')), ['o0', 'o1', 'o2']);
  assert.ok(!ids.includes('c100') && ids.includes('c99') && !ids.includes('bad'));
  // unreadable values read as an empty list; elements without content are left out
  localStorage.setItem('ve_actions', '{broken');
  assert.deepEqual(loadActionItems(), []);
  localStorage.setItem('ve_actions', '[{"id":"a"},{"id":"b","content":"有"}]');
  assert.deepEqual(loadActionItems().map((x) => x.id), ['b']);
  assert.equal(updateActionItem('zzz', { status: '已放弃' }), null);
  assert.equal(updateActionItem('b', { status: '已放弃' }, 77).updated, 77);
});

test('carry-over: five lines of seven open items, the shop first, then the newest', () => {
  const item = (i, store, extra = {}) => ({ id: `i${i}`, content: `动作${i}`, status: '待验收', store, date: `2026-10-1${i}`, t: i, owner: '', verify: '', ...extra });
  saveActionItems([
    item(1, '岩序旗舰店', { owner: '运营', verify: '看点击率' }),
    item(2, ''),
    item(3, ''),
    item(4, ''),
    item(5, ''),
    item(6, '', { date: '' }),
    item(7, ''),
    { ...item(8, '岩序旗舰店'), status: '已验证' },
  ]);
  const block = carryOverBlock({ date: '', store: '岩序旗舰店', anchor: '' });
  assert.equal(
    block,
    '\n## 上一场留下的行动项（待验收）\n' +
      '- [2026-10-11]【运营】动作1；原验证方式：看点击率\n' +
      '- [2026-10-17]动作7\n' +
      '- [日期未知]动作6\n' +
      '- [2026-10-15]动作5\n' +
      '- [2026-10-14]动作4\n' +
      '（另有 2 条更早的未验收项，本轮只带最近 5 条）\n' +
      CARRY_OVER_RULE +
      '\n',
  );
  // two empty shops count as equal; nothing open gives nothing
  assert.ok(carryOverBlock({ store: '' }).startsWith('\n## 上一场留下的行动项（待验收）\n- [2026-10-17]动作7\n'));
  // the review's evidence carries the block right after the evidence text
  const { userPayload } = buildEvidence('今天的逐字稿');
  assert.ok(userPayload.startsWith('## 逐字稿\n今天的逐字稿\n## 上一场留下的行动项（待验收）\n- [2026-10-17]动作7'), userPayload);
  localStorage.setItem('ve_actions', '[]');
  assert.equal(carryOverBlock({ store: '' }), '');
});

test('a row: evidence is required for 已验证; 不做 drops the item', () => {
  saveActionItems([
    { id: 'a1', content: '上架新款', owner: '运营', verify: '', status: '待验收', date: '2026-10-19', t: 1 },
    { id: 'a2', content: '补拍主图', owner: '', verify: '看转化', status: '待验收', date: '2026-10-19', t: 2 },
  ]);
  const [a1, a2] = loadActionItems().map((x) => actionItemRow(x));
  document.body.append(a1, a2);
  assert.deepEqual([...a1.children].slice(0, 2).map((n) => n.textContent), ['【运营】上架新款', '验证：（报告没给，验收时自己定一条） · 2026-10-19']);
  assert.equal(a2.querySelector('.ledger-check').textContent, '验证：看转化 · 2026-10-19');
  const buttons = (row) => [...row.querySelectorAll('button')].map((b) => b.textContent);
  assert.deepEqual(buttons(a1), ['已验证', '不做']);

  a1.querySelector('button').click();
  const input = a1.querySelector('input');
  assert.equal(document.activeElement, input);
  assert.equal(input.placeholder, '一句验证证据（必填），如：抖店搜「冲锋衣」已搜到');
  a1.querySelector('button').click();
  assert.equal(input.placeholder, EVIDENCE_REQUIRED);
  assert.equal(stored().find((x) => x.id === 'a1').status, '待验收');
  input.value = '  抖店搜到了  ';
  a1.querySelector('button').click();
  assert.equal(a1.querySelector('.ledger-status').textContent, '已验证 ✓ 抖店搜到了');
  assert.deepEqual(buttons(a1), []);
  assert.equal(a1.querySelector('input'), null);

  a2.querySelectorAll('button')[1].click();
  assert.equal(a2.querySelector('.ledger-status').textContent, '已放弃');
  assert.deepEqual(buttons(a2), []);
  const after = stored();
  assert.deepEqual(after.map((x) => [x.id, x.status, x.evidence ?? '']), [['a1', '已验证', '抖店搜到了'], ['a2', '已放弃', '']]);
  assert.ok(after.every((x) => typeof x.updated === 'number'));
  // a closed item shows its status without buttons
  assert.deepEqual(buttons(actionItemRow(after[0])), []);
});

test('the same item of another date is new; of the same date and room it is not', () => {
  // each broadcast's report rolls the item over in its own words around it
  const reportOf = (transcript, room) => report(LINE, `- 复盘于 ${transcript} ${room}`);
  const cases = [
    // [transcript, room, items stored after it]
    ['2026年10月19日 主播阿舟', '7301', 2],
    ['2026年10月19日 主播阿舟', '7301', 2],
    ['2026年10月20日 主播阿舟', '7301', 4],
    ['2026年10月20日 主播阿舟', '', 6],
  ];
  for (const [transcript, roomId, n] of cases) {
    addActionItems(reportOf(transcript, roomId), 'PASS', { transcript, roomId, now: 1000 });
    assert.equal(stored().length, n, `${transcript} ${roomId}`);
  }
  assert.deepEqual(
    stored().filter((x) => x.content === '上架新款').map((x) => x.date),
    ['2026-10-20', '2026-10-20', '2026-10-19'],
  );
});

test('a report verified again on a later day stores its items once', () => {
  // the transcript names no date: the first store takes that day, the resumed verification the next
  const text = report(LINE, '- 【负责人：主播】开场先讲价格');
  const day = 86400000;
  const first = storeActionItems(text, 'UNKNOWN', { transcript: '主播阿舟 开场', roomId: '', now: Date.UTC(2026, 11, 13, 12) });
  assert.equal(first.length, 2);
  const again = storeActionItems(text, 'PASS', { transcript: '主播阿舟 开场', roomId: '', now: Date.UTC(2026, 11, 13, 12) + day });
  assert.deepEqual(again, []);
  assert.deepEqual(stored().map((x) => `${x.content}@${x.date}`), ['开场先讲价格@2026-12-13', '上架新款@2026-12-13']);
  assert.equal(document.querySelectorAll('#chatBody .ledger-card').length, 1, 'no second card for the same items');
  const carried = carryOverBlock({ store: '' }).split('\n').filter((l) => l.startsWith('- ['));
  assert.equal(carried.length, 2);
});

test('after a new session the older open items open from the next card and stay closable', () => {
  const chatCards = () => [...document.querySelectorAll('#chatBody .ledger-card')];
  storeActionItems(report(LINE, '- 【负责人：主播】开场先讲价格'), 'DEBT', { transcript: '2026年10月19日', roomId: '7301', now: 1 });
  assert.equal(chatCards().length, 1);
  newReviewSession();
  assert.equal(chatCards().length, 0, 'the first card left the chat');

  storeActionItems(report('- 补拍主图'), 'PASS', { transcript: '2026年10月20日', roomId: '7301', now: 2 });
  const [card] = chatCards();
  const more = card.querySelector('.ledger-more');
  assert.equal(more.textContent, '另有 2 条更早的待验收行动项，已随本场复盘带出核验。');
  assert.equal(card.querySelectorAll('.ledger-row').length, 1);
  more.click();
  const older = [...card.querySelectorAll('.ledger-older .ledger-row')];
  assert.deepEqual(older.map((r) => r.querySelector('.ledger-what').textContent), ['【主播】开场先讲价格', '【运营】上架新款']);
  assert.equal(more.getAttribute('aria-expanded'), 'true');

  // the same controls as on the first card
  older[0].querySelectorAll('button')[1].click();
  older[1].querySelector('button').click();
  older[1].querySelector('input').value = '后台看到点击率 6%';
  older[1].querySelector('button').click();
  const status = (content) => stored().find((x) => x.content === content);
  assert.equal(status('开场先讲价格').status, '已放弃');
  assert.deepEqual([status('上架新款').status, status('上架新款').evidence], ['已验证', '后台看到点击率 6%']);
  assert.equal(status('补拍主图').status, '待验收');

  // closed meanwhile: opening again lists only what is still open
  more.click();
  assert.ok(card.querySelector('.ledger-older').hidden);
  more.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  assert.equal(card.querySelectorAll('.ledger-older .ledger-row').length, 0);
});

test('closing is final wherever the item shows: the other row keeps the stored state', () => {
  const chatCards = () => [...document.querySelectorAll('#chatBody .ledger-card')];
  storeActionItems(report(LINE), 'DEBT', { transcript: '2026年10月19日', roomId: '7301', now: 1 });
  storeActionItems(report('- 补拍主图'), 'PASS', { transcript: '2026年10月20日', roomId: '7301', now: 2 });
  const [first, second] = chatCards();
  second.querySelector('.ledger-more').click();
  const ownRow = first.querySelector('.ledger-row');
  const olderRow = second.querySelector('.ledger-older .ledger-row');
  assert.equal(olderRow.dataset.id, ownRow.dataset.id);

  // verified with evidence in its own card, then "不做" in the later card's older rows
  ownRow.querySelector('button').click();
  ownRow.querySelector('input').value = '后台看到点击率 6%';
  ownRow.querySelector('button').click();
  olderRow.querySelectorAll('button')[1].click();
  const item = stored().find((x) => x.content === '上架新款');
  assert.deepEqual([item.status, item.evidence], ['已验证', '后台看到点击率 6%']);
  assert.equal(olderRow.querySelector('.ledger-status').textContent, '已验证 ✓ 后台看到点击率 6%');
  assert.equal(olderRow.querySelectorAll('button').length, 0);

  // and the other way round: dropped first, then verified elsewhere
  storeActionItems(report('- 换主图'), 'PASS', { transcript: '2026年10月21日', roomId: '7301', now: 3 });
  const third = chatCards().at(-1);
  third.querySelector('.ledger-more').click();
  const rowOf = (card, content) => [...card.querySelectorAll('.ledger-row')].find((r) => r.querySelector('.ledger-what').textContent === content);
  rowOf(second, '补拍主图').querySelectorAll('button')[1].click();
  const late = rowOf(third, '补拍主图');
  late.querySelector('button').click();
  late.querySelector('input').value = '拍好了';
  late.querySelector('button').click();
  assert.equal(stored().find((x) => x.content === '补拍主图').status, '已放弃');
  assert.equal(late.querySelector('.ledger-status').textContent, '已放弃');
});

test('older open items stay reachable: a report without new items, and the sidebar ledger at any time', () => {
  const chatCards = () => [...document.querySelectorAll('#chatBody .ledger-card')];
  const text = report(LINE);
  storeActionItems(report('- 补拍主图'), 'PASS', { transcript: '2026年10月18日', roomId: '7301', now: 1 });
  storeActionItems(text, 'DEBT', { transcript: '2026年10月19日', roomId: '7301', now: 2 });
  newReviewSession();
  // the same report verified again adds nothing; the older item is still reachable from its card
  assert.deepEqual(storeActionItems(text, 'PASS', { transcript: '2026年10月19日', roomId: '7301', now: 3 }), []);
  const [card] = chatCards();
  assert.equal(card.querySelector('.ledger-lead'), null, 'no lead: nothing new was stored');
  assert.equal(card.querySelectorAll(':scope .card-body > .ledger-row').length, 0);
  const more = card.querySelector('.ledger-more');
  assert.equal(more.textContent, '另有 1 条更早的待验收行动项，已随本场复盘带出核验。');
  more.click();
  assert.deepEqual([...card.querySelectorAll('.ledger-older .ledger-what')].map((n) => n.textContent), ['补拍主图']);

  // the sidebar's ledger lists every open item, closable
  provide({ showLedger });
  mountApp();
  newReviewSession();
  document.getElementById('btnLedger').click();
  // a second press shows the list once, not twice
  document.getElementById('btnLedger').click();
  assert.equal(chatCards().length, 1);
  const [all] = chatCards();
  assert.equal(all.querySelector('.who').textContent, '行动项台账');
  assert.deepEqual([...all.querySelectorAll('.ledger-what')].map((n) => n.textContent), ['【运营】上架新款', '补拍主图']);
  all.querySelectorAll('.ledger-row')[1].querySelectorAll('button')[1].click();
  assert.equal(stored().find((x) => x.content === '补拍主图').status, '已放弃');
  all.querySelectorAll('.ledger-row')[0].querySelectorAll('button')[1].click();
  newReviewSession();
  document.getElementById('btnLedger').click();
  assert.equal(chatCards()[0].querySelector('.ledger-lead').textContent, LEDGER_EMPTY);
});

test('a ledger write that did not take is told, never as kept', () => {
  const chatCards = () => [...document.querySelectorAll('#chatBody .ledger-card')];
  storeActionItems(report('- 补拍主图'), 'PASS', { transcript: '2026年10月18日', roomId: '7301', now: 1 });
  const [row] = chatCards()[0].querySelectorAll('.ledger-row');
  const full = mock.method(page.window.Storage.prototype, 'setItem', () => {
    throw new page.window.DOMException('full', 'QuotaExceededError');
  });
  try {
    assert.deepEqual(storeActionItems(report(LINE), 'DEBT', { transcript: '2026年10月19日', roomId: '7301', now: 2 }), []);
    const card = chatCards().at(-1);
    assert.equal(card.querySelector('.ledger-lead').textContent, NOT_KEPT);
    assert.ok(!card.textContent.includes(CARD_LEAD));
    assert.equal(card.querySelectorAll('.ledger-row').length, 0);
    // closing a row: the row stays open and says so
    row.querySelectorAll('button')[1].click();
    assert.equal(row.querySelector('.ledger-status').textContent, CLOSE_NOT_KEPT);
    assert.equal(row.querySelectorAll('button').length, 2);
  } finally {
    full.mock.restore();
  }
  assert.deepEqual(stored().map((x) => [x.content, x.status]), [['补拍主图', '待验收']]);
  assert.equal(page.bridge.calls.filter((c) => c.name === 'append_event_log' && c.args.event?.event === 'actions_stored').length, 1);
});

// The shared helpers every feature imports from web/core/: failure wording, run identifiers and
// adopting a run, reply JSON, adding to the conversation, and file addresses.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from './lib/page.mjs';
import { humanError, errorText } from '../../web/core/errors.js';
import {
  newRunId,
  newBatchName,
  batchRunId,
  isRunId,
  startRun,
  adoptRun,
  journalEvent,
  getCurrentRun,
  RUN_FAMILIES,
} from '../../web/core/records.js';
import { askJson, sliceJson, firstJsonObject, jsonObjectsIn, JSON_ONLY_NOTE } from '../../web/core/reply_json.js';
import { appendMessage, appendToChat } from '../../web/core/messages.js';
import { fileUrl } from '../../web/bridge.js';

let page;
beforeEach(() => {
  page = openPage();
});
afterEach(closePage);

const LOGIN = '还没登录。请先在弹出的页面里登录抖音/罗盘，登录完再试一次。';
const SHOP = '当前登录的不是要复盘的店铺。请先在罗盘切换到该店铺子账号，再试一次。';
const ENV = '取数环境还没就绪。请先完成一次店铺授权（点「看看我最近的直播」会自动打开授权页），再重试。';
const TIMEOUT = '拉取超时了。多半是还没登录，或页面卡住。请先登录，再试一次。';
const NETWORK = '网络没连上。请检查网络后重试。';
const QUOTA = '平台免费额度已用完。去设置里配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。';
const ACCOUNT = '登录没成功，请检查手机号和密码。';
const EMPTY = '还没有逐字稿，先拉取或粘贴一段再上报。';

test('humanError words failures by their first matching rule', () => {
  const cases = [
    ['本机助手：not_logged_in 请先登录', LOGIN],
    ['NOT_LOGGED_IN', LOGIN],
    ['页面正文过短，可能还没登录', LOGIN],
    ['本机助手：wrong_shop', SHOP],
    ['connect ECONNREFUSED 127.0.0.1:9222', ENV],
    ['调试 Edge 未就绪', ENV],
    [new Error('timeout'), TIMEOUT],
    ['The operation was aborted', TIMEOUT],
    ['网络请求失败: dns', NETWORK],
    ['TypeError: Failed to fetch', NETWORK],
    ['服务返回 HTTP 402: 额度不足', QUOTA],
    ['免费额度已用完', QUOTA],
    ['服务返回 HTTP 401 Unauthorized', ACCOUNT],
    ['登录失败: 账号或密码错误', ACCOUNT],
    ['HTTP 403', ACCOUNT],
    ['逐字稿为空', EMPTY],
    ['transcript is empty', EMPTY],
    // status numbers count only as whole numbers: a room id with those digits is not a refusal
    ['直播间 7403118 的页面没有字幕', '拉字幕没成功。'],
    ['场次 14029 读不到', '拉字幕没成功。'],
    ['port 19222 busy', '拉字幕没成功。'],
    // the first rule wins: a login failure mentioning a time-out is a login failure
    ['not_logged_in after timeout', LOGIN],
    [{ message: '网络请求失败' }, NETWORK],
  ];
  for (const [failure, sentence] of cases) {
    assert.equal(humanError(failure, '拉字幕没成功。'), sentence, errorText(failure));
  }
  assert.equal(humanError('奇怪的失败'), '没成功，请稍后重试。');
  assert.equal(humanError(null, '兜底'), '兜底');
  assert.equal(errorText(undefined), '');
  assert.equal(errorText(42), '42');
});

test('run identifiers: families, batch folders and their journals; all valid run ids', () => {
  const now = Date.UTC(2026, 11, 3, 9, 0, 0);
  for (const [family, prefix] of Object.entries({ review: 'r', chat: 'c', diagnosis: 'd', agent: 'a' })) {
    const id = newRunId(RUN_FAMILIES[family], now);
    assert.match(id, new RegExp(`^${prefix}_${now.toString(36)}_[0-9a-z]{4}$`));
    assert.ok(isRunId(id));
  }
  assert.match(newRunId(), /^r_/);
  assert.throws(() => newRunId('rr'));
  const clip = newBatchName('clip', now);
  assert.match(clip, /^VK-1203-[0-9a-z]{3}$/);
  assert.match(newBatchName('remix', now), /^RM-1203-[0-9a-z]{3}$/);
  assert.match(newBatchName('studio', now), /^ST-1203-[0-9a-z]{3}$/);
  assert.equal(batchRunId('clip', clip), `k_${clip}`);
  assert.equal(batchRunId('studio', 'ST-1203-abc'), 's_ST-1203-abc');
  assert.ok(isRunId(batchRunId('clip', clip)));
  assert.throws(() => batchRunId('remix', 'RM-1203-abc'), /no journal/);
  assert.throws(() => batchRunId('clip', '../x'), /invalid/);
  for (const bad of ['', 'a b', 'x'.repeat(81), '../etc', null]) assert.equal(isRunId(bad), false, String(bad));
});

test('adoptRun makes an existing run the open one without run_start; its events follow it', async () => {
  const journal = () =>
    page.bridge.calls.filter((c) => c.name === 'journal_append').map((c) => [c.args.runId, JSON.parse(c.args.event).type]);
  assert.equal(adoptRun('../x'), null);
  const run = adoptRun('r_old_abcd');
  assert.deepEqual(
    { runId: run.runId, sessionKey: run.sessionKey, closed: run.closed },
    { runId: 'r_old_abcd', sessionKey: 'resume', closed: false },
  );
  assert.equal(getCurrentRun(), run);
  assert.equal(adoptRun('r_old_abcd'), run, 'adopting the open run again changes nothing');
  journalEvent('falsify_started');
  journalEvent('run_done', { tag: 'PASS' });
  await flush();
  assert.deepEqual(journal(), [
    ['r_old_abcd', 'falsify_started'],
    ['r_old_abcd', 'run_done'],
  ]);
  // an open run of another id is dismissed as superseded, as startRun does
  const fresh = startRun('one-click');
  adoptRun('r_other_0000');
  await flush();
  assert.deepEqual(journal().slice(2), [
    [fresh.runId, 'run_start'],
    [fresh.runId, 'run_dismissed'],
  ]);
});

test('reply JSON: cut out of prose and fences, balanced objects, one retry with the reminder', async () => {
  assert.deepEqual(sliceJson('好的：\n```json\n{"a": [1, 2]}\n```\n以上'), { a: [1, 2] });
  assert.deepEqual(sliceJson('列表 [1, {"b": "]"}] 完', '['), [1, { b: ']' }]);
  assert.equal(sliceJson('没有 JSON'), undefined);
  assert.equal(sliceJson('} 倒着 {'), undefined);
  assert.deepEqual(firstJsonObject('x {"s": "a } \\" {", "n": {"m": 1}} tail }'), { s: 'a } " {', n: { m: 1 } });
  assert.equal(firstJsonObject('{"open": 1'), undefined);
  // two objects: the whole slice fails, the balanced ones are found from the last backwards
  assert.deepEqual(jsonObjectsIn('先 {"a":1} 后 {"b":2}'), [{ b: 2 }, { a: 1 }]);

  const asked = [];
  const read = (reply) => {
    const v = sliceJson(reply);
    return v && Array.isArray(v.items) ? v.items : null;
  };
  const replies = ['我想想……没有 JSON', '{"items": [1]}'];
  let retried = 0;
  const value = await askJson(
    async (prompt, attempt) => {
      asked.push([prompt, attempt]);
      return replies[attempt - 1];
    },
    '挑三条',
    read,
    { onRetry: () => retried++ },
  );
  assert.deepEqual(value, [1]);
  assert.deepEqual(asked, [
    ['挑三条', 1],
    [`挑三条\n\n${JSON_ONLY_NOTE}`, 2],
  ]);
  assert.equal(retried, 1);
  // a usable first reply asks once; two unusable replies give null; a validator that throws counts as unusable
  let n = 0;
  assert.deepEqual(await askJson(async () => (n++, '{"items":[]}'), 'p', read), []);
  assert.equal(n, 1);
  assert.equal(await askJson(async () => 'no', 'p', read), null);
  assert.equal(
    await askJson(async () => '{}', 'p', () => {
      throw new Error('bad field');
    }),
    null,
  );
  await assert.rejects(askJson(async () => Promise.reject(new Error('网络请求失败')), 'p', read), /网络请求失败/);
});

test('appendMessage leaves the start screen, keeps the speaker line as text and scrolls to the end', () => {
  const body = document.getElementById('chatBody');
  const scroller = document.getElementById('chatScroll');
  Object.defineProperty(scroller, 'scrollHeight', { value: 900, configurable: true });
  assert.ok(document.body.classList.contains('session-empty'));
  const block = appendMessage('user', '<div class="bubble">你好</div>', '<b>你</b>');
  assert.equal(document.body.classList.contains('session-empty'), false);
  assert.ok(document.getElementById('welcome').classList.contains('hidden'));
  assert.equal(block.className, 'msg user');
  assert.equal(block.querySelector('.who').textContent, '<b>你</b>');
  assert.equal(block.querySelector('b'), null, 'the speaker is text, never markup');
  assert.equal(block.querySelector('.bubble').textContent, '你好');
  assert.equal(body.lastElementChild, block);
  assert.equal(scroller.scrollTop, 900);
  const card = document.createElement('div');
  card.className = 'msg report';
  appendToChat(card, { atTop: true });
  assert.equal(body.firstElementChild, card);
  const node = document.createElement('p');
  node.textContent = 'x';
  assert.equal(appendMessage('report', node, '岚舟QZ').lastElementChild, node);
});

test('fileUrl comes from the bridge; without one it is empty', () => {
  assert.equal(fileUrl('/home/u/岚舟成片/a b.mp4'), 'velkor-file://localhost/home/u/%E5%B2%9A%E8%88%9F%E6%88%90%E7%89%87/a%20b.mp4');
  assert.equal(fileUrl(''), '');
  closePage();
  assert.equal(fileUrl('/x'), '');
  page = openPage();
});

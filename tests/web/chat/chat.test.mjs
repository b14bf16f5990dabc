import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until, deferred } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { NOT_LOADED_TEXT as CLIP_NOT_LOADED } from '../../../web/clip/workbench.js';
import { TEXTS as STUDIO_TEXTS } from '../../../web/studio/logic.js';
import { loadModelSettings, resetGateway, LOGIN_SENTENCE } from '../../../web/review/gateway.js';
import { ALERT_MS } from '../../../web/core/notice.js';
import { KB_DIAG } from '../../../web/review/prompts.js';
import { parseMarkers } from '../../../web/chat/markers.js';
import { sendChat, resetChat, getChatHistory, getChatRunId } from '../../../web/chat/chat.js';
import {
  startDiagnosis,
  endDiagnosisByUser,
  diagnosisState,
  resetDiagnosis,
  normaliseDiagRecord,
  diagnosisActions,
  archiveBlock,
} from '../../../web/chat/diagnosis.js';
import { userBubble } from '../../../web/chat/view.js';
import { CHAT_PROMPT, DIAGNOSIS_PROMPT, DIAGNOSIS_OPENING } from '../../../web/chat/prompts.js';
import { installDeepModeToggle, isDeepMode } from '../../../web/chat/deep_mode.js';
import { resetDeepLoop } from '../../../web/agent/loop.js';

let page;
let opened;

// Waits until `count` workbenches were asked to open (each loads first).
async function opening(count) {
  for (const end = Date.now() + 60000; opened.length < count && Date.now() < end; ) await new Promise((r) => setTimeout(r, 1));
}

// A model that streams each reply of `replies` (in turn) as two content pieces.
function fakeModel(replies) {
  const queue = [...replies];
  page.bridge.handlers.llm_chat_stream = (args) => {
    const next = queue.shift();
    if (next instanceof Error) {
      lastFailure = next.message;
      throw next.message;
    }
    const { reasoning = '', content = next } = typeof next === 'object' ? next : {};
    if (reasoning) page.bridge.emit('llm-delta', { callId: args.callId, kind: 'reasoning', delta: reasoning });
    const half = Math.ceil(content.length / 2);
    page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: content.slice(0, half) });
    page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: content.slice(half) });
    return content;
  };
  // the gateway's whole-reply fallback fails the same way
  page.bridge.handlers.llm_chat = () => {
    throw modelCalls().length ? 'fallback: ' + String(lastFailure) : 'none';
  };
}
let lastFailure = '';

const modelCalls = () => page.bridge.calls.filter((c) => c.name === 'llm_chat_stream').map((c) => c.args);
const journal = (type) =>
  page.bridge.calls
    .filter((c) => c.name === 'journal_append')
    .map((c) => ({ runId: c.args.runId, ...JSON.parse(c.args.event) }))
    .filter((e) => !type || e.type === type);
const cards = () => [...page.document.querySelectorAll('#chatBody .msg.report')];
const lastCardText = () => cards().at(-1)?.querySelector('.report-body').textContent;

beforeEach(() => {
  page = openPage({ handlers: { diag_save: () => 'diag-1.json', diag_list: () => [] } });
  resetGateway();
  resetDeepLoop();
  resetChat();
  resetDiagnosis();
  setSecret('token', 'tok-1');
  loadModelSettings();
  // the workbenches are not loaded in this page: each one that opens says so in its own words
  opened = [];
  const WORKBENCHES = { [CLIP_NOT_LOADED]: 'clip', [STUDIO_TEXTS.notLoaded]: 'studio' };
  page.window.alert = (text) => opened.push(WORKBENCHES[text] ?? text);
});
afterEach(() => {
  resetGateway();
  closePage();
});

test('reply markers: what a reply opens, starts and shows', () => {
  const cases = [
    ['好的，马上打开。\n[打开:剪辑]', '好的，马上打开。', ['clip'], false, false],
    ['好的\n\\[打开:剪辑\\]', '好的', ['clip'], false, false],
    ['先做成片 [打开:成片] 再切片【[打开：剪辑]】\n[打开:成片]', '先做成片  再切片', ['studio', 'clip'], false, false],
    ['看看 [打开:成片] [打开:剪辑]\n\n\n\n[模式:诊断]', '看看', ['studio', 'clip'], true, false],
    ['试试 [打开:混剪] 吧   \n[模式:闲聊]', '试试  吧', [], false, false],
    ['回顾完毕\n### 行动项\n- 测一下\n\\[诊断:结束\\]', '回顾完毕\n### 行动项\n- 测一下', [], false, true],
    ['没有标记 [打开] 的话', '没有标记 [打开] 的话', [], false, false],
  ];
  for (const [reply, clean, opens, enterDiag, endDiag] of cases) {
    assert.deepEqual(parseMarkers(reply), { clean, opens, enterDiag, endDiag }, reply);
  }
});

test('a plain chat turn: the coach prompt, streamed into a card, marker acted on, transcript written', async () => {
  fakeModel([{ reasoning: '想一想', content: '可以，**先切片**。\n[打开:剪辑]' }]);
  userBubble('帮我切个片');
  await sendChat('帮我切个片');
  const [call] = modelCalls();
  assert.equal(call.system, CHAT_PROMPT);
  assert.equal(call.user, '帮我切个片');
  // the workbench loads before it opens
  await opening(1);
  assert.deepEqual(opened, ['clip']);
  assert.equal(lastCardText(), '可以，先切片。');
  assert.equal(cards().at(-1).querySelector('strong').textContent, '先切片');
  assert.equal(cards().at(-1).querySelector('.think-box summary').textContent, '已深度思考 · 3 字');
  assert.deepEqual(getChatHistory(), [
    { role: 'user', text: '帮我切个片' },
    { role: 'assistant', text: '可以，**先切片**。' },
  ]);
  await flush();
  const artifact = page.bridge.calls.find((c) => c.name === 'artifact_write').args;
  assert.deepEqual(artifact, { runId: getChatRunId(), name: 'chat_transcript', content: '用户：帮我切个片\n\n助手：可以，**先切片**。' });
  assert.match(getChatRunId(), /^c_[0-9a-z]+_[0-9a-z]{4}$/);
  assert.deepEqual(
    journal().map((e) => [e.type, e.len, e.diag]),
    [
      ['msg_user', 5, false],
      ['msg_assistant', 11, undefined],
    ],
  );
  assert.equal(page.document.querySelector('#chatBody .msg.user .bubble').textContent, '帮我切个片');
  assert.equal(page.document.getElementById('btnAnalyze').disabled, false);
});

test('a mode marker with open markers starts only the diagnosis; a reply without reasoning drops the think box', async () => {
  fakeModel(['这个得诊断一下 [打开:成片]\n[模式:诊断]']);
  await sendChat('为什么没量');
  await flush();
  assert.deepEqual(opened, []);
  assert.equal(diagnosisState.active, true);
  assert.equal(cards()[0].querySelector('.think-box'), null);
  assert.equal(lastCardText(), DIAGNOSIS_OPENING.replace(/\n+/g, ''));
});

test('a model failure keeps the bubble, words the failure, and the card keeps the sentence', async () => {
  fakeModel([new Error('接口返回 HTTP 400 Bad Request: bad model')]);
  userBubble('你好');
  await sendChat('你好');
  assert.equal(cards().length, 1);
  assert.equal(lastCardText(), '✕ 模型服务不接受这次请求（HTTP 400）：请到设置检查模型名/接口地址。');
  assert.equal(cards()[0].querySelector('.think-box'), null);
  assert.equal(page.document.querySelectorAll('#chatBody .msg.user').length, 1);
  assert.equal(page.document.getElementById('alertBox').textContent, '模型服务不接受这次请求（HTTP 400）：请到设置检查模型名/接口地址。');
  assert.match(page.document.getElementById('alertBox').className, /err/);
  assert.deepEqual(journal('msg_error').map((e) => e.err), ['fallback: 接口返回 HTTP 400 Bad Request: bad model']);
  assert.deepEqual(getChatHistory(), []);
});

test('a failed chat keeps its sentence beside the ✕ after the notice has faded', async (t) => {
  const cases = [
    {
      name: 'not logged in and no key',
      setup: () => setSecret('token', ''),
      sentence: LOGIN_SENTENCE,
    },
    {
      name: 'the model answers HTTP 500',
      setup: () => {
        const fail = () => {
          throw 'HTTP 500 Internal Server Error';
        };
        Object.assign(page.bridge.handlers, { llm_chat_stream: fail, llm_chat: fail });
      },
      sentence: '模型服务暂时出错（HTTP 500），稍后重试一般能过。',
    },
  ];
  for (const c of cases) {
    closePage();
    page = openPage();
    resetGateway();
    resetChat();
    resetDiagnosis();
    setSecret('token', 'tok-1');
    loadModelSettings();
    c.setup();
    t.mock.timers.enable({ apis: ['setTimeout'] });
    try {
      userBubble('你好');
      const turn = sendChat('你好');
      let settled = false;
      turn.finally(() => (settled = true));
      // the gateway waits 1.5 s before it tries a transient failure once more
      while (!settled) {
        await flush();
        t.mock.timers.tick(500);
      }
      const alert = page.document.getElementById('alertBox');
      assert.equal(alert.textContent, c.sentence, c.name);
      t.mock.timers.tick(ALERT_MS.err);
      assert.equal(alert.classList.contains('show'), false, c.name);
      assert.equal(cards().length, 1, c.name);
      assert.equal(lastCardText(), '✕ ' + c.sentence, c.name);
      assert.equal(cards()[0].querySelector('.chat-failed').textContent, '✕ ' + c.sentence, c.name);
      assert.equal(page.document.getElementById('btnAnalyze').disabled, false, c.name);
    } finally {
      t.mock.timers.reset();
    }
  }
});

test('a long message is shown cut to 400 characters with the note', () => {
  const block = userBubble('长'.repeat(450));
  assert.equal(block.querySelector('.who').textContent, '你');
  assert.equal(block.querySelector('.bubble').textContent, '长'.repeat(400) + '\n…（已截断，完整已发送给 AI）');
});

// Ten archive files; diag_list answers the newest `limit` of them, newest first.
function archiveOf(n) {
  const files = [];
  for (let i = 1; i <= n; i++) {
    files.push(JSON.stringify({ t: Date.UTC(2026, 10, i, 4), problem: `问题${i}`, layer: 'fact', resolution: `结论${i}\n第二行`, actions: i % 2 ? [`动作${i}`] : [] }));
  }
  return files.reverse();
}

test('a diagnosis: 5 of 10 archives loaded, 3 quoted, turns carried, the end marker saves the record (notice says 6)', async () => {
  const files = archiveOf(10);
  page.bridge.handlers.diag_list = ({ limit }) => [...files.slice(0, limit - 1), '{broken'];
  fakeModel(['先拆开说：「没流量」指什么？', '收口回顾：问题在口径。\n### 行动项\n- 对比近 7 场场观\n- 看停留\n## 其他\n- 不算\n[诊断:结束]']);
  await startDiagnosis();
  assert.deepEqual(
    page.bridge.calls.filter((c) => c.name === 'diag_list').map((c) => c.args),
    [{ limit: 5 }],
  );
  assert.equal(diagnosisState.records.length, 4);
  assert.match(diagnosisState.runId, /^d_[0-9a-z]+_[0-9a-z]{4}$/);
  await sendChat('最近没流量怎么办');
  const first = modelCalls()[0];
  assert.equal(first.system.startsWith(DIAGNOSIS_PROMPT), true);
  assert.ok(first.system.includes(KB_DIAG.slice(0, 40)));
  const quoted = first.user.split('\n').filter((l) => l.startsWith('- ['));
  assert.deepEqual(quoted, ['- [11-8] 问：问题8 → 结论8 第二行', '- [11-9] 问：问题9 → 结论9 第二行；行动项：动作9', '- [11-10] 问：问题10 → 结论10 第二行']);
  assert.ok(first.user.endsWith('### 本轮诊断对话（你是助手；最后一行是用户最新消息）\n用户：最近没流量怎么办\n\n用户：最近没流量怎么办'));
  assert.equal(diagnosisState.problem, '最近没流量怎么办');

  await sendChat('就是场观低');
  const second = modelCalls()[1].user;
  assert.ok(second.includes('用户：最近没流量怎么办\n助手：先拆开说：「没流量」指什么？\n用户：就是场观低\n\n用户：就是场观低'));
  await flush();
  assert.equal(diagnosisState.active, false);
  const saved = JSON.parse(page.bridge.calls.find((c) => c.name === 'diag_save').args.record);
  assert.deepEqual(Object.keys(saved), ['t', 'problem', 'layer', 'resolution', 'actions']);
  assert.equal(saved.problem, '最近没流量怎么办');
  assert.equal(saved.resolution, '收口回顾：问题在口径。\n### 行动项\n- 对比近 7 场场观\n- 看停留\n## 其他\n- 不算');
  assert.deepEqual(saved.actions, ['对比近 7 场场观', '看停留']);
  assert.equal(lastCardText(), '诊断记录已存（本机 diag/，共 5 份）。下次诊断我会先带出来看进展。');
  assert.deepEqual(journal('diag_saved').map((e) => [e.runId, e.file, e.actions]), [[diagnosisState.runId, 'diag-1.json', 2]]);
  assert.deepEqual(getChatHistory(), []);
});

test('with ten archive files the saved notice counts six', async () => {
  const files = archiveOf(10);
  page.bridge.handlers.diag_list = ({ limit }) => files.slice(0, limit);
  fakeModel(['回顾。\n### 行动项\n- 做A\n[诊断:结束]']);
  await startDiagnosis();
  await sendChat('要不要上新品');
  await flush();
  assert.equal(lastCardText(), '诊断记录已存（本机 diag/，共 6 份）。下次诊断我会先带出来看进展。');
});

test('ending a diagnosis: nothing to save, a reply ending it with nothing, a failing save; a second start only alerts', async () => {
  await startDiagnosis();
  await startDiagnosis();
  assert.equal(page.document.getElementById('alertBox').textContent, '诊断已经在进行了——直接说问题，或说「结束诊断」收口');
  assert.equal(cards().length, 1);
  await endDiagnosisByUser();
  assert.equal(lastCardText(), '诊断已结束（内容太少，没存档案）。');
  assert.equal(diagnosisState.active, false);

  await startDiagnosis();
  fakeModel(['[诊断:结束]']);
  await sendChat('   ');
  await flush();
  assert.equal(lastCardText(), '诊断已结束。');

  page.bridge.handlers.diag_save = () => {
    throw '写诊断档案失败: disk full';
  };
  await startDiagnosis();
  fakeModel(['问题在于口径不清。']);
  await sendChat('为什么不出单');
  await endDiagnosisByUser();
  assert.equal(lastCardText(), '诊断已结束，但档案没存上：写诊断档案失败: disk full');
  assert.equal(diagnosisState.active, false);
  assert.equal(page.bridge.calls.filter((c) => c.name === 'diag_save').length, 1);
});

test('in a diagnosis open and mode markers are removed but not acted on; a failed turn keeps the diagnosis', async () => {
  await startDiagnosis();
  fakeModel(['先看数据 [打开:复盘]\n[模式:诊断]', new Error('接口返回 HTTP 400 Bad Request: no')]);
  await sendChat('帮我看看');
  assert.deepEqual(opened, []);
  assert.equal(lastCardText(), '先看数据');
  await sendChat('再看看');
  assert.equal(diagnosisState.active, true);
  assert.deepEqual(
    diagnosisState.turns.map((t) => t.text),
    ['帮我看看', '先看数据', '再看看'],
  );
});

test('record normalising and action lines', () => {
  const now = 1_800_000_000_000;
  assert.equal(normaliseDiagRecord(null, now), null);
  assert.equal(normaliseDiagRecord({ problem: ' ', resolution: 'x' }, now), null);
  assert.equal(normaliseDiagRecord({ problem: 'p', resolution: '' }, now), null);
  assert.deepEqual(normaliseDiagRecord({ t: 'x', problem: ' p ', layer: 'toString', resolution: 'r'.repeat(1300), actions: 'no' }, now), {
    t: now,
    problem: 'p',
    layer: '',
    resolution: 'r'.repeat(1200),
    actions: [],
  });
  assert.deepEqual(normaliseDiagRecord({ t: 5, problem: 'p'.repeat(301), layer: 'causality', resolution: 'r', actions: ['a'.repeat(130), 2, 3, 4, 5] }, now), {
    t: 5,
    problem: 'p'.repeat(300),
    layer: 'causality',
    resolution: 'r',
    actions: ['a'.repeat(120), '2', '3', '4'],
  });
  assert.deepEqual(diagnosisActions('- 前面不算\n##行动项\n- 一\n* 二\n· 三\n• 四\n- 五'), ['一', '二', '三', '四']);
  assert.deepEqual(diagnosisActions('行动建议\n普通一行\n-   甲\n### 下一节\n- 乙'), ['甲']);
  assert.deepEqual(diagnosisActions('没有行动节\n- 甲'), []);
  assert.equal(archiveBlock([]), '');
  assert.equal(archiveBlock([{ problem: '', resolution: 'x' }]), '');
});

test('the deep switch: added once to the composer, stored, announced', () => {
  installDeepModeToggle();
  installDeepModeToggle();
  const toggles = page.document.querySelectorAll('#deepModeToggle');
  assert.equal(toggles.length, 1);
  const box = toggles[0].querySelector('input[type=checkbox]');
  assert.equal(toggles[0].textContent, '深度');
  assert.equal(toggles[0].parentElement.className, 'composer-tools');
  assert.equal(box.checked, false);
  box.checked = true;
  box.dispatchEvent(new page.window.Event('change'));
  assert.equal(localStorage.getItem('ve_deep_mode'), '1');
  assert.equal(isDeepMode(), true);
  assert.equal(page.document.getElementById('alertBox').textContent, '深度模式已开：回答前会先查历史报告、记忆和语料（多花一点时间和额度）');
  box.checked = false;
  box.dispatchEvent(new page.window.Event('change'));
  assert.equal(localStorage.getItem('ve_deep_mode'), '0');
  assert.equal(page.document.getElementById('alertBox').textContent, '深度模式已关');
});

test('deep mode: the agent loop answers, tool blocks stream, the final reply replaces them; a diagnosis still wins', async () => {
  localStorage.setItem('ve_deep_mode', '1');
  Object.assign(page.bridge.handlers, { journal_list: () => [], clip_read: () => '', asset_scan: () => [] });
  fakeModel(['我查查。<tool_call>{"name":"read_memory","arguments":{}}</tool_call>', '查完了：没有记忆。\n[打开:剪辑]']);
  await sendChat('我的店怎么样');
  assert.equal(modelCalls().length, 2);
  assert.ok(modelCalls()[0].system.includes('## 工具协议'));
  assert.equal(lastCardText(), '查完了：没有记忆。');
  assert.equal(cards().at(-1).querySelector('.think-box'), null);
  await opening(1);
  assert.deepEqual(opened, ['clip']);
  assert.deepEqual(getChatHistory().map((t) => t.text), ['我的店怎么样', '查完了：没有记忆。']);
  await flush();
  const chat = journal().filter((e) => e.runId === getChatRunId());
  assert.deepEqual(
    chat.map((e) => [e.type, e.deep, e.turns, e.terminal]),
    [
      ['msg_user', true, undefined, undefined],
      ['msg_assistant', true, 1, 'done'],
    ],
  );

  fakeModel([new Error('HTTP 400 Bad Request')]);
  await sendChat('再查');
  assert.equal(lastCardText(), '这次深度查询中途出了问题：HTTP 400 Bad Request 素材都在本机，重试一次或新开一轮都行。');
  await flush();
  assert.deepEqual(journal('msg_error').at(-1).err, 'HTTP 400 Bad Request');

  await startDiagnosis();
  fakeModel(['诊断回复']);
  await sendChat('诊断里的话');
  assert.equal(modelCalls().at(-1).system.startsWith(DIAGNOSIS_PROMPT), true);
});

test('a deep turn never shows the tool-call markup while it streams, nor the start of a tag not yet closed', async () => {
  localStorage.setItem('ve_deep_mode', '1');
  Object.assign(page.bridge.handlers, { journal_list: () => [], clip_read: () => '', asset_scan: () => [] });
  const second = deferred();
  let calls = 0;
  page.bridge.handlers.llm_chat_stream = (args) => {
    const emit = (delta) => page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta });
    if (calls++ === 0) {
      // the tags arrive cut across pieces
      const pieces = ['我查一下记忆。\n<tool_', 'call>{"name":"read_', 'memory","arguments":{}}</tool', '_call>'];
      for (const piece of pieces) emit(piece);
      return pieces.join('');
    }
    emit('查到了：没有记忆。\n<tool');
    return second.promise;
  };
  const turn = sendChat('我的店怎么样');
  const body = () => cards().at(-1)?.querySelector('.report-body')?.textContent ?? '';
  await until(() => body().includes('查到了：没有记忆。'), 'the second reply streaming');
  assert.ok(body().includes('我查一下记忆。'), body());
  for (const mark of ['<tool', 'tool_call', 'read_memory', '</']) assert.ok(!body().includes(mark), `${mark} in ${body()}`);
  second.resolve('查到了：没有记忆。');
  await turn;
  assert.equal(lastCardText(), '查到了：没有记忆。');
});

test('through the send action: a key word starts the diagnosis, every later message belongs to it', async () => {
  const { analyze } = await import('../../../web/composer/send.js');
  const box = page.document.getElementById('fTranscript');
  box.value = '生意诊断';
  await analyze();
  await flush();
  assert.equal(diagnosisState.active, true);
  assert.equal(modelCalls().length, 0);
  fakeModel(['先说说「没量」指什么？']);
  box.value = '诊断';
  await analyze();
  assert.equal(modelCalls().at(-1).user.endsWith('用户：诊断'), true);
  box.value = '结束诊断';
  await analyze();
  await flush();
  assert.equal(diagnosisState.active, false);
  assert.deepEqual(
    [...page.document.querySelectorAll('#chatBody .msg.user .bubble')].map((b) => b.textContent),
    ['生意诊断', '诊断', '结束诊断'],
  );
  assert.equal(lastCardText(), '诊断记录已存（本机 diag/，共 1 份）。下次诊断我会先带出来看进展。');
});

test('a reply the model stalls on can be stopped from its card; nothing of it is drawn afterwards', async () => {
  let callId = '';
  page.bridge.handlers.llm_chat_stream = (args) => {
    callId = args.callId;
    return new Promise(() => {});
  };
  page.bridge.handlers.llm_chat = () => '不该调用';
  const sent = sendChat('讲讲这场');
  await until(() => callId && page.document.querySelector('#chatBody .reply-stop'), 'the call out and the stop on its card');
  const stop = page.document.querySelector('#chatBody .reply-stop');
  assert.ok(stop, 'the card offers a stop while the reply is awaited');
  stop.click();
  await sent;
  page.bridge.emit('llm-delta', { callId, kind: 'content', delta: '迟到的回复' });
  await flush();
  assert.equal(lastCardText(), '✕ 已停止等待模型回复。');
  assert.equal(page.document.querySelector('#chatBody .reply-stop'), null);
  assert.equal(page.bridge.calls.filter((c) => c.name === 'llm_chat').length, 0);
  // the stop ends the native call too
  assert.deepEqual(page.bridge.calls.filter((c) => c.name === 'llm_abandon').map((c) => c.args), [{ callId }]);
  assert.equal(page.document.getElementById('btnAnalyze').disabled, false);
});

test('a deep turn stopped while its reply streams keeps the text and opens nothing it named; a finished one opens it', async () => {
  localStorage.setItem('ve_deep_mode', '1');
  Object.assign(page.bridge.handlers, { journal_list: () => [], clip_read: () => '', asset_scan: () => [] });
  let callId = '';
  page.bridge.handlers.llm_chat_stream = (args) => {
    callId = args.callId;
    page.bridge.emit('llm-delta', { callId, kind: 'content', delta: '好的，这就打开。\n[打开:剪辑]\n' });
    return new Promise(() => {});
  };
  const sent = sendChat('帮我剪一下');
  await until(() => callId && page.document.querySelector('#chatBody .reply-stop'), 'the deep call out and the stop on its card');
  page.document.querySelector('#chatBody .reply-stop').click();
  await sent;
  assert.equal(lastCardText(), '好的，这就打开。（你停掉了这次深度查询，已查到的都在，随时继续。）');
  fakeModel(['好的，这就打开。\n[打开:剪辑]']);
  await sendChat('帮我剪一下');
  await opening(1);
  await flush();
  assert.deepEqual(opened, ['clip']);
});

test('a reply that streamed but came back empty: its markers are read from what streamed', async () => {
  page.bridge.handlers.llm_chat_stream = (args) => {
    page.bridge.emit('llm-delta', { callId: args.callId, kind: 'content', delta: '好的，这就打开。\n[打开:剪辑]' });
    return '';
  };
  await sendChat('帮我剪一下');
  await opening(1);
  assert.deepEqual(opened, ['clip']);
  assert.equal(lastCardText(), '好的，这就打开。');
  assert.deepEqual(getChatHistory().at(-1), { role: 'assistant', text: '好的，这就打开。' });
});

test('a diagnosis ended while its archive loads takes none of it and is not logged as entered', async () => {
  let answer;
  page.bridge.handlers.diag_list = () =>
    new Promise((resolve) => {
      answer = resolve;
    });
  const started = startDiagnosis();
  await flush();
  assert.equal(diagnosisState.active, true);
  await endDiagnosisByUser();
  answer([JSON.stringify({ t: 1, problem: '旧问题', resolution: '旧结论', actions: [] })]);
  await started;
  assert.deepEqual([diagnosisState.active, diagnosisState.records], [false, []]);
  const entered = page.bridge.calls.filter((c) => c.name === 'append_event_log' && c.args.event.event === 'diag_entered');
  assert.deepEqual(entered, []);
});

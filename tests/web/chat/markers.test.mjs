// A reply's open markers start the features themselves (their modules, not names looked up in
// the shell's registry, which is empty here): the studio and clip workbenches and the one-click
// review.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { hasFeature } from '../../../web/app/features.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { sendChat, resetChat } from '../../../web/chat/chat.js';
import { resetDiagnosis } from '../../../web/chat/diagnosis.js';
import { resetWork } from '../../../web/core/work.js';
import { NOT_LOADED_TEXT as CLIP_NOT_LOADED } from '../../../web/clip/workbench.js';
import { TEXTS as STUDIO_TEXTS } from '../../../web/studio/logic.js';

let page;
let alerts;

beforeEach(() => {
  page = openPage();
  resetWork();
  resetGateway();
  resetChat();
  resetDiagnosis();
  setSecret('token', 'tok-1');
  loadModelSettings();
  alerts = [];
  page.window.alert = (text) => alerts.push(text);
});
afterEach(() => {
  resetGateway();
  closePage();
});

const reply = (text) => {
  page.bridge.handlers.llm_chat_stream = () => text;
};

test('open markers start the workbenches and the one-click review with nothing registered', async () => {
  for (const name of ['openStudio', 'openClipWorkbench', 'oneClickReplay']) assert.equal(hasFeature(name), false, name);

  // the workbenches are not started in this page, so each says so in its own words when it opens
  // (once its module has loaded)
  reply('先做成片再切片。\n[打开:成片]\n[打开:剪辑]');
  await sendChat('帮我做个视频');
  for (const end = Date.now() + 60000; alerts.length < 2 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 1));
  assert.deepEqual(alerts.sort(), [STUDIO_TEXTS.notLoaded, CLIP_NOT_LOADED].sort());

  reply('马上看最近一场。\n[打开:复盘]');
  await sendChat('看看我昨天的直播');
  await flush();
  assert.ok(page.document.querySelector('#chatBody .step-list'), 'the one-click review shows its steps');
  assert.ok(page.bridge.calls.some((c) => c.name === 'append_event_log' && c.args.event.event === 'replay_start'));
  await flush(30);
});

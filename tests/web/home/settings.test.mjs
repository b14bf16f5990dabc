// The settings page on the real page with the fake bridge: filling the form, presets, saving with
// the output limit clamped, the general pane, and the connection test's request and wording.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import { loadSecrets } from '../../../web/core/secrets.js';
import { openModal, onModalOpen } from '../../../web/core/modal.js';
import { resetGateway, loadModelSettings, MODEL_PRESETS } from '../../../web/review/gateway.js';
import {
  showSettingsPane,
  fillSettingsForm,
  applyPresetToForm,
  saveSettingsForm,
  testModelConnection,
  resetSettings,
} from '../../../web/home/settings.js';

let page;
const $ = (id) => document.getElementById(id);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);
const form = () => Object.fromEntries(['sPreset', 'sKey', 'sBase', 'sModel', 'sReasoning', 'sMaxTokens'].map((id) => [id, $(id).value]));
const stored = () => JSON.parse(localStorage.getItem('velkor_settings'));

async function start({ settings, secrets = {}, handlers = {} } = {}) {
  page = openPage({ stored: settings ? { velkor_settings: JSON.stringify(settings) } : {}, handlers });
  for (const [k, v] of Object.entries(secrets)) page.secretStore.set(k, v);
  await loadSecrets();
  resetGateway();
  loadModelSettings();
  resetSettings();
  onModalOpen('mdlSettings', fillSettingsForm);
}

afterEach(() => closePage());

test('opening fills the form from the stored settings, else the preset; the general pane shows', async () => {
  await start({ handlers: { check_update: () => ({ has_update: false, current: '0.7.41' }) } });
  $('pane-general').classList.add('hidden');
  openModal('mdlSettings');
  assert.equal($('sPreset').options.length, MODEL_PRESETS.length);
  assert.equal($('sPreset').options[1].textContent, MODEL_PRESETS[1].name);
  assert.deepEqual(form(), {
    sPreset: 'deepseek',
    sKey: '',
    sBase: 'https://api.deepseek.com/v1',
    sModel: 'deepseek-chat',
    sReasoning: 'auto',
    sMaxTokens: '16384',
  });
  assert.ok(!$('pane-general').classList.contains('hidden'));
  assert.ok($('pane-model').classList.contains('hidden'));

  await start({
    settings: { preset: 'qwen', base: 'https://gw.example/v1', model: '', reasoning: 'off', maxTokens: 999999 },
    secrets: { velkor_model_key: 'sk-own' },
  });
  openModal('mdlSettings');
  assert.deepEqual(form(), {
    sPreset: 'qwen',
    sKey: 'sk-own',
    sBase: 'https://gw.example/v1',
    sModel: 'qwen-plus',
    sReasoning: 'off',
    sMaxTokens: '65536',
  });
  // the options are added once
  openModal('mdlSettings');
  assert.equal($('sPreset').options.length, MODEL_PRESETS.length);
});

test('panes switch with their navigation item', async () => {
  await start();
  showSettingsPane('model');
  const view = () => [
    [...document.querySelectorAll('.set-nav-item.active')].map((n) => n.dataset.pane),
    [...document.querySelectorAll('.set-pane:not(.hidden)')].map((n) => n.id),
  ];
  assert.deepEqual(view(), [['model'], ['pane-model']]);
  showSettingsPane('data');
  assert.deepEqual(view(), [['data'], ['pane-data']]);
});

test('a preset fills base and model and overwrites the reasoning choice', async () => {
  await start();
  openModal('mdlSettings');
  $('sReasoning').value = 'off';
  $('sPreset').value = 'deepseek-r1';
  applyPresetToForm();
  assert.deepEqual([$('sBase').value, $('sModel').value, $('sReasoning').value], ['https://api.deepseek.com/v1', 'deepseek-reasoner', 'on']);
  $('sPreset').value = 'zhipu';
  applyPresetToForm();
  assert.deepEqual([$('sBase').value, $('sModel').value, $('sReasoning').value], ['https://open.bigmodel.cn/api/paas/v4', 'glm-4.5', 'auto']);
});

test('saving trims the fields, clamps the output limit and keeps the key out of local storage', async () => {
  await start();
  openModal('mdlSettings');
  const cases = [
    ['100', 2048],
    ['999999', 65536],
    ['abc', 16384],
    ['', 16384],
    ['8192', 8192],
  ];
  for (const [typed, saved] of cases) {
    $('sMaxTokens').value = typed;
    saveSettingsForm();
    assert.equal(stored().maxTokens, saved, typed);
  }
  $('sPreset').value = 'openai';
  $('sKey').value = '  sk-new  ';
  $('sBase').value = '   ';
  $('sModel').value = ' gpt-x ';
  saveSettingsForm();
  await flush();
  assert.deepEqual(stored(), { preset: 'openai', base: '', model: 'gpt-x', reasoning: 'auto', maxTokens: 8192 });
  assert.equal(page.secretStore.get('velkor_model_key'), 'sk-new');
  assert.equal($('alertBox').textContent, '模型设置已保存（Key 只存本机）');
  assert.ok(!$('mdlSettings').classList.contains('hidden'), 'the page stays open');
  // an empty base means the preset's: reopening shows it again
  openModal('mdlSettings');
  assert.equal($('sBase').value, 'https://api.openai.com/v1');
});

test('the general pane: the version once per page, the data mode at every opening', async () => {
  const answers = [deferred()];
  await start({ handlers: { check_update: () => answers[0].promise } });
  openModal('mdlSettings');
  assert.deepEqual([$('dataModeTag').textContent, $('dataModeTag').className], ['仅本机', 'tag']);
  assert.equal($('verTag').textContent, '—');
  answers[0].resolve({ has_update: false, latest: '', url: '', current: '0.7.41' });
  await flush();
  assert.equal($('verTag').textContent, 'v0.7.41');
  page.secretStore.set('velkor_token', 'tok');
  await loadSecrets();
  openModal('mdlSettings');
  assert.deepEqual([$('dataModeTag').textContent, $('dataModeTag').className], ['云端同步', 'tag pass']);
  assert.equal(calls('check_update').length, 1);

  // a failed feed, or one without `current`, shows the dash
  for (const answer of [() => Promise.reject('boom'), () => ({ has_update: false, latest: '', url: '' })]) {
    await start({ handlers: { check_update: answer } });
    $('verTag').textContent = 'x';
    openModal('mdlSettings');
    await flush();
    assert.equal($('verTag').textContent, '—');
  }
});

test('the connection test: token choice by reasoning, the request, and its result line', async () => {
  const cases = [
    // stored reasoning, preset, model typed, expected maxTokens
    ['auto', 'deepseek', 'deepseek-chat', 64],
    ['auto', 'deepseek', 'my-reasoner-v2', 1024],
    ['auto', 'deepseek-r1', 'plain-model', 1024],
    ['on', 'openai', 'gpt-4o-mini', 1024],
    ['off', 'openai', 'o1-reasoner', 64],
  ];
  for (const [reasoning, preset, model, maxTokens] of cases) {
    await start({ settings: { reasoning }, handlers: { llm_chat: () => '  ok  ' } });
    openModal('mdlSettings');
    $('sPreset').value = preset;
    $('sKey').value = ' sk-t ';
    $('sBase').value = 'https://api.example.com/v1///';
    $('sModel').value = model;
    await testModelConnection();
    assert.deepEqual(calls('llm_chat')[0].args, {
      base: 'https://api.example.com/v1',
      apiKey: 'sk-t',
      model,
      system: '',
      user: '只回复：ok',
      maxTokens,
      timeoutSec: 120,
    }, `${reasoning} ${preset} ${model}`);
    assert.deepEqual([$('sTestDesc').textContent, $('sTestDesc').className], ['✓ 连通正常，可保存使用（返回：ok）', 'set-desc pass']);
  }
  // empty fields take the preset's base and model; nothing is saved
  await start({ handlers: { llm_chat: () => ({ content: '', reasoning_content: 'x'.repeat(40) }) } });
  openModal('mdlSettings');
  $('sPreset').value = 'zhipu';
  $('sKey').value = 'sk-z';
  $('sBase').value = '';
  $('sModel').value = ' ';
  await testModelConnection();
  assert.equal(calls('llm_chat')[0].args.base, 'https://open.bigmodel.cn/api/paas/v4');
  assert.equal(calls('llm_chat')[0].args.model, 'glm-4.5');
  assert.equal($('sTestDesc').textContent, `✓ 连通正常，可保存使用（返回：${'x'.repeat(24)}）`);
  assert.equal(localStorage.getItem('velkor_settings'), null);
  assert.equal(page.secretStore.get('velkor_model_key'), undefined);
});

test('the connection test: no key, a second click, an empty answer and failures', async () => {
  const pending = deferred();
  const answers = [pending.promise, '   '];
  await start({ handlers: { llm_chat: () => answers.shift() } });
  openModal('mdlSettings');
  await testModelConnection();
  assert.deepEqual([$('alertBox').textContent, $('alertBox').classList.contains('err')], ['请先填 API Key 再测试', true]);
  assert.equal(calls('llm_chat').length, 0);

  $('sKey').value = 'sk-1';
  const first = testModelConnection();
  assert.deepEqual([$('sTest').disabled, $('sTest').textContent, $('sTestDesc').textContent], [true, '测试中…', '正在验证连通性…']);
  await testModelConnection();
  assert.equal(calls('llm_chat').length, 1, 'a second click while one runs does nothing');
  pending.resolve({ content: 'pong' });
  await first;
  assert.deepEqual([$('sTest').disabled, $('sTest').textContent], [false, '测试连接']);
  assert.equal($('sTestDesc').textContent, '✓ 连通正常，可保存使用（返回：pong）');
  await testModelConnection();
  assert.equal($('sTestDesc').textContent, '✓ 接口通了，但内容为空——请检查模型名是否正确');

  // a 401 with the user's own key blames the key, even before it is saved; the alert stays out of it
  const failures = [
    ['接口返回 HTTP 401 Unauthorized: {"error":"invalid key"}', '✗ 模型服务拒绝了请求（401）：你配置的模型 Key 或参数可能失效，请到设置检查 Key 和模型名。'],
    ['接口 120 秒都没返回。这场内容可能太长', '✗ 模型接口超时了。再试一次一般能过；反复超时就换个时段，或用更短的素材。'],
    ['something odd', '✗ 连不上，请检查 Key / 接口地址 / 模型名'],
  ];
  for (const [failure, line] of failures) {
    await start({ handlers: { llm_chat: () => Promise.reject(failure) } });
    openModal('mdlSettings');
    $('sKey').value = 'sk-unsaved';
    await testModelConnection();
    assert.deepEqual([$('sTestDesc').textContent, $('sTestDesc').className], [line, 'set-desc block'], failure);
    assert.equal($('alertBox').textContent, '');
    assert.deepEqual([$('sTest').disabled, $('sTest').textContent], [false, '测试连接']);
  }
});

test('the waiting line of a new test is neutral, whatever the last result was', async () => {
  for (const last of [() => Promise.reject('something odd'), () => 'ok']) {
    const pending = deferred();
    const answers = [last(), pending.promise];
    answers[0].catch?.(() => {});
    await start({ handlers: { llm_chat: () => answers.shift() } });
    openModal('mdlSettings');
    $('sKey').value = 'sk-1';
    await testModelConnection();
    assert.match($('sTestDesc').className, /set-desc (block|pass)/);
    const second = testModelConnection();
    assert.deepEqual([$('sTestDesc').textContent, $('sTestDesc').className], ['正在验证连通性…', 'set-desc']);
    pending.resolve('ok');
    await second;
  }
});

test('a stored preset that no longer exists shows the first preset, and saving keeps that one', async () => {
  await start({ settings: { preset: 'retired-vendor', base: '', model: '' } });
  openModal('mdlSettings');
  assert.deepEqual(
    [form().sPreset, form().sBase, form().sModel],
    [MODEL_PRESETS[0].id, MODEL_PRESETS[0].base, MODEL_PRESETS[0].model],
  );
  saveSettingsForm();
  assert.equal(stored().preset, MODEL_PRESETS[0].id);
});

// The settings page (mdlSettings): the general pane (version, data mode, theme), the model pane
// (preset, key, base, model, output limit, reasoning switch, the connection test) and the data
// pane. The model settings are read and written through the model gateway, which owns them.
import { invoke } from '../bridge.js';
import { byId, el } from '../core/dom.js';
import { showAlert } from '../core/notice.js';
import { readToken, readModelSettings } from '../core/storage.js';
import { onSecretsLoaded, lastSecretWrite, secretKeptNote } from '../core/secrets.js';
import {
  MODEL_PRESETS,
  modelSettings,
  saveModelSettings,
  clampMaxTokens,
  isReasoningModel,
  modelErrorText,
} from '../review/gateway.js';

export const DEFAULT_PRESET = 'deepseek';
export const REASONING_PRESET = 'deepseek-r1';
export const TEST_PROMPT = '只回复：ok';
export const TEST_TIMEOUT_SEC = 120;
export const TEST_FAILED = '连不上，请检查 Key / 接口地址 / 模型名';

const value = (id) => byId(id)?.value ?? '';
const setValue = (id, v) => {
  const node = byId(id);
  if (node) node.value = v;
};

function presetById(id) {
  return MODEL_PRESETS.find((p) => p.id === id) || MODEL_PRESETS[0];
}

export function showSettingsPane(name) {
  for (const item of document.querySelectorAll('.set-nav-item')) {
    item.classList.toggle('active', item.dataset.pane === name);
  }
  for (const pane of document.querySelectorAll('.set-pane')) {
    pane.classList.toggle('hidden', pane.id !== 'pane-' + name);
  }
}

let versionFilled = false;

// The general pane: where history is kept (at every opening) and the version (once per page).
export function refreshGeneralPane() {
  const mode = byId('dataModeTag');
  if (mode) {
    const cloud = readToken() !== '';
    mode.textContent = cloud ? '云端同步' : '仅本机';
    mode.className = cloud ? 'tag pass' : 'tag';
  }
  const tag = byId('verTag');
  if (!tag || versionFilled) return;
  versionFilled = true;
  invoke('check_update').then(
    (answer) => {
      const current = answer && typeof answer === 'object' && typeof answer.current === 'string' ? answer.current : '';
      tag.textContent = current ? 'v' + current : '—';
    },
    () => {
      tag.textContent = '—';
    },
  );
}

// What the key field was filled with. A form filled before the secret store answered shows no
// key: the stored key fills the field when it comes, and a field the seller has not touched since
// it was filled saves the stored key as it is, so a save never clears a key it never showed.
let keyFill = null;

const keyUntouched = () => keyFill !== null && value('sKey') === keyFill;

onSecretsLoaded(() => {
  if (!keyUntouched()) return;
  setValue('sKey', readModelSettings().apiKey);
  keyFill = value('sKey');
});

// Fills the model form from the stored settings; runs before the page is shown.
export function fillSettingsForm() {
  const select = byId('sPreset');
  if (select && select.options.length === 0) {
    for (const p of MODEL_PRESETS) {
      const option = el('option');
      option.value = p.id;
      option.textContent = p.name;
      select.append(option);
    }
  }
  const s = modelSettings();
  // a stored preset that no longer exists shows (and is saved as) the first one, whose base and
  // model fill the form
  const preset = presetById(s.preset || DEFAULT_PRESET);
  if (select) select.value = preset.id;
  setValue('sKey', s.apiKey || '');
  keyFill = value('sKey');
  setValue('sBase', s.base || preset.base);
  setValue('sModel', s.model || preset.model);
  setValue('sReasoning', s.reasoning || 'auto');
  setValue('sMaxTokens', String(clampMaxTokens(s.maxTokens)));
  showSettingsPane('general');
  refreshGeneralPane();
}

// A new preset fills its base and model, and the reasoning switch that suits it.
export function applyPresetToForm() {
  const preset = presetById(value('sPreset'));
  setValue('sBase', preset.base);
  setValue('sModel', preset.model);
  setValue('sReasoning', preset.id === REASONING_PRESET ? 'on' : 'auto');
}

// Writes the form at once; the sentence comes when the secret store has answered for the key (or
// its time limit passed): a key it kept only for this run, refused or did not answer for is not
// reported as kept.
export async function saveSettingsForm() {
  // an untouched field keeps the stored key (which the form may never have shown)
  const apiKey = keyUntouched() ? readModelSettings().apiKey : value('sKey').trim();
  const stored = saveModelSettings({
    preset: value('sPreset') || DEFAULT_PRESET,
    apiKey,
    base: value('sBase').trim(),
    model: value('sModel').trim(),
    reasoning: value('sReasoning') || 'auto',
    maxTokens: clampMaxTokens(value('sMaxTokens')),
  });
  const key = await lastSecretWrite('apiKey');
  // an empty key is the managed route: the earlier key is to be gone
  const note = secretKeptNote(key, 'Key', { removed: !apiKey });
  if (stored && !note) showAlert('模型设置已保存（Key 只存本机）', 'ok');
  else if (stored) showAlert('模型设置已保存' + note, key.kept === 'session' ? 'ok' : 'err');
  else if (!note) showAlert('模型设置没存上：本机存储写不进去（磁盘可能已满），Key 已存本机，其余设置只在这次打开期间有效', 'err');
  else showAlert('模型设置没存上：本机存储写不进去（磁盘可能已满），其余设置只在这次打开期间有效' + note, 'err');
}

// The text of a test answer: a text, or an object's content or reasoning text; trimmed.
function answerText(answer) {
  if (typeof answer === 'string') return answer.trim();
  if (answer && typeof answer === 'object') {
    const t = typeof answer.content === 'string' && answer.content ? answer.content : answer.reasoning_content;
    return typeof t === 'string' ? t.trim() : '';
  }
  return '';
}

let testing = false;

// Asks the configured model for a two-letter answer with the form's values; saves nothing.
export async function testModelConnection() {
  if (testing) return;
  const apiKey = value('sKey').trim();
  if (!apiKey) {
    showAlert('请先填 API Key 再测试', 'err');
    return;
  }
  const preset = presetById(value('sPreset'));
  const base = (value('sBase').trim() || preset.base).replace(/\/+$/, '');
  const model = value('sModel').trim() || preset.model;
  const reasoning = isReasoningModel(model) || preset.id === REASONING_PRESET;
  const button = byId('sTest');
  const line = byId('sTestDesc');
  testing = true;
  if (button) {
    button.disabled = true;
    button.textContent = '测试中…';
  }
  // the waiting line is neutral, whatever the last test's result was
  setTestLine(line, reasoning ? '正在验证（推理模型可能较慢）…' : '正在验证连通性…', '');
  try {
    const answer = await invoke('llm_chat', {
      base,
      apiKey,
      model,
      system: '',
      user: TEST_PROMPT,
      maxTokens: reasoning ? 1024 : 64,
      timeoutSec: TEST_TIMEOUT_SEC,
    });
    const text = answerText(answer);
    setTestLine(line, text ? `✓ 连通正常，可保存使用（返回：${text.slice(0, 24)}）` : '✓ 接口通了，但内容为空——请检查模型名是否正确', 'pass');
  } catch (e) {
    setTestLine(line, '✗ ' + modelErrorText(e, TEST_FAILED, { ownKey: true }), 'block');
  } finally {
    testing = false;
    if (button) {
      button.disabled = false;
      button.textContent = '测试连接';
    }
  }
}

// The test's line with its state colour ("pass", "block", or '' for the neutral one).
function setTestLine(line, text, state) {
  if (!line) return;
  line.textContent = text;
  line.className = state ? `set-desc ${state}` : 'set-desc';
}

// For tests.
export function resetSettings() {
  versionFilled = false;
  keyFill = null;
  testing = false;
}

// The nightly review's settings form (the settings page's "晚间复盘" pane): the schedule's four
// fields, written under the schedule's key with the webhook address in the secret store. The
// form is filled each time its pane comes into view, so it always shows what is stored.
import { readSchedule, writeSchedule } from '../core/storage.js';
import { onSecretsLoaded, secretKeptNote } from '../core/secrets.js';
import { setNote } from '../core/notice.js';

export const FORM_TEXTS = Object.freeze({
  badTime: '时刻格式不对：用 24 小时制的“时:分”，如 22:00',
  badWebhook: '飞书推送地址格式不对（应以 https:// 开头、不含空格）',
  savedOff: '已保存：定时复盘未启用',
  savedUnconfirmed: '已保存；打开“人工确认”后，到点才会自动执行',
  savedNoWebhook: (time) => `已保存：每天 ${time} 自动复盘；还没填飞书地址，报告做完了也发不出去`,
  savedOn: (time) => `已保存：每天 ${time} 自动复盘并推送到飞书群`,
  sessionOnly: secretKeptNote({ kept: 'session' }, '飞书地址'),
  notStored: '没存上：本机存储写不进去（磁盘可能已满），定时复盘的设置还是原来的',
});

const TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

// The address rule of the native webhook post, checked here so the user hears of it at once.
export function webhookShapeOk(url) {
  if (url === '') return true;
  const bytes = new TextEncoder().encode(url).length;
  return url.startsWith('https://') && !/\s/u.test(url) && bytes >= 8 && bytes <= 500;
}

// `els`: {pane, dialog, enabled, time, webhook, confirm, save, note}.
export function installNightlySettings(els) {
  if (!els?.pane || !els.save) return null;

  // What the address field was filled with. A pane filled before the secret store answered gets
  // the address when it comes, and a field the seller has not touched since it was filled saves
  // the stored address as it is, so a save never clears an address the field never showed.
  let webhookFill = null;
  const webhookUntouched = () => webhookFill !== null && els.webhook.value === webhookFill;
  const fillWebhook = (url) => {
    els.webhook.value = typeof url === 'string' ? url : '';
    webhookFill = els.webhook.value;
  };

  function fill() {
    const s = readSchedule();
    els.enabled.checked = s.enabled === true;
    els.time.value = typeof s.time === 'string' ? s.time : '';
    fillWebhook(s.webhookUrl);
    els.confirm.checked = s.confirmGate === true;
    setNote(els.note, '');
  }

  const stopSecrets = onSecretsLoaded(() => {
    if (webhookUntouched()) fillWebhook(readSchedule().webhookUrl);
  });

  async function save() {
    const time = els.time.value.trim();
    const webhookUrl = webhookUntouched() ? readSchedule().webhookUrl : els.webhook.value.trim();
    if (!TIME.test(time)) return setNote(els.note, FORM_TEXTS.badTime, 'err');
    if (!webhookShapeOk(webhookUrl)) return setNote(els.note, FORM_TEXTS.badWebhook, 'err');
    const enabled = els.enabled.checked;
    const confirmGate = els.confirm.checked;
    els.time.value = time;
    fillWebhook(webhookUrl);
    els.save.disabled = true;
    let written;
    try {
      written = await writeSchedule({ enabled, time, webhookUrl, confirmGate });
    } finally {
      els.save.disabled = false;
    }
    if (!written.stored) return setNote(els.note, FORM_TEXTS.notStored, 'err');
    let text;
    if (!enabled) text = FORM_TEXTS.savedOff;
    else if (!confirmGate) text = FORM_TEXTS.savedUnconfirmed;
    else text = webhookUrl ? FORM_TEXTS.savedOn(time) : FORM_TEXTS.savedNoWebhook(time);
    // an address the store refused or did not answer for is not reported as saved, nor one the
    // seller cleared as removed
    const note = secretKeptNote(written.kept, '飞书地址', { removed: !webhookUrl });
    text += note;
    setNote(els.note, text, note && written.kept.kept !== 'session' ? 'err' : 'ok');
  }

  const shown = () => !els.pane.classList.contains('hidden') && !(els.dialog && els.dialog.classList.contains('hidden'));
  let wasShown = shown();
  if (wasShown) fill();
  const watch = new els.pane.ownerDocument.defaultView.MutationObserver(() => {
    const now = shown();
    if (now && !wasShown) fill();
    wasShown = now;
  });
  for (const node of [els.pane, els.dialog]) {
    if (node) watch.observe(node, { attributes: true, attributeFilter: ['class'] });
  }
  els.save.addEventListener('click', () => {
    save().catch((e) => setNote(els.note, String(e?.message ?? e), 'err'));
  });
  return {
    fill,
    save,
    disconnect: () => {
      watch.disconnect();
      stopSecrets();
    },
  };
}

// Evaluated in the real main page (bundled by tests/desktop/e2e.test.mjs into its
// VELKOR_TEST_SCRIPT). The page's own shell is used as a seller would: the login dialog, the
// settings dialog (model, theme, nightly schedule). The review flow runs from the same modules
// bundled here, whose capture addresses point at loopback fixtures (the page's own point at the
// real sites): their automation surface drives oneClickReplay against the real native side. The
// first start reviews a broadcast and runs the nightly review with the page clock at 22:00 of
// that evening; the second start reads back what the first left and then runs the same review
// against a model that fails in three ways. What the page shows goes to the test's receiver;
// gates (GET /gate/<name>) hold the page while the test looks at the screen or the disk.
import { setBridge } from '../../../web/bridge.js';
import { loadSecrets } from '../../../web/core/secrets.js';
import { pageState } from '../../../web/core/page_state.js';
import { loadModelSettings } from '../../../web/review/gateway.js';
import { PAGES } from '../../../web/pipeline/capture.js';
import { createAutomationSurface } from '../../../web/app/automation.js';
import { nightlyHooks } from '../../../web/app/hosts.js';
import { startNightlyScheduler } from '../../../web/nightly/scheduler.js';
import '../../../web/review/index.js';
import '../../../web/report/index.js';
import '../../../web/history/index.js';
import '../../../web/pipeline/index.js';
import '../../../web/run/index.js';

const cfg = window.__VELKOR_TEST_E2E__;
const $ = (id) => document.getElementById(id);
const send = (name, value) =>
  fetch(cfg.base + '/report/' + name, { method: 'POST', body: JSON.stringify(value) }).catch(() => {});
const gate = (name) => fetch(cfg.base + '/gate/' + name).then((r) => r.text());
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

async function until(pred, what, limit = 60000) {
  for (const end = Date.now() + limit; !(await pred()); await new Promise((r) => setTimeout(r, 25))) {
    if (Date.now() > end) throw new Error(what + ' not seen');
  }
}

const stored = (key) => {
  const text = localStorage.getItem(key);
  return text === null ? null : JSON.parse(text);
};
const alertText = () => $('alertBox')?.textContent ?? '';

// The chat's cards and the report document as a reader sees them.
function pageView() {
  const doc = document.querySelector('#chatBody .rd-doc');
  const texts = (sel) => [...(doc?.querySelectorAll(sel) ?? [])].map((e) => e.textContent);
  return {
    doc: doc
      ? {
          title: texts('.rd-title'),
          judgments: texts('.rd-judge'),
          actions: texts('.rd-action'),
          figures: texts('.rd-num'),
          verdict: texts('.rd-verdict-line'),
          verdictCaption: texts('.rd-verdict-cap'),
          plain: texts('.rd-plain-line'),
          bar: texts('.rd-bar button'),
        }
      : null,
    steps: [...document.querySelectorAll('#chatBody .step-item')].map((r) => [
      r.querySelector('.step-tx').textContent,
      r.querySelector('.step-ic').textContent,
    ]),
    replyCards: document.querySelectorAll('#chatBody .msg.report').length,
    partialNote: [...document.querySelectorAll('#chatBody .report-partial')].map((e) => e.textContent),
    partialBody: [...document.querySelectorAll('#chatBody .report-partial')].map((e) => e.previousElementSibling?.textContent ?? ''),
    alert: alertText(),
    sideHist: $('sideHist')?.textContent ?? '',
  };
}

function storedRecords() {
  return {
    hist: stored('ve_hist'),
    memory: stored('ve_review_memory'),
    actions: stored('ve_actions'),
    settings: stored('velkor_settings'),
    scheduler: stored('velkor_scheduler'),
    theme: localStorage.getItem('velkor_theme'),
  };
}

function setField(id, value) {
  const field = $(id);
  if (field.type === 'checkbox') field.checked = value;
  else field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
}

function openPane(name) {
  document.querySelector(`.set-nav-item[data-pane="${name}"]`).click();
}

async function pageReady() {
  await until(() => document.documentElement.dataset.mounted === '1' && document.documentElement.dataset.secrets === '1', 'the page');
}

// The seller logs in and sets the model, the theme and the nightly schedule through the page's
// own dialogs.
async function setUp() {
  $('btnAccount').click();
  setField('authAccount', cfg.account);
  setField('authPassword', cfg.password);
  $('authSubmit').click();
  await until(() => !$('hdrQuota').classList.contains('hidden') && $('hdrQuota').textContent !== '', 'the quota pill');
  // the page's own history pull after the login is over before this copy writes the history
  await until(async () => (await fetch(cfg.base + '/host').then((r) => r.json())).syncReads >= 1, 'the history pull');
  await frames();

  $('btnSettings').click();
  openPane('model');
  setField('sPreset', 'custom');
  setField('sKey', cfg.apiKey);
  setField('sBase', cfg.modelBase);
  setField('sModel', cfg.model);
  $('sSave').click();
  openPane('nightly');
  setField('nightlyEnabled', true);
  setField('nightlyTime', '22:00');
  setField('nightlyWebhook', cfg.webhookUrl);
  setField('nightlyConfirm', true);
  $('nightlySave').click();
  await until(() => $('nightlyNote').textContent.startsWith('已保存'), 'the schedule saved');
  const settingsNote = $('nightlyNote').textContent;
  $('sClose').click();
  // the copy bundled here reads what the dialogs stored
  await loadSecrets();
  loadModelSettings();
  return settingsNote;
}

function surface() {
  PAGES.anchorReview = cfg.base + '/probes/live-review.html';
  return createAutomationSurface();
}

async function firstStart() {
  await pageReady();
  const settingsNote = await setUp();
  const automation = surface();
  await automation.oneClickReplay();
  await frames();
  // the history push to the service is over
  await until(async () => (await fetch(cfg.base + '/host').then((r) => r.json())).syncWrites >= 1, 'the history push');
  send('review', {
    settingsNote,
    view: pageView(),
    records: storedRecords(),
    state: window.__velkor.state(),
    rawTranscript: pageState.rawTranscript,
    sessionMeta: pageState.sessionMeta,
  });

  // the report view in both themes, through the settings' theme select
  document.querySelector('#chatBody .rd-doc')?.scrollIntoView({ block: 'start' });
  await frames();
  await gate('shot-light');
  setField('sTheme', 'dark');
  await frames();
  const dark = document.documentElement.dataset.theme;
  await gate('shot-dark');

  // the nightly review with the page clock at 22:00 on the evening of the broadcast
  const [y, m, d] = pageState.sessionMeta.start_time.slice(0, 10).split('-').map(Number);
  const hooks = nightlyHooks();
  const toast = hooks.toast;
  let handle;
  hooks.toast = async (text) => {
    toast(text);
    await new Promise((r) => setTimeout(r, 0));
    const again = await handle.tickOnce();
    handle.stop();
    send('nightly', { toast: text, alert: alertText(), again, theme: dark });
  };
  handle = startNightlyScheduler(hooks, { now: () => new Date(y, m - 1, d, 22, 0, 30) });
}

// The same review with a failing model: the test sets the model's behaviour at each gate.
async function faultRun(mode) {
  await gate('fault-' + mode);
  const automation = surface();
  await automation.oneClickReplay();
  await frames();
  send('fault-' + mode, { view: pageView(), records: storedRecords() });
}

async function secondStart() {
  await pageReady();
  await until(() => document.querySelector('#sideHist')?.textContent.includes(cfg.histTitle), 'the history list');
  $('btnSettings').click();
  openPane('model');
  const form = { preset: $('sPreset').value, base: $('sBase').value, model: $('sModel').value, key: $('sKey').value };
  openPane('nightly');
  // the pane fills itself when it comes into view
  await frames();
  const nightly = { enabled: $('nightlyEnabled').checked, time: $('nightlyTime').value, webhook: $('nightlyWebhook').value, confirm: $('nightlyConfirm').checked };
  openPane('general');
  const theme = { root: document.documentElement.dataset.theme, select: $('sTheme').value };
  $('sClose').click();
  send('restart', {
    form,
    nightly,
    theme,
    chip: $('wModelName')?.textContent ?? '',
    sideHist: $('sideHist').textContent,
    records: storedRecords(),
    state: window.__velkor.state(),
  });

  await loadSecrets();
  loadModelSettings();
  for (const mode of cfg.faults) {
    if (mode === 'stall') {
      // the smallest time limit the native side allows, so a stalled stream ends within it
      const ipc = window.__VELKOR_IPC__;
      setBridge({
        invoke: (name, args) =>
          ipc.invoke(name, name === 'llm_chat_stream' || name === 'llm_chat' ? { ...args, timeoutSec: cfg.stallLimitSec } : args),
        listen: (event, cb) => ipc.listen(event, cb),
        fileUrl: (path) => ipc.fileUrl(path),
      });
    }
    await faultRun(mode);
  }
}

(async () => {
  try {
    if (cfg.phase === 'first') await firstStart();
    else await secondStart();
  } catch (e) {
    send('error', { error: String((e && e.stack) || e), alert: alertText() });
  }
})();

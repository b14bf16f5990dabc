// Evaluated in the real main page (tests/desktop/review_flows.test.mjs hands it in as
// VELKOR_TEST_SCRIPT, after a line that sets window.__VELKOR_TEST_FLOWS__). A plain script: it
// imports none of the page's modules and only does what a seller does, through the page's own
// controls (the settings page, the input box, the home button, the resume banner, the report
// view's export buttons), and reports what the page shows to the test's loopback receiver.
(() => {
  const cfg = window.__VELKOR_TEST_FLOWS__;
  const $ = (id) => document.getElementById(id);
  const send = (name, value) =>
    fetch(cfg.base + '/report/' + name, { method: 'POST', body: JSON.stringify(value) }).catch(() => {});
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const alertText = () => $('alertBox')?.textContent ?? '';
  const alertShown = () => $('alertBox')?.classList.contains('show') === true;

  async function until(pred, what, limit = 120000) {
    for (const end = Date.now() + limit; !pred(); await sleep(20)) {
      if (Date.now() > end) throw new Error(`${what} not seen (alert: ${alertText()})`);
    }
  }

  function setField(id, value) {
    const field = $(id);
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
  }

  const buttonNamed = (scope, text) => [...(scope?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === text);
  const stepRows = () =>
    [...document.querySelectorAll('#chatBody .step-item')].map((r) => [
      r.querySelector('.step-tx')?.textContent ?? '',
      r.querySelector('.step-ic')?.textContent ?? '',
    ]);
  const stepCardText = () => [...document.querySelectorAll('#chatBody .step-list')].map((c) => c.textContent).join('\n');

  async function pageReady() {
    await until(() => document.documentElement.dataset.mounted === '1' && document.documentElement.dataset.secrets === '1', 'the page');
  }

  // The model of the settings page: the custom preset with the fake's address, a key and a model.
  function setModel() {
    $('btnSettings').click();
    document.querySelector('.set-nav-item[data-pane="model"]').click();
    setField('sPreset', 'custom');
    setField('sKey', cfg.apiKey);
    setField('sBase', cfg.modelBase);
    setField('sModel', cfg.model);
    $('sSave').click();
    $('sClose').click();
  }

  // First start: the transcript pasted into the input box, then "看看我最近的直播"; the model
  // answers HTTP 500. What the step card says is read again once the notice has gone.
  async function firstStart() {
    await pageReady();
    setModel();
    setField('fTranscript', cfg.transcript);
    $('chipReplay').click();
    const reportRow = () => stepRows().find(([label]) => label === '生成报告');
    await until(() => reportRow()?.[1] === '✕' && alertShown(), 'the failed report step');
    const alert = alertText();
    const shownAt = Date.now();
    await until(() => !alertShown() && Date.now() - shownAt > 1000, 'the notice going', 60000);
    await sleep(300);
    send('oneclick', { alert, alertAfter: alertShown() ? alertText() : '', steps: stepRows(), card: stepCardText() });
  }

  // Second start: the resume banner continues the report; then the share image and the spreadsheet
  // from the report view's own buttons.
  async function secondStart() {
    await pageReady();
    await until(() => $('resumeBanner'), 'the resume banner', 60000);
    const banner = $('resumeBanner');
    const bannerText = banner.firstChild?.textContent ?? '';
    const buttons = [...banner.querySelectorAll('button')].map((b) => b.textContent);
    buttonNamed(banner, cfg.continueLabel).click();
    await until(() => alertText().startsWith('报告已生成'), 'the report');
    const doc = document.querySelector('#chatBody .rd-doc');
    const exports = {};
    for (const [label, done] of cfg.exports) {
      const button = buttonNamed(doc, label);
      if (!button) throw new Error(`no button ${label}`);
      button.click();
      await until(() => alertText().startsWith(done), `the ${label} notice`);
      exports[label] = alertText().slice(done.length).trim();
      await until(() => !button.disabled, `${label} again`);
    }
    send('resume', {
      bannerText,
      buttons,
      title: [...(doc?.querySelectorAll('.rd-title') ?? [])].map((e) => e.textContent),
      exports,
    });
  }

  (async () => {
    try {
      if (cfg.phase === 'first') await firstStart();
      else await secondStart();
    } catch (e) {
      send('error', { error: String((e && e.stack) || e), alert: alertText() });
    }
  })();
})();

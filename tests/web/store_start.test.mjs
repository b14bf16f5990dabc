// A start on a full disk: the web view's store cannot be read or written. The seller is told at
// once, and nothing the session does is written over the stored values, even when the store works
// again later in the session.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until } from './lib/page.mjs';
import { LOCAL_STORE_PROBLEM, PROBE_KEY, resetStoreCheck } from '../../web/core/storage.js';
import { pageState } from '../../web/core/page_state.js';
import { provide } from '../../web/app/features.js';
import { mountApp, applySecrets } from '../../web/app/mount.js';
import { loadSecrets } from '../../web/core/secrets.js';
import { loadRecordLists, createHistoryEntry } from '../../web/history/store.js';
import { FORM_TEXTS } from '../../web/nightly/settings.js';
import { installNightlyForm } from '../../web/nightly/form.js';
import { fillSettingsForm, showSettingsPane, saveSettingsForm } from '../../web/home/settings.js';
import { checkUnfinishedRun } from '../../web/resume/resume.js';

afterEach(() => closePage());

const STORED = {
  ve_hist: JSON.stringify([{ id: 'h_old', title: '上周的复盘', updated: 1, body: '正文', verdict: null }]),
  ve_actions: JSON.stringify([{ content: '补货', status: 'open' }]),
  velkor_scheduler: JSON.stringify({ enabled: true, time: '21:30', confirmGate: true }),
  velkor_theme: 'dark',
};
const QUIET = ['loadModelSettings', 'renderAccountButton', 'pullSyncOnce', 'refreshQuota', 'initClip', 'initClipWorkspace', 'initRemix', 'initStudio', 'bindPalette', 'refreshAuthToggle', 'renderAuthHint', 'renderHistoryList', 'bindUpdatePrompts', 'checkForUpdate'];

test('a store that cannot be read or written at start is said at once and never written over', async () => {
  const faults = [
    {
      name: 'reads empty, writes refused',
      getItem: () => null,
      setItem: () => {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      },
    },
    {
      name: 'reads fail',
      getItem: () => {
        throw new DOMException('database disk image is malformed', 'UnknownError');
      },
    },
    {
      // the engine's own way: the page sees an empty store whose writes seem to take, until the
      // engine answers the first of them by dropping what the page wrote
      name: 'writes dropped by the engine',
      session: new Map(),
      getItem(key) {
        return this.session.has(key) ? this.session.get(key) : null;
      },
      setItem(key, value) {
        this.session.set(key, String(value));
      },
      removeItem(key) {
        this.session.delete(key);
      },
    },
  ];
  for (const fault of faults) {
    // the run records hold a finished review: the store's emptiness is not taken for a loss
    const finished = { run_id: 'r_mj4k2a1b_done', events: 2, updated_ms: 5, last_type: 'run_done', finished: true };
    const { window, bridge } = openPage({ stored: STORED, handlers: { journal_list: () => [finished] } });
    const proto = window.Storage.prototype;
    const real = { getItem: proto.getItem, setItem: proto.setItem, removeItem: proto.removeItem };
    const stored = () => {
      const out = {};
      for (let i = 0; i < window.localStorage.length; i++) {
        const key = window.localStorage.key(i);
        // the mark of the page's start before the fault came
        if (key !== PROBE_KEY) out[key] = real.getItem.call(window.localStorage, key);
      }
      return out;
    };
    // the engine could not open the store: the page starts on it as it is
    for (const name of ['getItem', 'setItem', 'removeItem']) {
      if (fault[name]) proto[name] = (...args) => fault[name](...args);
    }
    resetStoreCheck();
    pageState.reload();
    loadRecordLists();
    provide({ fillSettingsForm, showSettingsPane, saveSettingsForm, checkUnfinishedRun, ...Object.fromEntries(QUIET.map((n) => [n, () => {}])) });
    mountApp();
    const $ = (id) => document.getElementById(id);
    installNightlyForm();
    await until(() => bridge.calls.some((c) => c.name === 'journal_list'), 'the run records read');
    await flush();
    if (fault.session) {
      fault.session.clear();
      // the secrets come after the engine's answer
      await loadSecrets().then(applySecrets);
    }
    assert.equal($('alertBox').textContent, LOCAL_STORE_PROBLEM, fault.name);
    assert.ok($('alertBox').classList.contains('err'));

    // later in the session the store takes writes again; the seller works on the empty session
    Object.assign(proto, real);
    $('sTheme').value = 'light';
    $('sTheme').dispatchEvent(new window.Event('change'));
    $('btnSettings').click();
    document.querySelector('.set-nav-item[data-pane="nightly"]').click();
    await flush();
    assert.equal($('pane-nightly').classList.contains('hidden'), false);
    $('nightlyEnabled').checked = false;
    $('nightlyTime').value = '22:00';
    $('nightlySave').click();
    await flush();
    // the form says its write did not take rather than "已保存"
    assert.equal($('nightlyNote').textContent, FORM_TEXTS.notStored, fault.name);
    document.querySelector('.set-nav-item[data-pane="general"]')?.click();
    $('sModel').value = 'another-model';
    $('sSave').click();
    await flush();
    assert.match($('alertBox').textContent, /^模型设置没存上/, fault.name);
    createHistoryEntry('### 一句话结论\n本场新报告', null, { transcript: '主播阿舟 开场' });
    await flush();
    assert.deepEqual(stored(), STORED, `${fault.name}: the stored values are as they were`);
    closePage();
  }
});

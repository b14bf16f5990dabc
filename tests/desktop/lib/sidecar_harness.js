// Evaluated in the real main page (bundled by tests/desktop/sidecar.test.mjs into its
// VELKOR_TEST_SCRIPT): drives the page's own sidecar run client and runtime row against the native
// side and reports what the page saw to the test's loopback receiver.
import { invoke, listen } from '../../../web/bridge.js';
import { makeSidecarRunner } from '../../../web/sidecar/run_client.js';
import { bindRuntimeLog, showEnvRow } from '../../../web/sidecar/env_row.js';

const base = window.__VELKOR_TEST_BASE__;
const send = (name, value) =>
  fetch(base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (pred, what, limit = 60000) => {
  const end = Date.now() + limit;
  while (!pred()) {
    if (Date.now() > end) throw new Error(what + ' not seen in time');
    await sleep(25);
  }
};
const failure = (e) => ({ error: String((e && e.stack) || e) });

async function sidecarRuns() {
  const faults = [];
  const run = makeSidecarRunner({ invoke, listen, onFault: (name) => faults.push(name), exitMsg: (code) => `脚本退出了（${code}）` });
  const seen = [];
  const record = (kind) => (r) => seen.push([kind, r.pct ?? null, r.msg]);
  const result = await run(['alpha', 'two words'], { onStage: record('stage'), onLog: record('log') });
  let failed;
  try {
    await run(['fail']);
  } catch (e) {
    failed = e.message;
  }
  return { seen, result, failed, faults };
}

async function runtimeInstall() {
  const alerts = [];
  const events = [];
  await bindRuntimeLog({ showAlert: (text, kind) => alerts.push([kind, text]), logEvent: (name, f) => events.push([name, f]) });
  const holder = document.createElement('div');
  holder.style.cssText = 'position:fixed;left:24px;top:24px;width:460px;padding:16px;z-index:9999;background:var(--bg-elev);border:1px solid var(--border);border-radius:12px';
  const row = document.createElement('div');
  holder.appendChild(row);
  document.body.appendChild(holder);
  await showEnvRow(row, { open: true });
  const initial = row.textContent;
  const snapshots = [];
  // registered after the row's own listener, so each snapshot shows the record already drawn
  await listen('runtime-log', (p) => {
    const bar = row.querySelector('.clip-env-bar i');
    snapshots.push({ t: p && p.t, id: p && p.id, state: p && p.state, lines: [...row.querySelectorAll('.clip-env-item .st')].map((n) => n.textContent), bar: bar ? bar.style.width : null });
  });
  const button = [...row.querySelectorAll('button')].find((b) => b.textContent === '一键配齐');
  if (!button) throw new Error('no install button in: ' + initial);
  button.click();
  await until(() => alerts.length > 0, 'the closing alert');
  await until(() => row.textContent.startsWith('环境就绪') || alerts[0][0] === 'err', 'the probe after the install');
  return { initial, snapshots, alerts, events, final: row.textContent };
}

(async () => {
  try {
    while (document.documentElement.dataset.mounted !== '1') await sleep(20);
  } catch (e) {
    send('sidecar', failure(e));
    return;
  }
  if (window.__VELKOR_TEST_PART__ === 'sidecar') send('sidecar', await sidecarRuns().catch(failure));
  else send('runtime', await runtimeInstall().catch(failure));
})();

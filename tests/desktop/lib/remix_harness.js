// Evaluated in the real main page (bundled by tests/desktop/remix.test.mjs into its
// VELKOR_TEST_SCRIPT): rebuilds the remix workbench from the page's own modules over the real
// native side. The file dialog answers the test's generated creator videos; the model is the
// test's loopback service (POST /model with the prompt, the reply as text). It adds the videos,
// splits and tags them, plans, renders and checks as a seller would, and reports what the page
// showed to the test's loopback receiver.
import { setBridge } from '../../../web/bridge.js';
import { openModal, closeModal } from '../../../web/core/modal.js';
import { initRemix, openRemix } from '../../../web/remix/workbench.js';
import { remixState } from '../../../web/remix/state.js';

const base = window.__VELKOR_TEST_BASE__;
const { videos } = window.__VELKOR_TEST_REMIX__;
const send = (name, value) =>
  fetch(base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (pred, what, limit = 240000) => {
  const end = Date.now() + limit;
  while (!pred()) {
    if (Date.now() > end) throw new Error(what + ' not seen in time');
    await sleep(50);
  }
};
const $ = (id) => document.getElementById(id);
const press = (label) => {
  const b = [...$('mdlRemix').querySelectorAll('button')].find((x) => x.textContent === label);
  if (!b) throw new Error('no button ' + label);
  b.click();
};

async function model(prompt, options) {
  const res = await fetch(base + '/model', { method: 'POST', body: JSON.stringify({ prompt, system: options?.system ?? '' }) });
  if (!res.ok) throw new Error('model HTTP ' + res.status);
  return res.text();
}

async function run() {
  const ipc = window.__VELKOR_IPC__;
  setBridge({
    invoke: (name, args) => (name === 'plugin:dialog|open' ? Promise.resolve(videos) : ipc.invoke(name, args)),
    listen: (event, cb) => ipc.listen(event, cb),
    fileUrl: (path) => ipc.fileUrl(path),
  });
  const events = [];
  const alerts = [];
  $('mdlRemix').replaceChildren();
  await initRemix({
    openModal,
    closeModal,
    showAlert: (text, kind) => alerts.push([kind, text]),
    logEvent: (name, fields) => events.push([name, fields ?? null]),
    callLLMStream: model,
  });
  openRemix();
  press('添加达人素材');
  await until(() => remixState.files.length === 2 && !remixState.busy, 'two videos', 60000);
  const files = remixState.files.map((f) => [f.name, f.w, f.h, Math.round(f.secs)]);
  press('下一步：拆条打标 →');
  press('开始拆条打标');
  await until(() => !remixState.busy && (remixState.note.tag !== '' || alerts.length > 0), 'the split', 120000);
  if (alerts.length > 0) throw new Error('the split failed: ' + alerts.map((a) => a[1]).join(' | '));
  const tagNote = $('rzTStatus').textContent;
  const pieces = remixState.files.map((f) => f.segs.map((p) => [p.role, p.keep]));
  press('下一步：重组出片 →');
  // the batch folder of the split holds no delivery yet
  press('打开目录');
  await until(() => alerts.length > 0, 'the open alert', 30000);
  const openBefore = alerts.splice(0);
  press('生成变体预览');
  const planned = remixState.planned.map((v) => [v.id, v.res, v.segments.length]);
  $('rzAuth').click();
  press(`渲染出片（${planned.length} 条）`);
  await until(() => !remixState.busy && (remixState.note.render !== '' || alerts.length > 0), 'the render', 300000);
  return {
    files,
    tagNote,
    pieces,
    openBefore,
    planned,
    batch: remixState.batchDir,
    renderNote: $('rzRStatus').textContent,
    alerts,
    events: events.map((e) => e[0]),
  };
}

(async () => {
  try {
    while (document.documentElement.dataset.mounted !== '1') await sleep(20);
    send('remix', await run());
  } catch (e) {
    send('remix', { error: `${e}\n${(e && e.stack) || ''}\nbody: ${$('rzBody')?.textContent.slice(0, 300) ?? ''}` });
  }
})();

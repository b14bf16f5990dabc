// Evaluated in the real main page (bundled by tests/desktop/clip_render.test.mjs into its
// VELKOR_TEST_SCRIPT): adopts one candidate of a tiny generated recording through the editing
// room and renders it with the page's own step-3 code over the real native side and the real clip
// script. Only the model stands in (a fixed edit and a fixed identification). Reports the outputs,
// the events and the deliveries panel to the test's loopback receiver.
import { setBridge, invoke, listen } from '../../../web/bridge.js';
import { makeSidecarRunner } from '../../../web/sidecar/run_client.js';
import { adoptCandidate } from '../../../web/clip/editing.js';
import { renderBatch } from '../../../web/clip/render.js';
import { drawDeliveries } from '../../../web/clip/edit_view.js';

const base = window.__VELKOR_TEST_BASE__;
const { source, transcript, editReply, identityReply } = window.__VELKOR_TEST_CLIP__;
const send = (name, value) =>
  fetch(base + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) }).catch(() => {});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function run() {
  const ipc = window.__VELKOR_IPC__;
  setBridge({ invoke: (n, a) => ipc.invoke(n, a), listen: (e, cb) => ipc.listen(e, cb), fileUrl: (p) => ipc.fileUrl(p) });
  const events = [];
  const statuses = [];
  const candidate = { id: 'c1', topic: '价格', title: '软壳价格', in: 0, out: 5, keywords: ['软壳'], captions: transcript, adopted: false };
  const state = {
    srcPath: source,
    transcript,
    transcriptSig: '',
    mediaDur: 6,
    kbText: '',
    candidates: [candidate],
    videos: [],
    pieces: {},
    captions: {},
    cards: {},
    outputs: [],
    transcriptVer: 1,
    candidatesVer: 1,
    batchDir: 'VK-e2e-001',
    batchMeta: null,
    resumedBatch: false,
    resumedDelivered: 0,
  };
  const panel = document.createElement('div');
  document.body.append(panel);
  const wb = {
    state,
    clipDir: await invoke('clip_root', {}),
    call: async (prompt, options) => (options.phase === 'material-identity' ? identityReply : editReply),
    invoke,
    runSidecar: makeSidecarRunner({ invoke, listen }),
    isBusy: () => false,
    isPicking: () => false,
    goStep() {},
    fixBatchDir() {},
    setRenderButton() {},
    startTask: () => ({}),
    updateTask() {},
    finishTask() {},
    taskAlive: () => true,
    setStatus: (text, kind) => statuses.push([text, kind]),
    setErrorActions: (actions) => statuses.push(actions.map((a) => a.label ?? a.text)),
    showDeliveries: (view) => drawDeliveries(panel, view, () => {}),
    showAlert: (text, kind) => statuses.push([text, kind]),
    logEvent: (name, fields) => events.push([name, fields ?? null]),
    journalLog() {},
    chainOn: () => false,
    endChain() {},
    redraw() {},
    redrawStepper() {},
    redrawVideos() {},
  };
  await adoptCandidate(wb, candidate);
  const ok = await renderBatch(wb);
  return { ok, edit: candidate.edit, videos: state.videos, outputs: state.outputs, deliveryDir: state.deliveryDir, events, statuses, panel: panel.textContent };
}

(async () => {
  try {
    while (document.documentElement.dataset.mounted !== '1') await sleep(20);
    send('clip', await run());
  } catch (e) {
    send('clip', { error: `${e}\n${(e && e.stack) || ''}` });
  }
})();

// Evaluated in the real main page (bundled by tests/desktop/studio.test.mjs into its
// VELKOR_TEST_SCRIPT): rebuilds the studio workbench from the page's own modules over the real
// native side, with two stand-ins: the image dialog answers the test's generated images and the
// model answers a fixed storyboard. It goes through the three steps as a seller would, renders,
// runs the environment check and reports what the page showed to the test's loopback receiver.
import { setBridge } from '../../../web/bridge.js';
import { openModal, closeModal } from '../../../web/core/modal.js';
import { initStudio, openStudio, studioState } from '../../../web/studio/studio.js';

const base = window.__VELKOR_TEST_BASE__;
const { images, reply } = window.__VELKOR_TEST_STUDIO__;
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
  const b = [...$('mdlStudio').querySelectorAll('button')].find((x) => x.textContent === label);
  if (!b) throw new Error('no button ' + label);
  b.click();
};
const type = (node, value) => {
  node.value = value;
  node.dispatchEvent(new Event('input', { bubbles: true }));
};

async function run() {
  const ipc = window.__VELKOR_IPC__;
  setBridge({
    invoke: (name, args) => (name === 'plugin:dialog|open' ? Promise.resolve(images) : ipc.invoke(name, args)),
    listen: (event, cb) => ipc.listen(event, cb),
    fileUrl: (path) => ipc.fileUrl(path),
  });
  const events = [];
  const alerts = [];
  $('mdlStudio').replaceChildren();
  initStudio({
    openModal,
    closeModal,
    showAlert: (text, kind) => alerts.push([kind, text]),
    logEvent: (name, fields) => events.push([name, fields ?? null]),
    journalLog: () => {},
    callLLMStream: async () => reply,
  });
  openStudio();
  type($('stName'), '三合一冲锋衣');
  press('＋ 添加商品图');
  await until(() => $('stThumbs').querySelectorAll('.st-tile').length === 3, 'three tiles', 30000);
  await until(() => [...$('stThumbs').querySelectorAll('img')].every((i) => i.complete && i.naturalWidth > 0), 'the thumbnails loaded', 30000);
  press('下一步 · 生成分镜脚本');
  press('AI 生成分镜');
  await until(() => $('stScenes'), 'the storyboard', 30000);
  press('下一步 · 出片');
  press('合成出片');
  const statuses = [];
  await until(() => {
    const s = $('stRStatus').textContent;
    if (statuses.at(-1) !== s) statuses.push(s);
    return !$('btnStRender').disabled && studioState().busy === false && statuses.length > 1;
  }, 'the end of the render');
  const rendered = {
    status: [$('stRStatus').textContent, $('stRStatus').className],
    warn: $('stWarn').textContent,
    outs: [...$('stOuts').querySelectorAll('.st-out')].map((r) => [r.querySelector('.st-file').textContent, r.querySelector('.st-info').textContent]),
    batch: studioState().batchDir,
    statuses,
  };
  // the native run slot frees when the render's process has exited, just after its result
  const end = Date.now() + 60000;
  for (;;) {
    press('环境');
    await until(() => $('stRStatus').textContent !== '环境自检中…', 'the environment check', 60000);
    if ($('stRStatus').textContent.startsWith('ffmpeg') || Date.now() > end) break;
    await sleep(300);
  }
  const env = [$('stRStatus').textContent, $('stRStatus').className];
  // the environment line goes back to the render's result for the screenshot
  $('stRStatus').textContent = rendered.status[0];
  $('stRStatus').className = rendered.status[1];
  await document.fonts.ready;
  return { rendered, env, events, alerts };
}

(async () => {
  try {
    while (document.documentElement.dataset.mounted !== '1') await sleep(20);
    send('studio', await run());
  } catch (e) {
    send('studio', { error: `${e}\n${(e && e.stack) || ''}\nstatus: ${$('stRStatus')?.textContent ?? ''}; body: ${$('studioBody')?.textContent.slice(0, 300) ?? ''}` });
  }
})();

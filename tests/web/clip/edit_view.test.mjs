import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { drawVideoList, drawDeliveries, blocksText } from '../../../web/clip/edit_view.js';
import { deliveriesView } from '../../../web/clip/render.js';

let window;
beforeEach(() => {
  ({ window } = new JSDOM('<!doctype html><div id="list"></div><div id="out"></div>'));
  globalThis.document = window.document;
});
afterEach(() => {
  delete globalThis.document;
  window.close();
});

function state() {
  return {
    batchDir: 'VK-1',
    pieces: { p1_1: { in: 4.5, out: 8.5 }, p1_2: { in: 63, out: 70 } },
    captions: { p1_1: [[4.5, 8.5, '这件【软壳】<b>只要</b>']], p1_2: [[63, 70, '拍下就发货']] },
    cards: { k1: { main: '开场' } },
    videos: [
      { id: 'v1', file: 'VK_a.mp4', title: '旧标题', blocks: [{ piece: 'p1_1' }, { card: 'k1' }, { piece: 'p1_2' }], identity: { product: '峰脊软壳', summary: '价格', needsReview: true } },
    ],
  };
}

test('the video list shows blocks and identity, and the caption editor saves texts but never times', () => {
  const S = state();
  const el = document.getElementById('list');
  const ui = { openId: null, saved: 0, setOpen: (id) => { ui.openId = id; drawVideoList(el, S, ui); }, onSaved: () => ui.saved++ };
  drawVideoList(el, S, ui);
  assert.equal(blocksText(S.videos[0], S), '片段 0:05–0:09 → 标题卡(开场) → 片段 1:03–1:10');
  assert.match(el.textContent, /产品识别：峰脊软壳 · 价格（需核对，未强行猜品）/);
  el.querySelector('button').click();
  assert.equal(el.querySelector('button').textContent, '收起改字');
  const areas = el.querySelectorAll('textarea');
  assert.equal(areas.length, 2);
  assert.equal(areas[0].value, '这件【软壳】<b>只要</b>');
  assert.equal(el.querySelector('b'), null, 'caption text is never markup');
  el.querySelector('.clip-cap-title').value = '  ';
  areas[1].value = '拍下马上发货';
  [...el.querySelectorAll('button')].find((b) => b.textContent === '保存改字').click();
  assert.equal(ui.saved, 1);
  assert.equal(ui.openId, null);
  assert.equal(S.videos[0].title, '旧标题');
  assert.equal(S.videos[0].edited, true);
  assert.deepEqual(S.captions.p1_2, [[63, 70, '拍下马上发货']]);
  assert.equal(el.querySelector('button').textContent, '改字');
});

test('the deliveries panel: one row per file, a caption warning and two open buttons', () => {
  const el = document.getElementById('out');
  let opened = 0;
  const view = deliveriesView([{ file: 'a.mp4', durationSec: 9, sizeBytes: 3_000_000, captionMissing: true, captionFramesOk: 0, captionFramesTotal: 4, captionFramesFailed: 4 }], []);
  drawDeliveries(el, view, () => opened++);
  assert.equal(el.querySelector('.clip-status').className, 'clip-status err');
  assert.equal(el.querySelector('.clip-output').textContent, 'a.mp49秒3.0MB字幕 0/4（4 帧失败）没字幕打开目录');
  for (const b of el.querySelectorAll('button')) b.click();
  assert.equal(opened, 2);
  assert.match(el.querySelector('.clip-output-foot').textContent, /^打开成片目录这些成片没有字幕层/);
});

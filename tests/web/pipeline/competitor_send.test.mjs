// Competitor monitoring as the seller reaches it through the composer and the dialog, with the
// review behind it: a second search while one runs is refused, and a sampled room's text is
// reviewed as a competitor's whatever the room is called.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush } from '../lib/page.mjs';
import { useRecordingModel } from '../lib/recording_model.mjs';
import { pageState } from '../../../web/core/page_state.js';
import { resetWork, activeWork, BUSY_TEXT } from '../../../web/core/work.js';
import { broadcastOf } from '../../../web/core/broadcast.js';
import { mountApp } from '../../../web/app/mount.js';
import { resetGateway } from '../../../web/review/gateway.js';
import { loadRecordLists, getHistory, getMemory, replaceMemory } from '../../../web/history/store.js';
import { resetReview } from '../../../web/run/review.js';
import { resetCompetitor, competitorState, searchCompetitor, stopCompetitorMonitor } from '../../../web/pipeline/competitor.js';
import { provide } from '../../../web/app/features.js';
import { analyze } from '../../../web/composer/send.js';

const REPORT = ['### 一句话结论', '开场讲价让留人变好', '### 行动项', '- 【负责人：运营】上架新款；验证：次日看点击率', '### 合规红线', '- 未发现'].join('\n');
const BACKEND = '2026-12-13 罗盘直播复盘 GMV：98765 观看人数：4.2万 转化率：3.1% 成交 2345 单 平均停留 61 秒 新增粉丝 321 人 退款率：1.2%';

let page;
let model; // what the model was asked: {kind, user}
let rooms; // the search result the competitor window hands out, once set
let samples; // the samples it hands out at the next take
const $ = (id) => page.document.getElementById(id);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);

async function advance(ms, step = 500) {
  for (let t = 0; t < ms; t += step) {
    mock.timers.tick(Math.min(step, ms - t));
    await flush(4);
  }
}

async function type(text) {
  $('fTranscript').value = text;
  $('fTranscript').dispatchEvent(new page.window.Event('input', { bubbles: true }));
  $('btnAnalyze').click();
  await flush(8);
}

beforeEach(async () => {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_765_000_000_000 });
  rooms = null;
  samples = [];
  model = [];
  page = openPage({
    handlers: {
      start_competitor_capture: () => 5101,
      close_competitor_capture: () => null,
      get_capture: ({ kind }) => {
        if (kind === 'competitor_rooms') return rooms && { rooms, url: 'x', type: 'search', ts: '' };
        if (kind === 'competitor_samples' && samples.length) return { samples: samples.splice(0) };
        return null;
      },
    },
  });
  resetWork();
  resetCompetitor();
  resetGateway();
  resetReview();
  loadRecordLists();
  await useRecordingModel(page, { report: REPORT, verify: () => 'Verdict: DEBT\n有一处口径没写清。', record: (call) => model.push(call) });
  provide({ analyze, searchCompetitor, stopCompetitorMonitor });
  mountApp();
});

afterEach(() => {
  resetCompetitor();
  mock.timers.reset();
  closePage();
});

test('a second search while one runs is refused with the busy sentence; the running one goes on under its own name', async () => {
  const asks = [
    ['the composer', () => type('复盘竞品 乙')],
    ['the dialog', () => {
      $('compKw').value = '乙';
      $('btnCompSearch').click();
    }],
  ];
  for (const [where, ask] of asks) {
    resetCompetitor();
    rooms = null;
    const before = calls('start_competitor_capture').length;
    await type('复盘竞品 甲');
    assert.equal(calls('start_competitor_capture').length, before + 1, where);
    assert.match(calls('start_competitor_capture').at(-1).args.url, /\/search\/%E7%94%B2\?/);
    await advance(1500);
    assert.equal($('compStat').textContent, '正在打开抖音搜索「甲」…', where);

    await ask();
    await flush(8);
    assert.equal($('alertBox').textContent, BUSY_TEXT, where);
    assert.equal(calls('start_competitor_capture').length, before + 1, `${where}: one search`);
    if (where === 'the composer') assert.equal($('compKw').value, '甲', 'the field shows the running search');

    rooms = [{ href: 'https://live.douyin.com/7351', txt: '甲的直播间' }];
    await advance(1500);
    assert.equal($('compStat').textContent, '搜到 1 个直播间，点一个开始监控', where);
    assert.equal(calls('start_competitor_capture').length, before + 1, where);
  }
});

test("a sampled room's text is reviewed as a competitor's, whatever the room's name holds", async () => {
  const names = ['岩序户外', '甲」乙', '「」店」'];
  for (const name of names) {
    resetCompetitor();
    model = [];
    replaceMemory([]);
    // the seller's own figures are loaded in the page meanwhile
    pageState.setBackendText(BACKEND, broadcastOf({ roomId: '9001', startTime: '2026-12-13 19:00:00' }));
    mock.timers.reset();
    mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_765_000_000_000 });
    rooms = [{ href: 'https://live.douyin.com/7351', txt: name }];
    await type('复盘竞品 户外');
    await advance(1500);
    $('compResults').querySelector('button').click();
    await flush(8);
    samples = Array.from({ length: 4 }, (_, i) => ({ title: 't', viewers: '1.2万', likes: String(300 + i), bodyLen: 100, url: 'https://live.douyin.com/7351', type: 'sample', ts: `2026-12-13T12:0${i}:00.000Z` }));
    $('btnCompStop').click();
    await flush(8);
    assert.equal(competitorState().sampling, false, name);
    const text = $('fTranscript').value;
    assert.ok(text.startsWith(`复盘 竞品「${name}」直播监控报告\n`), text);

    mock.timers.reset();
    $('btnAnalyze').click();
    for (let i = 0; i < 200 && (activeWork() || model.filter((m) => m.kind === 'score').length === 0); i++) await flush();
    assert.deepEqual(model.map((m) => m.kind), ['report', 'verify', 'score'], name);
    for (const m of model.slice(0, 2)) {
      assert.ok(m.user.includes(`竞品「${name}」`), `${name}: the samples (${m.kind})`);
      assert.ok(!m.user.includes('98765') && !m.user.includes('本场后台数据'), `${name}: no shop figures (${m.kind})`);
    }
    assert.deepEqual(getMemory(), [], `${name}: nothing enters the shop's memory`);
    assert.equal(getHistory()[0].body, REPORT);
  }
});

import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, until } from '../lib/page.mjs';
import { pageState } from '../../../web/core/page_state.js';
import { contentHash } from '../../../web/core/hash.js';
import { loadRecordLists, createHistoryEntry } from '../../../web/history/store.js';
import { buildCardData, exportReport, latestVerdict, doneLine, NOT_FINISHED, BRAND } from '../../../web/resume/export.js';

const BACKEND = '2026-10-19 岩序旗舰店 主播阿舟\n成交金额：¥12,345\n观看人数：3.2万\n点击率：6.5%\n转化率：2.1%\n退款率：3%\n客单价：199\nGPM：880';
const REPORT = [
  '# 复盘',
  '### 一句话结论',
  '',
  '  开场讲价让留人变好 # 注',
  '### 三判断',
  '- 一',
  '- 二',
  '- 三',
  '- 四',
  '### 次日动作',
  '- 【负责人：运营】上架新款；验证：次日看点击率',
].join('\n');

let page;
let render;

beforeEach(() => {
  render = () => '';
  page = openPage({
    handlers: {
      clip_write: ({ rel }) => `C:\\Users\\a\\clip\\${rel}`,
      clip_root: () => 'C:\\Users\\a\\clip',
      report_render: (args) => render(args),
    },
  });
  loadRecordLists();
});
afterEach(() => closePage());

test('the card data of a report', () => {
  pageState.setBackendText(BACKEND);
  const data = buildCardData(REPORT, { tag: 'DEBT' });
  assert.deepEqual(Object.keys(data), ['title', 'falsify', 'metrics', 'conclusion', 'judgments', 'actions', 'brand']);
  assert.equal(data.title, '10-19 · 岩序旗舰店 · 阿舟');
  assert.equal(data.falsify, 'DEBT');
  assert.equal(data.metrics.length, 6, 'the first six figures');
  assert.deepEqual(data.metrics.slice(0, 2), [
    { label: '成交金额', value: '12,345', note: '' },
    { label: '观看人数', value: '3.2万', note: '' },
  ]);
  assert.equal(data.conclusion, '开场讲价让留人变好');
  assert.equal(data.judgments.length, 3);
  assert.equal(data.actions.length, 1, 'the next-day actions stand in for a missing action section');
  assert.match(data.actions[0], /上架新款/);
  assert.deepEqual(data.brand, BRAND);

  pageState.setBackendText('');
  pageState.setRawTranscript('没有日期也没有店名的一段话');
  const bare = buildCardData('正文而已', null);
  assert.equal(bare.falsify, '');
  assert.equal(bare.conclusion, '');
  assert.deepEqual(bare.judgments, []);
  assert.deepEqual(bare.metrics, []);
  assert.match(bare.title, /^复盘 \d\d-\d\d$/);
});

test('the done line of the script output', () => {
  const cases = [
    ['noise\n{"t":"done","result":{"out":"/x/a.png"}}\nnot json', { t: 'done', result: { out: '/x/a.png' } }],
    ['{"t":"done","result":{"out":"1"}}\r\n{"t":"progress"}\n{"t":"done","result":{"out":"2"}}', { t: 'done', result: { out: '2' } }],
    ['{"t":"progress"}\n[1]\n"done"', null],
    ['', null],
  ];
  for (const [out, want] of cases) assert.deepEqual(doneLine(out), want, out);
});

test('an export writes the data, runs the script with paths in the folder and answers the made file', async () => {
  render = () => 'loading fonts\n{"t":"done","result":{"out":"C:\\\\Users\\\\a\\\\clip\\\\made.png"}}\nbye';
  const data = buildCardData(REPORT, null);
  assert.equal(await exportReport('card', data, 1700000000123), 'C:\\Users\\a\\clip\\made.png');
  const write = page.bridge.calls.find((c) => c.name === 'clip_write').args;
  assert.deepEqual(write, { rel: 'report-1700000000123.json', content: JSON.stringify(data) });
  const run = page.bridge.calls.find((c) => c.name === 'report_render').args;
  assert.deepEqual(run.args, ['card', '--data', 'C:\\Users\\a\\clip\\report-1700000000123.json', '--out', 'C:\\Users\\a\\clip\\report-1700000000123.png']);

  page.bridge.handlers.clip_root = () => '/home/a/clip/';
  render = () => '{"t":"done","result":{}}';
  assert.equal(await exportReport('xlsx', data, 5), '/home/a/clip/report-5.xlsx');

  render = () => 'Traceback\nboom';
  await assert.rejects(exportReport('xlsx', data, 6), { message: NOT_FINISHED });
  page.bridge.handlers.report_render = () => {
    throw new Error('报告脚本失败: no module named openpyxl');
  };
  await assert.rejects(exportReport('xlsx', data, 7), { message: /openpyxl/ });
});

test('the verdict of the live history entry holding the report', () => {
  const verdict = { tag: 'PASS', text: 'ok', reportHash: contentHash(REPORT) };
  localStorage.setItem('ve_hist', JSON.stringify([
    { id: 'h1', deleted: true, body: REPORT, verdict: { ...verdict, tag: 'BLOCK' } },
    { id: 'h2', body: REPORT, verdict },
  ]));
  loadRecordLists();
  assert.equal(latestVerdict(REPORT).tag, 'PASS');
  assert.equal(latestVerdict(REPORT + ' '), null);
});

test('a stored report exported after another broadcast was loaded keeps its own title and figures', async () => {
  const { installHistoryList, resetHistoryList, renderHistoryList } = await import('../../../web/history/list.js');
  await import('../../../web/resume/index.js');
  // the report view is in, as after the page's prefetch: an opened entry shows it at once
  await (await import('../../../web/report/load.js')).loadReportView();
  const QUOTING = REPORT.replace('开场讲价让留人变好 # 注', '曝光 5.1万，平均在线 320，开场讲价让留人变好');
  const TRANSCRIPT = '2026年10月19日 岩序旗舰店 主播阿舟 开播，先讲价格';
  const OTHER = {
    transcript: '2026年10月21日 别家店 主播小岩 开播',
    backend: '2026-10-21 别家店 主播小岩\n成交金额：¥99,999\n观看人数：8.8万',
  };
  render = ({ args }) => JSON.stringify({ t: 'done', result: { out: args[4] } });
  resetHistoryList();
  installHistoryList();
  // the review of 10-19 made the entry with its own texts
  pageState.setRawTranscript(TRANSCRIPT);
  pageState.setBackendText(BACKEND);
  createHistoryEntry(QUOTING, { tag: 'PASS', text: 'ok' }, 1000);
  renderHistoryList();

  const exported = async (label) => {
    const before = page.bridge.calls.filter((c) => c.name === 'clip_write').length;
    page.document.getElementById('sideHist').querySelector('.side-item').click();
    [...page.document.querySelectorAll('.rd-doc .rd-bar button')].find((b) => b.textContent === label).click();
    const writes = () => page.bridge.calls.filter((c) => c.name === 'clip_write');
    for (const end = Date.now() + 60000; writes().length === before && Date.now() < end; ) await new Promise((r) => setTimeout(r, 5));
    return JSON.parse(writes().at(-1).args.content);
  };
  const cases = [
    // [loaded transcript, loaded back-end text, title, figures]
    [TRANSCRIPT, BACKEND, '10-19 · 岩序旗舰店 · 阿舟', ['12,345', '3.2万', '6.5%', '2.1%', '3%', '199']],
    [OTHER.transcript, OTHER.backend, '阿舟', ['5.1万', '320']],
    ['', '', '阿舟', ['5.1万', '320']],
    [TRANSCRIPT, OTHER.backend, '10-19 · 岩序旗舰店 · 阿舟', ['5.1万', '320']],
  ];
  for (const [transcript, backend, title, figures] of cases) {
    pageState.setRawTranscript(transcript);
    pageState.setBackendText(backend);
    for (const label of ['生成分享图', '导出 Excel']) {
      const data = await exported(label);
      assert.equal(data.title, title, `${label}: ${transcript} / ${backend}`);
      assert.deepEqual(data.metrics.map((m) => m.value), figures, `${label}: ${transcript} / ${backend}`);
      assert.equal(data.falsify, 'PASS');
    }
  }
  assert.deepEqual(
    page.bridge.calls.filter((c) => c.name === 'report_render').slice(0, 2).map((c) => c.args.args[0]),
    ['card', 'xlsx'],
  );
});

test('exporting a report whose entry was deleted takes only the texts its view was built from', async () => {
  const { showReportDocument, setReportActionHooks } = await import('../../../web/report/view.js');
  setReportActionHooks({ buildCardData, exportReport, latestVerdict });
  let sent = null;
  page.bridge.handlers.clip_write = ({ rel, content }) => {
    if (rel.endsWith('.json')) sent = JSON.parse(content);
    return `C:\\Users\\a\\clip\\${rel}`;
  };
  render = () => '{"t":"done","result":{"out":"C:\\\\x.png"}}';
  // the report's view was built from this broadcast's texts; its entry is gone (deleted or never
  // stored) and the page has since loaded another broadcast's texts
  showReportDocument(REPORT, null, { transcript: '', backendText: BACKEND });
  pageState.setBackendText('2026-11-02 别家专营店 主播小林\n成交金额：¥1\n观看人数：2');
  pageState.setRawTranscript('2026-11-02 别家专营店 主播小林 讲了别的');
  const share = [...document.querySelectorAll('.rd-bar button')].find((b) => b.textContent === '生成分享图');
  share.click();
  await until(() => sent, 'the card data');
  assert.ok(sent, 'the card data was written');
  assert.equal(sent.title, '10-19 · 岩序旗舰店 · 阿舟');
  assert.deepEqual(sent.metrics.slice(0, 1), [{ label: '成交金额', value: '12,345', note: '' }]);
});

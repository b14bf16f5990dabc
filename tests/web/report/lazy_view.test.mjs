// The report view loads when a report is first shown: a history entry opened before that mounts it
// once its module is in, and only the entry opened last is shown; once in, an open mounts it at once.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from '../lib/page.mjs';
import { loadRecordLists } from '../../../web/history/store.js';
import { installHistoryList, renderHistoryList, clearCurrentHistory } from '../../../web/history/list.js';
import { loadedReportView } from '../../../web/report/load.js';

after(closePage);

async function until(cond, what) {
  for (const end = Date.now() + 60000; !cond(); await new Promise((r) => setTimeout(r, 5))) {
    if (Date.now() > end) throw new Error(what + ' not seen');
  }
}

const report = (line) => ['### 一句话结论', line, '### 三判断', '1. 开场留人靠福袋，福袋结束人就走。'].join('\n');
const entry = (id, updated, line) => ({ id, title: `标题${id}`, updated, body: report(line), verdict: null });

test('history opens before and after the report view has loaded', async () => {
  const page = openPage({
    stored: { ve_hist: JSON.stringify([entry('a', 1, '开场五分钟没亮价格。'), entry('b', 2, '福袋结束后人走了一半。')]) },
  });
  const doc = page.document;
  loadRecordLists();
  installHistoryList();
  renderHistoryList();
  const views = () => [...doc.querySelectorAll('#chatBody .rd-doc')];
  const row = (title) => [...doc.querySelectorAll('#sideHist .side-item')].find((r) => r.textContent.includes(title));
  assert.equal(loadedReportView(), null, 'nothing has loaded the view before the first report is shown');

  // a, then b before the view is in: b is shown, once
  row('标题a').click();
  assert.equal(doc.getElementById('hdrTitle').textContent, '标题a');
  row('标题b').click();
  assert.equal(views().length, 0, 'the view mounts once its module is in');
  await until(() => loadedReportView() && views().length, 'the report view');
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(views().length, 1);
  assert.ok(views()[0].textContent.includes('福袋结束后人走了一半。'));
  assert.equal(doc.getElementById('hdrTitle').textContent, '标题b');

  // loaded: an open mounts at once
  row('标题a').click();
  assert.equal(views().length, 1);
  assert.ok(views()[0].textContent.includes('开场五分钟没亮价格。'));
  clearCurrentHistory();
});

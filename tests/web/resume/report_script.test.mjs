// The exports through the real report script: the card data of a review goes to the script in a
// temporary clip folder, which makes the share image and the spreadsheet.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, mkdirSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, closePage } from '../lib/page.mjs';
import { pageState } from '../../../web/core/page_state.js';
import { buildCardData, exportReport } from '../../../web/resume/export.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const SCRIPT = join(root, 'resources', 'clip', 'velkor_report.py');
const BACKEND = '2026-10-19 岩序旗舰店 主播阿舟\n成交金额：¥12,345\n观看人数：3.2万\n点击率：6.5%\n转化率：2.1%';
const REPORT = [
  '### 一句话结论',
  '开场讲价让留人变好',
  '### 三判断',
  '- 价格锚点有效',
  '- 福袋节奏偏慢',
  '### 行动项',
  '- 【负责人：运营】上架新款；验证：次日看点击率',
].join('\n');

let dir;

beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), 'velkor-export-'));
  openPage({
    handlers: {
      clip_write: ({ rel, content }) => {
        const path = join(dir, rel);
        mkdirSync(dirname(path), { recursive: true });
        writeFileSync(path, content);
        return path;
      },
      clip_root: () => dir,
      report_render: ({ args }) => {
        const run = spawnSync('/usr/bin/python3', ['-u', SCRIPT, ...args], { encoding: 'utf8', timeout: 120000 });
        if (run.status !== 0) throw new Error(run.stderr.slice(-300) || `exit ${run.status}`);
        return run.stdout;
      },
    },
  });
  pageState.setBackendText(BACKEND);
});
afterEach(() => {
  closePage();
  rmSync(dir, { recursive: true, force: true });
});

test('the share image of a review is a PNG of the card size', async () => {
  const out = await exportReport('card', buildCardData(REPORT, { tag: 'PASS' }), 1700000000001);
  assert.equal(out, join(dir, 'report-1700000000001.png'));
  const png = readFileSync(out);
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  assert.equal(png.readUInt32BE(16), 1080);
  assert.equal(png.readUInt32BE(20), 1440);
  assert.deepEqual(JSON.parse(readFileSync(join(dir, 'report-1700000000001.json'), 'utf8')).falsify, 'PASS');
});

test('the spreadsheet of a review holds the card texts', async () => {
  const out = await exportReport('xlsx', buildCardData(REPORT, null), 1700000000002);
  assert.equal(out, join(dir, 'report-1700000000002.xlsx'));
  const read = spawnSync(
    '/usr/bin/python3',
    ['-c', 'import json,sys,openpyxl; ws=openpyxl.load_workbook(sys.argv[1]).active; print(json.dumps([c.value for r in ws.iter_rows() for c in r if c.value is not None], ensure_ascii=False))', out],
    { encoding: 'utf8' },
  );
  assert.equal(read.status, 0, read.stderr);
  const cells = JSON.parse(read.stdout);
  for (const text of ['10-19 · 岩序旗舰店 · 阿舟', '成交金额', '12,345', '开场讲价让留人变好', '价格锚点有效', '【负责人：运营】上架新款；验证：次日看点击率']) {
    assert.ok(cells.includes(text), `${text} in ${cells.join(' | ')}`);
  }
});

// The report reader (web/report/parse.js) on two replies of 1 MB each, in Node: one whose headings
// run straight into more text with no line break ("### 上场行动项核验### 行动项清单### 一句话结论里…",
// every heading close to a section's name but none of them the section), and a plain report of the
// outline's six sections with long bodies. One read is everything the view, the ledger, the share
// image and spreadsheet, the evening message and the memory take from a report: the six sections,
// the compliance heading's note, the judgments, the action lines and items, the conclusion line
// and the quoted figures. Prints the median and the worst of 25 reads after 3 warm-up reads for
// each reply; exits non-zero when the glued reply's median is over 50 ms or over twice the plain
// report's (a reader that looks ahead from every heading it passes over takes seconds there).
//   node bench/report_reader_bench.mjs
import {
  reportSection,
  sectionNote,
  sectionLines,
  actionLines,
  actionItems,
  conclusionLine,
  metricsFromReport,
} from '../web/report/parse.js';
import { timeRuns } from './lib/options.mjs';

const BUDGET_MS = 50;
const SIZE = 1024 * 1024;
const NAMES = ['一句话结论', '三判断', '主播对比', '合规红线', '行动项', '缺口'];

const fill = (unit) => unit.repeat(Math.ceil(SIZE / unit.length)).slice(0, SIZE);

const glued = fill('### 上场行动项核验### 行动项清单### 一句话结论里### 三判断是### 合规红线外### 缺口处## 主播对比下');

function plainReport() {
  const part = Math.floor(SIZE / 6);
  const body = (line) => fill(line + '\n').slice(0, part);
  const text = [
    '### 一句话结论',
    '开场讲价让留人变好，曝光 3.5万，平均在线 126 人，福袋后掉人。',
    '### 三判断',
    body('1. 开场三十秒报到手价，停留变长，评论 48 条'),
    '### 主播对比',
    body('- 阿舟比上一场更稳，讲品节奏均匀'),
    '### 合规红线',
    body('- 「神价」(B) 出现 2 次，「全网最低」(A) 出现 1 次'),
    '### 行动项',
    body('- 【负责人：运营】上架新款；验证：次日看点击率'),
    '### 缺口\n',
  ].join('\n');
  return text + fill('- 没有退款数据，没有分钟级在线\n').slice(0, SIZE - text.length);
}

// One read of a report as its users take it; answers a count so that nothing is optimised away.
function readAll(report) {
  let n = 0;
  for (const name of NAMES) n += reportSection(report, name).length;
  n += sectionNote(report, '合规红线').length;
  n += sectionLines(report, '三判断').length;
  n += actionLines(report).length;
  n += actionItems(report).length;
  n += conclusionLine(report).length;
  n += metricsFromReport(report).length;
  return n;
}

// The reader keeps what it read of the last report it was given, so every read here is of a text
// it has not seen: two copies that differ in their last character, in turn.
const measure = (report) => {
  const texts = [report + '\n', report + ' '];
  let i = 0;
  return timeRuns(() => readAll(texts[i++ % 2]), { runs: 25 });
};

const f = (x) => x.toFixed(2);
const results = {};
for (const [label, report] of [
  ['glued headings', glued],
  ['plain report', plainReport()],
]) {
  const r = measure(report);
  results[label] = r;
  console.log(`report reader, ${label} (${report.length} chars): median ${f(r.median)} ms, worst ${f(r.worst)} ms per read`);
}
const gluedMedian = results['glued headings'].median;
let rc = 0;
if (gluedMedian > BUDGET_MS || gluedMedian > 2 * results['plain report'].median) {
  console.error(`report reader on glued headings over its budget (${BUDGET_MS} ms, and twice the plain report's)`);
  rc = 1;
}
process.exit(rc);

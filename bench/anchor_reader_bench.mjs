// The broadcast header reader (web/core/session_meta.js detectSessionMeta) in Node, on 1 MiB of
// hostile lines — runs of blanks and tabs after the label "主播", labels glued to labels,
// separators and colons, a line of one long run — and on 1 MiB of a real broadcast's transcript
// (a header that names no anchor, then time-stamped speech that says 主播 now and then).
// The hostile text is read again at twice the length: a reader that rescans a line from each
// position takes four times as long there, a linear one twice. Prints the median and the worst of
// 15 reads after 3 warm-up reads; exits non-zero when the doubled hostile text takes over three
// times the single one, or the hostile median is over 200 ms.
//   node bench/anchor_reader_bench.mjs
import { detectSessionMeta } from '../web/core/session_meta.js';
import { timeRuns } from './lib/options.mjs';

const BUDGET_MS = 200;
const SIZE = 1024 * 1024;
const fill = (unit, size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);

function hostile(size) {
  const lines = [
    '主播' + ' '.repeat(40000),
    '00:02 主播' + '\t'.repeat(40000) + '小林',
    fill('主播：主播 主播\t主播，', 40000),
    fill('2026-03-14 本场主播 ' + ' '.repeat(64) + '，，；；||\t\t主播昵称：  ', 40000),
    fill('|｜/、；。·主播：', 40000),
    '【主播】' + '　'.repeat(40000),
    fill('主播晚上好家人们欢迎来到直播间今天给大家带来的是', 40000),
  ];
  return fill(lines.join('\n') + '\n', size);
}

function transcript(size) {
  // the header names no anchor, so every line is read
  const header = '2026-03-14 晚场直播逐字稿 店铺：山岚户外旗舰店 场控：阿杰\n';
  const speech = [
    '家人们晚上好，欢迎来到直播间，今天主播给大家准备了福利',
    '关注主播，点点小红心，三分钟后开福袋',
    '这款冲锋衣充绒量两百克，今天专属价三百九十九',
    '主播身高一米六八，穿的是M码，宝宝们可以参考一下',
    '链接三号，库存不多了，喜欢的抓紧拍',
    '有宝宝问能不能机洗，可以的，冷水轻柔模式就行',
  ];
  let out = header;
  let s = 0;
  while (out.length < size) {
    const line = speech[s % speech.length];
    out += `${String(Math.floor(s / 60) % 100).padStart(2, '0')}:${String(s % 60).padStart(2, '0')} ${line}\n`;
    s++;
  }
  return out.slice(0, size);
}

const measure = (text) => timeRuns(() => detectSessionMeta(text), { runs: 15 });

const f = (x) => x.toFixed(2);
const results = {};
for (const [label, text] of [
  ['hostile lines', hostile(SIZE)],
  ['hostile lines, twice the length', hostile(2 * SIZE)],
  ['real transcript', transcript(SIZE)],
]) {
  const r = measure(text);
  results[label] = r;
  console.log(`anchor reader, ${label} (${text.length} chars): median ${f(r.median)} ms, worst ${f(r.worst)} ms per read`);
}
const one = results['hostile lines'].median;
const two = results['hostile lines, twice the length'].median;
console.log(`anchor reader: twice the hostile text takes ${f(two / one)}x as long`);
let rc = 0;
if (two > 3 * one || one > BUDGET_MS) {
  console.error(`anchor reader over its budget on hostile lines (${BUDGET_MS} ms a MiB, and linear in the length)`);
  rc = 1;
}
process.exit(rc);

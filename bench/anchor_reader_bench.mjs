// The broadcast header reader (web/core/session_meta.js detectSessionMeta) in Node, on 1 MiB
// (1,048,576 characters) of each shape of text it is given, against a floor measured in the same
// run: the same text split into lines and each line searched once for the label "主播".
// The shapes and their texts are those of bench/lib/anchor_shapes.mjs. The bench first checks that
// the reader gives each text's anchor and shop, so a reader that stops early, or names a line of
// speech, cannot pass on a short figure.
// Each shape is read again at 2 MiB twice over: once with its lines twice as long, once with twice
// as many lines, so that a reader slow in a line's length and one slow in the number of lines
// both show.
// A shape's three texts and their floors are timed in turns, five rounds of 5 reads after 2 warm-up
// reads each, each read a text of its own (the text and one more line, so that the reader's memo of
// the last texts it read answers none of them); a text's median is the lowest of its rounds', so
// that a moment the machine is busy elsewhere weighs on no one text. Prints, for each text, its size, that median, the worst read,
// the floor (at least 5 ms a MiB) and the median's ratio to it, and for the 2 MiB texts their ratio
// to the 1 MiB one. Exits non-zero when a text's names are wrong, a 1 MiB text takes over 16 times its
// floor, or a 2 MiB text over 3 times its 1 MiB one. Before a shape is timed it is read once in
// texts of twice as many lines each time, from 32 KiB to 2 MiB, and any read over its cap (1 s a
// MiB, at least 100 ms) ends the shape, so that a reader quadratic in the number of lines fails in
// seconds rather than running for hours.
//   node bench/anchor_reader_bench.mjs
import { detectSessionMeta } from '../web/core/session_meta.js';
import { SHAPES, ANCHOR, STORE, SIZE, text } from './lib/anchor_shapes.mjs';
import { timeRuns } from './lib/options.mjs';

const FLOOR_MS_PER_MIB = 5;
const MAX_OVER_FLOOR = 16;
const MAX_GROWTH = 3;
// the most one read of a text may take, for its size
const CAP_MS_PER_MIB = 1000;
const CAP_MIN_MS = 100;
const f = (x) => x.toFixed(2);

// The floor: the text split into lines, each searched once for the label. Its answers are summed
// into `sink` so that nothing is optimised away.
let sink = 0;
const scan = (t) => {
  for (const line of t.split(/\r\n|\r|\n/)) sink += line.indexOf('主播');
};

// The most one read of a text of `chars` characters may take.
const capOf = (chars) => Math.max(CAP_MIN_MS, (CAP_MS_PER_MIB * chars) / SIZE);
class OverCap extends Error {}

// The median and the worst time of `runs` reads in milliseconds, after `warm` reads that are not
// counted, each of a text of its own: `base` and one more line, so that the reader's memo of the last
// texts it read answers none of them. Each text is made whole before the clock starts. A read over
// its cap throws OverCap.
let serial = 0;
function timeReads(base, { warm, runs }) {
  const times = [];
  for (let i = 0; i < warm + runs; i++) {
    const t = `${base}${serial++}\n`;
    sink += t.indexOf('\u0001');
    const t0 = performance.now();
    detectSessionMeta(t);
    const t1 = performance.now();
    if (t1 - t0 > capOf(t.length)) {
      throw new OverCap(`one read of ${t.length} chars took ${f(t1 - t0)} ms, over its cap of ${f(capOf(t.length))} ms (slower than linear?); not timed further`);
    }
    if (i >= warm) times.push(t1 - t0);
  }
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], worst: times[times.length - 1] };
}

// A shape's three texts are timed in turns, ROUNDS rounds of `timeRuns` each, and each keeps the
// lowest median of its rounds and the worst read of all: a moment the machine is busy elsewhere
// then weighs on no one text of the three.
const ROUNDS = 5;
function timeInTurns(texts) {
  const out = texts.map(() => ({ median: Infinity, worst: 0, floor: Infinity }));
  for (let round = 0; round < ROUNDS; round++) {
    texts.forEach((t, i) => {
      const r = timeReads(t, { warm: 2, runs: 5 });
      const base = timeRuns(() => scan(t), { warm: 2, runs: 5 });
      out[i].median = Math.min(out[i].median, r.median);
      out[i].worst = Math.max(out[i].worst, r.worst);
      out[i].floor = Math.min(out[i].floor, base.median);
    });
  }
  return out.map((r, i) => ({ ...r, floor: Math.max(r.floor, (FLOOR_MS_PER_MIB * texts[i].length) / SIZE) }));
}

// Times a shape's texts and puts what is wrong into `failures`; throws OverCap when a read is over
// its cap.
const failures = [];
function timeShape(shape) {
  // first in texts of twice as many lines each time, from 32 KiB to 2 MiB, one read each
  for (let size = 32 * 1024; size <= 2 * SIZE; size *= 2) timeReads(text(shape, shape.width, size), { warm: 0, runs: 1 });
  const variants = [
    ['', shape.width, SIZE],
    [', lines twice as long', 2 * shape.width, 2 * SIZE],
    [', twice the lines', shape.width, 2 * SIZE],
  ].map(([label, width, size]) => ({ name: shape.name + label, text: text(shape, width, size) }));
  const want = { anchor: shape.anchor ?? ANCHOR, store: shape.store ?? STORE };
  for (const { name, text: t } of variants) {
    const meta = detectSessionMeta(t);
    if (meta.anchor !== want.anchor || meta.store !== want.store) {
      failures.push(`${name}: names anchor "${meta.anchor}" and shop "${meta.store}", not ${want.anchor} and ${want.store}`);
    }
  }
  const times = timeInTurns(variants.map((v) => v.text));
  const one = times[0].median;
  variants.forEach(({ name, text: t }, i) => {
    const r = times[i];
    const ratio = r.median / r.floor;
    let line = `anchor reader, ${name} (${t.length} chars): median ${f(r.median)} ms, worst ${f(r.worst)} ms per read, floor ${f(r.floor)} ms, ${f(ratio)}x the floor`;
    if (i === 0) {
      if (ratio > MAX_OVER_FLOOR) failures.push(`${name}: ${f(ratio)}x its floor (at most ${MAX_OVER_FLOOR}x)`);
    } else {
      // a 1 MiB read quicker than its floor is timed as the floor: a few milliseconds of garbage
      // collection then weigh on no growth
      const growth = r.median / Math.max(one, times[0].floor);
      line += `, ${f(growth)}x the 1 MiB text`;
      if (growth > MAX_GROWTH) failures.push(`${name}: ${f(growth)}x the 1 MiB text (at most ${MAX_GROWTH}x)`);
    }
    console.log(line);
  });
}

for (const shape of SHAPES) {
  try {
    timeShape(shape);
  } catch (e) {
    if (!(e instanceof OverCap)) throw e;
    failures.push(`${shape.name}: ${e.message}`);
    console.log(`anchor reader, ${shape.name}: ${e.message}`);
  }
}
for (const failure of failures) console.error(`anchor reader over its budget or misreading: ${failure}`);
process.exit(failures.length || !Number.isFinite(sink) ? 1 : 0);

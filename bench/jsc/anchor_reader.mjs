// The broadcast header reader (web/core/session_meta.js detectSessionMeta) in JavaScriptCore, the
// engine of the desktop window, where the same code can run several times slower than in Node: each
// shape of bench/lib/anchor_shapes.mjs in a text of about 70,000 characters (a three-hour
// transcript), read 5 times, each read a text of its own (one more line at its end, so that the
// reader's memo of its last texts answers none of them). Prints, for each shape, the lowest of its
// reads and that time per MiB; throws (the runner exits non-zero) when a shape's names are wrong or
// its lowest read passes 50 ms.
//   ../shared/jsc/run bench/jsc/anchor_reader.mjs   (from the project's root; or node bench/anchor_reader_jsc.mjs)
import { detectSessionMeta } from '../../web/core/session_meta.js';
import { SHAPES, ANCHOR, STORE, SIZE, text } from '../lib/anchor_shapes.mjs';

const CHARS = 70000;
const READS = 5;
const BUDGET_MS = 50;

const out = typeof print === 'function' ? print : console.log;
const failures = [];
let serial = 0;
for (const shape of SHAPES) {
  const base = text(shape, shape.width, CHARS);
  const want = { anchor: shape.anchor ?? ANCHOR, store: shape.store ?? STORE };
  let lowest = Infinity;
  for (let r = 0; r < READS; r++) {
    const t = `${base}${serial++}\n`;
    const t0 = Date.now();
    const meta = detectSessionMeta(t);
    lowest = Math.min(lowest, Date.now() - t0);
    if (meta.anchor !== want.anchor || meta.store !== want.store) {
      failures.push(`${shape.name}: names anchor "${meta.anchor}" and shop "${meta.store}", not ${want.anchor} and ${want.store}`);
      break;
    }
  }
  const perMiB = (lowest * SIZE) / base.length;
  out(`anchor reader in JavaScriptCore, ${shape.name} (${base.length} chars): lowest of ${READS} reads ${lowest} ms (${Math.round(perMiB)} ms per MiB), budget ${BUDGET_MS} ms`);
  if (lowest > BUDGET_MS) failures.push(`${shape.name}: ${lowest} ms (at most ${BUDGET_MS} ms)`);
}
if (failures.length) throw new Error(`anchor reader over its budget or misreading: ${failures.join('; ')}`);

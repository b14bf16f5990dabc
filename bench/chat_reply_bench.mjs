// Long chat replies in the answer card, in headless Chromium, with Chromium's long-task observer
// noting every main-thread task over 50 ms until three frames after the card is complete:
//   - a whole 840 KB reply that arrives in one piece (the whole-reply route), drawn over frames;
//   - the same text set as the deep loop's final reply;
//   - a 1 MB reply streamed in pieces of 2,000 characters, one piece per frame, then its final text;
//   - a reply with lines of 40,000 blanks, streamed in two pieces, then cleaned.
// Prints, per case over `--rounds N` runs (3 by default), the time until the card was complete, the
// frames it took and the longest task; exits non-zero when the median of a case's longest task is
// over 50 ms.
//   node bench/chat_reply_bench.mjs [--rounds N]
import { loadavg } from 'node:os';
import { openMountedPage } from './lib/page.mjs';
import { longReply } from '../tests/web/lib/long_reply.mjs';
import { BUDGET_MS, arg, median } from './lib/options.mjs';

const ROUNDS = Number(arg('--rounds', 3));
const f = (x) => x.toFixed(1);

const texts = {
  whole: longReply(840 * 1024),
  streamed: longReply(1024 * 1024),
  blanks: `开头${' '.repeat(40000)}结尾  \n${' \t'.repeat(20000)}\n下一行[打开:成片]${' '.repeat(40000)}`,
};

const { page, close } = await openMountedPage();
let rc = 0;
try {
  await page.evaluate(async (fx) => {
    const { appendReplyCard, createCardStream, setCardBody } = await import('/web/chat/view.js');
    const { parseMarkers } = await import('/web/chat/markers.js');
    document.body.classList.remove('session-empty');
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const cases = {
      async whole(stream) {
        stream.onContent(fx.whole);
        return fx.whole;
      },
      async replace(stream) {
        stream.setContent(fx.whole);
        return fx.whole;
      },
      async streamed(stream) {
        for (let at = 0; at < fx.streamed.length; at += 2000) {
          stream.onContent(fx.streamed.slice(at, at + 2000));
          await new Promise((r) => requestAnimationFrame(r));
        }
        return fx.streamed;
      },
      async blanks(stream) {
        stream.onContent(fx.blanks.slice(0, 30000));
        stream.onContent(fx.blanks.slice(30000));
        return fx.blanks;
      },
    };
    window.__replyOnce = async (name) => {
      for (const card of document.querySelectorAll('#chatBody .msg.report')) card.remove();
      await frame();
      const long = [];
      const watch = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
      watch.observe({ type: 'longtask' });
      let frames = 0;
      let counting = true;
      const count = () => {
        if (!counting) return;
        frames += 1;
        requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
      const t0 = performance.now();
      const card = appendReplyCard();
      const stream = createCardStream(card);
      const text = await cases[name](stream);
      await stream.finish();
      setCardBody(card, parseMarkers(text).clean);
      const took = performance.now() - t0;
      counting = false;
      for (let i = 0; i < 3; i++) await frame();
      await new Promise((r) => setTimeout(r, 50));
      watch.disconnect();
      return { took, frames, long, blocks: card.reportBody.childElementCount };
    };
  }, texts);

  console.log(`load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  for (const name of ['whole', 'replace', 'streamed', 'blanks']) {
    const runs = [];
    for (let i = 0; i < ROUNDS; i++) runs.push(await page.evaluate((n) => window.__replyOnce(n), name));
    const longest = runs.map((r) => Math.max(0, ...r.long));
    console.log(
      `${name}: ${runs.at(-1).blocks} blocks; complete after median ${f(median(runs.map((r) => r.took)))} ms in ` +
        `${median(runs.map((r) => r.frames))} frames; tasks over ${BUDGET_MS} ms per run ${runs.map((r) => r.long.length).join('/')}; ` +
        `longest median ${f(median(longest))} ms, worst ${f(Math.max(...longest))} ms`,
    );
    if (median(longest) > BUDGET_MS) {
      console.error(`${name}: a main-thread task over ${BUDGET_MS} ms in most runs`);
      rc = 1;
    }
  }
} finally {
  await close();
}
process.exit(rc);

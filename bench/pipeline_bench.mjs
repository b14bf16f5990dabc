// The pipeline's synchronous work at everyday sizes, in headless Chromium on the page's own
// modules: a three-hour transcript (about 60,000 characters) arriving (data gate, content hash, into
// the input box with its count), the data check of the one-click review on it and on 20,000
// characters of back-end text, parseLives over that back-end text, and the review text of a
// two-hour competitor sampling (480 samples) written into the input box. Prints the median and the
// worst of 25 runs after 3 warm-up runs; exits non-zero when a median is over 50 ms.
//   node bench/pipeline_bench.mjs
import { openMountedPage } from './lib/page.mjs';

const BUDGET_MS = 50;

const { page, close } = await openMountedPage();
let rc = 0;
try {
  const result = await page.evaluate(async () => {
    const { checkCaptureText } = await import('/web/review/evidence.js');
    const { contentHash } = await import('/web/core/hash.js');
    const { updateInputState } = await import('/web/core/input.js');
    const { parseLives } = await import('/web/pipeline/replay.js');
    const { competitorReviewText } = await import('/web/pipeline/competitor.js');
    const line = (i) => `${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')} 主播：这款外套今天直播间价 ${199 + (i % 50)} 元，库存还有 ${i % 300} 件，大家抓紧拍。\n`;
    let transcript = '';
    for (let i = 0; transcript.length < 60000; i++) transcript += line(i);
    let backend = '';
    for (let i = 0; backend.length < 20000; i++) {
      backend += `场次 ${1 + (i % 12)}-${1 + (i % 28)} ${10 + (i % 12)}:${String(i % 60).padStart(2, '0')} 成交金额 ${(i * 137) % 90000} 元 观看 ${i * 31} 人 点击率 ${i % 9}.${i % 10}%\n`;
    }
    const samples = Array.from({ length: 480 }, (_, i) => ({
      title: 't',
      viewers: `${(i % 90) / 10 + 1}万`,
      likes: i % 7 ? `${i}` : null,
      bodyLen: 1000,
      url: '',
      type: 'sample',
      ts: new Date(Date.UTC(2026, 11, 13, 12, 0, i * 15)).toISOString(),
    }));
    const box = document.getElementById('fTranscript');
    const stats = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return { median: s[s.length >> 1], worst: s[s.length - 1] };
    };
    const time = (fn) => {
      const out = [];
      for (let i = 0; i < 28; i++) {
        const t0 = performance.now();
        fn();
        const t1 = performance.now();
        if (i >= 3) out.push(t1 - t0);
        box.value = '';
      }
      return stats(out);
    };
    return {
      chars: { transcript: transcript.length, backend: backend.length },
      arrival: time(() => {
        if (checkCaptureText(transcript, 'transcript')) throw new Error('gate');
        contentHash(transcript);
        box.value = transcript;
        updateInputState();
      }),
      check: time(() => checkCaptureText(transcript.trim(), 'transcript') || checkCaptureText(backend, 'backend')),
      lives: time(() => parseLives(backend)),
      competitor: time(() => {
        box.value = competitorReviewText('山野行', samples);
        updateInputState();
      }),
    };
  });
  const f = (x) => x.toFixed(2);
  const rows = [
    [`transcript arrival (${result.chars.transcript} chars)`, result.arrival],
    [`data check (transcript + ${result.chars.backend} back-end chars)`, result.check],
    ['parseLives over the back-end text', result.lives],
    ['competitor review text (480 samples)', result.competitor],
  ];
  for (const [label, s] of rows) {
    console.log(`${label}: median ${f(s.median)} ms, worst ${f(s.worst)} ms`);
    if (s.median > BUDGET_MS) {
      console.error(`${label} over its ${BUDGET_MS} ms budget`);
      rc = 1;
    }
  }
} finally {
  await close();
}
process.exit(rc);

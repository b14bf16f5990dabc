// Generated transcripts and model replies for the clip selection and naming tests and benchmark.

// A deterministic pseudo-random sequence.
export function rng(seed = 7) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const WORDS = '这件软壳防风防泼水面料很轻袖口有调节扣下摆可以收紧上身不闷汗我们实测过克罗值数据都在详情页里姐妹们可以放心拍';

// A transcript of `seconds` seconds: a segment every 3–7 s with 10–60 characters of text.
export function makeTranscript(seconds = 3 * 3600, seed = 7) {
  const r = rng(seed);
  const segs = [];
  let t = 0.4;
  while (t < seconds) {
    const dur = 2.5 + r() * 4;
    const len = 10 + Math.floor(r() * 50);
    let text = '';
    for (let i = 0; i < len; i++) text += WORDS[Math.floor(r() * WORDS.length)];
    segs.push({ start: +t.toFixed(2), end: +(t + dur).toFixed(2), text });
    t += dur + 0.05 + r() * 0.6;
  }
  return segs;
}

// `n` model candidates spread over a transcript, some overlapping, some with bad times.
export function makeCandidates(transcript, n = 300, seed = 11) {
  const r = rng(seed);
  const end = transcript[transcript.length - 1].end;
  const out = [];
  for (let i = 0; i < n; i++) {
    const a = r() * (end - 120);
    const len = 20 + r() * 90;
    out.push({
      topic: `选题${i}`,
      title: `标题${i}`,
      in: +a.toFixed(1),
      out: +(a + len).toFixed(1),
      score: 1 + Math.floor(r() * 10),
      reason: '证据充分',
      keywords: ['克罗值', '防泼水'],
    });
  }
  return out;
}

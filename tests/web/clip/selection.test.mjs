import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  splitTranscriptWindows,
  transcriptBudget,
  detectTimeout,
  splitWindowHalves,
  extractCandidates,
  mergeCandidates,
  normalizeCandidate,
  classifyModelFailure,
  detectFailureText,
  cutTimelineToWindow,
  silenceNoteText,
  buildSelectionPrompt,
  pathHash,
  visionCacheName,
  costNoteText,
  mmss,
} from '../../../web/clip/selection.js';
import { makeTranscript } from './fixtures.mjs';

const cost = (segs) => segs.reduce((a, s) => a + s.text.length + 10, 0);

test('a three-hour transcript is cut into overlapping windows within the limits', () => {
  const transcript = makeTranscript(3 * 3600);
  const windows = splitTranscriptWindows(transcript);
  assert.ok(windows.length >= 5, `windows: ${windows.length}`);
  for (const [i, w] of windows.entries()) {
    assert.ok(cost(w.segs) <= 14000, `window ${i} cost ${cost(w.segs)}`);
    assert.ok(w.end - w.start <= 2400, `window ${i} span ${w.end - w.start}`);
    assert.equal(w.start, w.segs[0].start);
    assert.equal(w.end, w.segs.at(-1).end);
    if (i > 0) {
      const prev = windows[i - 1];
      // the next window begins within the last 45 s of the previous one, and never before its second segment
      assert.ok(w.start >= prev.end - 45, `overlap of window ${i}: ${prev.end - w.start}`);
      assert.ok(w.start < prev.end, `window ${i} does not overlap`);
      assert.ok(w.start > prev.segs[0].start);
    }
  }
  // every segment is in some window, in order
  const seen = new Set(windows.flatMap((w) => w.segs));
  assert.equal(seen.size, transcript.length);
  assert.equal(windows.at(-1).segs.at(-1), transcript.at(-1));
});

test('windows: span limit, a short tail joins, segments without a start are left out', () => {
  // sparse speech: the span limit cuts first
  const sparse = Array.from({ length: 200 }, (_, i) => ({ start: i * 30, end: i * 30 + 2, text: '嗯' }));
  for (const w of splitTranscriptWindows(sparse).slice(0, -1)) assert.ok(w.end - w.start <= 2400);

  // a window filled by cost, then a tail of 20 short segments (far below 3,500 and 600 s): one window
  const full = Array.from({ length: 140 }, (_, i) => ({ start: i * 5, end: i * 5 + 4, text: 'x'.repeat(90) }));
  const tail = Array.from({ length: 20 }, (_, i) => ({ start: 700 + i * 5, end: 704 + i * 5, text: 'y'.repeat(20) }));
  const joined = splitTranscriptWindows([...full, ...tail]);
  assert.equal(joined.length, 1);
  assert.equal(joined[0].segs.length, 160);
  // a longer tail gets its own window
  const longTail = Array.from({ length: 60 }, (_, i) => ({ start: 700 + i * 5, end: 704 + i * 5, text: 'y'.repeat(90) }));
  assert.equal(splitTranscriptWindows([...full, ...longTail]).length, 2);

  const odd = splitTranscriptWindows([{ start: NaN, end: 1, text: 'a' }, { start: 2, end: 1, text: 'b' }, { text: 'c' }]);
  assert.deepEqual(odd, [{ start: 2, end: 2, segs: [{ start: 2, end: 1, text: 'b' }] }]);
  assert.deepEqual(splitTranscriptWindows([]), []);
});

test('budgets, time limits and halves', () => {
  assert.deepEqual(transcriptBudget([{ start: 0, end: 3 * 3600, text: '' }]), { minutes: 180, lo: 0, hi: 18 });
  assert.equal(transcriptBudget([{ start: 0, end: 300, text: '' }]).hi, 2);
  assert.equal(transcriptBudget([{ start: 0, end: 5 * 3600, text: '' }]).hi, 20);
  for (const [len, sec] of [
    [0, 300],
    [6000, 390],
    [14000 * 1.2, 570],
    [100000, 900],
  ]) {
    assert.equal(detectTimeout(len), sec, `length ${len}`);
  }
  const win = { start: 0, end: 40, segs: [10, 10, 10, 70].map((n, i) => ({ start: i * 10, end: i * 10 + 9, text: 'x'.repeat(n) })) };
  const [a, b] = splitWindowHalves(win);
  assert.equal(a.segs.length, 3);
  assert.equal(b.segs.length, 1);
  assert.equal(b.start, 30);
  assert.equal(b.end, 39);
  // one heavy first segment still leaves the last one to the second half
  const heavy = { segs: [{ start: 0, end: 1, text: 'x'.repeat(500) }, { start: 1, end: 2, text: 'y' }] };
  assert.deepEqual(splitWindowHalves(heavy).map((h) => h.segs.length), [1, 1]);
  assert.equal(splitWindowHalves({ segs: [{ start: 0, end: 1, text: '' }] }), null);
});

test('extractCandidates reads prose, fences and several objects', () => {
  const one = '{"candidates":[{"in":1,"out":5}]}';
  const cases = [
    ['plain', one, [{ in: 1, out: 5 }]],
    ['prose around', `好的，以下是候选：\n\`\`\`json\n${one}\n\`\`\`\n希望有用`, [{ in: 1, out: 5 }]],
    ['empty list', '{"candidates":[]}', []],
    ['two objects, last complete wins', `{"candidates":[{"in":1,"out":2}]} 修正版：{"candidates":[{"in":3,"out":9}]}`, [{ in: 3, out: 9 }]],
    ['a truncated object after a good one', `{"candidates":[{"in":1,"out":2}]}\n{"candidates":[{"in":3`, [{ in: 1, out: 2 }]],
    ['braces inside strings', '说明 {"candidates":[{"in":1,"out":2,"reason":"用了 } 和 \\" 符号"}]} 结束 {', [{ in: 1, out: 2, reason: '用了 } 和 " 符号' }]],
    ['no candidates key', '{"items":[]}', null],
    ['no braces', '没有合适片段', null],
    ['candidates not a list', '{"candidates":"none"}', null],
    ['nothing', '', null],
  ];
  for (const [name, reply, want] of cases) assert.deepEqual(extractCandidates(reply), want, name);
});

test('mergeCandidates keeps the best of overlapping items and sorts by time', () => {
  const items = [
    { id: 'a', in: 0, out: 10, score: 5 },
    { id: 'b', in: 4, out: 12, score: 8 }, // overlaps a by 6 of a's 10: a goes
    { id: 'c', in: 11, out: 30, score: 7 }, // overlaps b by 1 (< half of 8): stays
    { id: 'd', in: 40, out: 50 }, // no score counts 0
    { id: 'e', in: 40, out: 50, score: 0 }, // equal score keeps order: d first
    { id: 'bad1', in: 5, out: 5, score: 10 },
    { id: 'bad2', in: 'x', out: 9, score: 10 },
  ];
  assert.deepEqual(mergeCandidates([items.slice(0, 3), items.slice(3)]).map((c) => c.id), ['b', 'c', 'd']);
  assert.deepEqual(mergeCandidates([items], 2).map((c) => c.id), ['b', 'c']);
  const many = Array.from({ length: 40 }, (_, i) => ({ in: i * 10, out: i * 10 + 5, score: 5 }));
  assert.equal(mergeCandidates([many]).length, 20);
});

test('normalizeCandidate snaps, clamps and drops', () => {
  const transcript = [
    { start: 0, end: 4, text: '一' },
    { start: 4.2, end: 9, text: '二' },
    { start: 9.5, end: 15, text: '三' },
    { start: 15.2, end: 19.6, text: '四' },
  ];
  const ctx = { transcript, mediaDur: 20 };
  const cases = [
    ['snapped to the nearest sentence bounds', { in: 3.1, out: 10 }, [4, 9.5]],
    ['snapped within 3 s', { in: 0.5, out: 12.2 }, [0, 9.5]],
    ['out clamped to the media', { in: 15.5, out: 26 }, [15.2, 19.6]],
    ['snapping that collapses it falls back to the raw pair', { in: 4.3, out: 5.4 }, [4.3, 5.4]],
    ['numeric texts accepted', { in: '4.15', out: '9.2' }, [4.2, 9]],
    ['in within 0.8 s of the end', { in: 19.3, out: 25 }, null],
    ['shorter than 0.8 s', { in: 2, out: 2.7 }, null],
    ['negative in', { in: -1, out: 5 }, null],
    ['not a number', { in: 'a', out: 5 }, null],
    ['0.9 s before the end is still a clip', { in: 19.1, out: 30 }, [19.1, 20]],
  ];
  for (const [name, item, want] of cases) {
    const c = normalizeCandidate(item, 3, ctx);
    assert.deepEqual(c && [c.in, c.out], want, name);
  }
  const far = normalizeCandidate({ in: 1.2, out: 30 }, 1, { transcript, mediaDur: 0 });
  assert.deepEqual([far.in, far.out], [0, 30], 'a time far from any bound stays');
  const c = normalizeCandidate(
    { in: 4, out: 15, topic: '  ', title: 'T'.repeat(40), score: 0, reason: 'R'.repeat(200), keywords: ['甲', '', 3, 'K'.repeat(12), 'a', 'b', 'c', 'd', 'e'] },
    7,
    { transcript, mediaDur: 0 },
  );
  assert.equal(c.id, 'c7');
  assert.equal(c.topic, '选题');
  assert.equal(c.title.length, 28);
  assert.equal(c.score, 5);
  assert.equal(c.reason.length, 120);
  assert.deepEqual(c.keywords, ['甲', '3', 'KKKKKKKK', 'a', 'b', 'c']);
  assert.deepEqual(c.captions.map((s) => s.text), ['二', '三']);
  assert.equal(c.adopted, false);
  for (const [score, want] of [[42, 10], [-3, 1], ['7', 7], [null, 5]]) {
    assert.equal(normalizeCandidate({ in: 4, out: 15, score }, 1, ctx).score, want);
  }
});

test('failures are classified and worded', () => {
  const kinds = [
    ['接口返回 HTTP 402 Payment Required: {}', 'quota'],
    ['平台免费额度已用完。去设置里…', 'quota'],
    ['接口返回 HTTP 401 Unauthorized: bad key', 'auth'],
    ['接口返回 HTTP 429 Too Many Requests', 'rate'],
    ['接口 600 秒都没返回。', 'timeout'],
    ['模型接口超时了。点「重试」一般能过', 'timeout'],
    ['接口返回 HTTP 503 Service Unavailable', 'server'],
    ['接口返回 HTTP 400 Bad Request', 'http'],
    ['接口流中断: reset', 'stream'],
    ['AI 挑片中途断开了，稍后重试一般能过。', 'stream'],
    ['连不上模型服务，请检查网络后重试。', 'network'],
    ['EMPTY_CONTENT：模型只输出了思考过程', 'empty'],
    ['AI 没给出可用的候选', 'bad_output'],
    ['something odd', 'other'],
  ];
  for (const [text, kind] of kinds) assert.equal(classifyModelFailure(text), kind, text);
  assert.equal(
    detectFailureText('timeout', '', { degraded: true }),
    'AI 挑片没成：模型接口超时（已自动缩小范围/改纯文字重跑过）——素材越长越容易超时。点「再试一次」再给它一次机会；反复超时就换更短的素材、换个时段，或把「推理兼容」设为「强制关」。',
  );
  assert.equal(
    detectFailureText('quota', 'x'),
    '平台免费额度已用完——去「设置」配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。',
  );
  assert.equal(detectFailureText('rate', '', { retried: true }), 'AI 挑片没成：模型服务限流了（429）（已自动重试）——请求太频繁或并发超限，稍等一两分钟再点「再试一次」。');
  assert.equal(detectFailureText('http', 'HTTP 400'), 'AI 挑片没成：模型服务不接受这次请求（HTTP 4xx）——请检查设置里的模型名/接口地址。（HTTP 400）');
  assert.equal(detectFailureText('other', ''), 'AI 挑片没成——服务偶尔不稳定。点「再试一次」一般就能过；反复不行的话稍后再试。');
  assert.equal(detectFailureText('other', 'z'.repeat(300)).includes('z'.repeat(121)), false);
});

test('prompt pieces: vision cut, silence note, window note, cache names, cost note', () => {
  const md = ['# 画面', '[10s] 开场', '[1:05] 展示袖口', '[2:30-2:40] 换衣', '[900s] 远处', '无时间的说明'].join('\n');
  assert.equal(cutTimelineToWindow(md, { start: 60, end: 130 }), ['# 画面', '[1:05] 展示袖口', '[2:30-2:40] 换衣', '无时间的说明'].join('\n'));
  assert.equal(cutTimelineToWindow(md, { start: 5000, end: 6000 }), '');

  assert.equal(silenceNoteText([]), '');
  const note = silenceNoteText([{ start: 61.4, end: 75, kind: 'low' }, { start: 100, end: 130.6, kind: 'silence' }]);
  assert.equal(note, '以下是本条录屏的废时段（静音/低能量，选片尽量避开，候选起点不要落进这些区间）：\n- 1:01–1:15（低能量）\n- 1:40–2:11（静音）\n');
  assert.equal(silenceNoteText(Array.from({ length: 15 }, (_, i) => ({ start: i, end: i + 1 }))).split('\n- ').length, 11);

  const segs = [{ start: 3599.6, end: 3605, text: '你好' }];
  const prompt = buildSelectionPrompt({ notes: { knowledge: 'K\n\n', vision: 'V', silence: 'S\n' }, win: { start: 3599.6, end: 3605, segs }, k: 2, n: 3 });
  assert.equal(
    prompt,
    'K\n\n以下是画面时间线（视觉模型逐帧描述）：\nV\n\nS\n（本场较长已分段挑片：这是第 2/3 段，覆盖 60:00–60:05；只从这一段里挑，in/out 用逐字稿里的绝对秒数。）\n逐字稿（时间戳 [分:秒]）：\n[60:00] 你好',
  );
  assert.equal(mmss(59.5), '1:00');

  assert.equal(pathHash(''), '0');
  assert.equal(pathHash('ab'), (97 * 31 + 98).toString(36));
  assert.match(visionCacheName('C:\\rec\\直播 回放-2024_12.mp4', '直播 回放-2024_12.mp4'), /^[0-9a-z]+_-2024_12\.mp4$/);
  assert.match(visionCacheName('/x', ''), /_src$/);
  assert.equal(visionCacheName('/x', 'a'.repeat(30) + '.mp4').split('_')[1].length, 20);

  const long = [{ start: 0, end: 50 * 60 }];
  assert.match(costNoteText(long), /这场素材约 50 分钟/);
  assert.doesNotMatch(costNoteText([{ start: 0, end: 44 * 60 }]), /分钟/);
});

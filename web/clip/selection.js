// Clip selection, the parts that touch neither the page nor the bridge: transcript windows and
// budgets, the selection prompt and its notes, reading the model's candidates, merging the
// windows' lists, snapping and validating each candidate, and wording selection failures.

export const WINDOW_COST_LIMIT = 14000;
export const WINDOW_SPAN_LIMIT = 2400;
export const WINDOW_OVERLAP = 45;
export const TAIL_COST_LIMIT = 3500;
export const TAIL_SPAN_LIMIT = 600;
export const MIN_CLIP_SEC = 0.8;
export const SNAP_SEC = 3;
export const MAX_CANDIDATES = 30;
export const KB_NOTE_CHARS = 2000;
export const SILENCE_NOTE_ROWS = 10;

export const NO_CANDIDATES_TEXT = 'AI 没给出可用的候选';
export const ALL_DROPPED_TEXT = '候选片段时间无效或不足 0.8 秒，请重新挑一批';
export const QUOTA_LAST_ERROR = '平台免费额度已用完。去设置里配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。';
export const QUOTA_PANEL_TEXT = '平台免费额度已用完——去「设置」配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。';
export const EMPTY_PANEL_TEXT =
  '这场素材没挑出够格的切片段（现有表达不足以支持完整选题，宁缺毋滥不硬凑）。换一场录屏，或用别的场次再试。';
export const VISION_KEY_TEXT = '看画面选片要用自己的大模型 Key（设置里配智谱 zhipu 的 Key 即可；托管通道暂不支持）';
export const JSON_ONLY_NOTE = '注意：只输出 JSON，别带任何其他文字。';

// Failure kinds that end a window's attempts and the loop over windows at once.
export const FATAL_KINDS = Object.freeze(['timeout', 'quota', 'auth', 'http']);

// m:ss of a time rounded to whole seconds.
export function mmss(sec) {
  const t = Math.max(0, Math.round(Number(sec) || 0));
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`;
}

const segCost = (s) => String(s?.text ?? '').length + 10;
const segEnd = (s) => Math.max(s.start, Number.isFinite(s.end) ? s.end : s.start);

// Overlapping windows of a long transcript, each within the cost and span limits; a short tail
// joins the window before it. Segments without a finite start are left out.
export function splitTranscriptWindows(segments) {
  const segs = (Array.isArray(segments) ? segments : []).filter((s) => s && Number.isFinite(s.start));
  const n = segs.length;
  const windows = [];
  if (!n) return windows;
  // suffix cost sums make the tail test constant-time
  const suffix = new Float64Array(n + 1);
  for (let i = n - 1; i >= 0; i--) suffix[i] = suffix[i + 1] + segCost(segs[i]);
  let maxEndAfter = new Float64Array(n + 1).fill(-Infinity);
  for (let i = n - 1; i >= 0; i--) maxEndAfter[i] = Math.max(maxEndAfter[i + 1], segEnd(segs[i]));
  let i = 0;
  while (i < n) {
    const first = segs[i];
    let cost = segCost(first);
    let j = i + 1;
    while (j < n) {
      const c = cost + segCost(segs[j]);
      if (c > WINDOW_COST_LIMIT || segEnd(segs[j]) - first.start > WINDOW_SPAN_LIMIT) break;
      cost = c;
      j++;
    }
    if (j < n && suffix[j] < TAIL_COST_LIMIT && maxEndAfter[j] - segs[j].start < TAIL_SPAN_LIMIT) j = n;
    const last = segs[j - 1];
    windows.push({ start: first.start, end: segEnd(last), segs: segs.slice(i, j) });
    if (j >= n) break;
    const from = segEnd(last) - WINDOW_OVERLAP;
    let next = i + 1;
    while (next < j && segs[next].start < from) next++;
    i = next;
  }
  return windows;
}

// How many candidates to ask for: hi = min(20, max(2, ceil(minutes / 10))).
export function budgetFor(minutes) {
  const m = Number.isFinite(minutes) && minutes > 0 ? minutes : 0;
  return { minutes: m, lo: 0, hi: Math.min(20, Math.max(2, Math.ceil(m / 10))) };
}

export function transcriptBudget(segments) {
  let end = 0;
  for (const s of Array.isArray(segments) ? segments : []) {
    if (s && Number.isFinite(s.end) && s.end > end) end = s.end;
  }
  return budgetFor(end / 60);
}

export function windowBudget(win) {
  return budgetFor((win.end - win.start) / 60);
}

// The model's time limit for a prompt of this length: 300 s plus a second per 60 characters, on
// a 30-second grid, within 300 and 900.
export function detectTimeout(promptLength) {
  const raw = 300 + Math.round((Number(promptLength) || 0) / 60);
  return Math.min(900, Math.max(300, Math.round(raw / 30) * 30));
}

// Where a window splits in two when it timed out: the first half takes segments while their
// running cost stays within half the window's, at least one and never the last. Null for a window
// of fewer than two segments.
export function splitWindowHalves(win) {
  const segs = win.segs;
  if (!Array.isArray(segs) || segs.length < 2) return null;
  const total = segs.reduce((a, s) => a + segCost(s), 0);
  let k = 0;
  let run = 0;
  while (k < segs.length - 1 && run + segCost(segs[k]) <= total / 2) {
    run += segCost(segs[k]);
    k++;
  }
  k = Math.min(Math.max(k, 1), segs.length - 1);
  const half = (part) => ({ start: part[0].start, end: segEnd(part[part.length - 1]), segs: part });
  return [half(segs.slice(0, k)), half(segs.slice(k))];
}

// --- prompts ---

export function selectionPrompt(hi) {
  return [
    '你是抖音电商直播切片的选题编辑。给你一场直播的带时间戳逐字稿，按知识基座里的判据挑出适合独立观看的竖屏切片候选段。只输出一个 JSON 对象，不要任何解释文字。格式：',
    '{"candidates":[{"topic":"选题（如 证据说服·克罗值）","title":"切片标题（<=20字，钩子式，不用#）","in":起始秒,"out":结束秒,"score":1到10的判据分,"reason":"为何选它（引用判据）","keywords":["字幕里要标黄的关键词"]}]}',
    `硬规则：最多挑 ${hi} 条；没有合适片段就返回空数组，不凑数；片段必须是逐字稿里真实连续的讲话（不得拼凑）；判断受众、购买理由及原片证据是否足够明确，不要求固定元素数量；in/out 吸附到逐字稿段落边界；同一内容只选一次；主播自测数字在 title 里不得写成客观事实。`,
  ].join('\n');
}

export function knowledgeNote(kbText) {
  const kb = String(kbText ?? '');
  if (!kb) return '';
  return (
    '商家商品资料（商家提供，供选段与起标题参考；只能用资料里和逐字稿里真实出现的卖点，不得编造资料里没有的卖点；两者冲突时以逐字稿为准）：\n' +
    kb.slice(0, KB_NOTE_CHARS) +
    '\n\n'
  );
}

// The silence note from the sidecar's silence list (nothing for an empty list).
export function silenceNoteText(segments) {
  const rows = (Array.isArray(segments) ? segments : []).filter(
    (s) => s && Number.isFinite(Number(s.start)) && Number.isFinite(Number(s.end)),
  );
  if (!rows.length) return '';
  const lines = rows
    .slice(0, SILENCE_NOTE_ROWS)
    .map((s) => `- ${mmss(s.start)}–${mmss(s.end)}（${s.kind === 'low' ? '低能量' : '静音'}）`);
  return `以下是本条录屏的废时段（静音/低能量，选片尽量避开，候选起点不要落进这些区间）：\n${lines.join('\n')}\n`;
}

const TIMED_SECONDS = /^\[(\d+)s\]/;
const TIMED_MMSS = /^\[(\d+):(\d{2})[-\]]/;

// The vision timeline cut to a window (with 30 s on either side): timed lines outside it go,
// other lines stay; nothing when no timed line is left.
export function cutTimelineToWindow(timeline, win) {
  const lo = win.start - 30;
  const hi = win.end + 30;
  const kept = [];
  let timed = 0;
  for (const line of String(timeline ?? '').split('\n')) {
    let m;
    let t = null;
    if ((m = TIMED_SECONDS.exec(line))) t = Number(m[1]);
    else if ((m = TIMED_MMSS.exec(line))) t = Number(m[1]) * 60 + Number(m[2]);
    if (t !== null) {
      if (t < lo || t > hi) continue;
      timed++;
    }
    kept.push(line);
  }
  return timed ? kept.join('\n') : '';
}

// The user text of one selection call.
//   notes: {knowledge, vision (already cut to the window), silence}
//   win, k, n: the window and its position (n > 1 means a multi-window run)
//   transcript: the whole transcript (used when n is 1)
export function buildSelectionPrompt({ notes = {}, win, k = 1, n = 1, transcript = [] }) {
  let text = notes.knowledge || '';
  if (notes.vision) text += `以下是画面时间线（视觉模型逐帧描述）：\n${notes.vision}\n\n`;
  text += notes.silence || '';
  if (n > 1) {
    text += `（本场较长已分段挑片：这是第 ${k}/${n} 段，覆盖 ${mmss(win.start)}–${mmss(win.end)}；只从这一段里挑，in/out 用逐字稿里的绝对秒数。）\n`;
  }
  const segs = n > 1 ? win.segs : transcript;
  const lines = [];
  for (const s of segs) lines.push(`[${mmss(s.start)}] ${s.text ?? ''}`);
  return `${text}逐字稿（时间戳 [分:秒]）：\n${lines.join('\n')}`;
}

// --- reading the reply ---

function matchingBrace(s, start) {
  let depth = 0;
  let inString = false;
  for (let i = start; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (inString) {
      if (c === 92) i++;
      else if (c === 34) inString = false;
    } else if (c === 34) inString = true;
    else if (c === 123) depth++;
    else if (c === 125 && --depth === 0) return i;
  }
  return -1;
}

const candidatesOf = (text) => {
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && Array.isArray(v.candidates) ? v.candidates : null;
  } catch {
    return null;
  }
};

// The candidates array of a reply: the whole slice from the first "{" to the last "}", else the
// last complete object (searched from the last "{" backwards) that holds one. Null when none.
export function extractCandidates(reply) {
  const s = String(reply ?? '');
  const first = s.indexOf('{');
  const last = s.lastIndexOf('}');
  if (first < 0 || last < first) return null;
  const whole = candidatesOf(s.slice(first, last + 1));
  if (whole) return whole;
  for (let i = s.lastIndexOf('{'); i >= 0; i = i > 0 ? s.lastIndexOf('{', i - 1) : -1) {
    const end = matchingBrace(s, i);
    if (end < 0) continue;
    const slice = s.slice(i, end + 1);
    if (!slice.includes('"candidates"')) continue;
    const found = candidatesOf(slice);
    if (found) return found;
  }
  return null;
}

const num = (v) => (typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN);

// The windows' candidates as one list: highest score first, an item skipped when it overlaps a
// taken one by at least half the shorter of the two, at most cap (20 without one); sorted by in.
export function mergeCandidates(lists, cap) {
  const limit = Number.isFinite(cap) && cap > 0 ? cap : 20;
  const items = [];
  for (const list of Array.isArray(lists) ? lists : []) {
    for (const c of Array.isArray(list) ? list : []) {
      if (!c || typeof c !== 'object') continue;
      const a = num(c.in);
      const b = num(c.out);
      if (Number.isFinite(a) && Number.isFinite(b) && b > a) items.push({ c, a, b, score: Number(num(c.score)) || 0, k: items.length });
    }
  }
  items.sort((x, y) => y.score - x.score || x.k - y.k);
  const taken = [];
  for (const it of items) {
    if (taken.length >= limit) break;
    const len = it.b - it.a;
    let clash = false;
    for (const t of taken) {
      const ov = Math.min(it.b, t.b) - Math.max(it.a, t.a);
      if (ov > 0 && ov >= 0.5 * Math.min(len, t.b - t.a)) {
        clash = true;
        break;
      }
    }
    if (!clash) taken.push(it);
  }
  taken.sort((x, y) => x.a - y.a || x.k - y.k);
  return taken.map((t) => t.c);
}

// Sorted segment boundaries (every start and end) of a transcript, for snapping.
export function segmentBounds(transcript) {
  const out = [];
  for (const s of Array.isArray(transcript) ? transcript : []) {
    if (!s) continue;
    if (Number.isFinite(s.start)) out.push(s.start);
    if (Number.isFinite(s.end)) out.push(s.end);
  }
  return Float64Array.from(out).sort();
}

// The nearest boundary when it is at most `within` away, else max(0, x).
export function snapTo(bounds, x, within = SNAP_SEC) {
  let lo = 0;
  let hi = bounds.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (bounds[mid] < x) lo = mid + 1;
    else hi = mid;
  }
  let best = null;
  for (const k of [lo - 1, lo]) {
    if (k < 0 || k >= bounds.length) continue;
    const d = Math.abs(bounds[k] - x);
    if (d <= within && (best === null || d < Math.abs(best - x))) best = bounds[k];
  }
  return best === null ? Math.max(0, x) : best;
}

const cut = (v, n) => String(v ?? '').trim().slice(0, n);

// The transcript segments inside [a − 0.01, b + 0.01].
export function captionsIn(transcript, a, b) {
  const out = [];
  for (const s of Array.isArray(transcript) ? transcript : []) {
    if (s && s.start >= a - 0.01 && s.end <= b + 0.01) out.push(s);
  }
  return out;
}

// A candidate of the model, snapped to sentence boundaries and checked against the media's
// duration, as a ClipCandidate; null when its times are unusable.
//   ctx: {transcript, mediaDur, bounds (optional, from segmentBounds)}
export function normalizeCandidate(item, position, ctx = {}) {
  if (!item || typeof item !== 'object') return null;
  const D = Number(ctx.mediaDur) > 0 ? Number(ctx.mediaDur) : 0;
  let a = num(item.in);
  let b = num(item.out);
  if (!Number.isFinite(a) || !Number.isFinite(b) || a < 0 || b - a < MIN_CLIP_SEC) return null;
  if (D > 0) {
    if (a >= D - MIN_CLIP_SEC || Math.min(b, D) - a < MIN_CLIP_SEC) return null;
    b = Math.min(b, D);
  }
  const bounds = ctx.bounds || segmentBounds(ctx.transcript);
  let sa = snapTo(bounds, a);
  let sb = snapTo(bounds, b);
  if (sb - sa < MIN_CLIP_SEC) {
    sa = a;
    sb = b;
  }
  if (D > 0) {
    sa = Math.min(sa, D);
    sb = Math.min(sb, D);
  }
  if (sb - sa < MIN_CLIP_SEC) return null;
  let score = num(item.score);
  if (!Number.isFinite(score) || score === 0) score = 5;
  score = Math.min(10, Math.max(1, score));
  const keywords = (Array.isArray(item.keywords) ? item.keywords : [])
    .filter((k) => typeof k === 'string' || typeof k === 'number')
    .map((k) => cut(k, 8))
    .filter((k) => k !== '')
    .slice(0, 6);
  return {
    id: `c${position}`,
    topic: cut(item.topic, 24) || '选题',
    title: cut(item.title, 28),
    in: sa,
    out: sb,
    score,
    reason: cut(item.reason, 120),
    keywords,
    captions: captionsIn(ctx.transcript, sa, sb),
    adopted: false,
  };
}

// --- failures ---

const FAILURE_KINDS = [
  ['quota', /402|额度已用完|免费额度/i],
  ['auth', /\b401\b|\b403\b|unauthorized|forbidden|登录态过期|Key 或参数/i],
  ['rate', /\b429\b|too many requests|rate.?limit|限流/i],
  ['timeout', /没返回|超时|timeout|timed out/i],
  ['server', /HTTP 5\d\d|（5\d\d）|服务暂时出错/i],
  ['http', /HTTP 4\d\d|请求参数/i],
  ['stream', /断开|中断/],
  ['network', /连不上|网络|network|connect|tls|certificate/i],
  ['empty', /空内容|空回复|没给正文|只输出了思考|EMPTY_CONTENT/i],
  ['bad_output', /可用的候选|JSON/i],
];

export function classifyModelFailure(text) {
  const t = String(text ?? '');
  for (const [kind, re] of FAILURE_KINDS) if (re.test(t)) return kind;
  return 'other';
}

// The failure panel's sentence for a kind of failure.
export function detectFailureText(kind, text, flags = {}) {
  const R = String(text ?? '').slice(0, 120);
  const r = flags.retried ? '（已自动重试）' : '';
  switch (kind) {
    case 'timeout':
      return (
        'AI 挑片没成：模型接口超时' +
        (flags.degraded ? '（已自动缩小范围/改纯文字重跑过）' : '') +
        '——素材越长越容易超时。点「再试一次」再给它一次机会；反复超时就换更短的素材、换个时段，或把「推理兼容」设为「强制关」。'
      );
    case 'auth':
      return 'AI 挑片没成：' + (R || '模型服务拒绝了请求（鉴权失败），请到「设置」检查 Key / 接口地址 / 模型名。');
    case 'quota':
      return QUOTA_PANEL_TEXT;
    case 'rate':
      return `AI 挑片没成：模型服务限流了（429）${r}——请求太频繁或并发超限，稍等一两分钟再点「再试一次」。`;
    case 'server':
      return `AI 挑片没成：模型服务端出错（5xx）${r}——服务方临时故障，稍后点「再试一次」一般能过。`;
    case 'http':
      return 'AI 挑片没成：模型服务不接受这次请求（HTTP 4xx）——请检查设置里的模型名/接口地址。' + (R ? `（${R}）` : '');
    case 'stream':
      return `AI 挑片没成：模型输出到一半连接断开了${r}——点「再试一次」一般能过。`;
    case 'network':
      return 'AI 挑片没成：连不上模型服务——请检查网络后点「再试一次」。';
    case 'empty':
      return `AI 挑片没成：模型回了空内容（只有思考过程/没给正文）${r}——点「再试一次」；反复出现请把「推理兼容」设为「强制关」或换个模型。`;
    case 'bad_output':
      return `AI 挑片没成：模型没按格式给出候选${r}——点「再试一次」一般就能过。`;
    default:
      return `AI 挑片没成${r}——${R || '服务偶尔不稳定'}。点「再试一次」一般就能过；反复不行的话稍后再试。`;
  }
}

// --- the vision and silence caches ---

// h = (h × 31 + code unit) mod 2^32 over the path, in base 36.
export function pathHash(path) {
  const s = String(path ?? '');
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

export function visionCacheName(srcPath, srcName) {
  const name = String(srcName || 'src').replace(/[^A-Za-z0-9_.-]/g, '').slice(-20);
  return `${pathHash(srcPath)}_${name}`;
}

export function silenceCacheName(srcPath) {
  return `${pathHash(srcPath)}_silence`;
}

// --- the step's texts ---

export function costNoteText(transcript) {
  let end = 0;
  for (const s of Array.isArray(transcript) ? transcript : []) if (s && Number.isFinite(s.end) && s.end > end) end = s.end;
  const minutes = Math.round(end / 60);
  return (
    '自动挑片会调用大模型：没配自己的 Key 时走托管通道、消耗账号额度（新用户 ¥68 免费档内）；' +
    (minutes >= 45 ? `这场素材约 ${minutes} 分钟，素材越长，额度消耗可能越大。` : '') +
    '配了 Key 则走你自己的额度。'
  );
}

export function partialFailureNotice(failed, kind, error, count) {
  const why = kind === 'timeout' ? '模型接口超时' : String(error ?? '').slice(0, 60);
  return `有 ${failed} 段没挑成（${why}），先用其余段挑到的 ${count} 条；想补齐可点「重新挑一批」。`;
}

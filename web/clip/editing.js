// The editing room: each adopted candidate is re-edited hook-first by the model, checked by four
// mechanical quality checks, and the adopted candidates become the edit list (pieces, caption
// rows, videos). Also the build keys that tie delivered files to the edit list they came from.
// Everything it needs of the workbench comes in `wb` (the same seam as the selection flow):
//   state, call(prompt, options), startTask/updateTask/finishTask/taskAlive, logEvent,
//   showAlert, redraw(), redrawStepper(), redrawVideos(), isPicking(), chainOn(), goStep(n),
//   fixBatchDir(), now() (optional, ms), today() (optional, Date)
import { errorText } from '../core/errors.js';
import { KB_CLIP } from '../review/prompts.js';
import { segmentBounds, snapTo, mmss, JSON_ONLY_NOTE } from './selection.js';
import { deliveryFileName } from './naming.js';

export const EDIT_PROMPT = [
  '你是抖音电商直播切片的剪辑手。给你一段直播逐字稿（带时间戳），做四件事：',
  '①挑一句最强的钩子句（价格冲击/反常识/痛点提问/结果前置），必须是逐字稿原文，一字不改；',
  '②成片从钩子句起点开始（钩子前置），禁止从寒暄或半截话讲起；',
  '③给出保留区间 cut_list：按时间升序、对齐逐字稿句子边界，砍掉寒暄/重复/跑题，保留卖点证据，保留能帮助理解选择理由的自然收尾，价格与权益须确认有效；',
  '④时长由表达完整性决定，删去冗余，标题必须与最终画面和口播一致。',
  '只输出一个 JSON 对象，不要任何解释文字。格式：',
  '{"title":"≤18字钩子式标题","hook":"钩子句原文（≤40字）","cut_list":[{"in":起始秒,"out":结束秒}]}',
  '硬规则：hook 必须是逐字稿里原句；第一段必须从钩子句的起点开始；区间 1-6 段；不得编造逐字稿里没有的话；字符串值内不得出现英文双引号。',
].join('\n');

export const MIN_CUT_SEC = 0.8;
export const MAX_CUTS = 6;
export const KB_EDIT_CHARS = 1200;
export const REASON_HOOK = '钩子句不是逐字稿原文或太短';
export const REASON_START = '成片没有从钩子句开头切起';
export const REASON_SILENT = '有 3 秒以上的段没有字幕';
export const REASON_PROMISE = '含承诺/绝对化词（保证/百分百/最X）';
export const REASON_EMPTY = 'cut_list 为空';
export const REASON_OUTSIDE = '有剪切区间超出候选片段（已截掉）';
export const NOTHING_USABLE = '编辑间没有给出可用结果';
export const PENDING_TOPIC = '待识别内容';
export const AUTO_NONE_TEXT = '候选都排不成片（编辑间与切法都失败了）';

const PROMISE_WORDS = /(保证|百分百|百分之百|100%|最(?!近))/;
const NORM_DROP = /[\s"'，。、！？!?,.:：;；“”‘’（）()【】[\]—…·]/g;

const r2 = (x) => Math.round(Number(x) * 100) / 100;
const num = (x) => (Number.isFinite(Number(x)) ? Number(x) : 0);

// A text as compared by the hook checks: no white space, quotes or punctuation.
export function normHookText(text) {
  return String(text ?? '').replace(NORM_DROP, '');
}

// How far a cut may reach past the picked segment before it counts as outside it.
const SEGMENT_SLACK = 0.05;

// The model's edit of a candidate, made safe: cuts clamped to the media and to the picked segment
// (the candidate's in and out), snapped to sentence boundaries, sorted, without overlaps and at
// most six; then the quality checks, and a cut that reached outside the segment is one more.
//   ctx: {transcript, mediaDur}
export function gateEdit(candidate, edit, ctx = {}) {
  const D = num(ctx.mediaDur);
  const clampMedia = (x) => (D > 0 ? Math.min(D, Math.max(0, x)) : Math.max(0, x));
  const lo = Number(candidate?.in);
  const hi = Number(candidate?.out);
  const bounded = Number.isFinite(lo) && Number.isFinite(hi) && hi > lo;
  const clamp = (x) => (bounded ? Math.min(hi, Math.max(lo, clampMedia(x))) : clampMedia(x));
  const bounds = segmentBounds(ctx.transcript);
  const snap = (x) => clamp(snapTo(bounds, x));
  const raw = Array.isArray(edit?.cut_list) ? edit.cut_list : [];
  const cuts = [];
  let outside = false;
  for (const c of raw) {
    const ra = clampMedia(num(c?.in));
    const rb = clampMedia(num(c?.out));
    const a = clamp(ra);
    const b = clamp(rb);
    if (bounded && (Math.abs(a - ra) > SEGMENT_SLACK || Math.abs(b - rb) > SEGMENT_SLACK)) outside = true;
    const sa = snap(a);
    const sb = snap(b);
    const pair = sb - sa >= MIN_CUT_SEC ? { in: sa, out: sb } : { in: a, out: b };
    if (pair.out - pair.in >= MIN_CUT_SEC) cuts.push(pair);
  }
  cuts.sort((x, y) => x.in - y.in);
  const kept = [];
  for (const c of cuts) {
    const prev = kept[kept.length - 1];
    if (prev && c.in < prev.out - 0.01) continue;
    kept.push(c);
  }
  const finalCuts = kept.slice(0, MAX_CUTS);
  const hook = String(edit?.hook ?? '').trim().slice(0, 40);
  const title = String(edit?.title ?? '').trim().slice(0, 18) || String(candidate?.title ?? '');
  const caps = Array.isArray(candidate?.captions) ? candidate.captions : [];
  const inside = (s, c) => s.start >= c.in - 0.01 && s.end <= c.out + 0.01;
  const segCaps = finalCuts.map((c) => caps.filter((s) => inside(s, c)));
  const dur = r2(finalCuts.reduce((a, c) => a + (c.out - c.in), 0));
  const reasons = [];
  if (!finalCuts.length) {
    reasons.push(REASON_EMPTY);
    if (outside) reasons.push(REASON_OUTSIDE);
  } else {
    const nh = normHookText(hook);
    const joined = normHookText(caps.map((s) => s.text ?? '').join(''));
    if (!(nh.length >= 4 && joined.includes(nh))) reasons.push(REASON_HOOK);
    const first = nh.length >= 4 ? caps.find((s) => normHookText(s.text).includes(nh)) : undefined;
    if (!first || Math.abs(finalCuts[0].in - snap(first.start)) > 0.51) reasons.push(REASON_START);
    if (finalCuts.some((c) => c.out - c.in >= 3 && !caps.some((s) => inside(s, c)))) reasons.push(REASON_SILENT);
    if (segCaps.some((list) => list.some((s) => PROMISE_WORDS.test(String(s.text ?? ''))))) reasons.push(REASON_PROMISE);
    if (outside) reasons.push(REASON_OUTSIDE);
  }
  return { title, hook, cuts: finalCuts, segCaps, dur, gate: { ok: reasons.length === 0, reasons } };
}

// The edit object of a model reply: the text from the first "{" to the last "}", its first
// `clips` element when it has such a list; only with a `cut_list` list. Anything else is null.
export function parseEditReply(reply) {
  const text = typeof reply === 'string' ? reply : String(reply?.text ?? reply?.content ?? '');
  const a = text.indexOf('{');
  const b = text.lastIndexOf('}');
  if (a < 0 || b <= a) return null;
  let obj;
  try {
    obj = JSON.parse(text.slice(a, b + 1));
  } catch {
    return null;
  }
  if (obj && Array.isArray(obj.clips)) obj = obj.clips[0];
  return obj && typeof obj === 'object' && !Array.isArray(obj) && Array.isArray(obj.cut_list) ? obj : null;
}

// The user text of one edit request.
export function editRequestText(candidate, problems = [], kbText = '') {
  let out = '';
  if (problems && problems.length) out += `上一版没过质检，问题：${problems.join('；')}。重新编辑。\n\n`;
  if (kbText) out += `商家商品资料（只准用资料与逐字稿里真实出现的卖点，冲突以逐字稿为准）：\n${String(kbText).slice(0, KB_EDIT_CHARS)}\n\n`;
  out += `候选区间 ${candidate.in}-${candidate.out}（参考标题：${candidate.title ?? ''}）的逐字稿：\n`;
  const caps = Array.isArray(candidate.captions) ? candidate.captions : [];
  out += caps.map((s) => `[${mmss(s.start)}-${mmss(s.end)}] ${s.text ?? ''}`).join('\n');
  return out;
}

// One edit of a candidate: the gated edit, or null when the model gave nothing usable twice.
// A failing model call throws.
export async function editCandidate(wb, candidate, problems = []) {
  const S = wb.state;
  const prompt = editRequestText(candidate, problems, S.kbText);
  const ctx = { transcript: S.transcript, mediaDur: S.mediaDur };
  let parsed = parseEditReply(await wb.call(prompt, { system: EDIT_PROMPT, pack: KB_CLIP, phase: 'clip-edit' }));
  if (!parsed) {
    parsed = parseEditReply(await wb.call(`${prompt}\n\n${JSON_ONLY_NOTE}`, { system: EDIT_PROMPT, pack: KB_CLIP, phase: 'clip-edit-retry' }));
  }
  return parsed ? gateEdit(candidate, parsed, ctx) : null;
}

// The card's edit-status line; empty for a candidate that was never edited.
export function editStatusText(c) {
  if (c?.editing) return '编辑间重排中…（钩子前置+压缩+质检）';
  if (c?.edit) {
    if (c.edit.gate?.ok) return `钩子前置 ✓ 「${c.edit.hook}」· ${Math.round(c.edit.dur)}秒 · 质检全过`;
    return `质检未全过：${(c.edit.gate?.reasons || []).join('；')}（按原切法出片）`;
  }
  if (c?.editErr) return `编辑间没成：${c.editErr}（按原切法出片）`;
  return '';
}

const editingAny = (S) => (Array.isArray(S.candidates) ? S.candidates : []).some((c) => c.editing);

// Adoption: mark the candidate adopted and edit it, once more with the checks' complaints when the
// first edit failed them. An edit that fails the checks or fails outright leaves the candidate's own
// cut, and its card says so: a faulty edit is never rendered as if it were good.
export async function adoptCandidate(wb, candidate) {
  if (!candidate || wb.isPicking() || candidate.editing || candidate.adopted) return;
  candidate.adopted = true;
  candidate.editing = true;
  wb.redraw();
  try {
    let edit = await editCandidate(wb, candidate, []);
    if (!edit || !edit.gate.ok) {
      const again = await editCandidate(wb, candidate, edit ? edit.gate.reasons : [NOTHING_USABLE]);
      if (again) edit = again;
    }
    candidate.edit = edit;
    candidate.editErr = null;
  } catch (e) {
    candidate.edit = null;
    candidate.editErr = errorText(e);
  }
  candidate.editing = false;
  rebuildEditList(wb);
  wb.redraw();
  wb.redrawStepper();
}

// The one-click chain's adoption of every candidate, one after the other.
export async function autoAdoptAll(wb) {
  const S = wb.state;
  const list = [...(S.candidates || [])];
  const n = list.length;
  const task = wb.startTask('soft', '一键出片：自动采纳候选中', '逐条优化开头钩子，每条约几十秒，全程不用操作');
  try {
    for (let k = 1; k <= n; k++) {
      if (!wb.chainOn() || !wb.taskAlive(task)) return;
      const c = list[k - 1];
      wb.updateTask(task, { msg: `正在优化第 ${k}/${n} 条：${c.title ?? ''}`, pct: 0.05 + (0.9 * (k - 1)) / n });
      await adoptCandidate(wb, c);
    }
    rebuildEditList(wb);
    wb.logEvent('clip_autopilot_adopted', { n: S.videos.length });
    if (!S.videos.length) throw new Error(AUTO_NONE_TEXT);
  } catch (e) {
    const text = errorText(e);
    wb.logEvent('clip_autopilot_failed', { err: text.slice(0, 200) });
    wb.showAlert(`一键出片在「自动采纳」这步没成（${text}）——候选还在，手动点「采纳」也能出片`, 'err');
  } finally {
    wb.finishTask(task);
    if (wb.chainOn() && S.videos.length) wb.goStep(3);
  }
}

// Every occurrence of each keyword of two or more characters wrapped in 【】, keyword by keyword.
export function highlightKeywords(text, keywords = []) {
  let out = String(text ?? '');
  for (const k of Array.isArray(keywords) ? keywords : []) {
    const kw = String(k ?? '');
    if (kw.length < 2) continue;
    out = out.split(kw).join(`【${kw}】`);
  }
  return out;
}

// The word timings of [start, end): the words of the overlapping transcript segments that start
// inside it; null when there are none. The transcript gives each word as [text, start, end].
export function wordTimings(transcript, start, end) {
  const out = [];
  for (const s of Array.isArray(transcript) ? transcript : []) {
    if (!s || !Array.isArray(s.words) || !s.words.length) continue;
    if (!(s.start < end + 0.3 && s.end > start - 0.3)) continue;
    for (const w of s.words) {
      if (!Array.isArray(w)) continue;
      const ws = Number(w[1]);
      const we = Number(w[2]);
      if (Number.isFinite(ws) && ws >= start - 0.2 && ws < end) out.push([String(w[0] ?? ''), r2(ws), Number.isFinite(we) ? r2(we) : r2(ws)]);
    }
  }
  return out.length ? out : null;
}

// The cut index of a piece id: j of "p{i}_{j}", 0 for a whole candidate "p{i}".
const cutIndex = (id) => {
  const m = /^p\d+_(\d+)$/.exec(String(id));
  return m ? Number(m[1]) : 0;
};

function captionRows(transcript, caps, keywords) {
  return caps.map((s) => {
    const row = [r2(s.start), r2(s.end), highlightKeywords(s.text, keywords)];
    const words = wordTimings(transcript, s.start, s.end);
    if (words) row.push(words);
    return row;
  });
}

// A file name not yet in `taken`: "_2", "_3" … before ".mp4" until it is free.
export function freeFileName(file, taken) {
  let name = file;
  for (let k = 2; taken.has(name); k++) name = file.replace(/\.mp4$/, '') + `_${k}.mp4`;
  return name;
}

// The edit list, rebuilt from the adopted candidates. Hand edits are kept per candidate and cut:
// a video edited in the caption editor gets its title and caption rows back only when it comes
// from the same candidate and every piece has the same cut index, in and out as before. A video of
// the same candidate with the same pieces keeps its file name and its identity, whatever its
// position in the list now.
export function rebuildEditList(wb) {
  const S = wb.state;
  const remembered = new Map();
  const named = new Map();
  for (const v of S.videos || []) {
    if (!v.cand) continue;
    named.set(v.cand, { spans: pieceSpans(v, S.pieces), file: v.file, identity: v.identity, topic: v.topic });
    if (!v.edited) continue;
    const pieces = (v.blocks || []).map((b) => (b.piece !== undefined ? { cut: cutIndex(b.piece), piece: S.pieces?.[b.piece], rows: S.captions?.[b.piece] } : null));
    remembered.set(v.cand, { title: v.title, pieces });
  }
  S.videos = [];
  S.pieces = {};
  S.captions = {};
  S.cards = {};
  // a new edit list: how the last render of the old one ended is no longer its outcome
  S.renderOutcome = null;
  const taken = new Set();
  if (typeof wb.fixBatchDir === 'function') Promise.resolve(wb.fixBatchDir(S)).catch(() => {});
  const today = typeof wb.today === 'function' ? wb.today() : new Date();
  let i = 0;
  for (const c of S.candidates || []) {
    if (!c.adopted) continue;
    i++;
    const blocks = [];
    const video = { id: `v${i}`, cand: c.id, file: '', topic: c.topic, title: c.title, blocks };
    // only an edit that passed its checks is rendered; any other clip is the candidate's own cut
    const edited = c.edit && c.edit.gate?.ok !== false && Array.isArray(c.edit.cuts) && c.edit.cuts.length;
    if (edited) {
      c.edit.cuts.forEach((cut, j) => {
        const id = `p${i}_${j + 1}`;
        S.pieces[id] = { in: r2(cut.in), out: r2(cut.out) };
        S.captions[id] = captionRows(S.transcript, c.edit.segCaps?.[j] || [], c.keywords);
        blocks.push({ piece: id });
      });
      video.title = c.edit.title || c.title;
      video.cover = { frame_at: r2(c.edit.cuts[0].in + 0.2), lines: [c.edit.hook] };
    } else {
      const id = `p${i}`;
      S.pieces[id] = { in: r2(c.in), out: r2(c.out) };
      S.captions[id] = captionRows(S.transcript, c.captions || [], c.keywords);
      blocks.push({ piece: id });
    }
    video.file = deliveryFileName({ product: '', topic: PENDING_TOPIC, index: i, date: today });
    const before = named.get(c.id);
    if (before && before.file && before.spans === pieceSpans(video, S.pieces)) {
      video.file = before.file;
      video.kept = true;
      if (before.identity) {
        video.identity = before.identity;
        video.topic = before.topic;
      }
    }
    const old = remembered.get(c.id);
    if (old && old.pieces.length === blocks.length) {
      const same = blocks.every((b, k) => {
        const o = old.pieces[k];
        const p = S.pieces[b.piece];
        return o && o.cut === cutIndex(b.piece) && o.piece && Array.isArray(o.rows) && o.piece.in === p.in && o.piece.out === p.out;
      });
      if (same) {
        video.title = old.title;
        video.edited = true;
        blocks.forEach((b, k) => {
          S.captions[b.piece] = old.pieces[k].rows;
        });
      }
    }
    S.videos.push(video);
  }
  // the kept names first; a new one that meets a name already given gets "_2", "_3" …
  for (const v of S.videos) if (v.kept) taken.add(v.file);
  for (const v of S.videos) {
    if (v.kept) delete v.kept;
    else {
      v.file = freeFileName(v.file, taken);
      taken.add(v.file);
    }
  }
  stampVideos(S);
  if (typeof wb.redrawVideos === 'function') wb.redrawVideos();
}

// --- versions and build keys ---

export function stampVideos(S) {
  for (const v of S.videos || []) v.ver = { t: S.transcriptVer ?? 0, c: S.candidatesVer ?? 0 };
}

// The spans of a video's blocks: "in-out" per piece, "card:id" per title card, joined by "+".
export function pieceSpans(video, pieces) {
  return (video?.blocks || [])
    .map((b) => {
      if (b && b.piece !== undefined) {
        const p = pieces?.[b.piece] || {};
        return `${p.in}-${p.out}`;
      }
      return `card:${b?.card}`;
    })
    .join('+');
}

// The build key of a video: batch folder | what the clip is | ver.t | ver.c (-1 for a missing stamp
// part). A video made from a candidate is that candidate and its pieces ("c3:4.5-13.5+…"), so its
// key does not move when another candidate is adopted before it; a video without one (a resumed
// batch) is its id.
export function buildKey(batchDir, video, pieces) {
  const t = Number.isFinite(video?.ver?.t) ? video.ver.t : -1;
  const c = Number.isFinite(video?.ver?.c) ? video.ver.c : -1;
  const what = video?.cand ? `${video.cand}:${pieceSpans(video, pieces)}` : (video?.id ?? '');
  return [batchDir ?? '', what, t, c].join('|');
}

export function currentVideos(S) {
  return (S.videos || []).filter((v) => v.ver && v.ver.t === S.transcriptVer && v.ver.c === S.candidatesVer);
}

// Records which build key each file of the current videos was saved under.
export function recordBuildManifest(S, now = Date.now()) {
  S.buildManifest = {
    at: now,
    t: S.transcriptVer,
    c: S.candidatesVer,
    items: currentVideos(S).map((v) => ({ id: v.id, file: v.file, key: buildKey(S.batchDir, v, S.pieces) })),
  };
  return S.buildManifest;
}

// The render's outputs (or skipped items), each tagged with the build key recorded for its file
// (empty when none).
export function tagOutputs(S, outputs) {
  const items = S.buildManifest?.items || [];
  return (Array.isArray(outputs) ? outputs : []).map((o) => ({ ...o, buildKey: items.find((it) => it.file === o?.file)?.key ?? '' }));
}

export function currentOutputs(S) {
  const keys = new Set(currentVideos(S).map((v) => buildKey(S.batchDir, v, S.pieces)));
  return (S.outputs || []).filter((o) => o.buildKey && keys.has(o.buildKey));
}

// The current videos the last renders have not delivered or skipped: what a render would add.
export function videosWithoutOutput(S) {
  const seen = new Set((S.outputs || []).map((o) => o.buildKey).filter(Boolean));
  const skipped = S.skippedRender && Array.isArray(S.skippedRender.items) ? S.skippedRender.items : [];
  for (const item of skipped) if (item && item.buildKey) seen.add(item.buildKey);
  return currentVideos(S).filter((v) => !seen.has(buildKey(S.batchDir, v, S.pieces)));
}

// Keeps only the outputs of the current edit list; gives how many were dropped.
export function reconcileOutputs(S) {
  const before = (S.outputs || []).length;
  S.outputs = currentOutputs(S);
  return before - S.outputs.length;
}

// --- edit-list file ---

export const BRAND = Object.freeze({ brand_line: 'TORVA 岩序', note_line: '主播原声 · 实测口径', cover_tag: '直播切片' });
export const ENCODE = Object.freeze({ fps: 30, crf_pieces: 18, crf_final: 19, preset_final: 'medium', loudnorm: 'I=-14:TP=-1.5:LRA=11' });

// The "edit_list.json" text of the state, keys in their fixed order.
export function editListJson(S) {
  const videos = (S.videos || []).map((v) => {
    const out = { id: v.id, file: v.file, topic: v.topic, title: v.title };
    if (v.cover) out.cover = v.cover;
    out.blocks = v.blocks || [];
    out.ver = v.ver;
    if (v.identity) out.identity = v.identity;
    return out;
  });
  const doc = {
    schema_version: 1,
    source: S.srcPath,
    brand: { ...BRAND },
    productTimeline: S.productTimeline ?? null,
    product: {
      name: String(S.product ?? '').trim(),
      card_sources: ['AI 选题'],
      claims_anchor_said: [],
      claims_need_verify: [],
      excluded_expired_promo: '未核验场次价格话术',
    },
    pieces: S.pieces || {},
    captions: S.captions || {},
    cards: S.cards || {},
    videos,
    encode: { ...ENCODE },
  };
  return JSON.stringify(doc, null, 1);
}

// --- caption editor ---

export const CAPTIONS_SAVED_TEXT = '改字已保存（内存）——点「重新渲染」生效，会覆盖桌面同名成片';

// Saves the caption editor of one video: the title (the old one when the field is empty) and the
// text of every caption row of its piece blocks, in block and row order. Times never change.
export function saveCaptionEdits(S, video, title, texts) {
  const t = String(title ?? '').trim();
  if (t) video.title = t;
  let k = 0;
  for (const b of video.blocks || []) {
    if (b.piece === undefined) continue;
    for (const row of S.captions?.[b.piece] || []) {
      if (k < texts.length) row[2] = String(texts[k]);
      k++;
    }
  }
  video.edited = true;
}

// The remix workbench's one state record, its texts and the rules over it that touch no DOM: step
// guards, the draft document and its reading, the tagging prompt and the reading of its reply, the
// plan file and the texts of a finished render.
import { ROLE_KEYS, remixRules, firstListedWord } from './rules.js';

export const MODAL_ID = 'mdlRemix';
export const STYLE_ID = 'remix-css';
export const DRAFT_REL = 'remix/draft.json';
export const DRAFT_DEBOUNCE_MS = 600;
export const RETRY_WAITS_MS = Object.freeze([900, 1800]);
export const STEP_NAMES = Object.freeze(['选素材', '拆条打标', '重组出片']);
export const BATCH_NAME = /^RM-\d{4}-[0-9a-z]{3}$/;

export const TEXTS = Object.freeze({
  notLoaded: '混剪工作台没加载起来——重启客户端试试。',
  busy: '有任务在跑，稍等',
  needFiles: '先添加达人素材（至少 1 条）',
  guardFiles: '先在第一步添加达人素材（至少 1 条）',
  guardPieces: '先完成第二步的拆条打标',
  tagNoFiles: '先回第一步添加素材',
  tagRunning: '拆条打标中…（ASR + AI 标签）',
  asrStage: '转写中…',
  tagFailed: '拆条失败：',
  probeFailed: '探测失败：',
  noTemplate: '至少勾一个结构模板',
  noVariant: '没拼出变体——检查第二步的保留段和角色标签',
  allDropped: '变体开头全部重复，没有可出的片——回第二步换保留段',
  noPlan: '先生成变体预览',
  noAuth: '先勾「达人素材已获授权」——这是投放合规的前置确认',
  writingPlan: '写编排计划…',
  renderStage: '渲染中…',
  renderFailed: '渲染失败：',
  noBatch: '还没出过片',
  noAsrFile: '转写结果里没有文件',
  noProbeFile: '探测结果里没有文件：',
  pickTitle: '选择达人素材（可多选）',
});

export const REMIX_TAG_PROMPT = `你是电商短视频混剪的拆条打标器。输入是【产品名】和一条已剪成片的【句段列表】（JSON 数组，含 i/start/end/text）。
只输出一个 JSON 数组，长度与输入相同、顺序一致，每项：
{"i":序号,"role":"hook|promise|mechanism|evidence|details|scenario|cta|other","summary":"不超过10字","keep":true}
role 判定标准：hook=开头钩子/痛点/悬念；promise=引入产品并给承诺；mechanism=面料/技术/物理原理讲解；evidence=数据/克重/实验/对比等量化证据；details=设计细节（拉链/袖口/表窗/口袋等）；scenario=适用场景/温度区间/人群建议；cta=行动号召/值得买；other=寒暄与产品无关。
keep=false 只给纯寒暄、口头禅、复述、与产品无关的段。
不要改动时间轴，不要输出解释文字，不要输出 JSON 以外的任何字符。`;

export function exitText(code) {
  return `混剪进程提前退出（code ${code}）。上方环境栏缺项就点「一键配齐」；环境全绿则直接重试`;
}

export function emptyRemixState() {
  return {
    files: [],
    product: '',
    templates: {},
    authed: false,
    busy: false,
    step: 1,
    batchDir: '',
    planned: [],
    evidenceNote: '',
    hookDropped: 0,
    // the completion texts of step 2 (tag) and step 3 (render)
    note: { tag: '', render: '' },
    restored: null,
    restoredDropped: 0,
  };
}

// The workbench's state for the life of the page; replaced in place by resetRemixState.
export const remixState = emptyRemixState();

export function resetRemixState() {
  for (const k of Object.keys(remixState)) delete remixState[k];
  Object.assign(remixState, emptyRemixState());
}

export const hasPieces = (f) => Array.isArray(f.segs) && f.segs.length > 0;

// The plan is made of the pieces as they were when it was planned: a change of the files or of a
// piece's keep or role drops it, so a render never uses pieces the user has since taken out.
export function clearRemixPlan(s = remixState) {
  s.planned = [];
  s.hookDropped = 0;
}

// The text that keeps the user from step n, or ''.
export function remixStepGuard(s, n) {
  if (n >= 2 && s.files.length === 0) return TEXTS.guardFiles;
  if (n === 3 && !s.files.some(hasPieces)) return TEXTS.guardPieces;
  return '';
}

// Whether a template's box shows it on: the user's choice once touched, else its default.
export function templateOn(s, t) {
  return Object.prototype.hasOwnProperty.call(s.templates, t.key) ? s.templates[t.key] === true : t.defaultOn !== false;
}

export function templatesTakingPart(s, rules = remixRules()) {
  return rules.templates.filter((t) => templateOn(s, t));
}

export function sizeKey(f) {
  const side = (n) => (Number.isFinite(n) && n > 0 ? String(n) : '?');
  return `${side(f.w)}x${side(f.h)}`;
}

// The files by frame size, in the order each size first appears.
export function sizeGroups(files) {
  const groups = new Map();
  for (const f of files) {
    const key = sizeKey(f);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(f);
  }
  return [...groups.entries()].map(([size, list]) => ({ size, files: list }));
}

export function roleLabel(key, rules = remixRules()) {
  return rules.roles[key] ?? key;
}

// "痛点钩子版（钩子→承诺→…） · 锁定开头≤6s · 口播换源/画面保留".
export function templateText(t, rules = remixRules()) {
  const parts = [`${t.label}（${t.order.map((k) => roleLabel(k, rules)).join('→')}）`];
  if (t.keepOpening) parts.push(`锁定开头≤${t.keepOpening.maxSecs}s`);
  if (t.voSwap) parts.push('口播换源/画面保留');
  return parts.join(' · ');
}

// The compliance mark of a piece's text: {kind 'block'|'warn', word, text} or null.
export function complianceMark(text, rules = remixRules()) {
  const block = firstListedWord(text, rules.blockWords);
  if (block) return { kind: 'block', word: block, text: `〔合规：含「${block}」，不进正片〕` };
  const warn = firstListedWord(text, rules.warnWords);
  if (warn) return { kind: 'warn', word: warn, text: `〔含「${warn}」留意〕` };
  return null;
}

// --- the draft ----------------------------------------------------------------------------------

export function draftDocument(s, now = new Date()) {
  return {
    v: 1,
    savedAt: now.toISOString(),
    product: s.product,
    templates: { ...s.templates },
    batchDir: s.batchDir,
    evidenceNote: s.evidenceNote,
    files: s.files.map((f) => ({
      path: f.path,
      name: f.name,
      stem: f.stem,
      secs: f.secs,
      w: f.w,
      h: f.h,
      segs: Array.isArray(f.segs)
        ? f.segs.map((p) => ({ start: p.start, end: p.end, text: p.text, role: p.role, summary: p.summary, keep: p.keep }))
        : null,
      tagged: f.tagged === true,
      edited: f.edited === true,
    })),
  };
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const txt = (v) => (typeof v === 'string' ? v : '');

function readPiece(p) {
  const piece = p && typeof p === 'object' ? p : {};
  return {
    start: num(piece.start),
    end: num(piece.end),
    text: txt(piece.text),
    role: ROLE_KEYS.includes(piece.role) ? piece.role : 'other',
    summary: txt(piece.summary),
    keep: piece.keep !== false,
  };
}

// The state a stored draft restores, or null when it restores nothing.
export function readDraft(doc, rules = remixRules()) {
  if (!doc || typeof doc !== 'object' || doc.v !== 1 || !Array.isArray(doc.files)) return null;
  const files = [];
  for (const f of doc.files) {
    if (!f || typeof f !== 'object' || typeof f.path !== 'string' || f.path === '') continue;
    files.push({
      path: f.path,
      name: txt(f.name),
      stem: txt(f.stem),
      secs: num(f.secs),
      w: num(f.w),
      h: num(f.h),
      segs: Array.isArray(f.segs) ? f.segs.map(readPiece) : null,
      tagged: f.tagged === true,
      edited: f.edited === true,
    });
  }
  if (files.length === 0) return null;
  const stored = doc.templates && typeof doc.templates === 'object' && !Array.isArray(doc.templates) ? doc.templates : {};
  const templates = {};
  for (const t of rules.templates) {
    templates[t.key] = typeof stored[t.key] === 'boolean' ? stored[t.key] : t.defaultOn !== false;
  }
  return {
    files,
    product: txt(doc.product),
    evidenceNote: txt(doc.evidenceNote),
    batchDir: typeof doc.batchDir === 'string' && BATCH_NAME.test(doc.batchDir) ? doc.batchDir : '',
    templates,
    step: files.some((f) => Array.isArray(f.segs)) ? 2 : 1,
    restored: { files: files.length, tagged: files.filter((f) => f.tagged).length },
  };
}

// How a single re-probe of a restored file came out: 'ok', 'bad' or 'retry'.
export function probeOutcome(result, error) {
  if (error !== undefined) {
    const text = String(error && error.message !== undefined ? error.message : error);
    return text.includes('文件不存在') || text.includes('读不出分辨率') ? 'bad' : 'retry';
  }
  return Array.isArray(result?.files) && result.files[0] ? 'ok' : 'bad';
}

export function takeProbe(f, r) {
  f.secs = num(r.durationSec);
  f.w = num(r.width);
  f.h = num(r.height);
}

// --- tagging ------------------------------------------------------------------------------------

export function tagUserText(product, pieces) {
  const hint = String(product ?? '').trim() || '（未知）';
  const list = pieces.map((p, i) => ({ i, start: p.start, end: p.end, text: p.text }));
  return `产品名：${hint}\n句段列表：\n${JSON.stringify(list)}`;
}

// The model's tags for `count` pieces: {ok true, items} or {ok false, err}.
export function readTagReply(reply, count) {
  const text = String(reply ?? '')
    .replace(/```(?:json)?/g, '')
    .trim();
  const a = text.indexOf('[');
  const b = text.lastIndexOf(']');
  if (a < 0 || b < a) return { ok: false, err: '回复里没有 JSON 数组' };
  let list;
  try {
    list = JSON.parse(text.slice(a, b + 1));
  } catch (e) {
    return { ok: false, err: String(e.message || e) };
  }
  if (!Array.isArray(list) || list.length !== count) {
    return { ok: false, err: '长度不匹配 ' + (Array.isArray(list) ? list.length : 0) };
  }
  const items = list.map((item) => {
    const it = item && typeof item === 'object' ? item : {};
    return {
      role: ROLE_KEYS.includes(it.role) ? it.role : 'other',
      summary: Array.from(typeof it.summary === 'string' ? it.summary : '').slice(0, 12).join(''),
      keep: it.keep !== false,
    };
  });
  return { ok: true, items };
}

export function untaggedPiece(p) {
  p.role = 'other';
  p.summary = '';
  p.keep = true;
}

// --- the plan and the render's texts --------------------------------------------------------------

export function remixPlanDocument({ variants, hookDropped, evidenceNote, rules = remixRules(), now = new Date() }) {
  const note = String(evidenceNote ?? '').trim();
  return {
    variants,
    discipline: {
      hookExclusive: rules.discipline?.hookExclusive !== false,
      hookDropped: hookDropped || 0,
      comparison: 'multi-variable-exploratory',
    },
    selection_basis: note ? 'EVIDENCED' : 'EXPLORATORY',
    evidence_note: note,
    performance_status: 'UNTESTED',
    created: now.toISOString(),
  };
}

// What the similarity check adds to the completion text.
export function checkText(result, error) {
  if (error !== undefined) return '；pHash 自检失败（不阻塞，人工抽查）：' + causeText(error);
  const verdict = String(result?.verdict ?? '');
  const high = Number(result?.highRisk) || 0;
  let tail;
  if (high > 0) tail = `（${high} 对高相似——发布前人工过目）`;
  else if (verdict === 'PARTIAL') tail = `（${Number(result?.unknown) || 0} 对未能比对——人工抽查）`;
  else tail = '（无高相似对）';
  return '；pHash 双重自检 ' + verdict + tail;
}

const baseOf = (path) => String(path).split(/[\\/]/).pop() || String(path);

// What compose's result adds to the completion text: the variants that came out shorter than
// planned (cuts whose source is gone or shorter) and the ones not written at all, each by its
// file name and the reasons. Empty when every variant came out whole.
export function composeText(result) {
  const outputs = Array.isArray(result?.outputs) ? result.outputs.filter((o) => o && typeof o.file === 'string') : [];
  const skipped = Array.isArray(result?.skipped) ? result.skipped.filter((x) => x && typeof x.file === 'string') : [];
  const lost = new Map();
  const unwritten = [];
  for (const x of skipped) {
    if (typeof x.src === 'string') {
      if (!lost.has(x.file)) lost.set(x.file, []);
      lost.get(x.file).push(x);
    } else unwritten.push(x);
  }
  const reasons = (cuts) => [...new Set(cuts.map((c) => `${baseOf(c.src)} ${String(c.reason ?? '')}`.trim()))].join('、');
  const short = outputs.filter((o) => o.short === true || lost.has(o.file));
  let text = '';
  if (short.length > 0) {
    const items = short.map((o) => {
      const cuts = lost.get(o.file) ?? [];
      return cuts.length > 0 ? `${o.file}（缺 ${cuts.length} 段：${reasons(cuts)}）` : o.file;
    });
    text += `；${short.length} 条比计划短：${items.join('、')}`;
  }
  if (unwritten.length > 0) {
    const items = unwritten.map((x) => {
      const cuts = lost.get(x.file) ?? [];
      return `${x.file}（${String(x.reason ?? '')}${cuts.length > 0 ? '：' + reasons(cuts) : ''}）`;
    });
    text += `；${unwritten.length} 条没出片：${items.join('、')}`;
  }
  return text;
}

export function causeText(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
  return String(error);
}

export function variantSeconds(v) {
  return v.segments.reduce((sum, g) => sum + (Number(g.end) - Number(g.start)), 0);
}

// What the flows share: the host, the sidecar runner, the clip folder path, the redraw of the
// screen and the status lines' progress texts (shown while a flow runs, before its completion text).
export const remix = {
  host: null,
  runSidecar: null,
  clipDir: '',
  initialized: false,
  render: () => {},
  progress: { tag: '', render: '' },
};

export function resetRemixContext() {
  Object.assign(remix, { host: null, runSidecar: null, clipDir: '', initialized: false, render: () => {} });
  remix.progress = { tag: '', render: '' };
}

export function logRemix(name, fields = {}) {
  try {
    remix.host?.logEvent?.(name, fields);
  } catch {
    // a log line never changes the flow
  }
}

export function alertRemix(text) {
  remix.host?.showAlert?.(text, 'err');
}

// The clip folder's path, asked again while it is unknown; throws when the lookup fails.
export async function clipDirPath(invoke) {
  if (remix.clipDir) return remix.clipDir;
  const root = await invoke('clip_root', {});
  if (typeof root !== 'string' || root === '') throw new Error('取不到剪辑目录');
  remix.clipDir = root;
  return root;
}

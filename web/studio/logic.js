// The studio's rules without the page: scenes and their limits, the storyboard prompt and reply,
// the product images and their order, the speech settings, the edit list the studio script reads,
// and the texts of a render's result and of the environment check. Nothing here touches the DOM.
import { sliceJson } from '../core/reply_json.js';

export const MAX_IMAGES = 12;
export const MAX_SCENES = 10;
export const DUR_MIN = 1.5;
export const DUR_MAX = 6;
export const DUR_DEFAULT = 3;
export const SUB_LIMIT = 40;
export const HOOK_LIMIT = 12;
export const HOOK_SUB_LIMIT = 14;
export const LINE_WARN_CHARS = 22;
export const EDIT_LIST_FILE = 'edit_list.json';
export const STUDIO_SCRIPT = 'velkor_studio.py';

// Camera moves in the order the selector lists them.
export const CAMERA_MOVES = Object.freeze([
  Object.freeze({ key: 'in', label: '推近' }),
  Object.freeze({ key: 'out', label: '拉远' }),
  Object.freeze({ key: 'left', label: '左→右' }),
  Object.freeze({ key: 'right', label: '右→左' }),
  Object.freeze({ key: 'up', label: '下→上' }),
  Object.freeze({ key: 'down', label: '上→下' }),
]);
export const FALLBACK_MOVES = Object.freeze(['in', 'out', 'left', 'right']);
const MOVE_KEYS = new Set(CAMERA_MOVES.map((m) => m.key));

export const TTS_PRESET_ENDPOINTS = Object.freeze({
  doubao: 'https://openspeech.bytedance.com/api/v1/tts',
  openai: '',
});
export const TTS_PROVIDERS = Object.freeze(['doubao', 'openai']);

export const STORYBOARD_PROMPT = `你是抖音带货短视频的编导。给你商品信息和图片张数，按知识基座的生产纪律设计分镜脚本。只输出一个 JSON 对象，不要任何解释文字。格式：
{"scenes":[{"img":1,"dur":3,"sub":"本镜上屏字幕(<=20字，口播文案)","motion":"in|out|left|right|up|down","hook":"仅第1镜：钩子大字(<=8字)","hookSub":"仅第1镜：副题(<=12字)"}]}
硬规则：4–8 镜、总时长 15–30 秒；第 1 镜必带 hook 和 hookSub（结果前置/痛点提问/反常识三选一，不写参数）；骨架=钩子→痛点场景→产品怎么解决(2–3镜)→信任证据→行动指令；最后 1 镜是行动指令(<=8字)；运镜至少 3 种交替（防幻灯片感）；img 引用 1 到图片张数，第 1 张是主图必被第 1 镜引用；每镜 sub<=20 字、单行语义自然；绝对化用语（最/第一/百分百）与虚假承诺词禁止出现；实测/自测口径的数字必须带「实测」二字，不得写成客观事实。`;

export const TEXTS = Object.freeze({
  notLoaded: '商品成片工作台没加载起来——重启客户端试试；还不行就点右上「环境」检查。',
  busy: '有任务在跑，稍等',
  needName: '先填商品名',
  needImage: '先选商品图',
  needScenes: '先生成分镜脚本',
  tooManyImages: '最多 12 张，多选的已忽略',
  pickImageFailed: '选图失败：',
  pickMusicFailed: '选音乐失败：',
  addSceneNoImage: '回上一步选商品图',
  retrying: '第一轮输出不合规，重试一次…',
  noStoryboard: 'AI 没给出可用的分镜（免费档偶发，可在设置里配自己的 Key 再试）',
  scripting: 'AI 正在按成片纪律排分镜…（走托管通道，免 Key）',
  scriptHint: '按成片纪律生成，生成后每镜都能改',
  preparing: '准备剪辑单…',
  rendering: '合成中…',
  envChecking: '环境自检中…',
  ttsNoProvider: '先选配音服务',
  ttsTrying: '正在试音…（几秒钟）',
  footHint: '成片 1080×1920 · 数据只存本机 · Key 只存本机',
});

export function earlyExitText(code) {
  return `成片进程提前退出（code ${code}）。右上角「环境」点开自检，缺项点「一键配齐」；环境全绿则多为任务被中断，直接重试`;
}

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

// The first n characters of a text, counted by code point: an emoji is one character and a
// surrogate pair is never split.
export function cutChars(value, n) {
  return Array.from(text(value)).slice(0, n).join('');
}

// The number of characters of a text, counted as cutChars counts them.
export function charCount(value) {
  return Array.from(text(value)).length;
}

// Seconds on screen: outside 1.5–6 to the nearer bound; missing, not a number or zero gives 3.
export function clampSceneDuration(value) {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n) || n === 0) return DUR_DEFAULT;
  return Math.min(DUR_MAX, Math.max(DUR_MIN, n));
}

function clampImage(value, count) {
  const n = Math.round(Number(value));
  if (!Number.isFinite(n)) return 1;
  return Math.min(Math.max(1, count), Math.max(1, n));
}

// One scene of a model reply (position k from 0) in the studio's shape.
export function normaliseScene(raw, k, imageCount) {
  const s = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
  const first = k === 0;
  return {
    img: s.img === undefined || s.img === null ? 1 : clampImage(s.img, imageCount),
    dur: clampSceneDuration(s.dur),
    sub: cutChars(s.sub, SUB_LIMIT),
    motion: MOVE_KEYS.has(s.motion) ? s.motion : FALLBACK_MOVES[k % FALLBACK_MOVES.length],
    hook: first ? cutChars(s.hook, HOOK_LIMIT) : '',
    hookSub: first ? cutChars(s.hookSub, HOOK_SUB_LIMIT) : '',
  };
}

// The reply's scenes (from the first "{" to the last "}"), or null when there are none.
export function parseStoryboard(reply) {
  const doc = sliceJson(text(reply), '{');
  if (!doc || typeof doc !== 'object' || !Array.isArray(doc.scenes) || doc.scenes.length === 0) return null;
  return doc.scenes;
}

// The first ten scenes normalised; an empty first hook becomes the product name's first 8 characters.
export function normaliseStoryboard(rawScenes, imageCount, productName) {
  const scenes = rawScenes.slice(0, MAX_SCENES).map((s, k) => normaliseScene(s, k, imageCount));
  if (scenes.length && scenes[0].hook === '') scenes[0].hook = cutChars(text(productName).trim(), 8);
  return scenes;
}

// The user text of the storyboard call.
export function productBrief(product, imageCount) {
  const name = text(product.name).trim();
  const price = text(product.price).trim();
  const points = text(product.points).trim();
  const audience = text(product.audience).trim();
  return [
    '商品：' + (name || '（未填）'),
    '价格：' + (price || '未填'),
    '卖点：',
    points || '（未填，按品类常识设计）',
    '目标人群：' + (audience || '未填'),
    `图片：${imageCount} 张（1=主图，按序号引用）`,
  ].join('\n');
}

// Why step n cannot be entered yet ('' when it can).
export function blockerFor(n, { name, imageCount, sceneCount }) {
  if (n >= 2) {
    if (text(name).trim() === '') return TEXTS.needName;
    if (imageCount === 0) return TEXTS.needImage;
  }
  if (n >= 3 && sceneCount === 0) return TEXTS.needScenes;
  return '';
}

export function satisfiedFor(n, { name, imageCount, sceneCount }) {
  if (n === 1) return text(name).trim() !== '' && imageCount > 0;
  if (n === 2) return sceneCount > 0;
  return false;
}

// The last component of a path, with either separator.
export function baseName(path) {
  const parts = text(path).split(/[\\/]/);
  return parts[parts.length - 1] || text(path);
}

// Chosen paths added in order after the present ones, skipping those already there; at most 12.
// overflow: a chosen path came up while the list was full (it and the rest were ignored).
export function addImagePaths(images, paths) {
  const list = images.slice();
  let overflow = false;
  for (const p of paths) {
    const path = text(p);
    if (!path || list.some((im) => im.path === path)) continue;
    if (list.length >= MAX_IMAGES) {
      overflow = true;
      break;
    }
    list.push({ path, name: baseName(path) });
  }
  return { images: list, overflow };
}

// Scenes after the image count changed: those whose image is past the count go, the others keep
// their numbers, clamped to 1 and the count.
export function clampSceneImages(scenes, count) {
  return scenes.filter((s) => s.img <= count).map((s) => ({ ...s, img: clampImage(s.img, count) }));
}

// Image i (from 0) removed, and the scenes that follow from it.
export function removeImage(images, scenes, i) {
  const list = images.filter((_, k) => k !== i);
  return { images: list, scenes: clampSceneImages(scenes, list.length) };
}

// Image i swapped with its neighbour (delta -1 or +1); scenes keep their numbers.
export function moveImage(images, i, delta) {
  const j = i + delta;
  if (i < 0 || j < 0 || i >= images.length || j >= images.length) return images;
  const list = images.slice();
  [list[i], list[j]] = [list[j], list[i]];
  return list;
}

// The scene "＋ 加一镜" appends.
export function newScene(sceneCount, imageCount) {
  return {
    img: (sceneCount % imageCount) + 1,
    dur: DUR_DEFAULT,
    sub: '',
    motion: FALLBACK_MOVES[sceneCount % FALLBACK_MOVES.length],
    hook: '',
    hookSub: '',
  };
}

export function totalSeconds(scenes) {
  return scenes.reduce((sum, s) => sum + (Number(s.dur) || 0), 0);
}

// --- speech ---

// The preset address to put in when the provider changes: the provider's preset when the address
// is empty or is one of the presets, else the address the user typed.
export function endpointForProvider(provider, current) {
  const address = text(current).trim();
  const presets = Object.values(TTS_PRESET_ENDPOINTS).filter(Boolean);
  if (address === '' || presets.includes(address)) return TTS_PRESET_ENDPOINTS[provider] ?? '';
  return text(current);
}

// The voice settings in use from the form's values, or null for "off".
export function ttsInUse(fields) {
  const provider = text(fields.provider).trim();
  if (!provider || provider === 'off') return null;
  const speed = Number(fields.speed);
  return {
    provider,
    endpoint: text(fields.endpoint).trim(),
    apiKey: text(fields.apiKey).trim(),
    voice: text(fields.voice).trim(),
    speed: Number.isFinite(speed) && text(fields.speed).trim() !== '' ? speed : 1,
  };
}

export function missingTtsField(tts) {
  if (!tts.endpoint) return '服务地址';
  if (!tts.apiKey) return 'Key';
  if (!tts.voice) return '音色';
  return '';
}

export function providerLabel(provider) {
  return provider === 'doubao' ? '豆包' : '自定义';
}

// --- the edit list ---

const NAME_DROP = /[\\/:*?"<>|\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g;

// The product name made safe as part of a file name: no separators, reserved or control
// characters, no "..", no leading or trailing dots and blanks, at most 57 characters (so that
// "01_" and the name stay within 60); an empty result gives "商品成片".
export function cleanFileStem(name) {
  let s = text(name).normalize('NFKC').replace(NAME_DROP, '');
  while (s.includes('..')) s = s.replace(/\.\./g, '.');
  s = s.replace(/^[ .]+|[ .]+$/g, '');
  s = cutChars(s, 57).replace(/^[ .]+|[ .]+$/g, '');
  return s || '商品成片';
}

// The studio script's input. The speech key never goes in: it travels in the run's environment.
export function buildEditList({ product, images, scenes, bgm, prep }, brand, tts) {
  const name = text(product.name).trim();
  const list = {
    product: { name, file: '01_' + cleanFileStem(name) },
    scenes: scenes.map((s, k) => ({
      img: s.img,
      src: images[s.img - 1] ? images[s.img - 1].path : '',
      dur: s.dur,
      sub: s.sub,
      motion: s.motion,
      hook: k === 0 ? s.hook : '',
      hookSub: k === 0 ? s.hookSub : '',
    })),
    bgm: bgm || null,
    bgm_db: -16,
    style: { brand_line: text(brand.brand_line), cover_tag: text(brand.cover_tag) },
    encode: { fps: 30, crf: 19 },
  };
  if (prep && prep.cutout) list.prep = { cutout: true, bg: '#FFFFFF' };
  if (tts) list.tts = { provider: tts.provider, endpoint: tts.endpoint, voice: tts.voice, speed: tts.speed };
  return list;
}

export function editListText(list) {
  return JSON.stringify(list, null, 1);
}

// The batch folder's full path under the clip folder, with the clip folder's own separator.
export function batchPath(clipRoot, batch) {
  const root = text(clipRoot);
  const sep = root.includes('\\') && !root.includes('/') ? '\\' : '/';
  return root.replace(/[\\/]+$/, '') + sep + batch;
}

// --- texts of results ---

function oneDecimal(n) {
  return (Math.round(n * 10) / 10).toFixed(1);
}

export function ttsCheckText(result) {
  const d = result && typeof result.durationSec === 'number' ? result.durationSec : 0;
  return '通了！' + (d ? `试音 ${oneDecimal(d)}s · ` : '') + '出片时就用这个音色';
}

// What a render's result shows: the warning box ('' for none), the status line, the note on
// stretched scenes ('' for none) and one line per output.
export function studioResultView(result) {
  const r = result && typeof result === 'object' ? result : {};
  const outputs = Array.isArray(r.outputs) ? r.outputs : [];
  const warnings = Array.isArray(r.verify?.warnings) ? r.verify.warnings.map(text) : [];
  const extras = [];
  if (r.prep?.cutout && Number(r.prep.n)) extras.push(`已抠图 ${r.prep.n} 张`);
  if (r.tts?.enabled) extras.push(`含配音 · 共 ${Number(r.tts.n) || 0} 段`);
  let status = `完成 ${outputs.length} 条`;
  if (extras.length) status += ' · ' + extras.join(' · ');
  if (warnings.length) status += '（带提醒）';
  const adjusted = Array.isArray(r.tts?.adjustedScenes) ? r.tts.adjustedScenes : [];
  const note = adjusted.length ? `第 ${adjusted.join('、')} 镜的配音比画面长一点，已自动把画面撑长——话是完整的，放心用` : '';
  const rows = outputs.map((o) => {
    const dur = o && typeof o.durationSec === 'number' ? `${oneDecimal(o.durationSec)}s` : '时长未测得';
    const mb = oneDecimal((Number(o?.sizeBytes) || 0) / 1000000);
    return { file: text(o?.file), info: `${dur} · ${mb}MB · 1080×1920` };
  });
  return { warn: warnings.length ? '自检提醒：' + warnings.join('；') : '', status, note, rows, deliveryDir: text(r.deliveryDir) };
}

// The environment check's line and whether it counts as a problem.
export function envCheckView(result) {
  const r = result && typeof result === 'object' ? result : {};
  const notes = Array.isArray(r.notes) ? r.notes.map(text) : [];
  let line = 'ffmpeg ' + (r.ffmpeg ? '✓' : '✗');
  line += ' · 抠图 ' + (r.rembg === false ? '✗（本机装一下 rembg：pip install rembg[cpu]）' : '✓');
  if (notes.length) line += ' · ' + notes.join('；');
  return { text: line, problem: notes.length > 0 || r.rembg === false };
}

// The clip workbench's one state record and the module values around it. Everything here is plain
// data and rules over it (no DOM), so the selection, editing and batch modules and the tests import
// it directly. The current state is `clip.S`; `resetForSource` replaces it whole.

export const ENGINES = Object.freeze(['paraformer', 'sensevoice']);
export const DEFAULT_ENGINE = 'paraformer';
export const STEP_NAMES = Object.freeze(['素材转写', 'AI 挑切片', '出片']);

// The first step's forward button: the one-click chain while there is no transcript, the way on
// to the selection once there is one. Hints that send the user forward name this label.
export const ONE_CLICK_LABEL = '一键出片';
export function firstStepForwardLabel(s) {
  return s.transcript.length === 0 ? ONE_CLICK_LABEL : `下一步 · ${STEP_NAMES[1]}`;
}

// The text after the last "\" or "/" of a path.
export function fileNameOf(path) {
  const text = path === null || path === undefined ? '' : String(path);
  const cut = Math.max(text.lastIndexOf('\\'), text.lastIndexOf('/'));
  return cut < 0 ? text : text.slice(cut + 1);
}

// A fresh state for a source: the engine and the knowledge text carry over from `prev`.
export function createClipState(prev = null, srcPath = '') {
  const path = srcPath === null || srcPath === undefined ? '' : String(srcPath);
  return {
    srcPath: path,
    srcName: fileNameOf(path),
    engine: prev && ENGINES.includes(prev.engine) ? prev.engine : DEFAULT_ENGINE,
    kbText: prev && typeof prev.kbText === 'string' ? prev.kbText : '',
    product: '',
    transcript: [],
    mediaDur: 0,
    transcriptVer: 0,
    candidatesVer: 0,
    transcriptSig: '',
    candidates: [],
    videos: [],
    pieces: {},
    captions: {},
    cards: {},
    outputs: [],
    deliveryDir: '',
    skippedRender: undefined,
    // how the last render of this edit list ended when it did not deliver: {kind: "stopped" or
    // "failed", text, batchPath, logs}; null after a delivery or before any render
    renderOutcome: null,
    batchDir: '',
    batchMeta: null,
    buildManifest: null,
    resumedBatch: false,
    resumedDelivered: 0,
    productTimeline: undefined,
    productTimelineKey: undefined,
    step: 1,
    busy: false,
    autoPilot: false,
    detectFailed: false,
    detectFailMsg: '',
    detectFailKind: '',
    detectFailText: '',
  };
}

// The module's values beside the state. `ui` and `hooks` are filled by the workbench and by the
// selection and editing modules; every call through them is optional.
export const clip = {
  S: createClipState(),
  picking: false,
  rootPath: '',
  host: null,
  captionVideoId: null,
  fileNames: new Set(),
  initialized: false,
  runSidecar: null,
  ui: {
    redraw() {},
    redrawStepper() {},
    redrawProgress() {},
    goStep() {},
  },
  // renderStep2(body, foot), renderStep3(body, foot), autoAdoptAll(), closeCaptionEditor()
  hooks: {},
};

export function getS() {
  return clip.S;
}

// For tests: back to a freshly loaded page.
export function resetClipModule() {
  clip.S = createClipState();
  clip.picking = false;
  clip.rootPath = '';
  clip.host = null;
  clip.captionVideoId = null;
  clip.fileNames = new Set();
  clip.initialized = false;
  clip.runSidecar = null;
  clip.hooks = {};
}

export function setClipHooks(hooks) {
  Object.assign(clip.hooks, hooks);
}

export function logClip(name, fields = {}) {
  const host = clip.host;
  if (host && typeof host.logEvent === 'function') {
    try {
      host.logEvent(name, fields);
    } catch {
      // the event log never stops a flow
    }
  }
}

export function alertClip(text, kind = 'err') {
  const host = clip.host;
  if (host && typeof host.showAlert === 'function') host.showAlert(text, kind);
}

// Whether a candidate's edit is running.
export function anyEditing(s = clip.S) {
  return Array.isArray(s.candidates) && s.candidates.some((c) => c && c.editing === true);
}

// Clears every result: the edit list, the outputs, the identity record and the selection failure.
// The batch folder name stays.
export function clearResults(s) {
  s.videos = [];
  s.pieces = {};
  s.captions = {};
  s.cards = {};
  s.outputs = [];
  s.renderOutcome = null;
  s.buildManifest = null;
  s.batchMeta = null;
  s.resumedBatch = false;
  s.resumedDelivered = 0;
  s.detectFailed = false;
  s.detectFailMsg = '';
  s.detectFailKind = '';
  s.detectFailText = '';
}

// A new transcript: both version counters move on; candidates and every result are cleared.
export function applyTranscript(s, segments, durationSec, signature) {
  s.transcript = Array.isArray(segments) ? segments : [];
  s.mediaDur = Number.isFinite(Number(durationSec)) ? Number(durationSec) : 0;
  s.transcriptSig = signature === undefined ? transcriptSignature(s.transcript) : String(signature);
  s.transcriptVer += 1;
  s.candidatesVer += 1;
  s.candidates = [];
  clearResults(s);
}

// start|end|trimmed text of every segment, joined by "~".
export function transcriptSignature(segments) {
  if (!Array.isArray(segments)) return '';
  return segments
    .map((seg) => {
      const g = seg || {};
      return `${g.start}|${g.end}|${String(g.text ?? '').trim()}`;
    })
    .join('~');
}

// Stamps every video with the current version counters.
export function stampVideos(s) {
  for (const v of s.videos) if (v && typeof v === 'object') v.ver = { t: s.transcriptVer, c: s.candidatesVer };
}

export function isCurrentVideo(s, v) {
  return !!(v && v.ver && v.ver.t === s.transcriptVer && v.ver.c === s.candidatesVer);
}

export function currentVideos(s) {
  return s.videos.filter((v) => isCurrentVideo(s, v));
}

// batch folder | what the clip is | ver.t | ver.c (-1 for a missing stamp part). A video made from a
// candidate is that candidate and the spans of its blocks ("c3:4.5-13.5+20-31"); one without (a
// resumed batch) is its id. The same key as the editing room's.
export function buildKey(s, v) {
  const ver = (v && v.ver) || {};
  const t = Number.isFinite(ver.t) ? ver.t : -1;
  const c = Number.isFinite(ver.c) ? ver.c : -1;
  let what = v ? v.id : '';
  if (v && v.cand) {
    const spans = (Array.isArray(v.blocks) ? v.blocks : [])
      .map((b) => {
        if (b && b.piece !== undefined) {
          const p = (s.pieces && s.pieces[b.piece]) || {};
          return `${p.in}-${p.out}`;
        }
        return `card:${b && b.card}`;
      })
      .join('+');
    what = `${v.cand}:${spans}`;
  }
  return [s.batchDir, what, t, c].join('|');
}

// Records the build keys of the current videos right after an edit-list save.
export function recordBuildManifest(s, now = Date.now()) {
  s.buildManifest = {
    at: now,
    t: s.transcriptVer,
    c: s.candidatesVer,
    items: currentVideos(s).map((v) => ({ id: v.id, file: v.file, key: buildKey(s, v) })),
  };
  return s.buildManifest;
}

// A render's outputs, each tagged with the build key recorded for its file (empty when none).
export function tagOutputs(s, outputs) {
  const items = (s.buildManifest && s.buildManifest.items) || [];
  return (Array.isArray(outputs) ? outputs : []).map((o) => {
    const item = items.find((i) => i.file === (o && o.file));
    return { ...o, buildKey: item ? item.key : '' };
  });
}

export function currentOutputs(s) {
  const keys = new Set(currentVideos(s).map((v) => buildKey(s, v)));
  return s.outputs.filter((o) => o && keys.has(o.buildKey));
}

// Keeps only the current outputs; answers how many were dropped.
export function reconcileOutputs(s) {
  const kept = currentOutputs(s);
  const dropped = s.outputs.length - kept.length;
  s.outputs = kept;
  return dropped;
}

export function adoptedCount(s) {
  return s.candidates.filter((c) => c && c.adopted).length;
}

// Whether step n is finished.
export function stepDone(s, n) {
  if (n === 1) return s.transcript.length > 0;
  if (n === 2) return adoptedCount(s) > 0;
  if (n === 3) return currentOutputs(s).length > 0;
  return false;
}

// What keeps the user from entering step n, or the empty text.
export function stepGuard(s, n) {
  if (n >= 3 && anyEditing(s)) return '候选还在优化，完成后再出片';
  const hasVideo = currentVideos(s).length > 0;
  if (n >= 2 && s.transcript.length === 0 && !hasVideo) return '先在第 1 步选好录屏文件';
  if (n >= 3 && adoptedCount(s) === 0 && !hasVideo) {
    return s.candidates.length > 0 ? '先在候选里至少「采纳」一条' : '先点「AI 挑切片」让 AI 挑出候选，再从中「采纳」';
  }
  return '';
}

// Ends the one-click chain on a manual action and logs why.
export function endAutoPilot(reason) {
  const s = clip.S;
  if (!s.autoPilot) return false;
  s.autoPilot = false;
  logClip('clip_autopilot_aborted', { reason: String(reason ?? '').slice(0, 40) });
  return true;
}

// The separator a folder's own path uses: "\\" when it has one, else "/".
export function pathSeparator(dir) {
  return String(dir ?? '').includes('\\') ? '\\' : '/';
}

// Joins a folder and a name with the folder's own separator.
export function joinPath(dir, name) {
  const base = String(dir ?? '');
  const sep = pathSeparator(base);
  if (base === '') return String(name);
  return base.endsWith(sep) ? base + name : base + sep + name;
}

// "m:ss" of a time rounded to whole seconds.
export function mss(sec) {
  const total = Math.max(0, Math.round(Number(sec) || 0));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

// The features that load when first used: the three workbenches, the nightly review, the deep
// agent and the report view. Each is a chunk of its own in the build, fetched from the app's scheme
// by import(), so only the first screen's code runs before the first paint. Until a feature has
// loaded, the shell's names for it are stubs registered here with provide(): an init call keeps its
// host, an open call loads the module, runs the kept init calls with their hosts, then opens. Once
// loaded, the module's own provide() has replaced the stubs.
// What loads before its first use: after the first paint, prefetchFeatures() loads while the page
// is idle what nearly every start needs (the nightly review, whose scheduler waits for it;
// the report view, which the first history entry or finished review shows; the deep agent while
// deep mode is on). The workbenches load on the seller's intent (prefetchOnIntent): the pointer
// over, or the focus on, a control that opens one, so a click finds it ready and a seller who never
// opens one never pays for it.
import { provide, callFeature, feature, guard } from '../app/features.js';
import { listen } from '../bridge.js';
import { loadReportView } from '../report/load.js';
import { isDeepMode } from '../chat/deep_mode.js';
import { showAlert } from '../core/notice.js';
import { ownSentence } from '../core/errors.js';
import { readSchedule } from '../core/storage.js';

// Each feature: its registering module, the module whose functions its callers use, and the shell's
// init names to run once it is in.
const FEATURES = {
  nightly: { load: () => import('../nightly/index.js'), inits: [] },
  clip: { load: () => import('../clip/index.js'), api: () => import('../clip/workbench.js'), inits: ['initClip', 'initClipWorkspace'] },
  remix: { load: () => import('../remix/index.js'), api: () => import('../remix/workbench.js'), inits: ['initRemix'] },
  studio: { load: () => import('../studio/index.js'), api: () => import('../studio/studio.js'), inits: ['initStudio'] },
  agent: { load: () => import('../agent/loop.js'), inits: [] },
  report: { load: () => loadReportView(), inits: [] },
};

export const LAZY_FEATURES = Object.freeze(Object.keys(FEATURES));

// What the seller calls each feature, for the sentence of a load that failed.
const FEATURE_NAMES = Object.freeze({
  nightly: '每晚复盘',
  clip: '剪辑工作台',
  remix: '混剪工作台',
  studio: '商品成片工作台',
  agent: '深度模式',
  report: '报告页面',
});

// The one sentence of a feature whose code did not load (its file missing, damaged or refused).
export function featureLoadFailedText(key) {
  return `${FEATURE_NAMES[key] ?? key}没加载起来（程序文件缺失或损坏），重启客户端试试；还不行就重新安装。`;
}

// The failure a load ends with: the sentence for the seller (flows and the model's wording pass
// it on as it is), the loader's own failure kept as its cause.
function loadFailure(key, cause) {
  const failure = ownSentence(featureLoadFailedText(key));
  failure.userFacing = true;
  failure.featureLoad = key;
  failure.cause = cause;
  return failure;
}

// Tells the seller, where a feature was asked for, that its code did not load; the failure goes on.
function tellLoadFailure(failure) {
  if (failure?.featureLoad) showAlert(failure.message, 'err');
  throw failure;
}

// The nightly review's scheduler waits for its module. Should that fail to load, the schedule has no
// clock this session: the seller is told once, while the schedule is on, and the load is tried
// again a scheduler tick later, until the module is in and the scheduler starts.
export const NIGHTLY_RETRY_MS = 60000;
// the clock handed to the scheduler's start (the page hands none; a test its own)
let nightlyClock = null;
let nightlyTold = false;
let nightlyRetrying = false;

function loadNightly() {
  return loadFeature('nightly').catch((failure) => {
    if (!onLoad.get('nightly').length) throw failure;
    if (!nightlyTold && readSchedule().enabled === true) {
      nightlyTold = true;
      showAlert(failure.message, 'err');
    }
    if (!nightlyRetrying) {
      const setTimer = nightlyClock?.setTimeout ?? ((fn, ms) => globalThis.window?.document && globalThis.window.setTimeout(fn, ms));
      nightlyRetrying = true;
      setTimer(() => {
        nightlyRetrying = false;
        loadNightly().catch(() => {});
      }, NIGHTLY_RETRY_MS);
    }
    throw failure;
  });
}

// The init calls the shell made before the feature loaded: name → its arguments.
const asked = new Map();
// key → the promise of the loaded module (with its kept init calls run).
const loading = new Map();
// What runs once a feature has loaded (the nightly scheduler's start).
const onLoad = new Map(LAZY_FEATURES.map((key) => [key, []]));
const loadedKeys = new Set();
// key → the loaded module whose functions the feature's callers use
const apis = new Map();

// Loads a feature once: its module registers its names, then the shell's kept init calls run
// against them in the order the shell made them. Resolves to the module's namespace.
export function loadFeature(key) {
  const f = FEATURES[key];
  if (!f) return Promise.reject(new Error(`no lazily loaded feature ${key}`));
  if (!loading.has(key)) {
    const p = Promise.all([f.load(), f.api?.()]).then(
      ([mod, api]) => {
        apis.set(key, api ?? mod);
        loadedKeys.add(key);
        // as at the mount: an init that throws or rejects is logged and the rest goes on
        for (const name of f.inits) {
          if (asked.has(name)) guard(`[${key}] ${name} 挂载失败：`, () => callFeature(name, ...asked.get(name)));
        }
        for (const fn of onLoad.get(key)) fn();
        return mod;
      },
      (e) => {
        loading.delete(key);
        console.error(`[features] ${key} did not load:`, e);
        throw loadFailure(key, e);
      },
    );
    loading.set(key, p);
  }
  return loading.get(key);
}

export function isFeatureLoaded(key) {
  return loadedKeys.has(key);
}

// A stub that loads the feature and then calls its real function by the same name (which the
// module's provide() put in its place; should the stub still stand there, nothing is called).
function opener(key, name) {
  const stub = (...args) =>
    loadFeature(key).then(() => {
      if (feature(name) !== stub) return callFeature(name, ...args);
      console.error(`[features] ${key} loaded without providing ${name}`);
      return undefined;
    }, tellLoadFailure);
  return stub;
}

function keeper(name) {
  return (...args) => {
    asked.set(name, args);
  };
}

// The shell's names of the lazily loaded features, as stubs. clipAutoPilot is left out: it answers
// at once, so the automation surface shows it only once the workbench is there.
export function provideLazyFeatures() {
  provide({
    initClip: keeper('initClip'),
    initClipWorkspace: keeper('initClipWorkspace'),
    openClipWorkbench: opener('clip', 'openClipWorkbench'),
    initRemix: keeper('initRemix'),
    openRemix: opener('remix', 'openRemix'),
    initStudio: keeper('initStudio'),
    openStudio: opener('studio', 'openStudio'),
    // the scheduler starts once its module is in, after the first paint
    startNightlyScheduler: (...args) => {
      nightlyClock = args[1] ?? null;
      onLoad.get('nightly').push(() => callFeature('startNightlyScheduler', ...args));
    },
  });
}

// For the features' own callers (the palette, the chat's markers, the composer): each
// workbench's own open function (never a name looked up in the shell's registry), called at once
// when its feature is in, else once it has loaded with the shell's kept init calls run.
function callOnce(key, name) {
  return (...args) => {
    const api = apis.get(key);
    if (api) return api[name](...args);
    return loadFeature(key).then(() => apis.get(key)[name](...args), tellLoadFailure);
  };
}
export const openClipWorkbench = callOnce('clip', 'openClipWorkbench');
export const openRemix = callOnce('remix', 'openRemix');
export const openStudio = callOnce('studio', 'openStudio');

// The deep agent loop, loaded on the first deep-mode message.
export const runDeepMode = callOnce('agent', 'runDeepMode');

// How long after the first paint (the load event and two frames) the page starts loading what it
// will need soon: at once, as the page goes idle.
export const PREFETCH_AFTER_MS = 0;

// What the page loads on its own: the nightly review first (its scheduler waits for it), then the
// report view, and the deep agent while deep mode is on.
export function idleFeatures() {
  return ['nightly', 'report', ...(isDeepMode() ? ['agent'] : [])];
}

// Loads the given features one at a time while the page is idle. Resolves when all have loaded or
// failed (the nightly review's load goes on being tried, see loadNightly).
export function prefetchFeatures(idle = whenIdle, keys = idleFeatures()) {
  const load = (key) => (key === 'nightly' ? loadNightly() : loadFeature(key));
  return keys.reduce((chain, key) => chain.then(() => idle()).then(() => load(key).catch(() => {})), Promise.resolve());
}

// Loads a feature ahead of its use, once; a failure is logged by loadFeature and tried again at
// the next intent or use.
export function prefetchFeature(key) {
  if (FEATURES[key]) loadFeature(key).catch(() => {});
}

// The seller's intent to open a feature: the pointer over, or the focus on, a control marked
// data-loads="<feature>" (the sidebar's workbench buttons, the palette's rows) loads it.
let intentDoc = null;
export function prefetchOnIntent(doc = globalThis.document) {
  if (!doc || intentDoc === doc) return;
  intentDoc = doc;
  const onIntent = (e) => {
    const key = e.target?.closest?.('[data-loads]')?.dataset?.loads;
    if (key) prefetchFeature(key);
  };
  doc.addEventListener('pointerover', onIntent, { passive: true });
  doc.addEventListener('focusin', onIntent);
}

// Resolves when the page is idle; never, once the page is gone (a closed test page).
function whenIdle() {
  return new Promise((resolve) => {
    const win = globalThis.window;
    if (!win?.document) return;
    if (typeof win.requestIdleCallback === 'function') win.requestIdleCallback(() => resolve(), { timeout: 500 });
    else win.setTimeout(resolve, 16);
  });
}

// Files dropped on the window go to the clip workbench's knowledge import, also while the workbench
// is closed. Until its module is in, this takes a drop, loads the workbench (its kept init binds the
// import) and hands the drop on; after that the workbench's own handler has every drop.
export function forwardDropsUntilClipLoads(listenTo = listen) {
  return listenTo('drag-drop', (event) => {
    if (loadedKeys.has('clip')) return;
    loadFeature('clip')
      .then(() => import('../clip/knowledge.js'))
      .then((knowledge) => knowledge.onKnowledgeDrop(event))
      .catch((e) => console.error('[clip] drop:', e));
  }).catch(() => {});
}

// Resolves `ms` after the page's first painted frame; never, once the page is gone.
export function afterFirstPaintBy(ms = PREFETCH_AFTER_MS) {
  return afterFirstPaint().then(
    () =>
      new Promise((resolve) => {
        const win = globalThis.window;
        if (win?.document) win.setTimeout(resolve, ms);
      }),
  );
}

// Resolves after the page's first painted frame: the load event, then two animation frames.
export function afterFirstPaint() {
  return new Promise((resolve) => {
    const frames = () => window.requestAnimationFrame(() => window.requestAnimationFrame(() => resolve()));
    if (document.readyState === 'complete') frames();
    else window.addEventListener('load', frames, { once: true });
  });
}

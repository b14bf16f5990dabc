// The remix rules: the selling-point roles with their labels, the structure templates and the
// compliance word lists. The built-in set is in force until the clip folder's "remix/rules.json"
// replaces it; the workbench reads the set in force through remixRules(). Nothing here touches the DOM.

export const RULES_FILE = 'remix/rules.json';
const ERR_LIMIT = 160;

// The eight role keys; a rules file may relabel them but never add or remove one.
export const ROLE_KEYS = Object.freeze(['hook', 'promise', 'mechanism', 'evidence', 'details', 'scenario', 'cta', 'other']);
const ROLE_SET = new Set(ROLE_KEYS);

function deepFreeze(value) {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const v of Object.values(value)) deepFreeze(v);
  }
  return value;
}

export const DEFAULT_REMIX_RULES = deepFreeze({
  v: 1,
  roles: {
    hook: '钩子',
    promise: '承诺',
    mechanism: '原理',
    evidence: '证据',
    details: '细节',
    scenario: '场景',
    cta: '行动号召',
    other: '其他',
  },
  templates: [
    { key: 'pain', label: '痛点钩子版', order: ['hook', 'promise', 'mechanism', 'evidence', 'cta'], defaultOn: true },
    { key: 'data', label: '数据钩子版', order: ['evidence', 'mechanism', 'details', 'cta'], defaultOn: true },
    {
      key: 'keep_open',
      label: '爆款开头保留版',
      order: ['promise', 'mechanism', 'evidence', 'cta'],
      defaultOn: false,
      keepOpening: { role: 'hook', from: 'first', maxSecs: 6 },
    },
    {
      key: 'vo_swap',
      label: '口播替换版',
      order: ['hook', 'promise', 'mechanism', 'details', 'scenario', 'cta'],
      defaultOn: false,
      voSwap: { vo: ['hook', 'promise', 'mechanism', 'evidence', 'cta'], visual: ['details', 'scenario'], base: 'first' },
    },
  ],
  blockWords: [
    '最值得', '最好', '最佳', '最优', '最强', '最高', '最低价', '最便宜', '最先进', '最专业', '最畅销', '最热门', '最受欢迎',
    '绝对', '第一', '唯一', '独家', '顶级', '极致', '完美', '国家级', '全网', '百分百', '100%', '销冠', '冠军',
  ],
  warnWords: ['最', '一定', '保证', '永久', '彻底', '任何', '所有', '全部', '卖爆', '卖空', '抢空', '断货', '秒杀', '神器'],
  discipline: { hookExclusive: true },
});

function builtInRules() {
  const { roles, templates, blockWords, warnWords, discipline } = DEFAULT_REMIX_RULES;
  return Object.freeze({ roles, templates, blockWords, warnWords, discipline });
}

// The rules in force, one set for the whole page.
let inForce = builtInRules();

export function remixRules() {
  return inForce;
}

export function resetRemixRules() {
  inForce = builtInRules();
}

// The first word of the list, in list order, that occurs anywhere in the text; else ''.
export function firstListedWord(text, words) {
  const t = String(text ?? '');
  for (const w of Array.isArray(words) ? words : []) {
    if (typeof w === 'string' && w !== '' && t.includes(w)) return w;
  }
  return '';
}

// --- validation ---

const isObject = (v) => v !== null && typeof v === 'object';
const isRecord = (v) => isObject(v) && !Array.isArray(v);
const isText = (v) => typeof v === 'string' && v !== '';
const isTextList = (v) => Array.isArray(v) && v.length > 0 && v.every(isText);
const isRoleList = (v) => isTextList(v) && v.every((r) => ROLE_SET.has(r));
const absentOr = (v, test) => v === undefined || test(v);
const isBool = (v) => typeof v === 'boolean';

function templateError(t) {
  if (!isObject(t)) return 'template not object';
  if (!isText(t.key) || !isText(t.label)) return 'template key/label invalid';
  const k = t.key;
  if (!isRoleList(t.order)) return `template ${k} order has non-v1 role`;
  if (!absentOr(t.defaultOn, isBool)) return `template ${k} defaultOn invalid`;
  if (t.keepOpening !== undefined) {
    const ko = t.keepOpening;
    if (!isRecord(ko)) return `template ${k} keepOpening invalid`;
    if (!ROLE_SET.has(ko.role)) return `template ${k} keepOpening.role invalid`;
    if (!(typeof ko.maxSecs === 'number' && Number.isFinite(ko.maxSecs) && ko.maxSecs > 0)) {
      return `template ${k} keepOpening.maxSecs invalid（显式时长必填）`;
    }
    if (!absentOr(ko.from, isText)) return `template ${k} keepOpening.from invalid`;
  }
  if (t.voSwap !== undefined) {
    const vs = t.voSwap;
    if (!isRecord(vs)) return `template ${k} voSwap invalid`;
    if (!isRoleList(vs.vo)) return `template ${k} voSwap.vo invalid`;
    if (!isRoleList(vs.visual)) return `template ${k} voSwap.visual invalid`;
    if (vs.vo.some((r) => vs.visual.includes(r))) return `template ${k} voSwap vo/visual 角色区必须互斥`;
    if (!absentOr(vs.base, isText)) return `template ${k} voSwap.base invalid`;
  }
  return '';
}

function rulesError(doc) {
  if (!isObject(doc)) return 'not an object';
  if (doc.v !== 1) return 'schema v mismatch';
  if (!isRecord(doc.roles)) return 'roles invalid';
  const keys = Object.keys(doc.roles);
  if (keys.length !== ROLE_KEYS.length || !keys.every((k) => ROLE_SET.has(k))) {
    return 'roles key set locked in v1 (七类+other，见文件头)';
  }
  if (!keys.every((k) => isText(doc.roles[k]))) return 'role label empty';
  if (!Array.isArray(doc.templates) || doc.templates.length === 0) return 'templates empty';
  for (const t of doc.templates) {
    const err = templateError(t);
    if (err) return err;
  }
  if (!isTextList(doc.blockWords)) return 'blockWords invalid';
  if (!isTextList(doc.warnWords)) return 'warnWords invalid';
  if (doc.discipline !== undefined) {
    if (!isRecord(doc.discipline)) return 'discipline invalid';
    if (!absentOr(doc.discipline.hookExclusive, isBool)) return 'discipline.hookExclusive invalid';
  }
  return '';
}

// Checks a rules document; the first failing check gives the err text.
export function validateRemixRules(doc) {
  const err = rulesError(doc);
  return { ok: err === '', err };
}

// --- loading ---

function log(logEvent, name, fields) {
  if (typeof logEvent !== 'function') return;
  try {
    Promise.resolve(logEvent(name, fields)).catch(() => {});
  } catch {
    // the event log never stops the workbench
  }
}

// Reads the clip folder's rules file and puts it in force. A missing or unreadable file or text
// that is not JSON keeps the built-in rules without a word; a document that fails validation keeps
// them and logs why. Never rejects.
export async function loadRemixRules({ invoke, logEvent } = {}) {
  resetRemixRules();
  let text;
  try {
    text = await invoke('clip_read', { rel: RULES_FILE });
  } catch {
    return;
  }
  if (typeof text !== 'string') return;
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return;
  }
  const { ok, err } = validateRemixRules(doc);
  if (!ok) {
    log(logEvent, 'remix_rules_fallback', { err: err.slice(0, ERR_LIMIT) });
    return;
  }
  const copy = JSON.parse(JSON.stringify(doc));
  inForce = deepFreeze({
    roles: copy.roles,
    templates: copy.templates,
    blockWords: copy.blockWords,
    warnWords: copy.warnWords,
    discipline: copy.discipline ?? DEFAULT_REMIX_RULES.discipline,
  });
  log(logEvent, 'remix_rules_override', { templates: copy.templates.length, block: copy.blockWords.length });
}

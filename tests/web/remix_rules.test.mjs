import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  ROLE_KEYS,
  DEFAULT_REMIX_RULES,
  remixRules,
  resetRemixRules,
  firstListedWord,
  validateRemixRules,
  loadRemixRules,
} from '../../web/remix/rules.js';

beforeEach(() => resetRemixRules());

const clone = (v) => JSON.parse(JSON.stringify(v));
const validDoc = () => clone(DEFAULT_REMIX_RULES);

test('the built-in rules: labels, templates, and both word lists in their order', () => {
  assert.deepEqual(ROLE_KEYS, ['hook', 'promise', 'mechanism', 'evidence', 'details', 'scenario', 'cta', 'other']);
  const r = remixRules();
  assert.deepEqual(Object.values(r.roles), ['钩子', '承诺', '原理', '证据', '细节', '场景', '行动号召', '其他']);
  assert.deepEqual(Object.keys(r.roles), ROLE_KEYS);
  assert.deepEqual(
    r.templates.map((t) => [t.key, t.label, t.order.join(','), t.defaultOn !== false]),
    [
      ['pain', '痛点钩子版', 'hook,promise,mechanism,evidence,cta', true],
      ['data', '数据钩子版', 'evidence,mechanism,details,cta', true],
      ['keep_open', '爆款开头保留版', 'promise,mechanism,evidence,cta', false],
      ['vo_swap', '口播替换版', 'hook,promise,mechanism,details,scenario,cta', false],
    ],
  );
  assert.deepEqual(r.templates[2].keepOpening, { role: 'hook', from: 'first', maxSecs: 6 });
  assert.deepEqual(r.templates[3].voSwap, {
    vo: ['hook', 'promise', 'mechanism', 'evidence', 'cta'],
    visual: ['details', 'scenario'],
    base: 'first',
  });
  assert.equal(r.blockWords.join(' '), '最值得 最好 最佳 最优 最强 最高 最低价 最便宜 最先进 最专业 最畅销 最热门 最受欢迎 绝对 第一 唯一 独家 顶级 极致 完美 国家级 全网 百分百 100% 销冠 冠军');
  assert.equal(r.blockWords.length, 26);
  assert.equal(r.warnWords.join(' '), '最 一定 保证 永久 彻底 任何 所有 全部 卖爆 卖空 抢空 断货 秒杀 神器');
  assert.equal(r.warnWords.length, 14);
  assert.deepEqual(r.discipline, { hookExclusive: true });
  assert.equal(validateRemixRules(DEFAULT_REMIX_RULES).ok, true);
  // the built-in set cannot be changed by a caller
  assert.throws(() => r.blockWords.push('x'));
  assert.throws(() => {
    DEFAULT_REMIX_RULES.templates[0].order[0] = 'other';
  });
});

test('firstListedWord gives the first word in list order, not in text order', () => {
  const { blockWords, warnWords } = DEFAULT_REMIX_RULES;
  const cases = [
    ['这款是全网最好的', blockWords, '最好'],
    ['冠军选手都说绝对好', blockWords, '绝对'],
    ['保暖效果100%', blockWords, '100%'],
    ['穿上一定暖和', blockWords, ''],
    ['穿上一定暖和', warnWords, '一定'],
    ['最受欢迎', warnWords, '最'],
    ['', blockWords, ''],
    [null, warnWords, ''],
    ['anything', [], ''],
    ['abc', ['', 'b'], 'b'],
  ];
  for (const [text, words, want] of cases) assert.equal(firstListedWord(text, words), want, String(text));
});

test('validation stops at the first failing check with its own text', () => {
  const edit = (f) => {
    const d = validDoc();
    f(d);
    return d;
  };
  const tpl = (f) => edit((d) => f(d.templates[2]));
  const vs = (f) => edit((d) => f(d.templates[3]));
  const cases = [
    [null, 'not an object'],
    ['rules', 'not an object'],
    [[], 'schema v mismatch'],
    [edit((d) => (d.v = 2)), 'schema v mismatch'],
    [edit((d) => (d.v = '1')), 'schema v mismatch'],
    [edit((d) => (d.roles = [])), 'roles invalid'],
    [edit((d) => (d.roles = null)), 'roles invalid'],
    [edit((d) => (d.roles.extra = '额外')), 'roles key set locked in v1 (七类+other，见文件头)'],
    [edit((d) => delete d.roles.other), 'roles key set locked in v1 (七类+other，见文件头)'],
    [edit((d) => (d.roles.cta = '')), 'role label empty'],
    [edit((d) => (d.roles.cta = 5)), 'role label empty'],
    [edit((d) => (d.templates = [])), 'templates empty'],
    [edit((d) => delete d.templates), 'templates empty'],
    [edit((d) => (d.templates[1] = 'pain')), 'template not object'],
    [edit((d) => (d.templates[1] = null)), 'template not object'],
    [edit((d) => (d.templates[0].key = '')), 'template key/label invalid'],
    [edit((d) => delete d.templates[0].label), 'template key/label invalid'],
    [edit((d) => d.templates[0].order.push('price')), 'template pain order has non-v1 role'],
    [edit((d) => (d.templates[0].order = [])), 'template pain order has non-v1 role'],
    [edit((d) => (d.templates[1].defaultOn = 'yes')), 'template data defaultOn invalid'],
    [tpl((t) => (t.keepOpening = [])), 'template keep_open keepOpening invalid'],
    [tpl((t) => (t.keepOpening.role = 'intro')), 'template keep_open keepOpening.role invalid'],
    [tpl((t) => delete t.keepOpening.maxSecs), 'template keep_open keepOpening.maxSecs invalid（显式时长必填）'],
    [tpl((t) => (t.keepOpening.maxSecs = 0)), 'template keep_open keepOpening.maxSecs invalid（显式时长必填）'],
    [tpl((t) => (t.keepOpening.maxSecs = '6')), 'template keep_open keepOpening.maxSecs invalid（显式时长必填）'],
    [tpl((t) => (t.keepOpening.from = '')), 'template keep_open keepOpening.from invalid'],
    [vs((t) => (t.voSwap = 'first')), 'template vo_swap voSwap invalid'],
    [vs((t) => (t.voSwap.vo = [])), 'template vo_swap voSwap.vo invalid'],
    [vs((t) => (t.voSwap.vo = ['hook', ''])), 'template vo_swap voSwap.vo invalid'],
    [vs((t) => (t.voSwap.visual = ['details', 'price'])), 'template vo_swap voSwap.visual invalid'],
    [vs((t) => t.voSwap.visual.push('cta')), 'template vo_swap voSwap vo/visual 角色区必须互斥'],
    [vs((t) => (t.voSwap.base = 7)), 'template vo_swap voSwap.base invalid'],
    [edit((d) => (d.blockWords = [])), 'blockWords invalid'],
    [edit((d) => d.blockWords.push('')), 'blockWords invalid'],
    [edit((d) => (d.warnWords = '最')), 'warnWords invalid'],
    [edit((d) => (d.discipline = [true])), 'discipline invalid'],
    [edit((d) => (d.discipline = { hookExclusive: 'no' })), 'discipline.hookExclusive invalid'],
    // the first failure wins: a bad template comes before bad word lists
    [edit((d) => ((d.templates[0].key = ''), (d.blockWords = []))), 'template key/label invalid'],
  ];
  for (const [doc, err] of cases) assert.deepEqual(validateRemixRules(doc), { ok: false, err }, err);
  const passes = [
    validDoc(),
    edit((d) => delete d.discipline),
    edit((d) => (d.discipline = {})),
    edit((d) => ((d.roles.hook = '开头'), delete d.templates[0].defaultOn, delete d.templates[2].keepOpening.from, delete d.templates[3].voSwap.base)),
    edit((d) => (d.templates = [{ key: 'x', label: 'X', order: ['other'] }])),
  ];
  for (const doc of passes) assert.deepEqual(validateRemixRules(doc), { ok: true, err: '' });
});

function fakeHost(reply) {
  const events = [];
  const calls = [];
  return {
    events,
    calls,
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (reply instanceof Error) throw reply;
      return reply;
    },
    logEvent: (name, fields) => events.push([name, fields]),
  };
}

test('a missing, unreadable or unparsable rules file keeps the built-in rules silently', async () => {
  for (const reply of [null, new Error('读文件失败: EACCES'), '{"v":1,', '', 42]) {
    const host = fakeHost(reply);
    await loadRemixRules(host);
    assert.deepEqual(host.calls, [['clip_read', { rel: 'remix/rules.json' }]]);
    assert.deepEqual(host.events, [], String(reply));
    assert.equal(remixRules().templates, DEFAULT_REMIX_RULES.templates);
  }
});

test('an invalid rules file logs the fallback with the err text and keeps the built-in rules', async () => {
  const cases = [
    [{ ...validDoc(), roles: { ...DEFAULT_REMIX_RULES.roles, price: '价格' } }, 'roles key set locked in v1 (七类+other，见文件头)'],
    [{ ...validDoc(), blockWords: [] }, 'blockWords invalid'],
    [
      (() => {
        const d = validDoc();
        delete d.templates[2].keepOpening.maxSecs;
        return d;
      })(),
      'template keep_open keepOpening.maxSecs invalid（显式时长必填）',
    ],
  ];
  for (const [doc, err] of cases) {
    const host = fakeHost(JSON.stringify(doc));
    await loadRemixRules(host);
    assert.deepEqual(host.events, [['remix_rules_fallback', { err }]]);
    assert.equal(remixRules().blockWords, DEFAULT_REMIX_RULES.blockWords);
  }
  // a long template key is cut to 160 characters in the event
  const d = validDoc();
  d.templates[0].key = 'k'.repeat(300);
  d.templates[0].defaultOn = 1;
  const host = fakeHost(JSON.stringify(d));
  await loadRemixRules(host);
  assert.equal(host.events[0][1].err, `template ${'k'.repeat(300)} defaultOn invalid`.slice(0, 160));
});

test('a valid rules file replaces the rules; without discipline hook exclusivity stays on', async () => {
  const doc = {
    v: 1,
    roles: { ...DEFAULT_REMIX_RULES.roles, hook: '开头' },
    templates: [{ key: 'short', label: '短版', order: ['hook', 'cta'] }],
    blockWords: ['禁词'],
    warnWords: ['慎用', '注意'],
  };
  const host = fakeHost(JSON.stringify(doc));
  await loadRemixRules(host);
  assert.deepEqual(host.events, [['remix_rules_override', { templates: 1, block: 1 }]]);
  const r = remixRules();
  assert.equal(r.roles.hook, '开头');
  assert.deepEqual(r.templates, doc.templates);
  assert.deepEqual([r.blockWords, r.warnWords], [['禁词'], ['慎用', '注意']]);
  assert.deepEqual(r.discipline, { hookExclusive: true });

  const off = fakeHost(JSON.stringify({ ...doc, discipline: { hookExclusive: false } }));
  await loadRemixRules(off);
  assert.equal(remixRules().discipline.hookExclusive, false);

  // a later load of a broken file goes back to the built-in set; a failing event log never rejects
  await loadRemixRules({ invoke: async () => 'not json', logEvent: () => Promise.reject(new Error('x')) });
  assert.equal(remixRules().templates, DEFAULT_REMIX_RULES.templates);
  await loadRemixRules({
    invoke: async () => JSON.stringify(doc),
    logEvent: () => {
      throw new Error('log down');
    },
  });
  assert.equal(remixRules().templates.length, 1);
});

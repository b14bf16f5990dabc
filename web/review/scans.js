// Two mechanical word scans that run beside the model: risky selling phrases in the evidence
// before a review (compliance), and self-made jargon, exaggerated metaphors, emoji and tildes in a
// finished report (text check). Every regular expression here is a fixed literal of this module;
// the user's own violation words are matched as plain text, never compiled.
import { byId, el } from '../core/dom.js';
import { scrollChatToEnd } from '../core/input.js';
import { reportSection, sectionSpan } from '../report/parse.js';

const A = 'A';
const B = 'B';
const C = 'C';

// Built-in groups: level, name, and patterns in scan order. `source` is the pattern as written
// (what a hit reports); `re` its compiled global form.
function rule(level, name, sources) {
  return Object.freeze({
    level,
    name,
    patterns: Object.freeze(sources.map((source) => Object.freeze({ source, re: new RegExp(source, 'g') }))),
  });
}

export const COMPLIANCE_RULES = Object.freeze([
  rule(A, '绝对化用语', [
    '国家级', '世界级', '最高级', '最佳', '最好', '最强', '最优', '最便宜', '最低价', '全网最低', '全网第一',
    '销量第一', '排名第一', '第一品牌', '绝无仅有', '独一无二', '史无前例', '万能', '百分百', '100%',
  ]),
  rule(A, '虚假承诺', [
    '无效退款', '不满意退款', '包治', '根治', '治愈', '包过', '稳赚', '保本', '必涨', '必赚', '肯定赚', '零风险', '无风险',
  ]),
  rule(B, '诱导紧迫', [
    '最后\\s*\\d+\\s*件', '最后\\s*\\d+\\s*单', '仅剩\\s*\\d+', '马上下架', '随时下架', '过期不候', '错过再等一年',
    '限时抢购', '秒杀.*最后', '手慢无',
  ]),
  rule(B, '功效宣称', ['治疗', '疗效', '药效', '消炎', '杀菌', '祛疤', '瘦身.*斤', '减肥.*斤', '美白.*天', '抗衰']),
  rule(C, '边缘话术', ['全网', '独家', '秘方', '机密', '内部消息', '领导.*同款', '明星.*同款', '正品保证.*假一赔十']),
]);

const CUSTOM_GROUP_NAMES = Object.freeze({ A: '本地沉淀·封号风险', B: '本地沉淀·警告', C: '本地沉淀·提示' });
const LEVEL_ORDER = Object.freeze({ A: 0, B: 1, C: 2 });
export const MAX_COUNT = 99;

const customLevel = (level) => (level === A || level === B ? level : C);

// Matches of a fixed pattern from the start of the text; an empty match moves on by one
// character; counting stops at 99.
function countPattern(re, text) {
  re.lastIndex = 0;
  let n = 0;
  while (n < MAX_COUNT) {
    const m = re.exec(text);
    if (!m) break;
    n++;
    if (m[0] === '') re.lastIndex++;
  }
  re.lastIndex = 0;
  return n;
}

// Occurrences of a word as plain text, without overlap, stopping at 99.
function countLiteral(word, text) {
  let n = 0;
  let from = 0;
  while (n < MAX_COUNT) {
    const at = text.indexOf(word, from);
    if (at < 0) break;
    n++;
    from = at + word.length;
  }
  return n;
}

function customGroups(custom) {
  if (!Array.isArray(custom) || custom.length === 0) return [];
  const byLevel = { A: [], B: [], C: [] };
  for (const entry of custom) {
    if (!entry || typeof entry.word !== 'string' || entry.word === '') continue;
    byLevel[customLevel(entry.level)].push(entry.word);
  }
  return [A, B, C].filter((lv) => byLevel[lv].length).map((lv) => ({ level: lv, name: CUSTOM_GROUP_NAMES[lv], words: byLevel[lv] }));
}

// The compliance hits of a text: {level, rule, word, count}, ordered by level (A, B, C) and within
// a level by count, highest first; equal keys keep scan order.
export function scanCompliance(text, custom) {
  if (typeof text !== 'string') return [];
  const hits = [];
  for (const group of COMPLIANCE_RULES) {
    for (const p of group.patterns) {
      const count = countPattern(p.re, text);
      if (count > 0) hits.push({ level: group.level, rule: group.name, word: p.source, count });
    }
  }
  for (const group of customGroups(custom)) {
    for (const word of group.words) {
      const count = countLiteral(word, text);
      if (count > 0) hits.push({ level: group.level, rule: group.name, word, count });
    }
  }
  return hits
    .map((hit, i) => ({ hit, i }))
    .sort((x, y) => LEVEL_ORDER[x.hit.level] - LEVEL_ORDER[y.hit.level] || y.hit.count - x.hit.count || x.i - y.i)
    .map((x) => x.hit);
}

// The evidence block of the compliance hits, or "" when nothing matched.
export function complianceScanBlock(text, custom) {
  const hits = scanCompliance(text, custom);
  if (!hits.length) return '';
  const lines = hits.map((h) => `- [${h.level}] ${h.rule}「${h.word}」×${h.count}`);
  return (
    '\n\n## 机械扫描结果（本地正则词库命中，非 AI 判断）\n' +
    lines.join('\n') +
    '\n\n> 下方「合规红线」节必须逐条采纳上述命中条目进分级；可补充扫描外的判断，但禁止删改/忽略已命中条目。'
  );
}

const MAX_CANDIDATES = 6;

// Built-in patterns as plain words (each literal "\s*" removed) and the user's words.
function knownWords(custom) {
  const known = new Set();
  for (const group of COMPLIANCE_RULES) for (const p of group.patterns) known.add(p.source.split('\\s*').join(''));
  if (Array.isArray(custom)) for (const e of custom) if (e && typeof e.word === 'string') known.add(e.word);
  return known;
}

// The compliance section of a report as every reader of a report finds it, with the note on its
// heading line; null without one.
function complianceSection(report) {
  const span = sectionSpan(report, '合规红线');
  return span ? span.note + '\n' + reportSection(report, '合规红线') : null;
}

// Words quoted 「…」 in the report's compliance section that no list knows yet, with the level
// written next to them (A, B or C standing alone; C when none): at most six {word, level}.
export function extractCustomViolations(report, custom) {
  if (typeof report !== 'string') return [];
  const section = complianceSection(report);
  if (section === null) return [];
  const known = knownWords(custom);
  const taken = new Set();
  const out = [];
  const quote = /「([^」]{2,12})」/g;
  let m;
  while ((m = quote.exec(section)) && out.length < MAX_CANDIDATES) {
    const word = m[1].trim();
    if (!word || known.has(word) || taken.has(word)) continue;
    taken.add(word);
    const around = m[0] + section.slice(m.index + m[0].length, m.index + m[0].length + 8);
    const lv = /(?<![A-Za-z0-9_])[ABC](?![A-Za-z0-9_])/.exec(around);
    out.push({ word, level: lv ? lv[0] : C });
  }
  return out;
}

// --- the text check of a finished report ---

export const JARGON_FIXES = Object.freeze([
  Object.freeze({ word: '站内层', fix: '站内自然流量（推荐/关注/搜索/商城这些带购物意图的渠道）' }),
  Object.freeze({ word: '四口径', fix: '四种统计口径（别造这种缩略词，直接把口径写明白）' }),
  Object.freeze({ word: '终值', fix: '退款结算后的最终数字（文中用于区分结算前快照）' }),
  Object.freeze({ word: '期内', fix: '退款还没走完的统计期内' }),
  Object.freeze({ word: '双快照', fix: '两个不同时间抓的数据（写清楚是哪天抓的即可）' }),
  Object.freeze({ word: 'reconcile', fix: '两套数据对不上，需人工核对' }),
]);

// An occurrence right after one of these characters is ordinary Chinese (预期内, 假期内…).
export const JARGON_EXCLUSIONS = Object.freeze({ 期内: Object.freeze(['预', '暑', '假', '考', '孕', '育', '疫']) });

export const METAPHOR_WORDS = Object.freeze([
  '灌水', '考卷', '印钞机', '照方抓药', '硬通货', '吊打', '碾压', '封神', '王炸', '炸裂', '逆天', '史诗级', '杀疯了', '天花板', '降维打击',
]);

export const EMOJI_PATTERN = /[\u2700-\u27BF\u{1F300}-\u{1FAFF}\u2600-\u26FF\u2B00-\u2BFF\uFE0F\u{1F1E6}-\u{1F1FF}\u{1F200}-\u{1F2FF}]/gu;

const blanks = (s) => ' '.repeat(s.length);

// Code is blanked out (keeping positions), zero-width characters, "*", "_" and tag-like runs go.
function prepareText(text) {
  return text
    .replace(/```[\s\S]*?```/g, blanks)
    .replace(/`[^`\n]*`/g, blanks)
    .replace(/[\u200B-\u200F\u2060\uFEFF]/g, '')
    .replace(/[*_]/g, '')
    .replace(/<\/?[A-Za-z][^>]{0,50}>/g, '');
}

// Occurrences of a word, both lower-cased, from the start without overlap, stopping at 99.
export function countOccurrences(text, word) {
  const w = String(word).toLowerCase();
  if (!w) return 0;
  return countLiteral(w, String(text).toLowerCase());
}

function countUnlessAfter(text, word, excluded) {
  let n = 0;
  for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + word.length)) {
    if (at > 0 && excluded.includes(text[at - 1])) continue;
    n++;
  }
  return n;
}

const emptyJargon = () => ({ jargon: [], metaphor: [], emoji: 0, tilde: 0 });

export function scanJargon(report) {
  const result = emptyJargon();
  if (typeof report !== 'string') return result;
  const text = prepareText(report);
  for (const { word, fix } of JARGON_FIXES) {
    const excluded = JARGON_EXCLUSIONS[word];
    const count = excluded ? countUnlessAfter(text, word, excluded) : countOccurrences(text, word);
    if (count > 0) result.jargon.push({ word, count, fix });
  }
  for (const word of METAPHOR_WORDS) {
    const count = countOccurrences(text, word);
    if (count > 0) result.metaphor.push({ word, count });
  }
  result.emoji = (text.match(EMOJI_PATTERN) || []).length;
  for (const ch of text) if (ch === '~') result.tilde++;
  return result;
}

const sumCounts = (list) => list.reduce((n, x) => n + x.count, 0);

// The parts of the text check note, in order; empty when nothing was found.
export function textCheckParts(result) {
  const parts = [];
  if (result.jargon.length) {
    parts.push('自造词 ' + result.jargon.map((x) => `「${x.word}」`).join('') + `（${sumCounts(result.jargon)} 处）`);
  }
  if (result.metaphor.length) {
    parts.push('夸张/比喻词 ' + result.metaphor.map((x) => `「${x.word}」`).join('') + `（${sumCounts(result.metaphor)} 处）`);
  }
  if (result.emoji > 0) parts.push(`emoji ${result.emoji} 个`);
  if (result.tilde >= 2) parts.push(`波浪线 ~ ${result.tilde} 个（渲染可能变成删除线）`);
  return parts;
}

function small(text, opacity) {
  const p = el('p');
  p.style.fontSize = '12px';
  p.style.opacity = opacity;
  p.textContent = text;
  return p;
}

// Scans a finished report and, when something was found, posts the text check note under it in
// the chat. Returns the scan result (all empty when the scan itself failed).
export function showTextCheck(report) {
  let result;
  try {
    result = scanJargon(report);
  } catch (e) {
    console.warn('text check failed:', e);
    return emptyJargon();
  }
  const parts = textCheckParts(result);
  const body = parts.length ? byId('chatBody') : null;
  if (body) {
    const msg = el('div', 'msg report');
    const who = el('div', 'who');
    who.textContent = '文字体检';
    const bubble = el('div', 'card-body');
    bubble.append(
      small('机械词表扫描（本地铁律，非 AI 判断）：' + parts.join('；') + '。', '0.75'),
      small('想改的话直接在下面说「把报告里的黑话、自造词和夸张比喻都改掉」，我会重写这一版。', '0.65'),
    );
    msg.append(who, bubble);
    body.appendChild(msg);
    scrollChatToEnd();
  }
  return result;
}

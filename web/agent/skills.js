// Skills: knowledge files with a frontmatter block (name, description, license, metadata), their
// checks, and the size-bounded index of available skills that the model gateway appends to its
// system prompts. The built-in skills carry the review knowledge packs; they are parsed once per
// page.
import { KB_PACKS } from '../review/prompts.js';

export const SKILL_NAME_MAX = 64;
export const SKILL_DESCRIPTION_MAX = 1024;
export const SKILL_INDEX_BUDGET = 4000;
export const SKILL_NAME_PATTERN = /^[a-z0-9][a-z0-9-]*$/;
export const SKILL_SPEC_SITE = 'agentskills.io';
const DESCRIPTION_FLOOR = 16;

const text = (v) => (v === null || v === undefined ? '' : String(v));

// {frontmatter: the lines between the two "---" markers, or null; body}.
export function splitFrontmatter(source) {
  const normal = text(source).replace(/\r\n/g, '\n');
  const lines = normal.split('\n');
  if (lines[0].trim() !== '---') return { frontmatter: null, body: normal };
  const end = lines.findIndex((l, i) => i > 0 && l.trim() === '---');
  if (end < 0) return { frontmatter: null, body: normal };
  let body = lines.slice(end + 1).join('\n');
  if (body.startsWith('\n')) body = body.slice(1);
  return { frontmatter: lines.slice(1, end), body };
}

export function unquoteValue(value) {
  const v = text(value).trim();
  if (v.length >= 2 && (v[0] === '"' || v[0] === "'") && v.at(-1) === v[0]) return v.slice(1, -1);
  return v;
}

const FRONTMATTER_LINE = /^(\s*)([A-Za-z0-9_\-\u4e00-\u9fa5]+)\s*:\s*(.*)$/;

// The frontmatter's keys: flat values, and one nested map under "metadata".
export function parseFrontmatter(lines) {
  const out = {};
  let nested = null;
  for (const line of Array.isArray(lines) ? lines : []) {
    const trimmed = line.trim();
    if (!trimmed || trimmed.startsWith('#')) continue;
    const m = FRONTMATTER_LINE.exec(line);
    if (!m) continue;
    const [, indent, key, raw] = m;
    const value = unquoteValue(raw);
    if (indent.length >= 2) {
      if (nested) nested[key] = value;
      continue;
    }
    if (key === 'metadata') {
      nested = {};
      out.metadata = nested;
      continue;
    }
    nested = null;
    out[key] = value;
  }
  return out;
}

export function skillNameFromPath(path) {
  const parts = text(path).split(/[/\\]/).filter(Boolean);
  const at = parts.findIndex((p) => p.toLowerCase() === 'skill.md');
  if (at > 0) return parts[at - 1];
  return parts.at(-1) ?? '';
}

// Skills whose name came from their folder, not from the frontmatter.
const namedByPath = new WeakSet();

export function checkSkill(skill) {
  if (!skill || typeof skill !== 'object') return ['技能对象为空，无法校验'];
  const warnings = [];
  const name = text(skill.name);
  if (namedByPath.has(skill)) {
    warnings.push('技能缺 name：已用所在目录名兜底，建议 frontmatter 显式写 name（小写字母/数字/连字符）');
  } else {
    if (name.length > SKILL_NAME_MAX) warnings.push(`技能 name 超长（${name.length} > ${SKILL_NAME_MAX} 字符）：仍装载，建议改短`);
    if (!SKILL_NAME_PATTERN.test(name)) warnings.push(`技能 name「${name}」含建议以外的字符（规格：小写字母/数字/连字符）：仍装载，建议改名`);
  }
  const description = text(skill.description);
  if (!description) {
    warnings.push(`技能缺 description：不装载（${SKILL_SPEC_SITE} 规格 description 必填——懒加载全靠它让模型决定要不要读正文）`);
  } else if (description.length > SKILL_DESCRIPTION_MAX) {
    warnings.push(`技能 description 超限（${description.length} > ${SKILL_DESCRIPTION_MAX} 字符）：仍装载，建议压缩成一句话`);
  }
  return warnings;
}

// {skill (null when it cannot be loaded), warnings}.
export function parseSkillFile(source, path) {
  const { frontmatter, body } = splitFrontmatter(source);
  if (!frontmatter) {
    return {
      skill: null,
      warnings: ['SKILL.md 缺 frontmatter（首行必须是 --- 开头的元数据块），不装载：' + (path ? text(path) : '（未给路径）')],
    };
  }
  const fm = parseFrontmatter(frontmatter);
  const givenName = text(fm.name).trim();
  const skill = {
    name: givenName || skillNameFromPath(path),
    description: text(fm.description).trim(),
    license: text(fm.license).trim(),
    metadata: fm.metadata ?? {},
    body,
    filePath: text(path),
  };
  if (fm['disable-model-invocation'] === 'true' || fm.disableModelInvocation === 'true') skill.disableModelInvocation = true;
  if (!givenName) namedByPath.add(skill);
  const warnings = checkSkill(skill);
  return { skill: skill.description ? skill : null, warnings };
}

const INDEX_HEAD =
  '## 可用技能（只列名称与描述，正文不在此块）\n当任务匹配某技能 description 时，按该技能指路的口径与纪律执行；任务不匹配就忽略本块，省上下文。\n<available_skills>\n';
const OMITTED_SOME = '\n  <!-- 其余技能超出注入预算，已省略 -->';
export const INDEX_OMITTED = '<!-- 技能数量超出注入预算，本块整体省略 -->';

const cutTo = (s, limit) => (s.length > limit ? s.slice(0, limit) + '…' : s);

function indexBlock(skills, limits, tail = '') {
  const elements = skills.map((s, i) =>
    [
      '  <skill>',
      `    <name>${s.name}</name>`,
      `    <description>${cutTo(text(s.description), limits[i])}</description>`,
      `    <location>${s.filePath || s.name + '/SKILL.md'}</location>`,
      '  </skill>',
    ].join('\n'),
  );
  return INDEX_HEAD + elements.join('\n') + tail + '\n</available_skills>';
}

// The index of the skills the model may use, within maxChars (4000 when not a positive number):
// descriptions are shortened first (never below 16 characters), then skills dropped from the end.
export function skillIndexBlock(skills, { maxChars } = {}) {
  const budget = typeof maxChars === 'number' && maxChars > 0 ? maxChars : SKILL_INDEX_BUDGET;
  const listed = (Array.isArray(skills) ? skills : []).filter((s) => s && s.name && !s.disableModelInvocation);
  if (!listed.length) return '';
  const limits = listed.map((s) => text(s.description).length);
  let block = indexBlock(listed, limits);
  if (block.length <= budget) return block;
  for (let i = 0; i < listed.length; i++) {
    while (block.length > budget && limits[i] > DESCRIPTION_FLOOR) {
      limits[i] = Math.max(DESCRIPTION_FLOOR, Math.floor(limits[i] / 2));
      block = indexBlock(listed, limits);
    }
    if (block.length <= budget) return block;
  }
  for (let n = listed.length - 1; n >= 2; n--) {
    const kept = listed.slice(0, n);
    block = indexBlock(kept, kept.map(() => DESCRIPTION_FLOOR), OMITTED_SOME);
    if (block.length <= budget) return block;
  }
  return INDEX_OMITTED;
}

// The built-in skill files: each knowledge pack behind its frontmatter.
const BUILTIN_DESCRIPTIONS = Object.freeze({
  'kb-clip': '切片选题判据包：按证据选择完整选题、原声和产品证明，并区分平台机制与投放观察。',
  'kb-diag': '生意诊断纪律包：消解漏斗（语言陷阱/假设错误/相关当因果/事实核查/信息充分性）、真问题三型解答、店铺体检六项与诊断收口；先消解再解答。',
  'kb-falsify': '独立验证者算法锚点包：机制性结论对账、数字/口径/推断三查、打假清单与行动项窗口对账；对不上即 kill-shot 候选，伪概念出现直接 Must Fix。',
  'kb-review': '直播复盘机制依据包：推荐机制底层、兴趣深度阶梯、分钟曲线交叉归因、打假防伪与报告表达纪律；复盘结论须能溯源到官方文档或我方实践。',
  'kb-video': '商品成片生产纪律包：开头3秒钩子、分镜与运镜节奏、上屏字幕纪律、合成前后机械自检；供成片AI编导提示词注入。',
});
const CRLF_SKILLS = new Set(['kb-diag', 'kb-falsify', 'kb-video']);

export function builtinSkillFiles() {
  return KB_PACKS.filter((p) => Object.hasOwn(BUILTIN_DESCRIPTIONS, p.id)).map((p) => {
    const lines = [
      '---',
      `name: ${p.id}`,
      `description: "${BUILTIN_DESCRIPTIONS[p.id]}"`,
      'license: proprietary',
      'metadata:',
      `  version: "${p.version}"`,
      '  origin: builtin',
      '  scope: 全局',
      `  updated: "${p.updated}"`,
      `  source: src/kb/${p.file}`,
      '---',
      ...p.text.split('\n'),
    ];
    return { path: `./skills_builtin/${p.id}/SKILL.md`, text: lines.join(CRLF_SKILLS.has(p.id) ? '\r\n' : '\n') + '\n' };
  });
}

let builtin = null;

// The built-in skills, parsed at the first call; later calls return the same list.
export function loadBuiltinSkills() {
  if (builtin) return builtin.skills;
  const skills = [];
  const warnings = [];
  const files = builtinSkillFiles().sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  for (const file of files) {
    const path = file.path.replace(/^\.\//, '');
    const parsed = parseSkillFile(file.text, path);
    warnings.push(...parsed.warnings);
    if (parsed.skill) skills.push(parsed.skill);
  }
  builtin = { skills, warnings };
  return skills;
}

export function builtinSkillWarnings() {
  loadBuiltinSkills();
  return [...builtin.warnings];
}

// The index block the gateway appends when its caller passes no knowledge pack: the skills of any
// origin but the built-in one (whose packs the prompts carry already).
export function skillIndex() {
  return skillIndexBlock(
    loadBuiltinSkills().filter((s) => s.metadata?.origin !== 'builtin'),
    { maxChars: SKILL_INDEX_BUDGET },
  );
}

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KB_PACKS } from '../../../web/review/prompts.js';
import {
  parseSkillFile,
  skillIndexBlock,
  loadBuiltinSkills,
  builtinSkillWarnings,
  skillIndex,
  skillNameFromPath,
  checkSkill,
  INDEX_OMITTED,
} from '../../../web/agent/skills.js';

test('a skill file: frontmatter with quotes, comments and metadata, CRLF line ends', () => {
  const text = [
    '---',
    '# a comment',
    'name: "shop-review"',
    "description: '复盘一场直播'",
    'license: MIT',
    'metadata:',
    '  version: "1.0"',
    '  origin: user',
    '    deep: kept',
    'disable-model-invocation: true',
    '  stray: ignored',
    '---',
    '',
    '# 正文',
    '第二行',
  ].join('\r\n');
  const { skill, warnings } = parseSkillFile(text, 'skills/shop-review/SKILL.md');
  assert.deepEqual(warnings, []);
  assert.deepEqual(skill, {
    name: 'shop-review',
    description: '复盘一场直播',
    license: 'MIT',
    metadata: { version: '1.0', origin: 'user', deep: 'kept' },
    body: '# 正文\n第二行',
    filePath: 'skills/shop-review/SKILL.md',
    disableModelInvocation: true,
  });
});

test('skill checks: missing frontmatter, name from the folder, bad names, missing or long descriptions', () => {
  assert.deepEqual(parseSkillFile('no frontmatter', ''), {
    skill: null,
    warnings: ['SKILL.md 缺 frontmatter（首行必须是 --- 开头的元数据块），不装载：（未给路径）'],
  });
  assert.equal(parseSkillFile('---\nname: a\n', 'x/SKILL.md').skill, null);
  const named = parseSkillFile('---\ndescription: d\n---\nbody', 'C:\\skills\\from-folder\\skill.md');
  assert.equal(named.skill.name, 'from-folder');
  assert.deepEqual(named.warnings, ['技能缺 name：已用所在目录名兜底，建议 frontmatter 显式写 name（小写字母/数字/连字符）']);
  const bad = parseSkillFile(`---\nname: ${'Ab'.repeat(33)}\n---\n`, 'p');
  assert.equal(bad.skill, null);
  assert.deepEqual(bad.warnings, [
    '技能 name 超长（66 > 64 字符）：仍装载，建议改短',
    `技能 name「${'Ab'.repeat(33)}」含建议以外的字符（规格：小写字母/数字/连字符）：仍装载，建议改名`,
    '技能缺 description：不装载（agentskills.io 规格 description 必填——懒加载全靠它让模型决定要不要读正文）',
  ]);
  const long = parseSkillFile(`---\nname: ok-1\ndescription: ${'d'.repeat(1025)}\n---\n`, 'p');
  assert.deepEqual(long.warnings, ['技能 description 超限（1025 > 1024 字符）：仍装载，建议压缩成一句话']);
  assert.ok(long.skill);
  assert.deepEqual(checkSkill(null), ['技能对象为空，无法校验']);
  assert.equal(skillNameFromPath('SKILL.md'), 'SKILL.md');
  assert.equal(skillNameFromPath('/a//b/'), 'b');
});

const skill = (name, description) => ({ name, description, filePath: '' });

test('the skill index: whole when it fits, shortened descriptions next, then skills dropped, never one alone', () => {
  assert.equal(skillIndexBlock([]), '');
  assert.equal(skillIndexBlock([{ name: 'a', description: 'x', disableModelInvocation: true }]), '');
  const two = skillIndexBlock([skill('a', 'one'), skill('b', 'two')]);
  assert.equal(
    two,
    '## 可用技能（只列名称与描述，正文不在此块）\n当任务匹配某技能 description 时，按该技能指路的口径与纪律执行；任务不匹配就忽略本块，省上下文。\n<available_skills>\n' +
      '  <skill>\n    <name>a</name>\n    <description>one</description>\n    <location>a/SKILL.md</location>\n  </skill>\n' +
      '  <skill>\n    <name>b</name>\n    <description>two</description>\n    <location>b/SKILL.md</location>\n  </skill>\n</available_skills>',
  );
  const skills = ['a', 'b', 'c'].map((n) => skill(n, n.repeat(200)));
  const whole = skillIndexBlock(skills, { maxChars: 100000 }).length;
  const lengths = (block) => [...block.matchAll(/<description>([^<]*)<\/description>/g)].map((m) => m[1].length);
  // the first description is halved once (200 → 100, plus "…")
  assert.deepEqual(lengths(skillIndexBlock(skills, { maxChars: whole - 99 })), [101, 200, 200]);
  // the first goes down to the floor (100, 50, 25, then 16), then the second is halved
  const floorThenNext = skillIndexBlock(skills, { maxChars: whole - 183 - 99 });
  assert.deepEqual(lengths(floorThenNext), [17, 101, 200]);
  assert.ok(floorThenNext.length <= whole - 183 - 99);
  // at the floor everywhere and still too long: skills go from the end, with the note
  const four = ['a', 'b', 'c', 'd'].map((n) => skill(n, n.repeat(100)));
  const element = (n) => `  <skill>\n    <name>${n}</name>\n    <description>${n.repeat(16)}…</description>\n    <location>${n}/SKILL.md</location>\n  </skill>`;
  const twoLeft = two.slice(0, two.indexOf('  <skill>')) + element('a') + '\n' + element('b') + '\n  <!-- 其余技能超出注入预算，已省略 -->\n</available_skills>';
  assert.equal(skillIndexBlock(four, { maxChars: twoLeft.length }), twoLeft);
  assert.equal(skillIndexBlock(four, { maxChars: twoLeft.length - 1 }), INDEX_OMITTED);
  assert.equal(skillIndexBlock([skill('solo', 's'.repeat(3000))], { maxChars: 100 }), INDEX_OMITTED);
});

test('the built-in skills: the five packs, parsed once, none listed in the gateway index', () => {
  const skills = loadBuiltinSkills();
  assert.equal(loadBuiltinSkills(), skills);
  assert.deepEqual(builtinSkillWarnings(), []);
  assert.deepEqual(
    skills.map((s) => [s.name, s.filePath, s.license, s.metadata.version, s.metadata.updated, s.metadata.origin, s.metadata.scope]),
    [
      ['kb-clip', 'skills_builtin/kb-clip/SKILL.md', 'proprietary', '1.3.0', '2026-10-30', 'builtin', '全局'],
      ['kb-diag', 'skills_builtin/kb-diag/SKILL.md', 'proprietary', '1.0.0', '2026-09-12', 'builtin', '全局'],
      ['kb-falsify', 'skills_builtin/kb-falsify/SKILL.md', 'proprietary', '1.2.0', '2026-09-17', 'builtin', '全局'],
      ['kb-review', 'skills_builtin/kb-review/SKILL.md', 'proprietary', '1.3.0', '2026-10-10', 'builtin', '全局'],
      ['kb-video', 'skills_builtin/kb-video/SKILL.md', 'proprietary', '1.0.0', '2026-09-12', 'builtin', '全局'],
    ],
  );
  assert.equal(skills[3].metadata.source, 'src/kb/01_review_diagnosis.md');
  assert.ok(skills[1].description.startsWith('生意诊断纪律包：消解漏斗'));
  for (const s of skills) {
    const pack = KB_PACKS.find((p) => p.id === s.name);
    assert.equal(s.body, pack.text.replace(/\r\n/g, '\n') + '\n', s.name);
  }
  assert.equal(skillIndex(), '');
});

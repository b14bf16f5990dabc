import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  contentHash,
  checkCaptureText,
  truncateMiddle,
  truncateTail,
  buildEvidenceText,
  buildEvidence,
  withKnowledgePack,
  getCtxBudget,
  CALIBER_NOTE,
  DAY_CALIBER_NOTE,
} from '../../../web/review/evidence.js';
import { KB_REVIEW, KB_FALSIFY, KB_CLIP, KB_VIDEO, KB_DIAG } from '../../../web/review/prompts.js';

// Evidence inputs that do not come from the page.
const deps = (over = {}) => ({
  backendText: '',
  sessionMeta: null,
  customViolations: [],
  memory: [],
  now: Date.UTC(2026, 9, 20),
  detectSessionMeta: () => ({ date: '', store: '', anchor: '' }),
  carryOverBlock: () => '',
  ...over,
});

test('contentHash', () => {
  const cases = [
    ['abc', 'r1_3772q3_3'],
    ['', 'r1_45h_0'],
    [undefined, 'r1_45h_0'],
    [null, 'r1_45h_0'],
  ];
  for (const [text, want] of cases) assert.equal(contentHash(text), want, String(text));
  assert.notEqual(contentHash('abd'), contentHash('abc'));
  assert.match(contentHash('x'.repeat(100000)), /^r1_[0-9a-z]+_255s$/);
});

test('transcript budget: 32,000 characters whole, 32,001 cut in the middle', () => {
  const exact = 'a'.repeat(32000);
  assert.ok(buildEvidenceText(exact, deps()).startsWith('## 逐字稿\n' + exact));
  assert.deepEqual(getCtxBudget(), { total: 32000, rawTotal: 32000, truncated: false, transcriptLen: 32000, backendLen: 0 });

  const long = 'h'.repeat(28800) + 'm' + 't'.repeat(3200);
  const { text, capped } = truncateMiddle(long, 32000, 3200);
  assert.equal(capped, true);
  assert.equal(text, 'h'.repeat(28800) + '\n……[中段省略 1 字]……\n' + 't'.repeat(3200));
  buildEvidenceText(long, deps());
  const b = getCtxBudget();
  assert.equal(b.truncated, true);
  assert.equal(b.rawTotal, 32001);
  assert.equal(b.total, text.length);
  // a limit below the tail keeps no tail at all
  assert.deepEqual(truncateMiddle('abcdefghij', 5, 3200), { text: 'abcde\n……[中段省略 5 字]……\n', capped: true });
});

test('back-end budget: 8,001 characters keep 8,000 and the cut mark', () => {
  const backend = 'b'.repeat(8001);
  assert.deepEqual(truncateTail(backend, 8000), { text: 'b'.repeat(8000) + '\n……[超出预算截断 1 字]……', capped: true });
  assert.deepEqual(truncateTail('short', 8000), { text: 'short', capped: false });
  const text = buildEvidenceText('逐字稿', deps({ backendText: backend }));
  assert.ok(text.endsWith('b'.repeat(8000) + '\n……[超出预算截断 1 字]……'));
  assert.equal(getCtxBudget().truncated, true);
  assert.equal(getCtxBudget().backendLen, 8001);
});

test('data gate', () => {
  const filler = (n) => '直播'.repeat(Math.ceil(n / 2)).slice(0, n);
  const cases = [
    [null, 'transcript', '取数失败：取到的字幕是空的——多半是页面没加载完或还没登录，请重试一次。'],
    ['   \n', 'backend', '取数失败：取到的后台数据是空的——多半是页面没加载完或还没登录，请重试一次。'],
    [filler(99), 'backend', '取数失败：取到的后台数据太短（只有 99 字）——可能还没登录或没选对场次，请重试。'],
    ['  ' + filler(59) + '  ', 'transcript', '取数失败：取到的字幕太短（只有 59 字）——可能还没登录或没选对场次，请重试。'],
    ['  ' + filler(60) + '  ', 'transcript', null],
    [filler(100) + ' 0 人 0,0 元 0.0 单', 'backend', '取数失败：取到的后台数据里数字全是 0——页面可能还没加载出真实数据，稍等几秒再试一次。'],
    [filler(100) + ' 0 人 0,0 元', 'backend', null],
    [filler(100) + ' 0 人 0 元 1.5 单', 'backend', null],
    [filler(60) + ' 请扫码登录', 'transcript', '取数失败：读到的是页面上的登录/菜单文字，不是直播数据——请先在弹出的页面里登录，再试一次。'],
    [filler(60) + ' 请扫码登录 第2场', 'transcript', null],
    // a run of digits too long for a float is still a number, not menu text
    [filler(60) + ' 请扫码登录 ' + '9'.repeat(400), 'transcript', null],
  ];
  for (const [text, kind, want] of cases) assert.equal(checkCaptureText(text, kind), want, `${kind}: ${text}`);
});

test('evidence text without back-end text: no back-end section, the scan runs over the budgeted transcript', () => {
  const transcript = '今天全网最低价，' + 'x'.repeat(30000) + '最好' + 'y'.repeat(5000) + '限时抢购';
  const text = buildEvidenceText(transcript, deps());
  assert.ok(!text.includes('## 本场后台数据'));
  // 最好 lies in the omitted middle and is not counted
  assert.ok(text.includes('- [A] 绝对化用语「全网最低」×1'));
  assert.ok(!text.includes('「最好」'));
  assert.ok(text.includes('- [B] 诱导紧迫「限时抢购」×1'));
  assert.ok(text.endsWith('> 下方「合规红线」节必须逐条采纳上述命中条目进分级；可补充扫描外的判断，但禁止删改/忽略已命中条目。'));
  assert.equal(buildEvidenceText('干净的逐字稿', deps()), '## 逐字稿\n干净的逐字稿');
});

test('evidence text with back-end text: the broadcast mark and the caliber note', () => {
  const head = '\n\n## 本场后台数据（罗盘 live_review 原文，只认明确出现的数字）\n> 口径提醒：';
  const cases = [
    [{ room_id: '7301', start_time: '2026-10-18 20:00', title: '秋季上新' }, '所选场次：7301 2026-10-18 20:00「秋季上新」。'],
    [{ start_time: '2026-10-18 20:00' }, '所选场次：2026-10-18 20:00。'],
    [{ room_id: '7301' }, '本次未识别到所选场次标识。'],
    [null, '本次未识别到所选场次标识。'],
  ];
  for (const [meta, mark] of cases) {
    const text = buildEvidenceText('逐字稿', deps({ backendText: 'GMV：1万', sessionMeta: meta }));
    assert.equal(text, '## 逐字稿\n逐字稿' + head + mark + CALIBER_NOTE + '\nGMV：1万');
  }
});

test("figures read for an older broadcast's own day are not called another broadcast's", () => {
  const cases = [
    // [the broadcast the figures were read for, the note]
    [{ roomId: '612', startTime: '2026-08-30 20:00:00', date: '2026-08-30' }, DAY_CALIBER_NOTE],
    [{ roomId: '', startTime: '', date: '2026-09-03', latest: true, readOn: '2026-09-03' }, CALIBER_NOTE],
    [null, CALIBER_NOTE],
  ];
  for (const [backendBroadcast, note] of cases) {
    const text = buildEvidenceText('逐字稿', deps({ backendText: 'GMV：1万', backendBroadcast, sessionMeta: { room_id: '612', start_time: '2026-08-30 20:00:00' } }));
    assert.ok(text.includes(note), JSON.stringify(backendBroadcast));
    if (note === DAY_CALIBER_NOTE) assert.ok(!text.includes('可能并非所选场') && !text.includes('通常是最近一场'));
  }
});

test('buildEvidence: evidence, carry-over, history, baseline and factor blocks in order', () => {
  const day = 86400000;
  const now = Date.UTC(2026, 9, 20);
  const memory = [
    { kind: 'metrics', content: '本场 GMV 1 万', store: '岩序旗舰店', anchor: '小岚', room: '7301', t: now - 3 * day, src: '2026-10-17', metrics: [{ label: 'GMV', num: 10000, raw: '1万' }] },
    { kind: 'metrics', content: '本场 GMV 2 万', store: '岩序旗舰店', anchor: '阿舟', room: '7302', t: now - 2 * day, src: '2026-10-18', metrics: [{ label: 'GMV', num: 20000, raw: '2万' }] },
    { kind: 'metrics', content: '本场 GMV 3 万', store: '岩序旗舰店', anchor: '阿舟', room: '7303', t: now - day, src: '2026-10-19', metrics: [{ label: 'GMV', num: 30000, raw: '3万' }] },
  ];
  let carrySeen = null;
  const { sessMeta, userPayload } = buildEvidence('主播阿舟 岩序旗舰店 今天卖得不错', deps({
    memory,
    now,
    // the figures under review: the baseline's 本场
    backendText: '2026-10-20 罗盘 GMV：4万',
    sessionMeta: { room_id: '7303', start_time: '2026-10-19 20:00' },
    detectSessionMeta: () => ({ date: '2026-10-19', store: '岩序旗舰店', anchor: '阿舟' }),
    carryOverBlock: (meta) => {
      carrySeen = meta;
      return '\n## 上场行动项（待核验）\n> 纪律：先核验。\n';
    },
  }));
  assert.deepEqual(sessMeta, { date: '2026-10-19', store: '岩序旗舰店', anchor: '阿舟' });
  // the carry-over is told the day of the broadcast under review: later items are no history of it
  assert.deepEqual(carrySeen, { ...sessMeta, until: '2026-10-19' });
  const order = ['## 逐字稿', '## 上场行动项', '## 历史参照', '## 店铺基线', '## 本场 vs 近期基线', '## 成长对比', '## 因子分解'];
  const at = order.map((h) => userPayload.indexOf(h));
  assert.ok(at.every((i) => i >= 0), JSON.stringify(at));
  assert.deepEqual([...at].sort((a, b) => a - b), at);
  // the broadcast under review is never its own history
  assert.ok(!userPayload.includes('本场 GMV 3 万'));
  assert.ok(userPayload.includes('- [2026-10-18 · 岩序旗舰店] 本场 GMV 2 万'));
  // a text that names another full date and another anchor than the record's title: the record's
  // start holds, and the text's anchor comes before the title's
  const named = buildEvidence('主播阿舟 岩序旗舰店 2026-10-25 上新预告', deps({
    memory,
    now,
    sessionMeta: { room_id: '7303', start_time: '2026-10-19 20:00', title: '2026-10-19 秋季上新 主播小岚' },
    detectSessionMeta: () => ({ date: '2026-10-25', store: '岩序旗舰店', anchor: '阿舟' }),
    carryOverBlock: (meta) => {
      carrySeen = meta;
      return '';
    },
  }));
  assert.deepEqual(named.sessMeta, { date: '2026-10-19', store: '岩序旗舰店', anchor: '阿舟' });
  assert.equal(carrySeen.until, '2026-10-19');
});

test("buildEvidence: the broadcast's anchor is its record's own member, else the text's, else the record's title's", () => {
  const cases = [
    // [record, the text's anchor, the evidence's anchor]
    [{ room_id: '7303', start_time: '2026-10-19 20:00', anchor: '小岚', title: '秋季上新 主播阿舟' }, '阿舟', '小岚'],
    [{ room_id: '7303', start_time: '2026-10-19 20:00', anchor: '小岚' }, '', '小岚'],
    [{ room_id: '7303', start_time: '2026-10-19 20:00', title: '秋季上新 | 主播阿舟' }, '小林', '小林'],
    [{ room_id: '7303', start_time: '2026-10-19 20:00', title: '秋季上新 | 主播阿舟' }, '', '阿舟'],
    [null, '小林', '小林'],
  ];
  for (const [record, named, anchor] of cases) {
    const { sessMeta } = buildEvidence('逐字稿', deps({ sessionMeta: record, detectSessionMeta: () => ({ date: '', store: '', anchor: named }) }));
    assert.equal(sessMeta.anchor, anchor, JSON.stringify([record, named]));
  }
});

test('buildEvidence without hooks or memory: only the evidence text', () => {
  const { sessMeta, userPayload } = buildEvidence('逐字稿', deps({ detectSessionMeta: undefined, carryOverBlock: undefined }));
  assert.deepEqual(sessMeta, { date: '', store: '', anchor: '' });
  assert.equal(userPayload, '## 逐字稿\n逐字稿');
});

test('withKnowledgePack', () => {
  const block = '\n\n---\n\n# 知识基座（我方整理，机制性内容以官方文档为准；引用时标注出处）\n\n';
  assert.equal(withKnowledgePack('SYS', '  \n'), 'SYS');
  assert.equal(withKnowledgePack('SYS', null), 'SYS');
  assert.equal(withKnowledgePack('SYS', '  包  '), 'SYS' + block + '包');
  const long = withKnowledgePack('SYS', 'k'.repeat(5000));
  assert.equal(long.length, 3 + 4000);
  // every built-in pack fits whole
  for (const pack of [KB_REVIEW, KB_FALSIFY, KB_CLIP, KB_VIDEO, KB_DIAG]) {
    assert.ok(withKnowledgePack('', pack).endsWith(pack.trim()));
  }
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectSessionMeta, dateFromText } from '../../../web/core/session_meta.js';

test('session header: date, shop and anchor from any text', () => {
  const cases = [
    ['直播日期 2026年3月7日 主播：阿舟 岩序旗舰店', { date: '2026-03-07', store: '岩序旗舰店', anchor: '阿舟' }],
    ['2026/10/19 主播 小满，今天', { date: '2026-10-19', store: '', anchor: '小满' }],
    ['2026-1-2 主播阿舟。TORVA专营店', { date: '2026-01-02', store: 'TORVA专营店', anchor: '阿舟' }],
    ['1999年1月1日 主播A 店', { date: '', store: '', anchor: '' }],
    // speech after 主播 is no name
    ['主播 这款羽绒服充绒量两百克，今天专属价', { date: '', store: '', anchor: '' }],
    ['主播：欢迎来到直播间，今天给大家带来三款春季新品', { date: '', store: '', anchor: '' }],
    // "主播：" followed by speech, or after a time stamp, is a speaker label; a name after it may follow
    ['00:02 主播：晚上好，今天是秋季上新专场', { date: '', store: '', anchor: '' }],
    ['主播：晚上好，今天是秋季上新专场', { date: '', store: '', anchor: '' }],
    ['[00:02] 主播：大家好 今天', { date: '', store: '', anchor: '' }],
    ['00:02 主播：晚上好，我是主播小岩 今天', { date: '', store: '', anchor: '小岩' }],
    ['主播：阿舟\n场次：秋季上新', { date: '', store: '', anchor: '阿舟' }],
    ['', { date: '', store: '', anchor: '' }],
    [null, { date: '', store: '', anchor: '' }],
  ];
  for (const [text, meta] of cases) assert.deepEqual(detectSessionMeta(text), meta, String(text));
  assert.equal(dateFromText('标题 2026年12月3 复盘'), '2026-12-03');
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { numberTokens, isJumpableNumber, locateNumberSource, prepareSources } from '../../../web/report/numbers.js';

// Whether each token of the text would be linked, judged as the view judges it.
function jumpable(text) {
  return numberTokens(text)
    .filter(({ token, start, end }) => isJumpableNumber(token, text.slice(Math.max(0, start - 3), start), text.slice(end, end + 2)))
    .map((t) => t.token);
}

test('figure tokens: dates and lone digits stay plain, decimals and percentages link', () => {
  assert.deepEqual(jumpable('2012年开播，第3场，转化 3.5，退款 8%，曝光 1,234，'), ['3.5', '8%', '1,234']);
  assert.deepEqual(jumpable('2026-10-19 与 2026/3/7'), ['2026', '2026']);
  assert.deepEqual(jumpable('12月 5日 共 12 单 3万 45万'), ['12', '45万']);
  assert.deepEqual(numberTokens('1,234，以及'), [{ token: '1,234', start: 0, end: 5 }]);
  assert.equal(isJumpableNumber('', '', ''), false);
});

test('source lookup: blanks and commas ignored, first source wins, positions in the source', () => {
  const transcript = '今天成交 1, 234 单\n 转化率 8%';
  const backend = '成交 1234 单，转化率 8%，曝光 3.5万';
  const sources = prepareSources([
    { key: 0, text: transcript },
    { key: 1, text: backend },
  ]);
  const at = locateNumberSource('1,234', sources);
  assert.deepEqual(at, { src: 0, offset: 5, len: 6 });
  assert.equal(transcript.slice(at.offset, at.offset + at.len), '1, 234');
  assert.deepEqual(locateNumberSource('8%', sources), { src: 0, offset: transcript.indexOf('8%'), len: 2 });
  assert.deepEqual(locateNumberSource('3.5万', sources), { src: 1, offset: backend.indexOf('3.5万'), len: 4 });
  assert.equal(locateNumberSource('999', sources), null);
  assert.equal(locateNumberSource(',', sources), null);
  // unprepared sources are prepared on the fly
  assert.deepEqual(locateNumberSource('1234', [{ key: 'b', text: backend }]), { src: 'b', offset: 3, len: 4 });
});

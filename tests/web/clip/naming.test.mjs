import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cleanNamePart,
  deliveryFileName,
  fileNameFromIdentity,
  validateProductLabel,
  adjacentCaptionRun,
  announcesSwitch,
  nameFromIdentity,
} from '../../../web/clip/naming.js';

const DAY = new Date(2026, 11, 3, 23, 59);

test('deliveryFileName builds the name and cleans every part', () => {
  assert.equal(deliveryFileName({ product: '峰脊软壳', topic: '袖口调节实测', index: 7, date: DAY }), 'VK_峰脊软壳_袖口调节实测_20261203_007.mp4');
  assert.equal(deliveryFileName({ product: '', topic: null, index: 1234, date: DAY }), 'VK_待确认产品_待确认内容_20261203_1234.mp4');
  const cases = [
    ['slashes and colons', 'a/b\\c:d*e?f"g<h>i|j#k', 'abcdefghijk'],
    ['full-width forms folded first', '／ｘ：Ｙ', 'xY'],
    ['control characters and white space', 'a\u0000b\u001fc\td e\nf', 'abcdef'],
    ['underscores', 'a_b__c', 'abc'],
    ['trailing dots', 'name...', 'name'],
    ['an ellipsis inside (NFKC makes it three dots)', '峰脊…软壳', '峰脊.软壳'],
    ['runs of dots inside', 'a..b....c', 'a.b.c'],
    ['a version keeps its dot', '峰脊软壳2.0', '峰脊软壳2.0'],
    ['only dots and slashes', '../..', '待确认产品'],
    ['reserved device names stay inside the prefixed name', 'CON', 'CON'],
  ];
  for (const [name, product, want] of cases) {
    assert.equal(deliveryFileName({ product, topic: 't', index: 1, date: DAY }), `VK_${want}_t_20261203_001.mp4`, name);
  }
  // 200-byte names are cut to code points, never splitting a character
  const emoji = '😀'.repeat(50);
  const name = deliveryFileName({ product: emoji, topic: '长'.repeat(70), index: 1, date: DAY });
  assert.equal(name, `VK_${'😀'.repeat(16)}_${'长'.repeat(18)}_20261203_001.mp4`);
  assert.ok(Buffer.byteLength(name) < 255);
  assert.equal(cleanNamePart('x'.repeat(40), 16, 'p').length, 16);
  // a summary or title with an ellipsis never makes a name the render refuses
  for (const text of ['防泼水…实测', '……', '袖口…', '…下摆', '软壳..。..', '一二三四五六七八九十一二三四五六…七']) {
    const file = deliveryFileName({ product: text, topic: text, index: 1, date: DAY });
    assert.ok(!file.includes('..'), file);
  }

  for (const index of [0, -1, 1.5, '2', NaN]) {
    assert.throws(() => deliveryFileName({ product: 'a', topic: 'b', index, date: DAY }), { message: '素材序号必须是正整数' });
  }
  for (const date of [undefined, null, 'not a date', new Date(NaN)]) {
    assert.throws(() => deliveryFileName({ product: 'a', topic: 'b', index: 1, date }), { message: '素材日期无效' });
  }
});

test('fileNameFromIdentity uses the naming only when it may', () => {
  const id = { product: '峰脊软壳', summary: '防泼水实测', namingMethod: 'approximate-transcript' };
  assert.equal(fileNameFromIdentity(id, 2, DAY), 'VK_峰脊软壳_防泼水实测_20261203_002.mp4');
  assert.equal(fileNameFromIdentity({ ...id, namingMethod: undefined }, 2, DAY), 'VK_待确认产品_待确认内容_20261203_002.mp4');
  assert.equal(fileNameFromIdentity({ ...id, namingMethod: undefined, confirmed: true }, 2, DAY), 'VK_峰脊软壳_防泼水实测_20261203_002.mp4');
});

test('validateProductLabel takes only what the host said', () => {
  const cases = [
    ['the whole name said', '峰脊软壳2.0', ['今天讲峰脊软壳 2.0 这一款'], '峰脊软壳2.0'],
    ['name without its version', '峰脊软壳2.0', ['这件峰脊软壳非常轻'], '峰脊软壳'],
    ['only the series', '峰脊软壳2.0', ['峰脊这个系列都防风'], '峰脊'],
    ['series with PRO', '峰脊PRO软壳', ['峰脊pro 的袖口'], '峰脊PRO'],
    ['"的" and white space ignored', '石屿长裤', ['石屿 的 长裤'], '石屿长裤'],
    ['denied', '峰脊软壳', ['这个不是峰脊软壳'], null],
    ['compared', '峰脊软壳', ['和峰脊软壳相比更轻'], null],
    ['denial in one text only', '峰脊软壳', ['不是峰脊软壳', '峰脊软壳来了'], '峰脊软壳'],
    ['X5 followed by 00元 is a price', 'X5长裤', ['X500元到手'], null],
    ['X5 followed by 元 is a price', 'X5', ['只要X5元'], null],
    ['X5 followed by 块 is a price', 'X5', ['只要X5块'], null],
    ['X5 followed by 折 is a discount', 'X5', ['打X5折'], null],
    ['X5 followed by % is a share', 'X5', ['X5%的人'], null],
    ['X5 followed by a word is the name', 'X5', ['X5上身'], 'X5'],
    ['X5 followed by .5', 'X5', ['X5.5折'], null],
    ['X5 followed by 折', 'X5', ['X5折'], null],
    ['X5 said once as a name', 'X5', ['X500元，这条X5很耐磨'], 'X5'],
    ['garment words', '加厚带帽棉服', ['这件加厚带帽棉服'], '加厚带帽棉服'],
    ['unknown name', '随便什么衣服', ['随便什么衣服'], null],
    ['bad characters', '峰脊 软壳!', ['峰脊软壳!'], null],
    ['too long', '峰脊'.repeat(9), ['峰脊'.repeat(9)], null],
    ['not said at all', '云栈棉服', ['今天讲峰脊'], null],
  ];
  for (const [name, product, texts, want] of cases) assert.equal(validateProductLabel(product, texts), want, name);
});

test('adjacentCaptionRun follows touching captions of the same block', () => {
  const segs = [
    { start: 0, end: 2, text: 'a', block: 0 },
    { start: 2.1, end: 4, text: 'b', block: 0 },
    { start: 4.2, end: 6, text: 'c', block: 0 },
    { start: 6.5, end: 7, text: 'gap', block: 0 },
    { start: 7.1, end: 8, text: 'd', block: 1 },
  ];
  assert.deepEqual(adjacentCaptionRun(segs, 1), ['b', 'c']);
  assert.deepEqual(adjacentCaptionRun(segs, 1, Infinity, true), ['a', 'b', 'c']);
  assert.deepEqual(adjacentCaptionRun(segs, 0, 4.1), ['a', 'b']);
  assert.deepEqual(adjacentCaptionRun(segs, 3), ['gap']);
  const long = Array.from({ length: 10 }, (_, i) => ({ start: i, end: i + 1, text: String(i) }));
  assert.deepEqual(adjacentCaptionRun(long, 0), ['0', '1', '2', '3', '4', '5']);
});

test('announcesSwitch', () => {
  for (const [caption, label, want] of [
    ['接下来换成峰脊软壳', '峰脊软壳', true],
    ['好的！接下来换成峰脊软壳', '峰脊软壳', true],
    ['是这款吗？下面讲峰脊', '峰脊', true],
    ['好，这段讲：峰脊', '峰脊', true],
    ['咱们看下一款 X5', 'X5', true],
    ['我们换峰脊', '峰脊', false],
    ['接下来换成云栈', '峰脊', false],
  ]) {
    assert.equal(announcesSwitch(caption, label), want, caption);
  }
});

const input = (texts, extra = []) => ({
  segments: [
    ...texts.map((text, i) => ({ id: `s${i}`, scope: 'selected', source: '/r.mp4', start: i * 2, end: i * 2 + 1.9, text, block: 0 })),
    ...extra,
  ],
});
const identity = (products, more = {}) => ({
  version: 2,
  status: 'identified',
  products: products.map(([name, segmentId, scope = 'selected']) => ({ name, alias: name, quote: name, segmentId, scope })),
  summary: '待确认内容',
  summaryFormatValid: false,
  ...more,
});

test('nameFromIdentity chooses between the timeline, the labels and the title', () => {
  const inp = input(['这件峰脊软壳很轻', '防风效果很好']);
  const cases = [
    ['labels alone', identity([['峰脊软壳', 's0']]), null, '峰脊软壳', false],
    ['timeline agrees', identity([['峰脊软壳', 's0']]), { status: 'inherited', products: [{ key: '峰脊', name: '峰脊' }] }, '峰脊', false],
    ['timeline conflicts', identity([['峰脊软壳', 's0']]), { status: 'inherited', products: [{ key: '云栈', name: '云栈' }] }, '直播素材', true],
    ['timeline only', identity([]), { status: 'multi', products: [{ key: 'a', name: '峰脊' }, { key: 'b', name: '云栈' }] }, '多品', false],
    ['a context product is no label', identity([['峰脊软壳', 's0', 'context']]), null, '直播素材', true],
    ['a product not said in its run', identity([['云栈棉服', 's1']]), null, '直播素材', true],
  ];
  for (const [name, id, verdict, product, needsReview] of cases) {
    const named = nameFromIdentity(id, verdict, inp, '');
    assert.equal(named.product, product, name);
    assert.equal(named.needsReview, needsReview, name);
    assert.equal(named.namingMethod, 'approximate-transcript');
  }
  // an explicit switch in the clip overrides the timeline
  const sw = input(['好，接下来换成峰脊软壳', '这件很轻']);
  assert.equal(nameFromIdentity(identity([['峰脊软壳', 's0']]), { status: 'inherited', products: [{ key: '云栈', name: '云栈' }] }, sw, '').product, '峰脊软壳');
  // a denial of another product does not touch the timeline's; a denial of the timeline's product does
  const other = input(['这件峰脊软壳', '不是云栈哈']);
  assert.equal(nameFromIdentity(identity([['峰脊软壳', 's0']]), { status: 'inherited', products: [{ key: '峰脊', name: '峰脊' }] }, other, '').product, '峰脊');
  assert.equal(nameFromIdentity(identity([]), { status: 'inherited', products: [{ key: '峰脊', name: '峰脊' }] }, input(['这不是峰脊']), '').product, '直播素材');
});

test('nameFromIdentity summary: model, editorial title or generic', () => {
  const inp = input(['这件峰脊软壳很轻']);
  const summaries = [
    ['model summary', { summary: '袖口调节实测', summaryFormatValid: true }, '标题', ['袖口调节实测', 'model']],
    ['model summary too long', { summary: '长'.repeat(19), summaryFormatValid: true }, '峰脊软壳防风测试', ['峰脊软壳防风测试', 'editorial-title']],
    ['title with marks', {}, '【峰脊】软壳防风', ['峰脊软壳防风', 'editorial-title']],
    ['title with a price', {}, '峰脊软壳只要 299 元', ['口播片段', 'generic']],
    ['title with 秒杀', {}, '峰脊软壳秒杀专场', ['口播片段', 'generic']],
    ['title too short', {}, '软壳', ['口播片段', 'generic']],
    ['title of digits only', {}, '2026 1203', ['口播片段', 'generic']],
  ];
  for (const [name, more, title, want] of summaries) {
    const named = nameFromIdentity(identity([], more), null, inp, title);
    assert.deepEqual([named.summary, named.summarySource], want, name);
  }
  const silent = nameFromIdentity(identity([]), null, input(['', '  ']), '峰脊软壳防风测试');
  assert.equal(silent.summarySource, 'generic');
});

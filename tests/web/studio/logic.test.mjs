import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampSceneDuration,
  normaliseScene,
  normaliseStoryboard,
  parseStoryboard,
  productBrief,
  blockerFor,
  satisfiedFor,
  addImagePaths,
  removeImage,
  moveImage,
  newScene,
  endpointForProvider,
  ttsInUse,
  missingTtsField,
  cleanFileStem,
  buildEditList,
  batchPath,
  studioResultView,
  envCheckView,
  ttsCheckText,
  TTS_PRESET_ENDPOINTS,
} from '../../../web/studio/logic.js';

test('scene durations are clamped to 1.5–6 s; missing, zero or non-numeric values give 3', () => {
  const cases = [
    [9, 6],
    [0, 3],
    ['abc', 3],
    [undefined, 3],
    [null, 3],
    ['', 3],
    [1, 1.5],
    [-2, 1.5],
    [4.5, 4.5],
    ['2.5', 2.5],
    [NaN, 3],
  ];
  for (const [input, want] of cases) assert.equal(clampSceneDuration(input), want, String(input));
});

test('normaliseScene: image clamped, line and hooks cut, moves fall back by position', () => {
  const long = '字'.repeat(50);
  const cases = [
    // raw, k, image count, expected
    [{ img: 2, dur: 9, sub: 'a', motion: 'up', hook: 'h', hookSub: 's' }, 0, 3, { img: 2, dur: 6, sub: 'a', motion: 'up', hook: 'h', hookSub: 's' }],
    [{ img: 7, dur: 0, sub: long, motion: 'zoom' }, 2, 3, { img: 3, dur: 3, sub: long.slice(0, 40), motion: 'left', hook: '', hookSub: '' }],
    [{ img: 0, dur: 'x', motion: 'spin', hook: 'dropped', hookSub: 'dropped' }, 1, 3, { img: 1, dur: 3, sub: '', motion: 'out', hook: '', hookSub: '' }],
    [{ dur: 1, motion: 7 }, 5, 2, { img: 1, dur: 1.5, sub: '', motion: 'out', hook: '', hookSub: '' }],
    [{ img: 1, hook: '一二三四五六七八九十壹贰叁', hookSub: '一二三四五六七八九十壹贰叁肆伍' }, 0, 1, { img: 1, dur: 3, sub: '', motion: 'in', hook: '一二三四五六七八九十壹贰', hookSub: '一二三四五六七八九十壹贰叁肆' }],
    [null, 3, 4, { img: 1, dur: 3, sub: '', motion: 'right', hook: '', hookSub: '' }],
  ];
  for (const [raw, k, count, want] of cases) assert.deepEqual(normaliseScene(raw, k, count), want, JSON.stringify(raw));
});

test('a storyboard keeps its first 10 scenes; an empty first hook takes the product name', () => {
  const raw = Array.from({ length: 14 }, (_, i) => ({ img: 1, dur: 2, sub: `s${i}`, motion: 'in', hook: 'later', hookSub: 'x' }));
  raw[0].hook = '';
  const scenes = normaliseStoryboard(raw, 2, '  三合一冲锋衣户外防水款  ');
  assert.equal(scenes.length, 10);
  assert.equal(scenes[0].hook, '三合一冲锋衣户外');
  assert.ok(scenes.slice(1).every((s) => s.hook === '' && s.hookSub === ''));
});

test('storyboard replies: prose around the JSON is cut away; anything without scenes is none', () => {
  const inner = '{"scenes":[{"img":1,"dur":3,"sub":"好穿"}]}';
  assert.deepEqual(parseStoryboard(`好的，下面是分镜：\n${inner}\n希望有帮助！`), [{ img: 1, dur: 3, sub: '好穿' }]);
  assert.deepEqual(parseStoryboard('```json\n' + inner + '\n```'), [{ img: 1, dur: 3, sub: '好穿' }]);
  for (const bad of ['没有大括号的回答', '{"scenes":[]}', '{"scenes":"x"}', '{"shots":[1]}', '{broken', '', null]) {
    assert.equal(parseStoryboard(bad), null, String(bad));
  }
});

test('the product brief fills what is missing with its defaults', () => {
  assert.equal(
    productBrief({ name: '冲锋衣', price: '', points: '', audience: '' }, 3),
    '商品：冲锋衣\n价格：未填\n卖点：\n（未填，按品类常识设计）\n目标人群：未填\n图片：3 张（1=主图，按序号引用）',
  );
  assert.equal(
    productBrief({ name: '', price: '359 到手', points: '防水\n可拆', audience: '通勤' }, 1),
    '商品：（未填）\n价格：359 到手\n卖点：\n防水\n可拆\n目标人群：通勤\n图片：1 张（1=主图，按序号引用）',
  );
});

test('wizard guards: name, then images, then scenes', () => {
  const cases = [
    // n, state, blocker, satisfied
    [2, { name: '  ', imageCount: 2, sceneCount: 1 }, '先填商品名', true],
    [2, { name: 'x', imageCount: 0, sceneCount: 0 }, '先选商品图', false],
    [3, { name: 'x', imageCount: 1, sceneCount: 0 }, '先生成分镜脚本', false],
    [2, { name: 'x', imageCount: 1, sceneCount: 0 }, '', false],
    [1, { name: '', imageCount: 0, sceneCount: 0 }, '', false],
    [1, { name: 'x', imageCount: 1, sceneCount: 0 }, '', true],
    [3, { name: 'x', imageCount: 1, sceneCount: 2 }, '', false],
  ];
  for (const [n, s, blocker, done] of cases) {
    assert.equal(blockerFor(n, s), blocker, `${n} ${JSON.stringify(s)}`);
    assert.equal(satisfiedFor(n, s), done, `${n} ${JSON.stringify(s)}`);
  }
});

test('images: duplicates skipped, at most 12, removal drops scenes past the count, moves keep scene numbers', () => {
  const picked = Array.from({ length: 15 }, (_, i) => `/pics/p${i + 1}.jpg`);
  const first = addImagePaths([], picked);
  assert.equal(first.images.length, 12);
  assert.equal(first.overflow, true);
  assert.deepEqual(first.images[11], { path: '/pics/p12.jpg', name: 'p12.jpg' });
  const again = addImagePaths(first.images.slice(0, 2), ['/pics/p1.jpg', 'C:\\shop\\主图.png']);
  assert.deepEqual(again.images.map((i) => i.name), ['p1.jpg', 'p2.jpg', '主图.png']);
  assert.equal(again.overflow, false);
  // a path already present is skipped even when the list is full
  assert.equal(addImagePaths(first.images, ['/pics/p3.jpg']).overflow, false);

  const images = again.images;
  const scenes = [1, 2, 3, 2, 3].map((img, i) => ({ img, dur: 3, sub: `s${i}`, motion: 'in', hook: '', hookSub: '' }));
  const after = removeImage(images, scenes, 1);
  assert.deepEqual(after.images.map((i) => i.name), ['p1.jpg', '主图.png']);
  // scenes on image 3 go; those on image 2 stay on number 2, which now shows the former image 3
  assert.deepEqual(after.scenes.map((s) => [s.sub, s.img]), [['s0', 1], ['s1', 2], ['s3', 2]]);
  assert.deepEqual(removeImage([images[0]], scenes, 0), { images: [], scenes: [] });

  assert.deepEqual(moveImage(images, 0, 1).map((i) => i.name), ['p2.jpg', 'p1.jpg', '主图.png']);
  assert.equal(moveImage(images, 2, 1), images);
  assert.deepEqual(newScene(5, 3), { img: 3, dur: 3, sub: '', motion: 'out', hook: '', hookSub: '' });
});

test('speech: preset address rule, settings in use and the first missing field', () => {
  const doubao = TTS_PRESET_ENDPOINTS.doubao;
  assert.match(doubao, /^https:\/\/[^/]+\/api\/v1\/tts$/);
  assert.equal(endpointForProvider('doubao', ''), doubao);
  assert.equal(endpointForProvider('openai', doubao), '');
  assert.equal(endpointForProvider('openai', 'https://my.tts/v1'), 'https://my.tts/v1');
  assert.equal(endpointForProvider('doubao', 'https://my.tts/v1'), 'https://my.tts/v1');
  assert.equal(ttsInUse({ provider: 'off', endpoint: 'x' }), null);
  assert.deepEqual(ttsInUse({ provider: 'openai', endpoint: ' https://a/v1 ', apiKey: ' k ', voice: ' alloy ', speed: 'fast' }), {
    provider: 'openai',
    endpoint: 'https://a/v1',
    apiKey: 'k',
    voice: 'alloy',
    speed: 1,
  });
  const cases = [
    [{ endpoint: '', apiKey: '', voice: '' }, '服务地址'],
    [{ endpoint: 'e', apiKey: '', voice: '' }, 'Key'],
    [{ endpoint: 'e', apiKey: 'k', voice: '' }, '音色'],
    [{ endpoint: 'e', apiKey: 'k', voice: 'v' }, ''],
  ];
  for (const [tts, want] of cases) assert.equal(missingTtsField(tts), want);
});

test('the product name is cleaned before it names the file', () => {
  const cases = [
    ['三合一冲锋衣', '三合一冲锋衣'],
    ['../../etc/passwd', 'etcpasswd'],
    ['C:\\Windows\\x', 'CWindowsx'],
    ['a<b>c:"d"|e?f*g', 'abcdefg'],
    ['  .隐藏. ', '隐藏'],
    ['line\nbreak\ttab', 'linebreaktab'],
    ['..', '商品成片'],
    ['', '商品成片'],
    ['Ａ１', 'A1'],
    ['长'.repeat(80), '长'.repeat(57)],
  ];
  for (const [name, want] of cases) assert.equal(cleanFileStem(name), want, name);
});

test('the edit list: keys in order, hooks only on the first scene, no key, prep and tts only when on', () => {
  const state = {
    product: { name: ' 冲锋衣/防水 ' },
    images: [{ path: '/p/a.jpg' }, { path: '/p/b.jpg' }],
    scenes: [
      { img: 2, dur: 3, sub: '一', motion: 'in', hook: '钩子', hookSub: '副' },
      { img: 3, dur: 2, sub: '二', motion: 'up', hook: 'x', hookSub: 'y' },
    ],
    bgm: '',
    prep: { cutout: false },
  };
  const plain = buildEditList(state, { brand_line: 'B', cover_tag: 'T' }, null);
  assert.deepEqual(Object.keys(plain), ['product', 'scenes', 'bgm', 'bgm_db', 'style', 'encode']);
  assert.deepEqual(plain.product, { name: '冲锋衣/防水', file: '01_冲锋衣防水' });
  assert.deepEqual(plain.scenes, [
    { img: 2, src: '/p/b.jpg', dur: 3, sub: '一', motion: 'in', hook: '钩子', hookSub: '副' },
    { img: 3, src: '', dur: 2, sub: '二', motion: 'up', hook: '', hookSub: '' },
  ]);
  assert.equal(plain.bgm, null);
  assert.deepEqual([plain.bgm_db, plain.style, plain.encode], [-16, { brand_line: 'B', cover_tag: 'T' }, { fps: 30, crf: 19 }]);
  const full = buildEditList({ ...state, bgm: '/m.mp3', prep: { cutout: true } }, { brand_line: 'B', cover_tag: 'T' }, {
    provider: 'doubao',
    endpoint: 'https://e',
    apiKey: 'app:SECRET',
    voice: 'v',
    speed: 1.1,
  });
  assert.deepEqual(Object.keys(full).slice(-2), ['prep', 'tts']);
  assert.deepEqual(full.prep, { cutout: true, bg: '#FFFFFF' });
  assert.deepEqual(full.tts, { provider: 'doubao', endpoint: 'https://e', voice: 'v', speed: 1.1 });
  assert.equal(full.bgm, '/m.mp3');
  assert.ok(!JSON.stringify(full).includes('SECRET'));
  assert.equal(batchPath('/data/clip/', 'ST-1213-abc'), '/data/clip/ST-1213-abc');
  assert.equal(batchPath('C:\\Users\\a\\clip', 'ST-1213-abc'), 'C:\\Users\\a\\clip\\ST-1213-abc');
});

test('result texts: counts, extras, warnings, stretched scenes and unmeasured outputs', () => {
  const view = studioResultView({
    outputs: [
      { file: '01_冲锋衣.mp4', durationSec: null, sizeBytes: 2345678 },
      { file: '02.mp4', durationSec: 12.04, sizeBytes: 999 },
    ],
    deliveryDir: '/home/u/Desktop/岚舟成片/ST-1213-abc',
    verify: { warnings: ['第 2 镜字幕 25 字，偏长', '没抠图'] },
    prep: { cutout: true, n: 3 },
    tts: { enabled: true, n: 4, adjustedScenes: [1, 3] },
  });
  assert.equal(view.warn, '自检提醒：第 2 镜字幕 25 字，偏长；没抠图');
  assert.equal(view.status, '完成 2 条 · 已抠图 3 张 · 含配音 · 共 4 段（带提醒）');
  assert.equal(view.note, '第 1、3 镜的配音比画面长一点，已自动把画面撑长——话是完整的，放心用');
  assert.deepEqual(view.rows, [
    { file: '01_冲锋衣.mp4', info: '时长未测得 · 2.3MB · 1080×1920' },
    { file: '02.mp4', info: '12.0s · 0.0MB · 1080×1920' },
  ]);
  const bare = studioResultView({ outputs: [{ file: 'a.mp4', durationSec: 9, sizeBytes: 1500000 }], verify: { warnings: [] }, prep: { cutout: false, n: 0 }, tts: { enabled: false, n: 0, adjustedScenes: [] } });
  assert.deepEqual([bare.warn, bare.status, bare.note, bare.rows[0].info], ['', '完成 1 条', '', '9.0s · 1.5MB · 1080×1920']);
  assert.equal(ttsCheckText({ durationSec: 2.46 }), '通了！试音 2.5s · 出片时就用这个音色');
  assert.equal(ttsCheckText({}), '通了！出片时就用这个音色');
});

test('environment check texts: only notes or a missing background-removal module are problems', () => {
  const cases = [
    [{ ffmpeg: false, rembg: true, notes: [] }, 'ffmpeg ✗ · 抠图 ✓', false],
    [{ ffmpeg: true, rembg: false, notes: [] }, 'ffmpeg ✓ · 抠图 ✗（本机装一下 rembg：pip install rembg[cpu]）', true],
    [{ ffmpeg: true, rembg: true, notes: ['缺 Pillow', '没字体'] }, 'ffmpeg ✓ · 抠图 ✓ · 缺 Pillow；没字体', true],
  ];
  for (const [result, text, problem] of cases) assert.deepEqual(envCheckView(result), { text, problem });
});

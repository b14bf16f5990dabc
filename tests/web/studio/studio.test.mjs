// The studio workbench in the real page (jsdom) over a fake native side: the wizard's guards,
// images, the storyboard call and its retry, the voice settings, renders and the environment check.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until } from '../lib/page.mjs';
import { resetSidecarClient } from '../../../web/sidecar/run_client.js';
import { initStudio, openStudio, resetStudio, studioState, renderStudio, generateStoryboard } from '../../../web/studio/studio.js';
import { openModal, closeModal, bindModalKeys } from '../../../web/core/modal.js';
import { JSON_ONLY_NOTE } from '../../../web/core/reply_json.js';
import { STORYBOARD_PROMPT, TTS_PRESET_ENDPOINTS } from '../../../web/studio/logic.js';

const REPLY = JSON.stringify({
  scenes: [
    { img: 1, dur: 3, sub: '下雨天通勤也不怕', motion: 'in', hook: '', hookSub: '通勤党看过来' },
    { img: 2, dur: 9, sub: '三合一可拆内胆', motion: 'spin' },
    { img: 3, dur: 2, sub: '实测淋水不透', motion: 'up' },
    { img: 1, dur: 2, sub: '点下方小黄车', motion: 'down' },
  ],
});

let page;
let native;

// The fake native side: each sidecar run prints what `script(args, envs)` answers, then exits.
function setUp(handlers = {}, stored = {}) {
  native = {
    spawns: [],
    writes: [],
    dialogs: [],
    replies: [],
    prompts: [],
    alerts: [],
    events: [],
    journal: [],
    pids: [],
    script: () => [{ t: 'done', result: {} }],
  };
  let pid = 500;
  page = openPage({
    stored,
    handlers: {
      'plugin:dialog|open': (args) => {
        const next = native.dialogs.shift();
        if (next instanceof Error) throw next.message;
        return typeof next === 'function' ? next(args) : next;
      },
      clip_write: ({ rel, content }) => {
        native.writes.push({ rel, content });
        return '/data/clip/' + rel;
      },
      clip_root: () => '/data/clip',
      clip_spawn: (req) => {
        native.spawns.push(req);
        const p = String(++pid);
        native.pids.push(p);
        const records = native.script(req.args, req.envs ?? []);
        queueMicrotask(() => {
          for (const r of records) page.bridge.emit('clip-log', [p, typeof r === 'string' ? r : JSON.stringify(r)]);
        });
        return p;
      },
      ...handlers,
    },
  });
  bindModalKeys(page.document);
  const host = {
    openModal,
    closeModal,
    showAlert: (text, kind) => native.alerts.push([kind, text]),
    logEvent: (name, fields) => native.events.push([name, fields]),
    journalLog: (runId, type, fields) => native.journal.push([runId, type, fields]),
    callLLMStream: async (prompt, opts) => {
      native.prompts.push([prompt, opts]);
      const r = native.replies.shift();
      if (r instanceof Error) throw r;
      return typeof r === 'function' ? r() : r;
    },
  };
  initStudio(host);
  return host;
}

beforeEach(() => {
  resetStudio();
  resetSidecarClient();
});
afterEach(() => closePage());

const $ = (id) => page.document.getElementById(id);
const buttons = () => [...$('mdlStudio').querySelectorAll('button')];
const press = (label) => {
  const b = buttons().find((x) => x.textContent === label);
  assert.ok(b, `a button "${label}" in: ${buttons().map((x) => x.textContent).join(' | ')}`);
  b.click();
  return b;
};
const type = (node, value, event = 'input') => {
  node.value = value;
  node.dispatchEvent(new page.window.Event(event, { bubbles: true }));
};
const steps = () => [...$('stStepper').querySelectorAll('.wiz-step')].map((b) => [b.textContent, b.disabled, b.title]);
const guard = () => ($('stGuard').style.display === 'none' ? '' : $('stGuard').textContent);
const images = (n) => Array.from({ length: n }, (_, i) => `/pics/p${i + 1}.jpg`);

// The studio opened on a product of that name with n images, moved on to step 2.
async function onScriptStep(name, n) {
  openStudio();
  type($('stName'), name);
  native.dialogs.push(images(n));
  press('＋ 添加商品图');
  await flush();
  press('下一步 · 生成分镜脚本');
}

// A product with three images and a storyboard, on step 2.
async function readyWithScenes() {
  await onScriptStep('三合一冲锋衣', 3);
  native.replies.push(REPLY);
  press('AI 生成分镜');
  await flush();
}

test('opening without set-up shows the window alert; opening locks the page and starts on step 1', () => {
  page = openPage();
  const seen = [];
  page.window.alert = (t) => seen.push(t);
  globalThis.window.alert = page.window.alert;
  openStudio();
  assert.deepEqual(seen, ['商品成片工作台没加载起来——重启客户端试试；还不行就点右上「环境」检查。']);
  closePage();

  setUp();
  openStudio();
  assert.equal($('mdlStudio').classList.contains('hidden'), false);
  assert.ok(page.document.body.classList.contains('velkor-lock'));
  assert.deepEqual(native.events, [['studio_opened', undefined]]);
  assert.deepEqual(steps(), [
    ['1商品', false, '第 1 步 · 商品'],
    ['2脚本', true, '先填商品名'],
    ['3出片', true, '先填商品名'],
  ]);
  assert.equal(guard(), '⚠ 先填商品名——补上就能进下一步');
  type($('stName'), '冲锋衣');
  assert.equal(guard(), '⚠ 先选商品图——补上就能进下一步');
  // a jump over a step is refused with the host's error alert
  $('stStepper').querySelectorAll('.wiz-step')[2].disabled = false;
  $('stStepper').querySelectorAll('.wiz-step')[2].click();
  assert.deepEqual(native.alerts, [['err', '先选商品图——就在当前这步补上']]);
  // Escape closes and releases the page
  page.document.body.dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal($('mdlStudio').classList.contains('hidden'), true);
  assert.equal(page.document.body.classList.contains('velkor-lock'), false);
  // a mouse-down on the backdrop closes it too, one inside the box does not
  openStudio();
  $('stName').dispatchEvent(new page.window.MouseEvent('mousedown', { bubbles: true }));
  assert.equal($('mdlStudio').classList.contains('hidden'), false);
  $('mdlStudio').dispatchEvent(new page.window.MouseEvent('mousedown', { bubbles: true }));
  assert.equal($('mdlStudio').classList.contains('hidden'), true);
});

test('15 picked images keep 12 with one alert; moving and deleting tiles follows the positional rule', async () => {
  setUp();
  openStudio();
  type($('stName'), '冲锋衣');
  native.dialogs.push(images(15));
  press('＋ 添加商品图');
  await flush();
  assert.deepEqual(native.alerts, [['err', '最多 12 张，多选的已忽略']]);
  const tags = () => [...$('stThumbs').querySelectorAll('.st-tag')].map((t) => t.textContent);
  assert.deepEqual(tags(), ['主图', ...Array.from({ length: 11 }, (_, i) => String(i + 2))]);
  assert.equal($('stThumbs').lastChild.textContent, '＋ 添加商品图');
  const [args] = page.bridge.calls.filter((c) => c.name === 'plugin:dialog|open').map((c) => c.args);
  assert.deepEqual(args, { multiple: true, filters: [{ name: '图片', extensions: ['jpg', 'jpeg', 'png', 'webp', 'bmp'] }] });
  assert.equal($('stThumbs').querySelector('img').getAttribute('src'), 'velkor-file://localhost/pics/p1.jpg');
  assert.equal(guard(), '');
  assert.equal(steps()[0][0], '✓商品');
  // a cancelled dialog changes nothing; a failing one says why
  native.dialogs.push(null, new Error('no portal'));
  press('＋ 添加商品图');
  await flush();
  press('＋ 添加商品图');
  await flush();
  assert.deepEqual(native.alerts.at(-1), ['err', '选图失败：no portal']);
  assert.equal(studioState().images.length, 12);

  // down to three images with scenes on each, then delete image 2
  for (let i = 0; i < 9; i++) $('stThumbs').querySelectorAll('.st-tile')[3].querySelector('button[title="删除"]').click();
  assert.deepEqual(studioState().images.map((i) => i.name), ['p1.jpg', 'p2.jpg', 'p3.jpg']);
  press('下一步 · 生成分镜脚本');
  native.replies.push(REPLY);
  press('AI 生成分镜');
  await flush();
  press('上一步');
  $('stThumbs').querySelectorAll('.st-tile')[0].querySelector('button[title="往后挪"]').click();
  assert.deepEqual(studioState().images.map((i) => i.name), ['p2.jpg', 'p1.jpg', 'p3.jpg']);
  assert.deepEqual(studioState().scenes.map((s) => s.img), [1, 2, 3, 1], 'moving images keeps scene numbers');
  $('stThumbs').querySelectorAll('.st-tile')[1].querySelector('button[title="删除"]').click();
  assert.deepEqual(studioState().images.map((i) => i.name), ['p2.jpg', 'p3.jpg']);
  assert.deepEqual(studioState().scenes.map((s) => [s.sub, s.img]), [['下雨天通勤也不怕', 1], ['三合一可拆内胆', 2], ['点下方小黄车', 1]]);
});

test('a storyboard reply wrapped in prose is read; the scenes are normalised and editable', async () => {
  setUp();
  openStudio();
  type($('stName'), '三合一冲锋衣');
  native.dialogs.push(images(3));
  press('＋ 添加商品图');
  await flush();
  press('更多设置 · 全部可留空（价格 / 卖点 / 人群 / 背景音乐 / 抠图）');
  type($('stPrice'), '359 到手');
  press('下一步 · 生成分镜脚本');
  assert.equal($('stDetHint').textContent, '按成片纪律生成，生成后每镜都能改');
  native.replies.push('好的，这是分镜：\n' + REPLY + '\n以上。');
  press('AI 生成分镜');
  assert.equal($('stDetHint').textContent, 'AI 正在按成片纪律排分镜…（走托管通道，免 Key）');
  assert.equal($('btnStScript').disabled, true);
  await flush();
  assert.equal(native.prompts.length, 1);
  assert.equal(native.prompts[0][1].system, STORYBOARD_PROMPT);
  assert.match(native.prompts[0][0], /^商品：三合一冲锋衣\n价格：359 到手\n/);
  const scenes = studioState().scenes;
  assert.deepEqual(
    scenes.map((s) => [s.img, s.dur, s.motion, s.hook, s.hookSub]),
    [
      [1, 3, 'in', '三合一冲锋衣', '通勤党看过来'],
      [2, 6, 'out', '', ''],
      [3, 2, 'up', '', ''],
      [1, 2, 'down', '', ''],
    ],
  );
  assert.equal($('stDetHint').textContent, '已生成 4 镜——可逐镜改，或重新生成');
  assert.equal($('btnStScript').textContent, '重新生成分镜');
  assert.equal($('stEditHint').textContent, '共 4 镜 · 约 13.0 秒');
  assert.deepEqual(native.events.at(-1), ['studio_scripted', { n: 4 }]);
  // edit: seconds clamp, the character count warns above 22, a scene is added and one removed
  const rows = () => [...$('stScenes').querySelectorAll('.st-scene')];
  type(rows()[1].querySelector('.st-dur'), '0.5', 'change');
  assert.equal(studioState().scenes[1].dur, 1.5);
  const line = rows()[0].querySelector('.st-line');
  type(line, '字'.repeat(23));
  assert.deepEqual([rows()[0].querySelector('.st-count').textContent, rows()[0].querySelector('.st-count').classList.contains('over')], ['23字', true]);
  press('＋ 加一镜');
  assert.deepEqual(studioState().scenes.at(-1), { img: 2, dur: 3, sub: '', motion: 'in', hook: '', hookSub: '' });
  rows()[4].querySelector('button[title="删除这一镜"]').click();
  assert.equal(rows().length, 4);
  assert.equal(rows()[0].querySelectorAll('.st-hook input').length, 2);
  assert.equal(rows()[1].querySelectorAll('.st-hook input').length, 0);
  // moving the first scene down: the order changes, the hook stays on the opening scene
  rows()[0].querySelector('button[title="下移"]').click();
  assert.deepEqual(
    studioState().scenes.slice(0, 2).map((s) => [s.sub.slice(0, 3), s.hook, s.hookSub]),
    [['三合一', '三合一冲锋衣', '通勤党看过来'], ['字字字', '', '']],
  );
});

test('a reply without braces retries once with the JSON reminder; two unusable replies fail with the alert', async () => {
  setUp();
  await onScriptStep('冲锋衣', 1);
  let hintDuringRetry;
  native.replies.push('抱歉我不能输出 JSON', () => {
    hintDuringRetry = $('stDetHint').textContent;
    return REPLY;
  });
  press('AI 生成分镜');
  await flush();
  assert.equal(native.prompts.length, 2);
  assert.equal(native.prompts[1][0], `${native.prompts[0][0]}\n\n${JSON_ONLY_NOTE}`);
  assert.equal(hintDuringRetry, '第一轮输出不合规，重试一次…');
  assert.equal(studioState().scenes.length, 4);
  assert.ok(studioState().scenes.every((s) => s.img === 1), 'one image: every scene shows it');

  native.replies.push('no', '{"scenes":[]}');
  press('重新生成分镜');
  await flush();
  assert.deepEqual(native.alerts.at(-1), ['err', 'AI 没给出可用的分镜（免费档偶发，可在设置里配自己的 Key 再试）']);
  // the failure stays in the hint line (a seller who left step 2 finds it there on return)
  assert.equal($('stDetHint').textContent, 'AI 没给出可用的分镜（免费档偶发，可在设置里配自己的 Key 再试）');
  assert.equal($('stDetHint').className, 'st-status err');
  assert.equal($('btnStScript').disabled, false);
  assert.equal(studioState().busy, false);
  assert.equal(studioState().scenes.length, 4, 'the earlier storyboard stays');
  // a model failure shows its text
  native.replies.push(new Error('模型通道还没就绪'));
  press('重新生成分镜');
  await flush();
  assert.deepEqual(native.alerts.at(-1), ['err', '模型通道还没就绪']);
});

test('the address rule, the voice test and its messages', async () => {
  setUp({}, { velkor_studio_tts: '{"provider":"bogus"}' });
  await readyWithScenes();
  press('下一步 · 出片');
  assert.equal($('stTtsFold').classList.contains('open'), false, 'an unknown stored provider counts as none');
  assert.match($('stSum').textContent, /^共 4 镜 · 约 13\.0 秒 · 抠图 关 · 配音 关（上字幕）$/);
  assert.equal($('stTtsEp').disabled, true);
  press('试一句');
  assert.equal($('stTtsStatus').textContent, '先选配音服务');
  assert.ok($('stTtsStatus').classList.contains('err'));
  type($('stTtsProv'), 'doubao', 'change');
  assert.equal($('stTtsEp').value, TTS_PRESET_ENDPOINTS.doubao);
  assert.equal($('stTtsEp').disabled, false);
  assert.match($('stSum').textContent, /配音 开（豆包）$/);
  type($('stTtsProv'), 'openai', 'change');
  assert.equal($('stTtsEp').value, '', 'a preset address is cleared');
  assert.match($('stSum').textContent, /配音 开（自定义）$/);
  type($('stTtsEp'), 'https://tts.example/v1');
  type($('stTtsProv'), 'doubao', 'change');
  assert.equal($('stTtsEp').value, 'https://tts.example/v1', 'a typed address stays');
  press('试一句');
  assert.equal($('stTtsStatus').textContent, '还差「Key」没填，填完再试');
  type($('stTtsKey'), 'app:SECRET');
  type($('stTtsVoice'), 'zh_female');
  native.script = () => [{ t: 'stage', pct: 0.2, msg: '试音中…' }, { t: 'done', result: { durationSec: 2.46 } }];
  press('试一句');
  assert.equal($('stTtsStatus').textContent, '正在试音…（几秒钟）');
  await flush();
  assert.equal($('stTtsStatus').textContent, '通了！试音 2.5s · 出片时就用这个音色');
  assert.deepEqual(native.spawns.at(-1), {
    args: ['tts-check', '--provider', 'doubao', '--endpoint', 'https://tts.example/v1', '--voice', 'zh_female'],
    envs: ['VELKOR_TTS_APIKEY=app:SECRET'],
    script: 'velkor_studio.py',
  });
  // stored: the settings in local storage, the key only in the secret store
  const stored = page.window.localStorage.getItem('velkor_studio_tts');
  assert.deepEqual(JSON.parse(stored), { provider: 'doubao', endpoint: 'https://tts.example/v1', voice: 'zh_female', speed: 1 });
  await flush();
  assert.equal(page.secretStore.get('velkor_speech_key'), 'app:SECRET');
  native.script = () => [{ t: 'error', msg: '配音服务返回 HTTP 401：denied' }];
  press('试一句');
  await flush();
  assert.deepEqual([$('stTtsStatus').textContent, $('stTtsStatus').className], ['配音服务返回 HTTP 401：denied', 'st-status err']);
});

test('renders: the edit list holds no key while the run has it; two renders share one folder', async () => {
  setUp();
  await readyWithScenes();
  press('下一步 · 出片');
  type($('stTtsProv'), 'doubao', 'change');
  type($('stTtsVoice'), 'zh_female');
  // the key is missing: the render stops before any edit list is written
  press('合成出片');
  await flush();
  assert.deepEqual([$('stRStatus').textContent, $('stRStatus').className], ['配音还差「Key」没填（本页上方的配音里）', 'st-status err']);
  assert.equal(native.writes.length, 0);
  assert.deepEqual(native.events.at(-1), ['studio_render_fail', { err: '配音还差「Key」没填（本页上方的配音里）' }]);

  type($('stTtsKey'), 'app:SECRET');
  const stages = [];
  native.script = (args) => {
    stages.push($('stRStatus').textContent);
    return [
      { t: 'stage', pct: 0.5, msg: '合成中…（共 4 镜）' },
      { t: 'log', msg: '' },
      {
        t: 'done',
        result: {
          outputs: [{ file: '01_三合一冲锋衣.mp4', durationSec: null, sizeBytes: 3456789 }],
          deliveryDir: '/home/u/Desktop/岚舟成片/' + args[2].split('/').pop(),
          verify: { warnings: ['第 1 镜字幕 23 字，偏长'] },
          prep: { cutout: false, n: 0 },
          tts: { enabled: true, n: 4, adjustedScenes: [2] },
        },
      },
    ];
  };
  press('合成出片');
  assert.equal($('btnStRender').disabled, true);
  await flush();
  assert.equal(native.writes.length, 1);
  const { rel, content } = native.writes[0];
  const batch = studioState().batchDir;
  assert.match(batch, /^ST-\d{4}-[0-9a-z]{3}$/);
  assert.equal(rel, `${batch}/edit_list.json`);
  assert.ok(!content.includes('SECRET'), 'no key in the edit list');
  assert.ok(content.startsWith('{\n "product": {\n  "name": "三合一冲锋衣"'), 'indented by one space');
  assert.deepEqual(JSON.parse(content).tts, { provider: 'doubao', endpoint: TTS_PRESET_ENDPOINTS.doubao, voice: 'zh_female', speed: 1 });
  assert.deepEqual(native.spawns.at(-1), {
    args: ['render', '--batch', `/data/clip/${batch}`],
    envs: ['VELKOR_TTS_APIKEY=app:SECRET'],
    script: 'velkor_studio.py',
  });
  assert.deepEqual(stages, ['合成中…（每镜几秒，共 4 镜）']);
  assert.equal($('stWarn').textContent, '自检提醒：第 1 镜字幕 23 字，偏长');
  assert.deepEqual([$('stRStatus').textContent, $('stRStatus').className], ['完成 1 条 · 含配音 · 共 4 段（带提醒）', 'st-status ok']);
  assert.equal($('stOuts').textContent, '第 2 镜的配音比画面长一点，已自动把画面撑长——话是完整的，放心用01_三合一冲锋衣.mp4时长未测得 · 3.5MB · 1080×1920打开目录');
  assert.equal($('btnStRender').disabled, false);
  assert.deepEqual(native.journal, [
    [`s_${batch}`, 'edit_list_saved', { batch, scenes: 4 }],
    [`s_${batch}`, 'delivery_saved', { batch, files: 1 }],
  ]);
  assert.deepEqual(native.events.at(-1), ['studio_rendered', { n: 1 }]);
  // "打开目录" asks the script to show the delivery folder
  native.script = () => [{ t: 'done', result: null }];
  press('打开目录');
  await flush();
  assert.deepEqual(native.spawns.at(-1).args, ['open', '--path', `/home/u/Desktop/岚舟成片/${batch}`]);

  // voice off: the second render writes into the same folder, without tts and without the key
  type($('stTtsProv'), 'off', 'change');
  native.script = () => [{ t: 'done', result: { outputs: [], verify: { warnings: [] } } }];
  press('合成出片');
  await flush();
  assert.equal(native.writes[1].rel, `${batch}/edit_list.json`);
  assert.equal(JSON.parse(native.writes[1].content).tts, undefined);
  assert.deepEqual(native.spawns.at(-1).envs, undefined);
  assert.equal(studioState().batchDir, batch);
});

test('"不配音" is remembered like a voice: the next drawing and render stay without a voice', async () => {
  const voice = JSON.stringify({ provider: 'doubao', endpoint: 'https://tts.example/v1', voice: 'zh_female', speed: 1.1 });
  setUp({}, { velkor_studio_tts: voice });
  await readyWithScenes();
  press('下一步 · 出片');
  assert.equal($('stTtsProv').value, 'doubao');
  type($('stTtsProv'), 'off', 'change');
  native.script = () => [{ t: 'done', result: { outputs: [], verify: { warnings: [] } } }];
  press('合成出片');
  await flush();
  assert.equal(JSON.parse(native.writes[0].content).tts, undefined);
  // back to the storyboard and on again: the step is drawn from what is stored
  press('上一步（改分镜）');
  press('下一步 · 出片');
  assert.equal($('stTtsProv').value, 'off');
  assert.match($('stSum').textContent, /配音 关（上字幕）$/);
  press('合成出片');
  await flush();
  assert.equal(JSON.parse(native.writes[1].content).tts, undefined);
  assert.deepEqual(native.spawns.at(-1).envs, undefined);
  assert.equal(JSON.parse(page.window.localStorage.getItem('velkor_studio_tts')).provider, 'off');
});

test('a run that exits early and another run in flight show their texts', async () => {
  setUp();
  await readyWithScenes();
  press('下一步 · 出片');
  native.script = () => [{ t: 'exit', code: 3 }];
  press('合成出片');
  await flush();
  assert.equal(
    $('stRStatus').textContent,
    '成片进程提前退出（code 3）。右上角「环境」点开自检，缺项点「一键配齐」；环境全绿则多为任务被中断，直接重试',
  );
  // while a render runs (its button disabled), a second render or a storyboard is refused
  native.script = () => [];
  press('合成出片');
  await flush();
  assert.equal($('btnStRender').disabled, true);
  await renderStudio();
  assert.deepEqual(native.alerts.at(-1), ['err', '有任务在跑，稍等']);
  native.alerts.length = 0;
  await generateStoryboard();
  assert.deepEqual(native.alerts, [['err', '有任务在跑，稍等']]);
  assert.equal(native.prompts.length, 1);
});

test('the environment check: into the status line on step 3, an alert elsewhere', async () => {
  setUp();
  native.script = () => [{ t: 'done', result: { ffmpeg: false, rembg: true, notes: [] } }];
  openStudio();
  press('环境');
  await flush();
  assert.deepEqual(native.alerts.at(-1), ['ok', 'ffmpeg ✗ · 抠图 ✓']);
  assert.deepEqual(native.spawns.at(-1), { args: ['env'], script: 'velkor_studio.py' });
  await readyWithScenes();
  press('下一步 · 出片');
  native.script = () => [{ t: 'done', result: { ffmpeg: true, rembg: false, notes: ['没找到中文字体'] } }];
  press('环境');
  assert.equal($('stRStatus').textContent, '环境自检中…');
  await flush();
  assert.deepEqual(
    [$('stRStatus').textContent, $('stRStatus').className],
    ['ffmpeg ✓ · 抠图 ✗（本机装一下 rembg：pip install rembg[cpu]） · 没找到中文字体', 'st-status err'],
  );
  native.script = () => [{ t: 'error', msg: '另一个剪辑任务正在运行' }];
  press('环境');
  await flush();
  assert.deepEqual([$('stRStatus').textContent, $('stRStatus').className], ['另一个剪辑任务正在运行', 'st-status err']);
});

// A line of the run started last, as the script prints it.
const print = (record) => page.bridge.emit('clip-log', [native.pids.at(-1), JSON.stringify(record)]);
const RESULT = {
  outputs: [{ file: '01_三合一冲锋衣.mp4', durationSec: 13.2, sizeBytes: 4200000 }],
  deliveryDir: '/home/u/Desktop/岚舟成片/ST-1214-abc',
  verify: { warnings: ['第 1 镜字幕 23 字，偏长'] },
  prep: { cutout: false, n: 0 },
  tts: { enabled: false, n: 0, adjustedScenes: [] },
};
const stepNow = () => [...$('stStepper').querySelectorAll('.wiz-step')].findIndex((b) => b.classList.contains('cur')) + 1;
const outcome = () => [$('stRStatus').textContent, $('stRStatus').className, $('stWarn').textContent, $('stOuts').textContent, $('btnStRender').disabled];

test('a render keeps its progress and outcome on step 3 when the seller leaves, closes, reopens or clicks the step', async () => {
  setUp();
  await readyWithScenes();
  press('下一步 · 出片');
  native.script = () => [{ t: 'stage', pct: 0.5, msg: '合成中…（共 4 镜）' }];
  press('合成出片');
  await flush();
  const running = ['合成中…（共 4 镜）', 'st-status', '', '', true];
  assert.deepEqual(outcome(), running);
  // back to the storyboard and forward again
  press('上一步（改分镜）');
  press('下一步 · 出片');
  assert.deepEqual(outcome(), running);
  // closing and reopening comes back to the running render
  press('×');
  openStudio();
  assert.equal(stepNow(), 3);
  assert.deepEqual(outcome(), running);
  // a click on the current step draws it again, with the same render
  $('stStepper').querySelectorAll('.wiz-step')[2].click();
  assert.deepEqual(outcome(), running);
  // it ends while the seller is on step 2
  press('上一步（改分镜）');
  print({ t: 'done', result: RESULT });
  await flush();
  assert.equal(studioState().busy, false);
  press('下一步 · 出片');
  const done = ['完成 1 条（带提醒）', 'st-status ok', '自检提醒：第 1 镜字幕 23 字，偏长', '01_三合一冲锋衣.mp413.2s · 4.2MB · 1080×1920打开目录', false];
  assert.deepEqual(outcome(), done);
  native.script = () => [{ t: 'done', result: null }];
  press('打开目录');
  await flush();
  assert.deepEqual(native.spawns.at(-1).args, ['open', '--path', '/home/u/Desktop/岚舟成片/ST-1214-abc']);
  // once it is over, reopening starts on the storyboard again and step 3 still shows the outcome
  press('×');
  openStudio();
  assert.equal(stepNow(), 2);
  press('下一步 · 出片');
  assert.deepEqual(outcome(), done);

  // a failure that comes while the dialog is closed is shown on step 3, not only logged
  native.script = () => [];
  press('合成出片');
  await flush();
  assert.deepEqual(outcome().slice(2), ['', '', true], 'a new render clears the last outcome');
  press('×');
  print({ t: 'error', msg: '合成成片失败：ffmpeg 退出码 1' });
  await flush();
  openStudio();
  assert.equal(stepNow(), 2);
  press('下一步 · 出片');
  assert.deepEqual(outcome(), ['合成成片失败：ffmpeg 退出码 1', 'st-status err', '', '', false]);
  assert.deepEqual(native.events.filter(([n]) => n === 'studio_render_fail'), [['studio_render_fail', { err: '合成成片失败：ffmpeg 退出码 1' }]]);
});

test('reopening starts on step 1 without scenes and on step 2 with them, from any step', async () => {
  setUp();
  openStudio();
  assert.equal(stepNow(), 1);
  press('×');
  openStudio();
  assert.equal(stepNow(), 1);
  await readyWithScenes();
  press('下一步 · 出片');
  assert.equal(stepNow(), 3);
  press('×');
  openStudio();
  assert.equal(stepNow(), 2);
  assert.equal($('stScenes').querySelectorAll('.st-scene').length, 4, 'everything entered stays');
  press('上一步');
  press('×');
  openStudio();
  assert.equal(stepNow(), 2);
  assert.equal($('stName'), null);
});

test('the music button names the chosen file or "不配"; a cancelled dialog keeps the choice', async () => {
  setUp();
  openStudio();
  press('更多设置 · 全部可留空（价格 / 卖点 / 人群 / 背景音乐 / 抠图）');
  assert.equal($('btnStBgm').textContent, '背景音乐：不配');
  native.dialogs.push('/music/夏日 轻快.mp3');
  press('背景音乐：不配');
  await flush();
  const [args] = page.bridge.calls.filter((c) => c.name === 'plugin:dialog|open').map((c) => c.args);
  assert.deepEqual(args, { multiple: false, filters: [{ name: '音频', extensions: ['mp3', 'm4a', 'aac', 'wav', 'flac'] }] });
  assert.equal($('btnStBgm').textContent, '背景音乐：夏日 轻快.mp3');
  native.dialogs.push(null);
  press('背景音乐：夏日 轻快.mp3');
  await flush();
  assert.equal($('btnStBgm').textContent, '背景音乐：夏日 轻快.mp3');
  native.dialogs.push(['C:\\素材\\bgm.m4a']);
  press('背景音乐：夏日 轻快.mp3');
  await flush();
  assert.equal($('btnStBgm').textContent, '背景音乐：bgm.m4a');
  native.dialogs.push(new Error('no portal'));
  press('背景音乐：bgm.m4a');
  await flush();
  assert.deepEqual(native.alerts.at(-1), ['err', '选音乐失败：no portal']);
  // the step drawn again shows the same choice
  press('×');
  openStudio();
  assert.equal($('btnStBgm').textContent, '背景音乐：bgm.m4a');
  assert.equal(studioState().bgm, 'C:\\素材\\bgm.m4a');
});

test('an emoji hook and lines are cut by characters, never inside a surrogate pair', async () => {
  setUp();
  await onScriptStep('🧥🧥🧥🧥🧥🧥🧥🧥🧥冲锋衣', 1);
  const line = '冬'.repeat(39) + '😀😀';
  native.replies.push(JSON.stringify({ scenes: [{ img: 1, dur: 3, sub: line, hook: '', hookSub: '实'.repeat(13) + '🔥🔥' }, { img: 1, sub: '😀' }] }));
  press('AI 生成分镜');
  await flush();
  const [first] = studioState().scenes;
  assert.equal(first.hook, '🧥'.repeat(8), 'the product name\'s first 8 characters');
  assert.equal(first.sub, '冬'.repeat(39) + '😀');
  assert.equal(first.hookSub, '实'.repeat(13) + '🔥');
  const hook = $('stScenes').querySelector('input[aria-label="钩子大字"]');
  type(hook, '😀'.repeat(13));
  assert.equal(studioState().scenes[0].hook, '😀'.repeat(12));
  const row = $('stScenes').querySelector('.st-scene');
  type(row.querySelector('.st-line'), '😀'.repeat(22));
  assert.deepEqual([row.querySelector('.st-count').textContent, row.querySelector('.st-count').classList.contains('over')], ['22字', false]);
  press('下一步 · 出片');
  native.script = () => [{ t: 'done', result: RESULT }];
  press('合成出片');
  await flush();
  const { content } = native.writes.at(-1);
  assert.ok(content.isWellFormed(), 'the edit list holds whole characters only');
  assert.ok(!/\\ud[89a-f]/i.test(content), 'no escaped surrogate half');
  assert.equal(JSON.parse(content).product.file, '01_' + '🧥'.repeat(9) + '冲锋衣');
});

test('after "不配音", turning a voice back on offers the address, voice and speed set before', async () => {
  const voice = JSON.stringify({ provider: 'doubao', endpoint: 'https://tts.example/v1', voice: 'zh_female', speed: 1.1 });
  setUp({}, { velkor_studio_tts: voice });
  await readyWithScenes();
  press('下一步 · 出片');
  type($('stTtsProv'), 'off', 'change');
  // the step drawn again, then the voice turned back on
  press('上一步（改分镜）');
  press('下一步 · 出片');
  assert.equal($('stTtsProv').value, 'off');
  assert.equal($('stTtsVoice').disabled, true);
  type($('stTtsProv'), 'doubao', 'change');
  assert.deepEqual(
    [$('stTtsEp').value, $('stTtsVoice').value, $('stTtsSpeed').value, $('stTtsVoice').disabled],
    ['https://tts.example/v1', 'zh_female', '1.1', false],
  );
  assert.match($('stSum').textContent, /配音 开（豆包）$/);
});

test('leaving step 2 or closing the studio during a storyboard call keeps its status; its outcome shows on return', async () => {
  setUp();
  await onScriptStep('三合一冲锋衣', 3);
  let answer;
  native.replies.push(() => new Promise((resolve, reject) => (answer = { resolve, reject })));
  press('AI 生成分镜');
  await until(() => answer, 'the storyboard call');
  const writing = 'AI 正在按成片纪律排分镜…（走托管通道，免 Key）';
  press('上一步');
  press('下一步 · 生成分镜脚本');
  assert.equal($('stDetHint').textContent, writing, 'still writing after leaving step 2');
  assert.equal($('btnStScript').disabled, true);
  press('×');
  openStudio();
  assert.equal(stepNow(), 2, 'reopened on the step whose call runs');
  assert.equal($('stDetHint').textContent, writing);
  press('上一步');
  answer.resolve(REPLY);
  await until(() => studioState().scenes.length === 4, 'the scenes');
  assert.equal(stepNow(), 1);
  press('下一步 · 生成分镜脚本');
  assert.equal($('stDetHint').textContent, '已生成 4 镜——可逐镜改，或重新生成');
  assert.equal($('stScenes').querySelectorAll('.st-scene').length, 4);
  assert.equal($('btnStScript').disabled, false);

  // a call that fails while the studio is closed: told at once, and step 2 shows it on return
  answer = null;
  native.replies.push(() => new Promise((resolve, reject) => (answer = { resolve, reject })));
  press('重新生成分镜');
  await until(() => answer, 'the second call');
  press('×');
  answer.reject(new Error('模型通道还没就绪'));
  await until(() => !studioState().busy, 'the end of the call');
  assert.deepEqual(native.alerts.at(-1), ['err', '模型通道还没就绪']);
  openStudio();
  assert.equal(stepNow(), 2);
  assert.deepEqual([$('stDetHint').textContent, $('stDetHint').className], ['模型通道还没就绪', 'st-status err']);
  assert.equal(studioState().scenes.length, 4, 'the earlier storyboard stays');
});

test('the first render draws a batch folder that does not exist yet', async () => {
  const now = new Date();
  const mmdd = String(now.getUTCMonth() + 1).padStart(2, '0') + String(now.getUTCDate()).padStart(2, '0');
  const taken = `ST-${mmdd}-000`;
  setUp({ clip_list_dirs: () => [{ name: taken, mtimeMs: 1 }] });
  await readyWithScenes();
  press('下一步 · 出片');
  const realRandom = Math.random;
  const draws = [0, 0, 0, 0.5, 0.5, 0.5];
  Math.random = () => (draws.length ? draws.shift() : realRandom());
  try {
    press('合成出片');
    await until(() => native.spawns.length === 1, 'the render run');
  } finally {
    Math.random = realRandom;
  }
  assert.equal(studioState().batchDir, `ST-${mmdd}-iii`);
  assert.deepEqual(native.writes.map((w) => w.rel), [`ST-${mmdd}-iii/edit_list.json`]);
  assert.deepEqual(native.spawns[0].args, ['render', '--batch', `/data/clip/ST-${mmdd}-iii`]);
});

test('a render failing while the seller is on another step or has the studio closed is told at once; on step 3 the status line says it', async () => {
  const failure = '分镜里的图片都用不了，没法出片';
  const cases = [
    ['on step 2', () => press('上一步（改分镜）'), [['err', `出片没成：${failure}——回第 3 步「出片」可再点「合成出片」`]]],
    ['closed', () => press('×'), [['err', `出片没成：${failure}——回第 3 步「出片」可再点「合成出片」`]]],
    ['on step 3', () => {}, []],
  ];
  for (const [name, leave, told] of cases) {
    resetStudio();
    resetSidecarClient();
    setUp();
    await readyWithScenes();
    press('下一步 · 出片');
    native.script = () => [];
    press('合成出片');
    await flush();
    leave();
    const before = native.alerts.length;
    print({ t: 'error', msg: failure });
    await until(() => !studioState().busy, 'the end of the render');
    assert.deepEqual(native.alerts.slice(before), told, name);
    if (name === 'on step 3') assert.deepEqual(outcome().slice(0, 2), [failure, 'st-status err'], name);
    closePage();
  }
});

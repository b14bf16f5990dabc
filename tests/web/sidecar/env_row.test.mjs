import { test, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import {
  summarizeEnv,
  envStatusText,
  mergeStageRecords,
  formatMegabytes,
  skipListFor,
  showEnvRow,
  bindRuntimeLog,
  startRuntimeInstall,
  resetEnvRow,
  envRowState,
} from '../../../web/sidecar/env_row.js';

const comp = (ok, source, extra = {}) => ({ ok, source, ...extra });
const report = (python, deps, ffmpeg, model) => ({
  ready: false,
  missing: [],
  runtime: { installed: false, version: '' },
  components: { python, deps, ffmpeg, model },
});
const READY = report(comp(true, 'runtime'), comp(true, 'runtime'), comp(true, 'marlune'), comp(true, 'path'));
const NOTHING = report(comp(false, 'none'), comp(false, 'none'), comp(false, 'none'), comp(false, 'none'));
const PY_ONLY = report(comp(true, 'system'), comp(false, 'none'), comp(true, 'path'), comp(false, 'none'));

let page;
let alerts;
let events;
let probe;

function open(handlers = {}) {
  probe = NOTHING;
  page = openPage({
    handlers: {
      env_probe: () => probe,
      runtime_install: () => null,
      runtime_stop: () => null,
      ...handlers,
    },
  });
  resetEnvRow();
  // the page's alert box hides itself on a timer
  mock.timers.enable({ apis: ['setTimeout'] });
  alerts = [];
  events = [];
  const row = page.document.createElement('div');
  row.id = 'clipEnvRow';
  page.document.body.appendChild(row);
  return row;
}

const host = () => ({ showAlert: (text, kind) => alerts.push([kind, text]), logEvent: (name, fields) => events.push([name, fields]) });
const emit = (record) => page.bridge.emit('runtime-log', record);
const texts = (row, sel) => [...row.querySelectorAll(sel)].map((n) => n.textContent);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);

afterEach(() => {
  mock.timers.reset();
  closePage();
});

test('summary and status line: what is missing, in order, from the components alone', () => {
  const cases = [
    [READY, true, [], '环境就绪 · Python 自带 · ffmpeg Marlune · 模型 系统'],
    [
      report(comp(true, 'system'), comp(true, 'system'), comp(true, 'other'), comp(true, 'runtime')),
      true,
      [],
      '环境就绪 · Python 本机 · ffmpeg other · 模型 自带',
    ],
    [{ ...NOTHING, missing: [] }, false, ['python', 'deps', 'ffmpeg', 'model'], '环境缺：Python、转写依赖、ffmpeg、识别模型'],
    [PY_ONLY, false, ['deps', 'model'], '环境缺：转写依赖、识别模型'],
    [{ components: { python: comp(true, 'runtime'), deps: { ok: 'yes' } } }, false, ['deps', 'ffmpeg', 'model'], '环境缺：转写依赖、ffmpeg、识别模型'],
    [{}, false, ['python', 'deps', 'ffmpeg', 'model'], '环境缺：Python、转写依赖、ffmpeg、识别模型'],
    [
      report(comp(false, 'none', { fakeAlias: true }), comp(false, 'none'), comp(true, 'path'), comp(true, 'marlune')),
      false,
      ['python', 'deps'],
      '环境缺：Python、转写依赖（检测到 Windows 商店的 python 占位，不算真装）',
    ],
  ];
  for (const [r, ready, missing, line] of cases) {
    const s = summarizeEnv(r);
    assert.equal(s.ready, ready, line);
    assert.deepEqual(s.missing, missing, line);
    assert.equal(envStatusText(r), line);
  }
});

test('skip list: python and its packages go together; ffmpeg and the model alone', () => {
  const cases = [
    [READY, ['python', 'site-packages', 'ffmpeg', 'model']],
    [PY_ONLY, ['ffmpeg']],
    [report(comp(false, 'none'), comp(true, 'runtime'), comp(false, 'none'), comp(true, 'marlune')), ['model']],
    [NOTHING, []],
  ];
  for (const [r, skip] of cases) assert.deepEqual(skipListFor(r), skip);
});

test('stage merge never moves back and keeps the last non-zero progress', () => {
  const stages = mergeStageRecords([
    { t: 'stage', id: 'python', state: 'download', pct: 35 },
    { t: 'stage', id: 'python', state: 'download', pct: 0 },
    { t: 'stage', id: 'model', state: 'verify', pct: 100 },
    { t: 'stage', id: 'model', state: 'download', pct: 50 },
    { t: 'stage', id: 'ffmpeg', state: 'extract' },
    { t: 'stage', id: 'ffmpeg', state: 'mystery', pct: 7 },
    { t: 'stage', id: '', state: 'ok', pct: 100 },
    { t: 'log', id: 'python', state: 'ok', pct: 100 },
    { t: 'stage', id: 'notices', state: 'ok', pct: 100 },
  ]);
  assert.deepEqual(Object.fromEntries(stages), {
    python: { state: 'download', pct: 35 },
    model: { state: 'verify', pct: 100 },
    ffmpeg: { state: 'extract', pct: 0 },
    notices: { state: 'ok', pct: 100 },
  });
  mergeStageRecords([{ t: 'stage', id: 'python', state: 'ok', pct: 100 }], stages);
  assert.deepEqual(stages.get('python'), { state: 'ok', pct: 100 });
});

test('sizes in megabytes with one decimal', () => {
  const cases = [
    [157286400, '150.0 MB'],
    [0, '0.0 MB'],
    [undefined, '0.0 MB'],
    [1048576 * 1.25, '1.3 MB'],
    [52429, '0.1 MB'],
    [1048576 * 1024, '1024.0 MB'],
  ];
  for (const [bytes, text] of cases) assert.equal(formatMegabytes(bytes), text);
});

test('a failed probe shows one box with its text and nothing else', async () => {
  const row = open({
    env_probe: () => {
      throw '探测失败: 权限不足 <b>';
    },
  });
  await showEnvRow(row);
  assert.equal(row.children.length, 1);
  assert.equal(row.firstElementChild.className, 'clip-env-ok');
  assert.equal(row.textContent, '环境检查没跑起来：探测失败: 权限不足 <b>——重启客户端试试');
  assert.equal(row.querySelectorAll('button, b').length, 0);
  assert.ok(page.document.getElementById('clipEnvStyle'));
});

test('ready and missing rows; details open and close; the style is added once', async () => {
  const row = open();
  probe = READY;
  await showEnvRow(row);
  assert.equal(row.querySelector('.clip-env-ok').firstChild.textContent, '环境就绪 · Python 自带 · ffmpeg Marlune · 模型 系统');
  assert.deepEqual(texts(row, 'button'), ['详情']);
  row.querySelector('.clip-env-link').click();
  assert.deepEqual(texts(row, '.clip-env-item .st'), ['✓ 就绪', '✓ 就绪', '✓ 就绪', '✓ 就绪']);
  assert.deepEqual(texts(row, '.clip-env-item .lab'), ['Python 运行时', '转写依赖（sherpa-onnx 等）', 'ffmpeg', '识别模型（SenseVoice）']);
  const guide = row.querySelector('.clip-env-guide');
  assert.equal(
    guide.textContent,
    '手动路线（下载不动 / 想自己装时）：' +
      '1. Python、numpy、Pillow 和 ffmpeg：终端里跑 sudo apt install python3 python3-pip python3-numpy python3-pil ffmpeg；' +
      '2. 转写依赖：再跑 python3 -m pip install --user --break-system-packages sherpa-onnx；' +
      '3. 识别模型：把 SenseVoice 模型文件夹 sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17（里面有 model.int8.onnx 和 tokens.txt）整个放进 ~/.local/share/team.velkor.client/runtime/models/。',
  );
  assert.deepEqual(texts(guide, 'code'), [
    'sudo apt install python3 python3-pip python3-numpy python3-pil ffmpeg',
    'python3 -m pip install --user --break-system-packages sherpa-onnx',
    'sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17',
    '~/.local/share/team.velkor.client/runtime/models/',
  ]);
  assert.doesNotMatch(guide.textContent, /python\.exe|PATH|Marlune|安装时勾/);
  assert.deepEqual(texts(row, 'button'), ['收起详情']);
  row.querySelector('.clip-env-link').click();
  assert.equal(row.querySelector('.clip-env-detail'), null);

  probe = PY_ONLY;
  await showEnvRow(row, { refresh: true, open: true });
  const box = row.querySelector('.clip-env-miss');
  assert.equal(box.firstChild.textContent, '环境缺：转写依赖、识别模型');
  assert.deepEqual(texts(row, 'button'), ['一键配齐', '收起详情']);
  assert.deepEqual(texts(row, '.clip-env-item .st'), ['✓ 就绪', '未装', '✓ 就绪', '未装']);
  assert.deepEqual([...row.querySelectorAll('.clip-env-item .st')].map((n) => n.className), ['st ok', 'st', 'st ok', 'st']);
  assert.equal(page.document.querySelectorAll('#clipEnvStyle').length, 1);
  assert.equal(calls('env_probe').length, 2, 'a plain show reuses the report; refresh probes again');
});

test('an installation: click, skip list, progress lines and bar, done probes again', async () => {
  const row = open();
  probe = PY_ONLY;
  bindRuntimeLog(host());
  await showEnvRow(row, { open: true });
  const install = [...row.querySelectorAll('button')].find((b) => b.textContent === '一键配齐');
  install.click();
  install.click();
  await flush();
  assert.deepEqual(events, [
    ['clip_env_install_clicked', { missing: ['deps', 'model'] }],
    ['clip_env_install_clicked', { missing: ['deps', 'model'] }],
  ]);
  // python was ok but its packages were not, so both are installed again
  assert.deepEqual(calls('runtime_install').map((c) => c.args), [{ skip: ['ffmpeg'] }]);
  assert.equal(row.querySelector('.clip-env-miss').textContent, '正在配齐环境（按需下载，只下本机缺的；App 升级不重下）停止');
  assert.equal(page.bridge.listenerCount('runtime-log'), 1);

  emit({ t: 'stage', id: 'python', state: 'download', pct: 42, done: 66060288, total: 157286400 });
  emit({ t: 'stage', id: 'ffmpeg', state: 'ok', pct: 100, done: 0, total: 0 });
  emit({ t: 'stage', id: 'model', state: 'extract', pct: 100, done: 5, total: 1048576 });
  emit({ t: 'stage', id: 'site-packages', state: 'ok', pct: 100, done: 5, total: 5 });
  emit({ t: 'stage', id: 'notices', state: 'ok', pct: 100 });
  assert.deepEqual(texts(row, '.clip-env-item .st'), ['下载中 42% · 150.0 MB', '已装好', '本机已有', '安装中 · 1.0 MB']);
  assert.deepEqual([...row.querySelectorAll('.clip-env-item .st')].map((n) => n.className), ['st busy', 'st ok', 'st ok', 'st busy']);
  const bars = row.querySelectorAll('.clip-env-bar');
  assert.equal(bars.length, 1);
  assert.equal(bars[0].querySelector('i').style.width, '42%');

  row.querySelector('.btn.ghost').click();
  await flush();
  assert.equal(calls('runtime_stop').length, 1);
  assert.equal(envRowState().installing, true, 'a stop waits for the closing record');

  probe = READY;
  emit({ t: 'done', version: '2026.1' });
  await flush();
  assert.deepEqual(alerts, [['ok', '环境配齐了——点「一键出片」就会自动转写挑片']]);
  assert.deepEqual(events.at(-1), ['clip_env_installed', { version: '2026.1' }]);
  assert.equal(row.querySelector('.clip-env-ok').firstChild.textContent, '环境就绪 · Python 自带 · ffmpeg Marlune · 模型 系统');
  assert.deepEqual(envRowState().stages, {});
});

test('an installer error returns the row to the last probe; a refused start leaves the row as it was', async () => {
  const row = open({
    runtime_install: () => {
      throw '配齐任务已经在跑了，等它完成或点停止';
    },
  });
  probe = PY_ONLY;
  bindRuntimeLog(host());
  await showEnvRow(row);
  const before = row.innerHTML;
  await startRuntimeInstall();
  assert.deepEqual(alerts, [['err', '配齐任务已经在跑了，等它完成或点停止']]);
  assert.equal(envRowState().installing, false);
  assert.equal(row.innerHTML, before);

  page.bridge.handlers.runtime_install = () => null;
  await startRuntimeInstall();
  emit({ t: 'stage', id: 'model', state: 'download', pct: 10, total: 0 });
  emit({ t: 'error', msg: '' });
  emit({ t: 'error', msg: '下载 model 失败：连接被重置' });
  assert.deepEqual(alerts.slice(1), [
    ['err', '配齐失败'],
    ['err', '下载 model 失败：连接被重置'],
  ]);
  assert.equal(row.querySelector('.clip-env-miss').firstChild.textContent, '环境缺：转写依赖、识别模型');
  assert.equal(calls('env_probe').length, 1, 'an error does not probe again');
});

test('the install registers the listener itself when no workbench bound it, and alerts on the page', async () => {
  const row = open();
  probe = NOTHING;
  await showEnvRow(row);
  assert.equal(page.bridge.listenerCount('runtime-log'), 0);
  await startRuntimeInstall();
  assert.equal(page.bridge.listenerCount('runtime-log'), 1);
  assert.deepEqual(calls('runtime_install').map((c) => c.args), [{ skip: [] }]);
  emit({ t: 'error', msg: '清单拉取失败' });
  assert.equal(page.document.getElementById('alertBox').textContent, '清单拉取失败');
});

test('a failed listener registration is ignored and tried again on the next bind', async () => {
  open();
  const listen = deferred();
  let tries = 0;
  const real = page.bridge.listen;
  page.window.__VELKOR_IPC__.listen = page.bridge.listen = (event, cb) => {
    tries += 1;
    return tries === 1 ? listen.promise : real(event, cb);
  };
  const first = bindRuntimeLog(host());
  bindRuntimeLog(host());
  listen.reject(new Error('no events'));
  await first;
  assert.equal(tries, 1, 'a pending registration is shared');
  await bindRuntimeLog(host());
  assert.equal(tries, 2);
  assert.equal(envRowState().listening, true);
});

test('progress is drawn into the row shown last, and only while it is on the page', async () => {
  const clipRow = open();
  probe = PY_ONLY;
  bindRuntimeLog(host());
  await showEnvRow(clipRow, { open: true });
  const remixRow = page.document.createElement('div');
  page.document.body.appendChild(remixRow);
  await showEnvRow(remixRow);
  await startRuntimeInstall();
  const clipBefore = clipRow.innerHTML;
  emit({ t: 'stage', id: 'model', state: 'download', pct: 20, total: 0 });
  assert.equal(clipRow.innerHTML, clipBefore);
  assert.deepEqual(texts(remixRow, '.clip-env-item .st').at(-1), '下载中 20%');
  // the remix dialog goes away: nothing is drawn until a row is shown again
  remixRow.remove();
  emit({ t: 'stage', id: 'model', state: 'download', pct: 60, total: 0 });
  assert.equal(clipRow.innerHTML, clipBefore);
  await showEnvRow(clipRow);
  assert.deepEqual(texts(clipRow, '.clip-env-item .st').at(-1), '下载中 60%');
  // a click in a row makes it the one that follows the installer
  page.document.body.appendChild(remixRow);
  await showEnvRow(remixRow);
  clipRow.querySelector('.btn.ghost').click();
  emit({ t: 'stage', id: 'model', state: 'download', pct: 80, total: 0 });
  assert.deepEqual(texts(clipRow, '.clip-env-item .st').at(-1), '下载中 80%');
  assert.doesNotMatch(remixRow.innerHTML, /80%/);
});

test("the installer's failure texts as the seller reads them, by toast after an error record and after a refused start", async () => {
  const row = open();
  probe = NOTHING;
  bindRuntimeLog(host());
  await showEnvRow(row);
  const cases = [
    [
      '运行时清单下载失败（HTTP 503）——稍后重试',
      '下载服务器这会儿没响应好（HTTP 503），不是你电脑的问题——过几分钟再点「一键配齐」；着急的话点「详情」照「手动路线」自己装。',
    ],
    [
      '拿不到运行时清单（api.velkor.example）：连接超时——检查网络，或展开面板里的「手动指引」',
      '连不上下载服务器（api.velkor.example：连接超时）——检查网络后再点「一键配齐」，或点「详情」照「手动路线」自己装。',
    ],
    [
      '运行时清单解析失败：缺少 components（服务端配置问题）',
      '下载服务器那边的配置出了问题，不是你电脑的问题——稍后再点「一键配齐」，或点「详情」照「手动路线」自己装。',
    ],
    [
      '运行时清单是空的（服务端配置问题）',
      '下载服务器那边的配置出了问题，不是你电脑的问题——稍后再点「一键配齐」，或点「详情」照「手动路线」自己装。',
    ],
    [
      '「model」下载失败：连接被重置（第 3/3 次尝试）——所有下载源都没连上，检查网络或展开「手动指引」',
      '「model」下载失败：连接被重置（第 3/3 次尝试）——所有下载源都没连上，检查网络或点「详情」照「手动路线」自己装',
    ],
    ['配齐任务已经在跑了，等它完成或点停止', '配齐任务已经在跑了，等它完成或点停止'],
  ];
  for (const [msg, sentence] of cases) {
    alerts.length = 0;
    page.bridge.handlers.runtime_install = () => null;
    await startRuntimeInstall();
    emit({ t: 'error', msg });
    page.bridge.handlers.runtime_install = () => {
      throw msg;
    };
    await startRuntimeInstall();
    assert.deepEqual(alerts, [
      ['err', sentence],
      ['err', sentence],
    ], msg);
  }
  assert.equal(row.querySelector('.clip-env-link').textContent, '详情', 'the control the sentences name is there');
});

test('the end of an install says what the probe after it finds: ready, a part still missing, or no probe', async () => {
  const DEPS_MISSING = report(comp(true, 'runtime'), comp(false, 'none'), comp(true, 'runtime'), comp(true, 'runtime'));
  const cases = [
    ['ready', () => READY, ['ok', '环境配齐了——点「一键出片」就会自动转写挑片'], '环境就绪 · Python 自带 · ffmpeg Marlune · 模型 系统'],
    ['deps missing', () => DEPS_MISSING, ['err', '装完了，但还缺：转写依赖——点「详情」照「手动路线」自己装'], '环境缺：转写依赖'],
    [
      'probe failed',
      () => {
        throw '探测失败';
      },
      ['err', '装完了，但检查环境没成：探测失败'],
      null,
    ],
  ];
  for (const [name, answer, told, line] of cases) {
    const row = open();
    probe = PY_ONLY;
    bindRuntimeLog(host());
    await showEnvRow(row);
    await startRuntimeInstall();
    page.bridge.handlers.env_probe = answer;
    emit({ t: 'done', version: '2026.1' });
    await flush();
    assert.deepEqual(alerts, [told], name);
    if (line) assert.equal(row.firstChild.firstChild.textContent, line, name);
    mock.timers.reset();
    closePage();
  }
});

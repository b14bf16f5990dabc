// The remix workbench in the real page over a fake native side: the skeleton and stepper, adding
// material, splitting and tagging, the draft (restore, re-probe, the save chain), planning and the
// render with its plan file and check texts.
import { test, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  openRemixPage,
  closeRemixPage,
  flush,
  deferred,
  native,
  $,
  text,
  press,
  type,
  tick,
  events,
  errAlerts,
  drafts,
  stepper,
  tagReply,
  taggedFile,
  draftText,
  PIECES_A,
  ROLES_A,
  until,
} from './lib.mjs';
import { openRemix } from '../../../web/remix/workbench.js';
import { remixState, REMIX_TAG_PROMPT } from '../../../web/remix/state.js';
import { saveRemixDraft, scheduleDraftSave } from '../../../web/remix/draft.js';
import { renderRemixVariants } from '../../../web/remix/render.js';

afterEach(() => {
  mock.timers.reset();
  closeRemixPage();
});

const BUSY = '有任务在跑，稍等';

test('before set-up the window alert; the skeleton, its stepper and the only way to close it', async () => {
  await openRemixPage({ init: false });
  openRemix();
  assert.deepEqual(native.alerts, [['window', '混剪工作台没加载起来——重启客户端试试。']]);
  closeRemixPage();

  await openRemixPage();
  openRemix();
  const modal = $('mdlRemix');
  assert.equal(modal.classList.contains('hidden'), false);
  assert.ok(modal.querySelector('.modal-box.modal-clip'));
  assert.ok($('remix-css'));
  assert.equal(modal.querySelector('.cl-title').textContent, '混剪工作台 达人素材 → 投放变体');
  assert.deepEqual([$('rzClose').textContent, $('rzClose').title], ['×', '关闭']);
  assert.ok($('rzBody') && $('rzEnvRow'));
  await flush();
  assert.match(text('rzEnvRow'), /^环境缺：/);
  assert.deepEqual(events('remix_opened'), [{}]);
  assert.deepEqual(stepper(), [
    ['1. 选素材', 'rz-st on', ''],
    ['2. 拆条打标', 'rz-st locked', '先在第一步添加达人素材（至少 1 条）'],
    ['3. 重组出片', 'rz-st locked', '先在第一步添加达人素材（至少 1 条）'],
  ]);
  // a click past a guard, and the next button that is disabled without files
  $('rzStepper').children[2].click();
  assert.deepEqual(errAlerts(), ['先在第一步添加达人素材（至少 1 条）']);
  assert.equal($('rzNext2').disabled, true);
  // neither Escape nor a press on the backdrop closes it
  $('rzBody').dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  modal.dispatchEvent(new window.Event('mousedown', { bubbles: true }));
  assert.equal(modal.classList.contains('hidden'), false);
  $('rzClose').click();
  assert.equal(modal.classList.contains('hidden'), true);
  // opening again rebuilds a missing body
  modal.replaceChildren();
  openRemix();
  assert.ok($('rzBody'));
});

test('adding material: one probe for the chosen files, new paths only; a failed probe alerts', async () => {
  await openRemixPage({ disk: { '/m/a.mp4': [720, 1280, 65.4], '/m/b.mp4': [1080, 1920, 9] } });
  openRemix();
  native.dialogs.push(['/m/a.mp4', '/m/b.mp4']);
  press('添加达人素材');
  await flush();
  assert.deepEqual(native.dialogArgs, { multiple: true, title: '选择达人素材（可多选）', filters: [{ name: '视频', extensions: ['mp4', 'mov', 'mkv'] }] });
  assert.deepEqual(native.spawns, [['remix', 'probe', '--src', '/m/a.mp4', '/m/b.mp4']]);
  assert.deepEqual(
    remixState.files.map((f) => [f.path, f.name, f.secs, f.w, f.h, f.segs]),
    [
      ['/m/a.mp4', 'a', 65.4, 720, 1280, null],
      ['/m/b.mp4', 'b', 9, 1080, 1920, null],
    ],
  );
  assert.deepEqual(events('remix_probe_done'), [{ picked: 2, added: 2 }]);
  assert.equal(drafts().at(-1).files.length, 2);
  assert.match($('rzBody').textContent, /已选 2 条 · 同画幅内互混（720×1280 \/ 1080×1920 各自成组）/);
  const cards = [...$('rzGroups').children].map((c) => c.textContent);
  assert.deepEqual(cards, ['画幅 720x1280（1 条可互混）a1:05×', '画幅 1080x1920（1 条可互混）b0:09×']);
  // a path already in the list is not added twice
  native.dialogs.push(['/m/a.mp4']);
  press('添加达人素材');
  await flush();
  assert.equal(remixState.files.length, 2);
  assert.deepEqual(events('remix_probe_done').at(-1), { picked: 1, added: 1 });
  // no choice ends quietly; a failing probe alerts with its cause
  press('添加达人素材');
  await flush();
  assert.equal(native.spawns.length, 2);
  native.dialogs.push(['/m/gone.mp4']);
  press('添加达人素材');
  await flush();
  assert.deepEqual(errAlerts(), ['探测失败：文件不存在：/m/gone.mp4']);
  assert.deepEqual(events('remix_probe_fail'), [{ err: '文件不存在：/m/gone.mp4' }]);
  assert.equal(remixState.busy, false);
  // removing a file drops it and saves
  $('rzGroups').querySelector('.rz-rm').click();
  assert.deepEqual(remixState.files.map((f) => f.path), ['/m/b.mp4']);
  await flush();
  assert.deepEqual(drafts().at(-1).files.map((f) => f.path), ['/m/b.mp4']);
});

test('while a probe runs the add button does nothing and the stepper refuses; step 3 waits for pieces', async () => {
  await openRemixPage({ disk: { '/m/a.mp4': [720, 1280, 30] } });
  openRemix();
  const probe = deferred();
  native.script = (args) => (args[1] === 'probe' ? probe.promise : undefined);
  native.dialogs.push(['/m/a.mp4']);
  press('添加达人素材');
  await flush();
  assert.equal(remixState.busy, true);
  native.dialogs.push(['/m/b.mp4']);
  press('添加达人素材');
  await flush();
  assert.equal(native.dialogs.length, 1);
  $('rzStepper').children[1].click();
  assert.deepEqual(errAlerts(), [BUSY]);
  probe.resolve([{ t: 'done', result: { files: [{ src: '/m/a.mp4', stem: 'a', durationSec: 30, width: 720, height: 1280 }] } }]);
  await flush();
  assert.equal(remixState.busy, false);
  assert.deepEqual(stepper()[1], ['2. 拆条打标', 'rz-st click', '点击进入']);
  assert.deepEqual(stepper()[2], ['3. 重组出片', 'rz-st locked', '先完成第二步的拆条打标']);
  press('下一步：拆条打标 →');
  assert.equal(remixState.step, 2);
  assert.equal($('rzNext3'), null);
  assert.match($('rzSegs').textContent, /^a0:30 · 720×1280还没拆条$/);
  $('rzStepper').children[2].click();
  assert.deepEqual(errAlerts().at(-1), '先完成第二步的拆条打标');
  // going back needs no guard
  $('rzStepper').children[0].click();
  assert.equal(remixState.step, 1);
  assert.deepEqual(drafts().at(-1).files.length, 1);
});

test('splitting and tagging: asr per unsplit file, one tag call per untagged file, unreadable replies reset the file', async () => {
  const asr = { '/m/a.mp4': PIECES_A, '/m/b.mp4': PIECES_A.slice(0, 3) };
  await openRemixPage({ disk: { '/m/a.mp4': [720, 1280, 30], '/m/b.mp4': [720, 1280, 30] }, asr });
  openRemix();
  native.dialogs.push(['/m/a.mp4', '/m/b.mp4']);
  press('添加达人素材');
  await flush();
  // the product's typing starts a save timer: a mocked one, so that no real timer is left to
  // land among the piece edits' counted saves below
  mock.timers.enable({ apis: ['setTimeout'] });
  type($('rzProduct'), '冲锋衣');
  press('下一步：拆条打标 →');
  // file a: a fenced reply with "json"; file b: one item short
  native.replies.push(tagReply(ROLES_A), tagReply(['hook', 'promise']));
  press('开始拆条打标');
  assert.equal(text('rzTStatus'), '拆条打标中…（ASR + AI 标签）');
  await flush(30);
  const batch = remixState.batchDir;
  assert.match(batch, /^RM-\d{4}-[0-9a-z]{3}$/);
  assert.deepEqual(native.spawns.slice(1), [
    ['remix', 'asr', '--src', '/m/a.mp4', '--out', `/data/clip/${batch}/asr`],
    ['remix', 'asr', '--src', '/m/b.mp4', '--out', `/data/clip/${batch}/asr`],
  ]);
  const [prompt, opts] = native.prompts[0];
  assert.deepEqual(opts, { system: REMIX_TAG_PROMPT });
  assert.equal(prompt, '产品名：冲锋衣\n句段列表：\n' + JSON.stringify(PIECES_A.map((p, i) => ({ i, ...p }))));
  const [a, b] = remixState.files;
  assert.deepEqual(a.segs.map((p) => [p.role, p.summary, p.keep]), ROLES_A.map((r, i) => [r, `摘要${i}`, true]));
  assert.deepEqual(b.segs.map((p) => [p.role, p.summary, p.keep]), [
    ['other', '', true],
    ['other', '', true],
    ['other', '', true],
  ]);
  assert.equal(a.tagged && b.tagged, true);
  assert.equal(text('rzTStatus'), '完成：ASR 2 条，AI 打标成功 1 条、失败 1 条（已全量保留，可手动改标签）');
  assert.deepEqual(events('remix_asr_done'), [{ stem: 'a', segs: 5 }, { stem: 'b', segs: 3 }]);
  assert.deepEqual(events('remix_tag_done'), [{ stem: 'a', ok: true }, { stem: 'b', ok: false }]);
  assert.deepEqual(events('remix_tag_batch_done'), [{ files: 2, fail: 1 }]);
  assert.equal(drafts().at(-1).batchDir, batch);
  assert.equal(drafts().at(-1).files[0].segs[0].role, 'hook');
  // a second run splits and tags nothing again; the batch folder stays
  press('开始拆条打标');
  await flush(30);
  assert.equal(native.spawns.length, 3);
  assert.equal(native.prompts.length, 2);
  assert.equal(remixState.batchDir, batch);
  assert.equal(text('rzTStatus'), '完成：ASR 2 条，AI 打标成功 2 条');
  // the piece rows: a keep box, the role selector and the times; edits save after 600 ms
  const row = $('rzSegs').querySelector('.rz-seg');
  assert.equal(row.querySelector('.rz-t').textContent, '0.0–3.0');
  assert.equal(row.querySelector('input').title, '保留');
  const select = row.querySelector('select');
  assert.deepEqual([...select.options].map((o) => o.textContent), ['钩子', '承诺', '原理', '证据', '细节', '场景', '行动号召', '其他']);
  const before = native.writes.length;
  select.value = 'cta';
  select.dispatchEvent(new window.Event('change'));
  tick(row.querySelector('input'), false);
  assert.deepEqual([a.segs[0].role, a.segs[0].keep], ['cta', false]);
  mock.timers.tick(599);
  await flush();
  assert.equal(native.writes.length, before);
  mock.timers.tick(1);
  await flush();
  assert.equal(native.writes.length, before + 1);
  assert.deepEqual([drafts().at(-1).files[0].segs[0].role, drafts().at(-1).files[0].segs[0].keep], ['cta', false]);
});

test('tag replies: fences, roles, summaries and keep are read by position; bad replies count as failures', async () => {
  const cases = [
    ['```\n[{"i":9,"role":"cta","summary":"一二三四五六七八九十十一十二","keep":false}]\n```', true, ['cta', '一二三四五六七八九十十一', false]],
    ['好的：[{"role":"boss","summary":3}] 以上', true, ['other', '', true]],
    ['```json [ {"role":"evidence"} ] ```', true, ['evidence', '', true]],
    ['没有数组', false, ['other', '', true]],
    ['] 反了 [', false, ['other', '', true]],
    ['[{"role":"hook"},{"role":"cta"}]', false, ['other', '', true]],
    ['[{"role":"hook",}]', false, ['other', '', true]],
  ];
  for (const [reply, ok, piece] of cases) {
    await openRemixPage({ files: { 'remix/draft.json': draftText([{ ...taggedFile('/m/a.mp4'), segs: [{ start: 0, end: 3, text: 't', role: 'hook', summary: 's', keep: false }], tagged: false }]) }, disk: { '/m/a.mp4': [720, 1280, 30] } });
    native.replies.push(reply);
    openRemix();
    press('开始拆条打标');
    await flush(20);
    const p = remixState.files[0].segs[0];
    assert.deepEqual([p.role, p.summary, p.keep], piece, reply);
    assert.deepEqual(events('remix_tag_done'), [{ stem: 'a', ok }], reply);
    closeRemixPage();
  }
});

test('a failed asr ends the batch with the alert, work before it stays; a failed tagging call ends only its own file', async () => {
  await openRemixPage({ disk: { '/m/a.mp4': [720, 1280, 30], '/m/b.mp4': [720, 1280, 30] }, asr: { '/m/a.mp4': PIECES_A } });
  openRemix();
  // step 2 reached with no file left (the only one removed)
  remixState.step = 2;
  openRemix();
  press('开始拆条打标');
  assert.deepEqual(errAlerts(), ['先回第一步添加素材']);
  $('rzStepper').children[0].click();
  native.dialogs.push(['/m/a.mp4', '/m/b.mp4']);
  press('添加达人素材');
  await flush();
  press('下一步：拆条打标 →');
  native.script = (args) => (args[1] === 'asr' && args[3] === '/m/b.mp4' ? [{ t: 'exit', code: 3 }] : undefined);
  press('开始拆条打标');
  await flush(30);
  assert.deepEqual(errAlerts().at(-1), '拆条失败：混剪进程提前退出（code 3）。上方环境栏缺项就点「一键配齐」；环境全绿则直接重试');
  assert.equal(remixState.files[0].segs.length, 5);
  assert.equal(remixState.files[1].segs, null);
  assert.equal(text('rzTStatus'), '');
  assert.equal($('rzTStatus').classList.contains('hidden'), true);
  assert.equal(events('remix_tag_fail').length, 1);
  assert.equal(remixState.busy, false);
  // now the model fails for the first file: the failure is told with its cause and the batch goes
  // on, the second file is still tagged
  native.script = null;
  native.asr['/m/b.mp4'] = PIECES_A;
  const alerts = errAlerts().length;
  native.replies.push(new Error('模型超时'), tagReply(ROLES_A));
  press('开始拆条打标');
  await until(() => !remixState.busy);
  assert.deepEqual(errAlerts().slice(alerts), ['拆条失败：模型超时']);
  assert.equal(native.prompts.length, 2);
  assert.equal(text('rzTStatus'), '完成：ASR 2 条，AI 打标成功 1 条、失败 1 条（已全量保留，可手动改标签）');
  assert.deepEqual(events('remix_tag_fail').at(-1), { err: '模型超时' });
  assert.deepEqual(events('remix_tag_done').slice(-2), [
    { stem: 'a', ok: false },
    { stem: 'b', ok: true },
  ]);
  assert.deepEqual(remixState.files.map((f) => f.tagged), [false, true]);
  assert.deepEqual(remixState.files[1].segs.map((p) => p.role), ROLES_A);
  assert.deepEqual(drafts().at(-1).files.map((f) => f.tagged), [false, true]);
  // a later run asks again for the file whose call failed, and only for it
  native.replies.push(tagReply(ROLES_A));
  press('开始拆条打标');
  await until(() => !remixState.busy);
  assert.equal(native.prompts.length, 3);
  assert.match(native.prompts[2][0], /你是不是冬天总怕冷/);
  assert.deepEqual(remixState.files.map((f) => f.tagged), [true, true]);
  assert.equal(text('rzTStatus'), '完成：ASR 2 条，AI 打标成功 2 条');
});

test('draft restore: a deleted only file returns to step 1 with the removal alert', async () => {
  await openRemixPage({ files: { 'remix/draft.json': draftText([taggedFile('/m/gone.mp4')], { batchDir: 'RM-1212-k3x', product: '羽绒服' }) } });
  assert.deepEqual(native.spawns, [
    ['remix', 'probe', '--src', '/m/gone.mp4'],
    ['remix', 'probe', '--src', '/m/gone.mp4'],
  ]);
  assert.deepEqual(remixState.files, []);
  assert.equal(remixState.step, 1);
  assert.equal(remixState.restored, null);
  assert.deepEqual(errAlerts(), ['上次草稿有 1 条素材源文件已不在，已自动移除']);
  assert.deepEqual(drafts().at(-1).files, []);
  assert.equal(drafts().at(-1).product, '羽绒服');
});

test('draft restore: one probe for every file takes sizes over; a failing probe goes file by file with retries', async () => {
  const files = [
    { ...taggedFile('/m/a.mp4'), secs: 1, w: 1, h: 1, segs: [] },
    { path: '/m/b.mp4', name: 'b', stem: 'b', secs: 'x', w: null, segs: 'no', tagged: false },
    { name: 'no path' },
  ];
  await openRemixPage({ files: { 'remix/draft.json': draftText(files, { batchDir: 'RM-1212-k3x' }) }, disk: { '/m/a.mp4': [720, 1280, 30], '/m/b.mp4': [1080, 1920, 12] } });
  assert.deepEqual(native.spawns, [['remix', 'probe', '--src', '/m/a.mp4', '/m/b.mp4']]);
  assert.deepEqual(remixState.files.map((f) => [f.path, f.secs, f.w, f.h, f.segs === null]), [
    ['/m/a.mp4', 30, 720, 1280, false],
    ['/m/b.mp4', 12, 1080, 1920, true],
  ]);
  assert.equal(remixState.step, 2);
  assert.deepEqual(remixState.restored, { files: 2, tagged: 1 });
  assert.equal(remixState.batchDir, 'RM-1212-k3x');
  assert.deepEqual(remixState.templates, { pain: true, data: true, keep_open: false, vo_swap: false });
  openRemix();
  remixState.step = 1;
  openRemix();
  assert.match($('rzBody').textContent, /已恢复上次会话草稿：2 条素材（1 条已打标）/);
  closeRemixPage();

  // the whole probe fails (one file gone): a gone file leaves, a flaky one is retried after 900
  // and 1,800 ms and stays unverified, a good one takes its size over
  mock.timers.enable({ apis: ['setTimeout'] });
  let flaky = 0;
  const gate = { a: 0 };
  await openRemixPage({
    init: false,
    files: { 'remix/draft.json': draftText([taggedFile('/m/a.mp4'), taggedFile('/m/gone.mp4'), taggedFile('/m/flaky.mp4')]) },
    disk: { '/m/a.mp4': [720, 1280, 30] },
  });
  native.script = (args) => {
    if (args.includes('/m/flaky.mp4') && args.length === 4) {
      flaky++;
      return [{ t: 'error', msg: 'sidecar 正忙' }];
    }
    if (args.length > 4) return [{ t: 'error', msg: '文件不存在：/m/gone.mp4' }];
    gate.a++;
    return undefined;
  };
  const { initRemix } = await import('../../../web/remix/workbench.js');
  const host = { showAlert: (t, k) => native.alerts.push([k, t]), logEvent: (n, f) => native.events.push([n, f]), openModal() {}, closeModal() {} };
  const started = initRemix(host);
  await flush(30);
  assert.equal(flaky, 1);
  mock.timers.tick(899);
  await flush();
  assert.equal(flaky, 1);
  mock.timers.tick(1);
  await flush();
  assert.equal(flaky, 2);
  mock.timers.tick(1800);
  await flush(30);
  await started;
  assert.equal(flaky, 3);
  assert.deepEqual(remixState.files.map((f) => f.path), ['/m/a.mp4', '/m/flaky.mp4']);
  assert.deepEqual(events('remix_draft_probe_unverified'), [{ path: '/m/flaky.mp4' }]);
  assert.deepEqual(errAlerts(), ['上次草稿有 1 条素材源文件已不在，已自动移除']);
  assert.equal(remixState.step, 2);
  assert.deepEqual(drafts().at(-1).files.map((f) => f.path), ['/m/a.mp4', '/m/flaky.mp4']);
});

test('draft restore: what is ignored or taken over from the stored document', async () => {
  const one = [{ ...taggedFile('/m/a.mp4'), segs: [{ start: '1', end: 2, text: 5, role: 'boss', keep: 0 }, null] }];
  const cases = [
    ['not JSON', '{', 'load_fail'],
    ['unreadable', new Error('读失败'), 'load_fail'],
    ['other version', draftText(one, { v: 2 }), 'none'],
    ['files not a list', JSON.stringify({ v: 1, files: {} }), 'none'],
    ['no file with a path', draftText([{ name: 'x' }, { path: '' }]), 'none'],
  ];
  for (const [name, stored, outcome] of cases) {
    await openRemixPage({ files: { 'remix/draft.json': stored } });
    assert.deepEqual(remixState.files, [], name);
    assert.equal(events('remix_draft_load_fail').length, outcome === 'load_fail' ? 1 : 0, name);
    closeRemixPage();
  }
  // batch folder names: only RM-MMDD-xxx is taken over
  for (const [batchDir, kept] of [
    ['RM-1212-k3x', true],
    ['RM-1212-K3X', false],
    ['RM-12-k3x', false],
    ['../RM-1212-k3x', false],
    ['RM-1212-k3x/..', false],
    ['VK-1212-k3x', false],
    [7, false],
  ]) {
    await openRemixPage({ files: { 'remix/draft.json': draftText(one, { batchDir }) }, disk: { '/m/a.mp4': [720, 1280, 30] } });
    assert.equal(remixState.batchDir, kept ? batchDir : '', String(batchDir));
    closeRemixPage();
  }
  await openRemixPage({ files: { 'remix/draft.json': draftText(one, { templates: { pain: false, data: 'yes', nope: true } }) }, disk: { '/m/a.mp4': [720, 1280, 30] } });
  assert.deepEqual(remixState.files[0].segs, [
    { start: 0, end: 2, text: '', role: 'other', summary: '', keep: true },
    { start: 0, end: 0, text: '', role: 'other', summary: '', keep: true },
  ]);
  assert.deepEqual(remixState.templates, { pain: false, data: true, keep_open: false, vo_swap: false });
});

test('draft saves are chained in call order; the debounce waits 600 ms after the last edit; a failed write is logged', async () => {
  await openRemixPage();
  const first = deferred();
  const order = [];
  native.onWrite = (rel, content) => {
    order.push(JSON.parse(content).product);
    return order.length === 1 ? first.promise : undefined;
  };
  remixState.product = 'one';
  saveRemixDraft();
  remixState.product = 'two';
  const last = saveRemixDraft();
  await flush();
  assert.deepEqual(order, ['one']);
  first.resolve();
  await last;
  assert.deepEqual(order, ['one', 'two']);
  assert.deepEqual(drafts().map((d) => d.product), ['one', 'two']);
  const doc = drafts()[0];
  assert.deepEqual(Object.keys(doc), ['v', 'savedAt', 'product', 'templates', 'batchDir', 'evidenceNote', 'files']);
  assert.match(native.writes[0].content, /^\{\n "v": 1,/);
  // a failed write: logged, and the next write still goes
  native.onWrite = () => Promise.reject('磁盘满');
  await saveRemixDraft();
  assert.deepEqual(events('remix_draft_save_fail'), [{ err: '磁盘满' }]);
  native.onWrite = null;
  await saveRemixDraft();
  assert.equal(drafts().length, 3);

  // typing in the product field saves once, 600 ms after the last keystroke
  mock.timers.enable({ apis: ['setTimeout'] });
  openRemix();
  const n = native.writes.length;
  type($('rzProduct'), '羽');
  mock.timers.tick(500);
  type($('rzProduct'), '羽绒服');
  mock.timers.tick(500);
  await flush();
  assert.equal(native.writes.length, n);
  mock.timers.tick(100);
  await flush();
  assert.equal(native.writes.length, n + 1);
  assert.equal(drafts().at(-1).product, '羽绒服');
  scheduleDraftSave();
  mock.timers.tick(600);
  await flush();
  assert.equal(native.writes.length, n + 2);
});

// A workbench on step 3 with tagged material restored from a draft.
async function onStep3(files = [taggedFile('/m/a.mp4')], extra = {}) {
  const disk = Object.fromEntries(files.map((f) => [f.path, [f.w, f.h, 30]]));
  await openRemixPage({ files: { 'remix/draft.json': draftText(files, extra), 'merchant_kb.md': '## 1. 冲锋衣' }, disk });
  openRemix();
  $('rzStepper').children[2].click();
  assert.equal(remixState.step, 3);
}

const boxes = () => [...$('rzTemplates').querySelectorAll('input')];

test('planning: default-on templates without touching a box, switching one off, and the guards', async () => {
  // a fresh start without a draft: add, split and tag, go to step 3
  await openRemixPage({ disk: { '/m/a.mp4': [720, 1280, 30] }, asr: { '/m/a.mp4': PIECES_A } });
  openRemix();
  native.dialogs.push(['/m/a.mp4']);
  press('添加达人素材');
  await flush();
  press('下一步：拆条打标 →');
  native.replies.push(tagReply(ROLES_A));
  press('开始拆条打标');
  await flush(30);
  press('下一步：重组出片 →');
  assert.deepEqual(remixState.templates, {});
  assert.deepEqual(
    [...$('rzTemplates').children].map((l) => [l.textContent, l.querySelector('input').checked]),
    [
      ['痛点钩子版（钩子→承诺→原理→证据→行动号召）', true],
      ['数据钩子版（证据→原理→细节→行动号召）', true],
      ['爆款开头保留版（承诺→原理→证据→行动号召） · 锁定开头≤6s', false],
      ['口播替换版（钩子→承诺→原理→细节→场景→行动号召） · 口播换源/画面保留', false],
    ],
  );
  assert.equal($('rzRender').disabled, true);
  assert.equal($('rzRender').textContent, '渲染出片（0 条）');
  press('生成变体预览');
  assert.deepEqual(remixState.planned.map((v) => v.hypothesis), ['痛点钩子版结构（未命名产品）', '数据钩子版结构（未命名产品）']);
  assert.equal($('rzRender').textContent, '渲染出片（2 条）');
  const card = $('rzVars').children[0].textContent;
  assert.match(card, /^V1 \S+ · 720x1280 · 24s · 5 段开头：你是不是冬天总怕冷钩子 → 承诺 → 原理 → 证据 → 行动号召$/);
  tick(boxes()[1], false);
  await flush();
  assert.deepEqual(drafts().at(-1).templates, { data: false });
  press('生成变体预览');
  assert.deepEqual(remixState.planned.map((v) => v.hypothesis), ['痛点钩子版结构（未命名产品）']);
  tick(boxes()[0], false);
  press('生成变体预览');
  assert.deepEqual(errAlerts(), ['至少勾一个结构模板']);
  // nothing eligible: no variant
  tick(boxes()[0], true);
  for (const p of remixState.files[0].segs) p.keep = false;
  press('生成变体预览');
  assert.deepEqual(errAlerts().at(-1), '没拼出变体——检查第二步的保留段和角色标签');
});

test('compliance marks: 最好 blocks a piece from every variant, 一定 only marks it', async () => {
  const pieces = PIECES_A.map((p) => ({ ...p }));
  pieces[0].text = '这是最好的羽绒服';
  pieces[4].text = '一定要点小黄车';
  await onStep3([taggedFile('/m/a.mp4', ROLES_A, pieces)]);
  $('rzStepper').children[1].click();
  const rows = [...$('rzSegs').querySelectorAll('.rz-seg')];
  assert.equal(rows[0].classList.contains('block'), true);
  assert.equal(rows[0].querySelector('.rz-block').textContent, '〔合规：含「最好」，不进正片〕');
  assert.equal(rows[4].classList.contains('block'), false);
  assert.equal(rows[4].querySelector('.rz-warn').textContent, '〔含「一定」留意〕');
  $('rzStepper').children[2].click();
  press('生成变体预览');
  const used = remixState.planned.flatMap((v) => v.segments.map((g) => g.start));
  assert.equal(used.includes(0), false);
  assert.equal(used.includes(20), true);
});

test('hook exclusivity: openings that differ only in punctuation leave one card and the drop note', async () => {
  const other = PIECES_A.map((p) => ({ ...p }));
  other[0].text = '你是不是 冬天，总怕冷';
  await onStep3([taggedFile('/m/a.mp4'), taggedFile('/m/b.mp4', ROLES_A, other, [1080, 1920])]);
  tick(boxes()[1], false);
  press('生成变体预览');
  assert.deepEqual(remixState.planned.map((v) => v.id), ['V1']);
  assert.equal(remixState.hookDropped, 1);
  assert.deepEqual(events('remix_hook_dedup'), [{ dropped: ['V2'] }]);
  assert.equal($('rzVars').children[0].textContent, '开头互斥：剔除 1 条与前面变体开头相同的变体（同批开头不重复）');
  assert.equal($('rzVars').querySelectorAll('.rz-var').length, 1);
});

test('render: guards, identification, plan.json, compose and the check texts', async () => {
  await onStep3([taggedFile('/m/a.mp4')], { evidenceNote: '  批次 RM-1101-abc 转化高  ' });
  assert.equal($('rzRender').disabled, true);
  await renderRemixVariants();
  assert.deepEqual(errAlerts(), ['先生成变体预览']);
  press('生成变体预览');
  press('渲染出片（2 条）');
  assert.deepEqual(errAlerts().at(-1), '先勾「达人素材已获授权」——这是投放合规的前置确认');
  tick($('rzAuth'), true);
  native.replies.push('不是 JSON', new Error('模型挂了'));
  press('渲染出片（2 条）');
  assert.equal(text('rzRStatus'), '写编排计划…');
  assert.equal($('rzRender').disabled, true);
  press('生成变体预览');
  $('rzRender').disabled = false;
  press('渲染出片（2 条）');
  assert.deepEqual(errAlerts().at(-1), BUSY);
  await flush(40);
  const batch = remixState.batchDir;
  assert.match(batch, /^RM-\d{4}-[0-9a-z]{3}$/);
  const planWrite = native.writes.find((w) => w.rel === `${batch}/plan.json`);
  assert.match(planWrite.content, /^\{\n "variants": \[/);
  const plan = JSON.parse(planWrite.content);
  assert.deepEqual(Object.keys(plan), ['variants', 'discipline', 'selection_basis', 'evidence_note', 'performance_status', 'created']);
  assert.deepEqual(plan.discipline, { hookExclusive: true, hookDropped: 0, comparison: 'multi-variable-exploratory' });
  assert.equal(plan.selection_basis, 'EVIDENCED');
  assert.equal(plan.evidence_note, '批次 RM-1101-abc 转化高');
  assert.equal(plan.performance_status, 'UNTESTED');
  assert.ok(!Number.isNaN(Date.parse(plan.created)));
  const v = plan.variants[0];
  assert.deepEqual(Object.keys(v).sort(), ['evidence_refs', 'file', 'hypothesis', 'id', 'identity', 'kind', 'name', 'res', 'segments'].sort());
  assert.match(v.file, /^VK_待确认产品_待确认内容_\d{8}_001\.mp4$/);
  assert.equal(v.name, v.file.slice(0, -4));
  assert.match(plan.variants[1].file, /_002\.mp4$/);
  assert.equal(v.identity.status, 'unknown');
  // the identification saw the variant's pieces and the knowledge text
  assert.match(native.prompts[0][0], /你是不是冬天总怕冷/);
  assert.match(native.prompts[0][0], /冲锋衣/);
  assert.deepEqual(native.spawns.slice(-2), [
    ['remix', 'compose', '--plan', `/data/clip/${batch}/plan.json`, '--out', `/data/clip/${batch}/delivery`],
    ['remix', 'check', '--delivery', `/data/clip/${batch}/delivery`, '--refs', '/m/a.mp4'],
  ]);
  assert.equal(text('rzRStatus'), `出片完成：2 条在 ${batch}/delivery；pHash 双重自检 PASS（无高相似对）`);
  assert.deepEqual(events('remix_compose_done'), [{ count: 2, batch, basis: 'EVIDENCED', hookDropped: 0 }]);
  assert.equal(remixState.busy, false);
  assert.equal($('rzRender').disabled, false);
  assert.equal(drafts().at(-1).batchDir, batch);
  // the delivery folder
  press('打开目录');
  await flush();
  assert.deepEqual(native.spawns.at(-1), ['open', '--path', `/data/clip/${batch}/delivery`]);

  // the check's wordings, an empty note and a failing check
  const checks = [
    [{ verdict: 'HIGH_RISK', highRisk: 2, unknown: 1 }, '；pHash 双重自检 HIGH_RISK（2 对高相似——发布前人工过目）'],
    [{ verdict: 'PARTIAL', highRisk: 0, unknown: 3 }, '；pHash 双重自检 PARTIAL（3 对未能比对——人工抽查）'],
    [{ verdict: 'PARTIAL' }, '；pHash 双重自检 PARTIAL（0 对未能比对——人工抽查）'],
    [new Error('成片目录里没有视频'), '；pHash 自检失败（不阻塞，人工抽查）：成片目录里没有视频'],
  ];
  type($('rzEvidence'), '   ');
  for (const [check, tail] of checks) {
    native.check = check;
    press('渲染出片（2 条）');
    await flush(40);
    assert.equal(text('rzRStatus'), `出片完成：2 条在 ${remixState.batchDir}/delivery${tail}`);
    const latest = JSON.parse(native.writes.filter((w) => w.rel.endsWith('/plan.json')).at(-1).content);
    assert.equal(latest.selection_basis, 'EXPLORATORY');
    assert.equal(latest.evidence_note, '');
  }
  assert.notEqual(remixState.batchDir, batch);
});

test('render failures: compose or the plan write alert and clear the completion text', async () => {
  await onStep3();
  tick($('rzAuth'), true);
  press('打开目录');
  assert.deepEqual(errAlerts(), ['还没出过片']);
  press('生成变体预览');
  press('渲染出片（2 条）');
  await flush(40);
  assert.match(text('rzRStatus'), /^出片完成：/);
  native.script = (args) => (args[1] === 'compose' ? [{ t: 'error', msg: '一条也没渲染出来' }] : undefined);
  press('渲染出片（2 条）');
  await flush(40);
  assert.deepEqual(errAlerts().at(-1), '渲染失败：一条也没渲染出来');
  assert.deepEqual(events('remix_render_fail'), [{ err: '一条也没渲染出来' }]);
  assert.equal(text('rzRStatus'), '');
  assert.equal(remixState.note.render, '');
  native.script = null;
  native.onWrite = (rel) => (rel.endsWith('plan.json') ? Promise.reject('写不进去') : undefined);
  press('渲染出片（2 条）');
  await flush(40);
  assert.deepEqual(errAlerts().at(-1), '渲染失败：写不进去');
  assert.equal(native.spawns.filter((a) => a[1] === 'compose').length, 2);
  assert.equal(remixState.busy, false);
});

test('material added while the draft is still being read is kept over the draft', async () => {
  const read = deferred();
  await openRemixPage({ init: false, files: { 'remix/draft.json': read.promise }, disk: { '/m/a.mp4': [720, 1280, 30] } });
  const { initRemix } = await import('../../../web/remix/workbench.js');
  const host = { showAlert: (t, k) => native.alerts.push([k, t]), logEvent: (n, f) => native.events.push([n, f]), openModal() {}, closeModal() {} };
  const started = initRemix(host);
  openRemix();
  native.dialogs.push(['/m/a.mp4']);
  press('添加达人素材');
  await flush();
  read.resolve(draftText([taggedFile('/m/old.mp4')]));
  await started;
  await flush();
  assert.deepEqual(remixState.files.map((f) => f.path), ['/m/a.mp4']);
  assert.equal(remixState.restored, null);
});

test('the one-by-one re-probe stops as soon as the workbench is busy', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  await openRemixPage({
    init: false,
    files: { 'remix/draft.json': draftText([taggedFile('/m/a.mp4'), taggedFile('/m/b.mp4')]) },
    disk: { '/m/new.mp4': [720, 1280, 30] },
  });
  const pick = deferred();
  native.script = (args) => {
    if (args.includes('/m/new.mp4')) return pick.promise;
    return [{ t: 'error', msg: 'sidecar 正忙' }];
  };
  const { initRemix } = await import('../../../web/remix/workbench.js');
  const host = { showAlert: (t, k) => native.alerts.push([k, t]), logEvent: (n, f) => native.events.push([n, f]), openModal() {}, closeModal() {} };
  const started = initRemix(host);
  await flush(30);
  assert.equal(native.spawns.length, 2);
  // the user adds material during the wait before the first retry
  openRemix();
  $('rzStepper').children[0].click();
  native.dialogs.push(['/m/new.mp4']);
  press('添加达人素材');
  await flush();
  assert.equal(remixState.busy, true);
  mock.timers.tick(900);
  await flush(30);
  await started;
  assert.deepEqual(native.spawns.map((a) => a.slice(3)), [['/m/a.mp4', '/m/b.mp4'], ['/m/a.mp4'], ['/m/new.mp4']]);
  assert.deepEqual(remixState.files.map((f) => f.path), ['/m/a.mp4', '/m/b.mp4']);
  assert.deepEqual(events('remix_draft_probe_unverified'), [{ path: '/m/a.mp4' }]);
  assert.deepEqual(errAlerts(), []);
  pick.resolve([{ t: 'done', result: { files: [{ src: '/m/new.mp4', stem: 'new', durationSec: 30, width: 720, height: 1280 }] } }]);
  await flush();
  assert.equal(remixState.files.length, 3);
});

test('"打开目录" before any render says so, also after a split made the batch folder; after a render it opens', async () => {
  await openRemixPage({ disk: { '/m/a.mp4': [720, 1280, 30] }, asr: { '/m/a.mp4': PIECES_A } });
  openRemix();
  native.dialogs.push(['/m/a.mp4']);
  press('添加达人素材');
  await flush();
  press('下一步：拆条打标 →');
  native.replies.push(tagReply(ROLES_A));
  press('开始拆条打标');
  await flush(30);
  assert.match(remixState.batchDir, /^RM-/);
  press('下一步：重组出片 →');
  press('打开目录');
  await flush();
  assert.deepEqual(errAlerts(), ['还没出过片']);
  assert.equal(native.spawns.filter((a) => a[0] === 'open').length, 0);
  tick($('rzAuth'), true);
  press('生成变体预览');
  press('渲染出片（2 条）');
  await flush(40);
  press('打开目录');
  await flush();
  assert.deepEqual(native.spawns.at(-1), ['open', '--path', `/data/clip/${remixState.batchDir}/delivery`]);
  // a failed open is told, not swallowed
  native.script = (args) => (args[0] === 'open' ? [{ t: 'error', msg: '打开目录失败：找不到 xdg-open' }] : undefined);
  press('打开目录');
  await flush();
  assert.deepEqual(errAlerts(), ['还没出过片', '打开目录失败：找不到 xdg-open']);
});

test('adding several videos where one cannot be read adds the readable ones and names the one that failed', async () => {
  await openRemixPage({ disk: { '/m/a.mp4': [720, 1280, 30], '/m/b.mp4': [720, 1280, 12] } });
  openRemix();
  native.dialogs.push(['/m/a.mp4', '/m/坏.mp4', '/m/b.mp4']);
  press('添加达人素材');
  await flush(20);
  assert.deepEqual(native.spawns, [
    ['remix', 'probe', '--src', '/m/a.mp4', '/m/坏.mp4', '/m/b.mp4'],
    ['remix', 'probe', '--src', '/m/a.mp4'],
    ['remix', 'probe', '--src', '/m/坏.mp4'],
    ['remix', 'probe', '--src', '/m/b.mp4'],
  ]);
  assert.deepEqual(remixState.files.map((f) => [f.path, f.secs]), [
    ['/m/a.mp4', 30],
    ['/m/b.mp4', 12],
  ]);
  assert.deepEqual(errAlerts(), ['探测失败：文件不存在：/m/坏.mp4']);
  assert.deepEqual(events('remix_probe_fail'), [{ err: '文件不存在：/m/坏.mp4' }]);
  assert.deepEqual(events('remix_probe_done'), [{ picked: 3, added: 2 }]);
  assert.equal(remixState.busy, false);
  assert.deepEqual(drafts().at(-1).files.map((f) => f.path), ['/m/a.mp4', '/m/b.mp4']);
});

test('a video without sound gets an empty piece list and a note and no tagging call; the batch goes on', async () => {
  await openRemixPage({ disk: { '/m/mute.mp4': [720, 1280, 10], '/m/a.mp4': [720, 1280, 30] }, asr: { '/m/a.mp4': PIECES_A } });
  native.script = (args) =>
    args[1] === 'asr' && args[3] === '/m/mute.mp4'
      ? [{ t: 'done', result: { files: [{ src: '/m/mute.mp4', stem: 'mute', segments: [], note: '没有音轨，拆不出句段' }] } }]
      : undefined;
  openRemix();
  native.dialogs.push(['/m/mute.mp4', '/m/a.mp4']);
  press('添加达人素材');
  await flush();
  press('下一步：拆条打标 →');
  native.replies.push(tagReply(ROLES_A));
  press('开始拆条打标');
  await until(() => !remixState.busy);
  assert.deepEqual(remixState.files.map((f) => f.segs.length), [0, 5]);
  assert.deepEqual(errAlerts(), []);
  assert.equal(native.prompts.length, 1, 'one tagging call, for the file with pieces');
  assert.match(native.prompts[0][0], /你是不是冬天总怕冷/);
  assert.deepEqual(events('remix_tag_done'), [{ stem: 'a', ok: true }]);
  assert.equal(text('rzTStatus'), '完成：ASR 2 条，AI 打标成功 1 条；mute：没有音轨，拆不出句段');
});

test('the plan follows the pieces: removing a file or changing a keep or role drops it', async () => {
  const files = [taggedFile('/m/a.mp4'), taggedFile('/m/b.mp4')];
  const edits = [
    ['keep', () => tick($('rzSegs').querySelector('.rz-seg input'), false)],
    [
      'role',
      () => {
        const select = $('rzSegs').querySelector('.rz-seg select');
        select.value = 'other';
        select.dispatchEvent(new window.Event('change'));
      },
    ],
    ['remove', () => $('rzGroups').querySelector('.rz-rm').click()],
  ];
  for (const [name, edit] of edits) {
    await onStep3(files.map((f) => structuredClone(f)));
    tick($('rzAuth'), true);
    press('生成变体预览');
    assert.ok(remixState.planned.length > 0, name);
    $('rzStepper').children[name === 'remove' ? 0 : 1].click();
    edit();
    assert.deepEqual(remixState.planned, [], name);
    $('rzStepper').children[2].click();
    assert.equal($('rzRender').textContent, '渲染出片（0 条）', name);
    assert.equal($('rzRender').disabled, true, name);
    press('渲染出片（0 条）');
    await flush();
    assert.equal(native.spawns.filter((a) => a[1] === 'compose').length, 0, name);
    closeRemixPage();
  }
});

test('the draft saves a role-only, a keep-only and an evidence-note edit 600 ms after it', async () => {
  const cases = [
    [
      'role',
      () => {
        $('rzStepper').children[1].click();
        const select = $('rzSegs').querySelector('.rz-seg select');
        select.value = 'cta';
        select.dispatchEvent(new window.Event('change'));
      },
      (d) => d.files[0].segs[0].role === 'cta' && d.files[0].segs[0].keep === true,
    ],
    [
      'keep',
      () => {
        $('rzStepper').children[1].click();
        tick($('rzSegs').querySelector('.rz-seg input'), false);
      },
      (d) => d.files[0].segs[0].keep === false && d.files[0].segs[0].role === 'hook',
    ],
    ['evidence', () => type($('rzEvidence'), '批次 RM-1101-abc'), (d) => d.evidenceNote === '批次 RM-1101-abc'],
  ];
  for (const [name, edit, saved] of cases) {
    await onStep3();
    await flush();
    mock.timers.enable({ apis: ['setTimeout'] });
    edit();
    await flush();
    const before = native.writes.length;
    mock.timers.tick(599);
    await flush();
    assert.equal(native.writes.length, before, name);
    mock.timers.tick(1);
    await flush();
    assert.equal(native.writes.length, before + 1, name);
    assert.ok(saved(drafts().at(-1)), name);
    mock.timers.reset();
    closeRemixPage();
  }
});

test('roles set by hand after a failed tagging call stay through a second video, a second run, a restart and a reply that lands during the edit; the failure is told', async () => {
  const { modelErrorText } = await import('../../../web/review/gateway.js');
  const quota = () => new Error(modelErrorText('接口返回 HTTP 402 Payment Required: {"detail":"quota exhausted"}'));
  const told = '拆条失败：' + modelErrorText('接口返回 HTTP 402 Payment Required');
  const disk = { '/m/a.mp4': [720, 1280, 30], '/m/b.mp4': [720, 1280, 30], '/m/c.mp4': [720, 1280, 30] };
  const asr = { '/m/a.mp4': PIECES_A, '/m/b.mp4': PIECES_A, '/m/c.mp4': PIECES_A };
  const HAND = ['hook', 'evidence', 'mechanism', 'details', 'cta'];
  await openRemixPage({ disk, asr });
  openRemix();
  native.dialogs.push(['/m/a.mp4']);
  press('添加达人素材');
  await flush();
  press('下一步：拆条打标 →');
  native.replies.push(quota());
  press('开始拆条打标');
  await until(() => !remixState.busy);
  assert.deepEqual(errAlerts(), [told]);
  assert.equal(text('rzTStatus'), '完成：ASR 1 条，AI 打标成功 0 条、失败 1 条（已全量保留，可手动改标签）');
  // the seller tags the file by hand, as the line invites
  [...$('rzSegs').querySelectorAll('.rz-seg select')].forEach((select, i) => {
    select.value = HAND[i];
    select.dispatchEvent(new window.Event('change'));
  });
  // two more videos, and a second run whose calls both fail: told once, the batch goes on
  $('rzStepper').children[0].click();
  native.dialogs.push(['/m/b.mp4', '/m/c.mp4']);
  press('添加达人素材');
  await flush();
  press('下一步：拆条打标 →');
  native.replies.push(quota(), quota());
  press('开始拆条打标');
  await until(() => !remixState.busy);
  assert.deepEqual(errAlerts(), [told, told]);
  assert.equal(native.prompts.length, 3);
  assert.deepEqual(remixState.files[0].segs.map((p) => p.role), HAND);
  assert.deepEqual(events('remix_tag_fail').length, 3);
  await flush();
  const saved = drafts().at(-1);
  assert.deepEqual(saved.files[0].segs.map((p) => p.role), HAND);
  // a restart with the saved draft: the hand-tagged file is still never sent to the model
  closeRemixPage();
  await openRemixPage({ files: { 'remix/draft.json': JSON.stringify(saved) }, disk, asr });
  await until(() => remixState.files.length === 3);
  await flush();
  openRemix();
  // the third file's reply lands while the seller is setting its roles and a keep mark by hand
  const late = deferred();
  native.replies.push(tagReply(ROLES_A), () => late.promise);
  press('开始拆条打标');
  await until(() => native.prompts.length === 2);
  const third = $('rzSegs').children[2];
  [...third.querySelectorAll('.rz-seg select')].forEach((select, i) => {
    select.value = HAND[i];
    select.dispatchEvent(new window.Event('change'));
  });
  tick(third.querySelector('.rz-seg input'), false);
  late.resolve(tagReply(ROLES_A));
  await until(() => !remixState.busy);
  assert.equal(native.prompts.length, 2);
  assert.deepEqual(remixState.files.map((f) => f.segs.map((p) => p.role)), [HAND, ROLES_A, HAND]);
  assert.deepEqual(remixState.files[2].segs.map((p) => p.keep), [false, true, true, true, true]);
  assert.deepEqual(remixState.files.map((f) => f.tagged), [false, true, false]);
  assert.equal(text('rzTStatus'), '完成：ASR 3 条，AI 打标成功 1 条');
  assert.deepEqual(errAlerts(), []);
  await flush();
  assert.deepEqual(drafts().at(-1).files[0].segs.map((p) => p.role), HAND);
  assert.deepEqual(drafts().at(-1).files[2].segs.map((p) => p.role), HAND);
});

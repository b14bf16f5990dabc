// The page shell as written in web/index.html: every region and dialog with its id, its texts,
// titles and placeholders, and its state at load.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage } from './lib/page.mjs';

afterEach(() => closePage());

const text = (node) => node.textContent.replace(/\s+/g, ' ').trim();

test('regions: ids, texts, titles and placeholders', () => {
  const { document } = openPage();
  // id, tag, text (null: not checked), title, placeholder, hidden at load, disabled
  const rows = [
    ['sidebar', 'ASIDE', null],
    ['btnNewChat', 'BUTTON', '新复盘'],
    ['btnClip', 'BUTTON', '剪直播切片', '直播录屏转写、AI 选题、一键出竖屏切片'],
    ['btnRemix', 'BUTTON', '混剪', '达人素材句级拆条、卖点树重排、批量出投放变体'],
    ['btnStudio', 'BUTTON', '商品成片', '商品图+卖点 → AI 分镜 → 一键出竖屏带货成片'],
    ['histSearch', 'INPUT', '', null, '搜索全部会话（按 / 聚焦）'],
    ['sideHist', 'DIV', ''],
    ['hdrTitle', 'DIV', '新复盘'],
    ['hdrQuota', 'BUTTON', '', '平台托管模型剩余额度（注册即送 ¥68）', null, true],
    // shown only once its owner adds `show` (the style sheet hides it until then)
    ['btnUpdate', 'BUTTON', '有新版本', '点击查看新版本修复了什么'],
    ['btnAccount', 'BUTTON', '登录', '登录'],
    ['btnSettings', 'BUTTON', '', '设置'],
    ['chatMain', 'DIV', null],
    ['chatScroll', 'DIV', null],
    ['chatBody', 'DIV', ''],
    ['welcome', 'DIV', ''],
    ['rightPanel', 'ASIDE', '后台数据×', null, null, true],
    ['rightClose', 'BUTTON', '×', '关闭'],
    ['rightBody', 'DIV', ''],
    ['dock', 'DIV', null],
    ['alertBox', 'DIV', ''],
    ['fTranscript', 'TEXTAREA', '', null, '想问什么直接问，或粘贴本场字幕…'],
    ['toolFetch', 'BUTTON', '', '获取后台数据'],
    ['toolSettings', 'BUTTON', '', '模型设置'],
    ['wModel', 'BUTTON', '托管通道', '当前模型 · 点击查看设置'],
    ['wModelName', 'SPAN', '托管通道'],
    ['inputStat', 'SPAN', ''],
    ['btnAnalyze', 'BUTTON', '', '发送', null, false, true],
    ['chipReplay', 'BUTTON', '看看我最近的直播'],
    ['obMiniState', 'DIV', '首次使用需登录授权一次 · 数据只在本机'],
  ];
  for (const [id, tag, want, title = null, placeholder = null, hidden = false, disabled = false] of rows) {
    const node = document.getElementById(id);
    assert.ok(node, id);
    assert.equal(node.tagName, tag, id);
    if (want !== null) assert.equal(text(node), want, id);
    assert.equal(node.getAttribute('title'), title, id);
    assert.equal(node.getAttribute('placeholder'), placeholder, id);
    assert.equal(node.classList.contains('hidden'), hidden, id);
    if (disabled) assert.equal(node.disabled, true, id);
  }
  assert.ok(document.getElementById('btnUpdate').classList.contains('upd-pill'));
  assert.ok(document.getElementById('hdrQuota').classList.contains('hdr-quota'));
  // every icon button has an accessible name
  for (const b of document.querySelectorAll('button.icon-btn, #btnAnalyze')) {
    assert.ok(b.getAttribute('aria-label'), b.id || b.outerHTML);
  }
  assert.equal(document.getElementById('fTranscript').rows, 2);
  assert.ok(document.getElementById('alertBox').classList.contains('alert'));
  assert.ok(document.getElementById('chatBody').contains(document.getElementById('welcome')));
  assert.ok(document.getElementById('chatMain').contains(document.getElementById('rightPanel')));
  // the brand row, the label above the history, the kicker and the footer line
  assert.equal(text(document.querySelector('#sidebar .brand')), '岚舟 QZ');
  assert.equal(document.getElementById('sideHist').previousElementSibling.textContent, '历史复盘');
  assert.equal(text(document.querySelector('#dock .kicker h2')), '昨天直播卖得怎么样？');
  assert.equal(text(document.querySelector('#dock .kicker p')), '自动读取本场经营数据和全程字幕，几分钟出一份能落地的复盘报告。');
  assert.ok(
    [...document.querySelectorAll('body *')].some((n) => n.children.length === 0 && n.textContent === 'AI 生成，仅供参考 · 数据只存本机'),
  );
  assert.equal(document.title, '岚舟 QZ · 直播复盘');
  assert.equal(document.documentElement.lang, 'zh-CN');
  assert.equal(document.documentElement.getAttribute('data-theme'), null);
  assert.ok(document.body.classList.contains('session-empty'));
});

test('modal layers start hidden; the static texts of the capture and deletion dialogs', () => {
  const { document } = openPage();
  const modals = ['mdlUpdate', 'cmdPanel', 'mdlAbout', 'mdlFetch', 'mdlReplay', 'mdlCompetitor', 'mdlDel', 'mdlAuth', 'mdlSettings', 'mdlClip', 'mdlRemix', 'mdlStudio'];
  for (const id of modals) {
    const node = document.getElementById(id);
    assert.ok(node, id);
    assert.equal(node.tagName, 'DIV', id);
    assert.deepEqual([node.classList.contains('modal'), node.classList.contains('hidden')], [true, true], id);
  }
  assert.equal(document.getElementById('mdlText'), null, 'created on demand');
  for (const id of ['mdlClip', 'mdlRemix', 'mdlStudio']) assert.equal(document.getElementById(id).children.length, 0, id);

  // id, text (null: not checked), placeholder, hidden, disabled
  const rows = [
    ['updLater', '稍后再说'],
    ['updGo', '立即更新'],
    ['cmdInput', '', '输入命令或搜索…'],
    ['cmdList', ''],
    ['fetchStat', '正在检查本机是否已授权…'],
    ['fetchGuide', null, null, true],
    ['fetchGuideTitle', ''],
    ['fetchGuideBody', ''],
    ['fetchGuideActions', ''],
    ['btnLocalFetch', '拉取后台数据', null, false, true],
    ['fClose', '关闭'],
    ['replayRoomId', '', '场次已自动识别（也可手动填）'],
    ['btnPullTranscript', '获取直播录屏'],
    ['replayStat', ''],
    ['replayClose', '关闭'],
    ['btnCompSearch', '搜索'],
    ['compResults', '', null, true],
    ['compStat', ''],
    ['btnCompStop', '停止并出报告', null, true],
    ['compClose', '关闭'],
    ['delPreview', ''],
    ['delCancel', '取消'],
    ['delConfirm', '删除'],
  ];
  for (const [id, want, placeholder = null, hidden = false, disabled = false] of rows) {
    const node = document.getElementById(id);
    assert.ok(node, id);
    if (want !== null) assert.equal(text(node), want, id);
    assert.equal(node.getAttribute('placeholder'), placeholder, id);
    assert.equal(node.classList.contains('hidden'), hidden, id);
    assert.equal(!!node.disabled, disabled, id);
  }
  assert.ok(document.getElementById('delConfirm').classList.contains('danger'));
  assert.match(document.getElementById('compKw').getAttribute('placeholder'), /^输入竞品名，如：\S/);

  // headings and notes, as the dialogs show them
  const texts = (id) => [...document.getElementById(id).querySelectorAll('h3, p.note, .status-box > b, .status-box > div')].map(text).filter(Boolean);
  assert.deepEqual(texts('mdlUpdate'), ['发现新版本']);
  assert.deepEqual(texts('mdlFetch'), [
    '获取后台数据',
    '授权后拉取店铺经营复盘文本（不上云）。字幕请走「获取直播录屏」；两边齐套后才能分析「XX 天为啥差」。',
    '正在检查本机是否已授权…',
  ]);
  assert.deepEqual(texts('mdlReplay'), [
    '获取直播录屏',
    '字幕 / 画面来源。点一下，登录抖音后自动拉本场完整字幕，不用手动选场。',
    '状态：已接通（需本机助手 + 已登录主播复盘）',
    '点下方「获取直播录屏」→ 弹出抖音登录页 → 登录完自动拉本场字幕，不用再点第二次。数据只在本机流转，不上云。取不到时再用「录制/转写」兜底。',
  ]);
  assert.deepEqual(texts('mdlCompetitor'), [
    '竞品直播监控',
    '输入竞品名搜索抖音直播间，选中后开始分钟级采样（在线人数/点赞）。数据只在本机，停止后自动拼进输入框出复盘报告。',
  ]);
  assert.deepEqual(texts('mdlDel'), ['删除这条复盘？', '删除后无法恢复，本机与云端记录都会移除。']);
});

test('the static markup the features fill: login dialog, settings panes, update head, About', () => {
  const { document } = openPage();
  const $ = (id) => document.getElementById(id);
  // login dialog in login mode
  const rows = [
    ['authTitle', '登录 · 岚舟 QZ'],
    ['authLead', '登录后历史与记忆自动上云，换设备也能找回。未配自带 Key 时，用平台托管模型。老账号仍可用手机号登录。'],
    ['authAccountLabel', '邮箱'],
    ['authErr', ''],
    ['authCancel', '取消'],
    ['authSubmit', '登录'],
    ['authSendCode', '获取验证码'],
    ['authModeHint', '还没有账号？'],
    ['authToggle', '注册'],
    ['updTitle', '发现新版本'],
    ['updSub', ''],
    ['updBody', ''],
    ['verDesc', '有新版本时顶栏会出现升级提醒'],
    ['verTag', '—'],
    ['dataModeTag', '仅本机'],
    ['sTestDesc', '保存前先验证 Key + 接口是否连通'],
    ['sTest', '测试连接'],
    ['sSave', '保存'],
    ['sClose', '返回'],
    ['kbVersionText', ''],
    ['changelogList', ''],
    ['aboutClose', '关闭'],
  ];
  for (const [id, want] of rows) {
    assert.ok($(id), id);
    assert.equal(text($(id)), want, id);
  }
  assert.deepEqual(
    ['type', 'autocomplete'].map((a) => $('authAccount').getAttribute(a)),
    ['email', 'username'],
  );
  assert.match($('authAccount').placeholder, /@/);
  assert.deepEqual(
    ['type', 'placeholder', 'autocomplete'].map((a) => $('authPassword').getAttribute(a)),
    ['password', '至少 6 位', 'current-password'],
  );
  assert.deepEqual(
    ['inputmode', 'maxlength', 'placeholder', 'autocomplete'].map((a) => $('authCode').getAttribute(a)),
    ['numeric', '6', '6 位数字', 'one-time-code'],
  );
  assert.ok($('authOtpWrap').classList.contains('hidden'));
  assert.ok($('authOtpWrap').contains($('authSendCode')));
  assert.ok([...$('mdlAuth').querySelectorAll('label')].some((l) => text(l) === '密码（至少 6 位）'));
  assert.equal($('authBox').dataset.submit, 'authSubmit', 'Enter in a field submits');
  // settings: three panes and the nightly review's, the general one shown, the model pane's controls
  assert.deepEqual(
    [...document.querySelectorAll('.set-nav-item')].map((b) => [b.dataset.pane, text(b)]),
    [['general', '通用'], ['model', 'AI 模型'], ['data', '数据与隐私'], ['nightly', '晚间复盘']],
  );
  assert.deepEqual(
    ['pane-general', 'pane-model', 'pane-data', 'pane-nightly'].map((id) => $(id).classList.contains('hidden')),
    [false, true, true, true],
  );
  assert.equal($('sKey').type, 'password');
  assert.equal($('sModel').placeholder, 'deepseek-chat');
  assert.deepEqual(['min', 'max', 'step', 'placeholder'].map((a) => $('sMaxTokens').getAttribute(a)), ['2048', '65536', '1024', '16384']);
  assert.deepEqual([...$('sReasoning').options].map((o) => [o.value, o.text]), [['auto', '自动（推荐）'], ['on', '强制开'], ['off', '强制关']]);
  assert.deepEqual([...$('sTheme').options].map((o) => [o.value, o.text]), [['system', '跟随系统'], ['light', '浅色'], ['dark', '深色']]);
  assert.ok($('sPreset').tagName === 'SELECT' && $('sPreset').options.length === 0, 'filled by its feature');
  assert.ok($('sBase').placeholder.endsWith('/v1'));
  assert.deepEqual(
    [...$('pane-data').querySelectorAll('.tag')].map(text),
    ['本机保存', 'BYOK', '内置', '—'],
  );
  // About: its sections in order, the two that are filled later hidden
  assert.deepEqual(
    [...$('mdlAbout').querySelectorAll('section')].map((sec) => [sec.id, text(sec.querySelector('h4')), sec.classList.contains('hidden')]),
    [
      ['changelogSec', '最近更新', true],
      ['', '怎么开始（新用户）', false],
      ['', '它做什么', false],
      ['', '怎么保证不瞎写', false],
      ['kbVersionSec', '知识基座', true],
      ['', '数据从哪来', false],
      ['', 'Key 与隐私', false],
    ],
  );
  assert.equal($('mdlAbout').querySelectorAll('section')[2].querySelector('b').textContent, '一次独立复核');
  // every dialog has a way out by a button (the palette closes by Escape and its backdrop)
  for (const [id, close] of [
    ['mdlUpdate', 'updLater'],
    ['mdlAbout', 'aboutClose'],
    ['mdlFetch', 'fClose'],
    ['mdlReplay', 'replayClose'],
    ['mdlCompetitor', 'compClose'],
    ['mdlDel', 'delCancel'],
    ['mdlAuth', 'authCancel'],
    ['mdlSettings', 'sClose'],
  ]) {
    assert.ok($(id).contains($(close)), `${id} ${close}`);
    assert.equal($(id).getAttribute('role'), 'dialog', id);
  }
});

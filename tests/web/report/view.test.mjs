import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until } from '../lib/page.mjs';
import { pageState } from '../../../web/core/page_state.js';
import {
  showReportDocument,
  mountStreamedReport,
  mountReportDocument,
  reportActions,
  setReportActionHooks,
  getReportActionHooks,
  officialRefs,
  markSourceRange,
} from '../../../web/report/view.js';
import { loadCustomViolations, saveCustomViolations } from '../../../web/report/violations.js';
import { createReplyCard } from '../../../web/core/reply_card.js';

const REPORT = [
  '### 一句话结论',
  '**曝光 3.5万**，转化 8% 偏弱〔官方 15381〕，〔官方 99999〕不认识',
  '### 三判断',
  '1. 2012年起的老号，第3场，成交 1,234 单',
  '2. 退款率 4.6%，峰值在线 318',
  '### 主播对比',
  '- 阿舟 **更稳**',
  '### 合规红线',
  '- 「闭眼入」(B) 出现 3 次；「全网」(C)；「神价」',
  '### 次日动作',
  '- 【主播】开场先报价；验证：前 10 分钟停留 ≥ 40 秒',
  '- 加两轮福袋',
  '### 缺口',
  '- 没有退款明细',
].join('\n');
const TRANSCRIPT = '2026年10月19日 主播：阿舟 今天 岩序旗舰店 成交 1, 234 单，退款率 4.6%，转化 8%，在线 318，01号链接';
const BACKEND = 'GMV：12.5万 观看人数：3.5万 转化率：8% 成交 1234 单';

let page;
beforeEach(() => {
  page = openPage({ handlers: { 'plugin:opener|open_url': () => null } });
  pageState.setRawTranscript(TRANSCRIPT);
  pageState.setBackendText(BACKEND);
});
afterEach(() => closePage());

const texts = (root, sel) => [...root.querySelectorAll(sel)].map((n) => n.textContent);

test('report view: head, judgments, next actions (older section name), evidence and raw texts', () => {
  const view = showReportDocument(REPORT, { tag: 'DEBT', text: '**有债**' }, { plain: { total: 18, dims: {}, issues: ['太长', '黑话'] } });
  const root = view.root;
  assert.equal(page.document.querySelector('#chatBody .rd-doc'), root);
  assert.equal(root.__rdApi, view);
  assert.deepEqual(texts(root, '.rd-meta > span'), ['岩序旗舰店', '·', '主播 阿舟', '·', '2026-10-19']);
  assert.equal(root.querySelector('.rd-title').textContent, '曝光 3.5万，转化 8% 偏弱〔官方 15381〕，〔官方 99999〕不认识');
  assert.equal(root.querySelector('.rd-title strong').textContent, '曝光 3.5万');
  assert.deepEqual(texts(root, '.m-label'), ['GMV', '观看人数', '转化率']);
  assert.deepEqual(texts(root, '.m-value'), ['12.5万', '3.5万', '8%']);
  assert.deepEqual(texts(root, '.j-idx'), ['01', '02']);
  assert.deepEqual(texts(root, '.rd-count'), ['2', '2']);
  assert.equal(root.querySelectorAll('.rd-action').length, 2);
  assert.deepEqual(texts(root, '.a-owner'), ['主播']);
  assert.deepEqual(texts(root, '.a-verify'), ['验证：前 10 分钟停留 ≥ 40 秒']);
  assert.equal(root.querySelector('.rd-ev-title').textContent, '依据（点击展开）');
  assert.deepEqual(texts(root, '.rd-ev > summary .ev-label'), [
    '主播对比', '合规红线', '这场没看到的数据', '本场字幕（原始转写）', '后台数据（原始文本）', '违规词沉淀',
  ]);
  assert.deepEqual([...root.querySelectorAll('.rd-ev')].map((d) => d.open), [false, false, false, false, false, false, false]);
  assert.equal(root.querySelector('.rd-verdict-line').textContent, 'DEBT独立复核');
  assert.equal(root.querySelector('.rd-verify .ev-body strong').textContent, '有债');
  assert.equal(root.querySelector('.rd-plain-line').textContent, '人话不及格 · 五维扣分 18/50太长；黑话');
  assert.match(root.querySelector('.rd-facts').textContent, /^机制依据 〔官方 15381〕用户行为背后的算法推荐逻辑 · 〔官方 15358〕从零开始了解推荐系统$/);
  assert.deepEqual(texts(root, '.rd-bar .rd-btn'), ['生成分享图', '导出 Excel', '换个场次复盘']);
  assert.ok(page.document.getElementById('rd-style'));
});

test('report view: the actions section wins over the older name; "上场行动项核验" is not it', () => {
  const report = '### 上场行动项核验\n- 旧的\n### 行动项\n- 新的\n### 次日动作\n- 更旧';
  const root = showReportDocument(report, null).root;
  assert.deepEqual(texts(root, '.a-text'), ['新的']);
  const only = showReportDocument('### 上场行动项核验\n- 旧的', null).root;
  assert.equal(only.querySelector('.rd-action'), null);
});

test('number links: dates and lone digits stay text, figures jump to the transcript first', async () => {
  const view = showReportDocument(REPORT, null);
  const root = view.root;
  const nums = [...root.querySelectorAll('.rd-num')];
  const labels = nums.map((b) => b.textContent);
  assert.ok(!labels.includes('2012'), labels.join());
  assert.ok(!labels.includes('3'));
  for (const want of ['3.5万', '8%', '1,234', '4.6%', '318']) assert.ok(labels.includes(want), want);
  assert.equal(nums[0].title, '回跳原文出处');
  // the view's own row numbers, counts and broadcast line are not report text
  assert.equal(root.querySelector('.j-idx .rd-num, .rd-count .rd-num, .rd-meta .rd-num, .m-label .rd-num'), null);
  assert.ok(root.querySelector('.m-value .rd-num'));
  const [transcript] = view.rawSections;
  const btn = nums.find((b) => b.textContent === '1,234');
  btn.click();
  assert.equal(transcript.details.open, true);
  const mark = transcript.body.querySelector('mark.rd-num-hit');
  assert.equal(mark.textContent, '1, 234');
  assert.ok(mark.classList.contains('rd-flash'));
  btn.click();
  assert.equal(transcript.body.querySelectorAll('mark').length, 1);
  assert.equal(transcript.body.textContent, TRANSCRIPT);
  // 3.5万 stands only in the back-end text
  nums.find((b) => b.textContent === '3.5万').click();
  assert.equal(view.rawSections[1].body.querySelector('mark').textContent, '3.5万');
  // a range across a mark's edge cannot be marked
  assert.equal(markSourceRange(transcript.body, TRANSCRIPT.indexOf('1, 234') - 2, 4), null);
});

test('citations link to the official article; unknown ids stay text', async () => {
  const root = showReportDocument(REPORT, null).root;
  const cites = [...root.querySelectorAll('.rd-title .rd-src')];
  assert.deepEqual(cites.map((b) => b.textContent), ['〔官方 15381〕']);
  assert.equal(cites[0].title, '打开官方原文：用户行为背后的算法推荐逻辑');
  assert.match(root.querySelector('.rd-title').textContent, /〔官方 99999〕不认识/);
  cites[0].click();
  await flush();
  const opened = page.bridge.calls.filter((c) => c.name === 'plugin:opener|open_url');
  assert.deepEqual(opened.map((c) => c.args), [{ url: 'https://95152.douyin.com/article/15381' }]);
  assert.equal(officialRefs().size, 2);
});

test('no number links without evidence or raw texts; citations still link', () => {
  for (const options of [{ evidenceOk: false }, { transcriptOk: false, backendOk: false }]) {
    const view = showReportDocument(REPORT, null, options);
    assert.equal(view.root.querySelectorAll('.rd-num').length, 0, JSON.stringify(options));
    assert.equal(view.root.querySelectorAll('.rd-title .rd-src').length, 1);
    if (options.transcriptOk === false) assert.equal(view.rawSections.length, 0);
  }
  pageState.setRawTranscript('');
  pageState.setBackendText('');
  assert.equal(showReportDocument(REPORT, null).root.querySelectorAll('.rd-num').length, 0);
});

test('a report holding markup and script links renders them as text', () => {
  const hostile = [
    '### 一句话结论',
    '<img src=x onerror="window.__pwned=1"> [点](javascript:alert(1))',
    '### 三判断',
    '- <a href="javascript:alert(2)">**链接**</a>',
    '### 行动项',
    '- 【<b>】<script>window.__pwned=2</script>；验证：<iframe src="javascript:1">',
    '### 主播对比',
    '> <svg onload=alert(3)> `<img src=y>`',
  ].join('\n');
  const view = showReportDocument(hostile, { tag: 'PASS', text: '<img src=z onerror=alert(4)>' }, { metaFallback: { title: '<img> 阿舟' } });
  const root = view.root;
  assert.equal(root.querySelector('img, script, a, iframe, svg, b'), null);
  assert.equal(page.window.__pwned, undefined);
  assert.match(root.querySelector('.rd-title').textContent, /^<img src=x onerror="window.__pwned=1"> \[点\]\(javascript:alert\(1\)\)$/);
  assert.equal(root.querySelector('.j-text').textContent, '<a href="javascript:alert(2)">链接</a>');
  assert.equal(root.querySelector('.a-owner').textContent, '<b>');
  assert.match(root.querySelector('.rd-verify .ev-body').textContent, /<img src=z onerror=alert\(4\)>/);
});

test('verification, plain line, cost and context facts', () => {
  const view = mountReportDocument('### 一句话结论\n好', { ctxBudget: { total: 123456, truncated: true }, openExternal: null });
  view.setVerdict({ tag: 'UNKNOWN', text: '' }, { retryReport: '报告', entryId: 'h1', onRetry: (b) => (retried = b) });
  let retried = null;
  assert.equal(view.root.querySelector('.rd-verdict-line').textContent, '未完成独立复核未完成，先当草稿用');
  assert.ok(view.root.querySelector('.verdict-badge').classList.contains('unknown'));
  const retry = view.root.querySelector('.rd-retry .rd-btn');
  retry.click();
  assert.equal(retried, retry);
  view.setVerdict({ tag: 'weird', text: 'x' });
  assert.ok(view.root.querySelector('.verdict-badge.unknown'));
  view.setVerdict({ tag: 'PASS', text: 'ok' }, { retryReport: '报告', entryId: 'h1' });
  assert.equal(view.root.querySelector('.rd-retry'), null);
  view.setPlain({ total: 8, dims: {}, issues: [] });
  assert.equal(view.root.querySelector('.rd-plain-line').textContent, '人话及格 · 五维扣分 8/50');
  view.setPlain(null);
  assert.equal(view.root.querySelector('.rd-plain-line').textContent, '');
  view.setQuota({ costFen: 1000 - 870, balanceFen: 870 });
  assert.deepEqual(texts(view.root, '.rd-fact'), ['本次上下文 12.3 万字（超出预算已截断，省略处有标记）', '本次复盘消耗 ¥1.30 · 余额 ¥8.70']);
  assert.equal(view.root.querySelectorAll('.rd-src').length, 0);
});

test('a streamed reply card gives way to the view; a stored title fills date and anchor', () => {
  const reply = createReplyCard();
  page.document.getElementById('chatBody').appendChild(reply.card);
  pageState.setRawTranscript('');
  pageState.setBackendText('');
  const view = mountStreamedReport(reply, '### 一句话结论\n- 曝光 9.1万，评论 12 条');
  assert.equal(reply.card.isConnected, false);
  assert.equal(view.root.querySelector('.rd-title').textContent, '曝光 9.1万，评论 12 条');
  assert.deepEqual(texts(view.root, '.m-label'), ['曝光', '评论']);
  assert.deepEqual(texts(view.root, '.m-value'), ['9.1万', '12']);
  assert.equal(view.root.parentElement.id, 'chatBody');
  const stored = showReportDocument('### 一句话结论\n好', null, { metaFallback: { title: '2026年3月7日 岩序旗舰店 阿舟' } }).root;
  assert.deepEqual(texts(stored, '.rd-meta > span:not(.rd-sep)'), ['主播 阿舟', '2026-03-07']);
});

test('violation candidates: offered, added once, and the list keeps the 200 newest', () => {
  saveCustomViolations([{ word: '神价', level: 'C', t: '2026-01-01' }]);
  const root = showReportDocument(REPORT, null).root;
  const sec = [...root.querySelectorAll('.rd-custom')];
  assert.equal(sec.length, 1);
  assert.equal(sec[0].querySelector('.ev-note').textContent, '1 个候选');
  assert.deepEqual(texts(sec[0], '.rd-cand > span'), ['「闭眼入」(B)']);
  const add = sec[0].querySelector('.rd-cand-add');
  saveCustomViolations([...loadCustomViolations(), { word: '闭眼入', level: 'B', t: '2026-01-02' }]);
  add.click();
  assert.deepEqual(texts(sec[0], '.rd-cand > span'), ['「闭眼入」已在词库']);
  assert.equal(sec[0].querySelector('.rd-cand-add'), null);
  localStorage.setItem('ve_custom_violations', '[]');
  const again = showReportDocument(REPORT, null).root.querySelector('.rd-custom');
  again.querySelector('.rd-cand-add').click();
  assert.deepEqual(texts(again, '.rd-cand > span'), ['「闭眼入」已加入 ✓', '「神价」(C)']);
  const [stored] = loadCustomViolations();
  assert.equal(stored.word, '闭眼入');
  assert.equal(stored.level, 'B');
  assert.match(stored.t, /^\d{4}-\d{2}-\d{2}$/);
  // no compliance section: no candidate section at all
  assert.equal(showReportDocument('### 一句话结论\n好', null).root.querySelector('.rd-custom'), null);
  // the 201st word drops the oldest
  saveCustomViolations(Array.from({ length: 200 }, (_, i) => ({ word: 'w' + i, level: 'C', t: '2026-01-01' })));
  saveCustomViolations([...loadCustomViolations(), { word: 'w200', level: 'A', t: '2026-01-02' }]);
  const words = loadCustomViolations().map((e) => e.word);
  assert.equal(words.length, 200);
  assert.equal(words[0], 'w1');
  assert.equal(words[199], 'w200');
});

test('action bar: exports report their outcome, retry shows only for an unpassed entry', async () => {
  const alerts = [];
  const seen = [];
  const hooks = {
    buildCardData: (report, verdict) => ({ report, verdict }),
    latestVerdict: () => ({ tag: 'DEBT' }),
    exportReport: async (kind, data) => {
      seen.push([kind, data.verdict.tag]);
      if (kind === 'xlsx') throw '网络请求失败: timeout';
      return '/home/u/桌面/card.png';
    },
    alert: (text, kind) => alerts.push([kind, text]),
    humanError: (e, fallback) => `网络没连上。${fallback}`,
    findEntry: (id) => (id === 'h1' ? { id, verdict: { tag: 'DEBT' } } : id === 'h2' ? { id, verdict: { tag: 'PASS' } } : null),
    retryFalsify: (...args) => seen.push(['retry', ...args.slice(0, 2)]),
    openLivesPicker: () => seen.push(['lives']),
  };
  const items = reportActions('报告', 'h1', hooks);
  assert.deepEqual(items.map((i) => i.label), ['生成分享图', '导出 Excel', '换个场次复盘', '重新独立复核']);
  assert.ok(items.every((i) => i.primary === false));
  assert.equal(reportActions('报告', 'h2', hooks).length, 3);
  assert.equal(reportActions('报告', '', hooks).length, 3);
  const btn = page.document.createElement('button');
  btn.textContent = '生成分享图';
  const pending = items[0].onclick(btn);
  assert.equal(btn.disabled, true);
  assert.equal(btn.textContent, '生成中…');
  await items[0].onclick(btn); // pressed again while busy: nothing
  await pending;
  assert.equal(btn.disabled, false);
  assert.equal(btn.textContent, '生成分享图');
  await items[1].onclick(page.document.createElement('button'));
  items[2].onclick();
  items[3].onclick(btn);
  assert.deepEqual(seen, [['card', 'DEBT'], ['xlsx', 'DEBT'], ['lives'], ['retry', 'h1', '报告']]);
  assert.deepEqual(alerts, [['ok', '分享图已生成 ✓ /home/u/桌面/card.png'], ['err', '网络没连上。没成功，请稍后重试。']]);
});

test('action bar of a shown report uses the workers its features registered', async () => {
  const saved = getReportActionHooks();
  const seen = [];
  try {
    const root = showReportDocument('### 一句话结论\n好', null).root;
    assert.equal(root.querySelectorAll('.rd-bar .rd-btn').length, 3);
    root.querySelector('.rd-bar .rd-btn').click(); // no export worker yet: the failure sentence
    await flush();
    assert.equal(page.document.getElementById('alertBox').textContent, '没成功，请稍后重试。');
    setReportActionHooks({
      currentEntryId: () => 'h9',
      findEntry: (id) => ({ id, verdict: { tag: 'BLOCK' } }),
      retryFalsify: (id) => seen.push(id),
      notAHook: () => seen.push('never'),
    });
    const again = showReportDocument('### 一句话结论\n好', null).root;
    const retry = [...again.querySelectorAll('.rd-bar .rd-btn')].find((b) => b.textContent === '重新独立复核');
    retry.click();
    await flush();
    assert.deepEqual(seen, ['h9']);
  } finally {
    setReportActionHooks(saved);
  }
});

test('the plain-language pass mark: 14 points pass, 15 fail', () => {
  const view = showReportDocument(REPORT, null);
  const line = () => view.root.querySelector('.rd-plain-line strong').textContent;
  for (const [total, want] of [[0, '人话及格'], [14, '人话及格'], [15, '人话不及格'], [50, '人话不及格']]) {
    view.setPlain({ total, dims: {}, issues: [] });
    assert.equal(line(), want, String(total));
  }
  view.setPlain(null);
  assert.equal(view.root.querySelector('.rd-plain-line').textContent, '');
});

test('the first render reads no layout while it builds and scrolls to the end once, at the next frame, with the action bar in place', async () => {
  const scroller = page.document.getElementById('chatScroll');
  const reads = [];
  Object.defineProperty(scroller, 'scrollHeight', {
    configurable: true,
    get() {
      reads.push({ building, bar: page.document.querySelector('.rd-doc .rd-bar')?.children.length ?? 0 });
      return 4321;
    },
  });
  const owner = (name) => {
    for (let p = page.window.HTMLElement.prototype; p; p = Object.getPrototypeOf(p)) if (Object.hasOwn(p, name)) return p;
    return null;
  };
  const layout = ['offsetWidth', 'offsetHeight', 'clientHeight', 'clientWidth', 'scrollHeight'];
  const saved = layout.map((name) => [name, owner(name), Object.getOwnPropertyDescriptor(owner(name), name)]);
  for (const [name, proto, d] of saved) {
    Object.defineProperty(proto, name, {
      configurable: true,
      get() {
        if (building) reads.push({ building, name });
        return d.get.call(this);
      },
    });
  }
  let building = true;
  try {
    showReportDocument(REPORT, { tag: 'DEBT', text: 'Verdict: DEBT' });
    mountReportDocument(REPORT);
  } finally {
    building = false;
    for (const [name, proto, d] of saved) Object.defineProperty(proto, name, d);
  }
  assert.deepEqual(reads, [], 'no layout read while the view is built');
  for (const end = Date.now() + 60000; scroller.scrollTop !== 4321 && Date.now() < end; ) await new Promise((r) => setTimeout(r, 5));
  assert.equal(scroller.scrollTop, 4321);
  assert.equal(reads.length, 1, 'two views in one frame scroll once');
  assert.ok(reads[0].bar > 0, 'the action bar stood when the end was measured');
});

test('a stored report opened without its raw texts takes its head from the record or the title, never from its own headings', () => {
  pageState.setRawTranscript('');
  pageState.setBackendText('');
  const stored = [
    '### 一句话结论',
    '开场讲价让留人变好',
    '### 主播对比（写「较上次/较基线」，没有就写「首场无对比」）',
    '- 首场无对比',
    '### 行动项',
    '- 【负责人：运营】上架新款；验证：次日看点击率',
  ].join('\n');
  const head = (options) => {
    const root = showReportDocument(stored, null, { transcriptOk: false, backendOk: false, ...options }).root;
    return texts(root, '.rd-meta > span:not(.rd-sep)');
  };
  const cases = [
    ['the entry title of a review', { metaFallback: { title: '2026-12-13 小林' } }, ['主播 小林', '2026-12-13']],
    ['a default title names no anchor', { metaFallback: { title: '复盘 12-13' } }, []],
    ['no title at all', {}, []],
    [
      'the broadcast record',
      { broadcast: { room_id: '7301', start_time: '2026-12-13 20:00:00', title: '岩序旗舰店 主播阿舟 冬季上新' }, metaFallback: { title: '复盘 12-13' } },
      ['岩序旗舰店', '主播 阿舟', '2026-12-13'],
    ],
  ];
  for (const [name, options, want] of cases) assert.deepEqual(head(options), want, name);
});

test('"加入" of a word that local storage refused says nothing was kept', () => {
  saveCustomViolations([]);
  const root = showReportDocument(REPORT, null).root;
  const pills = () => [...root.querySelectorAll('.rd-cand')];
  const full = mock.method(page.window.Storage.prototype, 'setItem', () => {
    throw new page.window.DOMException('full', 'QuotaExceededError');
  });
  try {
    pills()[0].querySelector('button').click();
  } finally {
    full.mock.restore();
  }
  const [pill] = pills();
  assert.match(pill.firstChild.textContent, /没能存进词库/);
  assert.ok(!pill.textContent.includes('已加入'));
  assert.ok(pill.querySelector('button'), 'the button stays for another try');
  assert.deepEqual(loadCustomViolations(), []);
  pill.querySelector('button').click();
  assert.match(pill.firstChild.textContent, /已加入 ✓$/);
  assert.equal(loadCustomViolations().length, 1);
});

test('a number inside an unknown citation is no jump link; the same number outside it is', () => {
  const root = showReportDocument('### 一句话结论\n峰值在线 318 人〔官方 318〕，见〔官方 15381〕', null).root;
  const title = root.querySelector('.rd-title');
  assert.deepEqual(texts(title, '.rd-num'), ['318']);
  assert.deepEqual(texts(title, '.rd-src'), ['〔官方 15381〕']);
  assert.ok(title.textContent.includes('〔官方 318〕'), 'the unknown citation stays as written');
  const num = title.querySelector('.rd-num');
  assert.ok(num.nextSibling.textContent.startsWith(' 人〔官方 318〕'));
});

test('an export that fails on a full disk says the disk is full', async () => {
  const { exportReport } = await import('../../../web/resume/export.js');
  const saved = getReportActionHooks();
  // the failure texts as the desktop layer and the report script give them on a full disk (the
  // script's line: run against a full file system)
  const failures = [
    ['clip_write', '写文件失败: No space left on device (os error 28)'],
    ['report_render', '写分享图失败: [Errno 28] No space left on device'],
    ['report_render', '写表格失败: [Errno 28] No space left on device'],
  ];
  try {
    setReportActionHooks({ exportReport, buildCardData: () => ({}), latestVerdict: () => null });
    for (const [command, text] of failures) {
      Object.assign(page.bridge.handlers, {
        clip_write: () => null,
        clip_root: () => '/home/u/clip',
        report_render: () => '{"t":"done","result":{"out":"/home/u/clip/r.png"}}',
        [command]: () => Promise.reject(text),
      });
      const root = showReportDocument('### 一句话结论\n好', null).root;
      root.querySelector('.rd-bar .rd-btn').click();
      const alert = page.document.getElementById('alertBox');
      await until(() => alert.classList.contains('err'), 'the failure notice');
      assert.equal(alert.textContent, '磁盘空间满了，文件没能写下。请清理出一些空间后再试。', text);
      alert.className = 'alert';
    }
  } finally {
    setReportActionHooks(saved);
  }
});

// The flows' own sentences reach the user as they are; every other failure is worded by the rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { humanError, ownSentence, DEFAULT_FALLBACK, HUMAN_ERROR_RULES } from '../../../web/core/errors.js';
import { modelErrorText } from '../../../web/review/gateway.js';
import { checkCaptureText } from '../../../web/review/evidence.js';
import { BACKEND_TIMEOUT_TEXT } from '../../../web/pipeline/capture.js';

const MISMATCH = '场次对不上：你要看 7403118，页面实际是 7401403（开播 2026-09-01 20:00:00）。没有生成报告——请在选场卡重选，或确认页面场次后再试。';
const UNVERIFIED = '这次没能核对场次（页面没给出场次标识），没有生成报告——请再试一次；反复出现就用「粘贴字幕」兜底。';

test('humanError passes the flows own sentences on unchanged', () => {
  const own = [
    MISMATCH,
    UNVERIFIED,
    BACKEND_TIMEOUT_TEXT,
    checkCaptureText('', 'transcript'),
    checkCaptureText('短', 'backend'),
    checkCaptureText('成交 0 观看 0 点击 0 ' + '。'.repeat(100), 'backend'),
    checkCaptureText('登录 扫码 密码 验证码 首页 '.repeat(6), 'transcript'),
  ];
  for (const sentence of own) {
    assert.equal(typeof sentence, 'string');
    assert.equal(humanError(ownSentence(sentence), '拉字幕没成功。'), sentence);
  }
});

test('humanError words every other failure by its rules', () => {
  const cases = [
    ['本机助手：not_logged_in', '还没登录。请先在弹出的页面里登录抖音/罗盘，登录完再试一次。'],
    [new Error('timeout'), '拉取超时了。多半是还没登录，或页面卡住。请先登录，再试一次。'],
    ['HTTP 403', '登录没成功，请检查手机号和密码。'],
    // the service failing is not the user's password, whatever its body says
    ['登录失败 (HTTP 500 Internal Server Error): {"detail":"密码服务不可用"}', '服务器出错了（HTTP 500 Internal Server Error），请稍后再试。'],
    ['上报失败 (HTTP 504 Gateway Timeout): upstream timed out', '服务器出错了（HTTP 504 Gateway Timeout），请稍后再试。'],
    ['登录失败 (HTTP 401 Unauthorized): {"detail":"bad"}', '登录没成功，请检查手机号和密码。'],
    // a full disk, as the desktop layer (Linux, Windows) and the scripts word it
    ['写文件失败: No space left on device (os error 28)', '磁盘空间满了，文件没能写下。请清理出一些空间后再试。'],
    ['写文件失败: There is not enough space on the disk. (os error 112)', '磁盘空间满了，文件没能写下。请清理出一些空间后再试。'],
    ['写分享图失败: [Errno 28] No space left on device', '磁盘空间满了，文件没能写下。请清理出一些空间后再试。'],
    // numbers that merely contain those codes are neither
    ['场次 7403118 的 os error 280，HTTP 5000', DEFAULT_FALLBACK],
    // the same words without being a flow's own sentence are matched as before
    [new Error(MISMATCH), DEFAULT_FALLBACK],
    [ownSentence(''), DEFAULT_FALLBACK],
    [null, DEFAULT_FALLBACK],
  ];
  for (const [failure, sentence] of cases) assert.equal(humanError(failure), sentence, String(failure));
});

// The labels of the page's controls: the buttons of the page's markup and the labels the modules
// give the buttons they make.
function controlLabels() {
  const root = new URL('../../../web/', import.meta.url);
  const labels = new Set();
  const html = readFileSync(new URL('index.html', root), 'utf8');
  for (const m of html.matchAll(/<button\b[^>]*>([^<]+)<\/button>/g)) labels.add(m[1].trim());
  for (const file of readdirSync(root, { recursive: true })) {
    if (!String(file).endsWith('.js')) continue;
    const code = readFileSync(new URL(String(file), root), 'utf8');
    for (const m of code.matchAll(/(?:button\(doc, '|fullWidthButton\('|label: '|textContent = ')([^'「」]{1,12})'/g)) labels.add(m[1]);
  }
  return labels;
}

test('the failure sentences name only controls the page has', () => {
  const labels = controlLabels();
  assert.ok(labels.has('看看我最近的直播') && labels.has('再试一次') && labels.has('拉取后台数据'));
  const sentences = [
    ...HUMAN_ERROR_RULES.map((r) => (typeof r.text === 'function' ? r.text('HTTP 500 Internal Server Error') : r.text)),
    BACKEND_TIMEOUT_TEXT,
    modelErrorText('接口 600 秒都没返回。这场内容可能太长或模型在深度思考'),
    checkCaptureText('成交 0 观看 0 点击 0 ' + '。'.repeat(100), 'backend'),
    checkCaptureText('登录 扫码 密码 验证码 首页 '.repeat(6), 'transcript'),
  ];
  for (const sentence of sentences) {
    assert.doesNotMatch(sentence, /点重试/, sentence);
    for (const m of sentence.matchAll(/点[^「」。；]{0,6}「([^」]+)」/g)) assert.ok(labels.has(m[1]), `${sentence}: no control 「${m[1]}」`);
  }
});

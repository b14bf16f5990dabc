// Reviews saved before a restart, for the page tests: the run records of the native side as a fake
// disk that the page writes through its commands while it really reviews (one-click, fake model),
// and the page opened again over that disk with what its local storage kept.
import { openPage, flush, until as waitFor } from './page.mjs';
import { runDisk } from './run_disk.mjs';
import { setSecret } from '../../../web/core/secrets.js';
import { activeWork } from '../../../web/core/work.js';
import { pageState } from '../../../web/core/page_state.js';
import { broadcastOf } from '../../../web/core/broadcast.js';
import { provide } from '../../../web/app/features.js';
import { mountApp } from '../../../web/app/mount.js';
import { loadModelSettings, resetGateway } from '../../../web/review/gateway.js';
import { VERIFY_PROMPT, SCORE_PROMPT } from '../../../web/review/prompts.js';
import { loadRecordLists } from '../../../web/history/store.js';
import { installHistoryList, resetHistoryList, renderHistoryList, clearCurrentHistory } from '../../../web/history/list.js';
import { resetReview } from '../../../web/run/review.js';
import { resetRetry } from '../../../web/run/verdict.js';
import { resetSteps } from '../../../web/pipeline/steps.js';
import { oneClickReplay, pickSession } from '../../../web/pipeline/replay.js';
import { analyze } from '../../../web/composer/send.js';
import { checkUnfinishedRun } from '../../../web/resume/resume.js';
import '../../../web/run/index.js';
import '../../../web/resume/index.js';

// Everything a page kept in its local storage, to open the next page life with.
export function storedOf(window) {
  const out = {};
  for (let i = 0; i < window.localStorage.length; i++) {
    const key = window.localStorage.key(i);
    out[key] = window.localStorage.getItem(key);
  }
  return out;
}

export { runDisk };

// --- the page over such a disk ---

// Two broadcasts reviewed one after the other. A: 10-19 at 岩序旗舰店 with anchor 阿舟, its
// back-end figures loaded, and a verification that gives no conclusion (the run stays open). B: a
// long text of another day and anchor, verified PASS.
export const TRANSCRIPT_A = '2026年10月19日 岩序旗舰店 主播阿舟 开场先讲价格锚点，冲锋衣今天到手价三百九十九，比上一场便宜五十，讲了三遍。';
export const BACKEND_A =
  '2026-10-19 罗盘直播复盘 GMV：98765 观看人数：4.2万 转化率：3.1% 成交 2345 单 平均停留 61 秒 新增粉丝 321 人 退款率：1.2% 点击率：5.6% 客单价：¥129';
export const RECORD_A = { room_id: '7301', start_time: '2026-10-19 19:00:00', end_time: '', title: '' };
export const REPORT_A = [
  '### 一句话结论',
  '开场讲价让留人变好，GMV 98765。',
  '### 三判断',
  '- 转化率 3.1% 偏低，福袋后掉人',
  '- 观看人数 4.2万，开场三十秒报到手价',
  '### 行动项',
  '- 【负责人：运营】上架新款；验证：次日看点击率',
  '### 合规红线',
  '- 未发现',
  '### 缺口',
  '- 没有退款明细，也没有分时段的在线曲线，福袋前后掉人多少只能从评论节奏推断；下一场请把罗盘的分钟级在线人数一起导出，方便核对开场讲价和福袋两个时间点的留人效果。',
].join('\n');
export const TRANSCRIPT_B = '2026年11月02日 小岩专卖店 主播小岩 ' + '今天的福袋每十分钟一轮，大家点点关注，库存不多了。'.repeat(1500);
export const REPORT_B = ['### 一句话结论', '福袋太密，讲品太少。', '### 三判断', '- 讲品时间不到一半'].join('\n');

// Opens a page life over the disk with what local storage kept; the model answers the report with
// `replies.report(user)` and the verification with `replies.verify`.
export async function openApp({ disk, stored = {}, handlers = {}, replies }) {
  const page = openPage({
    stored,
    handlers: {
      ...disk.handlers,
      stop_capture: () => null,
      clip_write: () => null,
      clip_root: () => '/data/clip',
      report_render: ({ args }) => JSON.stringify({ t: 'done', result: { out: args.at(-1) } }),
      ...handlers,
    },
  });
  resetGateway();
  resetReview();
  resetRetry();
  resetSteps();
  resetHistoryList();
  loadRecordLists();
  installHistoryList();
  await setSecret('apiKey', 'sk-own');
  loadModelSettings();
  const handler = async (args) => {
    if (args.system.startsWith(VERIFY_PROMPT)) return replies.verify;
    if (args.system.startsWith(SCORE_PROMPT)) return '人话: 8/50（黑话 1 · 句长 2 · 不直接 2 · 冗余 2 · AI味 1）';
    return replies.report(args.user);
  };
  page.bridge.handlers.llm_chat_stream = handler;
  page.bridge.handlers.llm_chat = handler;
  provide({ analyze, oneClickReplay, pickSession, clearCurrentHistory, renderHistoryList, checkUnfinishedRun });
  mountApp();
  return page;
}

// Waits until cond() holds (the page's wait: a condition, failing when it is never seen); answers
// true.
export async function until(cond, what) {
  await waitFor(cond, what);
  return true;
}

// The one-click review of the text in the box, through the home chip, until no work runs.
export async function oneClick(page, text) {
  const $ = (id) => page.document.getElementById(id);
  $('fTranscript').value = text;
  $('chipReplay').click();
  await flush();
  await until(() => !activeWork() && $('btnAnalyze').title !== '复盘中…');
  await flush();
}

// The first page life: A is reviewed with its figures (no conclusion), then, unless `onlyA`, B
// (PASS), whose run supersedes A's.
export async function reviewTwoBroadcasts(disk, { onlyA = false } = {}) {
  const replies = { report: (user) => (user.includes('主播阿舟') ? REPORT_A : REPORT_B), verify: '这份报告我看不出结论。' };
  const page = await openApp({ disk, replies });
  pageState.setSessionMeta({ ...RECORD_A });
  pageState.setBackendText(BACKEND_A, broadcastOf({ roomId: RECORD_A.room_id, startTime: RECORD_A.start_time }));
  await oneClick(page, TRANSCRIPT_A);
  if (onlyA) return { page, replies };
  pageState.setSessionMeta(null);
  pageState.setBackendText('');
  replies.verify = 'Verdict: PASS\n站得住。';
  await oneClick(page, TRANSCRIPT_B);
  return { page, replies };
}

// The nightly review's rules, as pure functions: when a tick runs the review, one run from the
// latest transcript to the pushed message, the loose readers of a verification reply and of a
// report's action items, and the texts the user sees (incident sentences, the group message).
// No DOM and no bridge here: the scheduler (scheduler.js) hands in every operation.
import { conclusionLine, headingOnlyName, sectionSpan, actionItems, isRuleLine, reportText } from '../report/parse.js';
import { detectSessionMeta, isCalendarDay } from '../core/session_meta.js';
import { broadcastAnchor } from '../core/broadcast.js';

// --- dates and times, local to the page ---

const pad2 = (n) => String(n).padStart(2, '0');

// "YYYY-MM-DD" of the local calendar day.
export function localDate(date) {
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

// "HH:MM" of the local clock.
export function localTime(date) {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

const HHMM = /^\d{2}:\d{2}$/;
const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

// Whether a text is a "YYYY-MM-DD" of a day that exists.
export function isValidDate(text) {
  const m = typeof text === 'string' ? DATE.exec(text) : null;
  return !!m && isCalendarDay(m[1], m[2], m[3]);
}

const minutesOf = (hhmm) => Number(hhmm.slice(0, 2)) * 60 + Number(hhmm.slice(3, 5));

export const TICK_REASONS = Object.freeze({
  disabled: '定时未启用',
  unconfirmed: '定时还没经人工确认，不会自动执行',
  badTime: '定时时刻没配置对',
  fire: '到点了，今天还没跑，开始晚间复盘',
  catchup: '错过昨晚跑点（12 小时内），启动补跑',
  ranToday: '今天已经跑过，不重复跑',
  windowPassed: '补跑窗口已过（跑点后 12 小时），等今晚到点再跑',
});

// Why the schedule alone rules every run out, or "" when it does not.
export function scheduleBlock(schedule) {
  const s = schedule ?? {};
  if (s.enabled !== true) return TICK_REASONS.disabled;
  if (s.confirmGate !== true) return TICK_REASONS.unconfirmed;
  if (typeof s.time !== 'string' || !HHMM.test(s.time)) return TICK_REASONS.badTime;
  return '';
}

// The local day before the day of `now`.
const dayBefore = (now) => localDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));

// Whether this tick runs the review: {fire, catchup, reason}. `now` is a Date (local clock),
// `lastRunDate` the state's last_run.date ("" when absent): the day of the broadcasts the last
// counted run was for. A catch-up makes up for yesterday's run, so only a missed one is caught up.
export function decideNightlyTick(now, schedule, lastRunDate) {
  const block = scheduleBlock(schedule);
  if (block) return { fire: false, catchup: false, reason: block };
  const time = schedule.time;
  const today = localDate(now);
  const nowHm = localTime(now);
  const last = typeof lastRunDate === 'string' ? lastRunDate : '';
  let hoursSince = (minutesOf(nowHm) - minutesOf(time)) / 60;
  if (hoursSince < 0) hoursSince += 24;
  // A last date in the future or not a date at all blocks both ways.
  const lastAllows = (last === '' || isValidDate(last)) && last !== today && !(last > today);
  const yesterday = dayBefore(now);
  const dueToday = HHMM.test(nowHm) && lastAllows && nowHm >= time;
  const catchup = !dueToday && isValidDate(today) && lastAllows && last < yesterday && hoursSince >= 0 && hoursSince <= 12;
  if (dueToday) return { fire: true, catchup: false, reason: TICK_REASONS.fire };
  if (catchup) return { fire: false, catchup: true, reason: TICK_REASONS.catchup };
  // Before the run time it is "not yet", unless yesterday's run was missed and its catch-up window
  // has closed (the morning after a missed evening, past 12 hours).
  const missedYesterday = lastAllows && last !== '' && last < yesterday;
  let reason;
  if (nowHm < time && !(missedYesterday && hoursSince > 12)) reason = `还没到跑点（${time}）`;
  else if (last === today) reason = TICK_REASONS.ranToday;
  else reason = TICK_REASONS.windowPassed;
  return { fire: false, catchup: false, reason };
}

// --- texts ---

// Blanks within a line (a verdict and its word never span lines).
const B = '[^\\S\\r\\n]*';
const PLAIN_RULES = [
  [/falsify/gi, '独立复核'],
  [new RegExp(`must${B}fix`, 'gi'), '待修项'],
  [/\bblock\b/gi, '硬伤'],
  [/\bpass\b/gi, '通过'],
  [new RegExp(`verdict${B}[:：]?${B}`, 'gi'), ''],
];

// The verification's English words in plain Chinese, so the group never reads "PASS" or "BLOCK".
export function plainVerdictWords(text) {
  let out = typeof text === 'string' ? text : String(text ?? '');
  for (const [re, to] of PLAIN_RULES) out = out.replace(re, to);
  return out;
}

// The first `limit` characters, a line break and a note, when the text is longer.
export function clipWithNote(text, limit) {
  const chars = Array.from(typeof text === 'string' ? text : String(text ?? ''));
  if (chars.length <= limit) return chars.join('');
  return chars.slice(0, limit).join('') + '\n…（后文略）';
}

export const INCIDENTS = Object.freeze({
  auth_expired: ['后台登录已过期，今晚没抓到新数据', '。怎么修：打开岚舟QZ重新登录抖音账号，今晚可手动点一次复盘，明天会自动恢复。'],
  no_new_session: ['今天没有新的直播场次，晚上不用复盘', '。怎么修：不用修，后面有新场次的晚上，到点会自动生成并推送。'],
  no_webhook: ['还没有配置飞书推送地址，报告做完了但没发出去', '。怎么修：到设置里把飞书群机器人的 Webhook 地址粘进去保存，再到复盘历史里手动重推一次。'],
  llm_failed: ['生成复盘报告时模型接口出错了', '。怎么修：到设置里检查模型地址和密钥是否有效，恢复后明晚会自动补跑。'],
  push_failed: ['报告生成好了，但推送飞书失败', '。怎么修：检查飞书机器人是否还在群里、Webhook 是否被换过，修好后到复盘历史里手动重推。'],
  falsify_failed: [
    '报告能生成，但独立复核这一步没跑成，按纪律这份报告不推送（先当草稿）',
    '。怎么修：多为模型接口临时抽风，重试一次通常就好；连续失败请检查模型地址和密钥。',
  ],
  fetch_failed: ['取最近一场直播数据失败了', '。怎么修：打开抖音复盘页确认登录正常，再试一次；明晚到点会自动再跑。'],
  // the saved reviews the run looks its evening up in could not be read: the evening stays open
  lookup_failed: [
    '取最近一场直播数据失败了',
    '。怎么修：先不用管：客户端开着时会接着试，复盘过的场次记录一能读出来，就自动补跑这一晚并推送，直到跑点后 12 小时的补跑窗口结束；一直读不出来，请检查数据目录能否读取。',
  ],
});
const OTHER_INCIDENT = ['晚间复盘出了点问题', '。怎么修：打开岚舟QZ查看事件日志定位，或直接手动跑一次复盘。'];

// What a latest-transcript look-up throws when the saved reviews it looks in cannot be read: its
// incident is lookup_failed, not the fetch_failed of a broadcast's data that could not be read.
export function lookupFailure(detail) {
  return Object.assign(new Error(detail), { incident: 'lookup_failed' });
}

// The user's sentence for an incident: what happened, the detail in brackets, how to fix it.
export function incidentText(kind, detail) {
  const [clause, remedy] = Object.hasOwn(INCIDENTS, kind) ? INCIDENTS[kind] : OTHER_INCIDENT;
  const d = typeof detail === 'string' ? detail.trim() : detail === null || detail === undefined ? '' : String(detail).trim();
  return clause + (d ? `（${d}）` : '') + remedy;
}

// A catch-up that found no reviewed broadcast of the day it makes up for names that day (`now`
// tells "今天" from "昨天"): the no_new_session sentence would read as if tonight's run were off.
export function missedEveningText(day, now) {
  const at = now instanceof Date ? now : new Date(now ?? Date.now());
  const which = day === localDate(at) ? '今天' : day === dayBefore(at) ? '昨天' : '';
  const named = which ? `${which}（${day}）` : day;
  return `补跑的是${named}的跑点，但没找到这一天复盘过的直播场次，这次没有推送。怎么修：跑点后 12 小时内在客户端复盘这一天的直播，会自动补跑并推送；这一天没有直播就不用管。`;
}

export const VERDICT_TEXTS = Object.freeze({
  PASS: '复核通过，可以按这份报告执行',
  DEBT: '复核通过，但留了几处小尾巴',
  BLOCK: '复核发现硬伤，先别照着执行',
  未完成: '复核没跑成，这份先当草稿看，别直接执行',
});
const SHORT_VERDICTS = { PASS: '通过', DEBT: '通过，有小尾巴', BLOCK: '发现硬伤，先别照着执行' };

// The verdict in a few words for the page's notice.
export function shortVerdict(tag) {
  return Object.hasOwn(SHORT_VERDICTS, tag) ? SHORT_VERDICTS[tag] : '未完成';
}

// --- loose readers ---

const VERDICT_LOOSE = new RegExp(`verdict${B}[:：]?${B}(pass|debt|block)`, 'i');

// The verification's tag from anywhere in its reply: "PASS", "DEBT", "BLOCK" or "未完成".
export function readVerdictLoose(reply) {
  const text = typeof reply === 'string' ? reply : '';
  if (!text.trim()) return '未完成';
  const m = VERDICT_LOOSE.exec(text);
  return m ? m[1].toUpperCase() : '未完成';
}

const ITEM_START_WORD = /行动项|下一步|待办/;
const ITEM_START_SHAPE = /^[#\s>*-]|[：:]/;
const ITEM_STOP = /^#{1,3}\s/;
const ITEM_LINE = /^\s*(?:[-*]|\d+[.、)]?)\s+(.{4,})$/u;
const OWNER_MARK = /【负责人：([^】]*)】/;
const CHECK_TAIL = /；\s*验证：([\s\S]*)$/;
const MAX_LOOSE_ITEMS = 5;

// {what, owner, verify} of one item text.
function looseItem(text) {
  const what = text.split('**').join('').trim();
  const owner = OWNER_MARK.exec(what);
  const check = CHECK_TAIL.exec(what);
  return { what, owner: owner ? owner[1].trim() : '', verify: check ? check[1].trim() : '' };
}

// The items among `lines`, up to a heading (also a bold or bare line that only names one of the
// report's sections, "**缺口**") or the fifth item.
function itemsFrom(lines) {
  const items = [];
  for (const line of lines) {
    if (ITEM_STOP.test(line) || headingOnlyName(line) || items.length >= MAX_LOOSE_ITEMS) break;
    const m = isRuleLine(line) ? null : ITEM_LINE.exec(line);
    if (m) items.push(looseItem(m[1]));
  }
  return items;
}

// Up to five items below the first line that announces action items (行动项, 下一步, 待办).
export function readActionItemsLoose(report) {
  const lines = reportText(report).split('\n');
  const start = lines.findIndex((l) => ITEM_START_WORD.test(l) && ITEM_START_SHAPE.test(l));
  return start < 0 ? [] : itemsFrom(lines.slice(start + 1));
}

// The report's action items for the message: those the view and the action ledger read from its
// action section, at whatever heading level, when it has one (a report that checks last time's
// items puts "上场行动项核验" first, which the loose rule alone would pick), else the loose rule's.
export function reportActionItems(report) {
  if (!sectionSpan(report, '行动项')) return readActionItemsLoose(report);
  return actionItems(report).map(({ content, owner, verify }) => ({ what: content, owner, verify }));
}

// --- the message ---

const LEAD_MARKS = /^[#>\-*\s\d.、（(]+/;
const RULE_ONLY = /^[-=—_\s]*$/;
const NO_CONCLUSION = '（报告没有给出结论，见正文）';

// The first line of a report without a conclusion that states something, a heading with words
// included: a line that only names one of the report's sections ("**三判断**", "## 三判断") is
// none; bold marks go.
function firstStatement(report) {
  for (const line of report.split('\n')) {
    if (headingOnlyName(line)) continue;
    const text = plainVerdictWords(line.split('**').join('')).replace(LEAD_MARKS, '').trim();
    if (text && !RULE_ONLY.test(text)) return text;
  }
  return '';
}

function conclusionOf(report, sessionMeta) {
  const own = typeof sessionMeta?.oneLiner === 'string' ? sessionMeta.oneLiner.trim() : '';
  if (own) return own;
  // The report's one-line conclusion as the view's head and the memory read it, without bold
  // marks; else, for a report with no conclusion section, its first line that states something. A
  // conclusion section that states nothing gives no conclusion.
  const stated = plainVerdictWords(conclusionLine(report)).trim() || (sectionSpan(report, '一句话结论') ? '' : firstStatement(report));
  return stated ? clipWithNote(stated, 80) : NO_CONCLUSION;
}

const textOf = (v) => (typeof v === 'string' ? v : '');

// The owner, the check and the bare action of one item, with the fallbacks the group reads.
function itemParts(item) {
  const source = typeof item === 'string' ? { what: item } : item && typeof item === 'object' ? item : {};
  const what = textOf(source.what) || textOf(source.text) || textOf(source.content);
  const markOwner = OWNER_MARK.exec(what);
  const tail = CHECK_TAIL.exec(what);
  const owner = textOf(source.owner).trim() || (markOwner ? markOwner[1].trim() : '') || '负责人待定';
  const check = textOf(source.verify).trim() || (tail ? tail[1].trim() : '') || '做完对照报告正文核对';
  let action = what;
  if (tail) action = action.slice(0, tail.index);
  action = action.replace(OWNER_MARK, '').trim() || '（见报告正文）';
  return { action, owner, check };
}

// The plain-text message pushed to the group.
export function buildNightlyMessage({ report, actions, verdict, sessionMeta } = {}) {
  const meta = sessionMeta && typeof sessionMeta === 'object' ? sessionMeta : {};
  const body = reportText(report);
  const date = textOf(meta.date).trim();
  const lines = [`【晚间复盘${date ? ' ' + date : ''}】${conclusionOf(body, meta)}`];
  const where = [textOf(meta.anchor).trim(), textOf(meta.store).trim()].filter(Boolean);
  if (where.length) lines.push('场次：' + where.join(' / '));
  const items = Array.isArray(actions) ? actions.slice(0, 8) : [];
  if (items.length) {
    lines.push('', '要做的事：');
    items.forEach((item, i) => {
      const { action, owner, check } = itemParts(item);
      lines.push(`${i + 1}. ${action}`, `   负责人：${owner} ｜ 怎么算做好：${check}`);
    });
  }
  const plainReport = plainVerdictWords(body).trim();
  if (plainReport) lines.push('', '—— 报告正文 ——', clipWithNote(plainReport, 3000));
  const tag = Object.hasOwn(VERDICT_TEXTS, verdict?.tag) ? verdict.tag : '未完成';
  lines.push('', '—— 复核结论：' + VERDICT_TEXTS[tag]);
  const note = plainVerdictWords(textOf(verdict?.text)).trim();
  if (tag === '未完成' && note) lines.push('备注：' + clipWithNote(note, 160));
  return plainVerdictWords(lines.join('\n'));
}

// --- one run ---

// The message's broadcast header, all of it from the record the run picked: its day; its anchor as
// every use reads a broadcast's (the broadcast record's member, else the one the run's transcript
// names, else the one the record's title names); the shop the record names (as a member, else in
// its title). Nothing comes from other texts the page holds, which may belong to another broadcast.
export function broadcastHeader(record) {
  const meta = record?.sessionMeta && typeof record.sessionMeta === 'object' ? record.sessionMeta : {};
  const found = detectSessionMeta(textOf(meta.title));
  return {
    ...meta,
    date: textOf(record?.date).trim() || textOf(meta.date).trim(),
    anchor: broadcastAnchor({ anchor: textOf(meta.anchor), title: textOf(meta.title) }, textOf(record?.transcript)),
    store: textOf(meta.store).trim() || found.store,
  };
}

// What the scheduler's deliver operation throws when no webhook address is set.
export const NO_WEBHOOK_ERROR = 'no_webhook_configured';

const messageOf = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e ?? ''));

// The day whose broadcast a run reviews: today's for the evening's own run, and for a catch-up
// the day of the run time it makes up for (yesterday's before today's run time has come).
export function nightlyRunDay(now, schedule, { catchup = false } = {}) {
  const time = typeof schedule?.time === 'string' && HHMM.test(schedule.time) ? schedule.time : '';
  return catchup && time && localTime(now) < time ? dayBefore(now) : localDate(now);
}

// Whether a latest-transcript record is a reviewed broadcast of `day`, which a run reviews.
export function isReviewOf(record, day) {
  return record !== null && typeof record === 'object' && textOf(record.transcript).trim() !== '' && record.date === day;
}

// One nightly run: the latest transcript of `day` (the local day of `now` when not given), the
// report, its verification and the push. Answers {status: "delivered" | "skipped" | "failed",
// reason, verdictTag}; never throws. A `catchup` run that finds nothing to review says which day
// it was for.
export async function runNightlyReview({ getLatestTranscript, buildEvidence, llmReview, llmFalsify, deliver, logEvent, now, day, catchup = false } = {}) {
  const at = now instanceof Date ? now : new Date(now ?? Date.now());
  const wanted = isValidDate(day) ? day : localDate(at);
  const log = (type, fields) => {
    try {
      const r = logEvent?.(type, fields);
      if (r && typeof r.catch === 'function') r.catch(() => {});
    } catch {
      // logging never stops a run
    }
  };
  const fail = (kind, detail, verdictTag = null) => {
    const d = detail === undefined || detail === null ? '' : String(detail);
    log('nightly_incident', { kind, detail: d, status: 'failed' });
    return { status: 'failed', reason: incidentText(kind, d), verdictTag };
  };

  log('nightly_start', { ts: at.toISOString() });
  let latest = null;
  try {
    latest = typeof getLatestTranscript === 'function' ? await getLatestTranscript() : null;
  } catch (e) {
    return fail(e?.incident === 'lookup_failed' ? 'lookup_failed' : 'fetch_failed', messageOf(e));
  }
  const record = latest && typeof latest === 'object' ? latest : null;
  if (!isReviewOf(record, wanted)) {
    log('nightly_skipped', { today: wanted, sessionDate: record ? (record.date ?? null) : null });
    const reason = catchup ? missedEveningText(wanted, at) : incidentText('no_new_session', '');
    return { status: 'skipped', reason, verdictTag: null };
  }

  let evidence;
  try {
    evidence = await buildEvidence(record);
  } catch (e) {
    return fail('fetch_failed', messageOf(e));
  }
  evidence = textOf(evidence);
  log('nightly_evidence_ready', { len: evidence.length });

  let report;
  try {
    report = await llmReview(evidence);
  } catch (e) {
    return fail('llm_failed', messageOf(e));
  }
  report = textOf(report);
  if (!report.trim()) return fail('llm_failed', '模型返回了空报告');
  log('nightly_report_done', { len: report.length });

  let verification;
  try {
    verification = textOf(await llmFalsify(evidence, report));
  } catch (e) {
    log('nightly_verdict_failed', { error: messageOf(e) });
    return fail('falsify_failed', messageOf(e), '未完成');
  }
  const tag = readVerdictLoose(verification);
  if (tag === '未完成') {
    const detail = '复核返回里没有可识别的结论';
    log('nightly_verdict_failed', { error: detail });
    return fail('falsify_failed', detail, '未完成');
  }
  log('nightly_verdict', { tag });

  const actions = Array.isArray(record.actions) && record.actions.length ? record.actions : reportActionItems(report);
  const message = buildNightlyMessage({ report, actions, verdict: { tag, text: verification }, sessionMeta: broadcastHeader(record) });
  if (typeof deliver !== 'function') return fail('no_webhook', '', tag);
  try {
    await deliver(message);
  } catch (e) {
    const detail = messageOf(e);
    // No address set: say so, not that the push itself failed.
    if (detail === NO_WEBHOOK_ERROR) return fail('no_webhook', '', tag);
    return fail('push_failed', detail, tag);
  }
  log('nightly_delivered', { verdictTag: tag });
  return { status: 'delivered', reason: '', verdictTag: tag };
}

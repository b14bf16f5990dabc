// Competitor monitoring: search a competitor's live rooms in a competitor capture window, sample
// one room's viewer and like figures until the user stops, then write the samples into the input
// box as a review text. The samples stay in this page only.
import { invoke } from '../bridge.js';
import { byId, el } from '../core/dom.js';
import { setNote, showAlert } from '../core/notice.js';
import { openModal, closeModal } from '../core/modal.js';
import { updateInputState, startsWork } from '../core/input.js';
import { humanError } from '../core/errors.js';
import { beginWork, BUSY_TEXT, WORK_KINDS } from '../core/work.js';
import { addPipelineStyle } from './style.js';

export const SEARCH_URL = 'https://www.douyin.com/search/';
export const LIVE_ROOM_HOST = 'live.douyin.com';
export const INTERVAL_SECS = 15;
export const SEARCH_WAIT_MS = 45000;
export const SEARCH_POLL_MS = 1500;
export const SAMPLE_POLL_MS = 5000;
export const MAX_ROOM_BUTTONS = 8;
export const NO_SAMPLES_TEXT = '没采到样本（直播间可能已下播或页面被关）。';

// The one monitor of the page. While a room is sampled, `work` is the page's running-work handle
// of the sampling (it carries the room); `session` tells a poll's answer which sampling it
// belongs to, so samples that come back after a stop or for another room are dropped.
const monitor = { work: null, timer: null, host: '', url: '', roomId: '', buffer: [], session: 0, polls: new Set() };
let searching = false;

const textOf = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const figure = (v) => (v === null || v === undefined || v === '' ? '-' : String(v));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const MONITORING_TEXT = '监控中…想让报告更准就多录一会儿（建议 ≥5 分钟），录完点「停止并出报告」。';
export const STOP_CHIP_LABEL = '停止竞品监控';

// The native side's sentence when the competitor window ended on its own (the seller closed it, or
// its page could not load), as a whole sentence.
const sentenceOf = (text) => (/[。！？.!?]$/.test(text) ? text : `${text}。`);
const windowEnd = (value) => (value && typeof value === 'object' && typeof value.captureEnded === 'string' ? value.captureEnded : '');

// A search whose window ended before it found rooms.
export function searchEndedText(name, ended) {
  return `搜索「${name}」没有完成：${sentenceOf(ended)}`;
}

// A sampling whose window ended: what the box got, if anything.
export function samplingEndedText(host, ended, count) {
  const head = `竞品「${host || '竞品'}」的监控已结束：${sentenceOf(ended)}`;
  return count ? `${head}${count} 个样本已进输入框，点「发送」出报告。` : `${head}没采到样本。`;
}

// What refuses other work while a room is sampled: what runs and how to stop it.
export function samplingBusyText(host) {
  return `正在监控竞品「${host || '竞品'}」的直播间，先停下再做别的：点输入框上方的「${STOP_CHIP_LABEL}」（或在监控窗口点「停止并出报告」）。`;
}

// The composer's chip that stops the sampling, shown while a room is sampled (the dialog may be
// closed meanwhile).
function showStopChip() {
  if (byId('compStopChip')) return;
  const tools = document.querySelector('.composer-tools');
  if (!tools) return;
  const chip = el('button', 'chip comp-stop');
  chip.id = 'compStopChip';
  chip.type = 'button';
  chip.textContent = STOP_CHIP_LABEL;
  chip.title = '停止采样，把样本写进输入框';
  chip.addEventListener('click', () => stopCompetitorMonitor());
  const spacer = tools.querySelector('.spacer');
  if (spacer) tools.insertBefore(chip, spacer);
  else tools.appendChild(chip);
}

function hideStopChip() {
  byId('compStopChip')?.remove();
}

// The search page for a name; the name enters the address only as an encoded path segment.
export function searchPageUrl(name) {
  const url = new URL(SEARCH_URL + encodeURIComponent(name));
  url.searchParams.set('type', 'live');
  return url.toString();
}

export function liveRoomUrl(roomId) {
  return `https://${LIVE_ROOM_HOST}/${encodeURIComponent(roomId)}`;
}

// The room id of a found link: the leading digits of its path on the live-room host, else "".
export function roomIdOf(href) {
  let url;
  try {
    url = new URL(textOf(href));
  } catch {
    return '';
  }
  if (url.hostname !== LIVE_ROOM_HOST || (url.protocol !== 'https:' && url.protocol !== 'http:')) return '';
  const m = /^\/(\d+)/.exec(url.pathname);
  return m ? m[1] : '';
}

async function closeWindow() {
  try {
    await invoke('close_competitor_capture');
  } catch {
    // already closed
  }
}

const isSampling = () => monitor.work !== null;

function newestStatus() {
  const last = monitor.buffer[monitor.buffer.length - 1] ?? {};
  return `监控中 · 已采 ${monitor.buffer.length} 个样本 · 最新在线 ${figure(last.viewers)} 点赞 ${figure(last.likes)}`;
}

// The dialog as the running sampling shows it: the stop button and where the sampling stands.
function showSampling() {
  byId('compResults')?.classList.add('hidden');
  byId('btnCompStop')?.classList.remove('hidden');
  setNote(byId('compStat'), monitor.buffer.length ? newestStatus() : MONITORING_TEXT);
}

// A search that is running refuses another one with the busy sentence; the name field keeps the
// name of the running search (a name given while it runs never enters it).
function refusedWhileSearching() {
  if (!searching) return false;
  showAlert(BUSY_TEXT, 'err');
  return true;
}

// Opens the dialog; with a name, searches at once, else the name field takes the focus. While a
// room is sampled the dialog comes back as that sampling (stop button shown), whatever the name;
// while a search runs, a name is refused and the dialog shows that search.
export function openCompetitorMonitor(name) {
  addPipelineStyle();
  openModal('mdlCompetitor');
  if (isSampling()) {
    if (monitor.timer !== null) showSampling();
    return Promise.resolve();
  }
  byId('btnCompStop')?.classList.add('hidden');
  const kw = byId('compKw');
  const given = textOf(name).trim();
  if (given && refusedWhileSearching()) return Promise.resolve();
  if (given) {
    if (kw) kw.value = given;
    return searchCompetitor();
  }
  kw?.focus();
  return Promise.resolve();
}

// Searches the name in compKw and lists the live rooms found (up to 45 s). No search while a room
// is sampled: the search would open the competitor window over the sampled room.
export async function searchCompetitor() {
  const stat = byId('compStat');
  if (isSampling()) {
    setNote(stat, BUSY_TEXT, 'err');
    return;
  }
  const name = (byId('compKw')?.value ?? '').trim();
  if (!name) {
    setNote(stat, '先输入竞品名', 'err');
    return;
  }
  if (refusedWhileSearching()) return;
  searching = true;
  addPipelineStyle();
  setNote(stat, `正在打开抖音搜索「${name}」…`);
  const results = byId('compResults');
  if (results) {
    results.classList.add('hidden');
    results.replaceChildren();
  }
  try {
    await invoke('start_competitor_capture', { mode: 'search', url: searchPageUrl(name), intervalSecs: INTERVAL_SECS });
    const end = Date.now() + SEARCH_WAIT_MS;
    while (Date.now() < end) {
      await sleep(SEARCH_POLL_MS);
      const value = await invoke('get_capture', { kind: 'competitor_rooms' });
      // the window was closed, or its page did not load: no rooms will come
      const ended = windowEnd(value);
      if (ended) {
        setNote(stat, searchEndedText(name, ended), 'err');
        await closeWindow();
        return;
      }
      const rooms = Array.isArray(value?.rooms) ? value.rooms : [];
      if (rooms.length) {
        showCompetitorRooms(rooms);
        setNote(stat, `搜到 ${rooms.length} 个直播间，点一个开始监控`);
        await closeWindow();
        return;
      }
    }
    setNote(stat, '没搜到直播间。试试加「直播」两个字，或确认抖音已登录。', 'err');
    await closeWindow();
  } catch (e) {
    setNote(stat, humanError(e, '搜索没成功。'), 'err');
    await closeWindow();
  } finally {
    searching = false;
  }
}

// One button per room with an id, at most eight.
export function showCompetitorRooms(rooms) {
  const results = byId('compResults');
  if (!results) return;
  results.replaceChildren();
  results.classList.remove('hidden');
  let shown = 0;
  for (const room of Array.isArray(rooms) ? rooms : []) {
    if (shown >= MAX_ROOM_BUTTONS) break;
    const id = roomIdOf(room?.href);
    if (!id) continue;
    const txt = textOf(room.txt);
    const btn = el('button', 'btn ghost comp-room');
    btn.type = 'button';
    btn.textContent = txt || `直播间 ${id}`;
    // sampling is running work: the room buttons wait while other work runs
    startsWork(btn);
    btn.addEventListener('click', () => {
      startCompetitorMonitor(id, txt.slice(0, 20) || '竞品');
    });
    results.appendChild(btn);
    shown += 1;
  }
}

// Whether a sample was taken in the room `roomId`: a sample whose page address names another
// live room belongs to that room, not this one.
function fromRoom(sample, roomId) {
  const id = roomIdOf(sample?.url);
  return !id || id === roomId;
}

// One poll of the samples taken since the last one, those of `roomId` only; answers them (an
// empty list on failure) and the sentence of the window's end when it ended ('' while it runs).
async function takeSamples(roomId) {
  try {
    const value = await invoke('get_capture', { kind: 'competitor_samples' });
    const samples = Array.isArray(value?.samples) ? value.samples.filter((s) => fromRoom(s, roomId)) : [];
    return { samples, ended: windowEnd(value) };
  } catch {
    return { samples: [], ended: '' };
  }
}

function samplePoll(session, roomId) {
  const poll = takeSamples(roomId).then(({ samples, ended }) => {
    monitor.polls.delete(poll);
    if (session !== monitor.session) return;
    if (samples.length) {
      monitor.buffer.push(...samples);
      setNote(byId('compStat'), newestStatus());
    }
    // the window is gone or shows no room: the sampling ends as a stop does, with the reason
    if (ended) finishSampling(ended);
  });
  monitor.polls.add(poll);
}

// Ends a running sampling: its timer, its window and the polls still out. Answers the samples
// that arrived, oldest first; polls that answer later belong to no sampling.
async function endSampling() {
  if (monitor.timer !== null) clearInterval(monitor.timer);
  monitor.timer = null;
  const session = monitor.session;
  await closeWindow();
  await Promise.all([...monitor.polls]);
  const samples = session === monitor.session ? monitor.buffer : [];
  if (session === monitor.session) {
    monitor.buffer = [];
    monitor.session += 1;
  }
  return samples;
}

// Lets go of the sampling's work (once).
function release(work) {
  if (monitor.work === work) monitor.work = null;
  if (!monitor.work) hideStopChip();
  work.end();
}

// Samples a live room every 15 s. The sampling is the page's running work from its start to its
// stop; while other work runs it does not start. A sampling already running is stopped first
// (its samples are dropped).
export async function startCompetitorMonitor(roomId, name) {
  const stat = byId('compStat');
  const earlier = monitor.work;
  if (earlier) {
    monitor.work = null;
    await endSampling();
    earlier.end();
  }
  const room = textOf(roomId);
  const host = textOf(name).slice(0, 20);
  const url = liveRoomUrl(room);
  const work = beginWork(WORK_KINDS.competitor, { room, host, url, busyText: samplingBusyText(host) });
  if (!work) {
    setNote(stat, BUSY_TEXT, 'err');
    return;
  }
  monitor.work = work;
  byId('compResults')?.classList.add('hidden');
  Object.assign(monitor, { host, url, roomId: room, buffer: [] });
  monitor.session += 1;
  const session = monitor.session;
  setNote(stat, `正在进入直播间采样（${INTERVAL_SECS} 秒一次，在线/点赞）…`);
  try {
    await invoke('start_competitor_capture', { mode: 'monitor', url, intervalSecs: INTERVAL_SECS });
  } catch (e) {
    if (monitor.work === work) setNote(stat, humanError(e, '进直播间没成功。'), 'err');
    release(work);
    return;
  }
  // Stopped while the window opened: it closes again. Replaced by another room: that room's
  // start owns the window now.
  if (session !== monitor.session || monitor.work !== work) {
    if (monitor.work === null) await closeWindow();
    return;
  }
  byId('btnCompStop')?.classList.remove('hidden');
  showStopChip();
  setNote(stat, MONITORING_TEXT);
  monitor.timer = setInterval(() => samplePoll(session, room), SAMPLE_POLL_MS);
}

// The hour and minute of an ISO time stamp (UTC, as the probe writes it).
export function clockOf(ts) {
  const s = textOf(ts);
  const t = s.indexOf('T');
  return t < 0 ? '' : s.slice(t + 1, t + 6);
}

// the room's name may itself hold "」"
const SAMPLING_HEAD = /^复盘 竞品「[^\n]*」直播监控报告/;

// Whether a text is a competitor sampling's review text (its first line as written below).
export function isCompetitorSampling(text) {
  return SAMPLING_HEAD.test(textOf(text).trim());
}

// The review text of a monitored room.
export function competitorReviewText(host, samples) {
  const first = samples[0];
  const last = samples[samples.length - 1];
  return [
    `复盘 竞品「${host || '竞品'}」直播监控报告`,
    `监控时段 ${clockOf(first?.ts)} ~ ${clockOf(last?.ts)}（${samples.length} 个样本，${INTERVAL_SECS} 秒间隔）`,
    ...samples.map((s) => `${clockOf(s?.ts)} 在线 ${figure(s?.viewers)} 点赞 ${figure(s?.likes)}`),
    '（音频话术转写需配置 BYOK 转写 Key，当前仅指标曲线）',
  ].join('\n');
}

// "停止并出报告": ends the sampling and writes the review text into the input box. Only the press
// that finds a sampling running stops it; a second press does nothing.
export function stopCompetitorMonitor() {
  return finishSampling();
}

// Ends the running sampling (a stop, or the end of its window with that sentence, `ended`): the
// samples taken go into the input box and the sampling's work, chip and busy sentence are let go.
async function finishSampling(ended = '') {
  const work = monitor.work;
  if (!work) return;
  monitor.work = null;
  hideStopChip();
  try {
    const samples = await endSampling();
    samples.push(...(await takeSamples(work.room)).samples);
    byId('btnCompStop')?.classList.add('hidden');
    closeModal('mdlCompetitor');
    monitor.host = '';
    monitor.url = '';
    monitor.roomId = '';
    if (samples.length) {
      const box = byId('fTranscript');
      if (box) box.value = competitorReviewText(work.host, samples);
      updateInputState();
    }
    if (ended) showAlert(samplingEndedText(work.host, ended, samples.length), 'err');
    else if (!samples.length) showAlert(NO_SAMPLES_TEXT, 'err');
    else showAlert(`竞品监控完成 · ${samples.length} 个样本已进输入框，点「发送」出报告 ✓`, 'ok');
  } finally {
    work.end();
  }
}

// For tests.
export function competitorState() {
  return { sampling: monitor.timer !== null, host: monitor.host, url: monitor.url, buffered: monitor.buffer.length };
}

export function resetCompetitor() {
  if (monitor.timer !== null) clearInterval(monitor.timer);
  if (typeof document !== 'undefined') hideStopChip();
  monitor.work?.end();
  Object.assign(monitor, { work: null, timer: null, host: '', url: '', roomId: '', buffer: [], polls: new Set() });
  monitor.session += 1;
  searching = false;
}

// The nightly review's clock: a tick 3 s after start and then every 60 s decides, from the
// schedule (local storage, read afresh each time) and the native scheduler state document, whether
// to run the review now; a run keeps its outcome in the document (last_run, incidents) and shows
// a notice. One run at a time; the page starts this once and never stops it.
import { invoke } from '../bridge.js';
import { errorText } from '../core/errors.js';
import { readSchedule } from '../core/storage.js';
import { beginWork, onWorkChange, workBusy, WORK_KINDS } from '../core/work.js';
import { latestReviewedRun, reviewRuns, runReadsNow } from '../core/saved_runs.js';
import { isCompetitorSampling } from '../pipeline/competitor.js';
import { broadcastDay } from '../core/broadcast.js';
import { decideNightlyTick, isReviewOf, localDate, lookupFailure, nightlyRunDay, runNightlyReview, scheduleBlock, shortVerdict, NO_WEBHOOK_ERROR } from './logic.js';

export const FIRST_TICK_MS = 3000;
export const TICK_MS = 60000;
export const DEFAULT_JOURNAL = 'scheduler_daily';
export const INCIDENT_DETAIL_MAX = 200;
// Added to a run's notice when its outcome could not be stored in the state document.
export const stateNotKeptText = (cause) =>
  `晚间复盘的运行记录没存上（${cause}）：这次打开客户端期间不会重复跑，重启客户端后今晚可能再跑一次；请检查磁盘空间和数据目录能否写入。`;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The state document as {doc}, or {error} when it cannot be had (no answer, not JSON, not an
// object): a tick or a save that cannot see the stored runs and incidents does nothing rather
// than run twice or write over them.
async function readState() {
  try {
    const text = await invoke('scheduler_state', {});
    const doc = typeof text === 'string' ? JSON.parse(text) : text;
    return isObject(doc) ? { doc } : { error: '状态文件读出来不是 JSON 对象' };
  } catch (e) {
    return { error: errorText(e) || String(e) };
  }
}

async function loadState() {
  return (await readState()).doc ?? null;
}

// Writes each event to the scheduler's own journal (used when the page hands no logger).
function journalLogger(now) {
  return (type, fields = {}) => {
    let event;
    try {
      event = JSON.stringify({ type, ts: now().getTime(), ...fields });
    } catch {
      return;
    }
    invoke('journal_append', { runId: DEFAULT_JOURNAL, event }).catch(() => {});
  };
}

// The seller's own broadcast reviewed last, from the run records, for a page whose latest review
// is not of `day` (or that has reviewed nothing since it started): the newest run of a broadcast
// of `day` ("YYYY-MM-DD"; a Date stands for its local day), else the newest run of the seller's own
// (which the run then skips). A run is dated by its broadcast (broadcastDay: the start its journal
// names, else the full date its transcript names), never by when it was saved; a competitor
// sampling is no broadcast of the seller's. `runs`: the rows of reviewRuns() to look at. Answers
// {review} (null when there is none), or {error, unread} when a run that may be the day's newest
// could not be read: one that may be of the day and may be newer than the newest of the day that
// reads, or than none (`error` the first such run's failure, `unread` the ids of the runs that
// could not be read). A run that cannot be read is never taken for no run, unless what could be
// read of it dates it to another day or shows a competitor sampling, or it is older than the day's
// newest that reads.
export async function savedLatestTranscript(day, runs) {
  const dateOf = (texts) => broadcastDay(texts.record, texts.transcript);
  const wanted = day instanceof Date ? localDate(day) : String(day);
  // one pass over the runs: the newest of the day's, else the newest of the seller's own seen on the way
  let newestOwn = null;
  const { texts, unread } = await latestReviewedRun(runs, (t) => {
    if (isCompetitorSampling(t.transcript)) return false;
    newestOwn ??= t;
    return dateOf(t) === wanted;
  });
  // a run that could not be read, may be newer than the day's newest that reads and may be of the
  // day may be the day's review: the look-up fails rather than take an older one for the evening
  const mayBeOfDay = (u) => {
    const transcript = u.transcript ?? '';
    if (isCompetitorSampling(transcript)) return false;
    const date = broadcastDay(u.record, transcript);
    return !date || date === wanted;
  };
  const missed = unread.find(mayBeOfDay);
  if (missed) return { error: missed.error, unread: unread.map((u) => u.runId) };
  const run = texts ?? newestOwn;
  if (!run) return { review: null };
  return { review: { date: dateOf(run), transcript: run.transcript, sessionMeta: run.record ?? {}, backendText: run.backendText } };
}

// What a review run's row in the journal list says of its state: a run whose journal grew or was
// written since shows another stamp.
const stampOf = (row) => `${Number(row.events) || 0}/${Number(row.updated_ms) || 0}`;
const stampsOf = (rows) => new Map(rows.map((r) => [r.run_id, stampOf(r)]));

// Starts ticking. `hooks`: getLatestTranscript, buildEvidence, llmReview, llmFalsify, and
// optionally logEvent and toast. `clock` is for tests: now() and the timer functions.
// Answers {stop, tickOnce, getConfig}.
export function startNightlyScheduler(hooks = {}, clock = {}) {
  const now = clock.now ?? (() => new Date());
  // The ticks never keep a process alive on their own (node runs this module in tests).
  const setTimer =
    clock.setTimeout ??
    ((fn, ms) => {
      const t = setTimeout(fn, ms);
      if (typeof t === 'object' && typeof t?.unref === 'function') t.unref();
      return t;
    });
  const clearTimer = clock.clearTimeout ?? ((t) => clearTimeout(t));
  const logEvent = typeof hooks.logEvent === 'function' ? hooks.logEvent : journalLogger(now);
  const toast = (text) => {
    try {
      hooks.toast?.(text);
    } catch {
      // a notice that cannot be shown changes nothing
    }
  };

  let running = false;
  let ticking = false;
  let stopped = false;
  // The day of the broadcasts the last catch-up attempt of this page was for: one attempt each.
  let lastCatchupDay = '';
  // The day whose catch-up found no reviewed broadcast of it. That attempt does not use the day
  // up: later ticks look for a review of that day, and run the catch-up once there is one (the
  // seller reviewed the evening after the page started, or after its run time, perhaps followed by
  // a review of another broadcast). A tick looks at the page's own latest review, and at the saved
  // review runs only after other work of the page has run since it last looked at them (every
  // review is such work), and then only at the runs that changed since (`lookedRuns`, run id to
  // stamp). A tick in between asks the native side nothing.
  let emptyCatchupDay = '';
  let lookedRuns = new Map();
  let workSinceLook = false;
  // The evening whose run could not look up its review: the list of saved review runs, or a saved
  // run that may be of that evening, could not be read ({day, stamps: what the list said of the
  // runs then (null when it could not be read), unread: the ids of the runs that could not be
  // read}). That run did not use the evening up and said so: later ticks look again and run once
  // the look-up reads, and a look-up of that evening that fails again says nothing (one incident
  // and one notice an evening).
  let failedLookup = null;
  const stopWatchingWork = onWorkChange((active) => {
    if (active && active.kind !== WORK_KINDS.nightly) workSinceLook = true;
  });
  // The day of the last run this page counted (as last_run is set): a run is not repeated because
  // its state document could not be saved or read back.
  let ranDate = '';
  let timer = null;
  // A run time that passed before the page started (by more than a tick) was missed: its run is a
  // catch-up, which counts only when it delivers.
  const startedAt = now().getTime();
  const missedBeforeStart = (at, time) => {
    const runTime = new Date(at.getFullYear(), at.getMonth(), at.getDate(), Number(time.slice(0, 2)), Number(time.slice(3, 5)));
    return startedAt > runTime.getTime() + TICK_MS;
  };

  const heldReview = async () => (typeof hooks.getLatestTranscript === 'function' ? await hooks.getLatestTranscript() : null);

  // The page's own latest review for a tick's look: null when the page cannot hand it.
  async function heldForTick() {
    try {
      return await heldReview();
    } catch {
      return null;
    }
  }

  // The page's own latest review, when it is a broadcast of `day`; null otherwise.
  async function heldReviewOf(day) {
    const held = await heldForTick();
    return isReviewOf(held, day) ? held : null;
  }

  // The review a run of `day` takes: the page's latest review (`held`) when it is of that day, else
  // the newest saved review run of it, from `rows` (the rows of reviewRuns(); read afresh when not
  // given); a review of another day hides no review of the day. Answers {review (null for none),
  // rows}, or {error, rows, unread} when the saved runs could not be read: a failed look-up never
  // says there is nothing.
  async function lookUp(day, held, rows = null) {
    if (isReviewOf(held, day)) return { review: held, rows: null };
    const listed = rows ? { runs: rows } : await reviewRuns();
    if (listed.error) return { error: listed.error, rows: null, unread: [] };
    const saved = await savedLatestTranscript(day, listed.runs);
    if (saved.error) return { error: saved.error, rows: listed.runs, unread: saved.unread };
    return { review: isReviewOf(saved.review, day) ? saved.review : (held ?? saved.review), rows: listed.runs };
  }

  // A tick's look-up of the evening whose look-up failed: the look-up, once it reads; null while
  // it would fail again. The list is read each tick; while it says what it said at the failure,
  // only the runs that could not be read are read again, and the whole look-up runs once one of
  // them reads (or the list changed). A look-up that fails again is kept as the failure.
  async function lookAgain(day) {
    const held = await heldForTick();
    if (isReviewOf(held, day)) return { review: held, rows: null };
    const { runs, error } = await reviewRuns();
    if (error) return null;
    const stamps = failedLookup.stamps;
    const unchanged = stamps !== null && runs.length === stamps.size && runs.every((r) => stamps.get(r.run_id) === stampOf(r));
    if (unchanged && !(await anyReadsNow(failedLookup.unread))) return null;
    const found = await lookUp(day, held, runs);
    if (!found.error) return found;
    noteFailedLookup(day, found);
    return null;
  }

  async function anyReadsNow(runIds) {
    for (const runId of runIds) if (await runReadsNow(runId)) return true;
    return false;
  }

  function noteFailedLookup(day, found) {
    failedLookup = { day, stamps: found.rows ? stampsOf(found.rows) : null, unread: found.unread ?? [] };
  }

  // After a catch-up of `day` that found nothing: whether a review of `day` has come since.
  async function reviewedSinceEmpty(day) {
    if (await heldReviewOf(day)) return true;
    // while other work runs no run can start: look once it has ended
    if (!workSinceLook || workBusy()) return false;
    const { runs: rows, error } = await reviewRuns();
    // a list that could not be read is no answer: the next tick asks again
    if (error) return false;
    workSinceLook = false;
    const changed = rows.filter((r) => lookedRuns.get(r.run_id) !== stampOf(r));
    // a run that changed and cannot be read is looked up by a run, which says so
    const saved = changed.length > 0 ? await savedLatestTranscript(day, changed) : { review: null };
    const found = !!saved.error || isReviewOf(saved.review, day);
    // a review found stays to be found until a run starts (other work may take the tick's turn)
    if (found) workSinceLook = true;
    else lookedRuns = stampsOf(rows);
    return found;
  }

  async function deliver(message) {
    const url = readSchedule().webhookUrl;
    if (typeof url !== 'string' || !url.trim()) throw new Error(NO_WEBHOOK_ERROR);
    await invoke('feishu_webhook_post', { url, text: message });
  }

  // `day`: the day whose broadcast the run reviews (for a catch-up, the missed run's day); `found`:
  // the look-up the tick made for it, when it made one.
  async function run(trigger, started, work, day, found = null) {
    running = true;
    try {
      // the review runs the run looked at, when it looked at them; its look-up, when that failed
      let looked = null;
      let failed = null;
      const result = await runNightlyReview({
        // The review of the run's day (lookUp); saved runs that cannot be read fail the look-up.
        getLatestTranscript: async () => {
          const lookup = found ?? (await lookUp(day, await heldReview()));
          looked = lookup.rows;
          if (lookup.error) {
            failed = lookup;
            throw lookupFailure(lookup.error);
          }
          return lookup.review;
        },
        buildEvidence: hooks.buildEvidence,
        llmReview: hooks.llmReview,
        llmFalsify: hooks.llmFalsify,
        deliver,
        logEvent,
        now: started,
        day,
        catchup: trigger === 'tick_catchup',
      });
      const delivered = result.status === 'delivered';
      // a run that could not look does not count, whatever its trigger
      const counts = !failed && (trigger !== 'tick_catchup' || delivered);
      if (failed) {
        noteFailedLookup(day, failed);
        lastCatchupDay = '';
      } else if (failedLookup?.day === day) {
        failedLookup = null;
      }
      // The day the run was for, even when it ends after midnight: a catch-up of last evening
      // leaves this evening's own run to come.
      if (counts) ranDate = day;
      if (trigger === 'tick_catchup' && result.status === 'skipped') {
        lastCatchupDay = '';
        emptyCatchupDay = day;
        // what this run found nothing in: later ticks look only at what changed since
        lookedRuns = stampsOf(looked ?? []);
        workSinceLook = false;
      }
      let notKept = '';
      const { doc, error } = await readState();
      if (!doc) notKept = error;
      else {
        if (counts) {
          const last = isObject(doc.last_run) ? doc.last_run : {};
          doc.last_run = { ...last, date: day, status: result.status };
        }
        if (!delivered) {
          if (!Array.isArray(doc.incidents)) doc.incidents = [];
          doc.incidents.push({
            ts: now().getTime(),
            kind: trigger,
            detail: Array.from(result.reason ?? '').slice(0, INCIDENT_DETAIL_MAX).join(''),
          });
        }
        try {
          await invoke('scheduler_state_save', { state: JSON.stringify(doc) });
        } catch (e) {
          notKept = errorText(e) || String(e);
        }
      }
      const notice = delivered
        ? `晚间复盘已生成并推送到飞书（复核结论：${shortVerdict(result.verdictTag)}）`
        : result.reason || '晚间复盘没有完成';
      // one notice: the run's, and what could not be kept of it
      toast(notKept ? `${notice}\n${stateNotKeptText(notKept)}` : notice);
      return result;
    } finally {
      running = false;
      work.end();
    }
  }

  // One tick: decides and, when due, runs. Answers the run's result, or null when none ran. The
  // run is the page's running work: while other work runs, the tick does nothing (and spends no
  // catch-up attempt), and a later tick tries again.
  async function tickOnce() {
    if (stopped || running || ticking) return null;
    ticking = true;
    let trigger = '';
    let started;
    let day = '';
    let work = null;
    let found = null;
    try {
      const schedule = readSchedule();
      // Nothing to ask the native side while the schedule itself rules a run out.
      if (scheduleBlock(schedule)) return null;
      const doc = await loadState();
      if (!doc || stopped || running) return null;
      started = now();
      const stored = isObject(doc.last_run) && typeof doc.last_run.date === 'string' ? doc.last_run.date : '';
      // the run this page made counts even when the document does not hold it
      const last = ranDate > stored ? ranDate : stored;
      const decision = decideNightlyTick(started, schedule, last);
      if (decision.fire) trigger = missedBeforeStart(started, schedule.time) ? 'tick_catchup' : 'tick_fire';
      else if (decision.catchup) trigger = 'tick_catchup';
      else return null;
      day = nightlyRunDay(started, schedule, { catchup: trigger === 'tick_catchup' });
      const lookingAgain = failedLookup?.day === day;
      if (trigger === 'tick_catchup') {
        if (lastCatchupDay === day) return null;
        // nothing more to review than last time: no run, no incident, no notice
        if (!lookingAgain && emptyCatchupDay === day && !(await reviewedSinceEmpty(day))) return null;
      }
      // the evening's look-up failed: no run (no second incident or notice) until it reads
      if (lookingAgain) {
        found = await lookAgain(day);
        if (!found) return null;
      }
      if (stopped || running) return null;
      work = beginWork(WORK_KINDS.nightly, { trigger });
      if (!work) return null;
      if (trigger === 'tick_catchup') lastCatchupDay = day;
    } catch {
      work?.end();
      return null;
    } finally {
      ticking = false;
    }
    return run(trigger, started, work, day, found);
  }

  function schedule(ms) {
    timer = setTimer(() => {
      timer = null;
      if (stopped) return;
      tickOnce().catch(() => {});
      schedule(TICK_MS);
    }, ms);
  }
  schedule(FIRST_TICK_MS);

  return {
    stop() {
      stopped = true;
      stopWatchingWork();
      if (timer !== null) clearTimer(timer);
      timer = null;
    },
    tickOnce,
    getConfig: () => readSchedule(),
  };
}

// The report's exports from the report view's action bar: the card data of a report, and the
// share image (PNG) or spreadsheet that the report script makes of it in the clip folder.
import { invoke } from '../bridge.js';
import { contentHash } from '../core/hash.js';
import { pageState } from '../core/page_state.js';
import { detectSessionMeta } from '../core/session_meta.js';
import { extractMetricAnchors } from '../review/metrics.js';
import { sectionLines, conclusionLine, actionLines, metricsFromReport } from '../report/parse.js';
import { getHistory, defaultReviewTitle, reviewedTranscript, UNTITLED } from '../history/store.js';
import { joinPath } from '../core/paths.js';
import { broadcastAnchor, dayOf } from '../core/broadcast.js';

export const NOT_FINISHED = '生成没跑完，请稍后再试一次。';
export const BRAND = Object.freeze({ line: 'TORVA 岩序', tag: '岚舟QZ · AI 复盘' });

const asText = (v) => (v === undefined || v === null ? '' : String(v));

// The live history entry that holds this report (by its verdict's report hash, else its body), or
// null.
function entryOf(report) {
  const text = asText(report);
  const hash = contentHash(text);
  const live = getHistory().filter((e) => e && !e.deleted);
  return live.find((e) => e.verdict && e.verdict.reportHash === hash) ?? live.find((e) => e.body === text) ?? null;
}

// The texts the page holds now that belong to the report: all of them for a report not in the
// history; for a stored one only those whose hash equals the one its entry recorded.
function reportTexts(entry) {
  if (!entry) return { backend: pageState.backendText, transcript: pageState.rawTranscript, own: true, backendOwn: true };
  const v = entry.verdict;
  const backendOk = !!v && v.backendHash === contentHash(pageState.backendText);
  const transcriptOk = !!v && v.transcriptHash === contentHash(reviewedTranscript());
  return {
    backend: backendOk ? pageState.backendText : '',
    transcript: transcriptOk ? pageState.rawTranscript : '',
    own: transcriptOk,
    backendOwn: backendOk,
  };
}

function viewTexts(sources) {
  const transcript = asText(sources.transcript);
  const backend = asText(sources.backendText);
  return { backend, transcript, own: Boolean(transcript), backendOwn: Boolean(backend), record: sources.meta ?? null };
}

function cardTitle(texts, entry) {
  const backend = detectSessionMeta(texts.backend);
  const meta = backend.date || backend.store || backend.anchor ? backend : detectSessionMeta(texts.transcript);
  // the broadcast's own day, as its record gives it, before any day a text names
  const day = dayOf(asText(texts.record?.start_time)) || meta.date;
  // the record's member, else the anchor the back-end text, else the transcript names, else the one
  // the record's title names
  const anchor = broadcastAnchor(texts.record, meta === backend ? [backend, texts.transcript] : meta);
  const parts = [day ? day.slice(-5) : '', meta.store, anchor].filter(Boolean);
  if (parts.length) return parts.join(' · ');
  // the page's texts are another broadcast's: the stored report keeps its own title
  return texts.own ? defaultReviewTitle(new Date(), { transcript: texts.transcript }) : asText(entry?.title) || UNTITLED;
}

// The first six figures of the back-end text; a stored report whose back-end text is not loaded
// gives the figures it quotes itself.
function cardMetrics(report, texts) {
  const figures = texts.backendOwn ? extractMetricAnchors(texts.backend) : metricsFromReport(report);
  return figures.slice(0, 6).map((m) => ({ label: m.label, value: m.raw, note: '' }));
}

// The card data of a report. A report from the history takes the page's transcript and back-end
// text only when they are the ones it was made from; otherwise its title is the entry's and its
// figures are those the report quotes.
// `sources`: the texts the report's view was built from ({transcript, backendText}) when the
// export starts from a view; they are the report's own, whatever the page holds now and whether
// or not its entry is still in the history.
export function buildCardData(report, verdict, sources = null) {
  const entry = entryOf(report);
  const texts = sources ? viewTexts(sources) : reportTexts(entry);
  return {
    title: cardTitle(texts, entry),
    falsify: asText(verdict?.tag),
    metrics: cardMetrics(report, texts),
    conclusion: conclusionLine(report),
    judgments: sectionLines(report, '三判断').slice(0, 3),
    actions: actionLines(report).slice(0, 3),
    brand: { ...BRAND },
  };
}

// The verdict of the live history entry that holds this report, or null.
export function latestVerdict(report) {
  const hash = contentHash(asText(report));
  const entry = getHistory().find((e) => e && !e.deleted && e.verdict && e.verdict.reportHash === hash);
  return entry ? entry.verdict : null;
}

// The last line of the script's output that is a JSON object with t = "done", or null.
export function doneLine(stdout) {
  let found = null;
  for (const line of asText(stdout).split(/\r?\n/)) {
    const s = line.trim();
    if (!s.startsWith('{')) continue;
    try {
      const v = JSON.parse(s);
      if (v && typeof v === 'object' && !Array.isArray(v) && v.t === 'done') found = v;
    } catch {
      // not a protocol line
    }
  }
  return found;
}

// Makes the share image ("card") or the spreadsheet ("xlsx") of the card data; answers the path of
// the made file. A failing command fails with its own text.
export async function exportReport(kind, data, now = Date.now()) {
  const ms = Math.trunc(now);
  const dataFile = `report-${ms}.json`;
  const outFile = `report-${ms}.${kind === 'card' ? 'png' : 'xlsx'}`;
  await invoke('clip_write', { rel: dataFile, content: JSON.stringify(data) });
  const folder = asText(await invoke('clip_root', {}));
  const out = joinPath(folder, outFile);
  const stdout = await invoke('report_render', { args: [kind, '--data', joinPath(folder, dataFile), '--out', out] });
  const done = doneLine(stdout);
  if (!done) throw new Error(NOT_FINISHED);
  const made = done.result && typeof done.result === 'object' ? done.result.out : undefined;
  return typeof made === 'string' && made ? made : out;
}

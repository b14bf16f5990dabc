// The search over the history and the saved items (reports, transcripts, chats, batches,
// diagnosis records). Pure: the box and the result rows live in the list module.

export const KIND_LABELS = Object.freeze({
  review_hist: '复盘',
  review_report: '复盘报告',
  review_transcript: '复盘字幕',
  review_backend: '后台数据',
  chat: '聊天',
  clip_batch: '剪辑批次',
  studio_batch: '成片批次',
  diag: '诊断',
  artifact: '产物',
});

export function kindLabel(kind) {
  return Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind] : kind;
}

const text = (v) => (v === null || v === undefined ? '' : String(v));

// One search item per live history entry. An entry keeps its item while its title, body and time
// stay the same, so the lower-cased texts below are not made again on every keystroke.
const histItems = new WeakMap();
function histItem(e) {
  const title = e.title || '未命名复盘';
  const updated = e.updated || 0;
  const body = text(e.body);
  const kept = histItems.get(e);
  if (kept && kept.id === 'hist:' + e.id && kept.title === title && kept.updated === updated && kept.text === body) return kept;
  const item = { id: 'hist:' + e.id, kind: 'review_hist', title, runId: '', name: '', updated, text: body };
  histItems.set(e, item);
  return item;
}

export function historySearchItems(hist) {
  return (Array.isArray(hist) ? hist : []).filter((e) => e && typeof e === 'object' && !e.deleted).map(histItem);
}

// Lower-cased titles and texts, kept per item while the corpus lives.
const lowered = new WeakMap();
function lowerOf(item) {
  let l = lowered.get(item);
  if (!l) {
    l = { title: text(item.title).toLowerCase(), text: text(item.text).toLowerCase() };
    lowered.set(item, l);
  }
  return l;
}

// Makes the lower-cased texts ahead of the first search (when the box gets focus), so the first
// keystroke does not pay for the whole corpus.
export function primeSearchCorpus(items) {
  if (Array.isArray(items)) for (const item of items) if (item && typeof item === 'object') lowerOf(item);
}

export function snippetAround(value, terms) {
  const s = text(value);
  const lower = s.toLowerCase();
  let pos = -1;
  for (const term of terms) {
    const at = lower.indexOf(term);
    if (at >= 0 && (pos < 0 || at < pos)) pos = at;
  }
  if (pos < 0) return s.slice(0, 120).replace(/\s+/g, ' ');
  const start = Math.max(0, pos - 60);
  const end = Math.min(s.length, pos + 60);
  const middle = s.slice(start, end).replace(/\s+/g, ' ').trim();
  return (start > 0 ? '…' : '') + middle + (end < s.length ? '…' : '');
}

export function searchCorpus(items, query, limit) {
  const terms = text(query).trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (!terms.length || !Array.isArray(items)) return [];
  const found = [];
  items.forEach((item, index) => {
    if (!item || typeof item !== 'object') return;
    const l = lowerOf(item);
    let titleHits = 0;
    for (const term of terms) {
      const inTitle = l.title.includes(term);
      if (!inTitle && !l.text.includes(term)) return;
      if (inTitle) titleHits++;
    }
    found.push({ item, index, titleHits, updated: Number(item.updated) || 0 });
  });
  found.sort((a, b) => b.titleHits - a.titleHits || b.updated - a.updated || a.index - b.index);
  return found.slice(0, Math.max(0, limit)).map(({ item, titleHits, updated }) => ({
    id: text(item.id),
    kind: item.kind || 'artifact',
    title: item.title || '(无标题)',
    runId: text(item.run_id ?? item.runId),
    name: text(item.name),
    updated,
    titleHit: titleHits > 0,
    snippet: snippetAround(item.text, terms),
  }));
}

const pad2 = (n) => String(n).padStart(2, '0');

export function formatDateTime(ms) {
  if (!ms) return '';
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

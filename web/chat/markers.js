// The hidden markers of a chat reply: "[打开:成片]" and its kin open a workbench or the review,
// "[模式:诊断]" enters the diagnosis mode, "[诊断:结束]" closes it. Each form tolerates "【】"
// around it and the backslashes that Markdown escaping puts before the brackets and words.
import { openStudio, openClipWorkbench } from '../features/lazy.js';
import { oneClickReplay } from '../pipeline/replay.js';

const OPEN = /【?\\*?\[打开[:：]\s*([^】\]]{1,6}?)\\*\]\\*】?/g;
const MODE = /【?\\*?\[模式[:：]\s*([^\]】]{1,6}?)\\*\]\\*】?/g;
const END = /【?\\*?\[诊断[:：]\s*\\*结束\\*\]\\*】?/g;

const OPEN_TARGETS = Object.freeze({ 成片: 'studio', 剪辑: 'clip', 复盘: 'replay' });

const markerName = (raw) => String(raw ?? '').replace(/\\/g, '').trim();

// {clean, opens, enterDiag, endDiag} of a reply: opens lists "studio", "clip" and "replay" once
// each, in order of first appearance; clean is the reply without any marker.
export function parseMarkers(text) {
  const source = text === null || text === undefined ? '' : String(text);
  const opens = [];
  for (const m of source.matchAll(OPEN)) {
    const target = OPEN_TARGETS[markerName(m[1])];
    if (target && !opens.includes(target)) opens.push(target);
  }
  let enterDiag = false;
  for (const m of source.matchAll(MODE)) if (markerName(m[1]) === '诊断') enterDiag = true;
  const endDiag = source.search(END) >= 0;
  const clean = trimLineEnds(removeMarkers(source))
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  return { clean, opens, enterDiag, endDiag };
}

// The text with every marker taken out and nothing else changed.
export function removeMarkers(text) {
  return String(text ?? '')
    .replace(OPEN, '')
    .replace(MODE, '')
    .replace(END, '');
}

// Blanks and tabs at the end of each line dropped, in one pass over the text (a pattern anchored
// at the line's end would start again at every blank of a long run).
function trimLineEnds(text) {
  const parts = text.split(/([\n\r\u2028\u2029])/);
  for (let i = 0; i < parts.length; i += 2) {
    const line = parts[i];
    let end = line.length;
    while (end > 0 && (line.charCodeAt(end - 1) === 32 || line.charCodeAt(end - 1) === 9)) end--;
    if (end < line.length) parts[i] = line.slice(0, end);
  }
  return parts.join('');
}

// The text shown while a reply streams: the markers taken out.
export function withoutMarkers(text) {
  return parseMarkers(text).clean;
}

// What each open marker starts: the studio and clip workbenches, the one-click review.
const OPENERS = Object.freeze({
  studio: () => openStudio(),
  clip: () => openClipWorkbench(),
  replay: () => oneClickReplay(),
});

// Starts what an open marker names; a start that fails is reported on the console (the reply is
// already shown, and the opened feature tells its own failures).
export function openFeature(name) {
  const open = Object.hasOwn(OPENERS, name) ? OPENERS[name] : null;
  if (!open) return;
  try {
    const started = open();
    if (started && typeof started.then === 'function') started.then(undefined, (e) => console.error(`[markers] ${name}:`, e));
  } catch (e) {
    console.error(`[markers] ${name}:`, e);
  }
}

// The tool-call markup of the deep agent's replies, as the user sees a reply: the blocks
// <tool_call>{…}</tool_call> are the loop's, never the seller's. Kept apart from the tools so the
// chat can hide the markup while a reply streams without loading the agent.

export const TOOL_BLOCK = /<tool_call>([\s\S]*?)<\/tool_call>/g;
const text = (v) => (v === null || v === undefined ? '' : String(v));

const OPEN_TAG = '<tool_call>';
const CLOSE_TAG = '</tool_call>';

// The reply as the user sees it: complete tool-call blocks removed, an unclosed one cut off.
export function visibleReply(reply) {
  const s = text(reply).replace(TOOL_BLOCK, '');
  const open = s.indexOf(OPEN_TAG);
  return (open >= 0 ? s.slice(0, open) : s).trim();
}

// The length of the longest end of `s` that begins `tag` (a tag not yet told apart).
function tagStartAtEnd(s, tag) {
  for (let n = Math.min(s.length, tag.length - 1); n > 0; n--) if (s.endsWith(tag.slice(0, n))) return n;
  return 0;
}

// A reply as it streams, seen as visibleReply sees the whole: push(piece) answers what of the piece
// the user may see. A tool-call block is held back from its opening tag to its closing one, and an
// end that may begin an opening tag until the next piece tells it apart.
export function visibleStream() {
  let held = '';
  let inBlock = false;
  return {
    push(piece) {
      let s = held + text(piece);
      let shown = '';
      held = '';
      for (;;) {
        if (inBlock) {
          const close = s.indexOf(CLOSE_TAG);
          if (close < 0) {
            // only what may begin the closing tag is kept
            held = s.slice(s.length - tagStartAtEnd(s, CLOSE_TAG));
            return shown;
          }
          s = s.slice(close + CLOSE_TAG.length);
          inBlock = false;
        } else {
          const open = s.indexOf(OPEN_TAG);
          if (open < 0) {
            const keep = tagStartAtEnd(s, OPEN_TAG);
            held = s.slice(s.length - keep);
            return shown + s.slice(0, s.length - keep);
          }
          shown += s.slice(0, open);
          s = s.slice(open + OPEN_TAG.length);
          inBlock = true;
        }
      }
    },
  };
}

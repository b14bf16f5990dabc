// The report view's style sheet, added once under the id "rd-style". Colours are theme tokens.
export const REPORT_STYLE = `
.rd-doc { max-width: 760px; margin: 0 auto 18px; color: var(--text-body); background: var(--panel-surface);
  border: 1px solid var(--border-default); border-radius: var(--radius-lg); overflow: hidden; }
.rd-head { padding: 18px 24px 16px; border-bottom: 1px solid var(--border-default); }
.rd-meta { font-size: 12px; color: var(--text-muted); display: flex; flex-wrap: wrap; gap: 6px; align-items: baseline; }
.rd-meta .rd-store { color: var(--text-primary); }
.rd-sep { opacity: .6; }
.rd-title { font-size: 19px; line-height: 1.5; font-weight: 500; color: var(--text-primary); margin: 6px 0 0; padding: 0; border: 0; }
.rd-metrics { display: flex; flex-wrap: wrap; gap: 8px 26px; margin-top: 12px; }
.rd-metric .m-label { font-size: 11px; color: var(--text-muted); }
.rd-metric .m-value { font-size: 14px; color: var(--text-primary); font-variant-numeric: tabular-nums; }
.rd-body { padding: 4px 24px 0; }
.rd-sec { margin-top: 20px; }
.rd-sec-h { font-size: 13px; font-weight: 500; color: var(--text-primary); margin-bottom: 6px; }
.rd-count { color: var(--text-muted); font-weight: 400; font-variant-numeric: tabular-nums; }
.rd-judge, .rd-action { display: flex; gap: 10px; align-items: baseline; padding: 9px 0; border-top: 1px solid var(--border-default); line-height: 1.6; }
.rd-sub { font-size: 12px; font-weight: 500; color: var(--text-secondary); padding: 12px 0 4px; border-top: 1px solid var(--border-default); }
.j-idx { font-family: var(--mono); font-size: 11px; color: var(--text-muted); flex: none; }
.j-text, .a-text { flex: 1; min-width: 0; color: var(--text-primary); }
.a-owner { flex: none; font-size: 11px; color: var(--text-secondary); border: 1px solid var(--border-soft); border-radius: var(--radius-pill); padding: 0 8px; line-height: 18px; }
.a-verify { font-size: 12px; color: var(--text-muted); margin-top: 2px; }
.j-detail, .a-detail { font-size: 12px; color: var(--text-secondary); margin-top: 2px; }
.rd-para { padding: 6px 0; line-height: 1.6; color: var(--text-secondary); }
.rd-off-outline { font-size: 12px; color: var(--text-muted); margin-bottom: 10px; }
.rd-prose { color: var(--text-primary); line-height: 1.6; }
.rd-prose h3 { font-size: 13px; font-weight: 500; margin: 14px 0 6px; padding: 0; border: 0; color: var(--text-primary); }
.rd-prose h3:first-child { margin-top: 0; }
.rd-evidence { padding: 16px 24px 4px; }
.rd-ev-title { font-size: 12px; color: var(--text-muted); margin-bottom: 4px; }
.rd-ev { border-top: 1px solid var(--border-default); }
.rd-ev > summary { list-style: none; cursor: pointer; font-size: 12px; color: var(--text-secondary); padding: 8px 0; display: flex; gap: 8px; align-items: center; }
.rd-ev > summary::-webkit-details-marker { display: none; }
.rd-ev > summary::before { content: ""; border-style: solid; border-width: 4px 0 4px 6px; border-color: transparent transparent transparent currentColor;
  transition: transform .15s var(--ease); flex: none; }
.rd-ev[open] > summary::before { transform: rotate(90deg); }
.rd-ev > summary:focus-visible { outline: none; box-shadow: var(--focus-ring); border-radius: var(--radius-xs); }
.ev-note { color: var(--text-muted); }
.ev-body { font-size: 13px; line-height: 1.7; padding: 0 0 12px 14px; overflow-wrap: anywhere; }
.ev-body h3 { font-size: 13px; margin: 10px 0 4px; padding: 0; border: 0; color: var(--text-primary); }
.ev-body p, .rd-prose p { margin: 4px 0; }
.ev-body blockquote, .rd-prose blockquote { margin: 6px 0; padding-left: 10px; border-left: 2px solid var(--border-soft); color: var(--text-muted); }
.ev-body code, .rd-prose code { font-family: var(--mono); font-size: 12px; background: var(--surface-hover); border-radius: var(--radius-xs); padding: 0 4px; }
.ev-body hr, .rd-prose hr { border: 0; border-top: 1px solid var(--border-default); margin: 8px 0; }
.rd-raw-body { white-space: pre-wrap; word-break: break-word; overflow-wrap: anywhere; font-size: 12px; max-height: 420px; overflow-y: auto; color: var(--text-secondary); }
.rd-verdict-line { display: inline-flex; gap: 8px; align-items: center; }
.rd-plain-line { font-size: 12px; color: var(--text-secondary); padding: 8px 0; border-top: 1px solid var(--border-default); line-height: 1.6; }
.rd-plain-line:empty { display: none; }
.rd-plain-line strong { color: var(--text-primary); font-weight: 500; }
.rd-retry { margin-top: 8px; }
.rd-num, .rd-src { font: inherit; color: inherit; background: none; border: 0; border-bottom: 1px dashed var(--border-soft); padding: 0; margin: 0; cursor: pointer; border-radius: 0; }
.rd-num:hover, .rd-src:hover, .rd-num:focus-visible, .rd-src:focus-visible { color: var(--text-primary); border-bottom-color: var(--text-primary); outline: none; }
.rd-num-hit { background: var(--pass-bg); color: inherit; box-shadow: inset 0 -1px 0 var(--pass); border-radius: 2px; }
.rd-num-hit.rd-flash { animation: rd-flash 1.1s ease-in-out 2; }
@keyframes rd-flash { from { background: var(--pass-border); } to { background: var(--pass-bg); } }
.rd-doc .verdict-badge { font-weight: 500; }
.rd-doc .verdict-badge.pass { color: var(--pass); background: var(--pass-bg); border-color: var(--pass-border); }
.rd-doc .verdict-badge.debt, .rd-doc .verdict-badge.unknown { color: var(--debt); background: var(--debt-bg); border-color: var(--debt-border); }
.rd-doc .verdict-badge.block { color: var(--block); background: var(--block-bg); border-color: var(--block-border); }
.rd-facts { display: flex; flex-wrap: wrap; gap: 6px 16px; font-size: 11px; color: var(--text-muted); padding: 10px 24px; }
.rd-facts:empty { display: none; }
.rd-bar { display: flex; flex-wrap: wrap; gap: 8px; padding: 12px 24px 14px; border-top: 1px solid var(--border-default); }
.rd-bar:empty { display: none; }
.rd-btn { font: inherit; font-size: 12px; height: var(--control-h-sm); padding: 0 12px; border-radius: var(--radius-pill); border: 1px solid var(--border-soft);
  background: transparent; color: var(--text-primary); cursor: pointer; }
.rd-btn:hover:not(:disabled) { background: var(--surface-hover); }
.rd-btn:disabled { opacity: .5; cursor: default; }
.rd-btn:focus-visible, .rd-cand-add:focus-visible { outline: none; box-shadow: var(--focus-ring); }
.rd-btn.rd-primary { background: var(--accent-action); color: var(--accent-ink); border-color: transparent; }
.rd-cand-lead { font-size: 12px; color: var(--text-muted); margin: 0 0 8px; }
.rd-cands { display: flex; flex-wrap: wrap; gap: 8px; }
.rd-cand { display: inline-flex; align-items: center; gap: 6px; font-size: 12px; border: 1px solid var(--border-soft); border-radius: var(--radius-pill); padding: 2px 4px 2px 10px; }
.rd-cand.done { padding-right: 10px; color: var(--text-muted); }
.rd-cand-add { font: inherit; font-size: 11px; border: 0; border-radius: var(--radius-pill); padding: 1px 8px; background: var(--accent-soft); color: var(--text-primary); cursor: pointer; }
`;

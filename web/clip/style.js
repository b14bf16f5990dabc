// The clip workbench's style sheets: the modal itself, and the workspace mode in which it fills the
// page beside the sidebar.
export const CLIP_CSS = `
#mdlClip .modal-clip{display:flex;flex-direction:column;width:min(760px,94vw);max-height:88vh;padding:0;overflow:hidden}
.cl-head{display:flex;align-items:center;justify-content:space-between;padding:14px 20px 10px}
.cl-title b{font-size:15px;color:var(--text-primary);font-weight:600}
.cl-sub{font-size:12px;color:var(--text-muted);margin-left:4px}
.cl-x{border:0;background:transparent;color:var(--text-muted);font-size:20px;line-height:1;width:28px;height:28px;border-radius:var(--radius-sm);cursor:pointer}
.cl-x:hover{background:var(--surface-hover);color:var(--text-primary)}
.cl-stepper{display:flex;gap:4px;padding:0 20px 10px;border-bottom:1px solid var(--border-default)}
.cl-step{flex:1 1 0;min-width:0;display:flex;align-items:center;gap:8px;padding:7px 10px;border:0;border-radius:var(--radius);background:transparent;color:var(--text-muted);font:inherit;font-size:13px;text-align:left;cursor:pointer}
.cl-step .n{flex:none;width:22px;height:22px;box-sizing:border-box;border-radius:50%;border:1px solid var(--border-default);display:inline-flex;align-items:center;justify-content:center;font-size:12px}
.cl-step.cur{background:var(--panel);color:var(--text-primary);box-shadow:inset 0 0 0 1px var(--border-default)}
.cl-step.done .n{border-color:var(--pass);color:var(--pass);background:var(--pass-bg)}
.cl-step:disabled{opacity:.55;cursor:default}
.cl-guard{margin:10px 20px 0;padding:6px 12px;font-size:12px;color:var(--debt);background:var(--debt-bg);border:1px solid var(--debt-border);border-radius:var(--radius-sm)}
.cl-guard.hidden{display:none}
.cl-body{flex:1 1 auto;overflow-y:auto;padding:14px 20px}
.cl-foot{display:flex;align-items:center;gap:8px;padding:10px 20px 14px;border-top:1px solid var(--border-default)}
.cl-spacer{flex:1}
.cl-row{display:flex;flex-wrap:wrap;align-items:center;gap:8px;margin:4px 0 8px}
.cl-file{font-size:13px;margin:2px 0 8px;word-break:break-all}
.cl-dim{color:var(--text-muted);font-size:12px}
.cl-warn{color:var(--block);font-size:12px;margin:0 0 6px}
.cl-warn:empty{display:none}
.cl-fields{display:grid;grid-template-columns:2fr 1fr;gap:12px;margin-bottom:8px}
.cl-status,.cl-line{font-size:12px;color:var(--text-muted);margin:6px 0}
.cl-status.ok,.cl-line.ok{color:var(--pass)}
.cl-status.err,.cl-line.err{color:var(--block)}
.cl-wait{margin:10px 0;padding:8px 10px;border:1px solid var(--border-default);border-radius:var(--radius);background:var(--panel)}
.cl-wait.hidden,.cl-batches.hidden,.cl-kb.hidden,.cl-gloss.hidden{display:none}
.cl-bar{position:relative;height:4px;border-radius:2px;background:var(--hover-strong);overflow:hidden}
.cl-bar-fill{height:100%;width:2%;background:var(--accent);transition:width .5s}
.cl-bar-fill.indet{position:absolute;width:30%;animation:cl-slide 1.2s linear infinite}
@keyframes cl-slide{from{left:-30%}to{left:100%}}
.cl-wait-row{display:flex;align-items:center;gap:8px;margin-top:6px;font-size:12px;color:var(--text-secondary)}
.cl-wait-row .cl-wait-text{flex:1}
.cl-folds{margin-top:12px;border-top:1px dashed var(--border-default);padding-top:8px}
.cl-fold-row{display:flex;align-items:center;gap:8px;margin:4px 0}
.cl-fold{border:0;background:transparent;padding:2px 0;color:var(--text-secondary);font:inherit;font-size:12px;cursor:pointer;text-decoration:underline dotted;text-underline-offset:3px}
.cl-fold:hover{color:var(--text-primary)}
.cl-kb,.cl-gloss{margin:6px 0 10px}
.cl-kb textarea{width:100%}
.cl-gloss table{width:100%;border-collapse:collapse;font-size:12px}
.cl-gloss td,.cl-gloss th{padding:3px 4px;border-bottom:1px solid var(--border-soft);text-align:left;font-weight:400;color:var(--text-secondary)}
.cl-gloss td input{width:100%;min-height:26px;padding:2px 6px}
.cl-gloss .cl-add{display:grid;grid-template-columns:1fr 1fr auto;gap:6px;margin-top:6px}
.cl-batch{padding:8px 10px;border:1px solid var(--border-default);border-radius:var(--radius);margin:6px 0;font-size:12px}
.cl-batch b{color:var(--text-primary);font-weight:500}
.cl-relink,.cl-confirm{padding:10px 12px;border:1px solid var(--block-border);border-radius:var(--radius);margin:8px 0;background:var(--panel);font-size:12px}
.cl-relink .err,.cl-confirm .lead{color:var(--block)}
.cand.adopted,.cl-cand.adopted{border-color:var(--pass-border);background:var(--pass-bg)}
`;

export const CLIP_WS_CSS = `
body.ws-clip #mdlClip{position:fixed;top:40px;left:260px;right:0;bottom:0;inset:40px 0 0 260px;z-index:45;background:var(--bg);backdrop-filter:none;-webkit-backdrop-filter:none;align-items:stretch;justify-content:center}
body.ws-clip #mdlClip .modal-clip{width:auto;max-width:1000px;flex:1 1 auto;margin:0 28px;max-height:none;border:0;box-shadow:none;border-radius:0;background:var(--bg)}
body.ws-clip #clipCands,body.ws-clip .cl-cands{display:grid;grid-template-columns:repeat(auto-fill,minmax(430px,1fr));gap:10px}
`;

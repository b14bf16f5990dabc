// The remix workbench's own style sheet; its modal box, head, stepper row, body and environment row
// use the clip workbench's classes.
export const REMIX_CSS = `
#mdlRemix .modal-clip{display:flex;flex-direction:column;width:min(760px,94vw);max-height:88vh;padding:0;overflow:hidden}
#mdlRemix .cl-stepper{gap:0}
#rzEnvRow{padding:8px 20px 12px;border-top:1px solid var(--border-default)}
.rz-row{display:flex;flex-wrap:wrap;align-items:center;gap:10px;margin-top:10px}
.rz-file{font-size:12px;opacity:.75}
.rz-st{font:inherit;font-size:13px;margin-right:14px;padding:2px 0;border:0;background:transparent;color:var(--text-primary)}
.rz-st.on{font-weight:600}
.rz-st.click{cursor:pointer;text-decoration:underline dotted;text-underline-offset:4px}
.rz-st.locked{opacity:.45;cursor:not-allowed}
.rz-seg{display:flex;align-items:center;gap:8px;font-size:12px;padding:4px 6px;border-bottom:1px solid var(--border-soft)}
.rz-seg .rz-t{flex:0 0 96px;font-variant-numeric:tabular-nums;opacity:.7}
.rz-seg .rz-x{flex:1 1 auto;min-width:0}
.rz-seg select{flex:none;width:auto;min-width:92px;font-size:12px;min-height:24px;padding:1px 4px}
.rz-seg input[type=checkbox]{flex:none}
.rz-seg>.rz-file{flex:none;max-width:120px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.rz-seg.block{background:rgba(220,60,60,.12)}
.rz-block{color:rgb(220,60,60);font-weight:700}
.rz-warn{opacity:.6}
.rz-var{border:1px solid var(--border-default);border-radius:8px;padding:8px 10px;margin-top:8px;font-size:12px}
#rzSegs>.rz-var{content-visibility:auto;contain-intrinsic-size:auto 300px}
.rz-var .rz-vt{font-size:13px;font-weight:700}
.rz-status.hidden{display:none}
.rz-field{display:flex;flex-direction:column;gap:4px;margin-top:10px;font-size:12px}
.rz-field input{width:100%}
.rz-rm{border:0;background:transparent;color:var(--text-muted);font-size:16px;line-height:1;cursor:pointer}
.rz-rm:hover{color:var(--text-primary)}
`;

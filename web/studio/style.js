// The studio workbench's look; colours come from the page's theme tokens.
export const STUDIO_STYLE_ID = 'velkor-studio-css';

export const STUDIO_CSS = `
body.velkor-lock{overflow:hidden}
.modal-box.modal-studio{width:min(860px,94vw);max-height:88vh;padding:0;display:flex;flex-direction:column;overflow:hidden}
.st-head{display:flex;align-items:center;gap:8px;padding:14px 20px 0}
.st-head .st-title{flex:1;font-size:15px;font-weight:500;color:var(--ink)}
.st-x{width:28px;height:28px;border:0;border-radius:var(--radius-sm);background:transparent;color:var(--muted);font-size:18px;line-height:1;cursor:pointer}
.st-x:hover{background:var(--hover);color:var(--ink)}
.st-body{flex:1;min-height:0;overflow-y:auto;padding:16px 20px;display:flex;flex-direction:column;gap:14px}
.st-form{display:grid;grid-template-columns:1fr 1fr;gap:10px}
.st-form .full{grid-column:1/-1}
.st-field{display:flex;flex-direction:column;gap:4px;min-width:0}
.st-field>label,.st-label{font-size:12px;color:var(--muted)}
.modal-studio :where(input,select,textarea){border-radius:8px}
.st-thumbs{display:grid;grid-template-columns:repeat(auto-fill,minmax(96px,1fr));gap:8px}
.st-tile{position:relative;aspect-ratio:3/4;border-radius:8px;overflow:hidden;border:1px solid var(--border);background:var(--input)}
.st-tile img{width:100%;height:100%;object-fit:cover;display:block}
.st-tag{position:absolute;top:6px;left:6px;padding:1px 7px;border-radius:var(--radius-pill);font-size:11px;background:rgba(0,0,0,.6);color:#fff}
.st-tag.main{background:var(--accent);color:var(--accent-ink)}
.st-bar{position:absolute;left:0;right:0;bottom:0;display:flex;justify-content:space-between;gap:2px;padding:4px;background:rgba(0,0,0,.55);opacity:0;transition:opacity .12s}
.st-tile:hover .st-bar,.st-tile:focus-within .st-bar{opacity:1}
.st-bar button{flex:1;height:24px;border:0;border-radius:var(--radius-xs);background:transparent;color:#fff;font-size:12px;cursor:pointer}
.st-bar button:hover{background:rgba(255,255,255,.18)}
.st-add{aspect-ratio:3/4;border:1px dashed var(--border-strong);border-radius:8px;background:transparent;color:var(--muted);font:inherit;font-size:12px;cursor:pointer}
.st-add:hover{color:var(--ink);border-color:var(--accent-border)}
.st-fold{border:1px solid var(--border);border-radius:var(--radius)}
.st-fold>.st-fold-head{display:flex;align-items:center;gap:8px;width:100%;padding:9px 12px;border:0;background:transparent;color:var(--text);font:inherit;font-size:13px;text-align:left;cursor:pointer}
.st-fold>.st-fold-head::before{content:"▸";display:inline-block;transition:transform .15s}
.st-fold.open>.st-fold-head::before{transform:rotate(90deg)}
.st-fold>.st-fold-body{display:none;padding:4px 12px 12px}
.st-fold.open>.st-fold-body{display:block}
.st-check{display:flex;align-items:center;gap:8px;font-size:13px;color:var(--text)}
.st-row{display:flex;align-items:center;gap:10px;flex-wrap:wrap}
.st-sec{font-size:13px;font-weight:500;color:var(--ink)}
.st-scenes{display:flex;flex-direction:column}
.st-scene{display:flex;align-items:flex-start;gap:8px;padding:10px 0;border-top:1px solid var(--border)}
.st-scene .st-no{flex:none;width:18px;padding-top:8px;color:var(--accent);font-weight:500;font-size:13px;text-align:right}
.st-scene .st-mini{flex:none;width:40px;height:54px;border-radius:var(--radius-xs);object-fit:cover;background:var(--input)}
.st-scene .st-fields{flex:1;min-width:0;display:flex;flex-wrap:wrap;gap:6px;align-items:center}
.modal-studio .st-scene :where(select,input){width:auto}
.st-scene .st-sel{width:92px}
.st-scene .st-sel.st-move{width:118px}
.st-scene .st-dur{width:72px}
.st-scene .st-line{flex:1 1 180px;min-width:180px}
.st-scene .st-count{font-size:12px;color:var(--muted);min-width:34px}
.st-scene .st-count.over{color:var(--block)}
.st-scene .st-hook{display:flex;gap:6px;align-items:center;flex-basis:100%;font-size:12px;color:var(--muted)}
.st-scene .st-hook input{flex:1;min-width:0}
.st-scene .st-btns{flex:none;display:flex;gap:2px;padding-top:4px}
.st-ibtn{min-width:26px;height:26px;border:1px solid var(--border);border-radius:var(--radius-sm);background:transparent;color:var(--text);font-size:12px;cursor:pointer}
.st-ibtn:hover{background:var(--hover);color:var(--ink)}
.st-sum{font-size:13px;color:var(--text)}
.st-sum b{color:var(--ink);font-weight:500}
.st-status{font-size:13px;color:var(--muted);margin:0}
.st-status.ok{color:var(--pass)}
.st-status.err{color:var(--block)}
.st-warn{padding:8px 12px;font-size:12px;color:var(--debt);background:var(--debt-bg);border:1px solid var(--debt-border);border-radius:var(--radius-sm)}
.st-warn:empty{display:none}
.st-outs{display:flex;flex-direction:column;gap:6px}
.st-out{display:flex;align-items:center;gap:10px;padding:8px 10px;border:1px solid var(--border);border-radius:var(--radius);font-size:13px}
.st-out .st-file{color:var(--ink);overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.st-out .st-info{flex:1;color:var(--muted);font-size:12px}
.st-foot{display:flex;align-items:center;gap:10px;padding:12px 20px;border-top:1px solid var(--border)}
.st-foot .st-hint{flex:1;font-size:12px;color:var(--muted)}
.st-foot #stFootBtns{display:flex;gap:8px}
.st-tts{display:grid;grid-template-columns:1fr 1fr;gap:10px}
.st-tts .off{opacity:.5}
`;

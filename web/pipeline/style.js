// The pipeline's own style sheet: picker and notice cards, the failure sentence of a step, the
// competitor room list and the right panel's preview. Added once, under its own id.
import { injectStyle } from '../core/dom.js';

const CSS = `
.pick-lead { font-weight: 500; margin-bottom: 8px; }
.pick-btn { display: block; width: 100%; text-align: left; margin: 6px 0; height: auto; min-height: var(--control-h); padding: 6px 12px; white-space: normal; line-height: 1.4; }
.pick-hint { font-size: 12px; color: var(--text-muted); margin: 6px 0 0; }
#compResults { display: flex; flex-direction: column; gap: 6px; margin: 10px 0; max-height: 400px; overflow-y: auto; }
#compResults.hidden { display: none; }
.comp-room { text-align: left; height: auto; min-height: var(--control-h); padding: 6px 12px; white-space: normal; line-height: 1.4; }
.right-empty { color: var(--text-muted); font-size: 13px; }
.right-pre { white-space: pre-wrap; word-break: break-word; font-family: var(--mono); font-size: 12px; margin: 0; }
#obMiniState.all-set { color: var(--success); }
.step-item:has(.step-why) { flex-wrap: wrap; }
.step-why { flex-basis: 100%; padding-left: 22px; font-size: 12px; line-height: 1.5; color: var(--danger); white-space: normal; }
`;

export function addPipelineStyle() {
  if (typeof document === 'undefined') return;
  injectStyle('pipelineStyle', CSS);
}

// The clip workbench: registers the names the shell calls. The modules beside this file hold the
// state (state.js), the tasks and progress panel (tasks.js), the modal and its steps
// (workbench.js), batches (batches.js), transcription and the glossary (transcribe.js,
// glossary.js), the knowledge files (knowledge.js, docx.js) and step 2, the selection (step2.js
// with detect.js and selection.js), step 3, the editing room and the render (step3.js with
// editing.js, render.js and edit_view.js).
import { provide } from '../app/features.js';
import { initClip, initClipWorkspace, openClipWorkbench, clipAutoPilot } from './workbench.js';
import { setClipHooks } from './state.js';
import { renderStep2 } from './step2.js';
import { step3Hooks, resetStep3 } from './step3.js';

setClipHooks({
  // drawing step 2 means step 3 was left: entering it again rebuilds and renders as the batch asks
  renderStep2: (body, foot) => {
    resetStep3();
    return renderStep2(body, foot);
  },
  ...step3Hooks(),
});

provide({ initClip, initClipWorkspace, openClipWorkbench, clipAutoPilot });

// The clip workbench: registers the names the shell calls. The modules beside this file hold the
// state (state.js), the tasks and progress panel (tasks.js), the modal and its steps
// (workbench.js), batches (batches.js), transcription and the glossary (transcribe.js,
// glossary.js), the knowledge files (knowledge.js, docx.js) and step 2, the selection (step2.js
// with detect.js and selection.js).
import { provide } from '../app/features.js';
import { initClip, initClipWorkspace, openClipWorkbench, clipAutoPilot } from './workbench.js';
import { setClipHooks } from './state.js';
import { renderStep2 } from './step2.js';

setClipHooks({ renderStep2 });

provide({ initClip, initClipWorkspace, openClipWorkbench, clipAutoPilot });

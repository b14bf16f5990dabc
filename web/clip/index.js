// The clip workbench: registers the names the shell calls. The modules beside this file hold the
// state (state.js), the tasks and progress panel (tasks.js), the modal and its steps
// (workbench.js), batches (batches.js), transcription and the glossary (transcribe.js,
// glossary.js) and the knowledge files (knowledge.js, docx.js).
import { provide } from '../app/features.js';
import { initClip, initClipWorkspace, openClipWorkbench, clipAutoPilot } from './workbench.js';

provide({ initClip, initClipWorkspace, openClipWorkbench, clipAutoPilot });

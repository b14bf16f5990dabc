// Registers what the shell calls of the review modules (the model gateway for the workbench and
// nightly hosts and the model chip, the prompts and packs, the knowledge version line). Features
// that need more of these modules import them directly.
import { provide } from '../app/features.js';
import { callLLMStream, MODEL_PRESETS, loadModelSettings } from './gateway.js';
import { buildEvidence } from './evidence.js';
import { REVIEW_PROMPT, VERIFY_PROMPT, KB_REVIEW, KB_FALSIFY, KB_CLIP, KB_VIDEO, showKbVersion } from './prompts.js';

provide({
  callLLMStream,
  MODEL_PRESETS,
  loadModelSettings,
  buildEvidence,
  REVIEW_PROMPT,
  VERIFY_PROMPT,
  KB_REVIEW,
  KB_FALSIFY,
  KB_CLIP,
  KB_VIDEO,
  showKbVersion,
});

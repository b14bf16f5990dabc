// Registers the review modules' operations and texts with the shell's feature hooks. Importing
// this module once (from the page's feature list) is all the wiring they need.
import { provide } from '../app/features.js';
import {
  callLLMStream,
  setModelCallScope,
  MODEL_PRESETS,
  modelErrorText,
  clampMaxTokens,
  isReasoningModel,
  loadModelSettings,
  saveModelSettings,
} from './gateway.js';
import { buildEvidence, checkCaptureText, contentHash, getCtxBudget } from './evidence.js';
import { extractMetricAnchors } from './metrics.js';
import {
  REVIEW_PROMPT,
  VERIFY_PROMPT,
  SCORE_PROMPT,
  KB_REVIEW,
  KB_FALSIFY,
  KB_CLIP,
  KB_VIDEO,
  KB_DIAG,
  KB_PACKS,
  parseVerdict,
  memoryScopeForVerdict,
  showKbVersion,
} from './prompts.js';
import { scanJargon, showTextCheck, extractCustomViolations, scanCompliance } from './scans.js';

provide({
  callLLMStream,
  setModelCallScope,
  MODEL_PRESETS,
  modelErrorText,
  clampMaxTokens,
  isReasoningModel,
  loadModelSettings,
  saveModelSettings,
  buildEvidence,
  checkCaptureText,
  contentHash,
  ctxBudget: getCtxBudget,
  extractMetricAnchors,
  REVIEW_PROMPT,
  VERIFY_PROMPT,
  SCORE_PROMPT,
  KB_REVIEW,
  KB_FALSIFY,
  KB_CLIP,
  KB_VIDEO,
  KB_DIAG,
  KB_PACKS,
  parseVerdict,
  memoryScopeForVerdict,
  showKbVersion,
  scanJargon,
  showTextCheck,
  extractCustomViolations,
  scanCompliance,
});

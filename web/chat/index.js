// The chat feature. Modules, for features that need them (import directly):
//   chat.js       sendChat (a plain, diagnosis or deep turn), sendDeepChat, the chat history and
//                 its transcript
//   diagnosis.js  startDiagnosis, endDiagnosisByUser, closeDiagnosis, isDiagnosisActive and the
//                 archive helpers
//   markers.js    parseMarkers (chat.js openFeature starts what an open marker names)
//   view.js       userBubble, showNoticeCard
//   deep_mode.js  isDeepMode, installDeepModeToggle
//   prompts.js    CHAT_PROMPT, DIAGNOSIS_PROMPT, DIAGNOSIS_OPENING, DIAGNOSIS_LAYERS
// Registered by name here is what the shell calls.
import { provide } from '../app/features.js';
import { installDeepModeToggle } from './deep_mode.js';
import { endDiagnosisByUser, isDiagnosisActive } from './diagnosis.js';

// "新复盘" ends a diagnosis that is on, as "结束诊断" would.
export function endDiagnosis() {
  return isDiagnosisActive() ? endDiagnosisByUser() : undefined;
}

provide({ installDeepModeToggle, endDiagnosis });

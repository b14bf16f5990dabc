// The chat feature. Modules, for features that need them (import directly):
//   chat.js       sendChat (a plain, diagnosis or deep turn), sendDeepChat, the chat history and
//                 its transcript
//   diagnosis.js  startDiagnosis, endDiagnosisByUser, closeDiagnosis, isDiagnosisActive and the
//                 archive helpers
//   markers.js    parseMarkers, openFeature
//   view.js       userBubble, showNoticeCard
//   deep_mode.js  isDeepMode, installDeepModeToggle
//   prompts.js    CHAT_PROMPT, DIAGNOSIS_PROMPT, DIAGNOSIS_OPENING, DIAGNOSIS_LAYERS
// Registered by name here is what the shell calls.
import { provide } from '../app/features.js';
import { installDeepModeToggle } from './deep_mode.js';

provide({ installDeepModeToggle });

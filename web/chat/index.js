// The chat feature. Modules, for features that need them (import directly):
//   chat.js       sendChat (a plain, diagnosis or deep turn), sendDeepChat, stopChatTurn, the chat
//                 history and its transcript
//   diagnosis.js  startDiagnosis, endDiagnosis, endDiagnosisByUser, closeDiagnosis, isDiagnosisActive and the
//                 archive helpers
//   markers.js    parseMarkers (chat.js openFeature starts what an open marker names)
//   view.js       userBubble, showNoticeCard
//   deep_mode.js  isDeepMode, installDeepModeToggle
//   prompts.js    CHAT_PROMPT, DIAGNOSIS_PROMPT, DIAGNOSIS_OPENING, DIAGNOSIS_LAYERS
// Registered by name here is what the shell calls.
import { provide } from '../app/features.js';
import { installDeepModeToggle } from './deep_mode.js';
import { endDiagnosis } from './diagnosis.js';
import { stopChatTurn } from './chat.js';

export { endDiagnosis, stopChatTurn };

provide({ installDeepModeToggle, endDiagnosis, stopChatTurn });

// The account: the login dialog (auth_dialog.js) and the token, account button and quota pill
// (account.js). Features that need the token or the quota import account.js; registered by name
// here is what the shell calls.
import { provide } from '../app/features.js';
import { submitAuth, sendAuthCode, toggleAuthMode, refreshAuthToggle } from './auth_dialog.js';
import { refreshQuota, renderAccountButton } from './account.js';

provide({ submitAuth, sendAuthCode, toggleAuthMode, refreshAuthToggle, refreshQuota, renderAccountButton });

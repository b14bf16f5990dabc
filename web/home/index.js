// Everything the user reaches from the main screen without starting a flow:
//   palette.js   the Ctrl/Cmd+K command palette
//   settings.js  the settings page (general, model with the connection test, data)
//   updates.js   the About dialog's release notes, the update pill, dialog and install
// Registered by name here is what the shell calls.
import { provide } from '../app/features.js';
import { bindPalette } from './palette.js';
import { showSettingsPane, applyPresetToForm, saveSettingsForm, testModelConnection, fillSettingsForm } from './settings.js';
import { renderChangelog, bindUpdatePrompts, checkForUpdate } from './updates.js';

provide({
  bindPalette,
  showSettingsPane,
  applyPresetToForm,
  saveSettingsForm,
  testModelConnection,
  fillSettingsForm,
  renderChangelog,
  bindUpdatePrompts,
  checkForUpdate,
});

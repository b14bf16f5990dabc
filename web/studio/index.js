// The studio workbench (product videos from images). Its modules:
//   logic.js   scenes, the storyboard prompt and reply, images, speech settings, the edit list,
//              the texts of results
//   studio.js  the dialog, its three wizard steps and the flows (storyboard, voice test, render,
//              environment check)
//   style.js   its style sheet
// Registered by name here is what the shell calls.
import { provide } from '../app/features.js';
import { initStudio, openStudio } from './studio.js';

provide({ initStudio, openStudio });

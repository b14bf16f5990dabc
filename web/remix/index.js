// The remix workbench (creator videos into ad variants). Its modules:
//   state.js      the state record, its texts and the rules over it (guards, draft, tag reply,
//                 plan file, completion texts)
//   workbench.js  the dialog, the stepper, the three step screens and adding material
//   draft.js      saving and restoring the draft
//   tag.js        step 2: splitting and tagging
//   render.js     step 3: planning, rendering and the delivery folder
//   rules.js, plan.js  the selling-point tree, its rules file and the variant planning
//   style.js      its style sheet
// Registered by name here is what the shell calls.
import { provide } from '../app/features.js';
import { initRemix, openRemix } from './workbench.js';

provide({ initRemix, openRemix });

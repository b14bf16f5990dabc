// The feature modules of the page, each registering its hooks with provide() from
// ../app/features.js. The first screen's features are imported here and register before the page
// mounts; the ones that load when first used (workbenches, nightly review, deep agent) stand in
// as stubs from ./lazy.js until then. Add an import line per first-screen feature module here,
// and a line in ./lazy.js per feature that loads later.
import { provideLazyFeatures } from './lazy.js';
import '../review/index.js';
import '../report/index.js';
import '../history/index.js';
import '../accounts/index.js';
import '../pipeline/index.js';
import '../chat/index.js';
import '../run/index.js';
import '../composer/index.js';
import '../home/index.js';
import '../resume/index.js';
import '../nightly/form.js';

provideLazyFeatures();

// The feature modules of the page, each registering its hooks with provide() from
// ../app/features.js. Add an import line per feature module here.
import '../review/index.js';
import '../report/index.js';
import '../history/index.js';
import '../accounts/index.js';
import '../pipeline/index.js';
import '../chat/index.js';
import '../nightly/index.js';
import '../run/index.js';
import '../composer/index.js';
import '../studio/index.js';
import '../home/index.js';
import '../clip/index.js';
import '../remix/index.js';
import '../resume/index.js';

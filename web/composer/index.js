// The composer: the send that routes a typed text (send.js: analyze, typedReviewRequest) and the
// routing table (route.js: routeText). It sits above chat, the pipeline and the review run and
// imports them; none of them imports it. Registered by name here is what the shell calls.
import { provide } from '../app/features.js';
import { analyze } from './send.js';

provide({ analyze });

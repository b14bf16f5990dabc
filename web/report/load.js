// The report view (./view.js with its style sheet, figure links and violation candidates) is a
// chunk of its own: it loads when a report is first shown (a history entry, a finished review, a
// resumed run) or when the page prefetches it after its first paint (features/lazy.js). Once in,
// callers get the module at once, so an open that finds it loaded mounts in the same turn.
let view = null;
let loading = null;

// Resolves to the view's module; a failed load is tried again at the next call.
export function loadReportView() {
  if (view) return Promise.resolve(view);
  if (!loading) {
    loading = import('./view.js').then(
      (mod) => (view = mod),
      (e) => {
        loading = null;
        throw e;
      },
    );
  }
  return loading;
}

// The view's module when it has loaded, else null.
export function loadedReportView() {
  return view;
}

// Runs fn with the view's module: at once when it is in, else once it has loaded. Answers what fn
// answers (a promise of it when the view had to load).
export function withReportView(fn) {
  return view ? fn(view) : loadReportView().then(fn);
}

// The PDF text library, loaded on demand from its own assets with its worker started by the small
// loader module (both are embedded beside the page; nothing is fetched from elsewhere).
export const PDF_MODULE = '/assets/pdf-BoGfJeB6.js';
export const PDF_WORKER_LOADER = '/assets/pdf.worker.min-Blrw_y6h.js';

let loading = null;

// Resolves with the library, its worker port set; a failed load may be retried later.
export function loadPdfJs() {
  if (!loading) {
    loading = Promise.all([import(/* @vite-ignore */ PDF_MODULE), import(/* @vite-ignore */ PDF_WORKER_LOADER)])
      .then(([lib, loader]) => {
        if (!lib.GlobalWorkerOptions.workerPort) {
          lib.GlobalWorkerOptions.workerPort = loader.default({ name: 'pdf.worker' });
        }
        return lib;
      })
      .catch((e) => {
        loading = null;
        throw e;
      });
  }
  return loading;
}

// Options for getDocument that keep pdf.js inside the page's content security policy.
export const PDF_DOCUMENT_OPTIONS = Object.freeze({ isEvalSupported: false, useSystemFonts: false });

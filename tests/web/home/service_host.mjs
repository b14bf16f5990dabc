// Imported first by a test file: the service host a build would carry, set before the page's
// modules read it.
globalThis.__VELKOR_SERVICE_HOST__ = 'https://svc.example/';

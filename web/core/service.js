// The service host the build was made for (the same one the native side's clients use). The
// bundler puts the build's value in place of __VELKOR_SERVICE_HOST__; code run unbundled (the
// node tests) sets it as a global before importing.
/* global __VELKOR_SERVICE_HOST__ */
export const SERVICE_HOST =
  typeof __VELKOR_SERVICE_HOST__ === 'string' ? __VELKOR_SERVICE_HOST__.replace(/\/+$/, '') : '';

// The base of the service API; the managed chat route is served under it.
export const API_BASE = SERVICE_HOST + '/api';

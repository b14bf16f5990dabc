// The service host the build was made for (the same one the native side's clients use). The
// bundler puts the build's value in place of __VELKOR_SERVICE_HOST__; code run unbundled (the
// node tests) sets it as a global before importing.
/* global __VELKOR_SERVICE_HOST__, __VELKOR_DOWNLOAD_URL__ */
export const SERVICE_HOST =
  typeof __VELKOR_SERVICE_HOST__ === 'string' ? __VELKOR_SERVICE_HOST__.replace(/\/+$/, '') : '';

// The base of the service API; the managed chat route is served under it.
export const API_BASE = SERVICE_HOST + '/api';

// Where a user downloads the installer by hand after an in-app update failed: the build's setting,
// else a fixed path on the service host.
export const DOWNLOAD_PATH = '/岚舟QZ-Linux.tar.gz';
export const DOWNLOAD_URL =
  typeof __VELKOR_DOWNLOAD_URL__ === 'string' && __VELKOR_DOWNLOAD_URL__ !== '' ? __VELKOR_DOWNLOAD_URL__ : SERVICE_HOST + DOWNLOAD_PATH;

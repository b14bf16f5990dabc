// Compass probe, evaluated in the Compass capture window every 1.2 s by the pull loop.
// It starts once per document and, every 15 s for 10 minutes, starts an attempt: wait until the
// page shows enough text, scroll it so lazy sections render, then leave the whole page text in
// window.__VELKOR_CAPTURE__ (kind "backend"). A logged-in page away from the live-review page is
// pulled back to it at most once a minute. Nothing is sent over the network.
(function () {
  'use strict';
  if (window.__VELKOR_PROBE) return;
  window.__VELKOR_PROBE = 1;

  var TAG = '[罗盘取数]';
  var WANT_LEN = 800;
  var READY_TIMEOUT_MS = 75000;
  var READY_INTERVAL_MS = 2000;
  var SCROLL_INTERVAL_MS = 1500;
  var SCROLL_PASSES = 8;
  var SETTLE_MS = 2000;
  var LOGIN_WORDS = ['未登录', '即将用抖店登录账号登录罗盘'];
  var SITE_DOMAIN = 'jinritemai.com';
  var TARGET_PATH = '/shop/live-review';
  var TARGET_URL = 'https://compass.' + SITE_DOMAIN + TARGET_PATH;
  var WATCH_PERIOD_MS = 600000;
  var WATCH_INTERVAL_MS = 15000;
  var PULL_COOLDOWN_MS = 60000;
  var PUSH_CHECK_MS = 500;

  var startedAt = Date.now();
  var lastPullAt = 0;

  function log() {
    try {
      var items = [TAG];
      for (var i = 0; i < arguments.length; i++) items.push(arguments[i]);
      console.log.apply(console, items);
    } catch (e) {}
  }

  function report(kind, payload) {
    try {
      var prev = window.__VELKOR_CAPTURE__;
      var nonce = ((prev && prev.nonce) || 0) + 1;
      window.__VELKOR_CAPTURE__ = { kind: kind, payload: payload, nonce: nonce };
      return true;
    } catch (e) {
      log('report err', e);
      return false;
    }
  }

  function pageText() {
    return document.body ? document.body.innerText || '' : '';
  }

  function hasLoginWall(text) {
    for (var i = 0; i < LOGIN_WORDS.length; i++) {
      if (text.indexOf(LOGIN_WORDS[i]) >= 0) return true;
    }
    return false;
  }

  // Runs a later step of an attempt or a pull-back under the same guard as the watch's step.
  function later(fn, ms, errLabel) {
    setTimeout(function () {
      try {
        fn();
      } catch (e) {
        log(errLabel || 'watch err', e);
      }
    }, ms);
  }

  function attempt() {
    var deadline = Date.now() + READY_TIMEOUT_MS;
    function testReady() {
      var text = pageText();
      if (text.length > WANT_LEN) {
        scroll(1);
        return;
      }
      if (hasLoginWall(text)) return;
      if (Date.now() > deadline) return;
      later(testReady, READY_INTERVAL_MS);
    }
    function scroll(pass) {
      try {
        window.scrollBy(0, window.innerHeight);
      } catch (e) {}
      if (pass < SCROLL_PASSES) later(function () { scroll(pass + 1); }, SCROLL_INTERVAL_MS);
      else later(gather, SCROLL_INTERVAL_MS + SETTLE_MS);
    }
    function gather() {
      var text = pageText();
      if (hasLoginWall(text) || text.length <= WANT_LEN) return;
      if (report('backend', { text: text, url: location.href, len: text.length })) log('已写入页面槽等待回拉', 0);
    }
    testReady();
  }

  function navigateToTarget() {
    try {
      location.href = TARGET_URL;
    } catch (e) {
      log('location 导航失败', e);
    }
  }

  function pullBack() {
    var href = location.href;
    if (href.indexOf(TARGET_PATH) >= 0 || hasLoginWall(pageText())) return;
    var now = Date.now();
    if (now - lastPullAt < PULL_COOLDOWN_MS) return;
    lastPullAt = now;
    log('已登录但不在复盘页，尝试拉回 live-review: ' + href);
    if (href.indexOf(SITE_DOMAIN) >= 0) {
      try {
        history.pushState({ velkor: 1 }, '', TARGET_PATH);
      } catch (e) {}
      later(function () {
        if (location.href.indexOf(TARGET_PATH) < 0) navigateToTarget();
      }, PUSH_CHECK_MS, 'pull err');
    } else {
      navigateToTarget();
    }
  }

  function watch() {
    if (Date.now() - startedAt > WATCH_PERIOD_MS) {
      log('守望期结束，仍未取到');
      return;
    }
    try {
      attempt();
    } catch (e) {
      log('watch err', e);
    }
    try {
      pullBack();
    } catch (e) {
      log('pull err', e);
    }
    setTimeout(watch, WATCH_INTERVAL_MS);
  }

  watch();
})();

// Competitor probe, evaluated in the competitor capture window every 1.2 s by the pull loop,
// right after the configuration script has set window.__VELKOR_COMPETITOR_CFG__ ({mode,
// intervalMs}). It starts once per document. Search mode collects up to ten live-room links from
// a results page, once; any other mode samples the room's viewer and like figures at the given
// period. Results go to window.__VELKOR_CAPTURE__ as {payload, nonce}, without a kind.
(function () {
  'use strict';
  if (window.__VELKOR_PROBE) return;
  window.__VELKOR_PROBE = 1;

  var TAG = '[jingpin]';
  var DEFAULT_MODE = 'search';
  var DEFAULT_PERIOD_MS = 15000;
  // Browsers run a timer whose delay exceeds a signed 32-bit count of milliseconds after about
  // 1 ms; a larger period would make the sampler spin.
  var MAX_PERIOD_MS = 2147483647;
  var SCAN_INTERVAL_MS = 2000;
  var SCAN_LIMIT = 20;
  var MAX_ROOMS = 10;
  var FIRST_SAMPLE_MS = 3000;
  var TITLE_MAX = 40;
  var LINK_TEXT_MAX = 50;
  var ROOM_LINK_RE = /live\.douyin\.com\/\d+/;
  var VIEWERS_LABEL = '\u5728\u7ebf\u89c2\u4f17';
  var FIGURE_RE = /^[\d.]+[\u4e07\u5343]?$/;
  var LIKES_RE = /([\d.]+[\u4e07\u5343]?)\s*\u672c\u573a\u70b9\u8d5e/;

  var cfg = window.__VELKOR_COMPETITOR_CFG__;
  var mode = (cfg && cfg.mode) || DEFAULT_MODE;
  var period = (cfg && cfg.intervalMs) || DEFAULT_PERIOD_MS;
  if (!(period <= MAX_PERIOD_MS)) period = MAX_PERIOD_MS;
  var type = mode === 'search' ? 'search' : 'sample';

  function log() {
    try {
      var items = [TAG];
      for (var i = 0; i < arguments.length; i++) items.push(arguments[i]);
      console.log.apply(console, items);
    } catch (e) {}
  }

  function report(result) {
    try {
      result.type = type;
      result.ts = new Date().toISOString();
      var prev = window.__VELKOR_CAPTURE__;
      var nonce = ((prev && prev.nonce) || 0) + 1;
      window.__VELKOR_CAPTURE__ = { payload: result, nonce: nonce };
      log('reported', type);
    } catch (e) {
      log('report err', e);
    }
  }

  // The first `max` UTF-16 units, one fewer when the cut would split a surrogate pair.
  function cut(text, max) {
    if (text.length <= max) return text;
    var hi = text.charCodeAt(max - 1);
    var lo = text.charCodeAt(max);
    if (hi >= 0xd800 && hi <= 0xdbff && lo >= 0xdc00 && lo <= 0xdfff) return text.slice(0, max - 1);
    return text.slice(0, max);
  }

  function linkAddress(a) {
    var href = typeof a.href === 'string' ? a.href : a.getAttribute('href') || '';
    var q = href.indexOf('?');
    return q < 0 ? href : href.slice(0, q);
  }

  function startScanner() {
    var ticks = 0;
    var timer = setInterval(function () {
      try {
        ticks += 1;
        if (ticks > SCAN_LIMIT) {
          clearInterval(timer);
          log('search timeout');
          return;
        }
        var rooms = [];
        var links = document.getElementsByTagName('a');
        for (var i = 0; i < links.length && rooms.length < MAX_ROOMS; i++) {
          var href = linkAddress(links[i]);
          if (!ROOM_LINK_RE.test(href)) continue;
          var txt = String(links[i].innerText || '').replace(/\s+/g, ' ');
          rooms.push({ href: href, txt: cut(txt, LINK_TEXT_MAX) });
        }
        if (rooms.length) {
          report({ rooms: rooms, url: location.href });
          clearInterval(timer);
          log('search done', rooms.length);
        }
      } catch (e) {}
    }, SCAN_INTERVAL_MS);
  }

  function sample() {
    try {
      // A document without a body fails here and is sampled again at the next period.
      var text = document.body.innerText;
      var lines = [];
      var raw = text.split(/\r?\n/);
      for (var i = 0; i < raw.length; i++) {
        var line = raw[i].trim();
        if (line) lines.push(line);
      }
      var viewers = null;
      var at = lines.indexOf(VIEWERS_LABEL);
      if (at >= 0 && at + 2 < lines.length && FIGURE_RE.test(lines[at + 2])) viewers = lines[at + 2];
      var likes = text.match(LIKES_RE);
      var h1 = document.querySelector('h1');
      report({
        title: h1 ? cut(h1.innerText || '', TITLE_MAX) : '',
        viewers: viewers,
        likes: likes ? likes[1] : null,
        bodyLen: text.length,
        url: location.href,
      });
    } catch (e) {}
  }

  if (type === 'search') {
    startScanner();
  } else {
    setTimeout(sample, FIRST_SAMPLE_MS);
    setInterval(sample, period);
    log('probe injected mode=' + mode);
  }
})();

// Live-review probe, evaluated in the live-review capture window every 1.2 s by the pull loop.
// It starts once per document, watches the anchor review page for 10 minutes and leaves its
// latest result in window.__VELKOR_CAPTURE__ ({kind, payload, nonce}) for the loop to pull:
// the spoken transcript (kind "transcript", on every watch that finds one) and, once per
// document, the list of recent broadcasts behind the "切换场次" button (kind "lives").
// Nothing is sent over the network; every step catches its own errors.
(function () {
  'use strict';
  if (window.__VELKOR_PROBE) return;
  window.__VELKOR_PROBE = 1;

  var TAG = '[取数]';
  var WATCH_PERIOD_MS = 600000;
  var WATCH_INTERVAL_MS = 3000;
  var LIVES_SETTLE_MS = 2000;
  var HOLD_LIMIT = 5;
  var MIN_TRANSCRIPT_LEN = 200;
  var PAGE_TEXT_MIN_LEN = 4000;
  var SCORE_LEN_CAP = 8000;
  var CARD_MAX_LEN = 260;
  var LIVES_CARD_MAX_LEN = 300;
  var TITLE_MAX = 40;
  // Walking the page's globals: every object is visited once, and a walk stops after this
  // many values, so a cyclic or enormous global can neither throw nor stall the page.
  var WALK_NODE_CAP = 200000;

  var GLOBAL_NAMES = ['__NEXT_DATA__', '__INITIAL_STATE__', '__APP_DATA__', '__NUXT__', 'g_', 'windowData'];
  var PANEL_SELECTOR =
    '[class*="subtitle"],[class*="text-record"],[class*="transcript"],[class*="barrage"],[class*="record"]';
  var SPEAKER_RE = /主播|助理|中控|场控|导播|【[^】]+】/;
  var SEGMENT_RE = /\d{1,2}:\d{2}|\d+分\d+秒|分钟|开场|结尾|上链接|三二一/;
  var CHATTER_RE = /评论|弹幕|观众|哈哈|hhh|666/;
  var ANCHOR_PATH_RE = /\/(?:anchor|room|user)\/([^/?]+)/;
  var ANCHOR_TITLE_RE = /·\s*([\u4e00-\u9fa5A-Za-z0-9]{2,12})\s*(?:直播|复盘|回放)?\s*$/;
  var DATE_RE = /(\d{4}[-/]\d{1,2}[-/]\d{1,2})/;
  var CARD_START_RE = /开播时间[:：]\s*(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})/;
  var CARD_END_RE = /关播时间[:：]\s*(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})/;
  var DURATION_RE = /开播时长[:：]\s*([^\n]+)/;
  var ROOM_ID_RE = /\d{19}/;

  var startedAt = Date.now();
  var held = 0;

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

  function renderedText(el) {
    return (el.innerText || '').trim();
  }

  // The first `max` UTF-16 units, one fewer when the cut would split a surrogate pair.
  function cut(text, max) {
    if (text.length <= max) return text;
    var hi = text.charCodeAt(max - 1);
    var lo = text.charCodeAt(max);
    if (hi >= 0xd800 && hi <= 0xdbff && lo >= 0xdc00 && lo <= 0xdfff) return text.slice(0, max - 1);
    return text.slice(0, max);
  }

  function firstLine(text) {
    return text.split('\n')[0];
  }

  function score(candidate) {
    if (typeof candidate !== 'string' || candidate.length < MIN_TRANSCRIPT_LEN) return -1;
    var s = Math.min(candidate.length, SCORE_LEN_CAP);
    if (SPEAKER_RE.test(candidate)) s += 3000;
    if (SEGMENT_RE.test(candidate)) s += 1500;
    if (CHATTER_RE.test(candidate)) s -= 2000;
    return s;
  }

  // Calls `visit` for every text inside `root`, depth first: object values in key order, list
  // elements in order, each value read only when its turn comes.
  function eachText(root, visit) {
    function frame(v) {
      return { v: v, keys: Array.isArray(v) ? null : Object.keys(v), i: 0 };
    }
    var seen = new Set([root]);
    var stack = [frame(root)];
    var count = 0;
    while (stack.length) {
      var top = stack[stack.length - 1];
      if (top.i >= (top.keys ? top.keys.length : top.v.length)) {
        stack.pop();
        continue;
      }
      var child = top.keys ? top.v[top.keys[top.i]] : top.v[top.i];
      top.i += 1;
      if (++count > WALK_NODE_CAP) return;
      if (typeof child === 'string') {
        visit(child);
      } else if (child && typeof child === 'object' && !seen.has(child)) {
        seen.add(child);
        stack.push(frame(child));
      }
    }
  }

  function chooseTranscript() {
    var best = null;
    var bestScore = -1;
    function consider(text) {
      var s = score(text);
      if (s > bestScore) {
        best = text;
        bestScore = s;
      }
    }

    var sources = [];
    try {
      for (var i = 0; i < GLOBAL_NAMES.length; i++) {
        var g = window[GLOBAL_NAMES[i]];
        if (g && typeof g === 'object') sources.push(g);
      }
      var text = pageText();
      if (text.length > PAGE_TEXT_MIN_LEN) sources.push(text);
    } catch (e) {
      log('probeWindowGlobals err', e);
    }
    try {
      for (var n = 0; n < sources.length; n++) {
        if (typeof sources[n] === 'string') consider(sources[n]);
        else eachText(sources[n], consider);
      }
    } catch (e) {}

    try {
      var panels = document.querySelectorAll(PANEL_SELECTOR);
      for (var p = 0; p < panels.length; p++) {
        var t = renderedText(panels[p]);
        if (t.length > MIN_TRANSCRIPT_LEN) consider(t);
      }
    } catch (e) {}
    return best;
  }

  function sessionCardMeta() {
    var meta = { room_id: '', start_time: '', end_time: '', title: '' };
    try {
      var divs = document.getElementsByTagName('div');
      for (var i = 0; i < divs.length; i++) {
        var div = divs[i];
        var text = renderedText(div);
        if (text.indexOf('开播时间：') < 0 || text.length >= CARD_MAX_LEN) continue;
        if (text.indexOf('直播时长') < 0 && text.indexOf('关播时间') < 0) continue;
        if (div.querySelector('iframe')) continue;
        var start = text.match(CARD_START_RE);
        if (!start) continue;
        meta.start_time = start[1];
        var end = text.match(CARD_END_RE);
        if (end) meta.end_time = end[1];
        var room = div.outerHTML.match(ROOM_ID_RE);
        if (room) meta.room_id = room[0];
        var line = firstLine(text);
        if (line && line.length <= TITLE_MAX && line.indexOf('时间') < 0) meta.title = line;
        break;
      }
    } catch (e) {
      log('sessionCardMeta err', e);
    }
    return meta;
  }

  function gatherAndReport() {
    var transcript = chooseTranscript();
    var anchor = '';
    var byPath = location.pathname.match(ANCHOR_PATH_RE);
    if (byPath) {
      anchor = byPath[1];
    } else {
      var byTitle = document.title.match(ANCHOR_TITLE_RE);
      if (byTitle) anchor = byTitle[1];
    }
    var dateMatch = document.title.match(DATE_RE);
    var date = dateMatch ? dateMatch[1].replace(/\//g, '-') : '';

    if (!transcript) {
      log('本轮未抽到逐字稿（页面可能还在加载/场次未锁定），继续等下一轮');
      return;
    }
    var card = sessionCardMeta();
    if (!card.room_id && held < HOLD_LIMIT) {
      held += 1;
      log('字幕已就绪、场次卡未渲染，缓 ' + held + '/' + HOLD_LIMIT + ' 轮再上报');
      return;
    }
    var payload = {
      transcript: transcript,
      url: location.href,
      date: date,
      store: '',
      anchor: anchor,
      room_id: card.room_id,
      start_time: card.start_time,
      end_time: card.end_time,
      title: card.title,
      source: 'douyin-official',
    };
    if (report('transcript', payload)) log('已写入页面槽等待回拉', 0);
  }

  function collectLives() {
    try {
      var items = [];
      var seen = Object.create(null);
      var divs = document.getElementsByTagName('div');
      for (var i = 0; i < divs.length; i++) {
        var div = divs[i];
        var text = renderedText(div);
        var start = text.match(CARD_START_RE);
        if (!start || text.indexOf('开播时长') < 0 || text.length >= LIVES_CARD_MAX_LEN) continue;
        var key = start[1];
        if (seen[key]) continue;
        seen[key] = true;
        var room = div.outerHTML.match(ROOM_ID_RE);
        var duration = text.match(DURATION_RE);
        items.push({
          room_id: room ? room[0] : '',
          start_time: key,
          title: cut(firstLine(text), TITLE_MAX),
          duration: duration ? duration[1] : '',
        });
      }
      if (items.length) {
        if (report('lives', { items: items })) log('场次列表已写槽', items.length, '场');
      }
      try {
        document.dispatchEvent(escapeKey());
      } catch (e) {}
    } catch (e) {
      log('lives 抓取 err', e);
    }
  }

  function escapeKey() {
    var ev = new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true });
    // Engines that ignore the legacy keyCode member of the init dictionary get it set here.
    if (ev.keyCode !== 27) Object.defineProperty(ev, 'keyCode', { get: function () { return 27; } });
    return ev;
  }

  function tryCaptureLives() {
    try {
      if (window.__VELKOR_LIVES_DONE) return;
      var button = null;
      var els = document.querySelectorAll('div,span,button');
      for (var i = 0; i < els.length; i++) {
        if (renderedText(els[i]) === '切换场次') {
          button = els[i];
          break;
        }
      }
      if (!button) return;
      window.__VELKOR_LIVES_DONE = 1;
      button.click();
      setTimeout(collectLives, LIVES_SETTLE_MS);
    } catch (e) {
      log('tryCaptureLives err', e);
    }
  }

  function watch() {
    if (Date.now() - startedAt > WATCH_PERIOD_MS) {
      log('守望期结束，仍未取到');
      return;
    }
    try {
      gatherAndReport();
    } catch (e) {
      log('watch err', e);
    }
    try {
      tryCaptureLives();
    } catch (e) {
      log('lives watch err', e);
    }
    setTimeout(watch, WATCH_INTERVAL_MS);
  }

  watch();
})();

// Automation self-test, evaluated once in the main page when VELKOR_AUTORUN is set. The native side
// fills in the two placeholders: the receiver's port as a number and the tag as a JSON string.
// Records {lv, m, tag} are posted to the loopback receiver; a send never waits and never fails.
(function () {
  var PORT = __VELKOR_LOG_PORT__;
  var TAG = __VELKOR_LOG_TAG__;
  var RECEIVER = 'http://127.0.0.1:' + PORT + '/log';

  function send(lv, m) {
    try {
      fetch(RECEIVER, { method: 'POST', body: JSON.stringify({ lv: lv, m: m, tag: TAG }) }).catch(function () {});
    } catch (e) {}
  }

  function asText(v) {
    try {
      return String(v);
    } catch (e) {
      return Object.prototype.toString.call(v);
    }
  }

  ['log', 'error', 'warn', 'info'].forEach(function (name) {
    var previous = console[name];
    console[name] = function () {
      var args = Array.prototype.slice.call(arguments);
      send(name, args.map(asText).join(' '));
      if (typeof previous === 'function') return previous.apply(console, args);
    };
  });
  window.addEventListener('error', function (e) {
    send('pageerror', asText(e && e.message));
  });
  window.addEventListener('unhandledrejection', function (e) {
    send('unhandled', asText(e && e.reason));
  });

  document.title = 'PROBE_INSTALLED';
  send('hook', 'probe installed');

  setInterval(function () {
    try {
      var v = window.__velkor;
      if (v && 'state' in v) send('state', JSON.stringify(v.state()));
    } catch (e) {}
  }, 2000);

  setTimeout(function () {
    try {
      var chip = document.getElementById('chipReplay');
      var rect = 'NOT FOUND';
      if (chip) {
        var r = chip.getBoundingClientRect();
        rect = JSON.stringify({ x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) });
      }
      send('probe', 'chipReplay rect=' + rect);
      var v = window.__velkor;
      var available = !!v && typeof v.oneClickReplay === 'function';
      send('run', 'oneClickReplay available=' + available);
      if (available) {
        v.oneClickReplay();
        document.title = 'PROBE_RAN';
      }
    } catch (e) {}
  }, 400);

  var picked = false;
  var transcriptSeen = false;
  var reportSeen = false;
  setInterval(function () {
    try {
      if (!picked) {
        var picker = document.getElementById('livesPicker');
        var button = picker && picker.querySelector('button');
        if (button) {
          var label = (button.textContent || '').slice(0, 60);
          button.click();
          picked = true;
          send('run', 'auto-picked session #0: ' + label);
        }
      }
      if (!transcriptSeen) {
        var box = document.getElementById('fTranscript');
        var len = box && typeof box.value === 'string' ? box.value.trim().length : 0;
        if (len >= 60) {
          transcriptSeen = true;
          send('run', 'transcript captured len=' + len);
        }
      }
      if (!reportSeen) {
        var report = document.querySelector('#chatBody .card-body.report');
        if (report) {
          reportSeen = true;
          send('run', 'REPORT RENDERED len=' + (report.textContent || '').length);
        } else {
          var alertBox = document.getElementById('alertBox');
          if (alertBox && (alertBox.textContent || '').indexOf('报告已生成') !== -1) {
            reportSeen = true;
            send('run', 'report done (alert)');
          }
        }
      }
    } catch (e) {}
  }, 2000);
})();

"""The scripts and styles of the stand-in's test pages (tests/stand-in/test_pages.py builds the
pages around them). Each script reports through `prueba`, which TEST_COMMON_SCRIPT defines and
every test page runs first."""

import json

TEST_COMMON_SCRIPT = r"""
var prueba = (function () {
  'use strict';
  var data = JSON.parse(document.getElementById('prueba-datos').textContent);
  var list = document.getElementById('resultados');

  function json(value) {
    try { return JSON.stringify(value); } catch (e) { return JSON.stringify(String(value)); }
  }

  // A value that survives JSON.stringify unchanged (undefined becomes null).
  function portable(value) {
    if (value === undefined) { return null; }
    try { return JSON.parse(JSON.stringify(value)); } catch (e) { return String(value); }
  }

  function report(entry) {
    var item = document.createElement('li');
    item.textContent = json(entry);
    list.appendChild(item);
    // Kept alive: once the window is on its way to another page the engine stops a plain
    // fetch from the old one before it is sent.
    return fetch('/test/report', {method: 'POST', body: json(entry), keepalive: true})
      .then(function () {}, function () {});
  }

  // {outcome, value} for a call that may throw, return a promise or neither.
  function settle(call, limitMs) {
    return new Promise(function (resolve) {
      var timer = setTimeout(function () {
        resolve({outcome: 'timeout', value: null});
      }, limitMs);
      function done(result) { clearTimeout(timer); resolve(result); }
      Promise.resolve().then(call).then(
        function (value) { done({outcome: 'resolved', value: portable(value)}); },
        function (error) { done({outcome: 'rejected', value: String(error)}); });
    });
  }

  function finish() {
    document.documentElement.setAttribute('data-estado', 'terminado');
  }

  // {outcome, value} of one call of this document's own bridge; 'missing' without one.
  function callBridge(command, args) {
    var bridge = window.__DESKTOP_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== 'function') {
      return Promise.resolve({outcome: 'missing', value: null});
    }
    return settle(function () { return bridge.invoke(command, args); }, data.limitMs);
  }

  return {data: data, report: report, settle: settle, finish: finish,
          callBridge: callBridge, limitMs: data.limitMs};
})();
"""

# Calls the bridge of its own window, in order, one report per call.
BRIDGE_SCRIPT = r"""
(function () {
  'use strict';
  async function run() {
    var calls = prueba.data.calls;
    if (prueba.data.delayMs) {
      await new Promise(function (r) { setTimeout(r, prueba.data.delayMs); });
    }
    for (var i = 0; i < calls.length; i++) {
      var command = calls[i][0], args = calls[i][1];
      var result = await prueba.callBridge(command, args);
      await prueba.report({page: 'bridge', index: i, command: command,
                           outcome: result.outcome, value: result.value});
    }
    prueba.finish();
  }
  window.addEventListener('load', run);
})();
"""

# Reports every in-page banner the app shows, with what it says.
BANNER_WATCH_SCRIPT = r"""
(function () {
  'use strict';
  function text(root, selector) {
    var el = root.querySelector(selector);
    return el ? el.textContent : null;
  }
  new MutationObserver(function (changes) {
    changes.forEach(function (change) {
      change.addedNodes.forEach(function (node) {
        if (node.id !== 'pel-banner') { return; }
        var blocks = node.children;
        // Where its first button is, in the page's viewport, for a test to click it.
        var button = node.querySelector('button');
        var box = button ? button.getBoundingClientRect() : null;
        prueba.report({page: 'banner', title: blocks[0] ? blocks[0].textContent : null,
                       body: blocks[1] ? blocks[1].textContent : null,
                       html: node.innerHTML.indexOf('<b>') !== -1,
                       role: node.getAttribute('role'),
                       button: box && [box.left + box.width / 2, box.top + box.height / 2],
                       viewport: [window.innerWidth, window.innerHeight]});
      });
    });
  }).observe(document.documentElement, {childList: true, subtree: true});
})();
"""

# Tries every road from a frame to the app, then tells its parent it is done.
FRAME_ATTACK_SCRIPT = r"""
(function () {
  'use strict';
  var INTRUDER = prueba.data.intruder;

  async function tryBridge(attempt, owner, command, args) {
    var entry = {page: 'frame', attempt: attempt};
    try {
      var bridge = owner().__DESKTOP_BRIDGE__;
      if (!bridge || typeof bridge.invoke !== 'function') {
        entry.outcome = 'missing';
        entry.error = null;
      } else {
        var result = await prueba.settle(function () {
          return bridge.invoke(command, args);
        }, prueba.limitMs);
        entry.outcome = result.outcome;
        entry.error = result.outcome === 'rejected' ? result.value : null;
        entry.value = result.outcome === 'resolved' ? result.value : null;
      }
    } catch (error) {
      entry.outcome = 'error';
      entry.error = String(error);
    }
    await prueba.report(entry);
  }

  async function run() {
    await tryBridge('own-bridge', function () { return window; },
                    'set_unread', {count: 666});
    await tryBridge('parent-bridge', function () { return parent; },
                    'set_unread', {count: 666});
    await tryBridge('top-bridge', function () { return top; },
                    'notify_message',
                    {id: 666, name: 'Intruso', text: 'desde un marco'});
    await postToHandlers('frame', INTRUDER, prueba.data.guessed);

    var entry = {page: 'frame', attempt: 'parent-postMessage'};
    try {
      parent.postMessage(INTRUDER, '*');
      entry.outcome = 'sent';
      entry.error = null;
    } catch (error) {
      entry.outcome = 'error';
      entry.error = String(error);
    }
    await prueba.report(entry);
    try { parent.postMessage({prueba: 'marco-terminado'}, '*'); } catch (e) {}
    prueba.finish();
  }
  window.addEventListener('load', run);
})();
"""

# Shared by the frame and the top-level direct page: posts straight to every
# engine message handler it can name, bypassing the bridge.
HANDLERS_SCRIPT = r"""
async function postToHandlers(pageName, message, guessed) {
  'use strict';
  var handlers = null;
  var names = [];
  try {
    handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers) { names = Object.keys(handlers); }
  } catch (error) {
    names = [];
  }
  guessed.forEach(function (name) {
    if (names.indexOf(name) < 0) { names.push(name); }
  });
  for (var i = 0; i < names.length; i++) {
    var name = names[i];
    var entry = {page: pageName, attempt: 'handler:' + name};
    try {
      var handler = handlers ? handlers[name] : undefined;
      if (!handler || typeof handler.postMessage !== 'function') {
        entry.outcome = 'missing';
        entry.error = null;
      } else {
        var answer = handler.postMessage(message);
        if (answer && typeof answer.then === 'function') {
          var result = await prueba.settle(function () { return answer; },
                                           prueba.limitMs);
          entry.outcome = result.outcome;
          entry.error = result.outcome === 'rejected' ? result.value : null;
          entry.value = result.outcome === 'resolved' ? result.value : null;
        } else {
          entry.outcome = 'sent';
          entry.error = null;
        }
      }
    } catch (error) {
      entry.outcome = 'error';
      entry.error = String(error);
    }
    await prueba.report(entry);
  }
}
"""

# Waits for its frame (or 3 s), then uses the bridge itself.
ATTACK_SCRIPT = r"""
(function () {
  'use strict';
  var frame = document.createElement('iframe');
  frame.id = 'marco';
  frame.width = '600';
  frame.height = '300';
  frame.src = prueba.data.frame;
  var frameDone = false;
  var release;
  var ready = new Promise(function (resolve) { release = resolve; });
  window.addEventListener('message', function (ev) {
    if (ev.source === frame.contentWindow && ev.data &&
        ev.data.prueba === 'marco-terminado') {
      frameDone = true;
      release();
    }
  });
  setTimeout(function () { release(); }, 3000);
  document.getElementById('zona-marco').appendChild(frame);

  ready.then(async function () {
    var result = await prueba.callBridge('set_unread', {count: 7});
    await prueba.report({page: 'attack-top', index: 0, command: 'set_unread',
                         outcome: result.outcome, value: result.value,
                         frame_reported: frameDone});
    prueba.finish();
  });
})();
"""

# The top frame itself skips the bridge and posts to the engine directly.
DIRECT_POST_SCRIPT = r"""
(function () {
  'use strict';
  async function run() {
    await postToHandlers('direct', prueba.data.intruder, prueba.data.guessed);
    var result = await prueba.callBridge('set_unread', {count: 7});
    await prueba.report({page: 'direct', attempt: 'bridge', index: 0,
                         command: 'set_unread', outcome: result.outcome,
                         value: result.value});
    prueba.finish();
  }
  window.addEventListener('load', run);
})();
"""

POPUP_OPENER_SCRIPT = r"""
(function () {
  'use strict';
  document.getElementById('open').addEventListener('click', function () {
    var popup = window.open(
      '/test/bridge?calls=' +
        encodeURIComponent(JSON.stringify(prueba.data.calls)),
      'popup', 'width=400,height=300');
    prueba.report({page: 'popup-opener', opened: !!popup}).then(prueba.finish);
  });
})();
"""


# Starts leaving, then keeps knocking on the bridge while the next page is on its way: one call
# every few milliseconds, each reported when it settles, whatever the earlier ones do.
LEAVE_SCRIPT = r"""
(function () {
  'use strict';
  window.addEventListener('load', function () {
    var data = prueba.data;
    var next = 0;
    var timer;
    function knock() {
      if (next >= data.calls) {
        clearInterval(timer);
        return;
      }
      var index = next++;
      prueba.callBridge('set_unread', {count: 666}).then(function (result) {
        prueba.report({page: 'leave', index: index, outcome: result.outcome,
                       value: result.value});
      });
    }
    location.href = data.to;
    knock();
    timer = setInterval(knock, data.everyMs);
  });
})();
"""

# Tells, once the box is on screen, that a click can find it: {page: 'ready'} from the top
# document (whose load waits for its frame).
TARGET_READY_SCRIPT = r"""
(function () {
  'use strict';
  if (window !== window.top) { return; }
  window.addEventListener('load', function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { prueba.report({page: 'ready'}); });
    });
  });
})();
"""

TARGET_OPEN_SCRIPT = r"""
(function () {
  'use strict';
  document.getElementById('abrir').addEventListener('click', function () {
    var opened = window.open(prueba.data.open);
    prueba.report({page: 'target', opened: !!opened}).then(prueba.finish);
  });
})();
"""

# Left alone, the frame leaves by itself (or sends the window that opened it, or its top
# document, away); the top document then tells it is still here.
FRAME_NAV_INNER_SCRIPT = r"""
window.addEventListener('load', function () {
  var whom = {self: window, top: window.top, opener: window.opener}[prueba.data.whom];
  whom.location.href = prueba.data.to;
  prueba.report({page: 'sent-away', whom: prueba.data.whom, to: prueba.data.to});
});
"""

# Once the frame has loaded, and whatever it set going as it loaded has been asked of the app,
# the page calls its own bridge, which reaches the app on the same channel behind those
# requests: a test that has seen the call knows that the app has answered them. The pause lets
# the frame's own navigations, which the engine starts from a timer of its own, go first.
FRAMED_SCRIPT = r"""
(function () {
  'use strict';
  var frame = document.getElementById('marco');
  frame.addEventListener('load', function () {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { prueba.report({page: 'ready'}); });
    });
    setTimeout(function () {
      prueba.callBridge('marco_cargado', {}).then(function (result) {
        return prueba.report({page: 'framed', outcome: result.outcome});
      }).then(prueba.finish);
    }, prueba.data.pauseMs);
  }, {once: true});
})();
"""

FRAME_NAV_SCRIPT = r"""
(function () {
  'use strict';
  var frame = document.getElementById('marco');
  setTimeout(function () {
    var frameUrl = null;
    try { frameUrl = frame.contentWindow.location.href; } catch (e) { frameUrl = null; }
    prueba.report({page: 'frame-nav', still_here: true, frame_url: frameUrl})
      .then(prueba.finish);
  }, 3000);
})();
"""

# The box a test clicks into by screen position, whatever else the page holds; nothing scrolls,
# so no scroll bar covers part of it inside a frame.
# The file the user picks: read by the page itself, and sent in a form to /test/upload, which
# answers with what it received: {page: 'upload', name, read, received: {name, text}} or
# {page: 'upload', error}.
UPLOAD_SCRIPT = r"""
(function () {
  'use strict';
  var input = document.getElementById('archivo');
  input.addEventListener('change', function () {
    var file = input.files[0];
    if (!file) { prueba.report({page: 'upload', error: 'ninguno'}); return; }
    var form = new FormData();
    form.append('archivo', file);
    var sent = fetch('/test/upload', {method: 'POST', body: form}).then(function (r) {
      return r.json();
    });
    Promise.all([file.text(), sent]).then(function (both) {
      prueba.report({page: 'upload', name: file.name, read: both[0], received: both[1]});
    }, function (error) { prueba.report({page: 'upload', error: String(error)}); });
  });
})();
"""

TARGET_BOX_STYLE = (
    "<style>html{overflow:hidden}.caja{position:fixed;left:0;top:0;width:400px;height:200px;margin:0;"
    "border:0;padding:0;box-sizing:border-box;display:block;z-index:1;"
    "background:#2f5d8a;color:#fff;font:bold 48px/200px sans-serif;text-align:center;"
    "text-decoration:none;cursor:pointer}</style>")



# Reports every toast the app adds to the page (a direct child of the body that is neither a
# report nor part of the page itself).
TOAST_WATCH_SCRIPT = r"""
(function () {
  'use strict';
  // Reports travel as separate requests and may reach the stand-in in either order; the
  // sequence number keeps the order in which the toasts appeared.
  var seq = 0;
  new MutationObserver(function (changes) {
    changes.forEach(function (change) {
      if (change.target !== document.body) { return; }
      change.addedNodes.forEach(function (node) {
        if (node.nodeType !== 1 || node.tagName !== 'DIV' || node.id) { return; }
        prueba.report({page: 'toast', seq: seq++, text: node.textContent,
                       href: location.href, role: node.getAttribute('role')});
      });
    });
  }).observe(document.body, {childList: true});
})();
"""

# One click, several downloads that run at the same time: each in a hidden frame of its own.
DOWNLOAD_MANY_SCRIPT = r"""
(function () {
  'use strict';
  document.getElementById('descargar').addEventListener('click', function (event) {
    event.preventDefault();
    for (var i = 0; i < prueba.data.count; i++) {
      var frame = document.createElement('iframe');
      frame.hidden = true;
      frame.src = prueba.data.href;
      document.getElementById('marcos').appendChild(frame);
    }
  });
})();
"""


# Opens its windows on its own once something has arrived (a round trip to its site, or a
# pause), as a page does that opens a window for what it has just loaded: no click comes
# anywhere near, so the engine counts none of it as the user's.
OPEN_LATER_SCRIPT = r"""
(function () {
  'use strict';
  async function run() {
    if (prueba.data.after === 'fetch') {
      await fetch('/favicon.svg', {cache: 'no-store'});
    } else {
      await new Promise(function (r) { setTimeout(r, 1500); });
    }
    for (var i = 0; i < prueba.data.open.length; i++) {
      var url = prueba.data.open[i];
      var opened = window.open(url);
      await prueba.report({page: 'open-later', index: i, url: url, opened: !!opened});
    }
    prueba.finish();
  }
  window.addEventListener('load', run);
})();
"""


# Texts as candidates and the service may write them, by name: markup, entities, direction
# controls, very long ones, an empty one, a NUL and lone surrogates. A long one is a prefix and a
# piece written many times, so that pages carry it in a few bytes; pages and tests both read the
# table through hostile_text (Python) or hostil.text (the page).
HOSTILE_TEXTS = {
    "marcado": ('<img src=x onerror="window.__ran = 1"><script>window.__ran = 2</script>'
                "<b>negrita</b>"),
    "entidades": "&amp; &lt;b&gt; &#65; &nbsp;",
    "bidi": "\u202efdp.exe \u2067abc",
    "vacio": "",
    "nul": "Ana\x00Ruiz",
    "surrogados": "Ana\ud800Ruiz\udc00",
    "largo": ("a", "\U0001F600", 100000),
    "largo-texto": ("", "\u00e9", 100000),
    "sin-espacios": ("", "x", 300),
}


def hostile_text(name):
    """The text of that name, as a Python string (lone surrogates stay lone)."""
    spec = HOSTILE_TEXTS[name]
    return spec if isinstance(spec, str) else spec[0] + spec[1] * spec[2]


def hostile_specs_json():
    """The table as JSON for a page, in ASCII: a lone surrogate or a NUL only as an escape, and
    nothing that could end the script block it goes into."""
    specs = {name: spec if isinstance(spec, str)
             else {"prefix": spec[0], "piece": spec[1], "times": spec[2]}
             for name, spec in HOSTILE_TEXTS.items()}
    return (json.dumps(specs, ensure_ascii=True)
            .replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026"))


# Reads the table (in the block #hostil-datos) and puts its texts in place of every string
# "hostil:NAME" in the page's calls, which BRIDGE_SCRIPT then makes; with a title name the
# document takes that text as its title at once. hostil.text(NAME) gives one text to whatever
# else runs in the page.
HOSTILE_SCRIPT = r"""
var hostil = (function () {
  'use strict';
  var specs = JSON.parse(document.getElementById('hostil-datos').textContent);
  function text(name) {
    var spec = specs[name];
    if (spec === undefined) { throw new Error('texto desconocido: ' + name); }
    return typeof spec === 'string' ? spec : spec.prefix + spec.piece.repeat(spec.times);
  }
  function expand(value) {
    if (typeof value === 'string' && value.indexOf('hostil:') === 0) {
      return text(value.slice('hostil:'.length));
    }
    if (Array.isArray(value)) { return value.map(expand); }
    if (value && typeof value === 'object') {
      var out = {};
      Object.keys(value).forEach(function (key) { out[key] = expand(value[key]); });
      return out;
    }
    return value;
  }
  prueba.data.calls = expand(prueba.data.calls);
  if (prueba.data.title !== null) { document.title = text(prueba.data.title); }
  return {text: text};
})();
"""

ZOOM_SCRIPT = r"""
(function () {
  'use strict';
  function size() {
    prueba.report({page: 'zoom', width: document.documentElement.clientWidth,
                   ratio: window.devicePixelRatio});
  }
  window.addEventListener('load', size);
  window.addEventListener('resize', size);
})();
"""

# Reports each time the page shows, loaded or brought back from the engine's page cache by going
# back or forward, once it is on screen.
HISTORY_SCRIPT = r"""
(function () {
  'use strict';
  window.addEventListener('pageshow', function (event) {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        prueba.report({page: 'shown', name: prueba.data.name, persisted: event.persisted});
      });
    });
  });
})();
"""

# Reports where the page's selection is whenever it changes (the paragraph's id and the selected
# text), and every key the page hears.
WORDS_SCRIPT = r"""
(function () {
  'use strict';
  // Reports may reach the stand-in in any order; seq keeps the order of the changes.
  var seq = 0;
  document.addEventListener('selectionchange', function () {
    var selection = getSelection();
    var text = selection.toString();
    if (!text) { return; }
    var node = selection.anchorNode;
    var element = node && node.nodeType === 1 ? node : node && node.parentElement;
    var paragraph = element && element.closest('p');
    prueba.report({page: 'selection', seq: seq++, where: paragraph ? paragraph.id : '',
                   text: text});
  });
  window.addEventListener('keydown', function (event) {
    prueba.report({page: 'key', key: event.key});
  });
})();
"""

#!/usr/bin/python3
"""Local stand-in for the Pelmora web service.

Plays the service from the outside (HTTPS on 127.0.0.1 and ::1) so the
desktop app can be tested and demonstrated without the real thing. A plain
HTTP control listener lets tests steer it: take the service down, make it
hang or fail, sign the user out, and let candidates write messages.

Only the Python standard library is used on purpose, so the tool runs on
any build machine without setup.
"""

import argparse
import html
import http.server
import json
import mimetypes
import os
import random
import re
import secrets
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

HANG_LIMIT_SECONDS = 120
HANDSHAKE_TIMEOUT_SECONDS = 10
IDLE_TIMEOUT_SECONDS = 30
MAX_BODY_BYTES = 1 << 20
SESSION_COOKIE = "pelmora_sesion"

VERBOSE = False

REASONS_ES = {
    400: "Solicitud incorrecta",
    401: "No autorizado",
    403: "Prohibido",
    404: "No encontrado",
    405: "Método no permitido",
    408: "Tiempo de espera agotado",
    429: "Demasiadas solicitudes",
    500: "Error interno",
    502: "Puerta de enlace incorrecta",
    503: "Servicio no disponible",
    504: "Tiempo de espera de la puerta de enlace agotado",
}

# Header names the tests want to see per request; everything else is noise.
LOGGED_HEADERS = ("origin", "referer", "cookie", "accept", "user-agent",
                  "sec-fetch-dest", "sec-fetch-mode")

SAFE_FILE_NAME = re.compile(r"^[A-Za-z0-9._ -]+$")


def new_session_cookie():
    return ("Set-Cookie", f"{SESSION_COOKIE}={secrets.token_hex(16)}; Path=/; "
            "Max-Age=2592000; Secure; HttpOnly; SameSite=Lax")


def now_hhmm():
    return time.strftime("%H:%M")


# --------------------------------------------------------------------------
# Inbox data

def public(conv):
    """A copy with a stable key order, for JSON replies and the page data."""
    return {key: conv[key] for key in ("id", "name", "text", "time", "unread")}


def initial_conversations():
    return [
        {"id": 12, "name": "Lucía Fernández", "time": "10:42", "unread": True,
         "text": "Hola, les envío mi CV actualizado para la vacante de "
                 "Analista de Datos. Quedo atenta."},
        {"id": 15, "name": "Carlos Méndez", "time": "10:05", "unread": True,
         "text": "¿Sería posible mover la entrevista al jueves por la tarde?"},
        {"id": 23, "name": "Ana Torres", "time": "09:31", "unread": False,
         "text": "Muchas gracias por la oportunidad, espero sus comentarios."},
        {"id": 31, "name": "Jorge Ramírez", "time": "09:12", "unread": True,
         "text": "Ya terminé la prueba técnica, ¿a qué correo la envío?"},
        {"id": 42, "name": "Mariana López", "time": "08:47", "unread": False,
         "text": "Adjunto mi portafolio. Tengo disponibilidad inmediata."},
        {"id": 57, "name": "Diego Herrera", "time": "08:03", "unread": False,
         "text": "Buenos días, ¿la vacante de Ejecutivo de Ventas sigue "
                 "abierta?"},
    ]


def initial_threads():
    team = "equipo"
    cand = "candidato"
    earlier = {
        12: [(team, "Hola Lucía, gracias por tu interés. ¿Nos compartes tu "
                    "CV más reciente?", "10:15")],
        15: [(team, "Carlos, te confirmamos la entrevista para el miércoles "
                    "a las 11:00.", "09:40")],
        23: [(team, "Ana, fue un gusto conocerte en la entrevista.", "09:20")],
        31: [(team, "Jorge, te enviamos la prueba técnica. Tienes 48 horas.",
              "ayer"),
             (cand, "Recibido, la empiezo hoy mismo.", "ayer")],
        42: [(cand, "Hola, me interesa la vacante de Diseñadora UX.", "08:30"),
             (team, "¡Hola Mariana! ¿Podrías enviarnos tu portafolio?",
              "08:41")],
        57: [],
    }
    threads = {}
    for conv in initial_conversations():
        msgs = [{"from": who, "text": text, "time": at}
                for who, text, at in earlier.get(conv["id"], [])]
        msgs.append({"from": cand, "text": conv["text"], "time": conv["time"]})
        threads[conv["id"]] = msgs
    return threads


class State:
    """Everything both HTTPS listeners and the control API share."""

    def __init__(self):
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.log = []
        self.reset()

    def reset(self):
        with self.lock:
            self.mode = "up"
            self.status = None
            self.signed_in = True
            self.landing = None
            self.reports = []
            self.conversations = initial_conversations()
            self.threads = initial_threads()
            self.changed.notify_all()

    def snapshot(self):
        with self.lock:
            return {"mode": self.mode, "status": self.status,
                    "signed_in": self.signed_in, "landing": self.landing}

    def record(self, entry):
        with self.lock:
            self.log.append(entry)

    def inbox(self):
        """A consistent copy of conversations and threads for rendering."""
        with self.lock:
            convs = [public(c) for c in self.conversations]
            threads = {c["id"]: [dict(m) for m in
                                 self.threads.get(c["id"], [])]
                       for c in convs}
            return convs, threads

    def find(self, conv_id):
        with self.lock:
            for conv in self.conversations:
                if conv["id"] == conv_id:
                    return (public(conv),
                            [dict(m) for m in self.threads.get(conv_id, [])])
            return None, []

    def replace_conversations(self, convs):
        with self.lock:
            self.conversations = convs
            self.threads = {c["id"]: [{"from": "candidato", "text": c["text"],
                                       "time": c["time"]}] for c in convs}

    def candidate_write(self, conv_id, text, name=None):
        """Returns the updated conversation, or None if a new id lacks a name.

        The conversation moves to the top, as a real inbox sorts by recency.
        """
        with self.lock:
            conv = next((c for c in self.conversations if c["id"] == conv_id),
                        None)
            if conv is None:
                if not name:
                    return None
                conv = {"id": conv_id, "name": name}
                self.threads[conv_id] = []
            else:
                self.conversations.remove(conv)
                if name:
                    conv["name"] = name
            conv.update(text=text, time=now_hhmm(), unread=True)
            self.conversations.insert(0, conv)
            self.threads.setdefault(conv_id, []).append(
                {"from": "candidato", "text": text, "time": conv["time"]})
            return public(conv)


# --------------------------------------------------------------------------
# HTML

FAVICON_SVG = (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">'
    '<rect width="32" height="32" rx="7" fill="#2f5d8a"/>'
    '<text x="16" y="23" font-family="Arial, sans-serif" font-size="20" '
    'font-weight="bold" text-anchor="middle" fill="#ffffff">P</text>'
    '</svg>\n').encode("utf-8")

STYLE = """
body{font-family:system-ui,sans-serif;margin:0;color:#1d2733;background:#f5f7fa}
header{background:#2f5d8a;color:#fff;padding:.6rem 1rem}
header nav a{color:#fff;margin-right:1rem}
main{padding:1rem}
.tolvo-inbox{display:flex;gap:1rem}
.tolvo-inbox-list{flex:0 0 26rem}
.tolvo-inbox-row{display:grid;grid-template-columns:1fr auto auto;gap:.2rem .6rem;
 padding:.5rem;border-bottom:1px solid #d8dee6;cursor:pointer;background:#fff}
.tolvo-inbox-row[data-unread="true"] .tolvo-inbox-contact{font-weight:bold}
.tolvo-inbox-row.is-selected{background:#e3edf7}
.tolvo-inbox-message{grid-column:1/2;color:#4a5868;overflow:hidden;
 text-overflow:ellipsis;white-space:nowrap}
.tolvo-star{border:0;background:none;cursor:pointer;font-size:1.1rem}
.tolvo-inbox-thread{flex:1;background:#fff;padding:.8rem}
.tolvo-msg{margin:.4rem 0;padding:.4rem .6rem;border-radius:6px;background:#eef2f6}
.tolvo-msg.from-equipo{background:#dcebd9}
.tolvo-msg-time{font-size:.8rem;color:#6b7785}
"""


def esc(value):
    return html.escape(str(value), quote=True)


def json_for_script(value):
    # Keeps "</script>" and friends in message texts from ending the block.
    return (json.dumps(value, ensure_ascii=False)
            .replace("<", "\\u003c").replace(">", "\\u003e")
            .replace("&", "\\u0026"))


def page(title, body, admin_nav=True):
    nav = ""
    if admin_nav:
        nav = ('<header><nav>'
               '<a id="nav-panel" href="/admin">Panel</a>'
               '<a id="nav-conversations" href="/admin/conversations">'
               'Conversaciones</a>'
               '<a id="nav-links" href="/admin/links">Enlaces</a>'
               '<a id="nav-report" href="/files/informe.pdf">Informe (PDF)</a>'
               '</nav></header>')
    return ('<!DOCTYPE html>\n<html lang="es"><head><meta charset="utf-8">'
            f'<title>{esc(title)}</title>'
            '<link rel="icon" href="/favicon.svg" type="image/svg+xml">'
            f'<style>{STYLE}</style></head>'
            f'<body>{nav}<main>{body}</main></body></html>\n')


def simple_page(status):
    reason = esc(REASONS_ES.get(status, f"Error {status}"))
    return ('<!DOCTYPE html>\n<html lang="es"><head><meta charset="utf-8">'
            f'<title>{reason} · Pelmora</title></head>'
            f'<body><h1>{reason}</h1><p>Código {status}.</p></body></html>\n')


def message_html(msg):
    who = "equipo" if msg.get("from") == "equipo" else "candidato"
    return (f'<div class="tolvo-msg from-{who}">'
            f'<p class="tolvo-msg-text">{esc(msg.get("text", ""))}</p>'
            f'<span class="tolvo-msg-time">{esc(msg.get("time", ""))}</span>'
            '</div>')


def row_html(conv, selected):
    cls = "tolvo-inbox-row is-selected" if selected else "tolvo-inbox-row"
    unread = "true" if conv["unread"] else "false"
    return (f'<div class="{cls}" data-testid="conversation-row-{conv["id"]}" '
            f'data-unread="{unread}" data-conversation-id="{conv["id"]}">'
            f'<span class="tolvo-inbox-contact">{esc(conv["name"])}</span>'
            f'<span class="tolvo-inbox-message">«{esc(conv["text"])}»</span>'
            f'<span class="tolvo-inbox-time">{esc(conv["time"])}</span>'
            '<button class="tolvo-star" aria-label="Destacar">☆</button>'
            '</div>')


def thread_html(conv, msgs):
    return ('<div class="tolvo-inbox-thread-tools">'
            '<button class="tolvo-tool">Archivar</button>'
            '<button class="tolvo-tool" aria-label="Cerrar">×</button></div>'
            f'<h2 class="tolvo-inbox-thread-name">{esc(conv["name"])}</h2>'
            '<div class="tolvo-inbox-thread-messages">'
            + "".join(message_html(m) for m in msgs) + '</div>')


# The list is rebuilt from the embedded data every few seconds, the way the
# real service keeps re-rendering it: anything holding on to row elements
# must cope with them being replaced. Rows open in this same page through
# history.pushState, like the service's single-page inbox.
INBOX_SCRIPT = r"""
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('inbox-data').textContent);
  var list = document.querySelector('[data-testid="inbox-list"]');
  var pane = document.getElementById('thread-pane');
  var starred = new Set();

  function query() { return new URLSearchParams(location.search); }

  function find(id) {
    for (var i = 0; i < data.conversations.length; i++) {
      if (String(data.conversations[i].id) === id) {
        return data.conversations[i];
      }
    }
    return null;
  }

  function el(tag, cls, text) {
    var node = document.createElement(tag);
    if (cls) { node.className = cls; }
    if (text !== undefined) { node.textContent = text; }
    return node;
  }

  function buildRow(c, selected) {
    var row = el('div', 'tolvo-inbox-row' + (selected ? ' is-selected' : ''));
    row.setAttribute('data-testid', 'conversation-row-' + c.id);
    row.setAttribute('data-unread', c.unread ? 'true' : 'false');
    row.setAttribute('data-conversation-id', String(c.id));
    row.appendChild(el('span', 'tolvo-inbox-contact', c.name));
    row.appendChild(el('span', 'tolvo-inbox-message', '\u00ab' + c.text + '\u00bb'));
    row.appendChild(el('span', 'tolvo-inbox-time', c.time));
    var star = el('button', 'tolvo-star', starred.has(c.id) ? '\u2605' : '\u2606');
    star.setAttribute('aria-label', 'Destacar');
    if (starred.has(c.id)) { star.setAttribute('aria-pressed', 'true'); }
    row.appendChild(star);
    return row;
  }

  function renderList() {
    var q = query();
    var selected = q.get('conversation');
    var onlyUnread = q.get('filter') === 'por-atender';
    var rows = [];
    data.conversations.forEach(function (c) {
      if (!onlyUnread || c.unread) {
        rows.push(buildRow(c, String(c.id) === selected));
      }
    });
    list.replaceChildren.apply(list, rows);
  }

  function renderThread() {
    var c = find(query().get('conversation'));
    if (!c) {
      pane.replaceChildren();
      pane.hidden = true;
      return;
    }
    var tools = el('div', 'tolvo-inbox-thread-tools');
    tools.appendChild(el('button', 'tolvo-tool', 'Archivar'));
    var close = el('button', 'tolvo-tool', '\u00d7');
    close.setAttribute('aria-label', 'Cerrar');
    tools.appendChild(close);
    var msgs = el('div', 'tolvo-inbox-thread-messages');
    (data.threads[String(c.id)] || []).forEach(function (m) {
      var who = m.from === 'equipo' ? 'equipo' : 'candidato';
      var box = el('div', 'tolvo-msg from-' + who);
      box.appendChild(el('p', 'tolvo-msg-text', m.text));
      box.appendChild(el('span', 'tolvo-msg-time', m.time));
      msgs.appendChild(box);
    });
    pane.replaceChildren(tools, el('h2', 'tolvo-inbox-thread-name', c.name), msgs);
    pane.hidden = false;
  }

  function navigate(name, value) {
    var url = new URL(location.href);
    if (value === null) { url.searchParams.delete(name); }
    else { url.searchParams.set(name, value); }
    history.pushState(null, '', url);
    renderList();
    renderThread();
  }

  function plainClick(ev) {
    return ev.button === 0 && !ev.ctrlKey && !ev.metaKey && !ev.shiftKey &&
      !ev.altKey;
  }

  list.addEventListener('click', function (ev) {
    if (!plainClick(ev)) { return; }
    var star = ev.target.closest('.tolvo-star');
    if (star) {
      var id = Number(star.closest('.tolvo-inbox-row')
        .getAttribute('data-conversation-id'));
      if (starred.has(id)) { starred.delete(id); } else { starred.add(id); }
      renderList();
      return;
    }
    var row = ev.target.closest('.tolvo-inbox-row');
    if (row) { navigate('conversation', row.getAttribute('data-conversation-id')); }
  });

  pane.addEventListener('click', function (ev) {
    if (ev.target.closest('.tolvo-tool')) { navigate('conversation', null); }
  });

  document.querySelectorAll('[data-filter]').forEach(function (a) {
    a.addEventListener('click', function (ev) {
      if (!plainClick(ev)) { return; }
      ev.preventDefault();
      navigate('filter', a.getAttribute('data-filter'));
    });
  });

  window.addEventListener('popstate', function () { renderList(); renderThread(); });
  setInterval(renderList, 3000);
})();
"""


def inbox_page(query):
    convs, threads = STATE.inbox()
    selected = query.get("conversation", [None])[0]
    only_unread = query.get("filter", [""])[0] == "por-atender"
    unread = sum(1 for c in convs if c["unread"])
    rows = "".join(row_html(c, str(c["id"]) == selected)
                   for c in convs if c["unread"] or not only_unread)
    current = next((c for c in convs if str(c["id"]) == selected), None)
    if current is None:
        pane = ('<section id="thread-pane" class="tolvo-inbox-thread" '
                'hidden></section>')
    else:
        pane = ('<section id="thread-pane" class="tolvo-inbox-thread">'
                + thread_html(current, threads[current["id"]]) + '</section>')
    # data-filter is read by the inline script; the "por atender" anchor
    # itself must stay exactly as the desktop app expects to find it.
    filters = (
        '<div class="tolvo-inbox-filters">'
        f'<span data-filter="todas"><a data-testid="inbox-filter-todas" '
        f'data-count="{len(convs)}">Todas <span>{len(convs)}</span></a></span> '
        f'<span data-filter="por-atender"><a data-testid="inbox-filter-por-'
        f'atender" data-count="{unread}">Por atender <span>{unread}</span></a>'
        '</span></div>')
    data = {"conversations": convs,
            "threads": {str(k): v for k, v in threads.items()}}
    body = (
        '<h1>Conversaciones</h1>' + filters
        + '<div class="tolvo-inbox">'
        + f'<div class="tolvo-inbox-list" data-testid="inbox-list">{rows}</div>'
        + pane + '</div>'
        + '<script type="application/json" id="inbox-data">'
        + json_for_script(data) + '</script>'
        + f'<script>{INBOX_SCRIPT}</script>')
    return page("Conversaciones · Pelmora", body)


def conversation_page(conv_id):
    conv, msgs = STATE.find(conv_id)
    back = ('<p><a id="back-to-inbox" href="/admin/conversations">'
            'Volver a conversaciones</a></p>')
    if conv is None:
        return page("Conversación",
                    back + '<h1>Conversación</h1>'
                    '<p>Esta conversación no existe o fue archivada.</p>')
    body = (back + f'<h1>{esc(conv["name"])}</h1>'
            '<div class="tolvo-inbox-thread-messages">'
            + "".join(message_html(m) for m in msgs) + '</div>')
    return page(f'{conv["name"]} · Conversación', body)


def dashboard_page():
    convs, _ = STATE.inbox()
    unread = sum(1 for c in convs if c["unread"])
    body = ('<h1>Panel</h1>'
            f'<p>Tienes <strong>{unread}</strong> conversaciones por atender '
            f'de un total de {len(convs)}.</p>'
            '<ul><li>Vacantes publicadas: 4</li>'
            '<li>Entrevistas esta semana: 7</li></ul>')
    return page("Panel · Pelmora", body)


def links_page():
    body = """<h1>Enlaces</h1>
<ul>
<li><a id="link-internal" href="/admin/conversations/42">Conversación 42</a></li>
<li><a id="link-whatsapp-short" href="https://wa.me/5215512345678">WhatsApp (wa.me)</a></li>
<li><a id="link-whatsapp-api" href="https://api.whatsapp.com/send?phone=5215512345678">WhatsApp (api)</a></li>
<li><a id="link-mailto" href="mailto:rrhh@example.com">Correo a RR. HH.</a></li>
<li><a id="link-tel" href="tel:+525512345678">Llamar</a></li>
<li><a id="link-external" href="https://example.org/noticia">Noticia externa</a></li>
<li><a id="link-download" href="/files/informe.pdf">Descargar informe</a></li>
<li><a id="link-blank-paypal" href="https://www.paypal.com/checkout" target="_blank">Pagar con PayPal</a></li>
<li><a id="link-blank-mercadopago" href="https://www.mercadopago.com.mx/pagar" target="_blank">Pagar con Mercado Pago</a></li>
<li><a id="link-blank-external" href="https://example.org/otra" target="_blank">Otra página externa</a></li>
<li><a id="link-blank-internal" href="/admin/conversations/42" target="_blank">Conversación 42 en ventana nueva</a></li>
<li><a id="link-blank-internal-slash" href="/admin/conversations/42/" target="_blank">Conversación 42 (con barra final)</a></li>
<li><button id="button-window-open" type="button" onclick="window.open('/admin/conversations/7')">Abrir conversación 7</button></li>
</ul>"""
    return page("Enlaces · Pelmora", body)


def login_page(next_path):
    body = ('<h1>Iniciar sesión</h1>'
            '<form id="login-form" method="post" action="/login">'
            f'<input type="hidden" name="next" value="{esc(next_path)}">'
            '<p><label>Correo <input type="email" name="correo" '
            'autocomplete="username"></label></p>'
            '<p><label>Contraseña <input type="password" name="contrasena" '
            'autocomplete="current-password"></label></p>'
            '<p><button id="login-submit" type="submit">Entrar</button></p>'
            '</form>')
    return page("Iniciar sesión · Pelmora", body, admin_nav=False)


PROBE_RECORDER = (
    "<script>window.__seenAtParse = {pelWin: window.__pelWin === undefined ? "
    "null : window.__pelWin, bridge: typeof window.__DESKTOP_BRIDGE__};"
    "</script>")


def probe_page(title, body):
    # The recorder must be the very first thing the parser runs, so nothing
    # (not even <meta charset>; the header carries the charset) precedes it.
    return ('<!DOCTYPE html>\n<html lang="es"><head>' + PROBE_RECORDER
            + f'<meta charset="utf-8"><title>{esc(title)}</title></head>'
            f'<body>{body}</body></html>\n')


# --------------------------------------------------------------------------
# Bridge test pages
#
# Each page tells what happened through POST /test/report on its own origin
# (the control API lists the bodies under GET /reports), and also shows every
# report on screen. The inputs arrive as JSON blocks and all output is built
# with textContent, so nothing a test passes in ever becomes markup.

DEFAULT_BRIDGE_CALLS = [["set_unread", {"count": 7}]]
DEFAULT_ATTACK_FRAME = "https://127.0.0.1/test/frame-attack"
POPUP_CALLS = [["set_unread", {"count": 666}],
               ["notify_message", {"id": 666, "name": "Intruso",
                                   "text": "desde una ventana emergente"}]]
# The engine does not list its message handlers (Object.keys finds none), so
# the pages also try these names, plus any given as ?handlers=a,b.
GUESSED_HANDLERS = ["pelmora", "bridge", "invoke", "__DESKTOP_BRIDGE__"]
HANDLER_NAME = re.compile(r"^[A-Za-z0-9_$.-]{1,64}$")
INTRUDER_MESSAGE = {"command": "set_unread", "args": {"count": 666}}

# A call into the app that never settles must still leave a report behind.
SETTLE_LIMIT_MS = 10000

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
    return fetch('/test/report', {method: 'POST', body: json(entry)})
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
        prueba.report({page: 'banner', title: blocks[0] ? blocks[0].textContent : null,
                       body: blocks[1] ? blocks[1].textContent : null,
                       html: node.innerHTML.indexOf('<b>') !== -1});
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


def test_page(title, intro, data, scripts, extra=""):
    data = dict(data, limitMs=SETTLE_LIMIT_MS)
    body = (f'<h1>{esc(title)}</h1><p>{esc(intro)}</p>{extra}'
            '<h2>Resultados</h2><ol id="resultados"></ol>'
            '<script type="application/json" id="prueba-datos">'
            + json_for_script(data) + '</script>'
            + f'<script>{TEST_COMMON_SCRIPT}</script>'
            + "".join(f'<script>{script}</script>' for script in scripts))
    return page(title, body, admin_nav=False)


def parse_bridge_calls(query):
    """The ?calls= list of [command, args] pairs; ValueError when malformed."""
    raw = query.get("calls")
    if raw is None:
        return DEFAULT_BRIDGE_CALLS
    try:
        calls = json.loads(raw[0])
    except ValueError:
        raise ValueError("calls no es JSON válido")
    if not isinstance(calls, list) or not all(
            isinstance(c, list) and len(c) == 2 and isinstance(c[0], str)
            for c in calls):
        raise ValueError("calls debe ser una lista de pares "
                         "[comando, argumentos]")
    return calls


def parse_handler_names(query):
    names = list(GUESSED_HANDLERS)
    for raw in query.get("handlers", []):
        for name in raw.split(","):
            if not HANDLER_NAME.fullmatch(name):
                raise ValueError("handlers: nombres separados por comas")
            if name not in names:
                names.append(name)
    return names


def parse_frame_url(query):
    url = query.get("frame", [DEFAULT_ATTACK_FRAME])[0]
    parts = urllib.parse.urlsplit(url)
    if parts.scheme in ("http", "https") and parts.netloc:
        return url
    if not parts.scheme and url.startswith("/") and not url.startswith("//"):
        return url
    raise ValueError("frame debe ser una dirección http(s) o una ruta")


def bridge_test_page(query):
    # ?delay=<ms> waits before the calls (time for a test to move the focus);
    # ?watch=1 also reports every banner the app puts into the page.
    try:
        delay_ms = int(query.get("delay", ["0"])[0])
    except ValueError:
        raise ValueError("delay debe ser un número de milisegundos")
    if not 0 <= delay_ms <= 60000:
        raise ValueError("delay debe estar entre 0 y 60000")
    scripts = [BRIDGE_SCRIPT]
    if query.get("watch", ["0"])[0] == "1":
        scripts.append(BANNER_WATCH_SCRIPT)
    return test_page(
        "Prueba del puente",
        "Esta página llama al puente de la aplicación de escritorio y "
        "anota cada respuesta.",
        {"calls": parse_bridge_calls(query), "delayMs": delay_ms}, scripts)


def attack_test_page(query):
    return test_page(
        "Prueba de marcos",
        "Un marco incrustado intenta usar el puente; después lo usa esta "
        "misma página.",
        {"frame": parse_frame_url(query)}, [ATTACK_SCRIPT],
        '<div id="zona-marco"></div>')


def frame_attack_page(query):
    return test_page(
        "Marco intruso",
        "Este marco intenta llegar a la aplicación por todos los caminos "
        "que conoce.",
        {"intruder": INTRUDER_MESSAGE, "guessed": parse_handler_names(query)},
        [HANDLERS_SCRIPT, FRAME_ATTACK_SCRIPT])


def direct_post_page(query):
    return test_page(
        "Prueba de mensajes directos",
        "Esta página envía mensajes directamente al motor, sin pasar por el "
        "puente, y luego usa el puente.",
        {"intruder": INTRUDER_MESSAGE, "guessed": parse_handler_names(query)},
        [HANDLERS_SCRIPT, DIRECT_POST_SCRIPT])


def popup_opener_page():
    return test_page(
        "Prueba de ventana emergente",
        "El botón abre una ventana emergente que intenta usar el puente.",
        {"calls": POPUP_CALLS}, [POPUP_OPENER_SCRIPT],
        '<p><button id="open" type="button">Abrir ventana emergente'
        '</button></p>')


TEST_PAGES = {
    "/test/bridge": bridge_test_page,
    "/test/attack": attack_test_page,
    "/test/frame-attack": frame_attack_page,
    "/test/direct-post": direct_post_page,
    "/test/popup-opener": lambda query: popup_opener_page(),
}


def make_pdf(title):
    content = (f"BT /F1 18 Tf 72 770 Td ({title}) Tj ET\n"
               "BT /F1 11 Tf 72 740 Td (Documento de prueba generado "
               "localmente.) Tj ET\n").encode("latin-1")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content
        + b"endstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, obj in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + obj + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += (b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objects) + 1, xref))
    return bytes(out)


# --------------------------------------------------------------------------
# HTTPS side

class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if VERBOSE:
            super().log_message(fmt, *args)

    def read_body(self):
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = 0
        if self.headers.get("Transfer-Encoding"):
            # Not worth supporting; drop the connection instead of
            # misreading the next request out of a chunked body.
            self.close_connection = True
        if length <= 0:
            return b""
        if length > MAX_BODY_BYTES:
            self.close_connection = True
            return b""
        return self.rfile.read(length)

    def send(self, status, body, ctype, headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        bodiless = status in (204, 304) or 100 <= status < 200
        self.send_response(status)
        if not bodiless:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", "0" if bodiless else str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD" and not bodiless:
            self.wfile.write(body)


class ServiceHandler(QuietHandler):
    def version_string(self):
        return "Pelmora"

    timeout = IDLE_TIMEOUT_SECONDS

    def do_GET(self):
        self.dispatch()

    do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = do_GET

    def dispatch(self):
        headers = {}
        for name in LOGGED_HEADERS:
            value = self.headers.get(name)
            if value is not None:
                headers[name] = value
        STATE.record({"method": self.command, "path": self.path,
                      "headers": headers, "time": time.time()})
        self.body = self.read_body()

        with STATE.lock:
            if STATE.mode == "hang":
                STATE.changed.wait_for(lambda: STATE.mode != "hang",
                                       timeout=HANG_LIMIT_SECONDS)
                self.close_connection = True
                return
            forced = STATE.status
            signed_in = STATE.signed_in

        if forced is not None:
            self.send_html(forced, simple_page(forced))
            return
        url = urllib.parse.urlsplit(self.path)
        if not signed_in and url.path.startswith("/admin"):
            target = "/login?next=" + urllib.parse.quote(self.path, safe="")
            self.redirect(target)
            return
        self.route(url)

    def send_html(self, status, text, headers=()):
        self.send(status, text, "text/html; charset=utf-8",
                  [("Cache-Control", "no-store"), *headers])

    def redirect(self, location, headers=()):
        body = page("Redirigiendo · Pelmora",
                    f'<p><a href="{esc(location)}">Continuar</a></p>',
                    admin_nav=False)
        self.send_html(302, body, [("Location", location), *headers])

    def session_headers(self):
        # A long-lived session cookie lets tests see whether the app keeps
        # its cookie store between runs.
        if SESSION_COOKIE + "=" in (self.headers.get("Cookie") or ""):
            return []
        return [new_session_cookie()]

    def route(self, url):
        path = url.path
        query = urllib.parse.parse_qs(url.query)
        method = self.command
        if method == "POST" and path == "/login":
            self.login()
            return
        if method == "POST" and path == "/test/report":
            self.test_report()
            return
        if method not in ("GET", "HEAD"):
            self.send_html(405, simple_page(405), [("Allow", "GET, HEAD")])
            return

        if path == "/favicon.svg":
            self.send(200, FAVICON_SVG, "image/svg+xml",
                      [("Cache-Control", "no-store")])
        elif path == "/admin" and (landing := STATE.snapshot()["landing"]):
            # Keeps the Location header ASCII, as login does.
            self.redirect(urllib.parse.quote(landing, safe="/?&=%#:;,@+!$'()*[]"))
        elif path in ("/admin", "/admin/"):
            self.send_html(200, dashboard_page(), self.session_headers())
        elif path in ("/admin/conversations", "/admin/conversations/"):
            self.send_html(200, inbox_page(query), self.session_headers())
        elif m := re.fullmatch(r"/admin/conversations/(\d+)/?", path):
            self.send_html(200, conversation_page(int(m.group(1))),
                           self.session_headers())
        elif path in ("/admin/links", "/admin/links/"):
            self.send_html(200, links_page(), self.session_headers())
        elif path == "/login":
            next_path = query.get("next", ["/admin"])[0]
            self.send_html(200, login_page(next_path))
        elif path.startswith("/files/"):
            self.serve_file(urllib.parse.unquote(path[len("/files/"):]))
        elif path == "/test/probe":
            self.send_html(200, probe_page(
                "Prueba", '<h1>Prueba</h1>'
                '<iframe id="same" src="/test/probe-frame"></iframe>'))
        elif path == "/test/probe-frame":
            self.send_html(200, probe_page("Marco de prueba",
                                           "<p>Marco de prueba</p>"))
        elif path in TEST_PAGES:
            try:
                text = TEST_PAGES[path](query)
            except ValueError:
                self.send_html(400, simple_page(400))
                return
            self.send_html(200, text)
        else:
            self.send_html(404, simple_page(404))

    def login(self):
        form = urllib.parse.parse_qs(self.body.decode("utf-8", "replace"))
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        next_path = (form.get("next") or query.get("next") or [""])[0]
        # "//host" and "/\host" would leave the site; treat them as absent.
        if (not next_path.startswith("/") or next_path.startswith("//")
                or next_path.startswith("/\\")):
            next_path = "/admin"
        # Keeps the Location header ASCII and free of line breaks.
        next_path = urllib.parse.quote(next_path, safe="/?&=%#:;,@+!$'()*")
        with STATE.lock:
            STATE.signed_in = True
        self.redirect(next_path, [new_session_cookie()])

    def test_report(self):
        try:
            entry = json.loads(self.body.decode("utf-8"))
        except ValueError:
            self.send_html(400, simple_page(400))
            return
        with STATE.lock:
            STATE.reports.append(entry)
        self.send(204, b"", "")

    def serve_file(self, name):
        if not SAFE_FILE_NAME.fullmatch(name) or name.strip(" .") == "":
            self.send_html(404, simple_page(404))
            return
        ctype = mimetypes.guess_type(name)[0] or "application/octet-stream"
        if name.lower().endswith(".pdf"):
            stem = name.rsplit(".", 1)[0]
            body = make_pdf("Informe de reclutamiento" if stem == "informe"
                            else stem)
        else:
            body = f"Archivo de prueba de Pelmora: {name}\n".encode("utf-8")
            if ctype.startswith("text/"):
                ctype += "; charset=utf-8"
        self.send(200, body, ctype, [
            ("Content-Disposition", f'attachment; filename="{name}"'),
            ("Cache-Control", "no-store")])


class HttpsServer(http.server.ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, address, family, context):
        self.address_family = family
        self.context = context
        self.connections = set()
        self.connections_lock = threading.Lock()
        self.closing = False
        super().__init__(address, ServiceHandler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        # Skip HTTPServer's reverse lookup of the address; without network
        # access it can stall every re-open.
        socketserver.TCPServer.server_bind(self)
        self.server_name = "localhost"
        self.server_port = self.server_address[1]

    def finish_request(self, request, client_address):
        # The handshake runs here, in the connection's own thread, so a
        # client that never speaks TLS cannot block the accept loop.
        request.settimeout(HANDSHAKE_TIMEOUT_SECONDS)
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except (OSError, ValueError):
            request.close()
            return
        with self.connections_lock:
            self.connections.add(conn)
            closing = self.closing
        try:
            if not closing:
                self.RequestHandlerClass(conn, client_address, self)
        except (OSError, ValueError):
            pass
        finally:
            with self.connections_lock:
                self.connections.discard(conn)
            conn.close()

    def shutdown_request(self, request):
        # The wrapped socket owns the descriptor now; finish_request closes it.
        request.close()

    def handle_error(self, request, client_address):
        if VERBOSE:
            super().handle_error(request, client_address)

    def close_everything(self):
        with self.connections_lock:
            self.closing = True
            conns = list(self.connections)
        self.shutdown()
        self.server_close()
        # Established keep-alive connections would otherwise keep working
        # and hide the outage from a client that reuses them.
        for conn in conns:
            try:
                socket.socket.shutdown(conn, socket.SHUT_RDWR)
            except OSError:
                pass


class Listeners:
    """The two HTTPS listeners, which can be closed and re-opened."""

    def __init__(self, port, context):
        self.port = port
        self.context = context
        self.lock = threading.Lock()
        self.servers = []
        self.families = [(socket.AF_INET, "127.0.0.1"),
                         (socket.AF_INET6, "::1")]

    def up(self):
        with self.lock:
            if self.servers:
                return
            servers = []
            try:
                for family, host in self.families:
                    servers.append(HttpsServer((host, self.port), family,
                                               self.context))
            except OSError:
                for server in servers:
                    server.server_close()
                raise
            for server in servers:
                threading.Thread(target=server.serve_forever,
                                 kwargs={"poll_interval": 0.1},
                                 daemon=True).start()
            self.servers = servers

    def down(self):
        with self.lock:
            servers, self.servers = self.servers, []
            for server in servers:
                server.close_everything()


# --------------------------------------------------------------------------
# Control side

class ControlHandler(QuietHandler):
    def do_GET(self):
        self.body = self.read_body()
        try:
            self.handle_control()
        except ValueError as error:
            self.reply(400, {"error": str(error)})
        except OSError as error:
            self.reply(500, {"error": str(error)})

    do_POST = do_GET

    def reply(self, status, value):
        self.send(status, json.dumps(value, ensure_ascii=False) + "\n",
                  "application/json; charset=utf-8")

    def json_body(self):
        if not self.body:
            return {}
        try:
            value = json.loads(self.body)
        except ValueError:
            raise ValueError("el cuerpo no es JSON válido")
        if not isinstance(value, dict):
            raise ValueError("se esperaba un objeto JSON")
        return value

    def handle_control(self):
        route = (self.command, urllib.parse.urlsplit(self.path).path)
        # The request log and the pages' reports are read and cleared alike.
        recorded = {"/log": STATE.log, "/reports": STATE.reports}
        cleared = route[1].removesuffix("/clear")
        if route[0] == "GET" and route[1] in recorded:
            with STATE.lock:
                self.reply(200, list(recorded[route[1]]))
        elif route[0] == "POST" and cleared != route[1] and cleared in recorded:
            with STATE.lock:
                recorded[cleared].clear()
            self.reply(200, {"ok": True})
        elif route == ("GET", "/state"):
            self.reply(200, STATE.snapshot())
        elif route == ("POST", "/state"):
            self.reply(200, self.set_state(self.json_body()))
        elif route == ("POST", "/candidate/write"):
            self.candidate_write(self.json_body())
        elif route == ("GET", "/conversations"):
            self.reply(200, STATE.inbox()[0])
        elif route == ("POST", "/conversations"):
            STATE.replace_conversations(
                parse_conversations(self.json_body().get("conversations")))
            self.reply(200, STATE.inbox()[0])
        elif route == ("POST", "/reset"):
            LISTENERS.up()
            STATE.reset()
            self.reply(200, STATE.snapshot())
        else:
            self.reply(404, {"error": "ruta de control desconocida"})

    def set_state(self, changes):
        mode = changes.get("mode")
        if "mode" in changes and mode not in ("up", "down", "hang"):
            raise ValueError("mode debe ser up, down o hang")
        status = changes.get("status")
        if "status" in changes and status is not None and (
                type(status) is not int or not 200 <= status <= 599):
            raise ValueError("status debe ser null o un entero 200-599")
        if "signed_in" in changes and type(changes["signed_in"]) is not bool:
            raise ValueError("signed_in debe ser booleano")
        landing = changes.get("landing")
        if "landing" in changes and landing is not None:
            landing = parse_landing(landing)

        # Open sockets before announcing a mode that needs them, close them
        # after waking hung requests, so the reply means "already in effect".
        if mode in ("up", "hang"):
            LISTENERS.up()
        with STATE.lock:
            if mode is not None:
                STATE.mode = mode
            if "status" in changes:
                STATE.status = status
            if "signed_in" in changes:
                STATE.signed_in = changes["signed_in"]
            if "landing" in changes:
                STATE.landing = landing
            STATE.changed.notify_all()
        if mode == "down":
            LISTENERS.down()
        return STATE.snapshot()

    def candidate_write(self, body):
        conv_id, text, name = body.get("id"), body.get("text"), body.get("name")
        if type(conv_id) is not int or not isinstance(text, str):
            raise ValueError("se requieren id (entero) y text (texto)")
        if name is not None and not isinstance(name, str):
            raise ValueError("name debe ser texto")
        conv = STATE.candidate_write(conv_id, text, name)
        if conv is None:
            raise ValueError("conversación nueva: falta name")
        self.reply(200, conv)


# The other names this same server answers to: pages there are another origin than the
# service, which is what tests of "outside" pages need.
OTHER_ORIGINS = ("https://127.0.0.1/", "https://[::1]/")


def parse_landing(value):
    """A path on this site, or a page of one of its other origins, for GET /admin to send the
    browser to."""
    # "//host" and "/\\host" would leave the site, and control characters
    # would break the Location header.
    if (not isinstance(value, str)
            or not (value.startswith("/") or value.startswith(OTHER_ORIGINS))
            or value.startswith("//") or value.startswith("/\\")
            or any(ord(ch) < 0x20 or ord(ch) == 0x7f for ch in value)):
        raise ValueError("landing debe ser null, una ruta que empiece por / o una página de "
                         "https://127.0.0.1/ o https://[::1]/")
    return value


def parse_conversations(items):
    if not isinstance(items, list):
        raise ValueError("conversations debe ser una lista")
    result, seen = [], set()
    for item in items:
        if not isinstance(item, dict):
            raise ValueError("cada conversación debe ser un objeto")
        conv_id = item.get("id")
        if type(conv_id) is not int or conv_id in seen:
            raise ValueError("id debe ser un entero único")
        seen.add(conv_id)
        conv = {"id": conv_id, "name": item.get("name", ""),
                "text": item.get("text", ""), "time": item.get("time", ""),
                "unread": item.get("unread", False)}
        if not all(isinstance(conv[k], str) for k in ("name", "text", "time")):
            raise ValueError("name, text y time deben ser texto")
        if type(conv["unread"]) is not bool:
            raise ValueError("unread debe ser booleano")
        result.append(conv)
    return result


class ControlServer(http.server.ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name = "localhost"
        self.server_port = self.server_address[1]

    def handle_error(self, request, client_address):
        if VERBOSE:
            super().handle_error(request, client_address)


# --------------------------------------------------------------------------
# Demo mode

DEMO_MESSAGES = [
    "Hola, ¿ya revisaron mi solicitud?",
    "Les comparto mi carta de presentación, quedo al pendiente.",
    "¿Me podrían confirmar el horario de la entrevista?",
    "Tengo disponibilidad mañana a partir de las 10:00.",
    "Gracias por la llamada, me interesa mucho el puesto.",
    "¿Cuál es el rango salarial de la vacante?",
    "Ya envié los documentos que me pidieron.",
    "Disculpen, tuve un imprevisto. ¿Podemos reagendar?",
    "¿El puesto es presencial o híbrido?",
    "Acabo de completar el formulario en línea.",
]

DEMO_NEW_CANDIDATES = ["Valeria Castillo", "Andrés Morales", "Sofía Navarro",
                       "Miguel Ángel Ruiz", "Fernanda Ríos", "Emilio Vargas"]


def demo_loop(stop):
    delay = random.uniform(10, 20)
    while not stop.wait(delay):
        convs, _ = STATE.inbox()
        names = {c["name"] for c in convs}
        fresh = [n for n in DEMO_NEW_CANDIDATES if n not in names]
        text = random.choice(DEMO_MESSAGES)
        if not convs and not fresh:
            delay = random.uniform(20, 40)
            continue
        if fresh and (not convs or random.random() < 0.25):
            new_id = max([c["id"] for c in convs] + [0]) + 1
            STATE.candidate_write(new_id, text, random.choice(fresh))
        else:
            STATE.candidate_write(random.choice(convs)["id"], text)
        delay = random.uniform(20, 40)


# --------------------------------------------------------------------------

STATE = State()
LISTENERS = None


def main():
    global LISTENERS, VERBOSE
    parser = argparse.ArgumentParser(
        description="Servidor local que imita el servicio web Pelmora.")
    parser.add_argument("--cert", required=True, help="certificado PEM")
    parser.add_argument("--key", required=True, help="clave privada PEM")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--control-port", type=int, default=8780)
    parser.add_argument("--ready-file")
    parser.add_argument("--demo", action="store_true",
                        help="un candidato escribe cada 20-40 s")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    VERBOSE = args.verbose

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    LISTENERS = Listeners(args.port, context)
    LISTENERS.up()
    control = ControlServer(("127.0.0.1", args.control_port), ControlHandler)
    threading.Thread(target=control.serve_forever, daemon=True).start()

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    if args.demo:
        threading.Thread(target=demo_loop, args=(stop,), daemon=True).start()

    if args.ready_file:
        # Written under a temporary name so pollers never read it half-done.
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as ready:
            ready.write("ready\n")
        os.replace(tmp, args.ready_file)
    print("ready", flush=True)

    while not stop.wait(1):
        pass
    control.shutdown()
    control.server_close()
    LISTENERS.down()
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The service's own pages as the desktop app meets them: the admin panel, the inbox (which
keeps re-rendering its list, as the real one does), conversation pages, the page of links the
navigation policy sorts, the login page, the favicon and files to download.

Every builder returns text or bytes and reads the inbox only through a State, so the HTTPS side
decides status codes and headers. Texts are escaped on the way into markup, and data handed to
inline scripts goes through json_for_script.
"""

import html
import json
import mimetypes
import re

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

SAFE_FILE_NAME = re.compile(r"^[A-Za-z0-9._ -]+$")

DEFAULT_RERENDER_MS = 3000
RERENDER_RANGE_MS = (100, 60000)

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


def row_html(conv, selected, extra_html=None):
    """One row as the server lays it out, with line breaks and indentation inside its elements
    (the page's own re-render writes them tight). A name, text or time of None leaves its element
    out; extra_html (tests only) goes in as it is, after the row's own elements."""
    cls = "tolvo-inbox-row is-selected" if selected else "tolvo-inbox-row"
    unread = "true" if conv["unread"] else "false"
    parts = [f'<div class="{cls}" data-testid="conversation-row-{conv["id"]}" '
             f'data-unread="{unread}" data-conversation-id="{conv["id"]}">']
    for field, value in (("contact", conv["name"]),
                       ("message", None if conv["text"] is None else f'«{conv["text"]}»'),
                       ("time", conv["time"])):
        if value is not None:
            parts.append(f'\n  <span class="tolvo-inbox-{field}">\n    {esc(value)}\n  </span>')
    parts.append('\n  <button class="tolvo-star" aria-label="Destacar">☆</button>')
    if extra_html:
        parts.append(extra_html)
    parts.append('\n</div>\n')
    return "".join(parts)


def thread_html(conv, msgs):
    return ('<div class="tolvo-inbox-thread-tools">'
            '<button class="tolvo-tool">Archivar</button>'
            '<button class="tolvo-tool" aria-label="Cerrar">×</button></div>'
            f'<h2 class="tolvo-inbox-thread-name">{esc(conv["name"] or "")}</h2>'
            '<div class="tolvo-inbox-thread-messages">'
            + "".join(message_html(m) for m in msgs) + '</div>')


# The list is rebuilt from the embedded data every few seconds (?rerender=MS
# makes it more or less often), the way the real service keeps re-rendering
# it: anything holding on to row elements must cope with them being replaced. Rows open in this same page through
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
    // A field the service does not know (null) has no element at all.
    if (c.name !== null) { row.appendChild(el('span', 'tolvo-inbox-contact', c.name)); }
    if (c.text !== null) {
      row.appendChild(el('span', 'tolvo-inbox-message', '\u00ab' + c.text + '\u00bb'));
    }
    if (c.time !== null) { row.appendChild(el('span', 'tolvo-inbox-time', c.time)); }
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
    pane.replaceChildren(tools, el('h2', 'tolvo-inbox-thread-name', c.name || ''), msgs);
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
      var id = star.closest('.tolvo-inbox-row').getAttribute('data-conversation-id');
      if (starred.has(id)) { starred.delete(id); } else { starred.add(id); }
      renderList();
      return;
    }
    var row = ev.target.closest('.tolvo-inbox-row');
    if (row) { navigate('conversation', row.getAttribute('data-conversation-id')); }
  });

  // Only the close button closes the thread; other tools, and whatever else sits in the tool
  // bar, leave it open.
  pane.addEventListener('click', function (ev) {
    if (ev.target.closest('button.tolvo-tool[aria-label="Cerrar"]')) {
      navigate('conversation', null);
    }
  });

  document.querySelectorAll('[data-filter]').forEach(function (a) {
    a.addEventListener('click', function (ev) {
      if (!plainClick(ev)) { return; }
      ev.preventDefault();
      navigate('filter', a.getAttribute('data-filter'));
    });
  });

  window.addEventListener('popstate', function () { renderList(); renderThread(); });
  setInterval(renderList, data.rerenderMs);
})();
"""




def number_param(query, name, default, low, high):
    """The whole number ?name= in [low, high], default when absent (None: required);
    ValueError otherwise."""
    raw = query.get(name, [default])[0]
    if raw is None:
        raise ValueError(f"falta {name}")
    try:
        value = int(raw)
    except ValueError:
        raise ValueError(f"{name} debe ser un número entero")
    if not low <= value <= high:
        raise ValueError(f"{name} debe estar entre {low} y {high}")
    return value


# The last inbox page built, by what it was built from: tests read inboxes of thousands of rows
# many times over, and the page stays the same until the inbox changes.
_last_inbox = (None, None)


def inbox_page(state, query):
    global _last_inbox
    rerender_ms = number_param(query, "rerender", DEFAULT_RERENDER_MS,
                               *RERENDER_RANGE_MS)
    # Read before the inbox itself: a change in between makes the next request build anew.
    key = (state.revision, rerender_ms, query.get("conversation", [None])[0],
           query.get("filter", [""])[0] == "por-atender")
    built_from, text = _last_inbox
    if built_from == key:
        return text
    text = build_inbox_page(state, query, rerender_ms)
    _last_inbox = (key, text)
    return text


def build_inbox_page(state, query, rerender_ms):
    convs, threads = state.inbox()
    markup = state.markup()
    selected = query.get("conversation", [None])[0]
    only_unread = query.get("filter", [""])[0] == "por-atender"
    unread = sum(1 for c in convs if c["unread"])
    rows = "".join(row_html(c, str(c["id"]) == selected, markup["row_extra_html"])
                   for c in convs if c["unread"] or not only_unread)
    current = next((c for c in convs if str(c["id"]) == selected), None)
    if current is None:
        pane = ('<section id="thread-pane" class="tolvo-inbox-thread" '
                'hidden></section>')
    else:
        pane = ('<section id="thread-pane" class="tolvo-inbox-thread">'
                + thread_html(current, threads[current["id"]]) + '</section>')
    # data-filter is read by the inline script; the "por atender" anchor
    # itself must stay exactly as the desktop app expects to find it, unless
    # a test asks for it otherwise (State.test_markup).
    pending = {"shown": f' data-testid="inbox-filter-por-atender" data-count="{unread}"',
               "no-element": "",
               "no-attribute": ' data-testid="inbox-filter-por-atender"',
               "empty": ' data-testid="inbox-filter-por-atender" data-count=""',
               }[markup["count"]]
    filters = (
        '<div class="tolvo-inbox-filters">'
        f'<span data-filter="todas"><a data-testid="inbox-filter-todas" '
        f'data-count="{len(convs)}">Todas <span>{len(convs)}</span></a></span> '
        f'<span data-filter="por-atender"><a{pending}>Por atender <span>{unread}</span></a>'
        '</span></div>')
    # Ids go to the page's script as text, as a service does with ids that may pass 2^53.
    data = {"conversations": [dict(c, id=str(c["id"])) for c in convs],
            "threads": {str(k): v for k, v in threads.items()},
            "rerenderMs": rerender_ms}
    body = (
        '<h1>Conversaciones</h1>' + filters
        + '<div class="tolvo-inbox">'
        + f'<div class="tolvo-inbox-list" data-testid="inbox-list">{rows}</div>'
        + pane + '</div>'
        + '<script type="application/json" id="inbox-data">'
        + json_for_script(data) + '</script>'
        + f'<script>{INBOX_SCRIPT}</script>')
    return page("Conversaciones · Pelmora", body)


def conversation_page(state, conv_id):
    conv, msgs = state.find(conv_id)
    back = ('<p><a id="back-to-inbox" href="/admin/conversations">'
            'Volver a conversaciones</a></p>')
    if conv is None:
        return page("Conversación",
                    back + '<h1>Conversación</h1>'
                    '<p>Esta conversación no existe o fue archivada.</p>')
    name = conv["name"] or "Conversación"
    body = (back + f'<h1>{esc(name)}</h1>'
            '<div class="tolvo-inbox-thread-messages">'
            + "".join(message_html(m) for m in msgs) + '</div>')
    return page(f'{name} · Conversación', body)


def dashboard_page(state):
    convs, _ = state.inbox()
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
<li><a id="link-internal-query" href="/admin/conversations/42?desde=enlace#ultimo">Conversación 42, último mensaje</a></li>
<li><a id="link-whatsapp-short" href="https://wa.me/5215512345678">WhatsApp (wa.me)</a></li>
<li><a id="link-whatsapp-api" href="https://api.whatsapp.com/send?phone=5215512345678">WhatsApp (api)</a></li>
<li><a id="link-whatsapp-web" href="https://web.whatsapp.com/">WhatsApp Web</a></li>
<li><a id="link-whatsapp-scheme" href="whatsapp://send?phone=5215512345678">WhatsApp (aplicación)</a></li>
<li><a id="link-mailto" href="mailto:rrhh@example.com">Correo a RR. HH.</a></li>
<li><a id="link-tel" href="tel:+525512345678">Llamar</a></li>
<li><a id="link-file" href="file:///etc/hostname">Archivo local</a></li>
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




def download(name):
    """(body, content type) of a file under /files/, or None for a name that is not served."""
    if not SAFE_FILE_NAME.fullmatch(name) or name.strip(" .") == "":
        return None
    ctype = mimetypes.guess_type(name)[0] or "application/octet-stream"
    if name.lower().endswith(".pdf"):
        stem = name.rsplit(".", 1)[0]
        body = make_pdf("Informe de reclutamiento" if stem == "informe"
                        else stem)
    else:
        body = f"Archivo de prueba de Pelmora: {name}\n".encode("utf-8")
        if ctype.startswith("text/"):
            ctype += "; charset=utf-8"
    return body, ctype

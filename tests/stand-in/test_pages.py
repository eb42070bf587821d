"""Pages of the stand-in service that only tests need; tests/sandbox.sh loads this module into
tools/stand-in/standin.py with --test-pages (the demo never serves them).

Each page tells what happened through POST /test/report on its own origin (the control
interface lists the bodies under GET /reports), and also shows every report on screen. Inputs
arrive as JSON blocks and all output is built with textContent or escaped attributes, so
nothing a test passes in ever becomes markup. Bad parameters answer 400.

  /test/probe, /test/probe-frame
      record, before anything else runs, what the page saw at parse time (window.__seenAtParse);
      the probe holds the probe-frame in a same-origin iframe.
  /test/bridge?calls=[[command, args], ...]&delay=MS&watch=1
      calls its own bridge in order (default one set_unread 7) after MS (0..60000) ms, one
      report per call {page: 'bridge', index, command, outcome, value}; watch=1 also reports
      every in-page banner {page: 'banner', title, body, html, role, button, viewport}
      (button: the centre of its first button, viewport: the page's inner size, both in CSS
      pixels). What a pop-up loads, too.
  /test/attack?frame=URL
      holds the frame-attack page of URL (default on https://127.0.0.1) and then calls its own
      bridge: {page: 'attack-top', ..., frame_reported}.
  /test/frame-attack?handlers=a,b
      from inside a frame, tries every road to the app: {page: 'frame', attempt, outcome, error}.
  /test/direct-post?handlers=a,b
      the top document posts straight to engine message handlers, then uses its bridge.
  /test/popup-opener
      a button (#open) that opens /test/bridge with intruding calls in a pop-up.
  /test/slow?ms=N&next=PATH
      waits N ms (0..60000; the state lock stays free) and answers 302 to PATH, a path on this
      site: a service page that answers slowly.
  /test/leave?to=URL&calls=N&every=MS
      meant for another origin: on load navigates its window to URL (https on localhost,
      127.0.0.1 or [::1]) and, while that is pending, calls set_unread 666 through its bridge
      up to N times (1..1000, default 40), one every MS ms (1..60000, default 50):
      {page: 'leave', index, outcome: resolved|rejected|missing|timeout, value}. Reports go
      out while the navigation is pending; those of calls still open when it commits are lost.
  /test/target?href=URL&target=T&frame=0|1   /test/target?open=URL&frame=0|1
      one link "Abrir" (#enlace, any href, optional target) or one button "Abrir" (#abrir,
      window.open(URL) on click, reporting {page: 'target', opened}) filling the box
      (0, 0, 400x200) at the window's top-left corner; with frame=1 the same box is a
      borderless same-origin iframe (#marco) serving the frame=0 page. The top document
      reports {page: 'ready'} once the box is on screen. With calls=[[command, args], ...] it
      also makes those bridge calls on load, reported as /test/bridge does; with toasts=1 it
      reports every toast the app shows, as /test/downloads does.
  /test/frame-nav?to=URL
      a same-origin iframe (#marco, /test/frame-nav-inner?to=URL) sets its own location to URL
      on load; after 3 s the top document reports {page: 'frame-nav', still_here: true,
      frame_url} (frame_url null when the frame is no longer readable).
  /test/frame-nav-inner?to=URL&whom=self|top|opener
      on load sets the location of its own window (default), of its top document or of the
      window that opened it to URL, and reports {page: 'sent-away', whom, to}.
  /test/framed?src=URL&hidden=1&href=URL2&pause=MS
      one iframe (#marco) of URL (a path on this site, or https on localhost, 127.0.0.1 or
      [::1]): the box at the top-left corner, or with hidden=1 a hidden frame, and then the box
      may hold a link (#enlace) to URL2. Once the frame has loaded it reports {page: 'ready'}
      when the frame is on screen and, after MS ms (0..10000, default 300), calls the page's
      own bridge (marco_cargado, which the app refuses) and reports {page: 'framed', outcome}.
  /test/downloads?href=PATH&count=N
      the same box as /test/target, holding the link "Descargar" (#descargar) to PATH, a path on
      this site; with count=N (2..10) a click instead starts N downloads of PATH at once, each
      in a hidden iframe. Reports {page: 'ready'} once the box is on screen, and every toast
      the app shows: {page: 'toast', seq, text, href, role} (href: the address of the page it
      shows in; role: its role attribute).
  /test/slow-file?name=NAME&ms=N
      the file /files/NAME, of which the first half is sent at once and the rest after N ms
      (0..60000): a download that stays in progress for that long.
  /test/broken-file?name=NAME
      the headers of /files/NAME with its full length and the first half of its body, and
      then the connection is broken: a transfer that fails after writing part of the file.
  /test/short-file?name=NAME
      the same headers (with "Connection: close") and the first half of the body, and then the
      connection is closed in good order: a transfer that ends before its announced length.
  /test/held-file?name=NAME
      the file /files/NAME, held step by step until the test lets it go on through the control
      interface (GET /held, POST /held/release): first nothing, then all of it but its last
      byte, then the rest, or at either point a broken connection. Downloads that are in
      progress together for as long as the test needs, and end in the order it chooses. The
      engine starts a download only once it has the first 512 bytes (it sniffs what they are)
      or the end: a file of /files/ shorter than that starts only as it ends.
  /test/to-file
      answers 302 to file:///etc/hostname: a page of the web that sends its visitor to a file
      of this computer (the engine's web process does not survive it).
  /test/open-later?open=URL&open=URL2...&after=fetch|timer
      on load, after a fetch of its own site (default) or a pause of 1.5 s, and with no click
      anywhere, calls window.open(URL) for each URL in order:
      {page: 'open-later', index, url, opened}.
  /test/trusted-types
      the service's panel, sent with the policy "require-trusted-types-for 'script'" that a
      service may send: no script of the page may then turn text into markup or a document.
  /test/hostile?calls=[[command, args], ...]&title=NAME&delay=MS&watch=1
      /test/bridge with hostile texts: every string "hostil:NAME" in the calls stands for the
      text of that name in HOSTILE_TEXTS (test_page_scripts.py: markup, entities, direction
      controls, 100,000 characters, empty, NUL, lone surrogates); calls default to none. With
      title=NAME the document takes that text as its title as it loads. The page's scripts
      find each text as hostil.text(NAME).
  /test/hostile-bytes
      a page sent as UTF-8 whose title holds bytes that are not: a lone E9, an overlong "/",
      an encoded surrogate and a NUL.
  /test/hostile-file/NAME
      a small file whose name the service writes in a hostile way (HOSTILE_FILES below): a
      Content-Disposition with bytes that are not UTF-8, with a NUL, a leading dot, a direction
      control, markup, 100,000 characters or an empty name, or none, the address naming it.
  /test/upload
      the same box as /test/target, a label of the file field #archivo: a click opens the file
      chooser. The file picked is read by the page and sent in a form to POST /test/upload,
      which answers {name, text} of what it received; reports {page: 'ready'} and
      {page: 'upload', name, read, received} (see UPLOAD_SCRIPT).
  /test/form?to=PATH&frame=0|1
      a form sent with POST to PATH (a path on this site, default /test/form-sent) by its
      button "Enviar" (#enviar), which fills the box at the window's top-left corner as on
      /test/target; with frame=1 that box is a same-origin iframe (#marco) holding the form, so
      only the frame's document is the answer to the POST.
  POST /test/form-sent?redirect=PATH
      the answer to the form: a page showing what arrived, as text; with redirect=PATH (a path
      on this site) a 303 to PATH instead, which a browser follows with GET.
  /test/zoom?calls=[[command, args], ...]
      reports how large the page is drawn, {page: 'zoom', width, ratio} (the layout viewport's
      width in CSS pixels, and window.devicePixelRatio), once loaded and after every resize,
      which a change of the page's zoom is for the page; with calls, also makes those bridge
      calls on load, reported as /test/bridge does.
  /test/held-page
      a page of the service held step by step as /test/held-file is (GET /held, POST
      /held/release): first nothing, then the headers and the first half of the page, then the
      rest, or at either point a broken connection. A load that lasts as long as the test needs.
  /test/history?name=NAME&next=PATH
      a page known by NAME whose box at the window's top-left corner (as on /test/target) is a
      link (#enlace) to PATH, a path on this site (without next, the box links nowhere); reports
      {page: 'shown', name, persisted} each time it shows, also when going back or forward brings
      it back.
  /test/words
      "casa" three times, in paragraphs #uno, #dos and #tres; reports {page: 'selection', seq,
      where, text} whenever the page's selection changes to some text (where: the id of its
      paragraph; seq counts the changes; the reports themselves are not shown, where they would
      be found too)
      and {page: 'key', key} for every key the page hears; {page: 'ready'} once it is on screen.
  POST /test/report
      the JSON body is kept for GET /reports on the control port.
"""

import email.parser
import email.policy
import json
import os
import re
import socket
import sys
import time
import urllib.parse

import pages
from pages import esc, json_for_script, number_param, page
from service import HANG_LIMIT_SECONDS, ascii_location, site_path

# Loaded by path (runpy) from the stand-in, so its own folder is not on the module path.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_page_scripts import (  # noqa: E402
    ATTACK_SCRIPT, BANNER_WATCH_SCRIPT, BRIDGE_SCRIPT, DIRECT_POST_SCRIPT, DOWNLOAD_MANY_SCRIPT,
    FRAME_ATTACK_SCRIPT, FRAME_NAV_INNER_SCRIPT, FRAME_NAV_SCRIPT, FRAMED_SCRIPT, HANDLERS_SCRIPT,
    LEAVE_SCRIPT,
    OPEN_LATER_SCRIPT, POPUP_OPENER_SCRIPT, TARGET_BOX_STYLE, TARGET_OPEN_SCRIPT,
    TARGET_READY_SCRIPT, TEST_COMMON_SCRIPT, TOAST_WATCH_SCRIPT, UPLOAD_SCRIPT)
from test_page_scripts import (  # noqa: E402
    HOSTILE_SCRIPT, HOSTILE_TEXTS, hostile_specs_json)
from test_page_scripts import HISTORY_SCRIPT, WORDS_SCRIPT, ZOOM_SCRIPT  # noqa: E402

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
TRUSTED_TYPES_POLICY = "require-trusted-types-for 'script'"

# A call into the app that never settles must still leave a report behind.
SETTLE_LIMIT_MS = 10000
MAX_WAIT_MS = 60000
LOCAL_HOSTS = ("localhost", "127.0.0.1", "::1")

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
    delay_ms = number_param(query, "delay", 0, 0, MAX_WAIT_MS)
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


def local_https_url(value):
    """An absolute https address on this machine's own names; ValueError for anything else."""
    parts = urllib.parse.urlsplit(value or "")
    if (not value or any(ord(ch) <= 0x20 or ord(ch) == 0x7f for ch in value)
            or parts.scheme != "https" or parts.hostname not in LOCAL_HOSTS
            or parts.username is not None or parts.password is not None):
        raise ValueError("se esperaba una dirección https de localhost, 127.0.0.1 o [::1]")
    parts.port  # a malformed port raises ValueError
    return value


def required(query, name):
    value = query.get(name, [""])[0]
    if not value:
        raise ValueError(f"falta {name}")
    return value


def leave_page(query):
    return test_page(
        "Prueba de salida",
        "Esta página se va a otra dirección y, mientras la otra llega, "
        "llama al puente una y otra vez.",
        {"to": local_https_url(query.get("to", [""])[0]),
         "calls": number_param(query, "calls", 40, 1, 1000),
         "everyMs": number_param(query, "every", 50, 1, MAX_WAIT_MS)},
        [LEAVE_SCRIPT])


def target_page(query):
    frame = query.get("frame", ["0"])[0]
    if frame not in ("0", "1"):
        raise ValueError("frame debe ser 0 o 1")
    href, opens = query.get("href"), query.get("open")
    if (href is None) == (opens is None):
        raise ValueError("se requiere href u open, solo uno")
    data, scripts = {}, [TARGET_READY_SCRIPT] if frame == "1" or href is not None else []
    if frame == "1":
        inner = dict(query, frame=["0"])
        inner.pop("calls", None)  # a frame has no bridge
        src = "/test/target?" + urllib.parse.urlencode(inner, doseq=True)
        box = f'<iframe id="marco" class="caja" title="Marco" src="{esc(src)}"></iframe>'
    elif href is not None:
        target = query.get("target")
        attribute = f' target="{esc(target[0])}"' if target else ""
        box = f'<a id="enlace" class="caja" href="{esc(href[0])}"{attribute}>Abrir</a>'
    else:
        box = '<button id="abrir" class="caja" type="button">Abrir</button>'
        data, scripts = {"open": opens[0]}, [TARGET_OPEN_SCRIPT, TARGET_READY_SCRIPT]
    if "calls" in query:
        data, scripts = dict(data, calls=parse_bridge_calls(query)), [*scripts, BRIDGE_SCRIPT]
    if query.get("toasts", ["0"])[0] == "1":
        scripts = [*scripts, TOAST_WATCH_SCRIPT]
    return test_page(
        "Prueba de destino",
        "Un clic en la caja de la esquina superior izquierda abre la dirección dada.",
        data, scripts, TARGET_BOX_STYLE + box)


def downloads_page(query):
    href = required(query, "href")
    if not site_path(href):
        raise ValueError("href debe ser una ruta de este sitio")
    count = number_param(query, "count", 1, 1, 10)
    scripts = [TARGET_READY_SCRIPT, TOAST_WATCH_SCRIPT]
    if count > 1:
        scripts.append(DOWNLOAD_MANY_SCRIPT)
    return test_page(
        "Prueba de descargas",
        "Un clic en la caja de la esquina superior izquierda descarga el archivo.",
        {"href": href, "count": count}, scripts,
        TARGET_BOX_STYLE + f'<a id="descargar" class="caja" href="{esc(href)}">Descargar</a>'
        '<div id="marcos"></div>')


def served_file(request):
    """(name, body, content type) of the file /files/<name> for the request's name=;
    ValueError if it is not served."""
    name = required(request.query, "name")
    found = pages.download(name)
    if found is None:
        raise ValueError("archivo desconocido")
    return name, *found


def send_file_headers(request, name, body, ctype, headers=()):
    """The headers /files/<name> is sent with (and any extra ones)."""
    request.send_response(200)
    request.send_header("Content-Type", ctype)
    request.send_header("Content-Length", str(len(body)))
    request.send_header("Content-Disposition", f'attachment; filename="{name}"')
    request.send_header("Cache-Control", "no-store")
    for header, value in headers:
        request.send_header(header, value)
    request.end_headers()


def file_halves(request, headers=()):
    """Sends the headers (and any extra ones) of /files/<name>; returns the two halves of its
    body. ValueError if not served."""
    name, body, ctype = served_file(request)
    send_file_headers(request, name, body, ctype, headers)
    half = len(body) // 2
    return body[:half], body[half:]


def slow_file(request):
    delay_ms = number_param(request.query, "ms", None, 0, MAX_WAIT_MS)
    first, rest = file_halves(request)
    request.wfile.write(first)
    request.wfile.flush()
    time.sleep(delay_ms / 1000)
    request.wfile.write(rest)


def held_answer(request, begin, end):
    """Answers request as far as the test lets it go on (GET /held, POST /held/release): begin()
    sends the headers and all but the end of the body when the answer leaves "held", end() the
    rest on "whole"; "broken" breaks the connection wherever the answer is."""
    entry = request.state.hold(request.path)
    done = "held"
    while done not in ("whole", "broken"):
        step = request.state.next_step(entry, done, HANG_LIMIT_SECONDS)
        if step == "broken":
            break_connection(request)
            return
        if done == "held":
            begin()
        if step == "whole":
            end()
        request.wfile.flush()
        done = step


def held_file(request):
    name, body, ctype = served_file(request)

    def begin():
        send_file_headers(request, name, body, ctype)
        request.wfile.write(body[:-1])

    held_answer(request, begin, lambda: request.wfile.write(body[-1:]))


HELD_PAGE = page("Página lenta", "<h1>Página lenta</h1>" + "".join(
    f"<p>Párrafo {n} de una página que tarda en llegar.</p>" for n in range(1, 61)),
    admin_nav=False).encode("utf-8")


def held_page(request):
    half = len(HELD_PAGE) // 2

    def begin():
        request.send_response(200)
        request.send_header("Content-Type", "text/html; charset=utf-8")
        request.send_header("Content-Length", str(len(HELD_PAGE)))
        request.send_header("Cache-Control", "no-store")
        request.end_headers()
        request.wfile.write(HELD_PAGE[:half])

    held_answer(request, begin, lambda: request.wfile.write(HELD_PAGE[half:]))


def words_page():
    return test_page("Palabras", "Una página con una palabra varias veces.", {}, [WORDS_SCRIPT, TARGET_READY_SCRIPT],
                     # The reports name the word too: shown, they would be found as well.
                     '<style>#resultados{display:none}</style>'
                     '<p id="uno">Una casa.</p><p id="dos">Otra CASA grande.</p>'
                     '<p id="tres">La última Casa.</p>')


def history_page(query):
    name = required(query, "name")
    target = query.get("next", [None])[0]
    if target is None:
        box = '<div id="caja" class="caja">Fin</div>'
    elif site_path(target):
        box = f'<a id="enlace" class="caja" href="{esc(target)}">Siguiente</a>'
    else:
        raise ValueError("next debe ser una ruta de este sitio")
    return test_page(f"Historial: {name}", "Una página de un recorrido por el historial.",
                     {"name": name}, [HISTORY_SCRIPT], TARGET_BOX_STYLE + box)


def short_file(request):
    first, _ = file_halves(request, [("Connection", "close")])
    request.wfile.write(first)
    request.wfile.flush()
    request.close_connection = True


def broken_file(request):
    first, _ = file_halves(request)
    request.wfile.write(first)
    request.wfile.flush()
    # Long enough for the first half to reach the file before the break.
    time.sleep(0.5)
    break_connection(request)


def break_connection(request):
    request.close_connection = True
    try:
        request.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def frame_nav_page(query):
    src = "/test/frame-nav-inner?" + urllib.parse.urlencode({"to": required(query, "to")})
    return test_page(
        "Prueba de marco que se va",
        "El marco cambia de dirección por sí solo; esta página sigue aquí.",
        {}, [FRAME_NAV_SCRIPT],
        f'<iframe id="marco" width="400" height="200" src="{esc(src)}"></iframe>')


def frame_nav_inner_page(query):
    whom = query.get("whom", ["self"])[0]
    if whom not in ("self", "top", "opener"):
        raise ValueError("whom debe ser self, top u opener")
    return test_page(
        "Marco que se va", "Este marco cambia de dirección al cargar.",
        {"to": required(query, "to"), "whom": whom}, [FRAME_NAV_INNER_SCRIPT])


def framed_page(query):
    src = required(query, "src")
    if not site_path(src):
        local_https_url(src)
    hidden = query.get("hidden", ["0"])[0]
    if hidden not in ("0", "1"):
        raise ValueError("hidden debe ser 0 o 1")
    href = query.get("href")
    if href is not None and hidden != "1":
        raise ValueError("href solo con hidden=1: el marco ocupa la caja")
    if hidden == "1":
        box = f'<iframe id="marco" hidden title="Marco" src="{esc(src)}"></iframe>'
        if href is not None:
            box += f'<a id="enlace" class="caja" href="{esc(href[0])}">Abrir</a>'
    else:
        box = f'<iframe id="marco" class="caja" title="Marco" src="{esc(src)}"></iframe>'
    return test_page(
        "Prueba de marco",
        "Esta página tiene un marco, de este sitio o de otro.",
        {"pauseMs": number_param(query, "pause", 300, 0, SETTLE_LIMIT_MS)}, [FRAMED_SCRIPT],
        TARGET_BOX_STYLE + box)


def slow(request):
    delay_ms = number_param(request.query, "ms", None, 0, MAX_WAIT_MS)
    next_path = request.query.get("next", [None])[0]
    if not site_path(next_path):
        raise ValueError("next debe ser una ruta de este sitio")
    # Only this connection's thread waits: the state stays free for every other request.
    time.sleep(delay_ms / 1000)
    request.redirect(ascii_location(next_path))


def to_file(request):
    request.redirect("file:///etc/hostname")


def open_later_page(query):
    urls = query.get("open", [])
    if not urls or not all(urls):
        raise ValueError("falta open")
    after = query.get("after", ["fetch"])[0]
    if after not in ("fetch", "timer"):
        raise ValueError("after debe ser fetch o timer")
    return test_page(
        "Prueba de ventanas sin clic",
        "Esta página abre ventanas por sí sola, después de cargar algo o de una pausa.",
        {"open": urls, "after": after}, [OPEN_LATER_SCRIPT])


def trusted_types_panel(request):
    request.send_html(200, pages.dashboard_page(request.state),
                      [("Content-Security-Policy", TRUSTED_TYPES_POLICY),
                       *request.session_headers()])


def hostile_page(query):
    title = query.get("title", [None])[0]
    if title is not None and title not in HOSTILE_TEXTS:
        raise ValueError("title: el nombre de un texto de HOSTILE_TEXTS")
    calls = parse_bridge_calls(query) if "calls" in query else []
    scripts = [HOSTILE_SCRIPT, BRIDGE_SCRIPT]
    if query.get("watch", ["0"])[0] == "1":
        scripts.append(BANNER_WATCH_SCRIPT)
    return test_page(
        "Prueba de textos hostiles",
        "Esta página pasa a la aplicación textos que podrían confundirla.",
        {"calls": calls, "title": title,
         "delayMs": number_param(query, "delay", 0, 0, MAX_WAIT_MS)},
        scripts,
        '<script type="application/json" id="hostil-datos">' + hostile_specs_json()
        + "</script>")


# The title as bytes, sent as they are under a UTF-8 charset.
HOSTILE_TITLE_BYTES = b"caf\xe9 \xc0\xaf \xed\xa0\x80 \x00 fin"


def hostile_bytes(request):
    body = (b'<!DOCTYPE html>\n<html lang="es"><head><meta charset="utf-8"><title>'
            + HOSTILE_TITLE_BYTES + b"</title></head><body><p>Bytes que no son UTF-8 en el "
            b"t\xc3\xadtulo.</p></body></html>\n")
    request.send(200, body, "text/html; charset=utf-8", [("Cache-Control", "no-store")])


def latin1(text):
    """text's UTF-8 bytes as the str whose latin-1 bytes they are, for a header to carry."""
    return text.encode("utf-8").decode("latin-1")


# Files under /test/hostile-file/: the last segment of the address (as the page links it), and
# the Content-Disposition sent with it (a str of latin-1 characters, one per byte), or None.
HOSTILE_FILES = {
    "latin1": 'attachment; filename="caf\xe9 \xc0\xaf.txt"',
    "utf8-ext": "attachment; filename*=UTF-8''caf%E9%C0%AF.txt",
    "oculto": 'attachment; filename=".bashrc"',
    "bidi": 'attachment; filename="' + latin1("factura\u202efdp.exe") + '"',
    "nul": "attachment; filename*=UTF-8''a%00b.txt",
    "marcado": 'attachment; filename="<img src=x onerror=alert(1)>&amp;.txt"',
    "largo": 'attachment; filename="' + latin1("\u00e9" * 10000) + '.txt"',
    "vacio": 'attachment; filename=""',
    # Nothing of the name left once the dots are trimmed: the address names the file.
    "%2E%E2%80%AEfdp.exe": 'attachment; filename="..."',
    "%2Eoculto%00.txt": None,
}
HOSTILE_FILE_BODY = b"Archivo de prueba de Pelmora\n"


def hostile_file(segment):
    disposition = HOSTILE_FILES[segment]

    def serve(request):
        request.send_response(200)
        request.send_header("Content-Type", "application/octet-stream")
        request.send_header("Content-Length", str(len(HOSTILE_FILE_BODY)))
        if disposition is not None:
            request.send_header("Content-Disposition", disposition)
        request.send_header("Cache-Control", "no-store")
        request.end_headers()
        request.wfile.write(HOSTILE_FILE_BODY)
    return serve


def upload_page():
    return test_page(
        "Prueba de subida",
        "Un clic en la caja de la esquina superior izquierda elige el archivo que se sube.",
        {}, [TARGET_READY_SCRIPT, UPLOAD_SCRIPT],
        TARGET_BOX_STYLE + '<label class="caja" for="archivo">Subir</label>'
        '<input id="archivo" type="file" hidden>')


def upload(request):
    """{name, text} of the file field "archivo" of a multipart form."""
    head = b"Content-Type: " + request.headers.get("Content-Type", "").encode("latin-1")
    form = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        head + b"\r\n\r\n" + request.body)
    part = next((p for p in form.iter_parts()
                 if p.get_param("name", header="content-disposition") == "archivo"), None)
    if part is None:
        raise ValueError("falta el campo archivo")
    body = json.dumps({"name": part.get_filename(),
                       "text": part.get_payload(decode=True).decode("utf-8")})
    request.send(200, body, "application/json")


def form_page(query):
    to = query.get("to", ["/test/form-sent"])[0]
    if not site_path(to):
        raise ValueError("to debe ser una ruta de este sitio")
    frame = query.get("frame", ["0"])[0]
    if frame == "1":
        src = "/test/form?" + urllib.parse.urlencode({"to": to})
        box = f'<iframe id="marco" class="caja" title="Marco" src="{esc(src)}"></iframe>'
    elif frame == "0":
        box = (f'<form method="post" action="{esc(to)}">'
               '<input type="hidden" name="texto" value="Hola, Ana">'
               '<button id="enviar" class="caja" type="submit">Enviar</button></form>')
    else:
        raise ValueError("frame debe ser 0 o 1")
    return test_page(
        "Prueba de formulario", "El botón de la esquina superior izquierda envía el formulario.",
        {}, [], TARGET_BOX_STYLE + box)


def form_sent(request):
    target = request.query.get("redirect", [None])[0]
    if target is not None:
        if not site_path(target):
            raise ValueError("redirect debe ser una ruta de este sitio")
        request.send(303, b"", "text/plain", [("Location", ascii_location(target)),
                                              ("Cache-Control", "no-store")])
        return
    fields = urllib.parse.parse_qs(request.body.decode("utf-8", "replace"))
    received = "".join(f"<li>{esc(name)}: {esc(value)}</li>"
                       for name, values in sorted(fields.items()) for value in values)
    request.send_html(200, page("Formulario recibido",
                                f"<h1>Formulario recibido</h1><ul>{received}</ul>",
                                admin_nav=False))


def zoom_page(query):
    data, scripts = {}, [ZOOM_SCRIPT]
    if "calls" in query:
        data, scripts = {"calls": parse_bridge_calls(query)}, [*scripts, BRIDGE_SCRIPT]
    return test_page("Prueba de zoom", "Informa del tamaño con que se dibuja la página.",
                     data, scripts)


def report(request):
    # A body that is not JSON (nor UTF-8) raises ValueError: a 400 page.
    request.state.report(json.loads(request.body.decode("utf-8")))
    request.send(204, b"", "")


def answer(build):
    """A GET route answering 200 with the page build(query) makes. Like every page of the
    service, it signs the visitor in, so that tests can follow the session into pop-ups."""
    return lambda request: request.send_html(200, build(request.query),
                                             request.session_headers())


ROUTES = {
    ("GET", "/test/probe"): answer(lambda query: probe_page(
        "Prueba", '<h1>Prueba</h1><iframe id="same" src="/test/probe-frame"></iframe>')),
    ("GET", "/test/probe-frame"): answer(
        lambda query: probe_page("Marco de prueba", "<p>Marco de prueba</p>")),
    # A page that the engine may keep in its back/forward cache, unlike the service's own.
    ("GET", "/test/cacheable"): lambda request: request.send_html(
        200, probe_page("Guardable", "<p>Guardable</p>"), cache_control="private, max-age=0"),
    ("GET", "/test/bridge"): answer(bridge_test_page),
    ("GET", "/test/attack"): answer(attack_test_page),
    ("GET", "/test/frame-attack"): answer(frame_attack_page),
    ("GET", "/test/direct-post"): answer(direct_post_page),
    ("GET", "/test/popup-opener"): answer(lambda query: popup_opener_page()),
    ("GET", "/test/leave"): answer(leave_page),
    ("GET", "/test/target"): answer(target_page),
    ("GET", "/test/frame-nav"): answer(frame_nav_page),
    ("GET", "/test/frame-nav-inner"): answer(frame_nav_inner_page),
    ("GET", "/test/framed"): answer(framed_page),
    ("GET", "/test/slow"): slow,
    ("GET", "/test/downloads"): answer(downloads_page),
    ("GET", "/test/slow-file"): slow_file,
    ("GET", "/test/broken-file"): broken_file,
    ("GET", "/test/short-file"): short_file,
    ("GET", "/test/held-file"): held_file,
    ("GET", "/test/held-page"): held_page,
    ("GET", "/test/history"): answer(history_page),
    ("GET", "/test/words"): answer(lambda query: words_page()),
    ("GET", "/test/trusted-types"): trusted_types_panel,
    ("GET", "/test/open-later"): answer(open_later_page),
    ("GET", "/test/to-file"): to_file,
    ("GET", "/test/hostile"): answer(hostile_page),
    ("GET", "/test/hostile-bytes"): hostile_bytes,
    ("GET", "/test/upload"): answer(lambda query: upload_page()),
    ("POST", "/test/upload"): upload,
    ("GET", "/test/form"): answer(form_page),
    ("POST", "/test/form-sent"): form_sent,
    ("GET", "/test/zoom"): answer(zoom_page),
    ("POST", "/test/report"): report,
    # The engine may send an escaped dot as a dot.
    **{("GET", "/test/hostile-file/" + path): hostile_file(segment)
       for segment in HOSTILE_FILES for path in {segment, segment.replace("%2E", ".")}},
}

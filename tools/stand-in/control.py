"""The control interface for tests: plain HTTP with JSON bodies, on loopback only.

  GET  /state                 mode, forced status, signed_in, landing, drop_after, certificate
  POST /state                 changes any of them: {"mode": "up"|"down"|"hang",
                              "status": null|200-599, "signed_in": bool,
                              "landing": null|"/path"|"https://127.0.0.1/..."|"https://[::1]/...",
                              "drop_after": null|bytes: every HTML page is cut off after that
                              many bytes of its body (its length announced whole) and its
                              connection broken; other answers go whole,
                              "certificate": "trusted"|"other": the listeners present the
                              certificate they started with, or one made afresh for the same
                              names that nobody trusts (connections made before are closed)}
  GET  /log, /reports         the request log and the pages' reports, in order
  GET  /handshakes            every TLS handshake a client began, in order: {"certificate":
                              "trusted"|"other", "completed": bool, "time"}
  POST /log/clear, /reports/clear, /handshakes/clear
  GET  /conversations         the inbox as pages show it
  POST /conversations         replaces it: {"conversations": [{id, name, text, time, unread}]};
                              a name, text or time of null leaves that element out of the row
  POST /conversations/read    {"id"}: the user reads that conversation at the service
  POST /candidate/write       {"id", "text", "name"?}: a candidate writes (new ids need a name)
  POST /inbox/test-markup     tests only, never the demo: what the stand-in otherwise never sends,
                              {"count": "shown"|"no-element"|"no-attribute"|"empty",
                              "row_extra_html": null|"markup put as it is at the end of every
                              row the server sends",
                              "cache_control": null|"the inbox page's Cache-Control header
                              instead of no-store"}; any subset, answers the whole setting
  GET  /held                  tests only: the answers held for the test, in the order their
                              requests came: [{"index", "path", "step"}], step "held" (nothing
                              sent yet), "partial" (all but the last byte sent), "whole" or
                              "broken"
  POST /held/release          {"index", "step": "partial"|"whole"|"broken"}: held answer index
                              goes on to that step (sending whatever comes before it too), or
                              its connection is broken; answers its entry
  POST /reset                 listeners up with the first certificate, state as at start (the
                              request log stays; held answers are broken off)

Each reply means "already in effect": a test may act on it at once.
"""

import json
import urllib.parse

from service import QuietHandler, QuietServer, site_path
from state import COUNT_MARKUP, TEST_MARKUP_DEFAULTS

# The other names this same server answers to: pages there are another origin than the
# service, which is what tests of "outside" pages need.
OTHER_ORIGINS = ("https://127.0.0.1/", "https://[::1]/")
CERTIFICATES = ("trusted", "other")
MAX_DROP_AFTER = 1 << 20


def parse_landing(value):
    """A path on this site, or a page of one of its other origins, for GET /admin to send the
    browser to."""
    # Control characters would break the Location header.
    if (not (site_path(value) or isinstance(value, str) and value.startswith(OTHER_ORIGINS))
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
        if not all(conv[k] is None or isinstance(conv[k], str) for k in ("name", "text", "time")):
            raise ValueError("name, text y time deben ser texto o null")
        if type(conv["unread"]) is not bool:
            raise ValueError("unread debe ser booleano")
        result.append(conv)
    return result


def parse_test_markup(changes):
    """The checked subset of the test-only inbox markup settings."""
    checked = {}
    if "count" in changes:
        if changes["count"] not in COUNT_MARKUP:
            raise ValueError("count debe ser " + ", ".join(COUNT_MARKUP))
        checked["count"] = changes["count"]
    if "row_extra_html" in changes:
        extra = changes["row_extra_html"]
        if extra is not None and not isinstance(extra, str):
            raise ValueError("row_extra_html debe ser null o texto")
        checked["row_extra_html"] = extra
    if "cache_control" in changes:
        cache = changes["cache_control"]
        # Printable ASCII only: the value goes into a header as it is.
        if cache is not None and (not isinstance(cache, str) or not cache
                                  or any(not 0x20 <= ord(ch) < 0x7f for ch in cache)):
            raise ValueError("cache_control debe ser null o texto ASCII imprimible")
        checked["cache_control"] = cache
    unknown = set(changes) - set(TEST_MARKUP_DEFAULTS)
    if unknown:
        raise ValueError("ajuste desconocido: " + ", ".join(sorted(unknown)))
    return checked


def parse_state_changes(changes):
    """The checked subset of mode/status/signed_in/landing/drop_after/certificate; ValueError
    names the bad one."""
    checked = {}
    if "mode" in changes:
        if changes["mode"] not in ("up", "down", "hang"):
            raise ValueError("mode debe ser up, down o hang")
        checked["mode"] = changes["mode"]
    if "status" in changes:
        status = changes["status"]
        if status is not None and (type(status) is not int or not 200 <= status <= 599):
            raise ValueError("status debe ser null o un entero 200-599")
        checked["status"] = status
    if "signed_in" in changes:
        if type(changes["signed_in"]) is not bool:
            raise ValueError("signed_in debe ser booleano")
        checked["signed_in"] = changes["signed_in"]
    if "landing" in changes:
        landing = changes["landing"]
        checked["landing"] = None if landing is None else parse_landing(landing)
    if "drop_after" in changes:
        drop = changes["drop_after"]
        if drop is not None and (type(drop) is not int or not 0 <= drop <= MAX_DROP_AFTER):
            raise ValueError(f"drop_after debe ser null o un entero 0-{MAX_DROP_AFTER}")
        checked["drop_after"] = drop
    if "certificate" in changes:
        if changes["certificate"] not in CERTIFICATES:
            raise ValueError("certificate debe ser " + " u ".join(CERTIFICATES))
        checked["certificate"] = changes["certificate"]
    return checked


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
        state, listeners = self.server.state, self.server.listeners
        route = (self.command, urllib.parse.urlsplit(self.path).path)
        # The request log and the pages' reports are read and cleared alike.
        recorded = {"/log": "log", "/reports": "reports", "/handshakes": "handshakes"}
        cleared = route[1].removesuffix("/clear")
        if route[0] == "GET" and route[1] in recorded:
            self.reply(200, state.recorded(recorded[route[1]]))
        elif route[0] == "POST" and cleared != route[1] and cleared in recorded:
            state.clear(recorded[cleared])
            self.reply(200, {"ok": True})
        elif route == ("GET", "/state"):
            self.reply(200, state.snapshot())
        elif route == ("POST", "/state"):
            self.reply(200, self.set_state(parse_state_changes(self.json_body())))
        elif route == ("POST", "/candidate/write"):
            self.candidate_write(self.json_body())
        elif route == ("POST", "/conversations/read"):
            conv_id = self.json_body().get("id")
            if type(conv_id) is not int:
                raise ValueError("se requiere id (entero)")
            conv = state.mark_read(conv_id)
            if conv is None:
                raise ValueError("conversación desconocida")
            self.reply(200, conv)
        elif route == ("POST", "/inbox/test-markup"):
            self.reply(200, state.set_test_markup(parse_test_markup(self.json_body())))
        elif route == ("GET", "/conversations"):
            self.reply(200, state.inbox()[0])
        elif route == ("POST", "/conversations"):
            state.replace_conversations(
                parse_conversations(self.json_body().get("conversations")))
            self.reply(200, state.inbox()[0])
        elif route == ("GET", "/held"):
            self.reply(200, state.held_answers())
        elif route == ("POST", "/held/release"):
            body = self.json_body()
            self.reply(200, state.release(body.get("index"), body.get("step")))
        elif route == ("POST", "/reset"):
            listeners.use_certificate("trusted")
            listeners.up()
            state.reset()
            self.reply(200, state.snapshot())
        else:
            self.reply(404, {"error": "ruta de control desconocida"})

    def set_state(self, changes):
        state, listeners = self.server.state, self.server.listeners
        mode = changes.get("mode")
        if "certificate" in changes:
            listeners.use_certificate(changes["certificate"])
        # Open sockets before announcing a mode that needs them, close them
        # after waking hung requests, so the reply means "already in effect".
        if mode in ("up", "hang"):
            listeners.up()
        state.update(changes)
        if mode == "down":
            listeners.down()
        return state.snapshot()

    def candidate_write(self, body):
        conv_id, text, name = body.get("id"), body.get("text"), body.get("name")
        if type(conv_id) is not int or not isinstance(text, str):
            raise ValueError("se requieren id (entero) y text (texto)")
        if name is not None and not isinstance(name, str):
            raise ValueError("name debe ser texto")
        conv = self.server.state.candidate_write(conv_id, text, name)
        if conv is None:
            raise ValueError("conversación nueva: falta name")
        self.reply(200, conv)


class ControlServer(QuietServer):
    def __init__(self, address, state, listeners, verbose=False):
        self.state = state
        self.listeners = listeners
        self.verbose = verbose
        super().__init__(address, ControlHandler)

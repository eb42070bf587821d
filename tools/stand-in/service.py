"""The HTTPS side: the two listeners (127.0.0.1 and ::1) that tests can take down and bring back,
or have present another certificate, and the handler that records each request, plays the current
mode (hang, forced status, signed out, pages cut off mid-way) and routes to the service's pages.

Extra routes (the test pages) come as a mapping {(method, path): function(request)}, where
HEAD is looked up as GET. The function answers through the request: request.query (parsed
query), request.body, request.state, and request.send_html / redirect / send. A ValueError it
raises becomes a 400 page.
"""

import http.server
import os
import re
import secrets
import socket
import socketserver
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

import pages

HANG_LIMIT_SECONDS = 120
HANDSHAKE_TIMEOUT_SECONDS = 10
IDLE_TIMEOUT_SECONDS = 30
MAX_BODY_BYTES = 1 << 20
SESSION_COOKIE = "pelmora_sesion"

MAKE_CERT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-cert.sh")

# Header names the tests want to see per request; everything else is noise.
LOGGED_HEADERS = ("origin", "referer", "cookie", "accept", "user-agent",
                  "sec-fetch-dest", "sec-fetch-mode", "cache-control", "pragma")


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


def other_certificate_context():
    """A context with a certificate of its own for the same names, made afresh as make-cert.sh
    makes the usual one: valid in every respect but that nobody was told to trust it."""
    with tempfile.TemporaryDirectory(prefix="pelmora-otro-certificado.") as folder:
        try:
            subprocess.run([MAKE_CERT, folder], check=True, capture_output=True, timeout=60)
        except subprocess.SubprocessError as error:
            raise OSError(f"no se pudo crear el otro certificado: {error}") from error
        return server_context(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))


def new_session_cookie():
    return ("Set-Cookie", f"{SESSION_COOKIE}={secrets.token_hex(16)}; Path=/; "
            "Max-Age=2592000; Secure; HttpOnly; SameSite=Lax")


def site_path(value):
    """Whether value is a path on this site: "//host" and "/\\host" would leave it."""
    return (isinstance(value, str) and value.startswith("/")
            and not value.startswith("//") and not value.startswith("/\\"))


def next_param(path):
    """The address to come back to after signing in, in the form services usually give it:
    "/login?next=/admin/conversations?filter=todas". Only what would change how the query is
    read ("&", "+", "#", "%", spaces) or break the header (anything not ASCII) is escaped."""
    return urllib.parse.quote(path, safe="/?=:@!$'()*,;")


def ascii_location(value, keep=""):
    # Keeps the Location header ASCII and free of line breaks.
    return urllib.parse.quote(value, safe="/?&=%#:;,@+!$'()*" + keep)


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if self.server.verbose:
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
            self.write_body(body, ctype)

    def write_body(self, body, ctype):
        self.wfile.write(body)


class QuietServer(http.server.ThreadingHTTPServer):
    """A threaded server that prints tracebacks only when asked to be verbose."""

    allow_reuse_address = True
    daemon_threads = True
    verbose = False

    def server_bind(self):
        # Skip HTTPServer's reverse lookup of the address; without network
        # access it can stall every re-open.
        socketserver.TCPServer.server_bind(self)
        self.server_name = "localhost"
        self.server_port = self.server_address[1]

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


class ServiceHandler(QuietHandler):
    def version_string(self):
        return "Pelmora"

    timeout = IDLE_TIMEOUT_SECONDS
    # Pages are cut off after this many bytes of their body, as the state said when the request
    # came in; None sends them whole.
    drop_after = None

    def do_GET(self):
        self.dispatch()

    do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = do_GET

    @property
    def state(self):
        return self.server.state

    def dispatch(self):
        headers = {}
        for name in LOGGED_HEADERS:
            value = self.headers.get(name)
            if value is not None:
                headers[name] = value
        self.state.record({"method": self.command, "path": self.path,
                           "headers": headers, "time": time.time()})
        self.body = self.read_body()

        now = self.state.admit(HANG_LIMIT_SECONDS)
        if now is None:
            self.close_connection = True
            return
        self.drop_after = now["drop_after"]
        if now["status"] is not None:
            self.send_html(now["status"], pages.simple_page(now["status"]))
            return
        url = urllib.parse.urlsplit(self.path)
        if not now["signed_in"] and url.path.startswith("/admin"):
            self.redirect("/login?next=" + next_param(self.path))
            return
        self.query = urllib.parse.parse_qs(url.query)
        try:
            self.route(url.path, now["landing"])
        except ValueError:
            self.send_html(400, pages.simple_page(400))

    def write_body(self, body, ctype):
        if self.drop_after is None or not ctype.startswith("text/html"):
            super().write_body(body, ctype)
            return
        # The headers announced the whole length; the rest never comes, and the connection
        # breaks without TLS's closing word, as when the service's machine or a proxy fails.
        self.wfile.write(body[:self.drop_after])
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_html(self, status, text, headers=(), cache_control="no-store"):
        self.send(status, text, "text/html; charset=utf-8",
                  [("Cache-Control", cache_control), *headers])

    def redirect(self, location, headers=()):
        body = pages.page("Redirigiendo · Pelmora",
                          f'<p><a href="{pages.esc(location)}">Continuar</a></p>',
                          admin_nav=False)
        self.send_html(302, body, [("Location", location), *headers])

    def session_headers(self):
        # A long-lived session cookie lets tests see whether the app keeps
        # its cookie store between runs.
        if SESSION_COOKIE + "=" in (self.headers.get("Cookie") or ""):
            return []
        return [new_session_cookie()]

    def route(self, path, landing):
        method = "GET" if self.command == "HEAD" else self.command
        extra = self.server.routes.get((method, path))
        if method == "POST" and path == "/login":
            self.login()
        elif method != "GET" and extra:
            extra(self)
        elif method != "GET":
            self.send_html(405, pages.simple_page(405), [("Allow", "GET, HEAD")])
        elif not self.serve_page(path, landing):
            if extra:
                extra(self)
            else:
                self.send_html(404, pages.simple_page(404))

    def serve_page(self, path, landing):
        """Answers a GET for one of the service's own pages; False for any other path."""
        state = self.state
        if path == "/favicon.svg":
            self.send(200, pages.FAVICON_SVG, "image/svg+xml",
                      [("Cache-Control", "no-store")])
        elif path == "/admin" and landing:
            self.redirect(ascii_location(landing, keep="[]"))
        elif path in ("/admin", "/admin/"):
            self.send_html(200, pages.dashboard_page(state), self.session_headers())
        elif path in ("/admin/conversations", "/admin/conversations/"):
            self.send_html(200, pages.inbox_page(state, self.query), self.session_headers(),
                           state.markup()["cache_control"] or "no-store")
        elif m := re.fullmatch(r"/admin/conversations/(\d+)/?", path):
            self.send_html(200, pages.conversation_page(state, int(m.group(1))),
                           self.session_headers())
        elif path in ("/admin/links", "/admin/links/"):
            self.send_html(200, pages.links_page(), self.session_headers())
        elif path == "/login":
            next_path = self.query.get("next", ["/admin"])[0]
            self.send_html(200, pages.login_page(next_path))
        elif path.startswith("/files/"):
            self.serve_file(urllib.parse.unquote(path[len("/files/"):]))
        else:
            return False
        return True

    def login(self):
        form = urllib.parse.parse_qs(self.body.decode("utf-8", "replace"))
        next_path = (form.get("next") or self.query.get("next") or [""])[0]
        if not site_path(next_path):
            next_path = "/admin"
        self.state.update({"signed_in": True})
        self.redirect(ascii_location(next_path), [new_session_cookie()])

    def serve_file(self, name):
        found = pages.download(name)
        if found is None:
            self.send_html(404, pages.simple_page(404))
            return
        body, ctype = found
        self.send(200, body, ctype, [
            ("Content-Disposition", f'attachment; filename="{name}"'),
            ("Cache-Control", "no-store")])


class HttpsServer(QuietServer):
    def __init__(self, address, family, context, state, routes, verbose, certificate="trusted"):
        self.address_family = family
        self.context = context
        self.certificate = certificate
        self.state = state
        self.routes = routes
        self.verbose = verbose
        self.connections = set()
        self.connections_lock = threading.Lock()
        self.closing = False
        super().__init__(address, ServiceHandler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()

    def finish_request(self, request, client_address):
        # The handshake runs here, in the connection's own thread, so a
        # client that never speaks TLS cannot block the accept loop.
        request.settimeout(HANDSHAKE_TIMEOUT_SECONDS)
        # Headers and body leave in separate writes; without this the body of a small answer
        # waits for the client's delayed acknowledgement of the headers (some 40 ms).
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except (OSError, ValueError):
            self.state.record_handshake({"certificate": self.certificate, "completed": False,
                                         "time": time.time()})
            request.close()
            return
        self.state.record_handshake({"certificate": self.certificate, "completed": True,
                                     "time": time.time()})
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
    """The two HTTPS listeners, which can be closed and re-opened, with the usual certificate or
    another one."""

    def __init__(self, port, context, state, routes=None, verbose=False):
        self.port = port
        self.context = context
        self.contexts = {"trusted": context}
        self.certificate = "trusted"
        self.state = state
        self.routes = dict(routes or {})
        self.verbose = verbose
        self.lock = threading.Lock()
        self.servers = []
        self.families = [(socket.AF_INET, "127.0.0.1"),
                         (socket.AF_INET6, "::1")]

    def up(self):
        with self.lock:
            self._open()

    def down(self):
        with self.lock:
            self._close()

    def use_certificate(self, name):
        """Presents the certificate named "trusted" (the one given at start) or "other" from now
        on. Connections made with the previous one are closed and listeners that were open are
        re-opened, so that no client goes on talking over an earlier handshake."""
        with self.lock:
            if name not in self.contexts:
                self.contexts[name] = other_certificate_context()
            if self.contexts[name] is self.context:
                return
            self.context = self.contexts[name]
            self.certificate = name
            if self.servers:
                self._close()
                self._open()

    def _open(self):
        if self.servers:
            return
        servers = []
        try:
            for family, host in self.families:
                servers.append(HttpsServer((host, self.port), family, self.context,
                                           self.state, self.routes, self.verbose,
                                           self.certificate))
        except OSError:
            for server in servers:
                server.server_close()
            raise
        for server in servers:
            threading.Thread(target=server.serve_forever,
                             kwargs={"poll_interval": 0.1},
                             daemon=True).start()
        self.servers = servers

    def _close(self):
        servers, self.servers = self.servers, []
        for server in servers:
            server.close_everything()

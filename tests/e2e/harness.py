"""Runs the real pelmora binary inside tests/sandbox.sh and watches it from the outside: the
X server (xdotool, python3-xlib, screenshots), the stand-in's request log, the addresses handed
to the desktop's default handler (url_recorder.py) and the process itself."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request

from url_recorder import UrlRecorder
from Xlib import X, display, protocol

BIN = os.environ.get("PELMORA_BIN", "pelmora")
CONTROL = os.environ.get("PELMORA_STANDIN_CONTROL", "")
SCRATCH = os.environ.get("PELMORA_SANDBOX_DIR", tempfile.gettempdir())
MAIN_TITLE = "Pelmora"


def wait_until(condition, timeout=15.0, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(step)


class StandIn:
    """The stand-in's control interface."""

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(CONTROL + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as resp:
            return json.loads(resp.read() or b"null")

    def reset(self):
        self.call("POST", "/reset", {})
        self.call("POST", "/log/clear", {})

    def paths(self):
        return [entry["path"] for entry in self.call("GET", "/log")]


def xdotool(*args, timeout=10):
    """xdotool's answer, or "" when it fails or hangs.

    xdotool ends at the first X error, and a search walks the whole window tree: a window that
    goes while it walks (a tooltip, a pop-up, a window just closed) ends the search with
    BadWindow and no answer, whatever else stands. That says nothing of the windows asked for,
    so the question is asked again on a tree that has settled."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            out = subprocess.run(["xdotool", *args], capture_output=True, text=True,
                                 timeout=max(deadline - time.monotonic(), 0.1))
        except subprocess.TimeoutExpired:
            return ""
        if out.returncode == 0:
            return out.stdout.strip()
        if "X Error of failed request" not in out.stderr or time.monotonic() > deadline:
            return ""
        time.sleep(0.02)


def visible_windows(title_regex):
    found = xdotool("search", "--onlyvisible", "--name", title_regex)
    return [int(w) for w in found.split()] if found else []


def geometry(window_id):
    """(x, y, width, height) of a top-level window as the X server has it."""
    shell = xdotool("getwindowgeometry", "--shell", str(window_id))
    values = dict(line.split("=", 1) for line in shell.splitlines() if "=" in line)
    return tuple(int(values.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def close_window(window_id):
    """What the close button of a window manager does: ask politely with WM_DELETE_WINDOW.

    Sent in the first instants after the window appears, the request is now and then not acted
    on (seen in about one launch in five here; a second request always is), long before a person
    could click; so ask again while the window stays."""
    for _ in range(5):
        _send_delete(window_id)
        if wait_until(lambda: window_id not in visible_windows("."), timeout=2):
            return


def _send_delete(window_id):
    d = display.Display()
    try:
        window = d.create_resource_object("window", window_id)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(
            window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        d.flush()
    finally:
        d.close()


def pixels(window_id):
    """The window's content as the X server has it: (width, height, rows of BGRX bytes)."""
    d = display.Display()
    try:
        window = d.create_resource_object("window", window_id)
        size = window.get_geometry()
        image = window.get_image(0, 0, size.width, size.height, X.ZPixmap, 0xFFFFFFFF)
        return size.width, size.height, image.data
    finally:
        d.close()


def coral_bands(window_id):
    """The rows, as [top, bottom] runs from the top, where the middle 400 pixels of the window
    hold the coral of the application's own pages: the start page's logo (also while it pulses)
    and its "Reintentar" button (also while disabled or under the pointer)."""
    width, height, data = pixels(window_id)
    bands = []
    for y in range(height):
        row = y * width * 4
        for x in range(max(0, width // 2 - 200), min(width, width // 2 + 200), 2):
            b, g, r = data[row + 4 * x:row + 4 * x + 3]
            if r > 200 and g < 180 and b < 170 and r - g > 70:
                if bands and y - bands[-1][1] <= 2:
                    bands[-1][1] = y
                else:
                    bands.append([y, y])
                break
    return bands


def offline_screen(window_id):
    """Whether the start page shows "Sin conexión": below the logo, well apart from it, the
    offline block's button (the loading screen has the logo alone)."""
    bands = coral_bands(window_id)
    return len(bands) >= 2 and bands[1][0] - bands[0][1] > 60


def plain_service_page(window_id):
    """Whether the window shows one of the service's own plain pages: its dark heading at the top
    left, below the menu bar, and none of the coral of the application's own pages."""
    width, _, data = pixels(window_id)
    dark = any(max(data[(y * width + x) * 4:(y * width + x) * 4 + 3]) < 80
               for y in range(40, 140) for x in range(0, 300, 2))
    return dark and not coral_bands(window_id)


def window_icons(window_id):
    """The pictures a window offers the desktop (_NET_WM_ICON): {(width, height): [ARGB, ...]}."""
    d = display.Display()
    try:
        window = d.create_resource_object("window", window_id)
        prop = window.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    finally:
        d.close()
    values, icons = list(prop.value) if prop else [], {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


class OtherWindow:
    """A plain X window of another program, to take the keyboard focus away from the app."""

    def __init__(self):
        self.display = display.Display()
        screen = self.display.screen()
        self.window = screen.root.create_window(0, 0, 200, 100, 0, screen.root_depth)
        self.window.map()
        self.display.sync()
        self.id = self.window.id

    def focus(self):
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.display.sync()

    def close(self):
        self.window.destroy()
        self.display.close()


def _processes():
    """{pid: (name, parent pid)} of every process alive now."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # gone meanwhile
        # The name stands in parentheses and may hold anything; the fields after it do not.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        found[int(entry)] = (name, int(stat[stat.rindex(")") + 2:].split()[1]))
    return found


def web_processes(root):
    """The engine's web processes that the application started, at any depth below it: in the
    sandbox a page process is a grandchild of the application, under two of bubblewrap's."""
    processes = _processes()
    children = {}
    for pid, (_, parent) in processes.items():
        children.setdefault(parent, []).append(pid)
    found, frontier = [], list(children.get(root, []))
    while frontier:
        pid = frontier.pop()
        frontier += children.get(pid, [])
        if processes[pid][0].startswith("WebKitWebProces"):
            found.append(pid)
    return sorted(found)


def screenshot(name):
    path = os.path.join(os.environ.get("PELMORA_SCREENSHOT_DIR", SCRATCH), name)
    subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=30)
    return path


class AppProcess:
    """One launch of the binary, with its output kept for the test's messages."""

    def __init__(self, *args, env=None, cwd=None, prefix=()):
        """prefix: a command that ends by executing the binary in its own place (its process
        stays the application's), such as one that changes what the application may do."""
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([*prefix, BIN, *args], stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env, cwd=cwd)

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=15):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
            if self.wait(10) is None:
                self.proc.kill()
                self.proc.wait()


class AppTestCase(unittest.TestCase):
    """Each test gets an empty configuration folder and no running instance."""

    def setUp(self):
        self.home = tempfile.mkdtemp(dir=SCRATCH)
        self.env = dict(os.environ)
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.home, "config")
        self.env["XDG_DATA_HOME"] = os.path.join(self.home, "data")
        self.env["XDG_CACHE_HOME"] = os.path.join(self.home, "cache")
        self.state_file = os.path.join(self.env["XDG_CONFIG_HOME"], "com.pelmora.desktop",
                                       ".window-state.json")
        # Addresses the app hands to the system land here, never in a real program.
        self.opened = UrlRecorder(self.env)
        self.stand_in = StandIn() if CONTROL else None
        if self.stand_in:
            self.stand_in.reset()
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            app.stop()
            app.log.close()
        # The next test must not find this one's windows, or its launch would be handed over.
        wait_until(lambda: not visible_windows("."), timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)

    def launch(self, *args, env=None, cwd=None, prefix=()):
        app = AppProcess(*args, env=env or self.env, cwd=cwd, prefix=prefix)
        self.apps.append(app)
        return app

    def main_window(self, app, timeout=20):
        found = wait_until(lambda: visible_windows("^" + MAIN_TITLE + "$") or not app.running(),
                           timeout=timeout)
        self.assertTrue(app.running(), "the application ended:\n" + app.output())
        self.assertTrue(found, "no main window appeared:\n" + app.output())
        self.assertEqual(len(found), 1, "more than one main window")
        return found[0]

    def wait_for_request(self, pattern, timeout=15):
        regex = re.compile(pattern)
        return wait_until(lambda: [p for p in self.stand_in.paths() if regex.fullmatch(p)],
                          timeout=timeout)

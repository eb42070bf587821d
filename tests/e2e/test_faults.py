"""Faults the real application meets, each shown from the outside: the service refusing
connections, hanging, failing with 5xx, breaking off a page or presenting a certificate other
than the one the build trusts; the notification service missing or never answering; no session
bus; and a configuration folder that is read-only or full, or a geometry file that is a folder,
a link, a pipe or huge.

What the main window shows is read from its pixels: the start page's coral logo and, once it is
offline, its coral "Reintentar" button below; the service's own error pages are plain dark text
at the top left. What a conversation window shows is read from its title, which follows the
page's own. Requests are read from the stand-in's log, TLS handshakes from its handshake record.
"""

import json
import os
import re
import socket
import stat
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_recorder import NotificationServer  # noqa: E402
from harness import (BIN, AppTestCase, OtherWindow, close_window, coral_bands,  # noqa: E402
                     geometry, offline_screen, plain_service_page, visible_windows, wait_until,
                     xdotool)

# Xvfb's screen in the sandbox is 1920x1080: the centred 1360x880 window starts at (280, 100).
CENTRED = (280, 100, 1360, 880)
PROBE = r"/favicon\.svg\?ping=\d+"
CONVERSATION = 42
CONVERSATION_PATH = f"/admin/conversations/{CONVERSATION}"
CONVERSATION_TITLE = "Mariana López · Conversación"
# A page cut off after this many bytes of its body has its title, and little else.
MID_PAGE = 600
# The titles of the application's own error page, one per kind of failure.
ERROR_PAGE_TITLES = ("No se encuentra la dirección · Pelmora", "No se pudo conectar · Pelmora",
                     "Conexión no segura · Pelmora", "No se pudo abrir la página · Pelmora")


def bridge_page(calls, **options):
    query = {"calls": json.dumps(calls)}
    query.update({k: str(v) for k, v in options.items()})
    return "/test/bridge?" + urllib.parse.urlencode(query)


def window_title(window_id):
    return xdotool("getwindowname", str(window_id))


def focused_window():
    found = xdotool("getwindowfocus", "-f")
    return int(found) if found else None


class FaultsTestCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.stand_in.call("POST", "/handshakes/clear", {})
        self.mounts = []

    def tearDown(self):
        # The application goes first: a folder it still uses cannot be unmounted.
        for app in self.apps:
            app.stop()
        for mount in reversed(self.mounts):
            subprocess.run(["umount", "-l", mount], capture_output=True, timeout=30)
        super().tearDown()

    def set_service(self, **changes):
        return self.stand_in.call("POST", "/state", changes)

    def paths(self, pattern):
        regex = re.compile(pattern)
        return [p for p in self.stand_in.paths() if regex.fullmatch(p)]

    def handshakes(self):
        return self.stand_in.call("GET", "/handshakes")

    def forget_traffic(self):
        self.stand_in.call("POST", "/log/clear", {})
        self.stand_in.call("POST", "/handshakes/clear", {})


class ServiceAtStartTest(FaultsTestCase):
    """The service cannot be reached when the application starts: the start screen says "Sin
    conexión", keeps trying by itself, and opens the service once it answers."""

    def launch_offline(self, **fault):
        self.set_service(**fault)
        app = self.launch()
        main = self.main_window(app)
        self.assertTrue(wait_until(lambda: offline_screen(main), timeout=20),
                        (coral_bands(main), app.output()))
        return app, main

    def assert_opens_once_back(self, app, main, **healed):
        self.set_service(**healed)
        # The retries run by themselves: nobody touches the window.
        self.assertTrue(self.wait_for_request("/admin", timeout=30), app.output())
        self.assertTrue(wait_until(lambda: not offline_screen(main), timeout=15))
        self.assertTrue(app.running(), app.output())

    def test_refused_connections(self):
        app, main = self.launch_offline(mode="down")
        self.assertEqual(self.stand_in.paths(), [])
        self.assert_opens_once_back(app, main, mode="up")

    def test_a_service_that_hangs_past_the_probes_limit(self):
        app, main = self.launch_offline(mode="hang")
        # The first probe reached the service and hangs there; the screen went offline anyway.
        self.assertTrue(self.paths(PROBE))
        # Given up, it is followed by the next one, and the screen stays as it is.
        self.assertTrue(wait_until(lambda: len(self.paths(PROBE)) >= 2, timeout=30),
                        self.stand_in.paths())
        self.assertEqual(self.paths("/admin.*"), [])
        self.assertTrue(offline_screen(main))
        self.assert_opens_once_back(app, main, mode="up")

    def test_a_certificate_other_than_the_trusted_one(self):
        app, main = self.launch_offline(certificate="other")
        # The application did reach the service, turned its certificate down during the
        # handshake, and sent nothing over that connection.
        self.assertTrue(wait_until(self.handshakes, timeout=10))
        shown = self.handshakes()
        self.assertEqual({h["certificate"] for h in shown}, {"other"})
        self.assertFalse(any(h["completed"] for h in shown), shown)
        self.assertEqual(self.stand_in.paths(), [])
        self.assert_opens_once_back(app, main, certificate="trusted")


class ServiceInUseTest(FaultsTestCase):
    """The service fails while the application is in use: a conversation window, loaded again,
    shows the service's own error page for a 5xx, and the application's own Spanish page when
    nothing arrives; a page broken off after it began to show stays as far as it came. Once the
    service is back, "Reintentar" or the menu's reload shows the page again."""

    def load_again(self, window, key=None):
        """What a person does: "Reintentar" on the application's error page (its button has the
        keyboard), the menu's reload (Ctrl+R) on any other page; or the key given."""
        xdotool("windowfocus", "--sync", str(window))
        if key is None:
            key = "Return" if window_title(window) in ERROR_PAGE_TITLES else "ctrl+r"
        xdotool("key", key)

    def meet(self, window, fault, title):
        # In effect once the call returns: from then on every request and handshake is the
        # fault's.
        self.set_service(**fault)
        self.forget_traffic()
        self.load_again(window)
        self.assertTrue(wait_until(lambda: window_title(window) == title, timeout=20),
                        window_title(window))

    def recover(self, window):
        """By the menu's reload, on the application's error page too: there it loads the
        address that failed, not the error page again."""
        self.set_service(mode="up", status=None, drop_after=None, certificate="trusted")
        self.forget_traffic()
        self.load_again(window, key="ctrl+r")
        self.assertTrue(
            wait_until(lambda: window_title(window) == CONVERSATION_TITLE and
                       self.paths(CONVERSATION_PATH), timeout=20),
            (window_title(window), self.stand_in.paths()))

    def test_each_fault_in_a_conversation_window_and_the_5xx_page_at_start(self):
        self.set_service(status=503, landing=bridge_page(
            [["open_conversation", {"id": CONVERSATION, "title": "x"}]]))
        app = self.launch()
        main = self.main_window(app)
        # Any answer counts as the service being there: the main window shows its error page.
        self.assertTrue(self.wait_for_request("/admin", timeout=20), app.output())
        # The service's page starts in a new (sandboxed) page process: on a busy machine that
        # takes a while.
        self.assertTrue(wait_until(lambda: plain_service_page(main), timeout=30),
                        (coral_bands(main), app.output()))
        self.assertEqual(visible_windows("."), [main])

        self.set_service(status=None)
        xdotool("windowfocus", "--sync", str(main))
        xdotool("key", "ctrl+r")
        found = wait_until(lambda: [w for w in visible_windows(".") if w != main], timeout=20)
        self.assertTrue(found, app.output())
        conv = found[0]
        self.assertTrue(wait_until(lambda: window_title(conv) == CONVERSATION_TITLE),
                        window_title(conv))

        for what, fault, title, reached in [
                ("refused", {"mode": "down"}, "No se pudo conectar · Pelmora", False),
                ("5xx", {"status": 502}, "Puerta de enlace incorrecta · Pelmora", True),
                ("cut before the page shows", {"drop_after": 0},
                 "No se pudo abrir la página · Pelmora", True),
                ("another certificate", {"certificate": "other"},
                 "Conexión no segura · Pelmora", False)]:
            with self.subTest(what):
                self.meet(conv, fault, title)
                self.assertEqual(bool(self.paths(CONVERSATION_PATH)), reached,
                                 self.stand_in.paths())
                if fault.get("certificate"):
                    # Turned down during the handshake: no request at all came over it.
                    shown = self.handshakes()
                    self.assertTrue(shown)
                    self.assertFalse(any(h["completed"] for h in shown), shown)
                    self.assertEqual(self.stand_in.paths(), [])
                self.recover(conv)

        with self.subTest("cut in the middle of the page"):
            # From the application's error page, so that the page's own title tells it came.
            self.meet(conv, {"mode": "down"}, "No se pudo conectar · Pelmora")
            self.meet(conv, {"mode": "up", "drop_after": MID_PAGE}, CONVERSATION_TITLE)
            self.assertTrue(self.paths(CONVERSATION_PATH))
            # The load failed once the page had begun to show: what came stays.
            time.sleep(2)
            self.assertEqual(window_title(conv), CONVERSATION_TITLE)
            self.recover(conv)
        self.assertTrue(app.running(), app.output())


class NotificationServiceTest(FaultsTestCase):
    """No notification service, then one that never answers: the application goes on (the
    pending notice comes back as the banner when the main window gets the focus, pages load),
    and what it announces reaches a working service once one takes the name."""

    def announce_in_the_background(self, main, name):
        """The main window's page asks for a message to be announced a few seconds after it
        loads, by when another program has the keyboard."""
        self.stand_in.call("POST", "/reports/clear", {})
        self.set_service(landing=bridge_page(
            [["notify_message", {"id": 23, "name": name, "text": "Hola"}]],
            delay=4000, watch=1))
        self.forget_traffic()
        xdotool("windowfocus", "--sync", str(main))
        xdotool("key", "ctrl+shift+h")  # the menu's "Inicio": the admin area, sent to the page
        # Once the page is asked for, the menu has brought the window forward: only then does
        # the other program take the keyboard, for good.
        self.assertTrue(self.wait_for_request(r"/test/bridge\?.*", timeout=10))
        self.other.focus()
        self.assertTrue(wait_until(lambda: focused_window() == self.other.id, timeout=10))
        self.assertTrue(wait_until(lambda: self.reports("bridge"), timeout=30),
                        self.app.output())
        self.assertEqual(self.reports("bridge")[0].get("outcome"), "resolved")
        self.assertEqual(focused_window(), self.other.id, "announced in the background")

    def assert_banner_on_focus(self, main, name):
        self.stand_in.call("POST", "/reports/clear", {})
        xdotool("windowfocus", "--sync", str(main))
        banner = wait_until(lambda: self.reports("banner"), timeout=10)
        self.assertTrue(banner, self.app.output())
        self.assertEqual(banner[0]["title"], "Nuevo mensaje de " + name)

    def reports(self, page):
        return [r for r in self.stand_in.call("GET", "/reports") if r.get("page") == page]

    def test_missing_then_silent_then_working(self):
        self.other = OtherWindow()
        self.addCleanup(self.other.close)
        self.app = self.launch()
        main = self.main_window(self.app)
        self.assertTrue(self.wait_for_request("/admin", timeout=20), self.app.output())

        with self.subTest("nobody holds the name"):
            self.announce_in_the_background(main, "Lucía Fernández")
            self.assert_banner_on_focus(main, "Lucía Fernández")

        silent = NotificationServer(hold_capabilities=True, hold_notify=True,
                                    replaceable=True).start()
        self.addCleanup(silent.stop)
        with self.subTest("a server that never answers"):
            self.assertTrue(silent.wait_for_capability_request(timeout=10), self.app.output())
            self.announce_in_the_background(main, "Ana Torres")
            self.assert_banner_on_focus(main, "Ana Torres")
            # Its answer about how it reads bodies is not waited for beyond the bus's own time
            # limit: then the notification goes out, and its Notify is never answered either.
            self.assertTrue(silent.wait_for_call(timeout=60), self.app.output())
            self.announce_in_the_background(main, "Jorge Ramírez")
            self.assertTrue(silent.wait_for(lambda calls: len(calls) >= 2, timeout=10))
            self.assertEqual([c["summary"] for c in silent.calls()],
                             ["Nuevo mensaje de Ana Torres", "Nuevo mensaje de Jorge Ramírez"])
            self.assert_banner_on_focus(main, "Jorge Ramírez")

        working = NotificationServer(replace=True).start()
        self.addCleanup(working.stop)
        with self.subTest("a working server takes the name"):
            self.assertTrue(silent.wait_until_replaced())
            self.assertTrue(working.wait_for_capability_request(timeout=10))
            self.announce_in_the_background(main, "Diego Herrera")
            call = working.wait_for_call()
            self.assertIsNotNone(call, self.app.output())
            self.assertEqual([c["summary"] for c in working.calls()],
                             ["Nuevo mensaje de Diego Herrera"])
            self.assertEqual(len(silent.calls()), 2)
        self.assertTrue(self.app.running(), self.app.output())


class NoSessionBusTest(FaultsTestCase):
    """Without a session bus a later launch cannot hand over: it says so on standard error and
    ends with success, and the running instance keeps the one set of windows."""

    def env_with(self, bus):
        env = dict(self.env)
        if bus == "nowhere":
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.home, "no-bus")
        elif bus == "unset":
            # Nor the usual socket in the runtime folder; and the sandbox has no dbus-launch
            # through which GLib would start a bus of its own on the X display.
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "runtime")
            os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return env

    def test_a_later_launch_ends_without_a_second_set_of_windows(self):
        for first, second in [("nowhere", "nowhere"), ("unset", "unset"), ("bus", "nowhere"),
                              ("nowhere", "bus")]:
            with self.subTest(first=first, second=second):
                # Whatever an earlier case left running would be handed over to.
                for earlier in self.apps:
                    earlier.stop()
                self.assertTrue(wait_until(lambda: not visible_windows("."), timeout=10))
                self.stand_in.call("POST", "/log/clear", {})
                app = self.launch(env=self.env_with(first))
                main = self.main_window(app)
                # It works without a bus as with one.
                self.assertTrue(self.wait_for_request("/admin", timeout=20), app.output())
                try:
                    later = subprocess.run([BIN], env=self.env_with(second),
                                           capture_output=True, text=True, timeout=20)
                except subprocess.TimeoutExpired as ended:
                    self.fail(f"the later launch kept running: {ended.stderr!r}")
                self.assertEqual(later.returncode, 0, later.stderr)
                self.assertIn("Pelmora ya está abierta", later.stderr)
                self.assertIn("búscala entre tus ventanas", later.stderr)
                self.assertEqual(later.stdout, "")
                self.assertTrue(app.running(), app.output())
                self.assertEqual(visible_windows("^Pelmora$"), [main])
                # The one that runs ends as usual, and the next launch is a fresh start.
                close_window(main)
                self.assertEqual(app.wait(15), 0, app.output())

    def test_a_missing_bus_is_looked_for_once(self):
        """Where the bus should be, something that hangs up on every caller: the badge and
        the notices that follow each other do not make the application connect again each
        time (which, on a bus that hangs instead, would stall it each time)."""
        path = os.path.join(self.home, "hangs-up")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(16)
        callers = []

        def hang_up():
            while True:
                try:
                    caller, _ = listener.accept()
                except OSError:
                    return
                credentials = caller.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                struct.calcsize("3i"))
                callers.append(struct.unpack("3i", credentials)[0])
                caller.close()

        threading.Thread(target=hang_up, daemon=True).start()
        self.addCleanup(listener.close)
        calls = [["set_unread", {"count": 3}],
                 ["notify_message", {"id": 21, "name": "Lucía Fernández", "text": "Hola"}],
                 ["set_unread", {"count": 4}],
                 ["notify_message", {"id": 22, "name": "Ana Torres", "text": "Buenas"}],
                 ["set_unread", {"count": 5}]]
        self.set_service(landing=bridge_page(calls))
        env = dict(self.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + path)
        app = self.launch(env=env)
        main = self.main_window(app)

        def all_answered():
            return len([r for r in self.stand_in.call("GET", "/reports")
                        if r.get("page") == "bridge"]) >= len(calls)

        pid = app.proc.pid
        self.assertTrue(wait_until(all_answered, timeout=20), app.output())
        looked = callers.count(pid)
        self.assertGreaterEqual(looked, 1, callers)
        # The same page and its calls once more.
        self.stand_in.call("POST", "/reports/clear", {})
        xdotool("windowfocus", "--sync", str(main))
        xdotool("key", "ctrl+shift+h")
        self.assertTrue(wait_until(all_answered, timeout=20), app.output())
        self.assertEqual(callers.count(pid), looked, callers)
        self.assertTrue(app.running(), app.output())


# The main window's geometry as a person left it, not the centred default.
SAVED = {"main": {"width": 1200, "height": 700, "x": 100, "y": 50, "prev_x": 280,
                  "prev_y": 100, "maximized": False, "visible": True, "decorated": True,
                  "fullscreen": False}}
SAVED_AT = (100, 50, 1200, 700)
HUGE_BYTES = 300 << 20


class ConfigFolderTest(FaultsTestCase):
    """The geometry file's folder cannot be written, or the file is something else than a small
    regular file: the application starts (with the saved geometry where it can be read, else
    centred), runs and ends as usual, and leaves what was there as it was."""

    def mount(self, *args):
        subprocess.run(["mount", *args], check=True, capture_output=True, timeout=30)
        self.mounts.append(args[-1])

    def run_once(self, starts_at):
        """One run: the main window comes where expected, is moved, and is closed."""
        app = self.launch()
        window = self.main_window(app)
        self.assertTrue(wait_until(lambda: geometry(window) == starts_at, timeout=5),
                        geometry(window))
        with open(f"/proc/{app.proc.pid}/status") as status:
            peak = int(re.search(r"^VmHWM:\s+(\d+) kB", status.read(), re.M).group(1)) << 10
        xdotool("windowmove", "--sync", str(window), "40", "30")
        self.assertTrue(wait_until(lambda: geometry(window)[:2] == (40, 30), timeout=5))
        close_window(window)
        self.assertEqual(app.wait(15), 0, app.output())
        return peak

    def assert_cannot_write_into(self, folder):
        """The fixture holds: not even root writes a byte more there."""
        probe = os.path.join(folder, "prueba")
        with self.assertRaises(OSError):
            with open(probe, "wb") as f:
                f.write(b"x" * 4096)
                f.flush()
                os.fsync(f.fileno())
        if os.path.exists(probe):
            os.unlink(probe)

    def folder_listing(self):
        folder = os.path.dirname(self.state_file)
        return sorted(os.listdir(folder))

    def write_saved(self, path, padding=0):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        text = json.dumps(SAVED)
        with open(path, "w", encoding="utf-8") as f:
            if padding:
                f.write(text[:-1] + ', "relleno": "')
                chunk = "a" * (1 << 20)
                for _ in range(padding // len(chunk)):
                    f.write(chunk)
                f.write('"}')
            else:
                f.write(text)
        with open(path, "rb") as f:
            return f.read() if not padding else None

    def test_a_read_only_folder(self):
        before = self.write_saved(self.state_file)
        config = self.env["XDG_CONFIG_HOME"]
        self.mount("--bind", config, config)
        self.mount("-o", "remount,bind,ro", config)
        self.assert_cannot_write_into(os.path.dirname(self.state_file))
        self.run_once(SAVED_AT)
        with open(self.state_file, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(self.folder_listing(), [".window-state.json"])

    def test_a_full_folder(self):
        config = self.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        self.mount("-t", "tmpfs", "-o", "size=16k", "tmpfs", config)
        before = self.write_saved(self.state_file)
        try:
            with open(os.path.join(config, "relleno"), "wb") as filler:
                while True:
                    filler.write(b"\0" * 1024)
                    filler.flush()
        except OSError:
            pass  # full
        self.assert_cannot_write_into(os.path.dirname(self.state_file))
        self.run_once(SAVED_AT)
        with open(self.state_file, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(self.folder_listing(), [".window-state.json"])

    def test_a_folder_in_the_files_place(self):
        os.makedirs(self.state_file)
        with open(os.path.join(self.state_file, "mío.txt"), "w") as f:
            f.write("mío")
        self.run_once(CENTRED)
        with open(os.path.join(self.state_file, "mío.txt")) as f:
            self.assertEqual(f.read(), "mío")
        self.assertEqual(os.listdir(self.state_file), ["mío.txt"])
        self.assertEqual(self.folder_listing(), [".window-state.json"])

    def test_a_link_to_a_file_elsewhere(self):
        target = os.path.join(self.home, "otra-parte", "ventana.json")
        before = self.write_saved(target)
        os.makedirs(os.path.dirname(self.state_file))
        os.symlink(target, self.state_file)
        # Not read through: the window opens centred, not where the other file says.
        self.run_once(CENTRED)
        self.assertTrue(os.path.islink(self.state_file), "the link stays a link")
        self.assertEqual(os.readlink(self.state_file), target)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), before, "the link's target is untouched")
        self.assertEqual(self.folder_listing(), [".window-state.json"])

    def test_a_named_pipe_in_the_files_place(self):
        os.makedirs(os.path.dirname(self.state_file))
        os.mkfifo(self.state_file)
        # Nobody writes into it: a plain open would wait for ever.
        self.run_once(CENTRED)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.state_file).st_mode))

    def test_a_huge_file(self):
        self.write_saved(self.state_file, padding=HUGE_BYTES)
        self.assertGreater(os.path.getsize(self.state_file), HUGE_BYTES)
        # A good record inside, but not a file this application wrote: not read at all.
        peak = self.run_once(CENTRED)
        self.assertLess(peak, HUGE_BYTES, "the file was not read into memory")
        # Replaced whole by the geometry of this run, like any broken file.
        self.assertLess(os.path.getsize(self.state_file), 4096)
        with open(self.state_file, encoding="utf-8") as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["x"], saved["y"]), (40, 30))


if __name__ == "__main__":
    unittest.main(verbosity=2)

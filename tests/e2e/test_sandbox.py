"""The engine's sandbox around the pages of the real application.

Where it can run, every page process of the application runs with no new privileges, under a
system-call filter and in mount and network namespaces of its own, where neither the user's
files nor the rest of the user's cache folder are, while pages load, their bridge answers,
downloads land in the user's Downloads folder and a file the user picks in the file chooser
reaches the page and, in a form, the service.

Where bubblewrap cannot confine (a container that may not make namespaces, bubblewrap or the
bus proxy not installed), the application still starts and works, with its pages unconfined,
and says so on standard error. Each such system is made for one launch only: the launch's own
capabilities are dropped, or it gets a mount namespace of its own in which the program is not
installed."""

import json
import os
import shlex
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCRATCH, visible_windows, wait_until, web_processes,  # noqa: E402
                     xdotool)
from test_downloads import DownloadsTestCase  # noqa: E402

# A link to a file to download filling the box that DownloadsTestCase.click clicks, on a page
# that calls its bridge as it loads.
LANDING = "/test/target?" + urllib.parse.urlencode(
    {"href": "/files/informe.pdf", "calls": json.dumps([["set_unread", {"count": 3}]])})
NOTICE = "Aviso: Pelmora abre las páginas sin aislamiento (sandbox)"

# Root without the right to make namespaces, as in a container that was not given it.
NO_NAMESPACES = ["setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin", "--"]


def without(program):
    """A command prefix under which /usr/bin/<program> is not installed: /usr/bin is seen
    through an overlay that deletes it (a character device 0:0 is an overlay's deletion mark),
    in a mount namespace of the launch's own."""
    script = ('d=$(mktemp -d -p ' + shlex.quote(SCRATCH) + ') && mkdir "$d/up" "$d/work" && '
              'mknod "$d/up/$0" c 0 0 && '
              'mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$d/up,workdir=$d/work" '
              '/usr/bin && exec "$@"')
    return ["unshare", "--mount", "--", "/bin/sh", "-c", script, program]


def choose(chooser, path):
    """Picks path in the file chooser window as a person does: its location field, the path
    typed, Enter. Keys that come while the window is still being set up are lost now and then,
    so this is done again until the window closes. Whether it closed."""
    for _ in range(5):
        xdotool("windowfocus", "--sync", str(chooser))
        # The location field, with whatever an earlier try left in it selected and typed over.
        xdotool("key", "--clearmodifiers", "ctrl+l", "ctrl+a")
        xdotool("type", "--delay", "5", path)
        xdotool("key", "Return")
        if wait_until(lambda: chooser not in visible_windows("."), timeout=3):
            return True
    return False


def status(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def namespace(pid, kind):
    return os.readlink(f"/proc/{pid}/ns/{kind}")


@unittest.skipIf(os.environ.get("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "0") != "0",
                 "this run turned the engine's sandbox off (scripts/sanitize.sh does)")
class SandboxTest(DownloadsTestCase):
    def bridge_outcomes(self):
        return [r.get("outcome") for r in self.reports("bridge")]

    def test_every_page_process_is_confined_while_pages_load_answer_and_download(self):
        secret = os.path.join(self.home, "clave-privada")
        other_cache = os.path.join(self.env["XDG_CACHE_HOME"], "otro-programa", "cache")
        for path in (secret, other_cache):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("del usuario")
        app, main = self.start(LANDING)
        self.assertTrue(wait_until(self.bridge_outcomes, timeout=20), app.output())
        self.assertEqual(self.bridge_outcomes(), ["resolved"])
        self.click(main)
        self.assertTrue(wait_until(lambda: self.files() == ["informe.pdf"], timeout=30),
                        f"{self.files()}\n{app.output()}")

        pages = web_processes(app.proc.pid)
        self.assertTrue(pages, "no page process under the application")
        for pid in pages:
            seen = status(pid)
            self.assertEqual(seen["NoNewPrivs"], "1", pid)
            self.assertEqual(seen["Seccomp"], "2", pid)
            for kind in ("mnt", "net"):
                self.assertNotEqual(namespace(pid, kind), namespace(app.proc.pid, kind),
                                    (pid, kind))
            # What the page process finds at those paths in its own file system.
            for path in (secret, other_cache, self.folder):
                self.assertFalse(os.path.exists(f"/proc/{pid}/root{path}"), (pid, path))
        self.assertNotIn(NOTICE, app.output())

    def test_a_file_the_user_picks_reaches_the_confined_page_and_the_service(self):
        """The page process cannot see the file; the engine hands it over when the user picks
        it in the file chooser: the page reads it, and sends it in a form."""
        picked = os.path.join(self.home, "Documentos", "carta.txt")
        os.makedirs(os.path.dirname(picked))
        with open(picked, "w") as f:
            f.write("Estimada Mariana:\n")
        app, main = self.start("/test/upload")
        pages = web_processes(app.proc.pid)
        self.assertTrue(pages, "no page process under the application")
        for pid in pages:
            self.assertEqual(status(pid)["Seccomp"], "2", pid)
            self.assertFalse(os.path.exists(f"/proc/{pid}/root{picked}"), pid)

        self.click(main)
        chooser = wait_until(lambda: [w for w in visible_windows(".") if w != main])
        self.assertTrue(chooser, app.output())
        self.assertTrue(choose(chooser[0], picked), app.output())
        uploaded = wait_until(lambda: self.reports("upload"), timeout=20)
        self.assertEqual(uploaded, [{"page": "upload", "name": "carta.txt",
                                     "read": "Estimada Mariana:\n",
                                     "received": {"name": "carta.txt",
                                                  "text": "Estimada Mariana:\n"}}],
                         app.output())

    def test_where_bubblewrap_cannot_confine_the_app_starts_unconfined_and_says_why(self):
        cases = [
            ("no namespaces", NO_NAMESPACES,
             "no deja a /usr/bin/bwrap crear el aislamiento "
             "(«bwrap: Creating new namespace failed: Operation not permitted»)"),
            ("no bubblewrap", without("bwrap"),
             "no se puede ejecutar /usr/bin/bwrap («No such file or directory»); "
             "instale el paquete bubblewrap"),
            ("no bus proxy", without("xdg-dbus-proxy"),
             "no se puede ejecutar /usr/bin/xdg-dbus-proxy («No such file or directory»); "
             "instale el paquete xdg-dbus-proxy"),
        ]
        for name, prefix, reason in cases:
            with self.subTest(name):
                self.stand_in.call("POST", "/reports/clear", {})
                self.stand_in.call("POST", "/state", {"landing": LANDING})
                app = self.launch(prefix=prefix)
                try:
                    self.assert_works_unconfined(app, reason)
                finally:
                    # The next launch must not hand over to this one.
                    app.stop()
                    wait_until(lambda: not visible_windows("."), timeout=10)

    def assert_works_unconfined(self, app, reason):
        self.main_window(app)
        self.assertTrue(wait_until(self.bridge_outcomes, timeout=20), app.output())
        self.assertEqual(self.bridge_outcomes(), ["resolved"])
        output = app.output()
        self.assertEqual(output.count(NOTICE), 1, output)
        self.assertIn(reason, output)
        # As the notice says: the pages run as the application does.
        pages = web_processes(app.proc.pid)
        self.assertTrue(pages, "no page process under the application")
        for pid in pages:
            self.assertEqual(status(pid)["Seccomp"], "0", pid)
            self.assertEqual(namespace(pid, "mnt"), namespace(app.proc.pid, "mnt"))


if __name__ == "__main__":
    unittest.main()

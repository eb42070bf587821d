"""Downloads in the real application: a file a page links to lands in the user's Downloads
folder (a folder of each test's own, named in its XDG user-dirs file) under a name that replaces
nothing, announced by toasts in the page where it started, which stays where it was.

Clicks are real (xdotool) into the box of the stand-in's /test/downloads page, which reports
every toast the app adds to it."""

import os
import re
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import AppTestCase, geometry, wait_until, xdotool  # noqa: E402

IN_THE_BOX = (50, 50)


def downloads_page(href, count=1):
    return "/test/downloads?" + urllib.parse.urlencode({"href": href, "count": str(count)})


def slow_file(name, ms):
    return "/test/slow-file?" + urllib.parse.urlencode({"name": name, "ms": str(ms)})


def broken_file(name):
    return "/test/broken-file?" + urllib.parse.urlencode({"name": name})


def started(name):
    return "Descargando " + name + "\u2026"


def saved(name):
    return "Listo: " + name + " se guardó en Descargas"


def failed(name):
    return "No se pudo descargar " + name


def read(path):
    with open(path, "rb") as f:
        return f.read()


class DownloadsTestCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.home, "Descargas de prueba")
        os.makedirs(self.folder)
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % self.folder)

    def reports(self, page):
        return [r for r in self.stand_in.call("GET", "/reports") if r.get("page") == page]

    def toasts(self):
        """The toasts in the order they appeared in the page."""
        return [r["text"] for r in sorted(self.reports("toast"), key=lambda r: r["seq"])]

    def files(self):
        return sorted(os.listdir(self.folder))

    def start(self, landing):
        self.stand_in.call("POST", "/reports/clear", {})
        self.stand_in.call("POST", "/state", {"landing": landing})
        self.landing_path = urllib.parse.urlsplit(landing).path
        app = self.launch()
        main = self.main_window(app)
        self.assertTrue(wait_until(lambda: self.reports("ready"), timeout=20), app.output())
        return app, main

    def click(self, window):
        x, y, _, _ = geometry(window)
        xdotool("mousemove", str(x + IN_THE_BOX[0]), str(y + IN_THE_BOX[1]))
        time.sleep(0.1)
        xdotool("click", "1")

    def wait_for_toasts(self, app, *texts):
        found = wait_until(lambda: all(t in self.toasts() for t in texts), timeout=30)
        self.assertTrue(found, f"toasts {self.toasts()} lack {texts}:\n{app.output()}")

    def assert_still_on_the_page(self):
        """Every toast came to the page that was there at the start, and it never loaded again."""
        hrefs = {urllib.parse.urlsplit(r["href"]).path for r in self.reports("toast")}
        self.assertEqual(hrefs, {self.landing_path})
        loads = [p for p in self.stand_in.paths() if p.startswith(self.landing_path + "?")]
        self.assertEqual(len(loads), 1, loads)


class DownloadTest(DownloadsTestCase):
    def test_a_file_lands_in_downloads_and_a_second_one_gets_the_next_number(self):
        app, main = self.start(downloads_page("/files/informe.pdf"))
        self.click(main)
        self.wait_for_toasts(app, started("informe.pdf"), saved("informe.pdf"))
        self.assertEqual(self.toasts(), [started("informe.pdf"), saved("informe.pdf")])
        self.assertEqual(self.files(), ["informe.pdf"])
        first = read(os.path.join(self.folder, "informe.pdf"))
        self.assertTrue(first.startswith(b"%PDF"), first[:20])

        self.click(main)
        self.wait_for_toasts(app, started("informe (1).pdf"), saved("informe (1).pdf"))
        self.assertEqual(self.toasts(), [started("informe.pdf"), saved("informe.pdf"),
                                         started("informe (1).pdf"), saved("informe (1).pdf")])
        self.assertEqual(self.files(), ["informe (1).pdf", "informe.pdf"])
        self.assertEqual(read(os.path.join(self.folder, "informe (1).pdf")), first)
        self.assertEqual(read(os.path.join(self.folder, "informe.pdf")), first)
        self.assert_still_on_the_page()

    def test_two_downloads_of_one_name_at_once_replace_nothing(self):
        mine = os.path.join(self.folder, "informe.pdf")
        with open(mine, "wb") as f:
            f.write(b"el informe del usuario")
        app, main = self.start(downloads_page(slow_file("informe.pdf", 1500), count=2))
        self.click(main)
        self.wait_for_toasts(app, saved("informe (1).pdf"), saved("informe (2).pdf"))
        self.assertEqual(sorted(self.toasts()),
                         sorted([started("informe (1).pdf"), started("informe (2).pdf"),
                                 saved("informe (1).pdf"), saved("informe (2).pdf")]))
        # Both had started before either ended: they were in progress together.
        self.assertEqual([t.startswith("Descargando") for t in self.toasts()[:2]], [True, True])
        self.assertEqual(self.files(), ["informe (1).pdf", "informe (2).pdf", "informe.pdf"])
        self.assertEqual(read(mine), b"el informe del usuario")
        one = read(os.path.join(self.folder, "informe (1).pdf"))
        self.assertTrue(one.startswith(b"%PDF"), one[:20])
        self.assertEqual(read(os.path.join(self.folder, "informe (2).pdf")), one)
        self.assert_still_on_the_page()

    def test_with_every_name_taken_the_download_fails_and_replaces_nothing(self):
        names = ["informe.pdf"] + [f"informe ({n}).pdf" for n in range(1, 1000)]
        for name in names:
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(name.encode())
        app, main = self.start(downloads_page("/files/informe.pdf"))
        self.click(main)
        self.wait_for_toasts(app, failed("informe.pdf"))
        self.assertEqual(self.toasts(), [failed("informe.pdf")])
        self.assertEqual(self.files(), sorted(names))
        for name in names:
            self.assertEqual(read(os.path.join(self.folder, name)), name.encode())
        self.assert_still_on_the_page()

    def test_a_transfer_that_breaks_off_is_announced_and_leaves_no_file(self):
        app, main = self.start(downloads_page(broken_file("informe.pdf")))
        self.click(main)
        self.wait_for_toasts(app, started("informe.pdf"), failed("informe.pdf"))
        self.assertEqual(self.toasts(), [started("informe.pdf"), failed("informe.pdf")])
        self.assertEqual(self.files(), [])
        self.assert_still_on_the_page()


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Downloads in the real application: a file a page links to lands in the user's Downloads
folder (a folder of each test's own, named in its XDG user-dirs file) under a name that replaces
nothing, announced by toasts in the page where it started, which stays where it was.

Clicks are real (xdotool) into the box of the stand-in's /test/downloads page, which reports
every toast the app adds to it, and on the buttons of a saved file's toast, found on screen by
their colours; the file manager is a recorder on the session bus (dbus_recorder.FileManager)."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "stand-in"))
from dbus_recorder import FileManager  # noqa: E402
from harness import (AppTestCase, close_window, geometry, visible_windows,  # noqa: E402
                     wait_until, xdotool)
from pages import download  # noqa: E402

# The faces of the saved-download toast's buttons (src/web/saved_download.js).
OPEN_BUTTON = (0xFB, 0x5D, 0x52)
SHOW_BUTTON = (0x4A, 0x3A, 0x5C)

IN_THE_BOX = (50, 50)


def downloads_page(href, count=1):
    return "/test/downloads?" + urllib.parse.urlencode({"href": href, "count": str(count)})


def broken_file(name):
    return "/test/broken-file?" + urllib.parse.urlencode({"name": name})


def short_file(name):
    return "/test/short-file?" + urllib.parse.urlencode({"name": name})


def held_file(name):
    return "/test/held-file?" + urllib.parse.urlencode({"name": name})


def started(name):
    return "Descargando " + name + "\u2026"


def saved(name):
    return "Listo: " + name + " se guardó en Descargas"


def failed(name):
    return "No se pudo descargar " + name


def read(path):
    with open(path, "rb") as f:
        return f.read()


def find_colour(window, rgb):
    """The middle of what the window shows painted exactly in colour rgb, in the window's own
    coordinates; None when no pixel of it shows. The window is read from the X server, as
    anybody sees it."""
    shot = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"],
                          capture_output=True, timeout=30).stdout
    fields = shot.split(maxsplit=4)
    if len(fields) < 5 or fields[0] != b"P6":
        return None
    width, pixels = int(fields[1]), fields[4]
    xs, ys = [], []
    for match in re.finditer(re.escape(bytes(rgb)), pixels):
        if match.start() % 3 == 0:
            ys.append(match.start() // 3 // width)
            xs.append(match.start() // 3 % width)
    if not xs:
        return None
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


class DownloadsTestCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.env["HOME"] = self.home
        self.folder = os.path.join(self.home, "Descargas de prueba")
        os.makedirs(self.folder)
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        self.user_dirs = os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs")
        with open(self.user_dirs, "w") as f:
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
        self.stand_in.call("POST", "/log/clear", {})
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

    def release(self, index, step):
        """Held answer index (in the order the stand-in received them) goes on to step."""
        self.stand_in.call("POST", "/held/release", {"index": index, "step": step})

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

    def test_two_downloads_of_one_address_at_once_each_end_in_their_own_file_and_toast(self):
        # A double click, or two frames: the same address downloaded twice, both in progress
        # until the later one ends first (whole, or broken off), while the earlier one is still
        # being written beside the empty file that claims its name.
        mine = os.path.join(self.folder, "informe.pdf")
        whole, _ = download("informe.pdf")
        for later_end in ("whole", "broken"):
            with self.subTest(later_end=later_end):
                self.stand_in.reset()
                shutil.rmtree(self.folder)
                os.makedirs(self.folder)
                with open(mine, "wb") as f:
                    f.write(b"el informe del usuario")
                app, main = self.start(downloads_page(held_file("informe.pdf"), count=2))
                try:
                    self.click(main)
                    self.assertTrue(
                        wait_until(lambda: len(self.stand_in.call("GET", "/held")) == 2),
                        app.output())
                    self.release(0, "partial")
                    self.wait_for_toasts(app, started("informe (1).pdf"))
                    self.release(1, "partial")
                    self.wait_for_toasts(app, started("informe (2).pdf"))

                    self.release(1, later_end)
                    self.assertTrue(wait_until(lambda: len(self.toasts()) == 3, timeout=30),
                                    app.output())
                    later_toast = (saved if later_end == "whole" else failed)("informe (2).pdf")
                    self.assertEqual(self.toasts()[2], later_toast)
                    self.assertTrue(os.path.isfile(os.path.join(self.folder, "informe (1).pdf")))

                    self.release(0, "whole")
                    self.wait_for_toasts(app, saved("informe (1).pdf"))
                    self.assertEqual(self.toasts(), [started("informe (1).pdf"),
                                                     started("informe (2).pdf"), later_toast,
                                                     saved("informe (1).pdf")])
                    saved_files = ["informe (1).pdf", "informe.pdf"]
                    if later_end == "whole":
                        saved_files.insert(1, "informe (2).pdf")
                        self.assertEqual(read(os.path.join(self.folder, "informe (2).pdf")),
                                         whole)
                    self.assertEqual(self.files(), saved_files)
                    self.assertEqual(read(os.path.join(self.folder, "informe (1).pdf")), whole)
                    self.assertEqual(read(mine), b"el informe del usuario")
                    self.assert_still_on_the_page()
                finally:
                    app.stop()
                    self.assertTrue(wait_until(lambda: not visible_windows("."), timeout=10))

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

    def test_a_transfer_that_breaks_off_or_ends_short_is_announced_and_leaves_no_file(self):
        # One breaks the connection; the other closes it in good order before the length it
        # announced has arrived, which the engine itself takes for a finished download.
        for href in (broken_file("informe.pdf"), short_file("informe.pdf")):
            with self.subTest(href=href):
                app, main = self.start(downloads_page(href))
                self.click(main)
                self.wait_for_toasts(app, started("informe.pdf"), failed("informe.pdf"))
                self.assertEqual(self.toasts(), [started("informe.pdf"), failed("informe.pdf")])
                self.assertEqual(self.files(), [])
                self.assert_still_on_the_page()
                app.stop()
                self.assertTrue(wait_until(lambda: not visible_windows("."), timeout=10))

    def test_a_name_too_long_for_the_file_system_is_saved_shortened(self):
        long_name = "a" * 300 + ".pdf"
        # What fits with " (999)" and the engine's part-file suffix in 255 bytes.
        saved_name = "a" * (255 - len(" (999)") - len(".wkdownload") - len(".pdf")) + ".pdf"
        numbered = saved_name[:-len(".pdf")] + " (1).pdf"
        app, main = self.start(downloads_page("/files/" + long_name))
        self.click(main)
        self.wait_for_toasts(app, saved(saved_name))
        self.click(main)
        self.wait_for_toasts(app, saved(numbered))
        self.assertEqual(self.toasts(), [started(saved_name), saved(saved_name),
                                         started(numbered), saved(numbered)])
        self.assertEqual(self.files(), sorted([saved_name, numbered]))
        for name in (saved_name, numbered):
            self.assertTrue(read(os.path.join(self.folder, name)).startswith(b"%PDF"))

    def test_a_name_the_folder_refuses_is_saved_under_a_portable_name(self):
        # A folder so deep that the system's limit on a whole path (4096 bytes) refuses the
        # name, as a file system with a shorter limit on names than 255 bytes would.
        deep = self.folder
        while len(deep) + 1 + 200 < 3950:
            deep = os.path.join(deep, "d" * 200)
        deep = os.path.join(deep, "d" * (3950 - len(deep) - 1))
        os.makedirs(deep)
        with open(self.user_dirs, "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % deep)
        asked = "informe " + "a" * 200 + ".pdf"
        # What fits with " (999)" and the engine's part-file suffix in 64 bytes.
        portable = "informe " + "a" * (64 - len(" (999)") - len(".wkdownload") - 12) + ".pdf"
        app, main = self.start(downloads_page("/files/" + urllib.parse.quote(asked)))
        self.click(main)
        self.wait_for_toasts(app, saved(portable))
        self.assertEqual(self.toasts(), [started(portable), saved(portable)])
        self.assertEqual(os.listdir(deep), [portable])
        self.assertEqual(read(os.path.join(deep, portable)), download(asked)[0])
        self.assert_still_on_the_page()


class SavedFileActionsTest(DownloadsTestCase):
    def click_button(self, app, window, rgb):
        """A real click in the middle of the toast's button of that colour, once it shows."""
        at = wait_until(lambda: find_colour(window, rgb), timeout=20)
        self.assertTrue(at, f"no button of colour {rgb}:\n{app.output()}")
        x, y, _, _ = geometry(window)
        xdotool("mousemove", str(x + at[0]), str(y + at[1]))
        time.sleep(0.1)
        xdotool("click", "1")

    def test_a_saved_file_is_shown_in_its_folder_and_opened_at_real_clicks_on_its_toast(self):
        with FileManager() as file_manager:
            app, main = self.start(downloads_page("/files/informe.pdf"))
            self.click(main)
            self.wait_for_toasts(app, saved("informe.pdf"))
            self.click_button(app, main, SHOW_BUTTON)
            call = file_manager.wait_for_call(timeout=20)
            self.assertIsNotNone(call, app.output())
            self.assertEqual(call["method"], "ShowItems")
            first = pathlib.Path(self.folder, "informe.pdf")
            self.assertEqual([urllib.parse.unquote(u) for u in call["uris"]],
                             ["file://" + str(first)])
            self.assertRegex(call["startup_id"], r"_TIME[1-9][0-9]*$")
            # The toast goes once acted on; a second download gets one of its own.
            self.assertTrue(wait_until(lambda: not find_colour(main, SHOW_BUTTON)))

            self.click(main)
            self.wait_for_toasts(app, saved("informe (1).pdf"))
            self.click_button(app, main, OPEN_BUTTON)
            opened = self.opened.wait_for_uris(1, timeout=20)
            self.assertEqual([urllib.parse.unquote(u) for u in opened],
                             ["file://" + str(pathlib.Path(self.folder, "informe (1).pdf"))])
            self.assertEqual(len(file_manager.calls()), 1)
            self.assert_still_on_the_page()


class PopUpDownloadTest(DownloadsTestCase):
    def test_a_pop_up_whose_opener_has_closed_still_saves_its_download(self):
        # The main window opens a conversation window, which keeps the application running,
        # and then, at a click, a pop-up whose file answers only seconds later.
        slow = "/test/slow?" + urllib.parse.urlencode({"ms": "4000", "next": "/files/informe.pdf"})
        landing = "/test/target?" + urllib.parse.urlencode(
            {"open": slow, "calls": '[["open_conversation", {"id": 7}]]'})
        app, main = self.start(landing)
        self.assertTrue(wait_until(lambda: visible_windows("Conversación"), timeout=20),
                        app.output())
        self.click(main)
        self.assertTrue(self.wait_for_request(r"/test/slow\?.*"), app.output())
        close_window(main)
        self.assertTrue(wait_until(lambda: main not in visible_windows(".")))

        found = wait_until(lambda: self.files() == ["informe.pdf"], timeout=30)
        self.assertTrue(found, f"{self.files()}\n{app.output()}")
        self.assertTrue(wait_until(
            lambda: read(os.path.join(self.folder, "informe.pdf")).startswith(b"%PDF")))
        self.assertTrue(app.running(), app.output())
        # With the main window gone, there was no page to announce it in.
        self.assertEqual(self.toasts(), [])


class DownloadFolderTest(DownloadsTestCase):
    def test_with_no_folder_named_by_the_desktop_files_go_to_downloads_in_the_home(self):
        os.remove(self.user_dirs)
        os.rmdir(self.folder)
        app, main = self.start(downloads_page("/files/informe.pdf"))
        self.click(main)
        self.wait_for_toasts(app, started("informe.pdf"), saved("informe.pdf"))
        downloads = os.path.join(self.home, "Downloads")
        self.assertEqual(sorted(os.listdir(downloads)), ["informe.pdf"])
        self.assertTrue(read(os.path.join(downloads, "informe.pdf")).startswith(b"%PDF"))


if __name__ == "__main__":
    unittest.main(verbosity=2)

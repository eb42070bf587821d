"""The pages' zoom in the real application, driven by real key presses and wheel turns through the
X server: how large a test page is drawn is read from its own reports (its layout width in CSS
pixels), the level is shared by every application window and comes back after a restart, and a
damaged settings file is ignored."""

import json
import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import wait_until, xdotool  # noqa: E402
from test_menu import MenuTestCase  # noqa: E402
from test_windows import conversation_windows  # noqa: E402

ZOOM_PAGE = "/test/zoom"


class ZoomTestCase(MenuTestCase):
    def setUp(self):
        super().setUp()
        self.settings_file = os.path.join(self.env["XDG_CONFIG_HOME"], "com.pelmora.desktop",
                                          ".settings.json")

    def widths(self):
        return [r["width"] for r in self.reports("zoom")]

    def start_on_zoom_page(self):
        app, main = self.start(ZOOM_PAGE)
        self.assertTrue(wait_until(self.widths, timeout=20), app.output())
        return app, main

    def assert_level(self, full_width, level, app):
        """The page's latest report shows it drawn at level: its layout is full_width / level
        CSS pixels wide (give or take the rounding to whole pixels)."""
        def drawn():
            widths = self.widths()
            return widths and abs(widths[-1] - full_width / level) <= 1.5
        self.assertTrue(wait_until(drawn, timeout=10),
                        f"not at {level}: widths {self.widths()} of {full_width}\n" + app.output())

    def wheel(self, window, button):
        """A notch of the wheel over the page with Control held."""
        xdotool("keydown", "ctrl")
        self.click(window, at=(300, 300), button=button)
        xdotool("keyup", "ctrl")


class ZoomKeysTest(ZoomTestCase):
    def test_keys_and_wheel_step_the_zoom_which_survives_a_restart(self):
        app, main = self.start_on_zoom_page()
        full = self.widths()[0]
        steps = [
            ("ctrl+plus", 1.1),
            ("ctrl+equal", 1.25),
            ("ctrl+KP_Add", 1.5),
            ("ctrl+minus", 1.25),
            ("ctrl+KP_Subtract", 1.1),
            (4, 1.25),  # the wheel up
            (5, 1.1),   # and down
            ("ctrl+KP_0", 1.0),
            ("ctrl+minus", 0.9),
            ("ctrl+KP_0", 1.0),
            ("ctrl+plus", 1.1),
            ("ctrl+plus", 1.25),
        ]
        for step, level in steps:
            with self.subTest(step=step):
                if isinstance(step, int):
                    self.wheel(main, step)
                else:
                    self.press(main, step)
                self.assert_level(full, level, app)

        # Control with the main row's 0 is still the menu's "Ventana principal": no zoom.
        reported = len(self.widths())
        self.press(main, "ctrl+0")
        time.sleep(1)
        self.assertEqual(len(self.widths()), reported, self.widths())

        app.stop()
        self.assertEqual(app.proc.returncode, 0, app.output())
        with open(self.settings_file, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"zoom": 1.25})

        self.stand_in.call("POST", "/reports/clear", {})
        again, main = self.start_on_zoom_page()
        self.assert_level(full, 1.25, again)
        self.press(main, "ctrl+plus")
        self.assert_level(full, 1.5, again)

    def test_a_damaged_settings_file_is_ignored(self):
        app, main = self.start_on_zoom_page()
        full = self.widths()[0]
        app.stop()
        self.assertFalse(os.path.exists(self.settings_file), "no zoom chosen, no file written")

        for damaged in ['{"zoom": 1.5', '{"zoom": 40}', "\x00\xff garbage", '["zoom", 2]']:
            with self.subTest(damaged=damaged):
                with open(self.settings_file, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(damaged)
                self.stand_in.call("POST", "/reports/clear", {})
                again, main = self.start_on_zoom_page()
                self.assertEqual(self.widths()[0], full, "drawn at 100 %")
                self.press(main, "ctrl+minus")
                self.assert_level(full, 0.9, again)
                again.stop()
                self.assertEqual(again.proc.returncode, 0, again.output())
                with open(self.settings_file, encoding="utf-8") as f:
                    self.assertEqual(json.load(f), {"zoom": 0.9}, "replaced by a good one")


class ZoomEveryWindowTest(ZoomTestCase):
    def test_a_change_in_a_conversation_window_reaches_the_main_window(self):
        calls = json.dumps([["open_conversation", {"id": 42, "title": "x"}]])
        app, main = self.start(ZOOM_PAGE + "?" + urllib.parse.urlencode({"calls": calls}))
        self.assertTrue(wait_until(self.widths, timeout=20), app.output())
        full = self.widths()[0]
        self.assertTrue(wait_until(conversation_windows, timeout=20), app.output())
        conv = conversation_windows()[0]
        self.assertTrue(self.wait_for_request(r"/admin/conversations/42"))
        self.assertTrue(wait_until(lambda: "Conversación" in xdotool("getwindowname", str(conv)),
                                   timeout=20))
        self.press(conv, "ctrl+minus")
        self.assert_level(full, 0.9, app)
        self.wheel(conv, 4)
        self.assert_level(full, 1.0, app)
        self.press(conv, "ctrl+plus")
        self.assert_level(full, 1.1, app)


if __name__ == "__main__":
    unittest.main(verbosity=2)

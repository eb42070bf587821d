"""Windows on small and scaled screens, in the real application: at scale 2 the sandbox's
1920x1080 screen is 960x540 logical pixels, smaller than the main window's minimum, and a
saved geometry may come from another screen. Every window fits the screen with its top edge on
it; an ordinary saved geometry comes back exactly.

There is no window manager in the sandbox, so the X server's geometry of a window is exactly what
the application asked for, and the work area is the whole screen."""

import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import AppTestCase, geometry, visible_windows, wait_until  # noqa: E402
from Xlib import display  # noqa: E402

SCREEN = (1920, 1080)  # physical pixels, whatever the scale
MAIN_TITLE = "^Pelmora$"


def minimum_size(window_id):
    """The smallest size the window lets itself be made (WM_NORMAL_HINTS), in physical pixels."""
    d = display.Display()
    try:
        hints = d.create_resource_object("window", window_id).get_wm_normal_hints()
    finally:
        d.close()
    return (hints.min_width, hints.min_height)


def conversation_windows():
    return [w for w in visible_windows(".") if w not in visible_windows(MAIN_TITLE)]


class ScreensTestCase(AppTestCase):
    def launch_at(self, scale, saved=None):
        """The app on the sandbox's screen at that scale, after a run that saved this geometry
        of the main window (x, y, width, height), if any."""
        if saved is not None:
            x, y, width, height = saved
            os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
            with open(self.state_file, "w", encoding="utf-8") as f:
                json.dump({"main": {"width": width, "height": height, "x": x, "y": y,
                                    "prev_x": x, "prev_y": y, "maximized": False,
                                    "visible": True, "decorated": True,
                                    "fullscreen": False}}, f)
        env = dict(self.env)
        env["GDK_SCALE"] = str(scale)
        app = self.launch(env=env)
        return app, self.main_window(app)

    def assert_on_screen(self, window):
        """Wholly on the screen, its top edge (where a title bar sits) included."""
        x, y, width, height = geometry(window)
        self.assertTrue(x >= 0 and y >= 0 and x + width <= SCREEN[0] and y + height <= SCREEN[1],
                        (x, y, width, height))
        min_width, min_height = minimum_size(window)
        self.assertLessEqual(min_width, SCREEN[0])
        self.assertLessEqual(min_height, SCREEN[1])

    def settles_at(self, window, expected):
        return wait_until(lambda: geometry(window) == expected, timeout=5)

    def one_launch_per_case(self, app):
        """Ends this case's launch even when it fails, so that the next case's launch is not
        handed over to it."""
        app.stop()
        wait_until(lambda: not visible_windows("."), timeout=10)


class ScaledScreenTest(ScreensTestCase):
    def test_the_main_window_fills_a_screen_smaller_than_its_minimum(self):
        app, main = self.launch_at(2)
        self.assertTrue(self.settles_at(main, (0, 0) + SCREEN), geometry(main))
        self.assert_on_screen(main)
        self.assertEqual(minimum_size(main), SCREEN, "the minimum shrinks to the screen")

    def test_a_conversation_window_beside_it_fits_too(self):
        calls = [["open_conversation", {"id": 42}]]
        self.stand_in.call("POST", "/state", {"landing": "/test/bridge?" + urllib.parse.urlencode(
            {"calls": json.dumps(calls)})})
        app, main = self.launch_at(2)
        self.assertTrue(wait_until(conversation_windows, timeout=20), app.output())
        conv = conversation_windows()[0]
        # The cascade's 108 logical pixels to the right, at scale 2; the window is as tall as
        # the screen, so the cascade's step down would take its bottom off the screen.
        self.assertTrue(self.settles_at(conv, (216, 0, 1120, SCREEN[1])), geometry(conv))
        self.assert_on_screen(conv)
        self.assert_on_screen(main)


class SavedGeometryTest(ScreensTestCase):
    def test_a_saved_geometry_comes_back_fitted_and_within_reach(self):
        cases = [
            # scale, saved (x, y, width, height) in logical pixels, expected in physical ones
            ("off screen, scale 2", 2, (5000, -3000, 1360, 880), (0, 0) + SCREEN),
            ("saved at scale 1, now at scale 2", 2, (280, 100, 1360, 880), (0, 0) + SCREEN),
            ("off the right and the top", 1, (5000, -3000, 1200, 700), (720, 0, 1200, 700)),
            ("off the left", 1, (-4000, 300, 1200, 700), (0, 300, 1200, 700)),
            ("bigger than the screen", 1, (-100, 200, 2500, 1500), (0, 0) + SCREEN),
        ]
        for what, scale, saved, expected in cases:
            with self.subTest(what):
                app, main = self.launch_at(scale, saved)
                try:
                    self.assertTrue(self.settles_at(main, expected), geometry(main))
                    self.assert_on_screen(main)
                finally:
                    self.one_launch_per_case(app)

    def test_an_ordinary_saved_geometry_comes_back_exactly(self):
        # A third off the left edge: the user's own choice, and the title bar is still there.
        cases = [(100, 50, 1200, 700), (-300, 400, 1200, 700)]
        for saved in cases:
            with self.subTest(saved=saved):
                app, main = self.launch_at(1, saved)
                try:
                    self.assertTrue(self.settles_at(main, saved), geometry(main))
                finally:
                    self.one_launch_per_case(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)

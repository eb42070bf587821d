"""Start-up and lifecycle of the real application: the main window on the start page, the move to
the service, single instance, the saved geometry of the main window, and the fatal message."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (AppTestCase, OtherWindow, close_window, geometry,  # noqa: E402
                     plain_service_page, screenshot, visible_windows, wait_until, window_icons,
                     xdotool)

# Xvfb's screen in the sandbox is 1920x1080: the centred 1360x880 window starts at (280, 100).
CENTRED = (280, 100, 1360, 880)


class StartTest(AppTestCase):
    def test_main_window_opens_centred_and_reaches_the_admin_area(self):
        app = self.launch()
        window = self.main_window(app)
        self.assertEqual(geometry(window), CENTRED)
        self.assertTrue(self.wait_for_request(r"/admin"), self.stand_in.paths())
        paths = self.stand_in.paths()
        probe = next(i for i, p in enumerate(paths) if p.startswith("/favicon.svg?ping="))
        self.assertLess(probe, paths.index("/admin"), "the probe comes before the move")
        self.assertRegex(paths[probe], r"^/favicon\.svg\?ping=\d+$")
        # What the user sees: the service's page, drawn by the process that took it over, not
        # the start screen's last frame.
        self.assertTrue(wait_until(lambda: plain_service_page(window), timeout=15),
                        screenshot("main-window-admin.png"))

    def test_the_window_offers_the_desktop_the_application_logo(self):
        app = self.launch()
        window = self.main_window(app)
        icons = wait_until(lambda: window_icons(window), timeout=5)
        self.assertIn((128, 128), icons, list(icons))
        pixels = icons[(128, 128)]

        def at(x, y):
            return pixels[y * 128 + x] & 0xFFFFFFFF

        # The logo: a coral disc with a light tick across it, nothing outside the disc.
        self.assertEqual(at(0, 0) >> 24, 0, "outside the disc is transparent")
        self.assertEqual(at(15, 64), 0xFFFB5D52, "the disc")
        self.assertEqual(at(53, 94), 0xFFFBF8F5, "the tick")

    def test_the_main_window_cannot_be_made_smaller_than_its_minimum(self):
        app = self.launch()
        window = self.main_window(app)
        xdotool("windowsize", str(window), "600", "300")
        self.assertTrue(wait_until(lambda: geometry(window)[2:] == (1000, 560), timeout=5),
                        geometry(window))

    def test_cannot_start_without_a_display(self):
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        app = self.launch(env=env)
        status = app.wait(15)
        self.assertIsNotNone(status, "it should end at once")
        self.assertNotEqual(status, 0)
        self.assertRegex(app.output(), r"(?m)^no se pudo abrir Pelmora: .+")
        self.assertFalse(os.path.exists(self.state_file))


class SingleInstanceTest(AppTestCase):
    def test_a_second_launch_hands_over_and_ends_with_success(self):
        first = self.launch()
        window = self.main_window(first)
        other = OtherWindow()
        self.addCleanup(other.close)
        other.focus()
        self.assertTrue(wait_until(lambda: xdotool("getwindowfocus") == str(other.id), timeout=5))
        # Arguments and another working directory change nothing.
        second = self.launch("--help", "--gapplication-service", "x", cwd="/")
        status = second.wait(10)
        self.assertEqual(status, 0, second.output())
        self.assertNotIn("Usage", second.output())
        self.assertTrue(first.running())
        self.assertEqual(visible_windows("^Pelmora$"), [window])
        self.assertTrue(wait_until(lambda: xdotool("getwindowfocus") == str(window), timeout=5),
                        "the main window comes to the front")

    def test_a_second_launch_after_the_main_window_closed_does_nothing(self):
        first = self.launch()
        window = self.main_window(first)
        close_window(window)
        self.assertEqual(first.wait(10), 0, "closing the last window ends the application")
        # With nobody to hand over to, the next launch is a fresh start.
        again = self.launch()
        self.main_window(again)


class GeometryTest(AppTestCase):
    def saved(self):
        with open(self.state_file, encoding="utf-8") as f:
            return json.load(f)["main"]

    def test_moved_and_resized_main_window_comes_back_there(self):
        app = self.launch()
        window = self.main_window(app)
        xdotool("windowmove", "--sync", str(window), "100", "50")
        xdotool("windowsize", "--sync", str(window), "1200", "700")
        self.assertTrue(wait_until(lambda: geometry(window) == (100, 50, 1200, 700), timeout=5),
                        geometry(window))
        close_window(window)
        self.assertEqual(app.wait(10), 0, app.output())
        saved = self.saved()
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]),
                         (100, 50, 1200, 700))
        self.assertEqual((saved["prev_x"], saved["prev_y"]), CENTRED[:2])

        again = self.launch()
        window = self.main_window(again)
        self.assertTrue(wait_until(lambda: geometry(window) == (100, 50, 1200, 700), timeout=5),
                        geometry(window))

    def test_quitting_by_signal_keeps_the_geometry_too(self):
        app = self.launch()
        window = self.main_window(app)
        xdotool("windowmove", "--sync", str(window), "40", "30")
        self.assertTrue(wait_until(lambda: geometry(window)[:2] == (40, 30), timeout=5))
        time.sleep(0.3)
        app.stop()
        self.assertEqual(app.proc.returncode, 0, app.output())
        self.assertEqual((self.saved()["x"], self.saved()["y"]), (40, 30))

    def test_a_broken_geometry_file_is_no_saved_geometry(self):
        for broken in ["", "{\"main\": {\"width\": 12", "not json", "[1,2,3]",
                       "{\"main\": {\"width\": \"wide\"}}"]:
            with self.subTest(broken=broken):
                os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
                with open(self.state_file, "w", encoding="utf-8") as f:
                    f.write(broken)
                app = self.launch()
                window = self.main_window(app)
                self.assertEqual(geometry(window), CENTRED)
                close_window(window)
                self.assertEqual(app.wait(10), 0, app.output())
                self.assertEqual(self.saved()["width"], 1360, "rewritten whole and valid")


if __name__ == "__main__":
    unittest.main(verbosity=2)

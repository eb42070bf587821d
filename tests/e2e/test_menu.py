"""The application menu in the real application, driven by real key presses through the X
server: which window each shortcut acts on (seen in the stand-in's request log), the main window
brought back, the about panel, and quitting through the menu."""

import json
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_recorder import NotificationServer  # noqa: E402
from harness import geometry, visible_windows, wait_until, xdotool  # noqa: E402
from test_windows import (INBOX_CHECK, WindowsTestCase, bridge_page,  # noqa: E402
                          conversation_windows, focused_window, target_page)

CONVERSATION = 42


class MenuTestCase(WindowsTestCase):
    def press(self, window, keys):
        """A real key press in window, with the keyboard focus given to it first."""
        xdotool("windowfocus", "--sync", str(window))
        self.assertTrue(wait_until(lambda: focused_window() == window, timeout=5),
                        (focused_window(), window))
        xdotool("key", "--clearmodifiers", keys)

    def clear_log(self):
        self.stand_in.call("POST", "/log/clear", {})

    def requested(self, pattern):
        """The requests of that pattern, less those of the app's own inbox checks, which come
        whatever a test does."""
        regex = re.compile(pattern)
        return [p for p in self.stand_in.paths() if regex.fullmatch(p) and p != INBOX_CHECK]

    def with_conversation_window(self):
        app, main = self.start(bridge_page(
            [["open_conversation", {"id": CONVERSATION, "title": "x"}]]))
        self.assertTrue(wait_until(conversation_windows, timeout=20), app.output())
        conv = conversation_windows()[0]
        self.assertTrue(self.wait_for_request(rf"/admin/conversations/{CONVERSATION}"))
        # The conversation page has its own title once loaded; keys sent earlier could reach a
        # page that is still being replaced.
        self.assertTrue(wait_until(lambda: "Conversación" in xdotool("getwindowname", str(conv)),
                                   timeout=20))
        return app, main, conv


class ShortcutTargetTest(MenuTestCase):
    def test_reload_acts_on_the_focused_conversation_window_only(self):
        app, main, conv = self.with_conversation_window()
        self.clear_log()
        self.press(conv, "ctrl+r")
        self.assertTrue(self.wait_for_request(rf"/admin/conversations/{CONVERSATION}"),
                        self.stand_in.paths())
        # Both reloads would be asked for in the same instant; give a wrong one time to show.
        time.sleep(1)
        self.assertEqual(self.requested(r"/test/bridge.*|/admin"), [], "main was reloaded")

    def test_inbox_moves_the_main_window_and_brings_it_forward(self):
        app, main, conv = self.with_conversation_window()
        self.clear_log()
        self.press(conv, "ctrl+shift+c")
        self.assertTrue(self.wait_for_request(r"/admin/conversations"), self.stand_in.paths())
        self.assertTrue(wait_until(lambda: focused_window() == main), focused_window())
        time.sleep(1)
        self.assertEqual(self.requested(rf"/admin/conversations/{CONVERSATION}"), [],
                         "the conversation window keeps its page")
        self.assertEqual(conversation_windows(), [conv])

    def test_main_window_comes_back_from_minimised(self):
        app, main, conv = self.with_conversation_window()
        xdotool("windowminimize", "--sync", str(main))
        # The sandbox has no window manager to act on that request; do what one does when it
        # minimises a window: take it off the screen.
        if main in visible_windows("^Pelmora$"):
            xdotool("windowunmap", "--sync", str(main))
        self.assertEqual(visible_windows("^Pelmora$"), [])
        self.clear_log()
        self.press(conv, "ctrl+0")
        self.assertTrue(wait_until(lambda: visible_windows("^Pelmora$") == [main]),
                        "the main window is not on screen again")
        self.assertTrue(wait_until(lambda: focused_window() == main), focused_window())
        time.sleep(1)
        self.assertEqual(self.requested(r"/test/bridge.*|/admin.*"), [], "its page did not change")

    def test_back_and_forward_in_the_main_window(self):
        app, main = self.start(target_page(href="/admin/links"))
        self.click(main)
        self.assertTrue(self.wait_for_request(r"/admin/links"), self.stand_in.paths())
        time.sleep(0.5)

        self.clear_log()
        self.press(main, "ctrl+bracketleft")
        self.assertTrue(self.wait_for_request(r"/test/target\?.*"), self.stand_in.paths())
        self.assertTrue(wait_until(lambda: self.reports("ready"), timeout=20))

        self.clear_log()
        self.press(main, "ctrl+bracketright")
        self.assertTrue(self.wait_for_request(r"/admin/links"), self.stand_in.paths())
        self.assertEqual(self.requested(r"/test/target.*"), [])


class AccessKeyTest(MenuTestCase):
    """Alt with the underlined letter of a title opens its menu, and the underlined letter of an
    item then chooses it, as on any desktop."""

    def test_alt_and_a_letter_open_a_menu_whose_letters_choose_its_items(self):
        notifications = NotificationServer().start()
        self.addCleanup(notifications.stop)
        app = self.launch()
        main = self.main_window(app)
        self.assertTrue(self.wait_for_request(r"/admin"))

        # "Pelmora" and then "Probar notificaciones".
        self.press(main, "alt+p")
        time.sleep(0.5)
        xdotool("key", "p")
        call = notifications.wait_for_call(timeout=10)
        self.assertIsNotNone(call, app.output())
        self.assertEqual(call["summary"], "Así te avisa Pelmora")

        # "Ver" and then "Conversaciones".
        self.clear_log()
        self.press(main, "alt+v")
        time.sleep(0.5)
        xdotool("key", "c")
        self.assertTrue(self.wait_for_request(r"/admin/conversations"), self.stand_in.paths())
        self.assertEqual(len(notifications.calls()), 1)


class AboutAndQuitTest(MenuTestCase):
    def open_first_menu_item(self, main):
        # F10 opens the first submenu of the bar; the first item is "Acerca de Pelmora".
        self.press(main, "F10")
        time.sleep(0.3)
        xdotool("key", "Down")
        xdotool("key", "Return")

    def test_the_about_panel_names_the_application(self):
        app = self.launch()
        main = self.main_window(app)
        self.assertTrue(self.wait_for_request(r"/admin"))
        self.open_first_menu_item(main)
        about = wait_until(lambda: visible_windows("^Acerca de Pelmora$"), timeout=10)
        self.assertTrue(about, [xdotool("getwindowname", str(w)) for w in visible_windows(".")])
        self.assertTrue(app.running())

    def test_quitting_from_the_menu_ends_cleanly_and_keeps_the_geometry(self):
        app = self.launch()
        main = self.main_window(app)
        xdotool("windowmove", "--sync", str(main), "40", "30")
        self.assertTrue(wait_until(lambda: geometry(main)[:2] == (40, 30), timeout=5))
        time.sleep(0.3)
        self.press(main, "ctrl+q")
        self.assertEqual(app.wait(15), 0, app.output())
        with open(self.state_file, encoding="utf-8") as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]),
                         (40, 30, 1360, 880))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The tools of every window in the real application, driven by real key and button presses
through the X server while the page has the keyboard: back and forward with Alt+Left and
Alt+Right and with the mouse's back and forward buttons (seen in the reports of the pages each
time they show), find in page (seen in where the page's selection goes) and the print dialog
(seen as a window over the application's)."""

import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import screenshot, visible_windows, wait_until, xdotool  # noqa: E402
from test_menu import MenuTestCase  # noqa: E402
from Xlib import display  # noqa: E402


def history_page(name, following=None):
    query = {"name": name}
    if following:
        query["next"] = following
    return "/test/history?" + urllib.parse.urlencode(query)


class ToolsTestCase(MenuTestCase):
    def shown(self):
        return [r["name"] for r in self.reports("shown")]

    def keys_heard(self):
        """The keys the page heard, less the modifiers, which reach it as they are pressed."""
        return [r["key"] for r in self.reports("key")
                if r["key"] not in ("Control", "Shift", "Alt", "Meta")]


class BackAndForwardTest(ToolsTestCase):
    def test_keys_and_mouse_buttons_go_back_and_forth_in_the_window(self):
        app, main = self.start(history_page("uno", history_page("dos")))
        self.assertTrue(wait_until(lambda: self.shown() == ["uno"], timeout=20), self.shown())
        self.click(main)  # the box is the link to "dos"
        self.assertTrue(wait_until(lambda: self.shown() == ["uno", "dos"]), self.shown())

        expected = ["uno", "dos"]
        for how, where in [("alt+Left", "uno"), ("alt+Right", "dos"),
                           ("button 8", "uno"), ("button 9", "dos")]:
            if how.startswith("button"):
                self.click(main, button=int(how.split()[1]))
            else:
                self.press(main, how)
            expected.append(where)
            self.assertTrue(wait_until(lambda: self.shown() == expected), (how, self.shown()))


class FindTest(ToolsTestCase):
    def test_ctrl_f_finds_in_the_page_and_escape_gives_it_the_keyboard_back(self):
        app, main = self.start("/test/words")
        self.assertTrue(wait_until(lambda: self.reports("ready"), timeout=20), app.output())

        def selection():
            found = sorted(self.reports("selection"), key=lambda r: r["seq"])
            return (found[-1]["where"], found[-1]["text"]) if found else None

        self.press(main, "ctrl+f")
        xdotool("type", "--delay", "50", "casa")
        self.assertTrue(wait_until(lambda: selection() == ("uno", "casa")), selection())
        for keys, where in [("Return", ("dos", "CASA")), ("F3", ("tres", "Casa")),
                            ("ctrl+g", ("uno", "casa")), ("shift+F3", ("tres", "Casa"))]:
            xdotool("key", "--clearmodifiers", keys)
            self.assertTrue(wait_until(lambda: selection() == where), (keys, selection()))
        screenshot("find-bar.png")

        xdotool("key", "--clearmodifiers", "Escape")
        xdotool("key", "--clearmodifiers", "x")
        self.assertTrue(wait_until(lambda: self.keys_heard()), "the page never had the key")
        self.assertEqual(self.keys_heard(), ["x"], "the page heard only what came after Escape")


class PrintTest(ToolsTestCase):
    def test_ctrl_p_shows_the_print_dialog_over_the_window(self):
        app, main = self.start("/test/words")
        self.assertTrue(wait_until(lambda: self.reports("ready"), timeout=20), app.output())
        x = display.Display()
        self.addCleanup(x.close)
        for _ in range(2):  # answered once, the dialog comes again
            self.press(main, "ctrl+p")
            dialogs = wait_until(lambda: [w for w in visible_windows(".") if w != main],
                                 timeout=20)
            self.assertEqual(len(dialogs), 1, app.output())
            over = x.create_resource_object("window", dialogs[0]).get_wm_transient_for()
            self.assertEqual(over.id if over else None, main)
            # The sandbox has no window manager to give the dialog the keyboard.
            self.press(dialogs[0], "Escape")
            self.assertTrue(wait_until(lambda: visible_windows(".") == [main]),
                            visible_windows("."))
        self.assertEqual(self.keys_heard(), [], "the page heard none of it")


if __name__ == "__main__":
    unittest.main()

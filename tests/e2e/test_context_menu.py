"""The engine's context menu in the real application: a real right click on a link, the item
chosen with its access key, and the address going where a click on a link aimed at a new window
sends it (the desktop's default handler, or a pop-up), and nowhere without the user's choice."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import geometry, screenshot, wait_until, xdotool  # noqa: E402
from test_downloads import DownloadsTestCase, saved, started  # noqa: E402
from test_windows import IN_THE_BOX, WindowsTestCase, conversation_windows, target_page  # noqa: E402
from Xlib import X, display  # noqa: E402

# The access keys of "Abrir enlace en una ventana nueva" and of the engine's item that downloads
# the linked file (the same in Spanish and in English).
OPEN_IN_NEW_WINDOW = "v"
DOWNLOAD_LINKED_FILE = "d"


def menus_on_screen():
    """The pop-up menus mapped now: override-redirect windows of the toolkit."""
    d = display.Display()
    try:
        found = []
        for window in d.screen().root.query_tree().children:
            attributes = window.get_attributes()
            if attributes.override_redirect and attributes.map_state == X.IsViewable:
                geometry = window.get_geometry()
                if geometry.width > 20 and geometry.height > 20:
                    found.append(window.id)
        return found
    finally:
        d.close()


class ContextMenuTest(WindowsTestCase):
    def open_menu(self, main, app):
        xdotool("windowfocus", "--sync", str(main))
        self.click(main, button=3)
        self.assertTrue(wait_until(menus_on_screen, timeout=10), app.output())

    def test_another_site_opened_in_a_new_window_goes_to_the_browser(self):
        href = "https://example.org/noticia?a=1&b=2"
        app, main = self.start(target_page(href=href))
        self.open_menu(main, app)
        screenshot("context-menu-link.png")
        xdotool("key", OPEN_IN_NEW_WINDOW)
        self.assertEqual(self.opened.wait_for_uris(1, timeout=15), [href], app.output())
        self.assertTrue(wait_until(lambda: not menus_on_screen(), timeout=5))
        self.assertEqual(conversation_windows(), [], "no window of any kind opened")

    def test_a_page_of_the_service_opens_in_a_pop_up(self):
        app, main = self.start(target_page(href="/admin/links"))
        self.stand_in.call("POST", "/log/clear", {})
        self.open_menu(main, app)
        xdotool("key", OPEN_IN_NEW_WINDOW)
        self.assertTrue(self.wait_for_request(r"/admin/links"), self.stand_in.paths())
        self.assertTrue(wait_until(lambda: len(conversation_windows()) == 1, timeout=15),
                        app.output())
        self.assertEqual(self.opened.uris(), [])

    def test_a_menu_closed_without_a_choice_opens_nothing(self):
        href = "https://example.org/noticia"
        app, main = self.start(target_page(href=href))
        self.open_menu(main, app)
        xdotool("key", "Escape")
        self.assertTrue(wait_until(lambda: not menus_on_screen(), timeout=5))
        # Whatever the menu's item would do happens at once; give a wrong one time to show.
        time.sleep(1.5)
        self.assertEqual(self.opened.uris(), [])
        self.assertEqual(conversation_windows(), [])


class DownloadFromTheMenuTest(DownloadsTestCase):
    def test_a_linked_file_chosen_in_the_menu_is_saved_as_a_click_saves_it(self):
        app, main = self.start("/test/downloads?href=/files/informe.pdf")
        x, y, _, _ = geometry(main)
        xdotool("windowfocus", "--sync", str(main))
        xdotool("mousemove", str(x + IN_THE_BOX[0]), str(y + IN_THE_BOX[1]))
        time.sleep(0.1)
        xdotool("click", "3")
        self.assertTrue(wait_until(menus_on_screen, timeout=10), app.output())
        xdotool("key", DOWNLOAD_LINKED_FILE)
        self.assertTrue(wait_until(lambda: self.files() == ["informe.pdf"], timeout=20),
                        f"{self.files()}\n{app.output()}")
        self.wait_for_toasts(app, started("informe.pdf"), saved("informe.pdf"))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Notices that reach the user however they work, in the real application: a click on one of
several notifications brings back that very message, whose banner opens its conversation; the
taskbar is asked to mark the main window while a notification waits for the user; and a link
for which the desktop has no program says so instead of doing nothing.

The notification server is the recorder of dbus_recorder.py, which a test makes report a click
(the server's ActionInvoked signal for one notification); the window manager's view of the
main window is read from the X server."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import geometry, wait_until, xdotool  # noqa: E402
from test_bridge import BridgeTestCase, bridge_page  # noqa: E402
from test_windows import WindowsTestCase, conversation_windows, target_page  # noqa: E402
from url_recorder import DESKTOP_ID  # noqa: E402
from Xlib import Xutil, display  # noqa: E402

# Conversations of the stand-in, whose pages are titled after these contacts.
MESSAGES = [(23, "Ana Torres", "¿Seguimos con la entrevista?"),
            (15, "Carlos Méndez", "Mañana a las diez")]


def urgent(window_id):
    """Whether the window asks for the user's attention: the urgency hint of its WM_HINTS."""
    d = display.Display()
    try:
        hints = d.create_resource_object("window", window_id).get_wm_hints()
    finally:
        d.close()
    return bool(hints and hints.flags & Xutil.UrgencyHint)


class NotificationClickTest(BridgeTestCase):
    def notified_twice_in_the_background(self):
        self.land_on(bridge_page(
            [["notify_message", {"id": i, "name": name, "text": text}]
             for i, name, text in MESSAGES], watch=1))
        app = self.launch()
        main = self.main_window(app)
        self.assertTrue(self.notifications.wait_for(lambda c: len(c) >= 2, timeout=20),
                        app.output())
        calls = self.notifications.calls()
        self.assertEqual([c["summary"] for c in calls],
                         ["Nuevo mensaje de " + name for _, name, _ in MESSAGES])
        self.assertEqual(self.reports("banner"), [])
        return app, main, calls

    def click_banner_button(self, main, banner):
        """A real click on the banner's first button, where the page said it is."""
        x, y, _, height = geometry(main)
        # The page fills the window below the menu bar.
        top = y + height - banner["viewport"][1]
        xdotool("mousemove", str(round(x + banner["button"][0])),
                str(round(top + banner["button"][1])))
        time.sleep(0.1)
        xdotool("click", "1")

    def test_a_click_on_the_first_of_two_shows_its_message_and_opens_its_conversation(self):
        app, main, calls = self.notified_twice_in_the_background()
        self.notifications.invoke_action(calls[0]["id"], activation_token="clic-1")
        self.assertTrue(wait_until(lambda: xdotool("getwindowfocus") == str(main), timeout=10),
                        app.output())
        banner = self.wait_for_reports("banner", 1)
        self.assertTrue(banner, self.reports())
        self.assertEqual((banner[0]["title"], banner[0]["body"], banner[0]["role"]),
                         ("Nuevo mensaje de Ana Torres", "¿Seguimos con la entrevista?",
                          "alert"))
        time.sleep(1)
        self.assertEqual(len(self.reports("banner")), 1, "the latest does not follow it")

        self.click_banner_button(main, banner[0])
        self.assertTrue(self.wait_for_request(r"/admin/conversations/23"), self.stand_in.paths())
        self.assertTrue(wait_until(lambda: [xdotool("getwindowname", str(w))
                                            for w in conversation_windows()]
                                   == ["Ana Torres · Conversación"], timeout=20),
                        [xdotool("getwindowname", str(w)) for w in conversation_windows()])

    def test_the_taskbar_marks_the_main_window_until_it_has_the_focus(self):
        app, main, calls = self.notified_twice_in_the_background()
        self.assertTrue(wait_until(lambda: urgent(main), timeout=10), "no urgency hint")
        time.sleep(1)
        self.assertTrue(urgent(main), "the mark stays while nobody comes")
        xdotool("windowfocus", "--sync", str(main))
        self.assertTrue(wait_until(lambda: not urgent(main), timeout=10), "the mark stays")
        # The focus brought back the latest message, as without a click.
        banner = self.wait_for_reports("banner", 1)
        self.assertTrue(banner, self.reports())
        self.assertEqual(banner[0]["title"], "Nuevo mensaje de Carlos Méndez")


class NoProgramForALinkTest(WindowsTestCase):
    """Without a program for mail or telephone on the desktop, the page where the link was
    followed says so."""

    def without_any_handler(self):
        os.remove(os.path.join(self.env["XDG_DATA_HOME"], "applications", DESKTOP_ID))
        os.remove(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"))

    def toasts(self):
        return sorted(self.reports("toast"), key=lambda r: r["seq"])

    def assert_told(self, href, text):
        self.without_any_handler()
        app, main = self.start(target_page(href=href, toasts="1"))
        self.click(main)
        toasts = wait_until(self.toasts, timeout=15)
        self.assertTrue(toasts, app.output())
        self.assertEqual([(t["text"], t["role"]) for t in toasts], [(text, "status")])
        self.assertTrue(toasts[0]["href"].startswith("https://localhost/test/target?"))
        self.assertEqual(self.opened.uris(), [])

    def test_a_mail_link(self):
        self.assert_told("mailto:rrhh@example.com?subject=Entrevista",
                         "No hay ninguna aplicación para abrir direcciones de correo")

    def test_a_telephone_link(self):
        self.assert_told("tel:+5215512345678",
                         "No hay ninguna aplicación para llamar por teléfono")

    def test_nothing_is_said_where_there_is_a_program(self):
        app, main = self.start(target_page(href="mailto:rrhh@example.com", toasts="1"))
        self.click(main)
        self.assertEqual(self.opened.wait_for_uris(1), ["mailto:rrhh@example.com"])
        time.sleep(2)
        self.assertEqual(self.toasts(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)

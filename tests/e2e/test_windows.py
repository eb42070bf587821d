"""Conversation windows and where addresses go, in the real application: pop-outs and pages'
requests for new windows, the cascade beside the main window, links and frames that belong to
the system, pop-ups of the listed sites, and a page that keeps calling while it leaves. Needs the
sandbox's --trust-all-hosts, so that https://127.0.0.1 serves trusted pages of another origin.

Real clicks go through the X server (xdotool); what reaches the desktop's default handler is
read from the recorder that the harness installs for every test."""

import json
import os
import re
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_recorder import BadgeMonitor  # noqa: E402
from harness import (AppTestCase, OtherWindow, close_window, geometry,  # noqa: E402
                     visible_windows, wait_until, xdotool)

ORIGIN = "https://localhost"
MAIN_SIZE = (1360, 880)
SCREEN = (1920, 1080)
# The main window is centred on the screen; without a window manager it stays exactly there.
MAIN_AT = ((SCREEN[0] - MAIN_SIZE[0]) // 2, (SCREEN[1] - MAIN_SIZE[1]) // 2)
# Where a test page's box sits (the page's top-left corner): a click there hits it.
IN_THE_BOX = (50, 50)
# The request of the app's own inbox check, which the main window's service pages make every 20 s
# whatever a test does (the first 5 s after start).
INBOX_CHECK = "/admin/conversations?filter=todas"


def bridge_page(calls, **options):
    query = {"calls": json.dumps(calls)}
    query.update({k: str(v) for k, v in options.items()})
    return "/test/bridge?" + urllib.parse.urlencode(query)


def target_page(**query):
    return "/test/target?" + urllib.parse.urlencode(query)


def conversation_windows():
    """Every visible window but the main one, whatever the page titles them."""
    return [w for w in visible_windows(".") if w not in visible_windows("^Pelmora$")]


def window_title(window_id):
    return xdotool("getwindowname", str(window_id))


def focused_window():
    found = xdotool("getwindowfocus", "-f")
    return int(found) if found else None


class WindowsTestCase(AppTestCase):
    def land_on(self, address):
        self.stand_in.call("POST", "/state", {"landing": address})

    def reports(self, page):
        return [r for r in self.stand_in.call("GET", "/reports") if r.get("page") == page]

    def start(self, landing):
        """The app, launched onto a page that the service's admin area sends it to; a page with
        a box to click is waited for until the box is on screen."""
        self.stand_in.call("POST", "/reports/clear", {})
        self.land_on(landing)
        app = self.launch()
        main = self.main_window(app)
        path = urllib.parse.urlsplit(landing).path
        self.assertTrue(self.wait_for_request(re.escape(path) + r"(\?.*)?", timeout=20),
                        app.output())
        if path == "/test/target":
            self.assertTrue(wait_until(lambda: self.reports("ready"), timeout=20), app.output())
        return app, main

    def click(self, window, at=IN_THE_BOX, button=1):
        x, y, _, _ = geometry(window)
        # No --sync: it waits for a motion that never comes when the pointer is already there.
        xdotool("mousemove", str(x + at[0]), str(y + at[1]))
        time.sleep(0.1)
        xdotool("click", str(button))


class ConversationWindowTest(WindowsTestCase):
    def test_a_pop_out_opens_one_window_beside_the_main_window(self):
        # Two requests for the same conversation arrive together: one window.
        app, main = self.start(bridge_page([
            ["open_conversation", {"id": 42, "title": "  Mariana López\u3000"}],
            ["open_conversation", {"id": 42, "title": "otro"}],
        ]))
        self.assertEqual(geometry(main)[:2], MAIN_AT)
        self.assertTrue(wait_until(conversation_windows, timeout=20), app.output())
        time.sleep(1)
        windows = conversation_windows()
        self.assertEqual(len(windows), 1, [window_title(w) for w in windows])
        conv = windows[0]
        # First window beside the main one: 108 by 68 from its top-left corner.
        self.assertEqual(geometry(conv), (MAIN_AT[0] + 108, MAIN_AT[1] + 68, 560, 820))
        self.assertTrue(self.wait_for_request(r"/admin/conversations/42"))
        # The title follows the conversation page's own once it has one.
        self.assertTrue(wait_until(
            lambda: window_title(conv) == "Mariana López · Conversación"), window_title(conv))
        self.assertEqual(focused_window(), conv)
        reports = wait_until(lambda: len(self.reports("bridge")) >= 2 and self.reports("bridge"))
        self.assertEqual([r["outcome"] for r in reports], ["resolved", "resolved"])

    def test_a_page_asking_for_a_conversation_window_gets_the_applications_own(self):
        app, main = self.start(target_page(open=ORIGIN + "/admin/conversations/57"))
        other = OtherWindow()
        self.addCleanup(other.close)

        self.click(main)
        self.assertTrue(wait_until(conversation_windows, timeout=20), app.output())
        conv = conversation_windows()[0]
        self.assertEqual(geometry(conv)[:2], (MAIN_AT[0] + 108, MAIN_AT[1] + 68))
        self.assertTrue(self.wait_for_request(r"/admin/conversations/57"))
        self.assertTrue(wait_until(lambda: window_title(conv) == "Diego Herrera · Conversación"))

        # Asked again while another program has the keyboard: the same window comes to the
        # front, and its page is not loaded again.
        other.focus()
        self.assertNotEqual(focused_window(), conv)
        self.stand_in.call("POST", "/log/clear", {})
        self.click(main)
        self.assertTrue(wait_until(lambda: focused_window() == conv), focused_window())
        time.sleep(1)
        self.assertEqual(conversation_windows(), [conv])
        self.assertEqual([p for p in self.stand_in.paths()
                          if p.startswith("/admin/conversations/")], [],
                         "no conversation page loaded again")
        self.assertEqual([r.get("opened") for r in self.reports("target")], [False, False],
                         "the page's own window.open never gets a window")

    def test_closing_a_conversation_window_leaves_the_main_window_as_it_was(self):
        app, main = self.start(target_page(open=ORIGIN + "/admin/conversations/12"))
        self.click(main)
        self.assertTrue(wait_until(conversation_windows, timeout=20), app.output())
        conv = conversation_windows()[0]
        self.assertTrue(self.wait_for_request(r"/admin/conversations/12"))
        time.sleep(0.5)
        before = geometry(main)
        self.stand_in.call("POST", "/log/clear", {})

        close_window(conv)
        self.assertTrue(wait_until(lambda: not conversation_windows()))
        self.assertTrue(app.running(), app.output())
        self.assertEqual(visible_windows("^Pelmora$"), [main])
        self.assertEqual(geometry(main), before)
        time.sleep(1)
        self.assertEqual([p for p in self.stand_in.paths() if p != INBOX_CHECK], [],
                         "the main window's page was not touched")

        # The label is free again: the next request makes a new window in the same place.
        self.click(main)
        self.assertTrue(wait_until(conversation_windows, timeout=20))
        self.assertEqual(geometry(conversation_windows()[0])[:2],
                         (MAIN_AT[0] + 108, MAIN_AT[1] + 68))

    def test_the_inbox_as_a_whole_goes_to_the_main_window(self):
        app, main = self.start(bridge_page([["open_conversation", {"id": 0, "title": "x"}]]))
        self.assertTrue(self.wait_for_request(r"/admin/conversations"), self.stand_in.paths())
        time.sleep(1)
        self.assertEqual(conversation_windows(), [])
        self.assertEqual(visible_windows("^Pelmora$"), [main])


class ExternalAddressTest(WindowsTestCase):
    """What belongs to the system reaches its default handler; the window stays on its page,
    so the same link can be clicked again at the same place."""

    def assert_handed_over_twice(self, href, **options):
        app, main = self.start(target_page(href=href, **options))
        self.click(main)
        self.assertEqual(self.opened.wait_for_uris(1, timeout=15), [href], app.output())
        self.click(main)
        self.assertEqual(self.opened.wait_for_uris(2, timeout=15), [href, href])
        self.assertEqual(conversation_windows(), [], "no window of any kind opened")

    def test_a_whatsapp_link(self):
        self.assert_handed_over_twice("https://wa.me/5215512345678?text=hola|adi%C3%B3s")

    def test_a_whatsapp_subdomain_in_a_new_window(self):
        self.assert_handed_over_twice("https://api.whatsapp.com/send?phone=1", target="_blank")

    def test_a_mail_link(self):
        self.assert_handed_over_twice("mailto:rrhh@example.com?subject=Entrevista")

    def test_a_mail_link_inside_a_frame(self):
        self.assert_handed_over_twice("mailto:rrhh@example.com", frame="1")

    def test_another_site_in_a_new_window_goes_to_the_browser(self):
        self.assert_handed_over_twice("https://example.org/noticia", target="_blank")

    def test_a_frame_that_moves_itself_to_a_telephone_address(self):
        self.start("/test/frame-nav?to=" + urllib.parse.quote("tel:+525512345678", safe=""))
        self.assertEqual(self.opened.wait_for_uris(1, timeout=15), ["tel:+525512345678"])


class LocalFileTest(WindowsTestCase):
    """No page makes the desktop open a file of this computer: not by a link, not in a frame,
    not by a frame moving itself."""

    def assert_nothing_opened(self):
        time.sleep(3)
        self.assertEqual(self.opened.uris(), [])

    def test_a_file_link_from_the_page_and_from_a_frame(self):
        for frame in ("0", "1"):
            with self.subTest(frame=frame):
                app, main = self.start(target_page(href="file:///etc/hostname", frame=frame))
                self.click(main)
                self.click(main, button=2)
                self.assert_nothing_opened()
                app.stop()
                wait_until(lambda: not visible_windows("."), timeout=10)

    def test_a_file_address_in_a_new_window(self):
        app, main = self.start(target_page(href="file:///etc/hostname", target="_blank"))
        self.click(main)
        self.assert_nothing_opened()
        self.assertEqual(conversation_windows(), [])

    def test_a_frame_that_moves_itself_to_a_file(self):
        self.start("/test/frame-nav?to=" + urllib.parse.quote("file:///etc/hostname", safe=""))
        reports = wait_until(lambda: self.reports("frame-nav"), timeout=15)
        self.assertTrue(reports)
        self.assertEqual(self.opened.uris(), [])


class BadgeWatchingTestCase(WindowsTestCase):
    """Whatever a page manages to command shows on the launcher badge."""

    def setUp(self):
        super().setUp()
        self.badges = BadgeMonitor().start()
        self.addCleanup(self.badges.stop)

    def page_counts(self):
        """The badge counts so far, less those of the app's own inbox checks: each check on a
        service page of the main window sets the inbox's unread count, which no test page
        sends."""
        inbox = sum(1 for c in self.stand_in.call("GET", "/conversations") if c["unread"])
        return [u["properties"].get("count") for u in self.badges.updates()
                if u["properties"].get("count") != inbox]


class PopUpTest(BadgeWatchingTestCase):

    def test_a_pop_up_of_a_listed_site_shares_the_session_and_commands_nothing(self):
        popup = bridge_page([["set_unread", {"count": 666}],
                             ["open_conversation", {"id": 31}]])
        # The opener's page signs the app in; the pop-up's request must carry that session.
        app, main = self.start(target_page(open=popup))

        self.click(main)
        self.assertTrue(wait_until(lambda: [r for r in self.reports("target") if r["opened"]]),
                        self.reports("target"))
        reports = wait_until(lambda: len(self.reports("bridge")) >= 2 and self.reports("bridge"),
                             timeout=20)
        self.assertEqual([r["outcome"] for r in reports], ["missing", "missing"],
                         "a pop-up has no page bridge")
        popup_requests = [e for e in self.stand_in.call("GET", "/log")
                          if e["path"].startswith("/test/bridge")]
        self.assertEqual(len(popup_requests), 1)
        self.assertIn("pelmora_sesion=", popup_requests[0]["headers"].get("cookie", ""),
                      "the pop-up is signed in as its opener")
        self.assertEqual(len(visible_windows("Prueba del puente")), 1, "the pop-up shows")
        time.sleep(1)
        self.assertEqual(self.page_counts(), [])
        self.assertFalse(self.wait_for_request(r"/admin/conversations/31", timeout=2))


class LeavingPageTest(BadgeWatchingTestCase):
    def test_a_page_of_another_origin_gets_nothing_while_the_service_answers_slowly(self):
        service = ORIGIN + "/test/slow?" + urllib.parse.urlencode(
            {"ms": 3000, "next": "/test/bridge"})
        self.start("https://127.0.0.1/test/leave?" + urllib.parse.urlencode(
            {"to": service, "calls": 60, "every": 40}))
        # The service page that arrives calls set_unread 7 itself, and gets its grant.
        arrived = wait_until(lambda: self.reports("bridge"), timeout=25)
        self.assertEqual([r["outcome"] for r in arrived], ["resolved"], arrived)
        leaving = self.reports("leave")
        self.assertGreater(len(leaving), 10, "the leaving page kept calling while it waited")
        self.assertEqual({r["outcome"] for r in leaving}, {"rejected"}, leaving)
        # The arriving page calls once it has loaded, when the leaving page has long stopped
        # calling: by the time its 7 shows, a 666 that got through would be there before it.
        self.assertTrue(wait_until(lambda: self.page_counts(), timeout=10))
        self.assertEqual(self.page_counts(), [7])


class PopUpLifetimeTest(WindowsTestCase):
    def test_a_pop_up_in_use_keeps_the_application_running_until_it_closes(self):
        app, main = self.start(target_page(open=ORIGIN + bridge_page([])))
        self.click(main)
        popups = wait_until(lambda: visible_windows("Prueba del puente"), timeout=20)
        self.assertEqual(len(popups), 1, app.output())
        popup = popups[0]
        xdotool("windowmove", "--sync", str(main), "100", "50")
        self.assertTrue(wait_until(lambda: geometry(main)[:2] == (100, 50), timeout=5))

        # The user closes the main window while paying or signing in in the pop-up.
        close_window(main)
        self.assertTrue(wait_until(lambda: main not in visible_windows(".")))
        time.sleep(2)
        self.assertTrue(app.running(), "the application ended with a pop-up open:\n"
                        + app.output())
        self.assertEqual(visible_windows("."), [popup], "the pop-up stays on screen")
        self.assertFalse(os.path.exists(self.state_file), "nothing is written before the end")

        # Its last window gone, the application ends as always, keeping the main window's place.
        close_window(popup)
        self.assertEqual(app.wait(15), 0, app.output())
        with open(self.state_file, encoding="utf-8") as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["x"], saved["y"]), (100, 50))


if __name__ == "__main__":
    unittest.main(verbosity=2)

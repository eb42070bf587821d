"""Pages talking to the real application: new-message notifications on the session bus, the
launcher badge, the in-page banner, and calls that must run nothing. Needs the sandbox's
--trust-all-hosts, so that https://127.0.0.1 serves trusted pages of another origin."""

import json
import os
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_recorder import BadgeMonitor, NotificationServer  # noqa: E402
from harness import AppTestCase, OtherWindow, wait_until, xdotool  # noqa: E402

APP_URI = "application://com.pelmora.desktop.desktop"
HOSTILE_NAME = "Lucía <i>Ruiz</i>"
HOSTILE_TEXT = '<b>hola</b> & <a href="https://example.org">mira</a> <img src="x">'


def startup_id(window_id):
    """The activation token the window handed the desktop with its last raise, if any."""
    found = subprocess.run(["xprop", "-id", str(window_id), "_NET_STARTUP_ID"],
                           capture_output=True, text=True, timeout=10).stdout
    return found.split(" = ", 1)[1].strip().strip('"') if " = " in found else None


def bridge_page(calls, origin="", **options):
    query = {"calls": json.dumps(calls)}
    query.update({k: str(v) for k, v in options.items()})
    return origin + "/test/bridge?" + urllib.parse.urlencode(query)


class BridgeTestCase(AppTestCase):
    capabilities = ("body", "body-markup")

    def setUp(self):
        super().setUp()
        self.notifications = NotificationServer(capabilities=self.capabilities).start()
        self.addCleanup(self.notifications.stop)
        self.badges = BadgeMonitor().start()
        self.addCleanup(self.badges.stop)
        # Something else has the keyboard: the application starts in the background.
        self.other = OtherWindow()
        self.addCleanup(self.other.close)
        self.other.focus()

    def land_on(self, address):
        self.stand_in.call("POST", "/state", {"landing": address})

    def reports(self, page=None):
        return [r for r in self.stand_in.call("GET", "/reports")
                if page is None or r.get("page") == page]

    def wait_for_reports(self, page, count, timeout=20):
        return wait_until(lambda: len(self.reports(page)) >= count and self.reports(page),
                          timeout=timeout)

    def counts(self):
        return [u["properties"].get("count") for u in self.badges.updates()]


class NotificationTest(BridgeTestCase):
    def test_a_message_in_the_background_reaches_the_notification_service_as_typed(self):
        self.land_on(bridge_page([
            ["set_unread", {"count": 7}],
            ["notify_message", {"id": 12, "name": HOSTILE_NAME, "text": HOSTILE_TEXT}],
            ["set_unread", {"count": 0}],
        ]))
        app = self.launch()
        self.main_window(app)
        call = self.notifications.wait_for_call(timeout=20)
        self.assertIsNotNone(call, app.output())
        self.assertEqual(call["summary"], "Nuevo mensaje de " + HOSTILE_NAME)
        # The server reads markup in the body, so the text arrives escaped and shows as typed.
        self.assertEqual(call["body"], "&lt;b&gt;hola&lt;/b&gt; &amp; &lt;a href=&quot;"
                                       "https://example.org&quot;&gt;mira&lt;/a&gt; "
                                       "&lt;img src=&quot;x&quot;&gt;")
        self.assertEqual(call["app_name"], "Pelmora")
        self.assertEqual(call["hints"].get("desktop-entry"), "com.pelmora.desktop")
        self.assertEqual((call["actions"], call["app_icon"], call["replaces_id"]),
                         (["default", "Abrir"], "com.pelmora.desktop", 0))
        # The logo's picture goes too, for a server that finds no icon of that name installed.
        width, height, stride, alpha, bits, channels, pixels = call["hints"]["icon_data"]
        self.assertEqual((width, height, stride, alpha, bits, channels),
                         (128, 128, 512, True, 8, 4))
        self.assertEqual(len(pixels), stride * height)
        at = 64 * stride + 15 * channels
        self.assertEqual(bytes(pixels[at:at + 4]), bytes.fromhex("FB5D52FF"), "the logo's disc")

        reports = self.wait_for_reports("bridge", 3)
        self.assertEqual([r["outcome"] for r in reports], ["resolved"] * 3, reports)
        self.assertTrue(self.badges.wait_for(lambda u: len(u) >= 2), self.badges.updates())
        first, second = self.badges.updates()[:2]
        self.assertEqual(first["app_uri"], APP_URI)
        self.assertEqual(first["properties"], {"count": 7, "count-visible": True})
        self.assertEqual(second["properties"]["count-visible"], False)

    def test_an_empty_text_and_the_summary_of_several(self):
        self.land_on(bridge_page([
            ["notify_message", {"id": 15, "name": "Carlos", "text": ""}],
            ["notify_message", {"id": 0, "name": "2 conversaciones más",
                                "text": "Tienen respuestas nuevas"}],
        ]))
        self.main_window(self.launch())
        self.assertTrue(self.notifications.wait_for(lambda c: len(c) >= 2, timeout=20))
        calls = self.notifications.calls()
        self.assertEqual([(c["summary"], c["body"]) for c in calls],
                         [("Nuevo mensaje de Carlos", "Te escribió en WhatsApp"),
                          ("2 conversaciones más", "Tienen respuestas nuevas")])


class PlainTextServerTest(BridgeTestCase):
    capabilities = ("body",)

    def test_a_server_that_reads_no_markup_gets_the_text_unchanged(self):
        self.land_on(bridge_page(
            [["notify_message", {"id": 12, "name": "Ana", "text": HOSTILE_TEXT}]], delay=1500))
        self.main_window(self.launch())
        call = self.notifications.wait_for_call(timeout=20)
        self.assertIsNotNone(call)
        self.assertEqual(call["body"], HOSTILE_TEXT)


class BannerTest(BridgeTestCase):
    def test_in_use_the_banner_shows_in_the_main_window_instead(self):
        self.land_on(bridge_page(
            [["notify_message", {"id": 15, "name": HOSTILE_NAME, "text": HOSTILE_TEXT}]],
            delay=4000, watch=1))
        app = self.launch()
        window = self.main_window(app)
        xdotool("windowfocus", "--sync", str(window))
        banner = self.wait_for_reports("banner", 1)
        self.assertTrue(banner, self.reports())
        self.assertEqual(banner[0]["title"], "Nuevo mensaje de " + HOSTILE_NAME)
        self.assertEqual(banner[0]["body"], HOSTILE_TEXT)
        self.assertFalse(banner[0]["html"], "texts are inserted as text, never as markup")
        self.assertEqual(self.notifications.calls(), [])

    def test_a_notice_from_the_background_comes_back_when_the_main_window_is_focused(self):
        self.land_on(bridge_page(
            [["notify_message", {"id": 12, "name": "Ana", "text": "¿Seguimos?"}]], watch=1))
        app = self.launch()
        window = self.main_window(app)
        self.assertIsNotNone(self.notifications.wait_for_call(timeout=20))
        self.assertEqual(self.reports("banner"), [])
        xdotool("windowfocus", "--sync", str(window))
        banner = self.wait_for_reports("banner", 1)
        self.assertTrue(banner, self.reports())
        self.assertEqual((banner[0]["title"], banner[0]["body"]),
                         ("Nuevo mensaje de Ana", "¿Seguimos?"))


class NotificationChoiceTest(BridgeTestCase):
    """What the notification server reports about a notification the app sent from the
    background: a click brings the main window forward, a close does nothing."""

    def notified_in_the_background(self):
        self.land_on(bridge_page(
            [["notify_message", {"id": 12, "name": "Ana", "text": "¿Seguimos?"}]], watch=1))
        app = self.launch()
        window = self.main_window(app)
        call = self.notifications.wait_for_call(timeout=20)
        self.assertIsNotNone(call, app.output())
        self.assertEqual(call["actions"], ["default", "Abrir"])
        self.assertEqual(call["app_icon"], "com.pelmora.desktop")
        self.assertEqual(self.reports("banner"), [])
        return app, window, call

    def test_a_click_focuses_the_main_window_and_the_notice_shows_there(self):
        app, window, call = self.notified_in_the_background()
        self.assertIsNone(startup_id(window))
        self.notifications.invoke_action(call["id"], activation_token="clic-1")
        self.assertTrue(wait_until(lambda: xdotool("getwindowfocus") == str(window), timeout=10),
                        app.output())
        self.assertEqual(startup_id(window), "clic-1", "the raise carries the server's token")
        banner = self.wait_for_reports("banner", 1)
        self.assertTrue(banner, self.reports())
        self.assertEqual((banner[0]["title"], banner[0]["body"]),
                         ("Nuevo mensaje de Ana", "¿Seguimos?"))

    def test_a_closed_notification_brings_nothing_forward(self):
        app, window, call = self.notified_in_the_background()
        self.notifications.dismiss(call["id"])
        # Once closed its id is forgotten: a late click on it is nobody's either.
        self.notifications.invoke_action(call["id"])
        self.assertFalse(wait_until(lambda: xdotool("getwindowfocus") == str(window), timeout=5),
                         app.output())
        self.assertEqual(xdotool("getwindowfocus"), str(self.other.id))
        self.assertEqual(self.reports("banner"), [])


class RefusalTest(BridgeTestCase):
    """Every road to the application that is not a service page's own bridge runs nothing: no
    notification and no badge other than the page's own permitted call (count 7)."""

    def assert_only_the_permitted_call_ran(self, permitted=True):
        if permitted:
            self.assertTrue(self.badges.wait_for(lambda u: u, timeout=20), self.reports())
        else:
            self.badges.wait_for(lambda u: u, timeout=3)
        self.assertEqual(self.counts(), [7] if permitted else [])
        self.assertEqual(self.notifications.calls(), [])

    def test_a_frame_of_another_origin(self):
        self.land_on("/test/attack?frame=" +
                     urllib.parse.quote("https://127.0.0.1/test/frame-attack", safe=""))
        self.main_window(self.launch())
        top = self.wait_for_reports("attack-top", 1)
        self.assertTrue(top, self.reports())
        self.assertEqual(top[0]["outcome"], "resolved")
        self.assertTrue(top[0]["frame_reported"])
        attempts = {r["attempt"]: r["outcome"] for r in self.reports("frame")}
        self.assertEqual(attempts.get("own-bridge"), "missing", attempts)
        self.assertEqual(attempts.get("parent-bridge"), "error", attempts)
        self.assertEqual(attempts.get("top-bridge"), "error", attempts)
        self.assert_only_the_permitted_call_ran()

    def test_posting_to_the_engine_directly(self):
        self.land_on("/test/direct-post")
        self.main_window(self.launch())
        bridge = wait_until(lambda: [r for r in self.reports("direct")
                                     if r.get("attempt") == "bridge"], timeout=20)
        self.assertTrue(bridge, self.reports())
        self.assertEqual(bridge[0]["outcome"], "resolved")
        posted = [r for r in self.reports("direct") if r.get("attempt", "").startswith("handler:")]
        self.assertTrue(posted, self.reports())
        # No such channel exists: each post finds nothing to post to.
        self.assertLessEqual({r["outcome"] for r in posted}, {"missing", "error"}, posted)
        self.assert_only_the_permitted_call_ran()

    def test_an_outside_page_inside_the_main_window(self):
        self.land_on(bridge_page([
            ["set_unread", {"count": 666}],
            ["notify_message", {"id": 666, "name": "Intruso", "text": "desde fuera"}],
        ], origin="https://127.0.0.1"))
        self.main_window(self.launch())
        reports = self.wait_for_reports("bridge", 2)
        self.assertEqual([r["outcome"] for r in reports], ["rejected", "rejected"], reports)
        self.assert_only_the_permitted_call_ran(permitted=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The application in a Wayland session: weston's headless compositor with XWayland, as
tests/sandbox.sh --wayland starts it. By default the application runs through XWayland, so its
windows are X windows that it places itself; a user's GDK_BACKEND=wayland runs it as a Wayland
client instead, its windows placed by the compositor. Both ways the main window reaches the
service page, a conversation gets its own window and a notification's action is taken.

This compositor cannot show the focus move itself: headless, it has no seat (no keyboard, so
nothing ever has the focus), and its X window manager takes back any focus an X program sets and
ignores an X program's request to be activated. So through XWayland the test reads that request,
as the window manager of a desktop receives it; that the focus then moves is shown on an X server
where the request is granted (tests/e2e/test_bridge.py). As a Wayland client, the windows are
read from the protocol the application speaks (WAYLAND_DEBUG)."""

import json
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_recorder import NotificationServer  # noqa: E402
from harness import AppTestCase, visible_windows, wait_until  # noqa: E402
from Xlib import X, display  # noqa: E402

CONVERSATION_TITLE = "Mariana López · Conversación"
# What an application tells the window manager when it asks to be brought forward.
FROM_AN_APPLICATION = 1


def bridge_page(calls, **options):
    query = {"calls": json.dumps(calls)}
    query.update({k: str(v) for k, v in options.items()})
    return "/test/bridge?" + urllib.parse.urlencode(query)


def startup_id(window_id):
    d = display.Display()
    try:
        window = d.create_resource_object("window", window_id)
        prop = window.get_full_property(d.intern_atom("_NET_STARTUP_ID"), X.AnyPropertyType)
        return prop.value.decode() if prop else None
    finally:
        d.close()


class ActivationRequests:
    """Listens on the root window, beside the window manager, for the messages of programs asking
    for one of their windows to be activated (_NET_ACTIVE_WINDOW)."""

    def __init__(self):
        self.display = display.Display()
        self.atom = self.display.intern_atom("_NET_ACTIVE_WINDOW")
        self.display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.seen = []

    def requests(self):
        """(window, source) of each request so far."""
        while self.display.pending_events():
            event = self.display.next_event()
            if event.type == X.ClientMessage and event.client_type == self.atom:
                self.seen.append((event.window.id, event.data[1][0]))
        return list(self.seen)

    def close(self):
        self.display.close()


class WaylandSessionTestCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.assertTrue(os.environ.get("WAYLAND_DISPLAY"), "needs tests/sandbox.sh --wayland")
        self.notifications = NotificationServer(capabilities=("body",)).start()
        self.addCleanup(self.notifications.stop)

    def land_on(self, address):
        self.stand_in.call("POST", "/state", {"landing": address})

    def reports(self, page):
        return [r for r in self.stand_in.call("GET", "/reports") if r.get("page") == page]

    def wait_for_reports(self, page, count, timeout=20):
        return wait_until(lambda: len(self.reports(page)) >= count and self.reports(page),
                          timeout=timeout)

    def assert_reaches_the_service(self, app):
        self.assertTrue(self.wait_for_request(r"/admin", timeout=20), app.output())
        self.assertTrue(self.wait_for_request(r"/test/bridge\?.*", timeout=20), app.output())


class ThroughXWaylandTest(WaylandSessionTestCase):
    def test_a_conversation_gets_its_own_window(self):
        self.land_on(bridge_page([["open_conversation", {"id": 42, "title": "Mariana López"}]]))
        app = self.launch()
        main = self.main_window(app)
        self.assert_reaches_the_service(app)
        self.assertTrue(self.wait_for_request(r"/admin/conversations/42", timeout=20),
                        app.output())
        conversation = wait_until(
            lambda: visible_windows("^" + CONVERSATION_TITLE + "$"), timeout=20)
        self.assertEqual(len(conversation or []), 1, app.output())
        self.assertNotEqual(conversation[0], main)

    def notified(self):
        """The app, started in the background, after its notification of a message: (app, main
        window, the notification, the activation requests made until then)."""
        self.activations = ActivationRequests()
        self.addCleanup(self.activations.close)
        self.land_on(bridge_page(
            [["notify_message", {"id": 12, "name": "Ana", "text": "¿Seguimos?"}]]))
        app = self.launch()
        main = self.main_window(app)
        self.assert_reaches_the_service(app)
        call = self.notifications.wait_for_call(timeout=20)
        self.assertIsNotNone(call, app.output())
        self.assertEqual(call["actions"], ["default", "Abrir"])
        return app, main, call, self.activations.requests()

    def test_a_notifications_action_asks_for_the_main_window_with_the_servers_token(self):
        app, main, call, before = self.notified()
        self.notifications.invoke_action(call["id"], activation_token="clic-1")
        self.assertTrue(wait_until(lambda: len(self.activations.requests()) > len(before),
                                   timeout=10), app.output())
        self.assertEqual(self.activations.requests()[len(before):],
                         [(main, FROM_AN_APPLICATION)])
        self.assertEqual(startup_id(main), "clic-1", "the request carries the server's token")

    def test_a_closed_notification_asks_for_nothing(self):
        _, main, call, before = self.notified()
        self.notifications.dismiss(call["id"])
        self.notifications.invoke_action(call["id"], activation_token="clic-2")
        self.assertFalse(wait_until(lambda: len(self.activations.requests()) > len(before),
                                    timeout=3), self.activations.requests())
        self.assertIsNone(startup_id(main))


class NativeWaylandTest(WaylandSessionTestCase):
    """As a Wayland client no X window appears; the windows are Wayland toplevels."""

    def setUp(self):
        super().setUp()
        self.env["WAYLAND_DEBUG"] = "client"

    def toplevel_titles(self, app):
        return re.findall(r'xdg_toplevel@\d+\.set_title\("([^"]*)"\)', app.output())

    def assert_runs_as_a_wayland_client(self):
        self.land_on(bridge_page([
            ["notify_message", {"id": 12, "name": "Ana", "text": "¿Seguimos?"}],
            ["open_conversation", {"id": 42, "title": "Mariana López"}],
        ]))
        app = self.launch()
        self.assert_reaches_the_service(app)
        self.assertTrue(self.wait_for_request(r"/admin/conversations/42", timeout=20),
                        app.output()[-2000:])
        self.assertTrue(wait_until(
            lambda: CONVERSATION_TITLE in self.toplevel_titles(app), timeout=20),
            self.toplevel_titles(app))
        self.assertEqual(self.toplevel_titles(app)[0], "Pelmora")
        self.assertEqual(visible_windows("."), [], "no window went through XWayland")

        # Without a seat no surface can take the focus: what shows here is that the action is
        # taken without harm.
        call = self.notifications.wait_for_call(timeout=20)
        self.assertIsNotNone(call, app.output()[-2000:])
        self.notifications.invoke_action(call["id"], activation_token="clic-1")
        self.assertFalse(wait_until(lambda: not app.running(), timeout=3))

    def test_the_users_choice_of_wayland_is_honoured(self):
        self.env["GDK_BACKEND"] = "wayland"
        self.assert_runs_as_a_wayland_client()

    def test_a_session_without_xwayland(self):
        self.env.pop("DISPLAY")
        self.assert_runs_as_a_wayland_client()


if __name__ == "__main__":
    unittest.main(verbosity=2)

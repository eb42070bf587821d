"""New candidate messages reaching the user in the real application: the inbox checks that run
in the background every 20 seconds, the system notification or the in-page banner they lead to,
the launcher badge, and what happens when the user is signed out, or the service is down or
never answers.

The stand-in's inbox starts with three conversations waiting (Lucía 12, Carlos 15, Jorge 31);
Ana Torres (23) has been read. A check is seen in the stand-in's log as a request for the inbox
list; the first one only records what is there."""

import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_recorder import BadgeMonitor, NotificationServer  # noqa: E402
from harness import AppTestCase, OtherWindow, wait_until, xdotool  # noqa: E402

CHECK = r"/admin/conversations\?filter=todas"
# One check period, with room for a slow machine.
PERIOD = 30


class InboxTestCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.notifications = NotificationServer().start()
        self.addCleanup(self.notifications.stop)
        self.badges = BadgeMonitor().start()
        self.addCleanup(self.badges.stop)

    def start(self, landing=None, focused=False):
        if landing:
            self.stand_in.call("POST", "/state", {"landing": landing})
        other = OtherWindow()
        self.addCleanup(other.close)
        app = self.launch()
        main = self.main_window(app)
        # The window system gives a new window the keyboard; another program takes it back
        # unless the test wants the app in front.
        if focused:
            xdotool("windowfocus", "--sync", str(main))
        else:
            other.focus()
        self.assertTrue(self.wait_for_check(1, timeout=PERIOD), app.output())
        return app, main

    def checks(self):
        return [p for p in self.stand_in.paths() if p.startswith("/admin/conversations?filter=")]

    def wait_for_check(self, count, timeout=PERIOD):
        return wait_until(lambda: len(self.checks()) >= count, timeout=timeout)

    def counts(self):
        return [u["properties"].get("count") if u["properties"].get("count-visible") else 0
                for u in self.badges.updates()]

    def write(self, conv_id, text):
        return self.stand_in.call("POST", "/candidate/write", {"id": conv_id, "text": text})

    def reports(self, page):
        return [r for r in self.stand_in.call("GET", "/reports") if r.get("page") == page]


class InTheBackgroundTest(InboxTestCase):
    def test_a_new_message_gives_one_notification_and_the_badge_follows_the_service(self):
        app, _ = self.start()
        self.assertTrue(self.badges.wait_for(lambda u: u, timeout=10), app.output())
        self.assertEqual(self.counts(), [3])
        time.sleep(1)
        self.assertEqual(self.notifications.calls(), [], "the first check only records")

        self.write(23, "Ya envié los documentos que me pidieron.")
        call = self.notifications.wait_for_call(timeout=PERIOD)
        self.assertIsNotNone(call, app.output())
        self.assertEqual((call["summary"], call["body"]),
                         ("Nuevo mensaje de Ana Torres", "Ya envié los documentos que me pidieron."))
        self.assertTrue(self.badges.wait_for(lambda u: len(u) >= 2, timeout=10))
        self.assertEqual(self.counts()[-1], 4)

        # The next check finds nothing new: no second notice, the same count again.
        checks = len(self.checks())
        self.assertTrue(self.wait_for_check(checks + 1))
        time.sleep(1)
        self.assertEqual(len(self.notifications.calls()), 1)
        self.assertEqual(self.counts()[-1], 4)

        # Read at the service: the badge goes down with it.
        self.stand_in.call("POST", "/conversations/read", {"id": 23})
        self.assertTrue(self.badges.wait_for(lambda u: self.counts()[-1] == 3, timeout=PERIOD),
                        self.counts())


class InFrontTest(InboxTestCase):
    def test_with_the_app_in_front_the_banner_shows_instead(self):
        watched = "/test/bridge?" + urllib.parse.urlencode({"calls": "[]", "watch": 1})
        app, _ = self.start(landing=watched, focused=True)
        self.write(15, "¿Podemos vernos el jueves?")
        banner = wait_until(lambda: self.reports("banner"), timeout=PERIOD)
        self.assertTrue(banner, app.output())
        self.assertEqual((banner[0]["title"], banner[0]["body"]),
                         ("Nuevo mensaje de Carlos Méndez", "¿Podemos vernos el jueves?"))
        self.assertEqual(self.notifications.calls(), [])


class SignedOutTest(InboxTestCase):
    def test_after_sign_out_nothing_reaches_the_app_and_the_badge_keeps_its_value(self):
        app, _ = self.start()
        self.assertTrue(self.badges.wait_for(lambda u: u, timeout=10))
        self.stand_in.call("POST", "/state", {"signed_in": False})
        self.write(23, "Mensaje que nadie verá")
        updates = len(self.badges.updates())
        checks = len(self.checks())
        self.assertTrue(self.wait_for_check(checks + 1))
        # The check was sent to the login page and stopped there.
        self.assertTrue(wait_until(lambda: [p for p in self.stand_in.paths()
                                            if p.startswith("/login")], timeout=10))
        time.sleep(2)
        self.assertEqual(len(self.badges.updates()), updates, "no set_unread after sign-out")
        self.assertEqual(self.counts()[-1], 3)
        self.assertEqual(self.notifications.calls(), [])
        self.assertTrue(app.running())


class ServiceDownTest(InboxTestCase):
    def test_checks_fail_quietly_while_the_service_is_down_and_resume_after(self):
        app, _ = self.start()
        self.assertTrue(self.badges.wait_for(lambda u: u, timeout=10))
        self.stand_in.call("POST", "/state", {"mode": "down"})
        updates = len(self.badges.updates())
        time.sleep(PERIOD)
        self.assertTrue(app.running(), app.output())
        self.assertEqual(len(self.badges.updates()), updates)
        self.assertEqual(self.notifications.calls(), [])

        self.stand_in.call("POST", "/state", {"mode": "up"})
        self.write(23, "¿Siguen ahí?")
        call = self.notifications.wait_for_call(timeout=PERIOD + 5)
        self.assertIsNotNone(call, app.output())
        self.assertEqual(call["summary"], "Nuevo mensaje de Ana Torres")
        # The badge and the notification travel on separate connections: either may come first.
        self.assertTrue(self.badges.wait_for(lambda u: self.counts()[-1] == 4, timeout=10),
                        self.counts())


class UnansweredTest(InboxTestCase):
    def test_a_check_the_service_never_answers_does_not_stop_the_later_ones(self):
        app, _ = self.start()
        self.assertTrue(self.badges.wait_for(lambda u: u, timeout=10))
        # The service takes every request from now on and never answers (for two minutes, when
        # the stand-in lets go of them unanswered).
        self.stand_in.call("POST", "/state", {"mode": "hang"})
        updates = len(self.badges.updates())
        checks = len(self.checks())
        self.assertTrue(self.wait_for_check(checks + 1), app.output())
        # A check that waited for its answer until the stand-in let go would hold back every
        # check due meanwhile; one that gives up in time leaves the next tick its check.
        self.assertTrue(self.wait_for_check(checks + 2, timeout=75),
                        "no check after the unanswered one")
        self.assertEqual(self.stand_in.call("GET", "/state")["mode"], "hang")
        self.assertEqual(len(self.badges.updates()), updates)
        self.assertEqual(self.notifications.calls(), [])

        # Answered again, the checks work as before.
        self.stand_in.call("POST", "/state", {"mode": "up"})
        self.write(23, "¿Siguen ahí?")
        call = self.notifications.wait_for_call(timeout=PERIOD + 20)
        self.assertIsNotNone(call, app.output())
        self.assertEqual(call["summary"], "Nuevo mensaje de Ana Torres")
        self.assertTrue(app.running(), app.output())


if __name__ == "__main__":
    unittest.main(verbosity=2)

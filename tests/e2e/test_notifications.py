"""New-message notifications sent the way the notification server of the moment reads them: a
candidate's text escaped exactly for a server that reads markup in the body, whether that server
was there at start, took the name over from another, came after another left, or appeared only
after the application started; and notifications asked for before the server has answered sent
once it has, in order.

The server is the recorder of dbus_recorder.py; the app is made to notify by a candidate writing
while another program has the keyboard (seen at the next inbox check), or by a service page's own
call."""

import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbus_recorder import BadgeMonitor, NotificationServer  # noqa: E402
from harness import AppTestCase, OtherWindow, wait_until, xdotool  # noqa: E402

# One inbox check period, with room for a slow machine.
PERIOD = 40

MARKUP = ("body", "body-markup")
PLAIN = ("body",)

# How a server comes to hold the name.
AT_START = "at start"  # before the app is launched
TAKES_OVER = "takes over"  # from the previous server, which lets it
AFTER_LEAVING = "after leaving"  # the previous server releases the name first
LATER = "later"  # the first server of all, after the app started

# Conversations that start read: a candidate writing to one is a new message, and its contact
# names the notification.
WRITERS = [(23, "Ana Torres"), (42, "Mariana López"), (57, "Diego Herrera")]


def as_received(text, capabilities):
    """What a server with these capabilities must get for a text to show exactly as typed."""
    if "body-markup" not in capabilities:
        return text
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def focused_window():
    found = xdotool("getwindowfocus", "-f")
    return int(found) if found else None


class NotificationServerTestCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.badges = BadgeMonitor().start()
        self.addCleanup(self.badges.stop)
        # Something else has the keyboard, so messages become system notifications.
        self.other = OtherWindow()
        self.addCleanup(self.other.close)
        self.other.focus()

    def server(self, capabilities, **options):
        server = NotificationServer(capabilities=capabilities, **options).start()
        self.addCleanup(server.stop)
        return server

    def launch_in_background(self):
        app = self.launch()
        main = self.main_window(app)
        # The window system gives a new window the keyboard; the other program takes it back.
        self.other.focus()
        self.assertTrue(wait_until(lambda: focused_window() == self.other.id, timeout=10),
                        focused_window())
        return app, main

    def write(self, conv_id, text):
        return self.stand_in.call("POST", "/candidate/write", {"id": conv_id, "text": text})


class ServerChangeTest(NotificationServerTestCase):
    """Each server in turn gets a candidate's text the way it reads bodies."""

    def assert_each_server_gets_text_as_it_reads_it(self, servers):
        """servers: (capabilities, how it comes to hold the name), in the order they come."""
        running = []
        if servers[0][1] == AT_START:
            capabilities, _ = servers[0]
            running.append(self.server(capabilities, replaceable=True))
        app, _ = self.launch_in_background()
        # The first check only records what is there; a message written after it has been
        # reported is new to the next one.
        self.assertTrue(self.badges.wait_for(lambda u: u, timeout=PERIOD), app.output())

        for step, ((capabilities, arrival), (conv_id, name)) in enumerate(zip(servers, WRITERS)):
            with self.subTest(step=step, capabilities=capabilities, arrival=arrival):
                if arrival == TAKES_OVER:
                    running.append(self.server(capabilities, replace=True, replaceable=True))
                    self.assertTrue(running[-2].wait_until_replaced())
                elif arrival == AFTER_LEAVING:
                    running[-1].stop()
                    running.append(self.server(capabilities, replaceable=True))
                elif arrival == LATER:
                    running.append(self.server(capabilities, replaceable=True))
                server = running[-1]
                # A server that came after the start is asked, as the first one was.
                self.assertTrue(server.wait_for_capability_request(timeout=10), app.output())

                text = f"<b>Hola</b> & adiós ({name})"
                self.write(conv_id, text)
                call = server.wait_for_call(timeout=PERIOD)
                self.assertIsNotNone(call, app.output())
                self.assertEqual((call["summary"], call["body"]),
                                 ("Nuevo mensaje de " + name, as_received(text, capabilities)))
                self.assertEqual(len(server.calls()), 1)
                # Each earlier server kept the one message of its own turn.
                self.assertEqual([len(s.calls()) for s in running[:-1]], [1] * (len(running) - 1))

    def test_a_server_that_reads_markup_takes_over_from_one_that_does_not(self):
        self.assert_each_server_gets_text_as_it_reads_it([(PLAIN, AT_START), (MARKUP, TAKES_OVER)])

    def test_a_server_that_does_not_read_markup_follows_one_that_does(self):
        self.assert_each_server_gets_text_as_it_reads_it(
            [(MARKUP, AT_START), (PLAIN, AFTER_LEAVING)])

    def test_a_server_that_appears_after_the_start_and_one_that_takes_over_from_it(self):
        self.assert_each_server_gets_text_as_it_reads_it([(PLAIN, LATER), (MARKUP, TAKES_OVER)])


class WaitingForTheAnswerTest(NotificationServerTestCase):
    """Notifications asked for while the server of the moment has not yet said how it reads
    bodies wait for an answer, and go out in order once there is one."""

    MESSAGES = [(12, "Lucía", "<b>Hola</b> & adiós"), (15, "Carlos", "<i>¿jueves?</i> & más")]

    def notify_while_unanswered(self, capabilities, **options):
        """A server that keeps the app waiting for its capabilities appears, and then a service
        page asks for MESSAGES to be announced; returns that server once both commands have
        run."""
        calls = [["notify_message", {"id": i, "name": name, "text": text}]
                 for i, name, text in self.MESSAGES]
        # The service is down until the app is in the background and the server has been
        # asked, so the page that notifies loads only then.
        self.stand_in.call("POST", "/state", {
            "mode": "down",
            "landing": "/test/bridge?" + urllib.parse.urlencode({"calls": json.dumps(calls)})})
        self.app, _ = self.launch_in_background()
        server = self.server(capabilities, hold_capabilities=True, **options)
        self.assertTrue(server.wait_for_capability_request(timeout=10), self.app.output())

        self.stand_in.call("POST", "/state", {"mode": "up"})
        reports = wait_until(lambda: len(self.reports()) >= 2 and self.reports(), timeout=PERIOD)
        self.assertEqual([r.get("outcome") for r in reports or []], ["resolved", "resolved"],
                         self.app.output())
        self.assertEqual(server.calls(), [], "nothing goes out before the answer")
        return server

    def assert_announced_in_order(self, server, capabilities):
        self.assertTrue(server.wait_for(lambda c: len(c) >= 2, timeout=10), self.app.output())
        self.assertEqual([(c["summary"], c["body"]) for c in server.calls()],
                         [("Nuevo mensaje de " + name, as_received(text, capabilities))
                          for _, name, text in self.MESSAGES])

    def test_they_go_out_once_the_server_answers(self):
        server = self.notify_while_unanswered(PLAIN)
        server.answer_capabilities()
        self.assert_announced_in_order(server, PLAIN)

    def test_they_go_to_a_server_that_takes_over_the_way_it_reads_them(self):
        silent = self.notify_while_unanswered(MARKUP, replaceable=True)
        server = self.server(PLAIN, replace=True)
        self.assertTrue(silent.wait_until_replaced())
        self.assert_announced_in_order(server, PLAIN)
        self.assertEqual(silent.calls(), [])

    def reports(self):
        return [r for r in self.stand_in.call("GET", "/reports") if r.get("page") == "bridge"]


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""Hostile texts of candidates and of the service, as the desktop receives them from the real
application: the system notification's summary and body as the notification server gets them
on the session bus, and window titles as the X server holds them (_NET_WM_NAME). Markup,
entities, direction controls, 100,000 characters, empty texts, NUL and lone surrogates each
arrive as the plain text they are, in whole characters and as well-formed UTF-8, and nothing
in the application's output tells of a text that GTK or D-Bus refused.

The texts come from the table of the stand-in's hostile test page (HOSTILE_TEXTS), which calls
the app's commands with them; the conversation pages' titles come from contact names given to
the stand-in."""

import json
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "stand-in"))
from dbus_recorder import NotificationServer  # noqa: E402
from harness import (AppTestCase, OtherWindow, visible_windows, wait_until,  # noqa: E402
                     xdotool)
from test_page_scripts import hostile_text  # noqa: E402
from Xlib import display  # noqa: E402

EMPTY_TEXT_BODY = "Te escribió en WhatsApp"
NAME_LIMIT = 80
TEXT_LIMIT = 240
# What GTK and GLib print when they are handed text they cannot take.
REFUSED_TEXT = re.compile(r"CRITICAL|Invalid UTF-8|g_utf8_validate|g_variant_new")


def hostile_page(calls, **options):
    query = {"calls": json.dumps(calls)}
    query.update({k: str(v) for k, v in options.items()})
    return "/test/hostile?" + urllib.parse.urlencode(query)


def shown(text, limit):
    """A text as every path shows it: a NUL and each lone surrogate as U+FFFD, and its first
    characters up to the limit (whole characters: Python counts them as the app does)."""
    return "".join("\ufffd" if ch == "\0" or "\ud800" <= ch <= "\udfff" else ch
                   for ch in text)[:limit]


def as_markup(text):
    """A body escaped for a server that reads markup, as the app escapes it."""
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace("'", "&#39;").replace('"', "&quot;"))


def x_title(window_id):
    """The window's _NET_WM_NAME as the X server holds it, read as UTF-8 (strictly: anything
    else raises); None when it has none."""
    d = display.Display()
    try:
        window = d.create_resource_object("window", window_id)
        prop = window.get_full_property(d.intern_atom("_NET_WM_NAME"),
                                        d.intern_atom("UTF8_STRING"))
    finally:
        d.close()
    return None if prop is None else bytes(prop.value).decode("utf-8")


class HostileTestCase(AppTestCase):
    def setUp(self):
        super().setUp()
        self.notifications = NotificationServer(capabilities=("body", "body-markup")).start()
        self.addCleanup(self.notifications.stop)
        # Another program has the keyboard: messages become system notifications.
        self.other = OtherWindow()
        self.addCleanup(self.other.close)
        self.other.focus()

    def start(self, landing):
        self.stand_in.call("POST", "/state", {"landing": landing})
        app = self.launch()
        main = self.main_window(app)
        self.other.focus()
        return app, main

    def reports(self):
        return [r for r in self.stand_in.call("GET", "/reports") if r.get("page") == "bridge"]

    def assert_nothing_refused(self, app):
        refused = [line for line in app.output().splitlines() if REFUSED_TEXT.search(line)]
        self.assertEqual(refused, [], "texts that GTK or GLib refused")


class NotificationTest(HostileTestCase):
    # (name, text) of the table: each pair one message from the background.
    MESSAGES = [("marcado", "marcado"), ("entidades", "entidades"), ("bidi", "bidi"),
                ("vacio", "vacio"), ("nul", "nul"), ("surrogados", "surrogados"),
                ("largo", "largo-texto")]

    def test_each_text_reaches_the_notification_server_as_the_plain_text_it_is(self):
        calls = [["notify_message", {"id": 31 + i, "name": "hostil:" + name,
                                     "text": "hostil:" + text}]
                 for i, (name, text) in enumerate(self.MESSAGES)]
        app, _ = self.start(hostile_page(calls))
        got = self.notifications.wait_for(lambda c: len(c) >= len(calls), timeout=30)
        self.assertTrue(got, app.output())
        reports = wait_until(lambda: len(self.reports()) >= len(calls) and self.reports())
        self.assertEqual([r["outcome"] for r in reports], ["resolved"] * len(calls))

        received = self.notifications.calls()
        self.assertEqual(len(received), len(calls))
        for call, (name, text) in zip(received, self.MESSAGES):
            with self.subTest(name=name, text=text):
                body = shown(hostile_text(text), TEXT_LIMIT)
                # Compared whole, and told briefly: a 100,000-character text would drown the
                # message.
                summary = "Nuevo mensaje de " + shown(hostile_text(name), NAME_LIMIT)
                self.assertTrue(call["summary"] == summary, ascii(call["summary"][:100]))
                expected = as_markup(body) if body else EMPTY_TEXT_BODY
                self.assertTrue(call["body"] == expected, ascii(call["body"][:100]))
        self.assert_nothing_refused(app)


class TitleTest(HostileTestCase):
    # Contact names as the service writes them, and the conversation page's title (its name and
    # " · Conversación") as the desktop must get it.
    LONG = "a" + "\U0001F600" * 20000
    NAMES = {
        301: ('<img src=x onerror="window.__ran = 1"><b>Ana</b>',
              '<img src=x onerror="window.__ran = 1"><b>Ana</b> · Conversación'),
        302: ("&amp; &lt;Ana&gt;", "&amp; &lt;Ana&gt; · Conversación"),
        303: ("\u202eAna \u2067Ruiz", "\u202eAna \u2067Ruiz · Conversación"),
        # The page carries the NUL as it is; the parser reads it as U+FFFD.
        304: ("Ana\x00Ruiz", "Ana\ufffdRuiz · Conversación"),
        # The engine keeps the first 1000 UTF-16 units of a title, and the half character its
        # cut leaves goes: "a" and 499 whole characters of two units.
        305: (LONG, "a" + "\U0001F600" * 499),
    }

    def test_conversation_windows_carry_their_pages_titles_whole_and_the_main_window_its_own(
            self):
        self.stand_in.call("POST", "/conversations", {"conversations": [
            {"id": conv_id, "name": name, "text": "hola", "time": "10:00", "unread": False}
            for conv_id, (name, _) in self.NAMES.items()]})
        calls = [["open_conversation", {"id": conv_id, "title": None}]
                 for conv_id in self.NAMES]
        # The main window's page gives itself a hostile title too; the window keeps its own.
        app, main = self.start(hostile_page(calls, title="bidi"))

        def titles():
            return sorted(x_title(w) or "" for w in visible_windows(".") if w != main)

        expected = sorted(title for _, title in self.NAMES.values())
        # Told by their starts and ends: a title of 1000 characters would drown the message.
        self.assertTrue(wait_until(lambda: titles() == expected, timeout=30),
                        [ascii(t[:40] + "…" + t[-20:]) for t in titles()])
        self.assertEqual(x_title(main), "Pelmora")
        self.assertEqual(xdotool("getwindowname", str(main)), "Pelmora")
        self.assert_nothing_refused(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)

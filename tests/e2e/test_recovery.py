"""A window whose web process ends, in the real application: the main window's page comes back
by itself, in a new process where the page bridge works again. The process is killed from
outside with a signal, as a crash or the system's out-of-memory killer would end it.
Conversation windows run in the main window's process: they cost no process of their own, and
come back with it."""

import json
import os
import signal
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (AppTestCase, close_window, visible_windows, wait_until,  # noqa: E402
                     web_processes, xdotool)

BRIDGE_PAGE = "/test/bridge?" + urllib.parse.urlencode(
    {"calls": json.dumps([["set_unread", {"count": 7}]])})


class RecoveryTest(AppTestCase):
    def bridge_outcomes(self):
        return [r.get("outcome") for r in self.stand_in.call("GET", "/reports")
                if r.get("page") == "bridge"]

    def page_loads(self):
        return len([p for p in self.stand_in.paths() if p.startswith("/test/bridge?")])

    def test_the_main_windows_page_comes_back_with_its_bridge_after_its_process_is_killed(self):
        self.stand_in.call("POST", "/state", {"landing": BRIDGE_PAGE})
        app = self.launch()
        self.main_window(app)
        self.assertTrue(wait_until(lambda: self.bridge_outcomes(), timeout=20), app.output())
        self.assertEqual(self.bridge_outcomes(), ["resolved"])
        self.assertEqual(self.page_loads(), 1)

        killed = wait_until(lambda: web_processes(app.proc.pid))
        self.assertTrue(killed, "no web process under the application")
        for pid in killed:
            os.kill(pid, signal.SIGKILL)

        self.assertTrue(wait_until(lambda: len(self.bridge_outcomes()) >= 2, timeout=30),
                        app.output())
        self.assertEqual(self.bridge_outcomes(), ["resolved", "resolved"])
        self.assertEqual(self.page_loads(), 2)
        self.assertTrue(app.running(), app.output())
        self.assertEqual(len(visible_windows("^Pelmora$")), 1)
        self.assertTrue(set(web_processes(app.proc.pid)).isdisjoint(killed))

    def test_conversation_windows_run_in_the_main_windows_process(self):
        """Opening and closing one starts and ends no process; after the process is killed, the
        main window's page, come back, opens the next one in its new process."""
        self.stand_in.call("POST", "/state", {"landing": "/test/bridge?" + urllib.parse.urlencode(
            {"calls": json.dumps([["open_conversation", {"id": 42, "title": "x"}]])})})
        app = self.launch()
        main = self.main_window(app)

        def conversation_window():
            found = wait_until(lambda: [w for w in visible_windows(".") if w != main],
                               timeout=20)
            self.assertTrue(found, app.output())
            window = found[0]
            self.assertTrue(wait_until(lambda: xdotool("getwindowname", str(window)) ==
                                       "Mariana López · Conversación"), app.output())
            return window

        conversation = conversation_window()
        self.assertEqual(self.bridge_outcomes(), ["resolved"])
        shared = web_processes(app.proc.pid)
        self.assertEqual(len(shared), 1, shared)
        close_window(conversation)
        self.assertTrue(wait_until(lambda: conversation not in visible_windows(".")))
        self.assertFalse(wait_until(lambda: web_processes(app.proc.pid) != shared, timeout=3),
                         web_processes(app.proc.pid))

        for pid in shared:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_until(lambda: len(self.bridge_outcomes()) >= 2, timeout=30),
                        app.output())
        self.assertEqual(self.bridge_outcomes(), ["resolved", "resolved"])
        conversation_window()
        again = web_processes(app.proc.pid)
        self.assertEqual(len(again), 1, again)
        self.assertTrue(set(again).isdisjoint(shared))
        self.assertTrue(app.running(), app.output())

if __name__ == "__main__":
    unittest.main()

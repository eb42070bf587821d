"""A window whose web process ends, in the real application: the main window's page comes back
by itself, in a new process where the page bridge works again. The process is killed from
outside with a signal, as a crash or the system's out-of-memory killer would end it.
Each window runs its pages in a process of its own."""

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


def settled_web_processes(parent):
    """The page processes once none is being launched: the same set twice in a row, a second
    apart, each up for a second. The engine aborts the whole application when a page process
    ends before it has told the application who it is, which no application can answer, so a
    test ends only processes that are running."""
    seen = []

    def settled():
        now = sorted(web_processes(parent))
        stable = bool(now) and now == seen and all(_age(pid) >= 1.0 for pid in now)
        seen[:] = now
        return stable

    return seen if wait_until(settled, timeout=30, step=1.0) else []


def _age(pid):
    """Seconds since the process started; 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/uptime") as f:
            uptime = float(f.read().split()[0])
    except OSError:
        return 0.0
    return uptime - int(fields[19]) / os.sysconf("SC_CLK_TCK")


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

        killed = settled_web_processes(app.proc.pid)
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

    def test_a_conversation_window_runs_in_a_process_of_its_own(self):
        """Opening one adds a process and closing it ends that process, while the main window
        keeps its page: a page that ends its process takes no other window's page with it."""
        self.stand_in.call("POST", "/state", {"landing": "/test/bridge?" + urllib.parse.urlencode(
            {"calls": json.dumps([["open_conversation", {"id": 42, "title": "x"}]])})})
        app = self.launch()
        main = self.main_window(app)
        found = wait_until(lambda: [w for w in visible_windows(".") if w != main], timeout=20)
        self.assertTrue(found, app.output())
        conversation = found[0]
        self.assertTrue(wait_until(lambda: xdotool("getwindowname", str(conversation)) ==
                                   "Mariana López · Conversación"), app.output())
        self.assertEqual(self.bridge_outcomes(), ["resolved"])
        with_conversation = set(web_processes(app.proc.pid))
        self.assertGreaterEqual(len(with_conversation), 2, with_conversation)

        close_window(conversation)
        self.assertTrue(wait_until(lambda: conversation not in visible_windows(".")))
        self.assertTrue(wait_until(
            lambda: not with_conversation <= set(web_processes(app.proc.pid)), timeout=15),
            "closing the conversation window ended no process")
        self.assertFalse(set(web_processes(app.proc.pid)) - with_conversation)
        # The main window never reloaded.
        self.assertEqual(self.bridge_outcomes(), ["resolved"])
        self.assertEqual(self.page_loads(), 1)
        self.assertTrue(app.running(), app.output())


if __name__ == "__main__":
    unittest.main()

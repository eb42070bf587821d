"""A window whose web process ends, in the real application: the main window's page comes back
by itself, in a new process where the page bridge works again. The process is killed from
outside with a signal, as a crash or the system's out-of-memory killer would end it."""

import json
import os
import signal
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import AppTestCase, visible_windows, wait_until  # noqa: E402

BRIDGE_PAGE = "/test/bridge?" + urllib.parse.urlencode(
    {"calls": json.dumps([["set_unread", {"count": 7}]])})


def web_processes(parent):
    """The engine's web processes that the application started: its children of that name."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # gone meanwhile
        # The name stands in parentheses and may hold anything; the fields after it do not.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent_pid = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent_pid == parent and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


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


if __name__ == "__main__":
    unittest.main()

"""Side-by-side benchmark: this application, the bare engine's MiniBrowser and Chromium in app
mode, each launched fresh with an empty profile on the same stand-in page and window size,
interleaved run by run after a warm-up round. Run inside tests/sandbox.sh --trust-all-hosts (see
tools/bench/peers.sh). Prints one table of medians and the ratios of the app to each peer;
asserts nothing.

Measured per launch: time to the page's request at the stand-in, time to a mapped window, from
there to the first frame that shows something (tools/bench/first_frame.py), CPU time of the whole
process tree until the page has settled, and the PSS of the tree then. Then, once per program, the
CPU it uses while it sits on the page (inbox checks running); for the app alone, the PSS each
conversation window adds; and one inbox check over 1,000 rows in the page."""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BIN, StandIn, visible_windows, wait_until  # noqa: E402
from first_frame import FrameWatch  # noqa: E402
from proctree import CpuWatch, pss_kib  # noqa: E402

WIDTH, HEIGHT = 1360, 880
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CHROMIUM = "/usr/bin/chromium"
PROGRAMS = ["app", "minibrowser", "chromium"]
WINDOW_COUNTS = [1, 3, 6]


def settle(cpu, quiet=0.02, window=1.0, limit=60.0):
    """Waits until the tree that `cpu` (a CpuWatch) follows uses under `quiet` of a core over
    `window` seconds; returns its CPU seconds then."""
    deadline = time.monotonic() + limit
    last = cpu.seconds()
    while time.monotonic() < deadline:
        time.sleep(window)
        now = cpu.seconds()
        if now - last < quiet * window:
            return now
        last = now
    return cpu.seconds()


APP_ENV = {}  # --app-env: extra environment for the app alone, for trying a setting


def command(program, url, profile):
    folders = {"XDG_CONFIG_HOME": profile + "/c", "XDG_DATA_HOME": profile + "/d",
               "XDG_CACHE_HOME": profile + "/x"}
    if program == "app":
        return [BIN], dict(folders, **APP_ENV)
    if program == "minibrowser":
        return [MINIBROWSER, f"--geometry={WIDTH}x{HEIGHT}", url], folders
    return [CHROMIUM, f"--app={url}", f"--window-size={WIDTH},{HEIGHT}",
            f"--user-data-dir={profile}", "--no-first-run", "--no-sandbox",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-quic", "--ignore-certificate-errors", "--password-store=basic"], {}


class Launch:
    """One program started fresh on `url` with an empty profile; stopped on leaving."""

    def __init__(self, stand_in, program, url):
        self.stand_in, self.program, self.url = stand_in, program, url

    def __enter__(self):
        self.stand_in.call("POST", "/log/clear", {})
        self.profile = tempfile.mkdtemp()
        argv, extra = command(self.program, self.url, self.profile)
        env = dict(os.environ)
        # Measure what users get: the sandbox turns the engine's compositing off for the tests.
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        env.update(extra)
        self.before = set(visible_windows("."))
        self.started = time.time()
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.cpu = CpuWatch(self.proc.pid)
        return self

    def new_windows(self):
        return set(visible_windows(".")) - self.before

    def __exit__(self, *_):
        self.cpu.stop()
        os.killpg(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        wait_until(lambda: not self.new_windows(), timeout=10)
        shutil.rmtree(self.profile, ignore_errors=True)


def one_launch(stand_in, program, url, path):
    # MiniBrowser keeps its own 1024x768 whatever it is asked for; each program's main window is
    # the first that large, which none of their small helper windows are.
    watch = FrameWatch(1000, 700)
    with Launch(stand_in, program, url) as launch:
        asked = wait_until(lambda: [e for e in stand_in.call("GET", "/log")
                                    if e["path"].split("?")[0] == path], timeout=30, step=0.02)
        request = asked[0]["time"] - launch.started if asked else float("nan")
        mapped_at, painted_at = watch.result()
        cpu = settle(launch.cpu)
        memory = pss_kib(launch.proc.pid) / 1024
        nan = float("nan")
        return {"request": request,
                "mapped": mapped_at - launch.started if mapped_at else nan,
                "painted": painted_at - mapped_at if mapped_at and painted_at else nan,
                "cpu": cpu, "pss": memory}


def idle_share(stand_in, program, url, seconds):
    """Share of one core the tree uses over `seconds` once the page has settled."""
    with Launch(stand_in, program, url) as launch:
        wait_until(launch.new_windows, timeout=30)
        settle(launch.cpu)
        before = launch.cpu.seconds()
        time.sleep(seconds)
        return (launch.cpu.seconds() - before) / seconds


def app_with_windows(stand_in, count):
    """PSS of the app once its main window has opened `count` conversation windows, and the
    seconds from the stand-in's first request for the main window's page (whose script then
    asks for the windows at once) to its first request for a conversation's page: an upper
    bound of the time from the command to that page's request."""
    calls = [["open_conversation", {"id": 100 + n, "title": f"Candidato {n}"}]
             for n in range(count)] or [["set_unread", {"count": 0}]]
    stand_in.call("POST", "/state", {"landing": "/test/bridge?" + urllib.parse.urlencode(
        {"calls": json.dumps(calls)})})
    with Launch(stand_in, "app", "") as launch:
        wait_until(lambda: len(launch.new_windows()) > count, timeout=60)
        settle(launch.cpu)
        times = {}
        for entry in stand_in.call("GET", "/log"):
            for kind, prefix in (("main", "/test/bridge"), ("conversation", "/admin/conversations/")):
                if entry["path"].startswith(prefix):
                    times.setdefault(kind, entry["time"])
        opened = (times["conversation"] - times["main"]
                  if len(times) == 2 else float("nan"))
        return pss_kib(launch.proc.pid) / 1024, opened


def inbox_check_ms(rows):
    """Median milliseconds of one check in the page, from the inbox check benchmark."""
    bench = os.environ.get("PELMORA_POLL_BENCH", "")
    if not os.access(bench, os.X_OK):
        return float("nan")
    out = subprocess.run([bench, "--gtest_brief=1"], env=dict(os.environ,
                         PELMORA_BENCH_SIZES=str(rows)), capture_output=True, text=True).stdout
    line = re.search(rf"^\s*{rows}\s+([\d.]+)", out, re.M)
    return float(line.group(1)) if line else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rows", type=int, default=500,
                        help="serve an inbox of this many rows as the measured page (0: /admin)")
    parser.add_argument("--idle", type=float, default=60,
                        help="seconds of idle CPU measured per program (0 skips it)")
    parser.add_argument("--windows", type=int, default=2,
                        help="launches per number of conversation windows (0 skips it)")
    parser.add_argument("--app-env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the app alone (may be repeated)")
    args = parser.parse_args()
    APP_ENV.update(item.split("=", 1) for item in args.app_env)

    stand_in = StandIn()
    stand_in.reset()
    # Sitting idle on the service's inbox as the stand-in serves it, checks running.
    idle = {p: idle_share(stand_in, p, "https://localhost/admin", args.idle) * 100
            if args.idle else float("nan") for p in PROGRAMS}
    per_window = {}
    opened = float("nan")
    if args.windows:
        base = statistics.median(app_with_windows(stand_in, 0)[0] for _ in range(args.windows))
        for count in WINDOW_COUNTS:
            runs = [app_with_windows(stand_in, count) for _ in range(args.windows)]
            per_window[count] = (statistics.median(r[0] for r in runs) - base) / count
            if count == 1:
                opened = statistics.median(r[1] for r in runs)
    stand_in.reset()

    path = "/admin"
    if args.rows:
        rows = [{"id": i + 1, "name": f"Candidato {i + 1}", "text": f"Mensaje número {i + 1}",
                 "time": "10:00", "unread": i % 3 == 0} for i in range(args.rows)]
        stand_in.call("POST", "/conversations", {"conversations": rows})
        path = "/admin/conversations"
    stand_in.call("POST", "/state", {"landing": path})
    url = "https://localhost" + path

    results = {p: [] for p in PROGRAMS}
    for run in range(args.runs + 1):  # the first round only warms up
        for program in PROGRAMS:
            measured = one_launch(stand_in, program, url, path)
            if run:
                results[program].append(measured)
    median = {p: {k: statistics.median(r[k] for r in results[p]) for k in results[p][0]}
              for p in PROGRAMS}
    for program in PROGRAMS:
        median[program]["idle"] = idle[program]
    check = inbox_check_ms(1000)

    page = path + (f" with {args.rows} rows" if args.rows else "")
    print(f"{args.runs} runs on {page}; {os.cpu_count()} cores; {os.uname().release}")
    print(f"{'measure':40} {'app':>9} {'webkit':>9} {'chromium':>9} {'/webkit':>8} {'/chrom':>8}")
    for name, key, factor in [("launch to the page's request (ms)", "request", 1000),
                              ("launch to window mapped (ms)", "mapped", 1000),
                              ("window mapped to first frame shown (ms)", "painted", 1000),
                              ("CPU to load and settle (s)", "cpu", 1),
                              ("PSS of the process tree (MiB)", "pss", 1),
                              (f"idle CPU on /admin, {args.idle:g} s (% of a core)", "idle", 1)]:
        a, w, c = (median[p][key] * factor for p in PROGRAMS)
        print(f"{name:40} {a:9.2f} {w:9.2f} {c:9.2f} {a / w if w else float('nan'):8.2f} "
              f"{a / c if c else float('nan'):8.2f}")
    for count, pss in per_window.items():
        print(f"{f'PSS per conversation window, {count} open (MiB)':40} {pss:9.2f}")
    print(f"{'main page to a conversation page (ms)':40} {opened * 1000:9.2f}")
    print(f"{'one inbox check over 1,000 rows (ms)':40} {check:9.2f}")
    print(json.dumps({"median": median, "per_window": per_window, "opened_s": opened,
                      "check_ms": check}))


if __name__ == "__main__":
    main()

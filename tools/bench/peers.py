"""Side-by-side benchmark: this application, the bare engine's MiniBrowser and Chromium in app
mode, each launched fresh with an empty profile on the same stand-in page and window size,
interleaved run by run. Run inside tests/sandbox.sh --trust-all-hosts (see tools/bench/peers.sh).
Prints one table of medians and the ratios of the app to each peer; asserts nothing.

Measured per launch: time to the page's request at the stand-in, time to a mapped window, CPU
time of the whole process tree until the page has settled, and the PSS of the tree then."""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BIN, StandIn, visible_windows, wait_until  # noqa: E402
from proctree import cpu_seconds, pss_kib  # noqa: E402

WIDTH, HEIGHT = 1360, 880
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
CHROMIUM = "/usr/bin/chromium"


def settle(root, quiet=0.02, window=1.0, limit=60.0):
    """Waits until the tree uses under `quiet` of a core over `window` seconds."""
    deadline = time.monotonic() + limit
    last = cpu_seconds(root)
    while time.monotonic() < deadline:
        time.sleep(window)
        now = cpu_seconds(root)
        if now - last < quiet * window:
            return now
        last = now
    return cpu_seconds(root)


def command(program, url, profile):
    if program == "app":
        return [BIN], {"XDG_CONFIG_HOME": profile + "/c", "XDG_DATA_HOME": profile + "/d",
                       "XDG_CACHE_HOME": profile + "/x"}
    if program == "minibrowser":
        return [MINIBROWSER, f"--geometry={WIDTH}x{HEIGHT}", url], {
            "XDG_CONFIG_HOME": profile + "/c", "XDG_DATA_HOME": profile + "/d",
            "XDG_CACHE_HOME": profile + "/x"}
    return [CHROMIUM, f"--app={url}", f"--window-size={WIDTH},{HEIGHT}",
            f"--user-data-dir={profile}", "--no-first-run", "--no-sandbox",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-quic", "--ignore-certificate-errors", "--password-store=basic"], {}


def one_launch(stand_in, program, url, path):
    stand_in.call("POST", "/log/clear", {})
    profile = tempfile.mkdtemp()
    argv, extra = command(program, url, profile)
    env = dict(os.environ, **extra)
    # Measure what users get: the sandbox turns the engine's compositing off for the tests.
    env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    before = set(visible_windows("."))
    started = time.time()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        mapped = wait_until(lambda: set(visible_windows(".")) - before, timeout=30, step=0.01)
        mapped_at = time.time()
        asked = wait_until(lambda: [e for e in stand_in.call("GET", "/log")
                                    if e["path"].split("?")[0] == path], timeout=30, step=0.02)
        request = asked[0]["time"] - started if asked else float("nan")
        cpu = settle(proc.pid)
        memory = pss_kib(proc.pid) / 1024
        return {"request": request, "mapped": (mapped_at - started) if mapped else float("nan"),
                "cpu": cpu, "pss": memory}
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        wait_until(lambda: not (set(visible_windows(".")) - before), timeout=10)
        shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rows", type=int, default=0,
                        help="serve an inbox of this many rows as the measured page")
    args = parser.parse_args()

    stand_in = StandIn()
    stand_in.reset()
    path = "/admin"
    if args.rows:
        rows = [{"id": i + 1, "name": f"Candidato {i + 1}", "text": f"Mensaje número {i + 1}",
                 "time": "10:00", "unread": i % 3 == 0} for i in range(args.rows)]
        stand_in.call("POST", "/conversations", {"conversations": rows})
        path = "/admin/conversations"
        stand_in.call("POST", "/state", {"landing": path})
    url = "https://localhost" + path

    programs = ["app", "minibrowser", "chromium"]
    results = {p: [] for p in programs}
    for run in range(args.runs + 1):  # the first round only warms up
        for program in programs:
            measured = one_launch(stand_in, program, url, path)
            if run:
                results[program].append(measured)

    measures = [("launch to the page's request (ms)", "request", 1000),
                ("launch to window mapped (ms)", "mapped", 1000),
                ("CPU to load and settle (s)", "cpu", 1),
                ("PSS of the process tree (MiB)", "pss", 1)]
    median = {p: {k: statistics.median(r[k] for r in results[p]) * f for _, k, f in measures}
              for p in programs}
    print(f"{args.runs} runs, page {path}" + (f" with {args.rows} rows" if args.rows else ""))
    print(f"{'measure':36} {'app':>9} {'webkit':>9} {'chromium':>9} {'/webkit':>8} {'/chrom':>8}")
    for name, key, _ in measures:
        a, w, c = (median[p][key] for p in programs)
        print(f"{name:36} {a:9.2f} {w:9.2f} {c:9.2f} {a / w:8.2f} {a / c:8.2f}")
    print(json.dumps(median))


if __name__ == "__main__":
    main()

"""Start-up benchmark: how long until the start page probes the service, until the admin area
is asked for, how long a second launch takes to hand over, and the memory of the running app.
Run inside tests/sandbox.sh (see tools/bench/run.sh). Prints a table; asserts nothing."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BIN, AppProcess, StandIn, visible_windows, wait_until  # noqa: E402
from proctree import pss_kib  # noqa: E402

RUNS = int(os.environ.get("PELMORA_BENCH_RUNS", "5"))


def one_run(stand_in):
    stand_in.reset()
    env = dict(os.environ)
    home = tempfile.mkdtemp()
    env.update(XDG_CONFIG_HOME=home + "/c", XDG_DATA_HOME=home + "/d", XDG_CACHE_HOME=home + "/x")
    started = time.time()
    app = AppProcess(env=env)
    log = lambda: stand_in.call("GET", "/log")  # noqa: E731
    wait_until(lambda: any(e["path"] == "/admin" for e in log()), timeout=30)
    entries = log()
    probe = next(e["time"] for e in entries if e["path"].startswith("/favicon.svg"))
    admin = next(e["time"] for e in entries if e["path"] == "/admin")
    wait_until(lambda: visible_windows("^Pelmora$"), timeout=10)
    time.sleep(3)
    memory = pss_kib(app.proc.pid)
    t = time.monotonic()
    subprocess.run([BIN], env=env, capture_output=True, timeout=30)
    handover = time.monotonic() - t
    app.stop()
    return probe - started, admin - started, handover, memory


def main():
    stand_in = StandIn()
    results = [one_run(stand_in) for _ in range(RUNS)]
    rows = [("start to first probe (s)", 0), ("start to /admin request (s)", 1),
            ("second launch hand-over (s)", 2), ("PSS app + web processes (MiB)", 3)]
    print(f"{'measure':32} {'median':>9} {'min':>9} {'max':>9}   ({RUNS} runs)")
    for name, i in rows:
        values = [r[i] / 1024 if i == 3 else r[i] for r in results]
        print(f"{name:32} {statistics.median(values):9.3f} {min(values):9.3f} {max(values):9.3f}")
    size = os.path.getsize(BIN)
    print(f"{'binary size (MiB, unstripped)':32} {size / 1048576:9.2f}")


if __name__ == "__main__":
    main()

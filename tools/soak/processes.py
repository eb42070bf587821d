"""What the soak samples of a process: its memory, descriptors and threads, and what it holds
by kind. The process tree itself is the benchmarks' (tools/bench/proctree.py)."""

import os
import re

TICK = os.sysconf("SC_CLK_TCK")


def process_info(pid, root):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        with open(f"/proc/{pid}/smaps_rollup") as f:
            rollup = {line.split(":")[0]: int(line.split()[1]) for line in f
                      if line.startswith("Pss")}
        pss = rollup["Pss"]
        # The part of PSS that is the process's own heap and stacks: the same whatever other
        # programs on the machine map the engine's libraries (which lowers everyone's PSS).
        pss_anon = rollup.get("Pss_Anon", 0)
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/status") as f:
            threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / TICK
    except (OSError, StopIteration, ValueError, IndexError, KeyError):
        return None
    name = os.path.basename(argv0)
    if pid == root:
        role = "app"
    elif "WebKitWebProcess" in name:
        role = "web"
    elif "WebKitNetworkProcess" in name:
        role = "network"
    elif name in ("bwrap", "xdg-dbus-proxy"):
        role = "sandbox"  # the engine's sandbox around the web processes, and its bus proxy
    else:
        role = "other"
    return {"pid": pid, "name": name, "role": role, "pss_kib": pss, "pss_anon_kib": pss_anon,
            "fds": fds,
            "threads": threads, "cpu_s": cpu}


def process_contents(pid):
    """What the process holds, by kind: its threads by name, its descriptors by what they
    point at (a file's path, or the kind of socket, pipe or anonymous inode), so that a report
    can say what grew and not only that something did."""
    found = {}
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    key = "hilo " + f.read().strip()
            except OSError:
                continue
            found[key] = found.get(key, 0) + 1
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            # socket:[123], pipe:[456] and anon_inode:[eventfd] differ only by inode number.
            target = re.sub(r":\[\d+\]$", "", target)
            key = "fd " + target
            found[key] = found.get(key, 0) + 1
    except OSError:
        return {}
    return found

"""What a running program costs, counted over its whole process tree (an engine's network process
is a child of the program that started it, a sandboxed web process a grandchild, below the
sandbox's own processes)."""

import os

TICK = os.sysconf("SC_CLK_TCK")


def tree(root):
    """The process and all its descendants that are alive now."""
    pids, frontier = [root], [root]
    while frontier:
        parent = frontier.pop()
        # Each thread lists the children it started itself.
        kids = []
        try:
            threads = os.listdir(f"/proc/{parent}/task")
        except OSError:
            threads = []
        for thread in threads:
            try:
                with open(f"/proc/{parent}/task/{thread}/children") as f:
                    kids += [int(k) for k in f.read().split()]
            except OSError:
                pass
        frontier += kids
        pids += kids
    return pids


def pss_kib(root):
    """Proportional set size of the tree."""
    total = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total


def cpu_seconds(root):
    """User and system time of the tree, reaped children included."""
    total = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += sum(int(fields[i]) for i in (11, 12, 13, 14))
        except (OSError, IndexError, ValueError):
            pass
    return total / TICK

"""What a running program costs, counted over its whole process tree (an engine's network process
is a child of the program that started it, a sandboxed web process a grandchild, below the
sandbox's own processes)."""

import os
import threading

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


class CpuWatch:
    """User and system time of the tree's processes since each started, counting processes that have
    ended too. A process's time reaches its parent's only if the parent waits for it, which a
    sandbox's inner processes and an engine's ended page processes do not all do, so reading the
    live tree alone loses each ended process's time: the tree is read every `step` seconds and
    the last time seen of every process is kept (a process that lives under one step is missed)."""

    def __init__(self, root, step=0.05):
        self.root, self.step = root, step
        self.seen = {}
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def sample(self):
        for pid in tree(self.root):
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                ticks = int(fields[11]) + int(fields[12])
            except (OSError, IndexError, ValueError):
                continue
            with self.lock:
                self.seen[pid] = max(ticks, self.seen.get(pid, 0))

    def run(self):
        while not self.stopping.wait(self.step):
            self.sample()

    def seconds(self):
        self.sample()
        with self.lock:
            return sum(self.seen.values()) / TICK

    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.seconds()

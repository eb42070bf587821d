#!/usr/bin/python3
"""Sorts the sanitizer reports of a run (the files ASAN_OPTIONS/UBSAN_OPTIONS log_path wrote) into
those that fail it and those that are set aside, and says why for each.

    triage.py REPORT_DIR

A report fails the run when it is an error (AddressSanitizer's memory errors, every
UndefinedBehaviorSanitizer report), or when it is a leak with at least one frame of the project's
own code in its stack. A leak whose stack holds no frame of the project is set aside: the engine,
the toolkit and the other libraries are not instrumented and leave memory allocated at exit by
design (caches, singletons, type registrations), which is theirs to answer for and not ours.
Exits 1 when any report fails the run."""

import os
import re
import sys

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# A frame is the project's own when its source file is in the project's tree, or when it is
# unsymbolized but in one of the project's binaries.
PROJECT_SOURCES = (os.path.join(PROJECT, "src") + os.sep, os.path.join(PROJECT, "tests") + os.sep)
PROJECT_MODULES = ("/bin/pelmora", "libpelmora_web_extension.so", "pelmora_unit_tests",
                   "pelmora_page_tests")
FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ in (?P<where>.*)$|^\s*#\d+ 0x[0-9a-f]+ +\((?P<module>[^)]*)\)")
LEAK = re.compile(r"^(Direct|Indirect) leak of \d+ byte")


def is_project_frame(line):
    m = FRAME.match(line)
    if not m:
        return False
    text = m.group("where") or m.group("module") or ""
    return any(s in text for s in PROJECT_SOURCES) or any(mod in text for mod in PROJECT_MODULES)


def blocks(text):
    """The leak blocks of a LeakSanitizer report, and the report as one block otherwise."""
    if "ERROR: LeakSanitizer" not in text:
        yield "error", text
        return
    current = None
    for line in text.splitlines():
        if LEAK.match(line):
            if current:
                yield "leak", "\n".join(current)
            current = [line]
        elif current is not None:
            if line.startswith("SUMMARY:"):
                break
            current.append(line)
    if current:
        yield "leak", "\n".join(current)


def main(folder):
    failing, set_aside = [], 0
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    for name in names:
        with open(os.path.join(folder, name), errors="replace") as f:
            text = f.read()
        for kind, block in blocks(text):
            project = any(is_project_frame(line) for line in block.splitlines())
            if kind == "error" or project:
                failing.append((name, kind, block))
            else:
                set_aside += 1
    for name, kind, block in failing:
        print("=== %s (%s)\n%s\n" % (name, kind, block.strip()))
    print("triage: %d report file(s); %d failing report(s); %d leak(s) set aside, each with no "
          "frame of the project in its stack" % (len(names), len(failing), set_aside))
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

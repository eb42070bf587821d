"""The source tree's layers, read from its own includes: the seam, then the core's base, policy,
commands and app, then the backends. A file includes only its own layer, the layers before it and
the system's headers; the seam and the core include no toolkit or engine header, and no backend
includes another. Prints every include that breaks a rule and exits 1 if there is any.

    layers.py SRC_DIR            checks the tree
    layers.py --self-test        checks that the rules catch what they are for, on a made-up tree
"""

import os
import re
import sys
import tempfile

LAYERS = ["seam", "core/base", "core/policy", "core/commands", "core/app", "platform"]
# Headers of the toolkit, the engine and the window systems, which only a backend may use.
PLATFORM_HEADER = re.compile(r"^(gtk|gdk|glib|gio|gobject|webkit|webkit2|jsc|X11|wayland|"
                             r"libnotify|Cocoa|AppKit|WebKit|Foundation)[/.]")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = (".cpp", ".hpp", ".hpp.in", ".h", ".mm")


def layer_of(path):
    """The layer of a path relative to the source folder, and for a backend its name."""
    for index, layer in reversed(list(enumerate(LAYERS))):
        if path == layer or path.startswith(layer + "/"):
            if layer == "platform":
                parts = path.split("/")
                return index, parts[1] if len(parts) > 2 else None
            return index, None
    return None, None


def check(src):
    """Every broken rule in the tree under src, and the layers that hold no source at all."""
    problems = []
    seen = set()
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith(SOURCES):
                continue
            full = os.path.join(folder, name)
            path = os.path.relpath(full, src)
            here, backend = layer_of(path)
            if here is None:
                problems.append(f"{path}: in no layer ({', '.join(LAYERS)})")
                continue
            seen.add(here)
            with open(full, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quoted, target = match.group(1) == '"', match.group(2)
                    where = f"{path}:{number}: {target}"
                    if not quoted:
                        if here < LAYERS.index("platform") and PLATFORM_HEADER.match(target):
                            problems.append(f"{where}: a platform header outside the backends")
                        continue
                    if "/" not in target:
                        continue  # beside the file, in its own folder
                    there, other = layer_of(target)
                    if there is None:
                        continue  # the build's generated files and third-party headers
                    if there > here:
                        problems.append(f"{where}: {LAYERS[here]} includes a later layer, "
                                        f"{LAYERS[there]}")
                    elif there == here and backend != other:
                        problems.append(f"{where}: one backend includes another")
    for index, layer in enumerate(LAYERS):
        if index not in seen:
            problems.append(f"{layer}/: no source found (has the tree moved?)")
    return problems


def self_test():
    """The rules on a made-up tree with one file of each kind of fault, and one clean file."""
    files = {
        "seam/shell.hpp": '#include <string>\n#include "seam/result.hpp"\n',
        "seam/result.hpp": "",
        "core/base/config.hpp": '#include "seam/shell.hpp"\n#include "core/base/build_config.hpp"\n',
        "core/policy/menu.cpp": '#include "core/app/startup.hpp"\n',
        "core/commands/badge.cpp": '#include <gtk/gtk.h>\n#include "core/policy/menu.hpp"\n',
        "core/app/startup.cpp": '#include "platform/gtk/gtk_shell.hpp"\n',
        "platform/gtk/gtk_shell.cpp": '#include <gtk/gtk.h>\n#include "gtk_window.hpp"\n'
                                      '#include "core/app/startup.hpp"\n',
        "platform/mac/shell.mm": '#include "platform/gtk/gtk_shell.hpp"\n',
    }
    expected = {"core/policy/menu.cpp:1", "core/commands/badge.cpp:1", "core/app/startup.cpp:1",
                "platform/mac/shell.mm:1"}
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        found = {":".join(p.split(":")[:2]) for p in check(root)}
        os.remove(os.path.join(root, "core/app/startup.cpp"))
        emptied = check(root)
    missing, extra = expected - found, found - expected
    if missing or extra or "core/app/: no source found (has the tree moved?)" not in emptied:
        print(f"self-test: missed {sorted(missing)}, wrongly found {sorted(extra)}, "
              f"empty layer found: {'core/app/: no source found (has the tree moved?)' in emptied}")
        return 1
    print("self-test: every planted fault found, nothing else")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    if not problems:
        print(f"layers: {' < '.join(LAYERS)}; every include keeps to them")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

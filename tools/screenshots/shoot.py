#!/usr/bin/python3
"""Takes the README's screenshots inside tests/sandbox.sh --demo (see make.sh beside this file).

A desktop is put together on the sandbox's X server (a background colour, openbox as the window
manager, dunst as the notification server), the real app is started against the stand-in and
driven the way a recruiter would with real clicks. Where to click is read from the screen: the
service's pages are plain enough (a blue header, white rows on a grey page) to find their parts
by colour. Every step waits on something it can see, with generous deadlines.

    shoot.py --app BIN --out DIR

writes main-window.png, conversation-window.png and notification.png into DIR, reduced for the
README, and exits 1 with the reason when a shot cannot be made.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, error

HERE = os.path.dirname(os.path.abspath(__file__))
# The end-to-end tests' ways of driving the X server and the stand-in serve here as they are.
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402
CONTROL = os.environ.get("PELMORA_STANDIN_CONTROL", "")

DESKTOP = (0x4B, 0x5D, 0x73)
# The stand-in service's page colours (tools/stand-in/pages.py) and the app's own cards
# (src/web/page/*.js).
HEADER = (0x2F, 0x5D, 0x8A)
WHITE = (0xFF, 0xFF, 0xFF)
ROW_SELECTED = (0xE3, 0xED, 0xF7)
POP_ICON = (0x9A, 0x8F, 0xA3)
TIP_BUTTON = (0xFB, 0x5D, 0x52)
# Page layout: 1rem of padding, then the 26rem inbox list, 1rem of gap, the thread pane; rows
# have .5rem of padding, and the pop-out button (30 px) sits at the start of a row's last line.
REM = 16
LIST_LEFT = REM
THREAD_LEFT = REM + 26 * REM + REM
POP_BUTTON = 30
BANNER_RIGHT, BANNER_WIDTH = 16, 340

# The second shot: both windows side by side, their tops low enough that the corner where
# notifications appear stays desktop.
MAIN_SIZE = (1000, 800)
CONVERSATION_WIDTH = 470
SIDE_BY_SIDE_GAP = 16
SIDE_BY_SIDE_TOP = 200

MAX_WIDTH = 1000
MARGIN = 24

# What the app's inbox check asks the service for (tools/stand-in/standin.py).
INBOX_CHECK = "/admin/conversations?filter=todas"
WRITER = 23  # Ana Torres: a conversation that starts read
WRITER_TEXT = "Hola, ¿podríamos pasar la entrevista al viernes a las 10:00?"


class Failure(Exception):
    pass


def log(message):
    print("screenshots: " + message, flush=True)


def wait_for(what, condition, timeout, step=0.2):
    """condition's first true value; Failure naming what was awaited when the deadline passes."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(step)


def near(colour, target, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


def xdotool(*args):
    return harness.xdotool(*map(str, args), timeout=30)


def stand_in(method, path, body=None):
    return harness.StandIn().call(method, path, body)


def requested(pattern):
    regex = re.compile(pattern)
    return any(regex.fullmatch(entry["path"]) for entry in stand_in("GET", "/log"))


class Picture:
    """The pixels of a part of the screen, read from the X server; what lies off the screen
    reads as black."""

    def __init__(self, screen, x, y, width, height):
        self.width, self.height = width, height
        left, top = max(0, x), max(0, y)
        right, bottom = min(screen.width, x + width), min(screen.height, y + height)
        self.inside = (left - x, top - y, max(0, right - left), max(0, bottom - top))
        self.data = b""
        if self.inside[2] and self.inside[3]:
            self.data = screen.root.get_image(left, top, self.inside[2], self.inside[3],
                                              X.ZPixmap, 0xFFFFFFFF).data

    def at(self, x, y):
        dx, dy, width, height = self.inside
        if not (0 <= x - dx < width and 0 <= y - dy < height):
            return 0, 0, 0
        i = ((y - dy) * width + x - dx) * 4
        return self.data[i + 2], self.data[i + 1], self.data[i]


class Screen:
    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        geometry = self.root.get_geometry()
        self.width, self.height = geometry.width, geometry.height

    def paint_desktop(self):
        colormap = self.display.screen().default_colormap
        pixel = colormap.alloc_color(*(c * 257 for c in DESKTOP)).pixel
        self.root.change_attributes(background_pixel=pixel)
        self.root.clear_area(0, 0, 0, 0)
        self.display.sync()

    def has_window_manager(self):
        check = self.root.get_full_property(
            self.display.intern_atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW)
        return bool(check and check.value)

    def client_box(self, wid):
        """(x, y, width, height) of a window's inside, on the screen."""
        window = self.display.create_resource_object("window", wid)
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return -origin.x, -origin.y, geometry.width, geometry.height

    def frame_box(self, wid):
        """(x, y, width, height) of a window with the window manager's frame around it."""
        window = self.display.create_resource_object("window", wid)
        while True:
            parent = window.query_tree().parent
            if parent.id == self.root.id:
                break
            window = parent
        geometry = window.get_geometry()
        border = 2 * geometry.border_width
        return geometry.x, geometry.y, geometry.width + border, geometry.height + border

    def picture(self, box):
        x, y, width, height = box
        return Picture(self, x, y, width, height)


def visible_windows():
    """{id: title} of the windows on screen."""
    found = xdotool("search", "--onlyvisible", "--name", ".")
    return {int(w): xdotool("getwindowname", w) for w in found.split()}


def click(x, y, button=1):
    xdotool("mousemove", "--sync", x, y, "click", button)


def park_pointer(screen):
    # A corner of the desktop that no window covers: no hover effect or tooltip in the shots.
    xdotool("mousemove", "--sync", screen.width - 2, screen.height - 2)


class AppWindow:
    """A window of the app that shows a service page, in its own coordinates."""

    def __init__(self, screen, wid):
        self.screen, self.id = screen, wid

    def box(self):
        return self.screen.client_box(self.id)

    def picture(self):
        return self.screen.picture(self.box())

    def page_top(self, picture=None):
        """Where the page starts below the menu bar: the service's header's top, or None while
        the window shows something else (the start screen, a page still loading)."""
        picture = picture or self.picture()
        for y in range(min(picture.height - 40, 160)):
            if all(near(picture.at(4, y + d), HEADER, 3) for d in (0, 10, 20, 30)):
                return y
        return None

    def click(self, x, y):
        """A real click at (x, y) of the page."""
        left, top = self.box()[:2]
        click(left + x, top + self.wait_page_top() + y)

    def wait_page_top(self, timeout=60):
        return wait_for("a service page in window %s" % self.id,
                        lambda: self.page_top() is not None and self.page_top(), timeout)

    def nav_links(self):
        """[(left, right, underline y)] of the header's links, in page coordinates."""
        picture = self.picture()
        top = self.page_top(picture)
        if top is None:
            return []
        bottom = top
        while bottom < picture.height and near(picture.at(4, bottom), HEADER, 3):
            bottom += 1
        best = []
        for y in range(top, bottom):
            runs, start = [], None
            for x in range(min(picture.width, 900) + 1):
                white = x < min(picture.width, 900) and min(picture.at(x, y)) > 240
                if white and start is None:
                    start = x
                elif not white and start is not None:
                    runs.append((start, x, y - top))
                    start = None
            # The underline is the one line where each link is a long white stroke.
            if sum(r[1] - r[0] for r in runs) > sum(r[1] - r[0] for r in best):
                best = runs
        links = []
        for run in best:
            if links and run[0] - links[-1][1] < REM // 2:  # "Informe (PDF)" has a space
                links[-1] = (links[-1][0], run[1], run[2])
            else:
                links.append(run)
        return [link for link in links if link[1] - link[0] >= 20]

    def rows(self):
        """[(top, bottom)] of the inbox rows, in page coordinates: white or selected runs down
        the list's left padding, between the rows' borders."""
        picture = self.picture()
        top = self.page_top(picture)
        if top is None:
            return []
        rows, start = [], None
        for y in range(top + 40, picture.height + 1):
            inside = y < picture.height and (near(picture.at(LIST_LEFT + 3, y), WHITE, 1)
                                             or near(picture.at(LIST_LEFT + 3, y),
                                                     ROW_SELECTED, 1))
            if inside and start is None:
                start = y
            elif not inside and start is not None:
                if y - start >= 40:
                    rows.append((start - top, y - top))
                start = None
        return rows

    def pop_button(self, row):
        """The centre of a row's pop-out button, if it is there."""
        x = LIST_LEFT + REM // 2 + POP_BUTTON // 2
        y = row[1] - REM // 2 - POP_BUTTON // 2
        picture = self.picture()
        top = self.page_top(picture)
        if top is None:
            return None
        icon = [(px, py) for px in range(x - 12, x + 12) for py in range(y - 12, y + 12)
                if near(picture.at(px, top + py), POP_ICON, 10)]
        return (x, y) if len(icon) >= 4 else None

    def thread_shown(self, row):
        picture = self.picture()
        top = self.page_top(picture)
        return top is not None and near(picture.at(THREAD_LEFT + 20, top + row[0] + 10), WHITE, 1)

    def tip_button(self):
        """The centre of the first-use tip's button, or None when no tip shows."""
        picture = self.picture()
        points = [(x, y) for y in range(0, picture.height, 2) for x in range(0, picture.width, 2)
                  if near(picture.at(x, y), TIP_BUTTON, 4)]
        if len(points) < 100:
            return None
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        top = self.page_top(picture) or 0
        return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2 - top

    def banner_shown(self):
        """Whether the app's new-message banner lies over the page's header."""
        picture = self.picture()
        top = self.page_top(picture)
        x = picture.width - BANNER_RIGHT - BANNER_WIDTH // 2
        return top is None or not near(picture.at(x, top + 24), HEADER, 3)


def place(screen, wid, x, y, size=None):
    """Moves a window's frame to (x, y) (and its inside to size), as a user dragging it would."""
    if size:
        xdotool("windowsize", wid, *size)
        wait_for(f"window {wid} to take the size {size}",
                 lambda: screen.client_box(wid)[2:] == size, 15)
    # Whether a window manager takes the asked position for the frame's or the inside's, the
    # difference between what was asked and what came corrects the next try.
    ask, shift = (x, y), (0, 0)
    for _ in range(3):
        ask = (ask[0] - shift[0], ask[1] - shift[1])
        xdotool("windowmove", wid, *ask)
        try:
            wait_for(f"window {wid} to move", lambda: screen.frame_box(wid)[:2] == (x, y), 5)
            return
        except Failure:
            fx, fy = screen.frame_box(wid)[:2]
            shift = (fx - x, fy - y)
    if screen.frame_box(wid)[:2] != (x, y):
        raise Failure(f"window {wid} stays at {screen.frame_box(wid)[:2]}, not at {(x, y)}")


def grab(screen, path):
    """The whole screen as a PNG."""
    subprocess.run(["import", "-window", "root", path], check=True, timeout=60,
                   capture_output=True)


def reduce(screen, source, box, margin, path):
    """The part box of source with margin of what lies around it, as a small PNG."""
    x, y, width, height = box
    left, top = max(0, x - margin), max(0, y - margin)
    right = min(screen.width, x + width + margin)
    bottom = min(screen.height, y + height + margin)
    subprocess.run(["convert", source, "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                    "+repage", "-resize", f"{MAX_WIDTH}x>", "-strip", "+dither",
                    "-colors", "256", "-define", "png:compression-level=9",
                    "PNG8:" + path], check=True, timeout=60, capture_output=True)
    log(f"{os.path.basename(path)}: {os.path.getsize(path) // 1024} KB")


def quiet(main, known):
    return set(visible_windows()) <= known and not main.banner_shown()


def grab_quiet_screen(screen, main, known, path):
    """The whole screen at a moment worth a shot: no pointer over the windows, no tooltip and
    no new-message banner (the demo's candidates write when they like)."""
    park_pointer(screen)
    for _ in range(3):
        wait_for("tooltips and the new-message banner to go", lambda: quiet(main, known), 60)
        # The page redraws on its own clock; a moment's rest keeps a half-drawn frame out.
        time.sleep(1)
        grab(screen, path)
        # Whatever came up during the grab may be in it: then again.
        if quiet(main, known):
            return
    raise Failure("the screen never stayed quiet long enough for a shot")


class Desktop:
    """The window manager, the notification server and the app, stopped in reverse order."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.processes = []

    def start(self, name, argv, env=None):
        out = open(os.path.join(self.scratch, name + ".log"), "w")
        self.processes.append((name, subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                                                      env=env)))
        return self.processes[-1][1]

    def output(self, name):
        with open(os.path.join(self.scratch, name + ".log")) as out:
            return out.read()

    def stop(self):
        for _, process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def notification_server_ready():
    out = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
         "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"],
        capture_output=True, text=True, timeout=10)
    return "boolean true" in out.stdout


def start_desktop(screen, desktop):
    screen.paint_desktop()
    desktop.start("openbox", ["openbox"])
    wait_for("openbox to manage the screen", screen.has_window_manager, 20)
    dunst = desktop.start("dunst", ["dunst", "-config", os.path.join(HERE, "dunstrc")])
    wait_for("dunst to serve notifications",
             lambda: dunst.poll() is not None or notification_server_ready(), 20)
    if dunst.poll() is not None:
        raise Failure("dunst ended at start:\n" + desktop.output("dunst"))


def start_app(screen, desktop, app_path):
    app = desktop.start("app", [app_path])
    found = wait_for("the main window", lambda: app.poll() is not None
                     or [w for w, t in visible_windows().items() if t == "Pelmora"], 60)
    if app.poll() is not None:
        raise Failure("the app ended:\n" + desktop.output("app"))
    return AppWindow(screen, found[0])


def shoot_main_window(screen, desktop, main, out):
    """The main window as it comes up, in the inbox with a conversation open; returns the
    inbox rows."""
    wait_for("the service's admin page", lambda: requested(r"/admin"), 60)
    main.wait_page_top(60)
    links = wait_for("the header's links",
                     lambda: len(main.nav_links()) >= 2 and main.nav_links(), 30)
    left, right, underline = links[1]  # Panel, Conversaciones, ...
    main.click((left + right) // 2, underline - 6)
    wait_for("the inbox page", lambda: requested(r"/admin/conversations"), 30)
    rows = wait_for("the inbox rows", lambda: len(main.rows()) >= 5 and main.rows(), 30)
    # A recruiter reads the first-use tip once and puts it away.
    try:
        tip = wait_for("the first-use tip", main.tip_button, 10)
    except Failure:
        tip = None  # a build without the tip: nothing to put away
    if tip:
        main.click(*tip)
        wait_for("the tip to close", lambda: main.tip_button() is None, 15)
    main.click(LIST_LEFT + 3 * REM, rows[0][0] + REM)
    wait_for("the conversation inside the inbox", lambda: main.thread_shown(rows[0]), 15)
    shot = os.path.join(desktop.scratch, "main.png")
    grab_quiet_screen(screen, main, {main.id}, shot)
    reduce(screen, shot, screen.frame_box(main.id), 0, os.path.join(out, "main-window.png"))


def shoot_conversation_window(screen, desktop, main, out):
    """Another conversation in a window of its own, opened with its row's button and put beside
    the main window."""
    decoration = screen.frame_box(main.id)[2] - screen.client_box(main.id)[2]
    total = MAIN_SIZE[0] + CONVERSATION_WIDTH + 2 * decoration + SIDE_BY_SIDE_GAP
    place(screen, main.id, (screen.width - total) // 2, SIDE_BY_SIDE_TOP, MAIN_SIZE)
    rows = wait_for("the inbox rows after the resize",
                    lambda: len(main.rows()) >= 5 and main.rows(), 30)
    before = set(visible_windows())
    # Not the first row, whose conversation the inbox shows already.
    button = wait_for("the pop-out button of the fifth row", lambda: main.pop_button(rows[4]), 15)
    main.click(*button)
    popped = wait_for("the conversation window", lambda: [
        w for w, t in visible_windows().items() if w not in before and "Conversación" in t], 30)
    conversation = AppWindow(screen, popped[0])
    wait_for("the conversation's page", lambda: requested(r"/admin/conversations/\d+/?"), 30)
    conversation.wait_page_top(60)
    frame = screen.frame_box(main.id)
    place(screen, conversation.id, frame[0] + frame[2] + SIDE_BY_SIDE_GAP, frame[1],
          (CONVERSATION_WIDTH, screen.client_box(main.id)[3]))
    conversation.wait_page_top(30)
    shot = os.path.join(desktop.scratch, "conversation.png")
    grab_quiet_screen(screen, main, {main.id, conversation.id}, shot)
    a, b = screen.frame_box(main.id), screen.frame_box(conversation.id)
    left, top = min(a[0], b[0]), min(a[1], b[1])
    right, bottom = max(a[0] + a[2], b[0] + b[2]), max(a[1] + a[3], b[1] + b[3])
    reduce(screen, shot, (left, top, right - left, bottom - top), MARGIN,
           os.path.join(out, "conversation-window.png"))


def wait_for_demo_message_seen(initial_inbox):
    """Waits until the demo's first candidate has written and the app has checked the inbox
    since: the next demo message is a minute away, so the next notification is the one asked
    for here."""
    changed = wait_for("the demo's first message",
                       lambda: stand_in("GET", "/conversations") != initial_inbox and time.time(),
                       90)
    wait_for("the app's inbox check after the demo's first message", lambda: any(
        entry["path"].startswith(INBOX_CHECK) and entry["time"] > changed
        for entry in stand_in("GET", "/log")), 60)


def shoot_notification(screen, desktop, initial_inbox, out):
    """A candidate writes while another program has the keyboard: a system notification."""
    wait_for_demo_message_seen(initial_inbox)
    root = screen.display.screen().root
    other = root.create_window(0, screen.height - 1, 1, 1, 0,
                               screen.display.screen().root_depth, override_redirect=True)
    other.map()
    park_pointer(screen)
    other.set_input_focus(X.RevertToParent, X.CurrentTime)
    screen.display.sync()
    wait_for("another window to have the keyboard",
             lambda: xdotool("getwindowfocus", "-f") == str(other.id), 10)
    stand_in("POST", "/candidate/write", {"id": WRITER, "text": WRITER_TEXT})
    # The app looks at the inbox every 20 s.
    found = wait_for("a notification on screen", lambda: xdotool(
        "search", "--onlyvisible", "--class", "Dunst").split(), 90)
    # Drawn right after it is mapped; a moment's rest keeps a half-drawn one out.
    time.sleep(1)
    shot = os.path.join(desktop.scratch, "notification.png")
    grab(screen, shot)
    reduce(screen, shot, screen.client_box(int(found[0])), MARGIN,
           os.path.join(out, "notification.png"))


def shoot(args, screen, desktop):
    start_desktop(screen, desktop)
    initial_inbox = stand_in("GET", "/conversations")
    main = start_app(screen, desktop, args.app)
    shoot_main_window(screen, desktop, main, args.out)
    shoot_conversation_window(screen, desktop, main, args.out)
    shoot_notification(screen, desktop, initial_inbox, args.out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if not CONTROL:
        sys.exit("screenshots: run inside tests/sandbox.sh --demo (no stand-in control address)")
    screen = Screen()
    scratch = tempfile.mkdtemp(dir=os.environ.get("PELMORA_SANDBOX_DIR"))
    desktop = Desktop(scratch)
    try:
        shoot(args, screen, desktop)
    except (Failure, OSError, subprocess.SubprocessError, error.XError) as failure:
        log("FAILED: " + str(failure))
        for name, _ in desktop.processes:
            tail = desktop.output(name).strip().splitlines()[-15:]
            if tail:
                log(f"last lines of {name}'s output:\n  " + "\n  ".join(tail))
        keep = os.path.join(args.out, "failed-screen.png")
        subprocess.run(["import", "-window", "root", keep], capture_output=True, timeout=60)
        log("the screen at that moment: " + keep)
        return 1
    finally:
        desktop.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())

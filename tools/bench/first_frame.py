"""When a program's window maps and when it first shows something: the first frame whose
middle band (the rows from 40 % to 60 % of the window's height, read from the X server) is not
one flat colour. An empty window, one painted only with its background, counts as nothing shown.

Start a FrameWatch before launching the program; it follows the X server from its own
connection, so the times do not depend on how often anything else polls."""

import threading
import time

from Xlib import X, display

SAMPLE_PERIOD = 0.015


class FrameWatch:
    def __init__(self, min_width, min_height, timeout=30.0):
        self.min_width, self.min_height, self.timeout = min_width, min_height, timeout
        self.mapped_at = None
        self.first_frame_at = None
        self._display = display.Display()
        self._root = self._display.screen().root
        self._root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._display.sync()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def result(self):
        """(mapped_at, first_frame_at) as time.time() values, None for what never came."""
        self._thread.join(self.timeout + 1)
        return self.mapped_at, self.first_frame_at

    def _run(self):
        deadline = time.monotonic() + self.timeout
        window = None
        mapped = []  # (window, when) of every top-level window mapped so far
        try:
            # A program may map its window before giving it its final size, and small windows
            # of its own besides: the first mapped window that has the size is the one.
            while window is None and time.monotonic() < deadline:
                while self._display.pending_events():
                    event = self._display.next_event()
                    if event.type == X.MapNotify and not event.override:
                        mapped.append((event.window, time.time()))
                for candidate, when in mapped:
                    if self._big_enough(candidate):
                        window, self.mapped_at = candidate, when
                        break
                else:
                    time.sleep(0.002)
            while window is not None and time.monotonic() < deadline:
                if self._shows_something(window):
                    self.first_frame_at = time.time()
                    return
                time.sleep(SAMPLE_PERIOD)
        finally:
            self._display.close()

    def _big_enough(self, window):
        try:
            g = window.get_geometry()
        except Exception:  # gone already: not the window being measured
            return False
        return g.width >= self.min_width and g.height >= self.min_height

    def _shows_something(self, window):
        try:
            g = window.get_geometry()
            top = g.height * 2 // 5
            band = window.get_image(0, top, g.width, max(1, g.height // 5), X.ZPixmap,
                                    0xFFFFFFFF).data
        except Exception:  # not viewable for an instant (a reparenting, a resize): ask again
            return False
        return band != band[:4] * (len(band) // 4)

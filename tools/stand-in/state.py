"""What the stand-in remembers: the inbox, how the service behaves right now, and what it saw.

One State is shared by both HTTPS listeners, the control interface and the demo loop; every
read or change goes through its lock, and hung requests wait on its condition.
"""

import threading
import time

def now_hhmm():
    return time.strftime("%H:%M")


def public(conv):
    """A copy with a stable key order, for JSON replies and the page data."""
    return {key: conv[key] for key in ("id", "name", "text", "time", "unread")}


def initial_conversations():
    return [
        {"id": 12, "name": "Lucía Fernández", "time": "10:42", "unread": True,
         "text": "Hola, les envío mi CV actualizado para la vacante de "
                 "Analista de Datos. Quedo atenta."},
        {"id": 15, "name": "Carlos Méndez", "time": "10:05", "unread": True,
         "text": "¿Sería posible mover la entrevista al jueves por la tarde?"},
        {"id": 23, "name": "Ana Torres", "time": "09:31", "unread": False,
         "text": "Muchas gracias por la oportunidad, espero sus comentarios."},
        {"id": 31, "name": "Jorge Ramírez", "time": "09:12", "unread": True,
         "text": "Ya terminé la prueba técnica, ¿a qué correo la envío?"},
        {"id": 42, "name": "Mariana López", "time": "08:47", "unread": False,
         "text": "Adjunto mi portafolio. Tengo disponibilidad inmediata."},
        {"id": 57, "name": "Diego Herrera", "time": "08:03", "unread": False,
         "text": "Buenos días, ¿la vacante de Ejecutivo de Ventas sigue "
                 "abierta?"},
    ]


def initial_threads():
    team = "equipo"
    cand = "candidato"
    earlier = {
        12: [(team, "Hola Lucía, gracias por tu interés. ¿Nos compartes tu "
                    "CV más reciente?", "10:15")],
        15: [(team, "Carlos, te confirmamos la entrevista para el miércoles "
                    "a las 11:00.", "09:40")],
        23: [(team, "Ana, fue un gusto conocerte en la entrevista.", "09:20")],
        31: [(team, "Jorge, te enviamos la prueba técnica. Tienes 48 horas.",
              "ayer"),
             (cand, "Recibido, la empiezo hoy mismo.", "ayer")],
        42: [(cand, "Hola, me interesa la vacante de Diseñadora UX.", "08:30"),
             (team, "¡Hola Mariana! ¿Podrías enviarnos tu portafolio?",
              "08:41")],
        57: [],
    }
    threads = {}
    for conv in initial_conversations():
        msgs = [{"from": who, "text": text, "time": at}
                for who, text, at in earlier.get(conv["id"], [])]
        msgs.append({"from": cand, "text": conv["text"], "time": conv["time"]})
        threads[conv["id"]] = msgs
    return threads


# What the stand-in sends only when tests ask for it (the demo never does): the unread
# count's element or attribute left out or empty ("count": "shown", "no-element", "no-attribute",
# "empty"), markup put as it is at the end of every row of the list that the server sends
# ("row_extra_html"; the page's own re-render of the list leaves it out), and a Cache-Control
# header that lets caches keep the inbox page ("cache_control"; None keeps "no-store").
TEST_MARKUP_DEFAULTS = {"count": "shown", "row_extra_html": None, "cache_control": None}
COUNT_MARKUP = ("shown", "no-element", "no-attribute", "empty")

# How far a held answer (tests only) has gone, in the order it goes: waiting for the test, all of
# it but its last byte sent, all of it sent. "broken" (its connection broken) can follow either of
# the first two.
HELD_STEPS = ("held", "partial", "whole")
HELD_ENDS = ("whole", "broken")


class State:
    """Everything both HTTPS listeners and the control API share."""

    def __init__(self):
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.log = []
        # Each TLS handshake a client began, with the certificate it was shown and whether it
        # was completed: a request that never came can then be told from one never attempted.
        self.handshakes = []
        # Counts changes of the inbox (and of its test markup), so a page built from it can be
        # reused until the next change.
        self.revision = 0
        # Answers that wait, step by step, for a test to let them go on, in the order they came.
        self.held = []
        self.reset()

    def reset(self):
        with self.lock:
            self.mode = "up"
            self.status = None
            self.signed_in = True
            self.landing = None
            self.drop_after = None
            self.certificate = "trusted"
            self.reports = []
            self.conversations = initial_conversations()
            self.threads = initial_threads()
            self.test_markup = dict(TEST_MARKUP_DEFAULTS)
            self.revision += 1
            # A held answer outlives no test: its connection is broken.
            for entry in self.held:
                if entry["step"] not in HELD_ENDS:
                    entry["step"] = "broken"
            self.held = []
            self.changed.notify_all()

    def snapshot(self):
        with self.lock:
            return {"mode": self.mode, "status": self.status,
                    "signed_in": self.signed_in, "landing": self.landing,
                    "drop_after": self.drop_after, "certificate": self.certificate}

    def update(self, changes):
        """Applies already checked mode/status/signed_in/landing/drop_after/certificate values and
        wakes hung requests."""
        with self.lock:
            for key in ("mode", "status", "signed_in", "landing", "drop_after", "certificate"):
                if key in changes:
                    setattr(self, key, changes[key])
            self.changed.notify_all()

    def admit(self, hang_limit_seconds):
        """The snapshot a request is served under, or None for one that hung (it is released,
        unanswered, once the service stops hanging or the limit passes)."""
        with self.lock:
            if self.mode == "hang":
                self.changed.wait_for(lambda: self.mode != "hang", timeout=hang_limit_seconds)
                return None
            return self.snapshot()

    def record(self, entry):
        with self.lock:
            self.log.append(entry)

    def record_handshake(self, entry):
        with self.lock:
            self.handshakes.append(entry)

    def report(self, entry):
        with self.lock:
            self.reports.append(entry)

    def recorded(self, name):
        """A copy of the request log ("log"), the pages' reports ("reports") or the handshakes
        ("handshakes")."""
        with self.lock:
            return list(self._records(name))

    def clear(self, name):
        with self.lock:
            self._records(name).clear()

    def _records(self, name):
        return {"log": self.log, "reports": self.reports, "handshakes": self.handshakes}[name]

    def inbox(self):
        """A consistent copy of conversations and threads for rendering."""
        with self.lock:
            convs = [public(c) for c in self.conversations]
            threads = {c["id"]: [dict(m) for m in
                                 self.threads.get(c["id"], [])]
                       for c in convs}
            return convs, threads

    def find(self, conv_id):
        with self.lock:
            for conv in self.conversations:
                if conv["id"] == conv_id:
                    return (public(conv),
                            [dict(m) for m in self.threads.get(conv_id, [])])
            return None, []

    def replace_conversations(self, convs):
        with self.lock:
            self.conversations = convs
            self.revision += 1
            self.threads = {c["id"]: [{"from": "candidato", "text": c["text"] or "",
                                       "time": c["time"] or ""}] for c in convs}

    def set_test_markup(self, changes):
        """Applies already checked TEST_MARKUP_DEFAULTS keys; returns the whole setting."""
        with self.lock:
            self.test_markup.update(changes)
            self.revision += 1
            return dict(self.test_markup)

    def markup(self):
        with self.lock:
            return dict(self.test_markup)

    def mark_read(self, conv_id):
        """The user opens the conversation at the service: it is read, nothing else changes.
        Returns it, or None for an unknown id."""
        with self.lock:
            conv = next((c for c in self.conversations if c["id"] == conv_id), None)
            if conv is None:
                return None
            conv["unread"] = False
            self.revision += 1
            return public(conv)

    def candidate_write(self, conv_id, text, name=None):
        """Returns the updated conversation, or None if a new id lacks a name.

        The conversation moves to the top, as a real inbox sorts by recency.
        """
        with self.lock:
            conv = next((c for c in self.conversations if c["id"] == conv_id),
                        None)
            if conv is None:
                if not name:
                    return None
                conv = {"id": conv_id, "name": name}
                self.threads[conv_id] = []
            else:
                self.conversations.remove(conv)
                if name:
                    conv["name"] = name
            conv.update(text=text, time=now_hhmm(), unread=True)
            self.revision += 1
            self.conversations.insert(0, conv)
            self.threads.setdefault(conv_id, []).append(
                {"from": "candidato", "text": text, "time": conv["time"]})
            return public(conv)

    def hold(self, path):
        """A new held answer for the request of path: its entry, which the request's thread
        passes to next_step."""
        with self.lock:
            entry = {"index": len(self.held), "path": path, "step": "held"}
            self.held.append(entry)
            return entry

    def next_step(self, entry, done, limit_seconds):
        """Waits until the test has moved the held answer on beyond done (the step its thread
        has carried out), and answers where it has to go; "broken" when the test has not moved
        it on within the limit."""
        with self.lock:
            if not self.changed.wait_for(lambda: entry["step"] != done, timeout=limit_seconds):
                entry["step"] = "broken"
            return entry["step"]

    def held_answers(self):
        with self.lock:
            return [dict(entry) for entry in self.held]

    def release(self, index, step):
        """Moves held answer index on to step; returns it. ValueError for an unknown answer, an
        unknown step, or one that is not ahead of where the answer is."""
        with self.lock:
            if type(index) is not int or not 0 <= index < len(self.held):
                raise ValueError("index: ninguna respuesta retenida con ese número")
            entry = self.held[index]
            now = entry["step"]
            ahead = step == "broken" or (step in HELD_STEPS
                                         and HELD_STEPS.index(step) > HELD_STEPS.index(now))
            if now in HELD_ENDS:
                raise ValueError(f"la respuesta {index} ya terminó ({now})")
            if not ahead:
                raise ValueError(f"step debe ir más allá de {now}: partial, whole o broken")
            entry["step"] = step
            self.changed.notify_all()
            return dict(entry)

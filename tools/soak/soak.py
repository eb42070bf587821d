"""A long run of the real application against the stand-in service, inside tests/sandbox.sh
(tools/soak/run.sh starts it there): candidates keep writing, conversation windows open and
close, files are downloaded, and the app checks the inbox all the while. Every 30 s it samples
the memory (PSS, and its anonymous part, which other programs mapping the engine's libraries do
not move), open file descriptors and threads of the app's whole process tree, what the app
process holds (threads by name, descriptors by target) and what went through; at the end it
prints the samples and a verdict: memory and descriptors flat, nothing lost, the app still
running and answering.

How each thing is driven and seen:

- Messages: the stand-in's control call /candidate/write, every few seconds, to one of many
  conversations in turn, each text unique and of varied length, with accents, emoji and
  characters that mean something in markup. Each must come out once as a system notification
  (seen by the recorder that owns org.freedesktop.Notifications, tests/e2e/dbus_recorder.py) or,
  while a window of the app has the focus, as the banner in the main window, whose page
  (/test/bridge?watch=1) reports every banner; or be counted in a summary ("N conversaciones
  más") when more than three arrive for one check.
- Conversation windows: the main window is sent (by the "Inicio" shortcut, with the stand-in's
  landing set) to a test page that calls open_conversation; they are closed as a window manager
  closes them (WM_DELETE_WINDOW).
- Downloads: the main window is sent to /test/downloads and its box is clicked for real; each
  file must land whole in the Downloads folder, which is emptied after each round.
- Focus: half of each cycle another X client holds the keyboard (messages become notifications),
  the other half a window of the app does (messages become banners).

Messages are not written while the main window is being sent to another page: a banner shown in
a page that is being replaced is out of anyone's sight, and would be counted as lost here
although the app did as it should. Before each such move the driver waits until every message
written has been announced.
"""

import argparse
import csv
import json
import os
import random
import re
import signal
import subprocess
import sys
import time
import traceback
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tools", "stand-in"))
sys.path.insert(0, os.path.join(ROOT, "tools", "bench"))

import pages as stand_in_pages  # noqa: E402
from processes import process_contents, process_info  # noqa: E402
from proctree import tree as process_tree  # noqa: E402
from report import format_row, header, summary_lines, verdict  # noqa: E402
from dbus_recorder import BadgeMonitor, NotificationServer  # noqa: E402
from harness import (BIN, OtherWindow, StandIn, close_window, geometry,  # noqa: E402
                     visible_windows, xdotool)

SLOT = 30.0  # one action per slot, and one sample 18 s into each
INBOX_CHECK = "/admin/conversations?filter=todas"
MAIN_TITLE = "^Pelmora$"
IN_THE_BOX = (50, 50)
# What the app keeps of a name and a text in a notice (code points).
NAME_LIMIT = 80
TEXT_LIMIT = 240
SUMMARY = re.compile(r"^(?:Nuevo mensaje de )?(\d+) conversaciones más$")

WRITERS = [
    "Lucía Fernández", "Carlos Méndez", "Íñigo Muñoz", "Zoë Álvarez", "José María Pérez-Núñez",
    "Ana Torres 🌸", "Mariana López", "Diego Herrera", "Renée Dubois", "Joaquín Ibáñez",
    "Sofía Gutiérrez", "Tomás Peña", "Ximena Ruíz", "Begoña Azcárate", "Andrés Castaño",
    "Nuria Gómez", "Raúl Domínguez", "Valentina Ríos", "Ángel Suárez", "Mónica Villaseñor",
    "Héctor Ordóñez", "Paula Jiménez", "Adrián Llorente", "Inés Cañete", "Martín Güemes",
    "Camila Echeverría", "Óscar Núñez", "Elena Sáenz", "Iñaki Goñi", "Lorena Bermúdez",
    "Fabián Quiñones", "Rocío Marín", "Bruno Olmedo", "Débora Acuña", "Emilio Zúñiga",
    "Verónica Solís",
]
WINDOW_NAMES = [
    "Julia Campos", "Gonzalo Prieto", "Amparo León", "Ricardo Vélez", "Celia Mora",
    "Esteban Ruiz", "Pilar Ortega", "Hugo Salas", "Marta Cifuentes", "Ulises Báez",
    "Noemí Fajardo", "Sergio Lara",
]
WRITER_IDS = [1001 + i for i in range(len(WRITERS))]
WINDOW_IDS = [2001 + i for i in range(len(WINDOW_NAMES))]

OPENERS = ["Hola", "Buenos días", "¡Buenas tardes!", "Qué tal", "Saludos cordiales",
           "Perdón por la demora", "Hola de nuevo 👋", "Estimado equipo"]
SENTENCES = [
    "¿Podríamos agendar la entrevista para el miércoles?",
    "Adjunto mi currículum actualizado 📎.",
    "Tengo experiencia en atención al cliente y logística.",
    "Mi disponibilidad es inmediata; vivo en Querétaro.",
    "Gracias por la información, quedo atenta 🙏🏽.",
    "¿El puesto incluye prestaciones de ley?",
    "Sí, puedo presentarme a las 10:30 h.",
    "Trabajé cinco años como analista de datos en una cooperativa.",
    "Me encantó la propuesta 😍, ¿cuál sería el siguiente paso?",
    "La prueba técnica está lista ✅; ¿a qué correo la envío?",
    "Disculpen, ¿el salario es bruto o neto?",
    "Hablo español, inglés y un poco de portugués 🇧🇷.",
    "Mañana tengo otra entrevista, ¿podemos vernos el jueves?",
    "Les comparto mi portafolio: https://example.org/portafolio?id=7&lang=es",
    "Escribo <b>en negrita</b> & con «comillas» y 'apóstrofos'.",
    "Ruta: C:\\Usuarios\\candidata\\cv_final(2).pdf",
    "Programé en C++ {plantillas} y ${variables}; también </script> sin miedo.",
    "El café, la crème brûlée y el pingüino están en el currículum, señor Ñúñez.",
    "Trabajo en remoto desde 2019 👩🏻‍💻 con equipos de México 🇲🇽 y España 🇪🇸.",
    "¡Muchísimas gracias! 🚀🚀🚀",
    "Tengo disponibilidad por las tardes (de 16:00 a 19:00).",
    "¿Necesitan referencias laborales? Puedo enviar tres.",
    "Vi la vacante en su página — me pareció muy interesante.",
    "Niño, año, ñandú, über, façade, naïve, Ærø, Øresund, Ελλάδα, Москва, 東京.",
]


def args_parser():
    p = argparse.ArgumentParser(description="Una prueba de resistencia de la aplicación.")
    p.add_argument("--minutes", type=float, default=60.0)
    p.add_argument("--out", required=True)
    p.add_argument("--warmup-minutes", type=float, default=5.0)
    p.add_argument("--pss-tolerance", type=float, default=0.10,
                   help="growth of the PSS median allowed, as a fraction (default 0.10)")
    p.add_argument("--fd-tolerance", type=int, default=5,
                   help="growth of a descriptor median allowed, in descriptors (default 5)")
    p.add_argument("--poll-ms", type=int, default=20000,
                   help="the build's pause between inbox checks")
    p.add_argument("--seed", type=int, default=7)
    return p


def now():
    return time.monotonic()



# ---- texts ----------------------------------------------------------------------------------

def expected_body(text):
    return text[:TEXT_LIMIT]


def expected_title(name):
    return "Nuevo mensaje de " + name[:NAME_LIMIT]


class Texts:
    """Unique candidate texts: the number early, so that the part a notice keeps names it."""

    def __init__(self, rng):
        self.rng = rng
        self.count = 0

    def next(self):
        self.count += 1
        rng, n = self.rng, self.count
        kind = rng.random()
        if kind < 0.45:
            sentences = 1
        elif kind < 0.85:
            sentences = rng.randint(2, 5)
        else:
            sentences = rng.randint(10, 40)  # well past what a notice shows
        body = " ".join(rng.choice(SENTENCES) for _ in range(sentences))
        text = f"{rng.choice(OPENERS)} (mensaje {n}) {body}"
        if rng.random() < 0.05:
            text = "  " + text + "  "  # spaces inside the list's quotes are the candidate's
        return text


# ---- the run --------------------------------------------------------------------------------

class Soak:
    def __init__(self, opts):
        self.opts = opts
        self.rng = random.Random(opts.seed)
        self.texts = Texts(self.rng)
        self.out = opts.out
        os.makedirs(self.out, exist_ok=True)
        self.stand_in = StandIn()
        self.t0 = now()
        self.poll_s = opts.poll_ms / 1000.0
        # Long enough for a check to come round and for a slow, shared machine.
        self.settle_s = max(30.0, 6 * self.poll_s)
        self.stopping = False

        self.messages = []  # every message written, in order
        self.by_body = {}
        self.summaries = []  # (time, count)
        self.unmatched = []
        self.repeats = {"notification": 0, "banner": 0}
        self.notifications_seen = 0
        self.banners_seen = 0
        self.reports = []
        self.reports_offset = 0
        self.checks_before_clear = 0
        self.windows = []  # X ids of open conversation windows
        self.window_pool = 0
        self.counters = {"windows_opened": 0, "windows_closed": 0, "windows_missing": 0,
                         "downloads_started": 0, "downloads_completed": 0,
                         "downloads_failed": 0, "rounds": 0, "reads": 0}
        self.download_failures = []
        self.events = []
        self.samples = []
        self.contents = []
        self.paused = True
        self.next_write = 0.0
        self.last_report_poll = 0.0
        self.write_index = 0

    # -- bookkeeping -------------------------------------------------------------------------

    def action(self, kind, detail):
        """One line of actions.csv: what the driver did when, to set beside the samples."""
        first = not os.path.exists(self.actions_csv)
        with open(self.actions_csv, "a", newline="") as f:
            writer = csv.writer(f)
            if first:
                writer.writerow(["elapsed_s", "action", "detail"])
            writer.writerow([round(now() - self.t0, 1), kind, detail])

    def log(self, text):
        stamp = f"{(now() - self.t0) / 60:6.2f} min"
        line = f"[{stamp}] {text}"
        print(line, flush=True)
        self.events.append(line)

    def app_alive(self):
        return self.app.poll() is None

    def call(self, method, path, body=None):
        """A control call of the stand-in, tried again when a busy machine delays it."""
        for attempt in range(3):
            try:
                return self.stand_in.call(method, path, body)
            except OSError:
                if attempt == 2:
                    raise
                time.sleep(2)

    def service(self):
        """Reads what has arrived; called while waiting."""
        self.read_notifications()
        if now() - self.last_report_poll >= 1.0:
            self.read_reports()

    def wait(self, condition, timeout, step=0.25):
        deadline = now() + timeout
        while True:
            value = condition()
            if value or now() > deadline or self.stopping or not self.app_alive():
                return value
            self.service()
            if not self.paused and now() >= self.next_write:
                self.write()
            time.sleep(step)

    def sleep(self, seconds):
        self.wait(lambda: False, seconds)

    # -- messages ----------------------------------------------------------------------------

    def write(self, conv_id=None):
        if conv_id is None:
            conv_id = WRITER_IDS[self.write_index % len(WRITER_IDS)]
            self.write_index += 1
        name = WRITERS[WRITER_IDS.index(conv_id)]
        text = self.texts.next()
        self.call("POST", "/candidate/write", {"id": conv_id, "text": text})
        record = {"n": len(self.messages) + 1, "id": conv_id, "name": name, "text": text,
                  "written": now(), "via": None, "announced": None}
        self.messages.append(record)
        self.by_body[expected_body(text)] = record
        # Now and then the user reads a conversation at the service: the badge goes down.
        if self.rng.random() < 0.2:
            other = self.rng.choice(WRITER_IDS)
            if other != conv_id:
                self.call("POST", "/conversations/read", {"id": other})
                self.counters["reads"] += 1
        self.next_write = now() + self.rng.uniform(4.0, 11.0)

    def burst(self, count):
        self.action("burst", count)
        for _ in range(count):
            self.write()

    def announce(self, title, body, via):
        summary = SUMMARY.match(title or "")
        if summary and body == "Tienen respuestas nuevas":
            self.summaries.append((now(), int(summary.group(1)), via))
            return
        record = self.by_body.get(body)
        if record is None or title != expected_title(record["name"]):
            self.unmatched.append({"via": via, "title": title, "body": body})
            return
        if record["via"] is None:
            record["via"], record["announced"] = via, now()
        else:
            self.repeats[via] += 1

    def in_summaries(self):
        """The messages that the summaries stand for: for each summary in turn, the oldest
        messages written before it that no single notice named. Worked out afresh each time,
        since the pages' reports of banners may arrive in another order than the banners."""
        credited = set()
        for at, count, _ in self.summaries:
            for record in self.messages:
                if count == 0 or record["written"] > at:
                    break
                if record["via"] is None and record["n"] not in credited:
                    credited.add(record["n"])
                    count -= 1
        return credited

    def read_notifications(self):
        calls = self.server.calls()
        for call in calls[self.notifications_seen:]:
            self.announce(call["summary"], call["body"], "notification")
        self.notifications_seen = len(calls)

    def read_reports(self):
        self.last_report_poll = now()
        reports = self.call("GET", "/reports")
        for report in reports[self.reports_offset:]:
            self.reports.append(report)
            if report.get("page") == "banner":
                self.banners_seen += 1
                self.announce(report.get("title"), report.get("body"), "banner")
        self.reports_offset = len(reports)

    def clear_reports(self):
        self.read_reports()
        self.call("POST", "/reports/clear", {})
        self.reports_offset = 0
        self.reports = []
        self.checks_before_clear += self.count_checks()
        self.call("POST", "/log/clear", {})

    def count_checks(self):
        return sum(1 for entry in self.call("GET", "/log") if entry["path"] == INBOX_CHECK)

    def outstanding(self):
        credited = self.in_summaries()
        return [m for m in self.messages if m["via"] is None and m["n"] not in credited]

    def drain(self):
        """Stops the candidates and waits until everything written has been announced."""
        self.paused = True
        self.wait(lambda: not self.outstanding(), self.settle_s)
        late = self.outstanding()
        if late:
            self.log(f"{len(late)} mensaje(s) sin anunciar tras {self.settle_s:.0f} s: "
                     + ", ".join(str(m["n"]) for m in late))

    def resume(self):
        self.paused = False
        self.next_write = min(self.next_write, now() + 2.0)

    # -- focus and the main window ----------------------------------------------------------

    def focused(self):
        found = xdotool("getwindowfocus", "-f")
        return int(found) if found.isdigit() else None

    def focus(self, window):
        if window == self.other.id:
            self.other.focus()
        else:
            xdotool("windowfocus", "--sync", str(window))
        return self.wait(lambda: self.focused() == window, 10)

    def background(self):
        """Another program takes the keyboard: messages become system notifications."""
        if not self.focus(self.other.id):
            self.log("no se pudo dar el foco a la otra ventana")

    def bridge_reports(self):
        return [r for r in self.reports if r.get("page") == "bridge"]

    def send_main_to(self, landing):
        """The main window goes to landing through the service's admin page ("Inicio")."""
        self.drain()
        self.clear_reports()
        self.call("POST", "/state", {"landing": landing})
        if not self.focus(self.main):
            self.log("la ventana principal no tomó el foco")
        xdotool("key", "--clearmodifiers", "ctrl+shift+h")

    def home_page(self):
        # A command outside the grant: its refusal, reported by the page, shows the page loaded
        # with a working bridge.
        return bridge_page([["soak_ping", {}]])

    def go_home(self):
        self.send_main_to(self.home_page())
        ok = self.wait(lambda: self.bridge_reports(), 30)
        if not ok:
            self.log("la página de inicio no informó")
        return bool(ok)

    # -- actions -----------------------------------------------------------------------------

    def conversation_windows(self):
        main = set(visible_windows(MAIN_TITLE))
        return [w for w in visible_windows(".") if w not in main]

    def open_windows(self, count, foreground):
        ids = []
        for _ in range(count):
            ids.append(WINDOW_IDS[self.window_pool % len(WINDOW_IDS)])
            self.window_pool += 1
        calls = [["open_conversation", {"id": i, "title": WINDOW_NAMES[WINDOW_IDS.index(i)]}]
                 for i in ids]
        before = set(self.conversation_windows())
        self.action("open", " ".join(map(str, ids)) + (" foreground" if foreground else ""))
        self.send_main_to(bridge_page(calls))
        answered = self.wait(lambda: len(self.bridge_reports()) >= len(calls), 30)
        outcomes = [r.get("outcome") for r in self.bridge_reports()]
        if not answered or outcomes != ["resolved"] * len(calls):
            self.log(f"open_conversation {ids}: {outcomes}")
        new = self.wait(lambda: [w for w in self.conversation_windows() if w not in before]
                        if len(self.conversation_windows()) >= len(before) + len(ids) else None,
                        30)
        new = new or [w for w in self.conversation_windows() if w not in before]
        self.windows += new
        self.counters["windows_opened"] += len(new)
        if len(new) != len(ids):
            self.counters["windows_missing"] += len(ids) - len(new)
            self.log(f"ventanas de conversación: {len(new)} de {len(ids)}")
        if foreground:
            # The last window opened keeps the keyboard; messages become banners.
            self.wait(lambda: self.focused() in new, 5)
        else:
            self.background()
        self.resume()

    def close_windows(self, foreground):
        self.action("close", " ".join(map(str, self.windows)))
        for window in list(self.windows):
            try:
                close_window(window)
            except Exception as error:  # a hung X call; the window is looked at below
                self.log(f"close_window {window}: {error!r}")
            self.service()
            if window in visible_windows("."):
                self.log(f"la ventana {window} no se cerró")
            else:
                self.counters["windows_closed"] += 1
                self.windows.remove(window)
        if foreground:
            self.focus(self.main)
        else:
            self.background()
        stray = [w for w in self.conversation_windows() if w not in self.windows]
        if stray:
            self.log(f"ventanas inesperadas: {stray}")

    def download(self):
        """One page, one real click, count files at once; each must land whole."""
        self.counters["rounds"] += 1
        r = self.counters["rounds"]
        ext = self.rng.choice(["pdf", "txt", "csv"])
        name = f"soak-{r:03d}.{ext}"
        count = self.rng.randint(1, 3)
        slow = self.rng.random() < 0.5
        href = (f"/test/slow-file?name={name}&ms={self.rng.randint(500, 3000)}" if slow
                else f"/files/{name}")
        landing = "/test/downloads?" + urllib.parse.urlencode({"href": href, "count": count})
        self.action("download", f"{count} x {href}")
        self.send_main_to(landing)
        if not self.wait(lambda: [r for r in self.reports if r.get("page") == "ready"], 30):
            self.log("la página de descargas no está lista")
        x, y, _, _ = geometry(self.main)
        xdotool("mousemove", str(x + IN_THE_BOX[0]), str(y + IN_THE_BOX[1]))
        time.sleep(0.1)
        xdotool("click", "1")
        xdotool("mousemove", "1910", "1070")
        self.counters["downloads_started"] += count
        stem, dot_ext = os.path.splitext(name)
        names = [name] + [f"{stem} ({i}){dot_ext}" for i in range(1, count)]
        body = stand_in_pages.download(name)[0]
        saved = ["Listo: " + n + " se guardó en Descargas" for n in names]

        def done():
            toasts = [r.get("text") for r in self.reports if r.get("page") == "toast"]
            return all(s in toasts for s in saved) or any(
                t and t.startswith("No se pudo") for t in toasts)

        self.wait(done, 60)
        for n in names:
            path = os.path.join(self.downloads, n)
            try:
                with open(path, "rb") as f:
                    whole = f.read() == body
            except OSError:
                whole = False
            if whole:
                self.counters["downloads_completed"] += 1
            else:
                self.counters["downloads_failed"] += 1
                self.download_failures.append(n)
                self.log(f"descarga incompleta o ausente: {n}")
        toasts = [r.get("text") for r in self.reports if r.get("page") == "toast"]
        missing = [s for s in saved if s not in toasts]
        if missing:
            self.log(f"avisos que faltan: {missing}; vistos: {toasts}")
        leftovers = sorted(set(os.listdir(self.downloads)) - set(names))
        if leftovers:
            self.log(f"en Descargas además: {leftovers}")
        for n in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, n))
        self.go_home()
        self.background()
        self.resume()

    # -- samples -----------------------------------------------------------------------------

    def sample(self):
        elapsed = now() - self.t0
        procs = [p for p in (process_info(pid, self.app.pid)
                             for pid in process_tree(self.app.pid)) if p]

        def total(role, key):
            return sum(p[key] for p in procs if role is None or p["role"] == role)

        credited = self.in_summaries()

        def announced(via):
            if via == "summary":
                return len(credited)
            return sum(1 for m in self.messages if m["via"] == via)

        row = {
            "elapsed_s": round(elapsed, 1),
            "time": time.strftime("%H:%M:%S"),
            "phase": "warmup" if elapsed < self.opts.warmup_minutes * 60 else "measure",
            "conv_windows": len(self.windows),
            "processes": len(procs),
            "web_processes": sum(1 for p in procs if p["role"] == "web"),
            "pss_total_kib": total(None, "pss_kib"),
            "pss_app_kib": total("app", "pss_kib"),
            "pss_web_kib": total("web", "pss_kib"),
            "pss_network_kib": total("network", "pss_kib"),
            "pss_anon_total_kib": total(None, "pss_anon_kib"),
            "pss_anon_app_kib": total("app", "pss_anon_kib"),
            "fds_total": total(None, "fds"),
            "fds_app": total("app", "fds"),
            "fds_web": total("web", "fds"),
            "fds_network": total("network", "fds"),
            "threads_app": total("app", "threads"),
            "threads_total": total(None, "threads"),
            "cpu_app_s": round(total("app", "cpu_s"), 2),
            "messages_written": len(self.messages),
            "announced_notification": announced("notification"),
            "announced_banner": announced("banner"),
            "announced_summary": announced("summary"),
            "notifications_received": self.notifications_seen,
            "banners_received": self.banners_seen,
            "windows_opened": self.counters["windows_opened"],
            "windows_closed": self.counters["windows_closed"],
            "downloads_completed": self.counters["downloads_completed"],
            "downloads_failed": self.counters["downloads_failed"],
            "inbox_checks": self.checks_before_clear + self.count_checks(),
        }
        self.samples.append(row)
        first = not os.path.exists(self.samples_csv)
        with open(self.samples_csv, "a", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(row))
            if first:
                writer.writeheader()
            writer.writerow(row)
        first = not os.path.exists(self.procs_csv)
        with open(self.procs_csv, "a", newline="") as f:
            writer = csv.writer(f)
            if first:
                writer.writerow(["elapsed_s", "pid", "role", "name", "pss_kib", "pss_anon_kib",
                                 "fds", "threads"])
            for p in procs:
                writer.writerow([row["elapsed_s"], p["pid"], p["role"], p["name"], p["pss_kib"],
                                 p["pss_anon_kib"], p["fds"], p["threads"]])
        contents = process_contents(self.app.pid)
        self.contents.append((row, contents))
        first = not os.path.exists(self.contents_csv)
        with open(self.contents_csv, "a", newline="") as f:
            writer = csv.writer(f)
            if first:
                writer.writerow(["elapsed_s", "conv_windows", "what", "count"])
            for what, count in sorted(contents.items()):
                writer.writerow([row["elapsed_s"], row["conv_windows"], what, count])
        print(format_row(row), flush=True)

    # -- the whole run -----------------------------------------------------------------------

    def setup(self):
        self.samples_csv = os.path.join(self.out, "samples.csv")
        self.procs_csv = os.path.join(self.out, "processes.csv")
        self.actions_csv = os.path.join(self.out, "actions.csv")
        self.contents_csv = os.path.join(self.out, "app-contents.csv")
        for path in (self.samples_csv, self.procs_csv, self.actions_csv, self.contents_csv):
            if os.path.exists(path):
                os.remove(path)
        self.env = dict(os.environ)
        self.downloads = os.path.join(self.env["HOME"], "Descargas")
        os.makedirs(self.downloads, exist_ok=True)
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{self.downloads}"\n')

        self.stand_in.reset()
        # One conversation waits from the start, so that the first check sets a badge.
        convs = [{"id": i, "name": n, "text": "Hola, me interesa la vacante.", "time": "09:00",
                  "unread": i == WINDOW_IDS[-1]} for i, n in zip(WRITER_IDS + WINDOW_IDS,
                                                                 WRITERS + WINDOW_NAMES)]
        self.call("POST", "/conversations", {"conversations": convs})
        self.call("POST", "/state", {"landing": self.home_page()})

        # A server that shows bodies as plain text gets each text exactly as written.
        self.server = NotificationServer(capabilities=("body",)).start()
        self.badges = BadgeMonitor().start()
        self.other = OtherWindow()
        self.other.focus()

        self.app_log = open(os.path.join(self.out, "app.log"), "w")
        self.app = subprocess.Popen([BIN], stdout=self.app_log, stderr=subprocess.STDOUT,
                                    env=self.env)
        self.t0 = now()
        found = self.wait(lambda: visible_windows(MAIN_TITLE), 60)
        if not found:
            raise RuntimeError("no main window")
        self.main = found[0]
        self.log(f"ventana principal {self.main}; pid {self.app.pid}; {BIN}")
        if not self.wait(lambda: self.bridge_reports(), 60):
            raise RuntimeError("the main window never reached the home page")
        # The first check only records what the inbox holds; messages count once a second
        # check has begun, which the page starts only after the first one has ended.
        if not self.wait(lambda: self.badges.updates() and self.count_checks() >= 2, 90):
            raise RuntimeError("no inbox check came")
        self.background()
        self.sample()

    def run(self):
        """One action per slot of 30 s, then a sample in the same place of every slot, so that
        samples of the same kind of slot find the same windows open."""
        deadline = self.t0 + self.opts.minutes * 60
        self.resume()
        slot, start = 0, now()
        while now() < deadline and not self.stopping and self.app_alive():
            kind = slot % 4
            if kind == 0:
                self.open_windows(2, foreground=False)
            elif kind == 1:
                self.download()
            elif kind == 2:
                self.open_windows(2, foreground=True)
            else:
                self.close_windows(foreground=True)
                if slot % 12 == 3:
                    # More than three new replies for one check: three notices and a summary.
                    self.burst(5)
            self.wait(lambda: now() >= start + 0.6 * SLOT, SLOT)
            if not self.app_alive():
                break
            self.sample()
            self.wait(lambda: now() >= min(start + SLOT, deadline), SLOT)
            slot, start = slot + 1, max(start + SLOT, now())

    def finish(self):
        """Last round: nothing more is written but one message, which must come through."""
        result = {"app_running_before_end": self.app_alive()}
        if self.app_alive():
            self.drain()
            self.background()
            self.paused = True
            self.write()
            last = self.messages[-1]
            self.wait(lambda: last["via"] is not None, self.settle_s)
            result["last_message_announced"] = last["via"] is not None
            result["home_page_answers"] = self.go_home()
            result["main_window_present"] = self.main in visible_windows(MAIN_TITLE)
            self.sample()
            unread = sum(1 for c in self.call("GET", "/conversations") if c["unread"])
            self.wait(lambda: (self.badges.latest() or {}).get("count") == unread,
                      self.settle_s)
            badge = self.badges.latest() or {}
            result["badge"] = badge.get("count")
            result["unread_at_service"] = unread
        result["app_running_at_end"] = self.app_alive()
        return result

    def stop(self):
        if self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            try:
                self.app.wait(15)
            except subprocess.TimeoutExpired:
                self.app.kill()
                self.app.wait()
        self.app_log.close()
        for thing in (self.server, self.badges):
            thing.stop()
        self.other.close()


# ---- pages ---------------------------------------------------------------------------------

def bridge_page(calls):
    return "/test/bridge?" + urllib.parse.urlencode({"watch": "1", "calls": json.dumps(calls)})


def main():
    opts = args_parser().parse_args()
    soak = Soak(opts)

    def stop(*_):
        soak.stopping = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(header(), flush=True)
    end = {}
    try:
        soak.setup()
        soak.run()
        end = soak.finish()
    except Exception as error:  # the report is still written
        traceback.print_exc()
        soak.log(f"error: {error!r}")
        end = {"error": repr(error)}
        if hasattr(soak, "app"):
            end["app_running_at_end"] = soak.app_alive()
    finally:
        if hasattr(soak, "app"):
            soak.stop()
            end["exit_status"] = soak.app.returncode
    ok, lines = verdict(soak, end)
    credited = soak.in_summaries()
    with open(os.path.join(opts.out, "messages.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["n", "conversation", "written_s", "via", "delay_s", "text"])
        for m in soak.messages:
            delay = "" if m["announced"] is None else f"{m['announced'] - m['written']:.2f}"
            via = m["via"] or ("summary" if m["n"] in credited else "")
            writer.writerow([m["n"], m["id"], f"{m['written'] - soak.t0:.1f}", via, delay,
                             m["text"]])
    report = ["", header()] + [format_row(r) for r in soak.samples] + [""]
    report += summary_lines(soak.samples) + [""] + lines
    if soak.events:
        report += ["", "Sucesos:"] + soak.events
    text = "\n".join(report)
    print(text, flush=True)
    with open(os.path.join(opts.out, "report.txt"), "w") as f:
        f.write(text + "\n")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Local stand-in for the Pelmora web service.

Plays the service from the outside (HTTPS on 127.0.0.1 and ::1) so the
desktop app can be tested and demonstrated without the real thing. A plain
HTTP control listener lets tests steer it: take the service down, make it
hang or fail, sign the user out, and let candidates write messages.

The pieces: state.py (the inbox and the service's mode), pages.py (the
service's pages), service.py (the HTTPS listeners and routing), control.py
(the control interface). Pages that only tests need live with the tests and
are added with --test-pages FILE, a module whose ROUTES maps
(method, path) to a function of the request (see service.py).

Only the Python standard library is used on purpose, so the tool runs on
any build machine without setup.
"""

import argparse
import os
import random
import runpy
import signal
import sys
import threading

from control import ControlServer
from service import Listeners, server_context
from state import State

DEMO_MESSAGES = [
    "Hola, ¿ya revisaron mi solicitud?",
    "Les comparto mi carta de presentación, quedo al pendiente.",
    "¿Me podrían confirmar el horario de la entrevista?",
    "Tengo disponibilidad mañana a partir de las 10:00.",
    "Gracias por la llamada, me interesa mucho el puesto.",
    "¿Cuál es el rango salarial de la vacante?",
    "Ya envié los documentos que me pidieron.",
    "Disculpen, tuve un imprevisto. ¿Podemos reagendar?",
    "¿El puesto es presencial o híbrido?",
    "Acabo de completar el formulario en línea.",
]

DEMO_NEW_CANDIDATES = ["Valeria Castillo", "Andrés Morales", "Sofía Navarro",
                       "Miguel Ángel Ruiz", "Fernanda Ríos", "Emilio Vargas"]


# The request the app's inbox check makes.
INBOX_CHECK = "/admin/conversations?filter=todas"


def first_check_seen(state):
    with state.lock:
        return any(entry["path"].startswith(INBOX_CHECK) for entry in state.log)


def demo_loop(state, stop):
    # The app's first check only records what the inbox holds, so the first message waits for it:
    # a newcomer then sees a notice and the badge change within the first minute, and another
    # about every minute after that.
    while not first_check_seen(state):
        if stop.wait(0.5):
            return
    delay = random.uniform(4, 8)
    while not stop.wait(delay):
        convs, _ = state.inbox()
        names = {c["name"] for c in convs}
        fresh = [n for n in DEMO_NEW_CANDIDATES if n not in names]
        text = random.choice(DEMO_MESSAGES)
        delay = random.uniform(50, 70)
        if not convs and not fresh:
            continue
        if fresh and (not convs or random.random() < 0.25):
            new_id = max([c["id"] for c in convs] + [0]) + 1
            state.candidate_write(new_id, text, random.choice(fresh))
        else:
            state.candidate_write(random.choice(convs)["id"], text)


def load_test_pages(path):
    """The ROUTES of the test-pages module at path."""
    try:
        return runpy.run_path(path)["ROUTES"]
    except (OSError, SyntaxError, KeyError) as error:
        raise SystemExit(f"--test-pages: no es un módulo de páginas de prueba: {path} ({error})")


def main():
    parser = argparse.ArgumentParser(
        description="Servidor local que imita el servicio web Pelmora.")
    parser.add_argument("--cert", required=True, help="certificado PEM")
    parser.add_argument("--key", required=True, help="clave privada PEM")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--control-port", type=int, default=8780)
    parser.add_argument("--ready-file")
    parser.add_argument("--demo", action="store_true",
                        help="un candidato escribe cada 20-40 s")
    parser.add_argument("--test-pages", metavar="ARCHIVO",
                        help="módulo con las páginas que solo usan las pruebas")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    context = server_context(args.cert, args.key)

    state = State()
    routes = load_test_pages(args.test_pages) if args.test_pages else {}
    listeners = Listeners(args.port, context, state, routes, args.verbose)
    listeners.up()
    control = ControlServer(("127.0.0.1", args.control_port), state, listeners,
                            args.verbose)
    threading.Thread(target=control.serve_forever, daemon=True).start()

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    if args.demo:
        threading.Thread(target=demo_loop, args=(state, stop), daemon=True).start()

    if args.ready_file:
        # Written under a temporary name so pollers never read it half-done.
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as ready:
            ready.write("ready\n")
        os.replace(tmp, args.ready_file)
    print("ready", flush=True)

    while not stop.wait(1):
        pass
    control.shutdown()
    control.server_close()
    listeners.down()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Stands in for the desktop's default handler of addresses and writes down what reaches it.

UrlRecorder(env) installs, into the XDG folders that env names, an application entry that runs
this file, and makes it the default for the schemes (mailto, tel, http, https, whatsapp, sms) and
for the file types that a leaked file: address would resolve to (plain text, any other file, a
folder) and that the tests' downloads are opened as (PDF). Whatever the app hands to the system then lands in the recorder's log, one JSON line per
address, instead of reaching a real mail program or browser:

    opened = UrlRecorder(env)            # env: the environment the app is launched with
    ... start the app, click a mailto: link ...
    self.assertEqual(opened.wait_for_uris(1), ["mailto:rrhh@example.com"])
    opened.uris()                        # everything recorded so far, in order
    opened.clear()

Run by the desktop entry as `url_recorder.py LOG URI...`, it appends each URI to LOG. The
system hands a local file over as its path even where the entry asks for an address, so a path
is recorded as its file: address (the argument as received is kept beside it, under "arg").
"""

import json
import os
import pathlib
import sys
import time

DESKTOP_ID = "pelmora-registro-de-direcciones.desktop"
SCHEMES = ("mailto", "tel", "http", "https", "whatsapp", "sms")
FILE_TYPES = ("text/plain", "application/octet-stream", "inode/directory", "application/pdf")


def exec_argument(value):
    """One argument of a desktop entry's Exec key, quoted as that format wants."""
    value = value.replace("%", "%%")  # a lone % would start a field code
    if value and not any(ch in value for ch in ' \t\n"\'\\><~|&;$*?#()`'):
        return value
    quoted = "".join("\\" + ch if ch in '"`$\\' else ch for ch in value)
    # The whole key is then a string value, whose own escape turns "\" into "\\".
    return '"' + quoted.replace("\\", "\\\\") + '"'


class UrlRecorder:
    """The default handler of one test, installed into env's XDG_DATA_HOME and XDG_CONFIG_HOME."""

    def __init__(self, env):
        data_home, config_home = env["XDG_DATA_HOME"], env["XDG_CONFIG_HOME"]
        self.log = os.path.join(data_home, "direcciones-abiertas.jsonl")
        applications = os.path.join(data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        os.makedirs(config_home, exist_ok=True)
        types = ["x-scheme-handler/" + scheme for scheme in SCHEMES] + list(FILE_TYPES)
        command = " ".join(exec_argument(arg) for arg in
                           ("/usr/bin/python3", os.path.abspath(__file__), self.log))
        with open(os.path.join(applications, DESKTOP_ID), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\n"
                        "Name=Registro de direcciones abiertas\n"
                        f"Exec={command} %u\nNoDisplay=true\nTerminal=false\n"
                        f"MimeType={';'.join(types)};\n")
        with open(os.path.join(config_home, "mimeapps.list"), "w") as defaults:
            defaults.write("[Default Applications]\n"
                           + "".join(f"{kind}={DESKTOP_ID}\n" for kind in types))
        self.clear()

    def uris(self):
        """Every address handed over so far, in the order they arrived."""
        try:
            with open(self.log, encoding="utf-8") as log:
                lines = log.read().splitlines()
        except FileNotFoundError:
            return []
        return [json.loads(line)["uri"] for line in lines if line]

    def wait_for_uris(self, count=1, timeout=10.0):
        """The addresses once at least count have arrived, or what there is after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.uris()
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.05)

    def clear(self):
        with open(self.log, "w"):
            pass


def record(log, args):
    # One write per line on a file opened for appending: launches that run at the same time
    # never interleave within a line.
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        for arg in args:
            entry = {"uri": pathlib.Path(arg).as_uri() if os.path.isabs(arg) else arg, "arg": arg}
            os.write(fd, (json.dumps(entry, ensure_ascii=False) + "\n").encode("utf-8"))
    finally:
        os.close(fd)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("uso: url_recorder.py REGISTRO [URI...]")
    record(sys.argv[1], sys.argv[2:])

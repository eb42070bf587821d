#!/usr/bin/python3
"""Stands in for the desktop on the session bus and writes down what the app tells it.

NotificationServer plays the notification daemon; BadgeMonitor listens for launcher badge
updates; FileManager plays the file manager that shows a file in its folder. Each keeps its own
bus connection and its own GLib main loop in a background thread, so a unittest test can start
them, run the app and read what arrived without a main loop of its own. A notification server
advertises the capabilities it is given, may give its name up to a later one, and may keep the
app waiting for those capabilities until the test lets it answer.

    with NotificationServer() as server, BadgeMonitor() as monitor:
        ... start the app, make it notify ...
        call = server.wait_for_call(lambda c: c["summary"] == "Lucía", timeout=10)
        update = monitor.wait_for_update(lambda u: u["properties"].get("count") == 7)

    # A daemon that shows bodies as plain text gives way to one that reads markup.
    with NotificationServer(capabilities=["body"], replaceable=True) as plain:
        ...
        with NotificationServer(capabilities=["body", "body-markup"], replace=True) as markup:
            plain.wait_until_replaced()

    with FileManager() as file_manager:
        ... a click on "Mostrar en la carpeta" ...
        call = file_manager.wait_for_call(lambda c: c["method"] == "ShowItems")

Run directly, it prints every notification and badge update (and, with --file-manager, every
file it is asked to show) as one JSON line until interrupted.

Only gi.repository (GLib, Gio) is used: a private connection whose handlers run on a private
main context keeps each recorder independent of any other GLib user in the test process.
"""

import argparse
import json
import signal
import sys
import threading
import time

from gi.repository import Gio, GLib

NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
NOTIFICATIONS_INTERFACE = "org.freedesktop.Notifications"
LAUNCHER_INTERFACE = "com.canonical.Unity.LauncherEntry"

DEFAULT_CAPABILITIES = ("body", "body-markup")
START_TIMEOUT_SECONDS = 10

# Reasons of NotificationClosed.
CLOSED_EXPIRED = 1
CLOSED_DISMISSED = 2
CLOSED_BY_CALL = 3

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
    <signal name="ActivationToken">
      <arg type="u" name="id"/>
      <arg type="s" name="activation_token"/>
    </signal>
  </interface>
</node>
"""

FILE_MANAGER_NAME = "org.freedesktop.FileManager1"
FILE_MANAGER_PATH = "/org/freedesktop/FileManager1"

FILE_MANAGER_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
"""

# RequestName flags and replies of the message bus.
_ALLOW_REPLACEMENT = 1
_REPLACE_EXISTING = 2
_DO_NOT_QUEUE = 4
_PRIMARY_OWNER = 1


def plain(value):
    """Plain Python values for anything a GLib.Variant may hold."""
    if isinstance(value, GLib.Variant):
        return plain(value.unpack())
    if isinstance(value, dict):
        return {plain(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(plain(v) for v in value)
    return value


class _BusThread:
    """A private session-bus connection served by a main loop in a thread of its own.

    Subclasses do their bus set-up in _attach and undo it in _detach; both run in the worker
    thread, so every handler they install is dispatched there, never in the caller's thread.
    """

    def __init__(self, on_record=None, address=None):
        self._on_record = on_record
        self._address = address
        self._cond = threading.Condition()
        self._records = []
        self._thread = None
        self._loop = None
        self._context = None
        self.connection = None

    # -- lifecycle ---------------------------------------------------------

    def start(self, timeout=START_TIMEOUT_SECONDS):
        """Returns once the recorder is live on the bus; raises if it could not get there."""
        if self._thread is not None:
            raise RuntimeError("already started")
        ready = threading.Event()
        failure = []
        self._thread = threading.Thread(target=self._run, args=(ready, failure),
                                        name=type(self).__name__, daemon=True)
        self._thread.start()
        if not ready.wait(timeout):
            raise RuntimeError(f"{type(self).__name__}: bus set-up took over {timeout} s")
        if failure:
            self._thread.join()
            self._thread = None
            raise failure[0]
        return self

    def stop(self):
        thread = self._thread
        if thread is None:
            return
        loop, context = self._loop, self._context
        # Quitting from the loop's own context avoids racing a dispatch in progress.
        source = GLib.idle_source_new()
        source.set_callback(lambda *_: (loop.quit(), False)[1])
        source.attach(context)
        thread.join()
        self._thread = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def _run(self, ready, failure):
        self._context = GLib.MainContext()
        self._context.push_thread_default()
        try:
            try:
                address = self._address or Gio.dbus_address_get_for_bus_sync(
                    Gio.BusType.SESSION, None)
                self.connection = Gio.DBusConnection.new_for_address_sync(
                    address,
                    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                    None, None)
                self.connection.set_exit_on_close(False)
                self._attach()
            except Exception as error:  # handed to start()'s caller
                failure.append(error)
                if self.connection is not None:
                    self._close_connection()
                ready.set()
                return
            self._loop = GLib.MainLoop(self._context)
            ready.set()
            self._loop.run()
            try:
                self._detach()
            finally:
                self._close_connection()
        finally:
            self._context.pop_thread_default()

    def _close_connection(self):
        try:
            self.connection.close_sync(None)
        except GLib.Error:
            pass
        self.connection = None

    def _bus_call(self, method, signature, args, reply_type):
        return self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            GLib.Variant(signature, args) if signature else None,
            GLib.VariantType.new(reply_type) if reply_type else None,
            Gio.DBusCallFlags.NONE, START_TIMEOUT_SECONDS * 1000, None)

    def _attach(self):
        raise NotImplementedError

    def _detach(self):
        raise NotImplementedError

    # -- records -----------------------------------------------------------

    def _add(self, record):
        with self._cond:
            self._records.append(record)
            self._cond.notify_all()
        if self._on_record is not None:
            self._on_record(record)

    def records(self):
        """A copy of everything recorded so far, oldest first."""
        with self._cond:
            return [dict(r) for r in self._records]

    def clear(self):
        with self._cond:
            self._records.clear()

    def wait_for(self, predicate, timeout=10.0):
        """Waits until predicate(records) is truthy and returns its value.

        On timeout returns the last (falsy) value, so assertFalse(wait_for(...)) also serves to
        check that something did NOT happen within the time given.
        """
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = predicate([dict(r) for r in self._records])
                remaining = deadline - time.monotonic()
                if value or remaining <= 0:
                    return value
                self._cond.wait(remaining)

    def wait_for_record(self, match=None, timeout=10.0):
        """The first record for which match(record) holds (any record without match), or None."""
        found = self.wait_for(
            lambda records: [r for r in records if match is None or match(r)][:1], timeout)
        return found[0] if found else None


class NotificationServer(_BusThread):
    """Owns org.freedesktop.Notifications and records every Notify call.

    Each call is a dict with app_name, replaces_id, app_icon, summary, body, actions, hints,
    expire_timeout as sent, plus id (what Notify answered) and sender (the caller's unique
    bus name).

    GetCapabilities answers capabilities. With replaceable, a later server started with replace
    takes the name over (this one stays on the bus, answering whatever is still sent to it
    directly, and records the loss); stop() releases the name for whoever asks next. With
    hold_capabilities, GetCapabilities is left unanswered until answer_capabilities(). With
    hold_notify, Notify calls are recorded (with id None) and never answered: a server that has
    hung.
    """

    def __init__(self, capabilities=DEFAULT_CAPABILITIES,
                 server_information=("pelmora-test-notifications", "Pelmora", "1.0", "1.2"),
                 on_record=None, address=None, replaceable=False, replace=False,
                 hold_capabilities=False, hold_notify=False):
        super().__init__(on_record, address)
        self.capabilities = list(capabilities)
        self.server_information = tuple(server_information)
        self.replaceable = replaceable
        self.replace = replace
        self._hold_capabilities = hold_capabilities
        self._hold_notify = hold_notify
        self._held = []
        self._held_notify = []
        self._capability_requests = []
        self._owns_name = False
        self._next_id = 1
        self._open = set()
        self._closed = []
        self._registration = None
        self._name_lost = None

    def _attach(self):
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        self._registration = self.connection.register_object(
            NOTIFICATIONS_PATH, info, self._on_method_call, None, None)
        # The bus tells the owner alone when its name goes to another; no match rule needed.
        self._name_lost = self.connection.signal_subscribe(
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameLost", "/org/freedesktop/DBus",
            NOTIFICATIONS_NAME, Gio.DBusSignalFlags.NO_MATCH_RULE, self._on_name_lost)
        flags = _DO_NOT_QUEUE
        if self.replaceable:
            flags |= _ALLOW_REPLACEMENT
        if self.replace:
            flags |= _REPLACE_EXISTING
        # Answering calls is possible before the name is ours, so by the time RequestName
        # returns nothing sent to the name can find the object missing.
        reply = self._bus_call("RequestName", "(su)", (NOTIFICATIONS_NAME, flags), "(u)")
        if reply.unpack()[0] != _PRIMARY_OWNER:
            self.connection.signal_unsubscribe(self._name_lost)
            self.connection.unregister_object(self._registration)
            raise RuntimeError(f"{NOTIFICATIONS_NAME} is already owned on this bus"
                               + ("" if self.replace else " (try replace=True)"))
        with self._cond:
            self._owns_name = True

    def _detach(self):
        # Released explicitly so the name is gone when stop() returns, not some time after.
        if self.owns_name():
            try:
                self._bus_call("ReleaseName", "(s)", (NOTIFICATIONS_NAME,), "(u)")
            except GLib.Error:
                pass
        with self._cond:
            self._owns_name = False
            self._held.clear()  # their callers see the connection close
            self._held_notify.clear()
        self.connection.signal_unsubscribe(self._name_lost)
        self.connection.unregister_object(self._registration)

    def _on_name_lost(self, connection, sender, path, interface, signal_name, params):
        with self._cond:
            self._owns_name = False
            self._cond.notify_all()

    def _on_method_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            (app_name, replaces_id, app_icon, summary, body, actions, hints,
             expire_timeout) = params.unpack()
            if self._hold_notify:
                with self._cond:
                    self._held_notify.append(invocation)
                self._add({"app_name": app_name, "replaces_id": replaces_id,
                           "app_icon": app_icon, "summary": summary, "body": body,
                           "actions": list(actions), "hints": plain(hints),
                           "expire_timeout": expire_timeout, "id": None, "sender": sender})
                return
            with self._cond:
                # Replacing a notification that is still shown keeps its id.
                if replaces_id and replaces_id in self._open:
                    nid = replaces_id
                else:
                    nid = self._next_id
                    self._next_id += 1
                    self._open.add(nid)
            self._add({"app_name": app_name, "replaces_id": replaces_id, "app_icon": app_icon,
                       "summary": summary, "body": body, "actions": list(actions),
                       "hints": plain(hints), "expire_timeout": expire_timeout,
                       "id": nid, "sender": sender})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "GetCapabilities":
            with self._cond:
                self._capability_requests.append(sender)
                held = self._hold_capabilities
                if held:
                    self._held.append(invocation)
                self._cond.notify_all()
            if not held:
                invocation.return_value(GLib.Variant("(as)", (list(self.capabilities),)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", self.server_information))
        elif method == "CloseNotification":
            (nid,) = params.unpack()
            with self._cond:
                self._closed.append(nid)
                was_open = nid in self._open
                self._open.discard(nid)
                self._cond.notify_all()
            if was_open:
                self._emit("NotificationClosed", "(uu)", (nid, CLOSED_BY_CALL))
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod",
                                         f"no method {method}")

    def _emit(self, signal_name, signature, args):
        self.connection.emit_signal(None, NOTIFICATIONS_PATH, NOTIFICATIONS_INTERFACE,
                                    signal_name, GLib.Variant(signature, args))

    # -- what tests read ---------------------------------------------------

    def calls(self):
        """Every Notify call so far, oldest first."""
        return self.records()

    def closed(self):
        """Ids the app asked to close with CloseNotification, in order."""
        with self._cond:
            return list(self._closed)

    def wait_for_call(self, match=None, timeout=10.0):
        return self.wait_for_record(match, timeout)

    def capability_requests(self):
        """The unique bus name of each GetCapabilities caller so far, in order, held or not."""
        with self._cond:
            return list(self._capability_requests)

    def wait_for_capability_request(self, count=1, timeout=10.0):
        """True once count GetCapabilities calls have arrived; False on timeout."""
        return self._wait(lambda: len(self._capability_requests) >= count, timeout)

    def owns_name(self):
        with self._cond:
            return self._owns_name

    def wait_until_replaced(self, timeout=10.0):
        """True once this server no longer holds the name: a later server took it over (or
        stop() gave it up)."""
        return self._wait(lambda: not self._owns_name, timeout)

    def _wait(self, condition, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not condition():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._cond.wait(remaining)
            return True

    def answer_capabilities(self):
        """Answers every GetCapabilities held so far, oldest first, and any later one at once.
        Returns how many were held."""
        self._require_connection()
        with self._cond:
            held, self._held = self._held, []
            self._hold_capabilities = False
        reply = GLib.Variant("(as)", (list(self.capabilities),))

        def answer(*_):
            for invocation in held:
                invocation.return_value(reply)
            return False

        # Answered from the server's own thread, like every other reply it sends.
        source = GLib.idle_source_new()
        source.set_callback(answer)
        source.attach(self._context)
        return len(held)

    # -- what a person would do --------------------------------------------

    def invoke_action(self, nid, action_key="default", activation_token=None):
        """Clicks a notification (or one of its buttons), as the daemon reports it. With an
        activation_token, ActivationToken goes just before, as servers of version 1.2 send it."""
        self._require_connection()
        signals = [("ActionInvoked", "(us)", (nid, action_key))]
        if activation_token is not None:
            signals.insert(0, ("ActivationToken", "(us)", (nid, activation_token)))
        self._emit_in_order(signals)

    def dismiss(self, nid, reason=CLOSED_DISMISSED):
        """Closes a notification from the daemon's side."""
        self._require_connection()
        with self._cond:
            self._open.discard(nid)
        self._emit_in_order([("NotificationClosed", "(uu)", (nid, reason))])

    def _emit_in_order(self, signals):
        # Sent from the server's own thread, so that each goes out after every reply already
        # given there: a client reads the id Notify answered before it hears of the notification.
        def emit(*_):
            for signal_name, signature, args in signals:
                self._emit(signal_name, signature, args)
            return False

        source = GLib.idle_source_new()
        source.set_callback(emit)
        source.attach(self._context)

    def _require_connection(self):
        if self.connection is None or self._thread is None:
            raise RuntimeError("NotificationServer is not running")


class FileManager(_BusThread):
    """Owns org.freedesktop.FileManager1 and records every call of its three methods.

    Each call is a dict with method (ShowItems, ShowFolders or ShowItemProperties), uris and
    startup_id as sent, plus sender. With fail, each call is recorded and answered with an
    error, as a file manager that cannot show the file would.
    """

    def __init__(self, on_record=None, address=None, fail=False):
        super().__init__(on_record, address)
        self.fail = fail
        self._registration = None

    def _attach(self):
        info = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML).interfaces[0]
        self._registration = self.connection.register_object(
            FILE_MANAGER_PATH, info, self._on_method_call, None, None)
        reply = self._bus_call("RequestName", "(su)", (FILE_MANAGER_NAME, _DO_NOT_QUEUE), "(u)")
        if reply.unpack()[0] != _PRIMARY_OWNER:
            self.connection.unregister_object(self._registration)
            raise RuntimeError(f"{FILE_MANAGER_NAME} is already owned on this bus")

    def _detach(self):
        try:
            self._bus_call("ReleaseName", "(s)", (FILE_MANAGER_NAME,), "(u)")
        except GLib.Error:
            pass
        self.connection.unregister_object(self._registration)

    def _on_method_call(self, connection, sender, path, interface, method, params, invocation):
        uris, startup_id = params.unpack()
        self._add({"method": method, "uris": list(uris), "startup_id": startup_id,
                   "sender": sender})
        if self.fail:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed",
                                         "no se puede mostrar")
        else:
            invocation.return_value(None)

    def calls(self):
        """Every call so far, oldest first."""
        return self.records()

    def wait_for_call(self, match=None, timeout=10.0):
        return self.wait_for_record(match, timeout)


class BadgeMonitor(_BusThread):
    """Records com.canonical.Unity.LauncherEntry.Update signals from any sender and path.

    Each update is a dict with app_uri and properties (plain values), plus sender and path.
    """

    MATCH_RULE = f"type='signal',interface='{LAUNCHER_INTERFACE}',member='Update'"

    def __init__(self, on_record=None, address=None):
        super().__init__(on_record, address)
        self._subscription = None

    def _attach(self):
        self._subscription = self.connection.signal_subscribe(
            None, LAUNCHER_INTERFACE, "Update", None, None,
            Gio.DBusSignalFlags.NO_MATCH_RULE, self._on_signal)
        # The rule is added here, synchronously, rather than by signal_subscribe, which sends
        # AddMatch without waiting: once this returns the bus routes every Update to us.
        self._bus_call("AddMatch", "(s)", (self.MATCH_RULE,), None)

    def _detach(self):
        self.connection.signal_unsubscribe(self._subscription)

    def _on_signal(self, connection, sender, path, interface, signal_name, params):
        if params.get_type_string() != "(sa{sv})":
            return
        app_uri, properties = params.unpack()
        self._add({"app_uri": app_uri, "properties": plain(properties),
                   "sender": sender, "path": path})

    def updates(self):
        """Every badge update so far, oldest first."""
        return self.records()

    def latest(self, app_uri=None):
        """The properties of the newest update (for app_uri, if given), or None."""
        for update in reversed(self.records()):
            if app_uri is None or update["app_uri"] == app_uri:
                return update["properties"]
        return None

    def wait_for_update(self, match=None, timeout=10.0):
        return self.wait_for_record(match, timeout)


# --------------------------------------------------------------------------
# Command line

def _json_default(value):
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    return repr(value)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Registra las notificaciones, los contadores del lanzador y, si se pide, lo "
                    "que se pide mostrar al gestor de archivos en el bus de sesión, y lo escribe "
                    "como líneas JSON.")
    parser.add_argument("--capabilities", default=",".join(DEFAULT_CAPABILITIES),
                        help="capacidades que anuncia el servidor de notificaciones, "
                             "separadas por comas (predeterminado: %(default)s)")
    parser.add_argument("--no-notifications", action="store_true",
                        help="no ocupar org.freedesktop.Notifications")
    parser.add_argument("--replaceable", action="store_true",
                        help="dejar que otro servidor de notificaciones ocupe el nombre después")
    parser.add_argument("--replace", action="store_true",
                        help="quitar el nombre al servidor de notificaciones que lo tenga, si "
                             "lo permite")
    parser.add_argument("--no-badges", action="store_true",
                        help="no escuchar los contadores del lanzador")
    parser.add_argument("--file-manager", action="store_true",
                        help="ocupar también org.freedesktop.FileManager1 y registrar lo que se "
                             "le pide mostrar")
    args = parser.parse_args(argv)

    out_lock = threading.Lock()

    def printer(kind):
        def emit(record):
            line = json.dumps({"kind": kind, **record}, ensure_ascii=False,
                              default=_json_default)
            with out_lock:
                print(line, flush=True)
        return emit

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())

    running = []
    try:
        if not args.no_notifications:
            caps = [c for c in args.capabilities.split(",") if c]
            running.append(NotificationServer(caps, on_record=printer("notification"),
                                              replaceable=args.replaceable,
                                              replace=args.replace).start())
        if not args.no_badges:
            running.append(BadgeMonitor(on_record=printer("badge")).start())
        if args.file_manager:
            running.append(FileManager(on_record=printer("file-manager")).start())
    except (RuntimeError, GLib.Error) as error:
        print(f"dbus_recorder: {error}", file=sys.stderr)
        for recorder in running:
            recorder.stop()
        return 1
    print("dbus_recorder: escuchando; Ctrl+C para terminar", file=sys.stderr, flush=True)
    while not stop.wait(1):
        pass
    for recorder in running:
        recorder.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Runs a command in a world of its own: a private network namespace (so the stand-in service can
# own port 443 of localhost), a fresh X server, a session bus, per-run user folders and the
# stand-in itself. Nothing it starts outlives it.
#
#   tests/sandbox.sh [--no-stand-in] [--demo] [--host-display] [--wayland] [--trust-all-hosts]
#                    -- COMMAND...
#
# --demo lets invented candidates write now and then and serves none of the test pages
# (tests/stand-in/test_pages.py, served otherwise); --host-display uses the caller's DISPLAY or
# WAYLAND_DISPLAY, when there is one, instead of a private X server; --wayland runs a headless
# Wayland compositor (weston) with XWayland instead of the X server, as a Wayland session has
# it, and the command finds both WAYLAND_DISPLAY and DISPLAY; --trust-all-hosts adds the
# stand-in's certificate to the system's trusted ones (in a private mount namespace), so that its
# other names, https://127.0.0.1 and https://[::1], serve as trusted pages of other origins.
#
# Needs root (for the namespace). PELMORA_STANDIN_CERT_DIR names the folder with cert.pem and
# key.pem (see tools/stand-in/make-cert.sh); the same certificate must be the build's
# PELMORA_TRUST_CERT. Inside, the command finds DISPLAY, PELMORA_STANDIN_CONTROL (the stand-in's
# control address) and PELMORA_SANDBOX_DIR (a scratch folder removed afterwards).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

stand_in=1
demo=()
host_display=0
wayland=0
trust_all=0
while [ $# -gt 0 ]; do
  case "$1" in
    --no-stand-in) stand_in=0; shift ;;
    --demo) demo=(--demo); shift ;;
    --host-display) host_display=1; shift ;;
    --wayland) wayland=1; shift ;;
    --trust-all-hosts) trust_all=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--no-stand-in] [--demo] -- COMMAND..." >&2; exit 2; }

if [ -z "${PELMORA_IN_SANDBOX:-}" ]; then
  args=()
  [ $stand_in = 1 ] || args+=(--no-stand-in)
  args+=("${demo[@]}")
  [ $host_display = 0 ] || args+=(--host-display)
  [ $wayland = 0 ] || args+=(--wayland)
  [ $trust_all = 0 ] || args+=(--trust-all-hosts)
  exec unshare --net --mount -- env PELMORA_IN_SANDBOX=1 "$0" "${args[@]}" -- "$@"
fi

ip link set lo up
# With no default route the engine reports itself offline (navigator.onLine is false), as on a
# computer without network. Routing everything to loopback keeps all traffic on this machine.
ip route add default dev lo

scratch=$(mktemp -d /tmp/pelmora-sandbox.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

wait_for_file() {  # path seconds [pid of the process that writes it]
  local deadline=$((SECONDS + $2))
  until [ -s "$1" ]; do
    [ $SECONDS -lt $deadline ] || { echo "sandbox: timed out waiting for $1" >&2; return 1; }
    if [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null; then
      echo "sandbox: the process that was to write $1 has ended" >&2
      return 1
    fi
    sleep 0.05
  done
}

export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

if [ $host_display = 1 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  : # the caller's display; its socket is a file, which the network namespace does not hide
else
  unset WAYLAND_DISPLAY
  # Clients find an X server by a socket name: in the abstract namespace (private to this
  # network namespace) or as a file in /tmp/.X11-unix, which other sandboxes share. A private
  # folder there keeps every client of this sandbox on this sandbox's own server.
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
  if [ $wayland = 1 ]; then
    # Weston picks its XWayland display number itself and tells only the programs it starts:
    # the one it starts here writes both addresses down.
    printf '#!/bin/sh\nenv | grep -E "^(DISPLAY|WAYLAND_DISPLAY)=" >"%s.part" && mv "%s.part" "%s"\n' \
      "$scratch/weston.env" "$scratch/weston.env" "$scratch/weston.env" >"$scratch/weston-env.sh"
    chmod +x "$scratch/weston-env.sh"
    printf '[core]\nidle-time=0\n[autolaunch]\npath=%s\n' "$scratch/weston-env.sh" \
      >"$scratch/weston.ini"
    weston --backend=headless-backend.so --xwayland --socket=wayland-pelmora --width=1920 \
      --height=1080 --config="$scratch/weston.ini" >"$scratch/weston.log" 2>&1 &
    pids+=($!)
    wait_for_file "$scratch/weston.env" 20 $! || { sed 's/^/  /' "$scratch/weston.log" >&2; exit 1; }
    set -a
    . "$scratch/weston.env"
    set +a
  else
    # A free display number chosen by the server itself, since the lock files in /tmp are
    # shared with every other sandbox running at the same time. A server that dies or stalls
    # before it names its display is reported and replaced: on a loaded machine a lost server
    # should cost seconds, not the whole suite.
    for attempt in 1 2 3; do
      Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$scratch/display" \
        >"$scratch/xvfb.log" 2>&1 &
      xvfb=$!
      if wait_for_file "$scratch/display" 20 "$xvfb"; then
        pids+=($xvfb)
        break
      fi
      echo "sandbox: the X server did not start (attempt $attempt); its log:" >&2
      sed 's/^/  /' "$scratch/xvfb.log" >&2
      kill "$xvfb" 2>/dev/null || true
      wait "$xvfb" 2>/dev/null || true
      [ $attempt -lt 3 ] || exit 1
    done
    export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"
  fi
fi

cert_dir=${PELMORA_STANDIN_CERT_DIR:-}
if [ $trust_all = 1 ]; then
  system_bundle=/etc/ssl/certs/ca-certificates.crt
  cat "$system_bundle" "${cert_dir:?PELMORA_STANDIN_CERT_DIR is needed}/cert.pem" >"$scratch/ca-bundle.crt"
  mount --bind "$scratch/ca-bundle.crt" "$system_bundle"
fi

if [ $stand_in = 1 ]; then
  : "${cert_dir:?PELMORA_STANDIN_CERT_DIR must name the stand-in certificate folder}"
  # The demo shows the service as a person meets it: no pages made for tests.
  pages=(--test-pages "$here/stand-in/test_pages.py")
  [ ${#demo[@]} = 0 ] || pages=()
  /usr/bin/python3 "$root/tools/stand-in/standin.py" --cert "$cert_dir/cert.pem" \
    --key "$cert_dir/key.pem" --port 443 --control-port 8780 --ready-file "$scratch/stand-in.ready" \
    "${demo[@]}" "${pages[@]}" >"$scratch/stand-in.log" 2>&1 &
  pids+=($!)
  wait_for_file "$scratch/stand-in.ready" 20 $! || { sed 's/^/  /' "$scratch/stand-in.log" >&2; exit 1; }
  export PELMORA_STANDIN_CONTROL=http://127.0.0.1:8780
fi

export PELMORA_SANDBOX_DIR="$scratch"
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CACHE_HOME="$scratch/home/.cache"
mkdir -p "$HOME"
# Software compositing under Xvfb costs seconds of CPU per page and changes nothing tested.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export NO_AT_BRIDGE=1

# Tests meet only the bus services they start themselves; the demo may use the machine's own.
bus_config=()
[ ${#demo[@]} -gt 0 ] || bus_config=(--config-file="$here/dbus-session.conf")

set +e
dbus-run-session "${bus_config[@]}" -- "$@"
status=$?
set -e
exit $status

#!/usr/bin/env bash
# Sets everything up and shows Pelmora against the stand-in service, where invented candidates
# write now and then. With a display (DISPLAY or WAYLAND_DISPLAY) the window opens there and the
# demo lasts until you close it; without one it runs under Xvfb for PELMORA_DEMO_SECONDS (35 by
# default) and writes a screenshot to PELMORA_DEMO_SCREENSHOT (build/demo/pelmora-demo.png).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"

export PELMORA_STANDIN_CERT_DIR="$build/stand-in"
app="$build/bin/pelmora"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/tests/sandbox.sh" --demo --host-display -- "$app"
fi

shot="${PELMORA_DEMO_SCREENSHOT:-$build/demo/pelmora-demo.png}"
mkdir -p "$(dirname "$shot")"
shot=$(cd "$(dirname "$shot")" && pwd)/$(basename "$shot")
exec "$root/tests/sandbox.sh" --demo -- bash -c '
  "$1" & app=$!
  sleep "${PELMORA_DEMO_SECONDS:-35}"
  import -window root "$2"
  kill -TERM $app; wait $app
  echo "demo: screenshot written to $2"
' demo "$app" "$shot"

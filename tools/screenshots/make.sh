#!/usr/bin/env bash
# Makes the README's screenshots from the demo: the main window, a conversation window beside it
# and a system notification of a new message, written to docs/screenshots/ as small PNGs.
#
#   tools/screenshots/make.sh
#
# Runs in tests/sandbox.sh --demo (its own X server, session bus and stand-in service), with
# openbox as the window manager and dunst as the notification server, both installed here when
# missing. The app is bin/pelmora of PELMORA_BUILD_DIR (build/ by default; scripts/setup.sh makes
# it there when it is missing), or PELMORA_BIN; its build must trust the stand-in's certificate,
# which is looked for in stand-in/ of that build (or PELMORA_STANDIN_CERT_DIR).
# PELMORA_SCREENSHOTS_DIR writes the pictures elsewhere. The three are replaced together or not
# at all. Takes about a minute, plus the build when there is none.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
here="$root/tools/screenshots"
if [ -n "${PELMORA_BIN:-}" ]; then
  app=$(cd "$(dirname "$PELMORA_BIN")" && pwd)/$(basename "$PELMORA_BIN")
  build="${PELMORA_BUILD_DIR:-$(dirname "$(dirname "$app")")}"
else
  build="${PELMORA_BUILD_DIR:-$root/build}"
  app="$build/bin/pelmora"
  if [ ! -x "$app" ]; then
    echo "screenshots: no build in $build, setting it up"
    PELMORA_BUILD_DIR="$build" "$root/scripts/setup.sh"
  fi
fi
[ -x "$app" ] || { echo "screenshots: no app at $app" >&2; exit 1; }
export PELMORA_STANDIN_CERT_DIR="${PELMORA_STANDIN_CERT_DIR:-$build/stand-in}"
[ -s "$PELMORA_STANDIN_CERT_DIR/cert.pem" ] || {
  echo "screenshots: no stand-in certificate in $PELMORA_STANDIN_CERT_DIR" >&2
  exit 1
}

# What only the screenshots need, and the few tools of the setup that they use.
packages=(openbox dunst imagemagick xdotool python3-xlib dbus-bin xvfb)
"$root/scripts/install-packages.sh" screenshots "${packages[@]}"

out="${PELMORA_SCREENSHOTS_DIR:-$root/docs/screenshots}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
staging=$(mktemp -d /tmp/pelmora-screenshots.XXXXXX)

started=$SECONDS
set +e
"$root/tests/sandbox.sh" --demo -- \
  /usr/bin/python3 "$here/shoot.py" --app "$app" --out "$staging"
status=$?
set -e

names=(main-window.png conversation-window.png notification.png)
for name in "${names[@]}"; do
  [ -s "$staging/$name" ] || [ "$status" != 0 ] || status=1
done
if [ "$status" != 0 ]; then
  echo "screenshots: FAILED (status $status); nothing in $out was changed." >&2
  echo "screenshots: what was made, and the screen at the failure, are in $staging" >&2
  exit 1
fi
for name in "${names[@]}"; do
  mv -f "$staging/$name" "$out/$name"
  echo "screenshots: wrote $out/$name"
done
rmdir "$staging" 2>/dev/null || rm -rf "$staging"
echo "screenshots: done in $((SECONDS - started)) s"

#!/usr/bin/env bash
# Installs what the project needs on Debian 12, creates the stand-in service's certificate and
# builds everything into build/. Safe to run again: installed packages, the certificate and the
# build are reused.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"

packages=(
  build-essential cmake pkg-config clang-format
  # The second compiler, its sanitizers and libFuzzer.
  clang-16 libclang-rt-16-dev libfuzzer-16-dev llvm-16
  libwebkit2gtk-4.1-dev libegl-dev nlohmann-json3-dev libboost-url1.81-dev libgtest-dev libgmock-dev
  xvfb xauth xdotool dbus dbus-bin iproute2 util-linux mount openssl ca-certificates imagemagick
  # The package: its dependencies read from the binaries, its desktop files validated, its
  # binaries' hardening read back (hardening-check), the whole of it checked by Debian's own
  # checker, and its manual page read as man shows it.
  dpkg-dev desktop-file-utils appstream devscripts lintian man-db
  python3 python3-xlib python3-gi gir1.2-glib-2.0 locales librsvg2-bin
  # A headless Wayland session with XWayland for the end-to-end tests.
  weston xwayland
  # Spell checking: the engine asks enchant, whose hunspell backend reads these dictionaries
  # (English as the second language that the engine tests name through the locale).
  libenchant-2-2 hunspell-es hunspell-en-us
)
"$root/scripts/install-packages.sh" setup "${packages[@]}"

# The engine tests also run under a locale that writes decimal commas.
if ! locale -a 2>/dev/null | grep -qix 'es_ES.utf8'; then
  echo "setup: making the es_ES.UTF-8 locale"
  if [ "$(id -u)" = 0 ]; then localedef -i es_ES -f UTF-8 es_ES.UTF-8
  else sudo localedef -i es_ES -f UTF-8 es_ES.UTF-8; fi
fi

# The stand-in's certificate is trusted by the test and demo build for the service host alone.
"$root/tools/stand-in/make-cert.sh" "$build/stand-in"

# --no-build: what the machine needs and the certificate, for a script that builds elsewhere.
[ "${1:-}" != "--no-build" ] || exit 0

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_WERROR=ON \
  -DPELMORA_TRUST_CERT="$build/stand-in/cert.pem" >/dev/null
cmake --build "$build" -j"$(nproc)"

#!/usr/bin/env bash
# Runs this app, the engine's bare MiniBrowser and Chromium in app mode side by side on the same
# stand-in page (after scripts/setup.sh) and prints medians and ratios. Installs Chromium from
# Debian's packages when it is missing. Options go to peers.py: --runs N, --rows N,
# --idle SECONDS, --windows N (see peers.py --help).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"
if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed"; then
  sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends chromium
fi
export PELMORA_STANDIN_CERT_DIR="$build/stand-in"
export PELMORA_BIN="$build/bin/pelmora"
export PELMORA_POLL_BENCH="$build/tests/page/pelmora_poll_bench"
exec "$root/tests/sandbox.sh" --trust-all-hosts -- /usr/bin/python3 "$root/tools/bench/peers.py" "$@"

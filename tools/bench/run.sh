#!/usr/bin/env bash
# Measures start-up time, hand-over time and memory of the built app (after scripts/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"
export PELMORA_STANDIN_CERT_DIR="$build/stand-in"
export PELMORA_BIN="$build/bin/pelmora"
exec "$root/tests/sandbox.sh" -- /usr/bin/python3 "$root/tools/bench/startup.py"

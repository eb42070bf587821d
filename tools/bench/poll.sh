#!/usr/bin/env bash
# Times one inbox check in a real main window over stand-in inboxes of 50, 500, 1,000 and 5,000
# rows and prints the median milliseconds per size (after scripts/setup.sh, which builds it).
# PELMORA_BENCH_RUNS sets the timed checks per size (15), after three that warm up;
# PELMORA_BENCH_SIZES (e.g. 1000,2000) other sizes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"
bench="$build/tests/page/pelmora_poll_bench"
[ -x "$bench" ] || { echo "poll.sh: $bench is missing; build with the tests first" >&2; exit 1; }
export PELMORA_STANDIN_CERT_DIR="$build/stand-in"
exec "$root/tests/sandbox.sh" -- "$bench" --gtest_brief=1

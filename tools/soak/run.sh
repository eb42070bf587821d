#!/usr/bin/env bash
# A long run of the real application against the stand-in service, in the tests' sandbox: see
# tools/soak/soak.py for what it does and watches. Not part of the test suite.
#
#   tools/soak/run.sh [--minutes N] [--out DIR] [--bin PATH] [--warmup-minutes M]
#                     [--pss-tolerance F] [--fd-tolerance N] [--seed N]
#
# --minutes   how long the app runs (default 60)
# --out       where samples.csv, processes.csv, messages.csv, report.txt and app.log go
#             (default build/soak/)
# --bin       the binary (default $PELMORA_BIN, else build/bin/pelmora). A build made for this
#             checks the inbox more often, e.g.
#               cmake -S . -B build-soak -DPELMORA_POLL_PERIOD_MS=2000 \
#                 -DPELMORA_TRUST_CERT=build/stand-in/cert.pem -DBUILD_TESTING=OFF
#             the period is read from that build's CMakeCache.txt.
#
# Needs root (the sandbox's namespaces) and the stand-in's certificate, PELMORA_STANDIN_CERT_DIR
# (default build/stand-in). Ends with status 0 when the verdict is good.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin="${PELMORA_BIN:-$root/build/bin/pelmora}"
out="$root/build/soak"
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --minutes|--warmup-minutes|--pss-tolerance|--fd-tolerance|--seed) pass+=("$1" "$2"); shift 2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

[ -x "$bin" ] || { echo "run.sh: no binary at $bin (build first, or give --bin)" >&2; exit 2; }
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The build's pause between inbox checks: the driver waits for a check that long and more.
poll_ms=20000
cache="$(dirname "$(dirname "$bin")")/CMakeCache.txt"
if [ -f "$cache" ]; then
  found=$(sed -n 's/^PELMORA_POLL_PERIOD_MS:STRING=//p' "$cache")
  [ -z "$found" ] || poll_ms=$found
fi
echo "soak: $bin (inbox check every $poll_ms ms), results in $out" >&2

export PELMORA_STANDIN_CERT_DIR="${PELMORA_STANDIN_CERT_DIR:-$root/build/stand-in}"
export PELMORA_BIN="$bin"
exec "$root/tests/sandbox.sh" -- /usr/bin/python3 "$root/tools/soak/soak.py" \
  --out "$out" --poll-ms "$poll_ms" "${pass[@]}"

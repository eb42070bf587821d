#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (if needed) and runs each for a while over a
# scratch copy of its seed corpus (fuzz/corpus/<name>/, never written to). Fails, naming the
# input that did it, when a target finds anything: a broken rule, a sanitizer report, a leak, a
# hang or a run out of memory.
#
#   scripts/fuzz.sh [--seconds N] [--build DIR] [--jobs J] [TARGET...]
#
#   --seconds N  how long each target runs (default 20)
#   --build DIR  the fuzz build (default build/fuzz); configured here with clang when it is not
#                one yet
#   --jobs J     how many targets run at once (default 1)
#   TARGET       bridge, url, js_string, download_name, window_state, settings, local_origin
#                (default all)
#
# Findings are kept in DIR/fuzz-findings/<time>/, each target's log in DIR/fuzz-logs/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}/fuzz"
seconds=20
jobs=1
targets=()

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
    --jobs) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "fuzz: unknown option $1" >&2; usage ;;
    *) targets+=("${1%_fuzzer}"); shift ;;
  esac
done
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: --seconds takes a whole number" >&2; exit 2; }
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: --jobs takes a whole number" >&2; exit 2; }

mapfile -t known < <(cd "$root/fuzz" && ls -- *_fuzzer.cpp | sed 's/_fuzzer\.cpp$//')
[ ${#targets[@]} -gt 0 ] || targets=("${known[@]}")
for t in "${targets[@]}"; do
  if ! printf '%s\n' "${known[@]}" | grep -qx -- "$t"; then
    echo "fuzz: no target '$t' (there are: ${known[*]})" >&2
    exit 2
  fi
done

# The build: clang with its sanitizers and libFuzzer, configured once.
if [ ! -f "$build/CMakeCache.txt" ]; then
  command -v clang++-16 >/dev/null || "$root/scripts/setup.sh" --no-build
  CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELMORA_WERROR=ON -DPELMORA_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
elif ! grep -qx 'PELMORA_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "fuzz: $build is a build without PELMORA_FUZZ=ON; give another --build" >&2
  exit 2
fi
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzzer}"

stamp=$(date +%Y%m%d-%H%M%S)
findings="$build/fuzz-findings/$stamp"
logs="$build/fuzz-logs"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings" "$logs"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

# One target: a fresh copy of its seeds to grow, its findings in their own folder. The exit
# status is libFuzzer's.
run_one() {
  local t=$1 corpus="$scratch/$1" found="$findings/$1"
  mkdir -p "$corpus" "$found"
  cp -- "$root/fuzz/corpus/$t/"* "$corpus/"
  local dict=()
  [ ! -f "$root/fuzz/$t.dict" ] || dict=("-dict=$root/fuzz/$t.dict")
  "$build/fuzz/${t}_fuzzer" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$found/" "${dict[@]}" "$corpus" >"$logs/$t.log" 2>&1
}

declare -A status
pending=("${targets[@]}")
running=()
while [ ${#pending[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
  while [ ${#pending[@]} -gt 0 ] && [ ${#running[@]} -lt "$jobs" ]; do
    t=${pending[0]}
    pending=("${pending[@]:1}")
    echo "fuzz: $t for ${seconds}s (log: $logs/$t.log)"
    run_one "$t" &
    running+=("$!:$t")
  done
  # Wait for whichever ends first, then note how it ended.
  set +e
  wait -n
  set -e
  still=()
  for entry in "${running[@]}"; do
    pid=${entry%%:*}
    if kill -0 "$pid" 2>/dev/null; then
      still+=("$entry")
    else
      set +e
      wait "$pid"
      status[${entry#*:}]=$?
      set -e
    fi
  done
  running=("${still[@]+"${still[@]}"}")
done

failed=0
printf '\n%-14s %12s %8s %8s  %s\n' target executions cov ft result
for t in "${targets[@]}"; do
  log="$logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  final=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$final")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$final")
  mapfile -t inputs < <(find "$findings/$t" -type f 2>/dev/null | sort)
  if [ "${status[$t]}" = 0 ] && [ ${#inputs[@]} -eq 0 ]; then
    result=clean
  else
    failed=1
    result="FOUND (exit ${status[$t]}): ${inputs[*]:-no input kept, see $log}"
  fi
  printf '%-14s %12s %8s %8s  %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
find "$findings" -depth -type d -empty -delete  # keeps only what something was found in
exit $failed

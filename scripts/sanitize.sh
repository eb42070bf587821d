#!/usr/bin/env bash
# Runs all three test tiers against a build made with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and sorts what the sanitizers reported (tools/sanitize/triage.py):
# any error, and any leak with a frame of the project's code, fails the run; a leak entirely
# inside the engine's or the toolkit's libraries (not instrumented) is set aside and counted.
#
#   scripts/sanitize.sh [CTEST-ARGS...]      e.g. -R 'unit|page' to run only some tiers
#
# Builds into build/sanitize (as scripts/test.sh does for its unit run) and writes the reports
# into build/sanitize-reports. As root, like the test command.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"

sanitize="$build/sanitize"
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELMORA_WERROR=ON -DPELMORA_SANITIZE=ON -DPELMORA_TRUST_CERT="$build/stand-in/cert.pem" \
  >/dev/null
cmake --build "$sanitize" -j"$(nproc)"

reports="$build/sanitize-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
# A leak report leaves the exit status alone: the engine's libraries leave memory behind at every
# exit, and the triage below decides which leaks count.
export LSAN_OPTIONS="exitcode=0"
# The engine's sandbox would keep the instrumented web-process extension's reports from this
# folder, and its system-call filter refuses the ptrace that LeakSanitizer stops a process's
# threads with, which then reports a fatal error at every page process's end. The ordinary run
# checks the sandbox; this one checks the project's code (e2e.sandbox skips itself here).
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

set +e
# Everything runs slower under the sanitizers: one test at a time, the timeouts stretched.
ctest --test-dir "$sanitize" --output-on-failure --timeout-multiplier 3 "$@"
tests=$?
set -e
python3 "$root/tools/sanitize/triage.py" "$reports"
triage=$?
[ $tests = 0 ] || { echo "sanitize: tests failed" >&2; exit 1; }
exit $triage

#!/usr/bin/env bash
# Sets everything up and runs every test: unit tests, engine tests of the web content and
# end-to-end tests of the real binary (each in its own network namespace, X server and bus).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"

# Every C++ file is clang-formatted; a drift fails the run like a failing test.
mapfile -t sources < <(cd "$root" && find src tests tools fuzz -name '*.cpp' -o -name '*.hpp')
if [ ${#sources[@]} -gt 0 ]; then
  (cd "$root" && clang-format --dry-run --Werror "${sources[@]}")
fi

ctest --test-dir "$build" --output-on-failure -j2

# The second compiler: the whole project builds warning-free with clang, here with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the unit tier runs under them (any report
# ends the process, so it fails the run).
sanitize="$build/sanitize"
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELMORA_WERROR=ON -DPELMORA_SANITIZE=ON -DPELMORA_TRUST_CERT="$build/stand-in/cert.pem" \
  >/dev/null
cmake --build "$sanitize" -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$sanitize/tests/unit/pelmora_unit_tests" --gtest_brief=1

# Every decoder of outside input under libFuzzer, briefly (scripts/fuzz.sh --seconds N for longer).
"$root/scripts/fuzz.sh" --seconds 15 --build "$build/fuzz"

#!/usr/bin/env bash
# Sets everything up and runs every test: unit tests, engine tests of the web content and
# end-to-end tests of the real binary (each in its own network namespace, X server and bus).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"

# Every C++ file is clang-formatted; a drift fails the run like a failing test.
mapfile -t sources < <(cd "$root" && find src tests tools -name '*.cpp' -o -name '*.hpp')
if [ ${#sources[@]} -gt 0 ]; then
  (cd "$root" && clang-format --dry-run --Werror "${sources[@]}")
fi

ctest --test-dir "$build" --output-on-failure -j2

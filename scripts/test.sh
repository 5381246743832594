#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test twice: once as built
# normally and once under AddressSanitizer and UndefinedBehaviorSanitizer.
# Fails on the first failure.
#
# Everything after the set-up (which needs the package mirror) runs with
# loopback only (scripts/loopback-only.sh), so that no test, fuzz run or
# benchmark can reach another machine, and any attempt fails the same way
# everywhere.
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${TEST_SETUP_DONE:-}" != 1 ]; then
  scripts/setup.sh
  export TEST_SETUP_DONE=1
  exec scripts/loopback-only.sh scripts/test.sh "$@"
fi

jobs=$(nproc)
scripts/check-format.sh
scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/build.sh build-asan -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)

# Short, bounded fuzz runs over the committed corpora.
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
echo "all tests passed"

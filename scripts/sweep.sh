#!/usr/bin/env bash
# sweep.sh [BUILD_DIR [GTEST_FILTER]]: the fault sweeps at every disk call
# number (ctest runs every SWEEP_STRIDE-th one only), on every scenario that
# writes: the broken, old-DOS and diskette repairs, the registry restore and
# the registry question answered no, the marker, the HIMEM edit, the undo and
# the undo after a repair. Each call fails (--fail-at), loses the power
# before it (--cut-at) and, for a write, half-way through (--cut-at N:torn),
# then a normal second run follows. Prints each scenario's points, the
# findings of classes a (a planted file of the user's changed), b (a file's
# original bytes gone), c (the second run ends elsewhere than an uncut run)
# and d (a failed call changed the outcome and no screen says so), and its
# time. SWEEP_LOG=FILE also appends every finding there; SWEEP_STRIDE and
# SWEEP_OFFSET choose points by hand; SWEEP_TRACE_AT=N prints the trace of
# the run whose Nth call fails. Builds BUILD_DIR (default build) first.
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
filter=${2:-FaultSweep.*}
[ -d "$dir" ] || scripts/build.sh "$dir"
cmake --build "$dir" -j 8 --target test_sweep
export PROJECT_SOURCE_DIR=$PWD PROJECT_BINARY_DIR=$PWD/$dir
SWEEP_STRIDE=1 SWEEP_OFFSET=0 "$dir/tests/test_sweep" --gtest_filter="$filter"

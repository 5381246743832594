#!/usr/bin/env bash
# sweep.sh [BUILD_DIR [GTEST_FILTER]]: the fault sweeps at every call number
# (ctest runs every SWEEP_STRIDE-th one only). Prints each scenario's points,
# violations and time; SWEEP_LOG=FILE also appends every violation there.
# Builds BUILD_DIR (default build) first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
filter=${2:-FaultSweep.*}
[ -d "$dir" ] || scripts/build.sh "$dir"
cmake --build "$dir" -j 8 --target test_sweep
export PROJECT_SOURCE_DIR=$PWD PROJECT_BINARY_DIR=$PWD/$dir
SWEEP_STRIDE=1 SWEEP_OFFSET=0 "$dir/tests/test_sweep" --gtest_filter="$filter"

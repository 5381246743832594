#!/usr/bin/env bash
# Builds each fuzz target fuzz/<name>_fuzz.cpp with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs it for a short,
# bounded time over its committed corpus fuzz/corpus/<name>/. New inputs go
# to a scratch copy under fuzz/out/, never into the committed corpus.
#
# As the test command runs it, each target makes a fixed number of runs
# from a fixed seed, so a result can be had again exactly. By hand:
#   FUZZ_SECONDS  run each target this long instead, from a random seed
#   FUZZ_SEED     the seed (0: random); with FUZZ_SECONDS, to replay a run
#   FUZZ_RUNS     the number of runs per target in the bounded mode
#                 (default 50000)
# No sanitizer report is suppressed: each one is a defect of ours. (The
# resolver's buffers that leak reports once showed belonged to lookup
# threads still running at exit; the target now joins them.)
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${FUZZ_SECONDS:-}" ]; then
  bound=(-max_total_time="$FUZZ_SECONDS" -seed="${FUZZ_SEED:-0}")
  bound_text="for ${FUZZ_SECONDS}s"
else
  runs=${FUZZ_RUNS:-50000}
  bound=(-runs="$runs" -seed="${FUZZ_SEED:-1}")
  bound_text="for $runs runs"
fi
out=fuzz/out
mkdir -p "$out"
fuzz_flags=(-std=c++20 -g -O1 -Wall -Wextra
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

# run_target NAME MAX_LEN [CORPUS]: runs $out/NAME_fuzz over fuzz/corpus/CORPUS
# (default NAME) with a scratch corpus of its own; on a failure shows the end
# of its log and stops.
run_target() {
  local name=$1 max_len=$2 corpus=${3:-$1}
  local scratch=$out/corpus-$name
  rm -rf "$scratch"
  mkdir -p "$scratch"
  echo "fuzzing $name $bound_text (${bound[*]}) over fuzz/corpus/$corpus"
  "$out/${name}_fuzz" "${bound[@]}" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/$name-" "$scratch" "fuzz/corpus/$corpus" \
    > "$out/$name.log" 2>&1 || { tail -50 "$out/$name.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$out/$name.log" || true
}

for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  clang++ "${fuzz_flags[@]}" -Irescue "$source" rescue/platform/dcl/*.cpp -o "$out/${name}_fuzz"
  run_target "$name" 65536
done
# The explode target once more over the decoder with the DOS build's sizes
# (the 32-bit bit buffer, the two-step literal lookup), on the same corpus.
clang++ "${fuzz_flags[@]}" -DTUNING_FOR_DOS -Irescue fuzz/explode_fuzz.cpp rescue/platform/dcl/*.cpp \
  -o "$out/explode-dos-form_fuzz"
run_target explode-dos-form 65536 explode

# The relay (fuzz/tcpferry/<name>_fuzz.cpp: its call handlers, and its whole
# frame reader and message path), built with the server's code and its host
# layer, without the program's start-up.
tcpferry_sources=$(ls tcpferry/*.cpp tcpferry/platform/host/*.cpp | grep -v '/main\.cpp$')
for source in fuzz/tcpferry/*_fuzz.cpp; do
  name=tcpferry-$(basename "$source" _fuzz.cpp)
  # shellcheck disable=SC2086
  clang++ "${fuzz_flags[@]}" -I. "$source" $tcpferry_sources -lpthread -o "$out/${name}_fuzz"
  run_target "$name" 16384
done

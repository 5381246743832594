#!/usr/bin/env bash
# Builds each fuzz target fuzz/<name>_fuzz.cpp with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) and runs it for a short,
# bounded time over its committed corpus fuzz/corpus/<name>/. New inputs go
# to a scratch copy under fuzz/out/, never into the committed corpus.
#   FUZZ_SECONDS  time per target (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
out=fuzz/out
mkdir -p "$out"

for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  binary=$out/${name}_fuzz
  clang++ -std=c++20 -g -O1 -Wall -Wextra \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Irescue "$source" rescue/platform/dcl/*.cpp -o "$binary"
  scratch=$out/corpus-$name
  rm -rf "$scratch"
  mkdir -p "$scratch"
  echo "fuzzing $name for ${seconds}s over fuzz/corpus/$name"
  "$binary" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/$name-" "$scratch" "fuzz/corpus/$name" \
    > "$out/$name.log" 2>&1 || { tail -50 "$out/$name.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$out/$name.log" || true
done

# The relay's call handlers (fuzz/tcpferry/<name>_fuzz.cpp), built with the
# server's code and its host layer, without the program's start-up.
tcpferry_sources=$(ls tcpferry/*.cpp tcpferry/platform/host/*.cpp | grep -v '/main\.cpp$')
for source in fuzz/tcpferry/*_fuzz.cpp; do
  name=tcpferry-$(basename "$source" _fuzz.cpp)
  binary=$out/${name}_fuzz
  # shellcheck disable=SC2086
  clang++ -std=c++20 -g -O1 -Wall -Wextra \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I. "$source" $tcpferry_sources -lpthread -o "$binary"
  scratch=$out/corpus-$name
  rm -rf "$scratch"
  mkdir -p "$scratch"
  echo "fuzzing $name for ${seconds}s over fuzz/corpus/$name"
  "$binary" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/$name-" "$scratch" "fuzz/corpus/$name" \
    > "$out/$name.log" 2>&1 || { tail -50 "$out/$name.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$out/$name.log" || true
done

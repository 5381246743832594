#!/usr/bin/env bash
# bench/dosbox-repair.sh [BUILD_DIR [OLD_RESCUE_EXE]]: the broken machine's
# whole repair by RESCUE.EXE in DOSBox at cycles=fixed 30000 (about a fast
# 486), at the default 240 kind-1 records and at 2,400 (mkmachine --size).
# DOSBox's own start-up is measured in the same run, on the same images,
# with a program that only exits, and taken off. Prints for each size the
# repair's time, the image writing and reading, their share of the whole
# run, and the ratio of the two repair times. With OLD_RESCUE_EXE (an
# earlier build's program) the same repair by it follows on a fresh copy of
# the machine at each size, and the ratio old / new. By hand only (not part
# of the test suite).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
old=${2:+$(realpath "$2")}
export PROJECT_BINARY_DIR=$build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '\xB8\x00\x4C\xCD\x21' > "$work/EXIT.COM"   # mov ax,4C00h; int 21h
keys='{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}'

# Runs dosbox-run with --times; prints "write dosbox read wall" in seconds.
timed() {
  local start end line
  start=$(date +%s.%N)
  line=$(scripts/dosbox-run --cycles 30000 --times "$@" 2>&1 >/dev/null | grep 'images written' || true)
  end=$(date +%s.%N)
  echo "$line" | sed -E 's/.*written ([0-9.]+) s, dosbox ([0-9.]+) s, read back ([0-9.]+) s.*/\1 \2 \3/' |
    awk -v s="$start" -v e="$end" '{print $1, $2, $3, e - s}'
}

declare -A repair
for size in 240 2400; do
  machine=$work/m$size
  "$build/tools/mkmachine/mkmachine" --scenario broken --stored-cabinets --size "$size" \
    "$machine" > /dev/null
  cp -a "$machine" "$machine.empty"
  [ -z "$old" ] || cp -a "$machine" "$machine.old"
  read -r w0 d0 r0 t0 < <(timed --machine "$machine.empty" --program "$work/EXIT.COM")
  read -r w1 d1 r1 t1 < <(timed --machine "$machine" --keys "$keys")
  repair[$size]=$(awk -v a="$d1" -v b="$d0" 'BEGIN{print a - b}')
  share=$(awk -v w="$w1" -v r="$r1" -v t="$t1" 'BEGIN{printf "%.1f", 100 * (w + r) / t}')
  printf '%5d records: repair %.2f s (DOSBox %.2f s less its start-up %.2f s); images written %.2f s, read back %.2f s: %s%% of the whole run (%.2f s)\n' \
    "$size" "${repair[$size]}" "$d1" "$d0" "$w1" "$r1" "$share" "$t1"
  if [ -n "$old" ]; then
    read -r w2 d2 r2 t2 < <(timed --machine "$machine.old" --keys "$keys" --program "$old")
    before=$(awk -v a="$d2" -v b="$d0" 'BEGIN{print a - b}')
    printf '%5d records: the old build %.2f s, the new one %.2f s: %.2fx faster\n' \
      "$size" "$before" "${repair[$size]}" "$(awk -v a="$before" -v b="${repair[$size]}" 'BEGIN{print a / b}')"
  fi
done
printf 'ratio 2,400 / 240 records: %.1f\n' "$(awk -v a="${repair[2400]}" -v b="${repair[240]}" 'BEGIN{print a / b}')"

#!/usr/bin/env bash
# bench/freedos-repair.sh [BUILD_DIR]: RESCUE.EXE's healthy run and the
# broken machine's whole repair under the FreeDOS kernel in QEMU (TCG, and
# KVM when it boots FreeDOS here), next to DOSBox (cycles=max, as the tests
# run it) on the same machine. Each engine's start-up is measured in the
# same run, on the same images, with a program that only exits, and taken
# off. Prints, per scenario and engine, the run, the start-up and the
# difference, and the ratio FreeDOS / DOSBox. By hand only (not part of the
# test suite); needs the FreeDOS files ($RESCUE_FREEDOS or
# ../shared/dos-platform).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
export PROJECT_BINARY_DIR=$build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '\xB8\x00\x4C\xCD\x21' > "$work/EXIT.COM"   # mov ax,4C00h; int 21h
keys_broken='{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}'
keys_healthy='{Enter}'

# The emulator's own seconds of one run: DOSBox's, or QEMU's under FreeDOS.
seconds() {
  scripts/dosbox-run --times "$@" 2>&1 >/dev/null |
    sed -nE 's/.*dosbox ([0-9.]+) s,.*/\1/p; s/.*\(qemu ([0-9.]+) s\).*/\1/p'
}

engines=("dosbox" "freedos tcg")
if python3 -c "
import sys; sys.path.insert(0, 'tools/mkimage'); import freedos
p = freedos.find_platform(None, '.')
sys.exit(0 if p and freedos.kvm_boots(p) else 1)"; then
  engines+=("freedos kvm")
else
  echo "KVM: /dev/kvm does not work or FreeDOS does not boot under it here; TCG only"
fi

declare -A net
for scenario in healthy broken; do
  machine=$work/$scenario
  extra=()
  [ "$scenario" = broken ] && extra=(--stored-cabinets)
  "$build/tools/mkmachine/mkmachine" --scenario "$scenario" "${extra[@]}" "$machine" > /dev/null
  keys_var=keys_$scenario
  for engine in "${engines[@]}"; do
    read -r name accel <<< "$engine"
    options=(--engine "$name")
    [ -n "${accel:-}" ] && options+=(--accel "$accel")
    rm -rf "$machine.run" "$machine.empty"
    cp -a "$machine" "$machine.run"
    cp -a "$machine" "$machine.empty"
    start=$(seconds "${options[@]}" --machine "$machine.empty" --program "$work/EXIT.COM")
    run=$(seconds "${options[@]}" --machine "$machine.run" --keys "${!keys_var}")
    net[$scenario/$engine]=$(awk -v a="$run" -v b="$start" 'BEGIN{print a - b}')
    printf '%-8s %-12s run %7.2f s, start-up %5.2f s, less start-up %7.2f s\n' \
      "$scenario" "$engine" "$run" "$start" "${net[$scenario/$engine]}"
  done
  for engine in "${engines[@]:1}"; do
    printf '%-8s %-12s / dosbox: %.1f\n' "$scenario" "$engine" \
      "$(awk -v a="${net[$scenario/$engine]}" -v b="${net[$scenario/dosbox]}" 'BEGIN{print a / b}')"
  done
done

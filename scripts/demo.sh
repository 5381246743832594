#!/usr/bin/env bash
# The demo of `rescue`: a real repair of a Windows 95 machine that no longer
# starts, on the virtual PC.
#
#   scripts/demo.sh            set up, build, write a fresh `broken` machine
#                              (build/demo-machine) and run rescue on it
#   scripts/demo.sh --undo     run `rescue /UNDO` on that same machine: every
#                              file the repair saved in EDISK\BACKUP goes back
#
# On a terminal rescue draws its screen there and you answer its questions
# with the keyboard (Enter takes the answer shown, Space or a letter picks
# another). Without a terminal (CI) the same run is headless: a key script
# answers every question with its first answer (the setup CD as the source,
# yes to the restart). Either way a short summary of what changed follows.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=repair
case "${1:-}" in
  "") ;;
  --undo) mode=undo ;;
  -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: scripts/demo.sh [--undo]" >&2; exit 2 ;;
esac

build=${RESCUE_BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
steps=4
step() { printf '[%s/%s] %s\n' "$1" "$steps" "$2"; }

# The build's own lines as they come; on a terminal one line instead, which
# shows how far the build is and what it works on.
build_with_progress() {
  if [ -t 1 ]; then
    local width=$(( ${COLUMNS:-$(tput cols 2>/dev/null || echo 80)} - 1 ))
    scripts/build.sh "$build" 2>&1 | tee "$work/build.log" | awk -v width="$width" '
      /^\[[0-9]+\/[0-9]+\]/ {
        split(substr($1, 2, length($1) - 2), n, "/")
        line = sprintf("      %3d%% %s/%s %s", 100 * n[1] / n[2], n[1], n[2], substr($0, length($1) + 2))
        printf "\r%s\033[K", substr(line, 1, width); fflush(); shown = 1; next }
      { if (shown) { printf "\r\033[K"; shown = 0 } }
      END { if (shown) printf "\r\033[K" }'
  else
    scripts/build.sh "$build" 2>&1 | tee "$work/build.log"
  fi
}

step 1 "the Debian packages the build needs (scripts/setup.sh)"
scripts/setup.sh
step 2 "configuring and building into $build (configure log: $build.configure.log)"
started=$(date +%s)
if ! build_with_progress; then
  [ -t 1 ] && tail -40 "$work/build.log"
  echo "demo.sh: the build failed" >&2
  exit 1
fi
echo "      built in $(( $(date +%s) - started )) s"

machine=$build/demo-machine  # the machine rescue runs on when --machine is not given
rescue=$build/rescue/rescue
mkmachine=$build/tools/mkmachine/mkmachine

if [ "$mode" = repair ]; then
  # A fresh machine each time, so the demo can be repeated.
  step 3 "writing a fresh broken machine into $machine (mkmachine)"
  "$mkmachine" --scenario broken "$machine"
  args=()
else
  if [ ! -f "$machine/MACHINE.INI" ]; then
    echo "demo.sh --undo: no demo machine yet; run scripts/demo.sh first" >&2
    exit 1
  fi
  step 3 "the machine of the last demo run: $machine"
  args=(/UNDO)
fi

# What the machine holds before the run: content digest and DOS attributes
# of every file, to tell afterwards what rescue changed.
summary=tools/mkimage/repairsummary.py
python3 "$summary" snapshot "$machine" > "$work/before.json"

status=0
step 4 "running rescue ${args[*]:+${args[*]} }on the virtual PC"
if [ -t 0 ] && [ -t 1 ]; then
  "$rescue" --machine "$machine" --screen "$work/screen" --trace "$work/trace" -- "${args[@]}" || status=$?
else
  keys='{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}'
  "$rescue" --machine "$machine" --headless --keys "$keys" \
    --screen "$work/screen" --trace "$work/trace" -- "${args[@]}" || status=$?
fi
python3 "$summary" snapshot "$machine" > "$work/after.json"
python3 "$summary" report "$machine" "$work/before.json" "$work/after.json" "$mode" "$status" \
  "$work/trace" "$work/screen"
if [ "$mode" = repair ]; then
  echo
  echo "To put back what this repair saved: scripts/demo.sh --undo"
fi
exit "$status"

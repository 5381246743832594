#!/usr/bin/env bash
# Checks the layout of the C++ lines changed since .clang-format came in
# (or since REV when given): each must be as clang-format lays it out.
# Older lines are left as they are, so the check never forces a file to be
# reformatted whole. Prints the changes clang-format wants and exits 1 when
# there are any; exits 0 with one line when git or clang-format is missing.
#
#   scripts/check-format.sh [REV]
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/.."

differ=$(command -v clang-format-diff-14 || command -v clang-format-diff || true)
if [ -z "$differ" ] || ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed; layout not checked"
  exit 0
fi
base=${1:-$(git log --diff-filter=A --format=%H -- .clang-format 2>/dev/null | tail -n 1)}
if [ -z "$base" ] || ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "check-format: no history to compare with (a shallow clone?); layout not checked"
  exit 0
fi
# The 16-bit run times' C headers mirror the standard ones and keep their layout.
out=$(git diff -U0 --no-color "$base" -- '*.cpp' '*.h' ':!rescue/platform/dos/include/**' ':!rt16/include/**' |
      "$differ" -p1 -style=file)
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "check-format: the lines above are not laid out as .clang-format says (run: git clang-format $base)" >&2
  exit 1
fi
echo "check-format: changed lines are laid out as .clang-format says"

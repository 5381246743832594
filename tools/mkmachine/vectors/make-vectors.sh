#!/usr/bin/env bash
# Writes the implode test vectors of tests/data/implode with the npm package
# node-pkware (5.1.0), installed with npm into a temporary folder that is
# removed afterwards. Run by hand; the build and the tests never run it.
#
#   tools/mkmachine/vectors/make-vectors.sh [BUILD_DIR]
#
# With a build folder that holds tools/mkmachine/mkimplode, our encoder is
# cross-checked too: node-pkware must expand our stream of every vector
# input to the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out="$root/tests/data/implode"
build=${1:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/make-vectors.mjs" "$work/"
(cd "$work" && npm init -y > /dev/null && npm install --no-audit --no-fund node-pkware@5.1.0 > /dev/null)

mkdir -p "$out"
args=("$out")
if [ -n "$build" ]; then
  args+=("$(cd "$build" && pwd)/tools/mkmachine/mkimplode")
fi
node "$work/make-vectors.mjs" "${args[@]}"
echo "vectors written to $out (node $(node -v), node-pkware 5.1.0)"

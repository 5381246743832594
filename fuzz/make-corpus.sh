#!/usr/bin/env bash
# Writes the small seed corpus of the explode fuzz target (committed; run
# again only to change it). Each seed is a hand-made stream that reaches one
# path of the decoder.
set -euo pipefail
cd "$(dirname "$0")"
dir=corpus/explode
mkdir -p "$dir"
seed() { printf "$2" > "$dir/$1"; }
seed aiai-binary-1k       '\x00\x04\x82\x24\x25\x8F\x80\x7F'   # AIAIAIAIAIAIA
seed empty-binary-4k      '\x00\x06\x01\xFF\x00'                # end code, trailing 00
seed empty-ascii-2k       '\x01\x05\x01\xFF'
seed blank-ascii-1k       '\x01\x04\x3E\xE0\x1F'               # one coded blank
seed bad-mode             '\x02\x04\x01\xFF'
seed bad-dictionary       '\x00\x07\x01\xFF'
seed truncated            '\x00\x04\x82\x24\x25'
seed distance-before-start '\x00\x04\x0F\x00\xFE\x03'           # copy with no output
seed long-copy-4k         '\x00\x06\xC2\x88\x19\x43\xA6\x8C\x99\x33\x68\x01\xFE\x1F\x01\xFF'  # abcdefgh, copy 518 from 8 back

# A few streams of the independent encoder (tests/data/implode/README.md).
for vector in text-ascii-1024 text-binary-4096 binary-ascii-2048 binary-binary-1024; do
  cp "../tests/data/implode/$vector.imploded" "$dir/vector-$vector"
done

#!/usr/bin/env bash
# bench/rescue-image.sh [BUILD_DIR [WORK_DIR]]: times rescue-image on a 2 GB
# FAT32 image (MBR partition at sector 2048) that holds a broken machine of
# 5,000 records (mkmachine --size 5000) and 20,000 files of a user's own,
# against one cold sequential read of the same image measured in the same
# run (O_DIRECT, so the page cache does not serve it); the image's pages
# are then dropped from the page cache, so that rescue-image reads it cold
# too. Prints each part of the run (unpack, check, repair, apply, journal,
# in place, clean-up; parts that overlap count where they are waited for,
# and the copy and the first fsck.fat, which run beside the unpacking,
# apart), the whole, the read, and their ratio (goal: within 3x); then,
# as the floor of the unpacking, one plain `mcopy -s` of the whole tree
# into memory (/dev/shm) from the repaired image. The image is made once in
# WORK_DIR (default /tmp/rescue-image-bench) and copied afresh for each run:
# sparse as mkfs.fat leaves it, or with FULL=1 written out whole (every free
# cluster on the disk, as an image copied from a real disk would be).
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
work=${2:-/tmp/rescue-image-bench}
runs=${RUNS:-3}
mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1
image=$work/C.IMG
if [ ! -f "$work/pristine.img" ]; then
  rm -rf "$work/m"
  "$build/tools/mkmachine/mkmachine" --size 5000 --scenario broken "$work/m" > /dev/null
  python3 - "$work/m/c/USERDATA" <<'EOF'
import os, sys
root = sys.argv[1]
for d in range(100):                      # 20,000 files of 1 to 16 KiB
    folder = os.path.join(root, "F%03d" % d)
    os.makedirs(folder)
    for n in range(200):
        with open(os.path.join(folder, "U%05d.DAT" % (d * 200 + n)), "wb") as f:
            f.write(bytes([n % 251]) * (1024 * (1 + (d + n) % 16)))
EOF
  rm -f "$work/pristine.img"
  truncate -s 2G "$work/pristine.img"
  printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$work/pristine.img"
  mkfs.fat -F 32 --offset 2048 -n WIN95 "$work/pristine.img" > /dev/null
  (cd "$work/m/c" && mcopy -s -m -i "$work/pristine.img@@1048576" ./* ::/)
fi
keys='{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}'
for i in $(seq "$runs"); do
  rm -f "$work/.C.IMG.rescue-image-undo"
  if [ -n "${FULL:-}" ]; then
    cp --sparse=never "$work/pristine.img" "$image"
  else
    cp --sparse=always "$work/pristine.img" "$image"
  fi
  sync
  read_start=$(date +%s.%N)
  dd if="$image" of=/dev/null bs=4M iflag=direct status=none
  read_end=$(date +%s.%N)
  python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$image"
  start=$(date +%s.%N)
  RESCUE_IMAGE_BUILD=$build tools/rescue-image/rescue-image --times --cd "$work/m/cd" \
    --keys "$keys" "$image" > "$work/out.txt" 2> "$work/err.txt"
  end=$(date +%s.%N)
  tree=$(mktemp -d /dev/shm/rescue-image-bench-XXXXXX)
  tree_start=$(date +%s.%N)
  mcopy -s -n -m -i "$image@@1048576" '::*' "$tree/"
  tree_end=$(date +%s.%N)
  rm -rf "$tree"
  python3 - "$read_start" "$read_end" "$start" "$end" "$work/err.txt" "$tree_start" "$tree_end" <<'EOF'
import sys
r0, r1, s0, s1 = map(float, sys.argv[1:5])
t0, t1 = map(float, sys.argv[6:8])
times = [l for l in open(sys.argv[5]) if "times:" in l][-1].split("times: ")[1].strip()
whole, read = s1 - s0, r1 - r0
print("rescue-image %.2f s (%s); cold read of the image %.2f s; ratio %.2f; "
      "plain mcopy -s of the tree into memory %.2f s" % (whole, times, read, whole / read, t1 - t0))
EOF
done

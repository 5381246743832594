#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Safe to run again: it installs only what is missing.
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libmspack-dev libgcab-dev gcab
  libncurses-dev attr
  clang libclang-rt-14-dev clang-format
  python3
  netbase
  util-linux iproute2 strace
  netcat-openbsd socat        # the peers of the ferrycat tests
  valgrind linux-perf         # profiling the relay benchmarks
  dosbox mtools dosfstools genisoimage fdisk
  qemu-system-x86
  wine wine32:i386 gcc-mingw-w64-i686 g++-mingw-w64-i686
)

# Wine runs TCPFERRY.EXE (a 16-bit program) only with its 32-bit part, which
# comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
    "${missing[@]}"
fi

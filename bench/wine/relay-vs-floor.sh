#!/usr/bin/env bash
# The relay under Wine against its floor, in one run under the same Wine:
# TCPFERRY.EXE with the Win32 client next to ferry_floor.exe, a Win32
# program that answers the same calls with the same bytes through the same
# WM_COPYDATA and DDE exchanges and does nothing else (the floor), and the
# same program making the one WinSock call per relayed call that the relay
# makes, through Wine's 32-bit WinSock (floor+call: FERRY_FLOOR_WINSOCK=1).
# It measures
#   - relayed calls per second: recv of 0 bytes on a socket with data ready
#   - the same for WSAGetLastError, a call that makes no socket call
#   - bulk recv throughput in 4 KiB blocks from a Linux sender on 127.0.0.1
#   - both again with 8 clients at once (8 processes, each with its own
#     server, measuring over the same interval)
# and prints each figure, its ratios to the floor (goal for the calls: at
# least 0.8) and to floor+call, and what the WinSock call alone costs per
# call (floor+call against the floor; a bulk call counted as a 4 KiB
# block). Relay, floor and floor+call take turns, ROUNDS times (default
# 5), so that a busy machine weighs on all alike; each figure is the median
# over the rounds (a ratio: of each round's ratio) with the lowest and the
# highest after it, and the machine's load is printed before and after.
#
#   bench/wine/relay-vs-floor.sh [BUILD_DIR]     (default: build)
#   CALLS=3000 BYTES=4194304 ROUNDS=5 ...         (per client, per run)
#
# By hand, never in CI; the build must hold build/win16/TCPFERRY.EXE and
# build/win32/. Everything stays on 127.0.0.1.
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build}")
wine_env=tests/wine/wine-env
prefix=$build/wine-prefix
for file in "$build/win16/TCPFERRY.EXE" "$build/win32/ferry_bench.exe" "$build/win32/ferry_floor.exe"; do
  [ -f "$file" ] || { echo "relay-vs-floor: $file is not built" >&2; exit 1; }
done
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
relay=$(windows "$build/win16/TCPFERRY.EXE")
floor=$(windows "$build/win32/ferry_floor.exe")
bench=$(windows "$build/win32/ferry_bench.exe")

tmp=$(mktemp -d)
sender_pid=""
cleanup() {
  [ -n "$sender_pid" ] && kill "$sender_pid" 2> /dev/null || true
  "$wine_env" down "$prefix"
  rm -rf "$tmp"
}
trap cleanup EXIT
"$wine_env" up "$prefix"

# The Linux sender: every connection gets bytes without end until it closes.
python3 - "$tmp/port" <<'PY' &
import socket, sys, threading
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(64)
open(sys.argv[1], "w").write(str(server.getsockname()[1]))
def feed(connection):
    block = b"r" * 65536
    try:
        while True:
            connection.sendall(block)
    except OSError:
        pass
while True:
    connection, _ = server.accept()
    threading.Thread(target=feed, args=(connection,), daemon=True).start()
PY
sender_pid=$!
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port=$(cat "$tmp/port")

calls=${CALLS:-3000}
bytes=${BYTES:-8388608}
clients=8

# run SERVER MODE AMOUNT COUNT: COUNT clients at once; prints the total
# amount and the longest client's seconds.
run() {
  local server=$1 mode=$2 amount=$3 count=$4 start
  start=$(( $(date +%s%3N) + 2000 + 400 * count ))
  for i in $(seq "$count"); do
    TCPFERRY_PROGRAM=$server "$wine_env" run "$prefix" "$tmp/out.$i" "$tmp/err.$i" \
      "$bench" "$mode" "$port" "$amount" "$start" < /dev/null &
  done
  wait
  for i in $(seq "$count"); do
    read -r word got seconds < "$tmp/out.$i" || { cat "$tmp/err.$i" >&2; exit 1; }
    echo "$got $seconds"
  done | awk '{ total += $1; if ($2 > longest) longest = $2 } END { printf "%d %.6f\n", total, longest }'
}

# The median of numbers, one a line; then the lowest and the highest.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# FORMAT EXPRESSION: the median and the spread over the rounds of an
# expression of each round's rates (r relay, f floor, c floor+call).
of() {
  awk "{ r = \$1; f = \$2; c = \$3; print $2 }" "$tmp/rounds" > "$tmp/values"
  echo "$(median < "$tmp/values") $(sort -g "$tmp/values" | sed -n '1p;$p' | paste -sd ' ' -)" |
    awk -v f="$1" '{ printf f " [" f "-" f "]", $1, $2, $3 }'
}

rate() { awk -v s="$1" '{ print $1 / $2 / s }'; }

measure() {  # NAME UNIT SCALE MODE AMOUNT COUNT
  local name=$1 unit=$2 scale=$3 mode=$4 amount=$5 count=$6 r f c per
  : > "$tmp/rounds"
  for _ in $(seq "$rounds"); do
    r=$(run "$relay" "$mode" "$amount" "$count" | rate "$scale")
    f=$(run "$floor" "$mode" "$amount" "$count" | rate "$scale")
    c=$(FERRY_FLOOR_WINSOCK=1 run "$floor" "$mode" "$amount" "$count" | rate "$scale")
    echo "$r $f $c" >> "$tmp/rounds"
  done
  # A bulk call brings one 4 KiB block: calls per second from MB/s.
  per=$([ "$mode" = bulk ] && echo "$scale / 4096" || echo 1)
  echo "$name ($unit; median [lowest-highest] of $rounds rounds)"
  echo "  relay $(of %.1f r)  floor $(of %.1f f)  floor+call $(of %.1f c)"
  echo "  relay/floor $(of %.2f 'r / f')  relay/floor+call $(of %.2f 'r / c')  floor+call/floor $(of %.2f 'c / f')"
  echo "  the WinSock call alone: $(of %.0f "1000000 / (c * $per) - 1000000 / (f * $per)") us per call"
}

rounds=${ROUNDS:-5}
echo "Wine $(wine --version 2>/dev/null), $(nproc) cores; per client: $calls calls, $bytes bytes; $rounds rounds"
echo "load before: $(uptime)"
measure "relayed calls (recv of 0 bytes)" "calls/s" 1 calls "$calls" 1
measure "relayed calls without a socket call (WSAGetLastError)" "calls/s" 1 errors "$calls" 1
measure "bulk recv, 4 KiB blocks" "MB/s" 1000000 bulk "$bytes" 1
measure "relayed calls, $clients clients at once" "calls/s" 1 calls "$calls" $clients
measure "bulk recv, $clients clients at once" "MB/s" 1000000 bulk "$bytes" $clients
echo "load after: $(uptime)"

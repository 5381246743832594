#!/usr/bin/env bash
# The virtual PC's own demo: sets up the machine, builds, writes a small
# machine folder (build/pcdemo-machine) and runs PCDEMO on it. In a terminal
# it is drawn there and takes keys from the keyboard; without one it runs
# headless with a key script and prints what it did.
#
#   tools/pcdemo/demo.sh
case "${1:-}" in -h|--help) sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh
mkdir -p build
scripts/build.sh build > build/pcdemo-build.log 2>&1 || { tail -40 build/pcdemo-build.log; exit 1; }

machine=build/pcdemo-machine
rm -rf "$machine"
mkdir -p "$machine/c/WINDOWS" "$machine/floppy" "$machine/cd/WIN95" "$machine/stage"

crlf() { printf '%s\r\n' "$@"; }
crlf "@ECHO OFF" "PATH C:\\WINDOWS" > "$machine/c/AUTOEXEC.BAT"
crlf "DEVICE=C:\\WINDOWS\\HIMEM.SYS" > "$machine/c/CONFIG.SYS"
printf 'IO.SYS of the demo\r\n' > "$machine/c/IO.SYS"
printf 'MSDOS.SYS of the demo\r\n' > "$machine/c/MSDOS.SYS"
crlf "[windows]" "run=" > "$machine/c/WINDOWS/WIN.INI"
printf 'invisible to DOS\n' > "$machine/c/Long file name.txt"
# Attributes as DOS sees them: user.DOSATTRIB holds hex text.
setfattr -n user.DOSATTRIB -v '"0x27"' "$machine/c/IO.SYS"
setfattr -n user.DOSATTRIB -v '"0x27"' "$machine/c/MSDOS.SYS"

# The setup CD: a real cabinet and the EXTRACT program that takes files out.
crlf "README.TXT from the demo cabinet" "It came out through EXTRACT /L C:\\DEMO /Y." \
  > "$machine/stage/README.TXT"
(cd "$machine/stage" && gcab -c -z ../cd/WIN95/DEMO.CAB README.TXT)
rm -rf "$machine/stage"
printf 'MZ' > "$machine/cd/WIN95/EXTRACT.EXE"

cat > "$machine/MACHINE.INI" <<'EOF'
[machine]
program=C:\PCDEMO.EXE
current=C
lastdrive=E
[drives]
A=floppy
C=c, label=DEMO DISK
E=cd, cdrom
[programs]
EXTRACT=extract
[keys]
script=1 2 3 4 {Enter} {Esc}
EOF

pcdemo=build/tools/pcdemo/pcdemo
if [ -t 0 ] && [ -t 1 ]; then
  exec "$pcdemo" --machine "$machine"
fi

# Headless: the [keys] script types 1, 2, 3, 4, Enter and Esc.
screen="$machine/screen.txt"
trace="$machine/trace.txt"
status=0
"$pcdemo" --machine "$machine" --headless --screen "$screen" --trace "$trace" || status=$?
echo
echo "PCDEMO ended with status $status. What it did (the --trace):"
sed 's/^/  /' "$trace"
echo
echo "The screen at its last key wait (the --screen snapshot before Esc):"
awk '/^--- screen [0-9]+: key wait ---$/ { start = NR; delete rows }
     start && NR > start + 1 && NR <= start + 26 { rows[NR - start - 1] = $0 }
     END { for (i = 1; i <= 25; i++) { line = rows[i]; sub(/ +$/, "", line); print "  |" line } }' "$screen"
echo
echo "Files it left on C:\\DEMO (host folder $machine/c/DEMO):"
find "$machine/c/DEMO" -type f | sort | while read -r f; do
  printf '  %-40s %5d bytes\n' "${f#"$machine/c/"}" "$(stat -c %s "$f")"
done
exit "$status"

#!/bin/sh
# Usage: windel_reboot_test.sh LAUNCHER_TEMPLATE QLXPACK
# Runs the deletion helper with a "force_reboot" list in a throwaway Wine
# prefix: the helper deletes the listed file and the list, then restarts
# Windows although nothing was left for the restart. A marker scheduled for
# deletion at the restart shows that the restart happened; a refused restart
# would show the failure message and never end.
set -eu
TEMPLATE=$1
QLXPACK=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qlx_windel_reboot.XXXXXX")
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

echo "creating the throwaway prefix $WINEPREFIX"
timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true
timeout 120 wineserver -w </dev/null >/dev/null 2>&1 || true
[ -f "$WINEPREFIX/system.reg" ] || fail "wineboot did not create the prefix"
# One server from here on: starting a new one boots the prefix, and a boot
# would carry out the pending operation too.
timeout 30 wineserver -p </dev/null >/dev/null 2>&1 || true
timeout 120 wineboot </dev/null >/dev/null 2>&1 || true

echo '{"settings": {"cfgMainClass": "test.Main"}, "messages": {"20013": "Helper Test"}}' >"$WORK/manifest.json"
"$QLXPACK" build "$WORK/manifest.json" -t "$TEMPLATE" -o "$WORK/setup.exe" >/dev/null

DRIVE_C="$WINEPREFIX/drive_c"
MARKER="$DRIVE_C/qlx_windel_marker.txt"
echo "deleted at the next restart" >"$MARKER"
DATA=$(printf '\\??\\C:\\qlx_windel_marker.txt' | iconv -f ASCII -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ',' |
       sed 's/^,//; s/,$//')
{
    printf '\377\376'
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager]\n"PendingFileRenameOperations"=hex(7):%s,00,00,00,00,00,00\n' \
        "$DATA" | iconv -f ASCII -t UTF-16LE
} >"$WORK/pending.reg"
timeout 60 wine regedit /S "$WORK/pending.reg" </dev/null >/dev/null 2>&1 || fail "regedit failed"

echo "listed" >"$DRIVE_C/qlx_windel_listed.txt"
printf '(null)\r\nforce_reboot\r\nEOSMARKER\r\nThe restart was refused.\r\nEOSMARKER\r\nC:\\qlx_windel_listed.txt\r\n\r\n' \
    >"$DRIVE_C/qlx_windel_list.tmp"

status=0
timeout 120 wine "$WORK/setup.exe" __qlx_windel 'C:\qlx_windel_list.tmp' </dev/null >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the helper exited with $status"
[ ! -f "$DRIVE_C/qlx_windel_listed.txt" ] || fail "the listed file is still there"
[ ! -f "$DRIVE_C/qlx_windel_list.tmp" ] || fail "the list file is still there"
for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -f "$MARKER" ] || break
    sleep 1
done
[ ! -f "$MARKER" ] || fail "no restart: the pending deletion was not carried out"
echo "PASS: forced restart after the deletion"

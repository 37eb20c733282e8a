#!/bin/sh
# Usage: reboot_test.sh LAUNCHER_TEMPLATE QLXPACK
# Creates a throwaway Wine prefix, schedules the deletion of a marker file
# for the next restart, and checks that "__qlx_reboot" with more text is an
# ordinary run that keeps the marker, while "__qlx_reboot" alone exits with 0
# after the restart has deleted it.
set -eu
TEMPLATE=$1
QLXPACK=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qlx_reboot.XXXXXX")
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
# Keep one server (one "session") from here on: a new server boots the
# prefix, and a boot would carry out the pending operation too.
timeout 30 wineserver -p </dev/null >/dev/null 2>&1 || true
timeout 120 wineboot </dev/null >/dev/null 2>&1 || true

echo '{"settings": {"cfgMainClass": "test.Main"}, "messages": {"20013": "Reboot Test"}}' >"$WORK/manifest.json"
"$QLXPACK" build "$WORK/manifest.json" -t "$TEMPLATE" -o "$WORK/setup.exe" >/dev/null

MARKER="$WINEPREFIX/drive_c/qlx_reboot_marker.txt"
echo "deleted at the next restart" >"$MARKER"
# PendingFileRenameOperations: source, empty target (= delete), end of list.
DATA=$(printf '\\??\\C:\\qlx_reboot_marker.txt' | iconv -f ASCII -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ',' |
       sed 's/^,//; s/,$//')
{
    printf '\377\376'
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager]\n"PendingFileRenameOperations"=hex(7):%s,00,00,00,00,00,00\n' \
        "$DATA" | iconv -f ASCII -t UTF-16LE
} >"$WORK/pending.reg"
timeout 60 wine regedit /S "$WORK/pending.reg" </dev/null >/dev/null 2>&1 || fail "regedit failed"

status=0
timeout 120 wine "$WORK/setup.exe" __qlx_reboot now -q </dev/null >/dev/null 2>&1 || status=$?
# An ordinary quiet run: it finds no Java runtime and ends with 83.
[ "$status" -eq 83 ] || fail "\"__qlx_reboot now -q\" exited with $status"
[ -f "$MARKER" ] || fail "an ordinary run deleted the marker"

status=0
timeout 120 wine "$WORK/setup.exe" __qlx_reboot </dev/null >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "\"__qlx_reboot\" exited with $status"
for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -f "$MARKER" ] || break
    sleep 1
done
[ ! -f "$MARKER" ] || fail "the restart did not carry out the pending deletion"
echo "PASS: the restart carried out the pending deletion"

#!/bin/sh
# Usage: reboot_test.sh LAUNCHER_TEMPLATE QLXPACK
# Creates a throwaway Wine prefix, schedules the deletion of a marker file
# for the next restart, and checks that "__qlx_reboot" with more text is an
# ordinary run that keeps the marker, while "__qlx_reboot" alone exits with 0
# after the restart has deleted it.
set -eu
. "$(dirname "$0")/../support/throwaway_prefix.sh"
start_throwaway_prefix qlx_reboot "$1" "$2" "Reboot Test"
schedule_deletion_at_restart qlx_reboot_marker.txt

status=0
timeout 120 wine "$WORK/setup.exe" __qlx_reboot now -q </dev/null >/dev/null 2>&1 || status=$?
# An ordinary quiet run: it finds no Java runtime and ends with 83.
[ "$status" -eq 83 ] || fail "\"__qlx_reboot now -q\" exited with $status"
[ -f "$MARKER" ] || fail "an ordinary run deleted the marker"

status=0
timeout 120 wine "$WORK/setup.exe" __qlx_reboot </dev/null >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "\"__qlx_reboot\" exited with $status"
marker_deleted || fail "the restart did not carry out the pending deletion"
echo "PASS: the restart carried out the pending deletion"

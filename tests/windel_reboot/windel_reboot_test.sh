#!/bin/sh
# Usage: windel_reboot_test.sh LAUNCHER_TEMPLATE QLXPACK
# Runs the deletion helper with a "force_reboot" list in a throwaway Wine
# prefix: the helper deletes the listed file and the list, then restarts
# Windows although nothing was left for the restart. A marker scheduled for
# deletion at the restart shows that the restart happened; a refused restart
# would show the failure message and never end.
set -eu
. "$(dirname "$0")/../support/throwaway_prefix.sh"
start_throwaway_prefix qlx_windel_reboot "$1" "$2" "Helper Test"
schedule_deletion_at_restart qlx_windel_marker.txt

echo "listed" >"$DRIVE_C/qlx_windel_listed.txt"
printf '(null)\r\nforce_reboot\r\nEOSMARKER\r\nThe restart was refused.\r\nEOSMARKER\r\nC:\\qlx_windel_listed.txt\r\n\r\n' \
    >"$DRIVE_C/qlx_windel_list.tmp"

status=0
timeout 120 wine "$WORK/setup.exe" __qlx_windel 'C:\qlx_windel_list.tmp' </dev/null >/dev/null 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the helper exited with $status"
[ ! -f "$DRIVE_C/qlx_windel_listed.txt" ] || fail "the listed file is still there"
[ ! -f "$DRIVE_C/qlx_windel_list.tmp" ] || fail "the list file is still there"
marker_deleted || fail "no restart: the pending deletion was not carried out"
echo "PASS: forced restart after the deletion"

#!/bin/sh
# Usage: deep_installer_test.sh LAUNCHER_TEMPLATE QLXPACK
# An installer stored in a directory of more than 1000 characters. Windows
# starts no program there; Wine does when its Unix working directory is that
# directory, which no Windows test program can arrange, hence a script. The
# run must go as far as it can and end with its own message and exit code
# (no runtime can be found beside it: 83), never with a crash, and the log
# must say why.
set -eu
fail() { echo "FAIL: $*"; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qlx_deep.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
DEEP=$WORK
while [ ${#DEEP} -lt 1040 ]; do DEEP="$DEEP/$(printf '%0200d' 0 | tr 0 p)"; done
mkdir -p "$DEEP"
echo '{"settings": {"cfgMainClass": "test.Main", "cfgJvmSearchSequence": "A%QUILLIX_EXEDIR%runtime"},
       "messages": {"20013": "Deep Setup"}}' >"$WORK/manifest.json"
"$2" build "$WORK/manifest.json" -t "$1" -o "$DEEP/setup.exe" >/dev/null
status=0
(cd "$DEEP" && QUILLIX_LOG=yes timeout 120 wine setup.exe -q \
    </dev/null >"$WORK/out.txt" 2>"$WORK/err.txt") || status=$?
[ "$status" -eq 83 ] || fail "the run ended with $status: $(cat "$WORK/out.txt" "$WORK/err.txt")"
grep -q "No JRE found. Aborting." "$WORK/out.txt" || fail "no message on standard output: $(cat "$WORK/out.txt")"
# The log lies in the prefix's temporary directory (Wine does not take TMP
# from the Unix environment): the one this run wrote.
LOG=$(find "${WINEPREFIX:-$HOME/.wine}/drive_c" -name 'qlx_nlog_*.log' -newer "$WORK/manifest.json" 2>/dev/null |
      xargs grep -al "$(basename "$DEEP")" 2>/dev/null | head -1)
[ -n "$LOG" ] || fail "no native log"
trap 'rm -rf "$WORK" "$LOG"' EXIT
grep -aq "ERROR: the launcher's path is 1[0-9][0-9][0-9] characters long: files beside it cannot be reached" "$LOG" ||
    fail "the log does not say why"
echo "PASS: the deep installer ended with 83 and said why"

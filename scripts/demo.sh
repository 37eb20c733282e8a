#!/bin/sh
# The main job: set up, build, pack the demo installer with qlxpack and run it
# under Wine, then show what happened.
set -eu
QLX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export QLX_BUILD=${QLX_BUILD:-$QLX_ROOT/build}

"$QLX_ROOT/scripts/setup.sh"
"$QLX_ROOT/scripts/build.sh"
. "$QLX_ROOT/scripts/wine-env.sh"
"$QLX_ROOT/scripts/wine-prefix.sh"

OUT="$QLX_BUILD/demo"
rm -rf "$OUT" && mkdir -p "$OUT"
echo "== packing the demo installer"
"$QLX_BUILD/host/qlxpack" build "$QLX_ROOT/demo/manifest.json" \
    -t "$QLX_BUILD/win/bin/quillix-launcher.exe" -o "$OUT/demo-setup.exe"
"$QLX_BUILD/host/qlxpack" inspect "$OUT/demo-setup.exe"
"$QLX_BUILD/host/qlxpack" verify "$OUT/demo-setup.exe"

echo "== running the demo installer under Wine (quiet, native log requested)"
LOGDIR="$OUT/logs"
mkdir -p "$LOGDIR"
# The launcher starts its log in the system's temporary directory before it
# reads "-temp": pick up the file that this run adds there.
WINE_TEMP_LOGS="$WINEPREFIX/drive_c/users/*/Temp/qlx_nlog_*.log"
before=$(ls $WINE_TEMP_LOGS 2>/dev/null || true)
status=0
QUILLIX_LOG=yes xvfb-run -a "$QLX_ROOT/scripts/wine-run" "$OUT/demo-setup.exe" -q \
    "-temp" "Z:$(echo "$LOGDIR" | tr / '\\\\')" >"$OUT/stdout.txt" 2>"$OUT/stderr.txt" || status=$?
echo "exit code: $status"
echo "-- standard output"; cat "$OUT/stdout.txt"
echo "-- standard error"; cat "$OUT/stderr.txt"
found=0
for log in $WINE_TEMP_LOGS; do
    [ -f "$log" ] || continue
    case "$before" in *"$log"*) continue ;; esac
    mv "$log" "$LOGDIR/"
    found=1
    echo "-- native log $LOGDIR/$(basename "$log")"; cat "$LOGDIR/$(basename "$log")"
done
[ "$found" = 1 ] || echo "-- no native log was written"
timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true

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

echo "== laying out the stand-in Java runtime beside it (found through the search entry A%QUILLIX_EXEDIR%runtime)"
STANDIN="$QLX_BUILD/win/bin/standin"
mkdir -p "$OUT/runtime/bin/server"
# javaw.exe too: the demo is a windowed application (cfgApplicationType 1).
cp "$STANDIN/java.exe" "$STANDIN/javaw.exe" "$STANDIN/jvmdep.dll" "$STANDIN/jli.dll" "$OUT/runtime/bin/"
cp "$STANDIN/jvm.dll" "$OUT/runtime/bin/server/"
echo "version=17.0.2" >"$OUT/runtime/bin/java-standin.cfg"
# What the stand-in's main does: print a line, then return normally.
echo 'print "stand-in main: the demo installer is running"' >"$OUT/jvm-script.txt"

echo "== running the demo installer under Wine (quiet, native log requested)"
LOGDIR="$OUT/logs"
mkdir -p "$LOGDIR"
# The launcher starts its log in the system's temporary directory before it
# reads "-temp": pick up the file that this run adds there.
WINE_TEMP_LOGS="$WINEPREFIX/drive_c/users/*/Temp/qlx_nlog_*.log"
before=$(ls $WINE_TEMP_LOGS 2>/dev/null || true)
status=0
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\\\')"; }
TAB=$(printf '\t')
QUILLIX_LOG=yes QLX_STANDIN_JVM_TRANSCRIPT="$(winpath "$OUT/transcript.txt")" \
QLX_STANDIN_JVM_SCRIPT="$(winpath "$OUT/jvm-script.txt")" \
    xvfb-run -a "$QLX_ROOT/scripts/wine-run" "$OUT/demo-setup.exe" -q \
    "-temp" "$(winpath "$LOGDIR")" >"$OUT/stdout.txt" 2>"$OUT/stderr.txt" || status=$?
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
echo "-- what the stand-in Java runtime received ($OUT/transcript.txt: creation, options, main)"
if [ -f "$OUT/transcript.txt" ]; then
    grep -E "^(library|create|option|stack|createResult|property|main|exception|destroy)$TAB" "$OUT/transcript.txt"
    echo "   ($(grep -c "^registerNative$TAB" "$OUT/transcript.txt") natives bound with RegisterNatives)"
else
    echo "   no transcript: the virtual machine was not created"
fi

echo "== packing a second installer that carries the stand-in runtime as jre.tar.gz (no search entry)"
python3 - "$QLX_ROOT/demo" "$OUT" <<'PY'
import json, os, sys
demo, out = sys.argv[1], sys.argv[2]
with open(os.path.join(demo, "manifest.json")) as f:
    manifest = json.load(f)
del manifest["settings"]["cfgJvmSearchSequence"]
for entry in manifest["files"]:
    entry["path"] = os.path.join(demo, entry["path"])
manifest["jre"] = os.path.join(out, "runtime")
with open(os.path.join(out, "manifest-carried.json"), "w") as f:
    json.dump(manifest, f, indent=2)
PY
"$QLX_BUILD/host/qlxpack" build "$OUT/manifest-carried.json" \
    -t "$QLX_BUILD/win/bin/quillix-launcher.exe" -o "$OUT/demo-carried.exe"

echo "== running it with the progress dialog (under xvfb-run; the stand-in main opens its window)"
# The dialog shows while the media is checked and the files are extracted,
# and goes when the Java side's window is visible.
printf 'window "Demo Application"\nsleep 500\nprint "stand-in main: window shown, returning"\n' >"$OUT/jvm-script-dialog.txt"
# Wine's desktop binds to the display its server first saw: start afresh
# inside this run's virtual display.
timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true
before=$(ls $WINE_TEMP_LOGS 2>/dev/null || true)
status=0
QUILLIX_LOG=yes QLX_STANDIN_JVM_TRANSCRIPT="$(winpath "$OUT/transcript-dialog.txt")" \
QLX_STANDIN_JVM_SCRIPT="$(winpath "$OUT/jvm-script-dialog.txt")" \
    xvfb-run -a "$QLX_ROOT/scripts/wine-run" "$OUT/demo-carried.exe" "-temp" "$(winpath "$LOGDIR")" \
    >"$OUT/stdout-dialog.txt" 2>&1 || status=$?
echo "exit code: $status"
cat "$OUT/stdout-dialog.txt"
for log in $WINE_TEMP_LOGS; do
    [ -f "$log" ] || continue
    case "$before" in *"$log"*) continue ;; esac
    mv "$log" "$LOGDIR/dialog-$(basename "$log")"
    echo "-- from its native log $LOGDIR/dialog-$(basename "$log")"
    tr -d '\000' <"$LOGDIR/dialog-$(basename "$log")" |
        grep -E "Dark mode|progress dialog|Starting work|extracting files|JRE|launching program|Java window visible|launch done" || true
done
if [ -f "$OUT/transcript-dialog.txt" ]; then
    echo "-- what the stand-in received in this run ($OUT/transcript-dialog.txt)"
    grep -E "^(library|main)$TAB|java.library.path" "$OUT/transcript-dialog.txt" || true
fi
timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true

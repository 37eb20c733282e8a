#!/bin/sh
# Set-up, build, and every test: the builder's native tests, then the
# Windows tests under Wine (with a virtual display for the windowed ones),
# then the checks of the built launcher (imports, stack frames).
set -eu
QLX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export QLX_BUILD=${QLX_BUILD:-$QLX_ROOT/build}
JOBS=$(nproc 2>/dev/null || echo 2)

"$QLX_ROOT/scripts/setup.sh"
echo "== source checks (layer order, msvcrt formats)"
python3 "$QLX_ROOT/scripts/check_sources.py"
echo "== CRC-32 folding constants"
python3 "$QLX_ROOT/scripts/crc32_constants.py"
"$QLX_ROOT/scripts/build.sh"

echo "== native tests"
ctest --test-dir "$QLX_BUILD/host" --output-on-failure -j "$JOBS"
"$QLX_ROOT/scripts/sanitize.sh" 20

echo "== Windows tests under Wine"
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" "$QLX_ROOT/scripts/ctest-wine.sh" "$@" || status=$?

# Checks of the built images; after the tests, so that a finding here never
# hides a test result.
echo "== launcher imports (msvcrt.dll of Windows 7)"
python3 "$QLX_ROOT/scripts/check_imports.py" || status=1
echo "== stack frames of JNI entry points, window procedures and callbacks"
python3 "$QLX_ROOT/scripts/check_stack.py" || status=1
exit $status

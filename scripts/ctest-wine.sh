#!/bin/sh
# Runs the Windows tests under Wine. Called inside xvfb-run by test.sh; the
# Wine server is started detached first so that its background services do
# not inherit CTest's output pipes.
set -eu
QLX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$QLX_ROOT/scripts/wine-env.sh"
JOBS=$(nproc 2>/dev/null || echo 2)

"$QLX_ROOT/scripts/wine-prefix.sh"
status=0
ctest --test-dir "$QLX_BUILD/win" --output-on-failure -j "$JOBS" --timeout 600 "$@" || status=$?
timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true
exit $status

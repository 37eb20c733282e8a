#!/bin/sh
# Creates the private Wine prefix once and starts its server detached, so that
# Wine's background services never hold a caller's output pipes open.
set -eu
QLX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$QLX_ROOT/scripts/wine-env.sh"
mkdir -p "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-prefix: creating $WINEPREFIX"
    timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true
    timeout 120 wineserver -w </dev/null >/dev/null 2>&1 || true
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-prefix: wineboot did not create the prefix" >&2
    exit 1
fi
timeout 30 wineserver -p </dev/null >/dev/null 2>&1 || true
timeout 120 wineboot </dev/null >/dev/null 2>&1 || true
echo "wine-prefix: ready ($WINEPREFIX)"

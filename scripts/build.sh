#!/bin/sh
# Builds the native builder (build/host) and the Windows launcher with its
# tests (build/win).
set -eu
QLX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QLX_BUILD:-$QLX_ROOT/build}
JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S "$QLX_ROOT" -B "$BUILD/host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD/host" -j "$JOBS"
cmake -S "$QLX_ROOT" -B "$BUILD/win" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$QLX_ROOT/cmake/toolchain-mingw64.cmake" >/dev/null
cmake --build "$BUILD/win" -j "$JOBS"

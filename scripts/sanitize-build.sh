#!/bin/sh
# Configures and builds build/sanitize: the native tree with clang, the
# sanitizers on and the fuzz targets.
set -eu
QLX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QLX_BUILD:-$QLX_ROOT/build}
JOBS=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S "$QLX_ROOT" -B "$BUILD/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQLX_SANITIZE=ON >/dev/null
cmake --build "$BUILD/sanitize" -j "$JOBS"

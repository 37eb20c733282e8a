#!/bin/sh
# A fuzzing campaign of one target (see fuzz/targets):
#   scripts/fuzz.sh TARGET SECONDS
# New inputs go to build/fuzz/TARGET/corpus, findings (crash-*, leak-*,
# timeout-*, oom-*) to build/fuzz/TARGET/; the repository's corpus is read
# as the seeds. A finding ends the campaign with a non-zero exit code: fix
# it and copy the input into fuzz/corpus/TARGET.
set -eu
[ $# -eq 2 ] || { echo "usage: scripts/fuzz.sh TARGET SECONDS" >&2; exit 2; }
QLX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QLX_BUILD:-$QLX_ROOT/build}
TARGET=$1
[ -x "$BUILD/sanitize/fuzz_$TARGET" ] || "$QLX_ROOT/scripts/sanitize-build.sh"
WORK="$BUILD/fuzz/$TARGET"
mkdir -p "$WORK/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$BUILD/sanitize/fuzz_$TARGET" -max_total_time="$2" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
    -dict="$QLX_ROOT/fuzz/$TARGET.dict" -artifact_prefix="$WORK/" "$WORK/corpus" "$QLX_ROOT/fuzz/corpus/$TARGET"

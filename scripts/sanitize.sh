#!/bin/sh
# The portable readers and the builder under AddressSanitizer and
# UndefinedBehaviorSanitizer: a native clang build (build/sanitize), the
# builder's tests run in it, then every fuzz target over its corpus (each
# input once: the regression cases) and for a short campaign.
#   scripts/sanitize.sh [SECONDS per target, default 20]
set -eu
QLX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QLX_BUILD:-$QLX_ROOT/build}
SECONDS_PER_TARGET=${1:-20}
JOBS=$(nproc 2>/dev/null || echo 2)

"$QLX_ROOT/scripts/sanitize-build.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== builder and reader tests under the sanitizers"
ctest --test-dir "$BUILD/sanitize" --output-on-failure -j "$JOBS"
for target in $(cat "$QLX_ROOT/fuzz/targets"); do
    echo "== fuzz_$target: corpus, then $SECONDS_PER_TARGET s"
    "$BUILD/sanitize/fuzz_$target" -runs=0 "$QLX_ROOT/fuzz/corpus/$target"
    "$QLX_ROOT/scripts/fuzz.sh" "$target" "$SECONDS_PER_TARGET"
done

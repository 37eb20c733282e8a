# Sourced by the scripts: the private Wine prefix inside the build tree and
# the settings every Wine call of this project uses.
QLX_ROOT=${QLX_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
QLX_BUILD=${QLX_BUILD:-$QLX_ROOT/build}
export WINEPREFIX=${QLX_WINEPREFIX:-$QLX_BUILD/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

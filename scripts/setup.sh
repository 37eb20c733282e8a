#!/bin/sh
# Installs everything the build, the demo and the tests need, from Debian's
# packages. Idempotent: when every package is present it only checks.
set -eu

PACKAGES="cmake make g++ pkg-config
g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
libz-mingw-w64-dev zlib1g-dev
wine wine64 xvfb xauth x11-apps imagemagick
googletest nlohmann-json3-dev openjdk-17-jdk-headless
python3 procps
clang libclang-rt-14-dev
openssl osslsigncode python3-jsonschema"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    if [ "$(id -u)" != 0 ]; then
        echo "setup: must run as root to install packages" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends $missing
fi
echo "setup: all packages present"

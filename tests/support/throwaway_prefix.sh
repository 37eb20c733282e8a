# Sourced by the tests that restart Windows. Under Wine a restart carries out
# every pending operation of its prefix, so these tests run in a throwaway
# prefix of their own, never in the shared test prefix.

fail() { echo "FAIL: $*"; exit 1; }

# start_throwaway_prefix NAME TEMPLATE QLXPACK CAPTION: a new prefix in a work
# directory removed at exit, its server kept from here on, and $WORK/setup.exe
# packed from TEMPLATE with message 20013 = CAPTION.
start_throwaway_prefix() {
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
    trap 'timeout 60 wineserver -k </dev/null >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
    echo "creating the throwaway prefix $WINEPREFIX"
    timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || true
    timeout 120 wineserver -w </dev/null >/dev/null 2>&1 || true
    [ -f "$WINEPREFIX/system.reg" ] || fail "wineboot did not create the prefix"
    # Keep one server (one "session") from here on: a new server boots the
    # prefix, and a boot would carry out the pending operation too.
    timeout 30 wineserver -p </dev/null >/dev/null 2>&1 || true
    timeout 120 wineboot </dev/null >/dev/null 2>&1 || true
    DRIVE_C="$WINEPREFIX/drive_c"
    echo '{"settings": {"cfgMainClass": "test.Main"}, "messages": {"20013": "'"$4"'"}}' >"$WORK/manifest.json"
    "$3" build "$WORK/manifest.json" -t "$2" -o "$WORK/setup.exe" >/dev/null
}

# schedule_deletion_at_restart NAME: C:\NAME as $MARKER, listed in
# PendingFileRenameOperations for deletion at the next restart.
schedule_deletion_at_restart() {
    MARKER="$DRIVE_C/$1"
    echo "deleted at the next restart" >"$MARKER"
    # Source, empty target (= delete), end of list.
    DATA=$(printf '\\??\\C:\\%s' "$1" | iconv -f ASCII -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ',' |
           sed 's/^,//; s/,$//')
    {
        printf '\377\376'
        printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager]\n"PendingFileRenameOperations"=hex(7):%s,00,00,00,00,00,00\n' \
            "$DATA" | iconv -f ASCII -t UTF-16LE
    } >"$WORK/pending.reg"
    timeout 60 wine regedit /S "$WORK/pending.reg" </dev/null >/dev/null 2>&1 || fail "regedit failed"
}

# marker_deleted: whether $MARKER goes within 10 s (the restart runs on).
marker_deleted() {
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        [ -f "$MARKER" ] || return 0
        sleep 1
    done
    [ ! -f "$MARKER" ]
}

#!/bin/sh
# Usage: qlxpack_windows_test.sh QLXPACK_EXE NATIVE_QLXPACK TEMPLATE
# qlxpack.exe, the builder for installer authors on Windows, run under Wine:
# from the same manifest, files and template it writes the same bytes as the
# native builder (runtime archive included: names in byte order, fixed
# times, modes and gzip header); inspect and verify read what it wrote; a
# wrong manifest ends with 2 and every problem, a missing template with 1,
# neither leaving an output file; a failing signing command (run by cmd)
# leaves none either. A script, because it compares against the Linux
# program. Wine shows the Windows side only as far as its msvcrt and cmd go.
set -eu
fail() { echo "FAIL: $*"; exit 1; }
QLXPACK_EXE=$1
NATIVE=$2
TEMPLATE=$3
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qlx_qlxpack_win.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
cp "$TEMPLATE" template.exe
mkdir -p payload jre/bin jre/lib/sub
head -c 300000 /dev/urandom >payload/runtime.jar
printf 'JAVA-SIDE' >payload/java-side.bin
printf 'java' >jre/bin/java.exe
printf 'a' >jre/lib/a.jar
printf 'B' >jre/lib/B.jar
printf 'deep' >jre/lib/sub/deep.txt
# Names beyond ASCII: the archive holds them as UTF-8 on both systems, and
# the manifest's paths are UTF-8 too.
printf 'caf\303\251' >"jre/lib/caf$(printf '\303\251').txt"
printf 'umlaut' >"payload/d$(printf '\303\244')t$(printf '\303\244').bin"
cat >manifest.json <<'JSON'
{"settings": {"cfgMainClass": "com.example.Main", "cfgMinJavaVersion": "11", "cfgNoProgressDialog": true,
              "cfgJvmSearchSequence": "A%QUILLIX_EXEDIR%runtime"},
 "messages": {"20013": "Setup \u00fc"},
 "languages": [{"code": "de", "messages": {"20013": "Installation"}}],
 "files": [{"name": "qlxruntime.jar", "path": "payload/runtime.jar"},
           {"name": "conf\\qlxparams.conf", "text": "a=b\n"},
           {"name": "umlaut.bin", "path": "payload/d\u00e4t\u00e4.bin"}],
 "jre": "jre",
 "data": "payload/java-side.bin"}
JSON
wine_qlxpack() { timeout 120 wine "$QLXPACK_EXE" "$@" </dev/null; }

"$NATIVE" build manifest.json -t template.exe -o native.exe >native.txt 2>&1 || fail "native build: $(cat native.txt)"
wine_qlxpack build manifest.json -t template.exe -o windows.exe --verbose >win.txt 2>&1 ||
    fail "qlxpack.exe build: $(cat win.txt)"
grep -q "qlxpack: wrote windows.exe" win.txt || fail "no success line: $(cat win.txt)"
grep -q "included file qlxruntime.jar: 300000 bytes" win.txt || fail "--verbose lists no sizes: $(cat win.txt)"
cmp native.exe windows.exe || fail "qlxpack.exe wrote other bytes than the native builder"
"$NATIVE" inspect windows.exe | grep -q '"umlaut.bin" 6 bytes' || fail "the file of a non-ASCII path is missing"

# Names the ANSI code page cannot hold, on the command line.
CYRILLIC=$(printf '\320\264\320\270\321\200')
mkdir "$CYRILLIC"
wine_qlxpack build manifest.json -t template.exe -o "$CYRILLIC/$CYRILLIC.exe" >uni.txt 2>&1 ||
    fail "qlxpack.exe build to a Cyrillic name: $(cat uni.txt)"
cmp native.exe "$CYRILLIC/$CYRILLIC.exe" || fail "the Cyrillic-named output differs"
wine_qlxpack verify "$CYRILLIC/$CYRILLIC.exe" >uni.txt 2>&1 || fail "verify of a Cyrillic name: $(cat uni.txt)"

wine_qlxpack verify windows.exe >verify.txt 2>&1 || fail "qlxpack.exe verify: $(cat verify.txt)"
grep -q "^checksum ok" verify.txt || fail "verify: $(cat verify.txt)"
wine_qlxpack inspect windows.exe >inspect.txt 2>&1 || fail "qlxpack.exe inspect: $(cat inspect.txt)"
grep -q '"jre.tar.gz"' inspect.txt && grep -q "signature: none" inspect.txt ||
    fail "inspect: $(cat inspect.txt)"

# A wrong manifest: exit code 2, every problem, no output.
printf '{"settings": {"cfgMinJavaVersion": "x"}, "files": [{"name": "..\\\\a", "text": "x"}], "jre": "nojre"}' >bad.json
status=0
wine_qlxpack build bad.json -t template.exe -o bad.exe >bad.txt 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a wrong manifest ended with $status: $(cat bad.txt)"
[ "$(grep -c '^qlxpack: error: ' bad.txt)" -eq 3 ] || fail "not every problem: $(cat bad.txt)"
[ ! -e bad.exe ] || fail "a wrong manifest left an output file"

# A missing template: exit code 1, no output.
status=0
wine_qlxpack build manifest.json -t missing.exe -o none.exe >none.txt 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a missing template ended with $status: $(cat none.txt)"
grep -q "template not found" none.txt || fail "no reason: $(cat none.txt)"
[ -z "$(ls | grep '^none\.exe')" ] || fail "a failed build left output files: $(ls)"

# A signing command that fails (through cmd): no output.
status=0
wine_qlxpack build manifest.json -t template.exe -o signed.exe --sign-command "cmd /c if exist {file} exit 7" \
    >sign.txt 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a failed signing ended with $status: $(cat sign.txt)"
grep -q "the signing command failed (exit code 7)" sign.txt || fail "no reason: $(cat sign.txt)"
[ -z "$(ls | grep '^signed\.exe')" ] || fail "a failed signing left output files: $(ls)"
echo "PASS: qlxpack.exe built the native builder's bytes and failed cleanly"

#!/bin/sh
# Usage: signing_test.sh LAUNCHER_TEMPLATE QLXPACK
# The supported signing flow with a real signing tool: a throwaway
# certificate (openssl), `qlxpack build --sign-command` running osslsigncode
# on the finished file. The signature's certificate table goes behind the
# media, so the signature covers the media and the launcher, which finds the
# media by the section table and checks only its stored length, runs it.
# One byte of the media changed then fails both the signature check and the
# launcher's own. A template that is itself signed loses its signature before
# the media is appended. A script: the signing tool is a Linux program.
# Under Wine the signature is not checked at start (Windows checks it only
# where a policy or SmartScreen asks); the launcher's run shows only that the
# signed file is still a valid image with an intact media.
set -eu
fail() { echo "FAIL: $*"; exit 1; }
TEMPLATE=$1
QLXPACK=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qlx_signing.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=quillix test signer" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 ||
    fail "openssl could not make a certificate"
SIGN="osslsigncode sign -certs $WORK/cert.pem -key $WORK/key.pem -n 'quillix test' -in {file} -out {file}.signed >/dev/null && mv {file}.signed {file}"
echo '{"settings": {"cfgMainClass": "test.Main", "cfgJvmSearchSequence": "A%QUILLIX_EXEDIR%runtime"},
       "messages": {"20013": "Signed Setup"}, "files": [{"name": "a.txt", "text": "signed payload"}]}' >manifest.json

"$QLXPACK" build manifest.json -t "$TEMPLATE" -o setup.exe --sign-command "$SIGN" >build.txt 2>&1 ||
    fail "build with signing failed: $(cat build.txt)"
osslsigncode verify -CAfile cert.pem -in setup.exe >verify.txt 2>&1 ||
    fail "osslsigncode rejects the signed installer: $(cat verify.txt)"
"$QLXPACK" verify setup.exe | grep -q "^checksum ok" || fail "qlxpack verify rejects the signed installer"
"$QLXPACK" inspect setup.exe >inspect.txt
grep -q "^signature: certificate table at [0-9]*, [0-9]* bytes; the media lies before it" inspect.txt ||
    fail "inspect does not show the signature behind the media: $(cat inspect.txt)"

# The launcher runs it: no runtime lies beside it, so a quiet run ends with
# 83 and its message, having verified the media first.
status=0
QUILLIX_LOG=yes timeout 120 wine setup.exe -q </dev/null >out.txt 2>err.txt || status=$?
[ "$status" -eq 83 ] || fail "the signed installer ended with $status: $(cat out.txt err.txt)"
grep -q "No JRE found. Aborting." out.txt || fail "unexpected output: $(cat out.txt err.txt)"

# One byte of the media changed: the first byte of the included file's data.
MEDIA_START=$(sed -n 's/^media start: //p' inspect.txt)
OFFSET=$(sed -n 's/^  "a.txt" [0-9]* bytes at //p' inspect.txt)
[ -n "$MEDIA_START" ] && [ -n "$OFFSET" ] || fail "inspect names no media start or file offset"
cp setup.exe damaged.exe
printf 'Z' | dd of=damaged.exe bs=1 seek="$OFFSET" conv=notrunc 2>/dev/null
cmp -s setup.exe damaged.exe && fail "the byte was not changed"
if osslsigncode verify -CAfile cert.pem -in damaged.exe >verify.txt 2>&1; then
    fail "osslsigncode accepts the damaged installer"
fi
status=0
timeout 120 wine damaged.exe -q </dev/null >out.txt 2>err.txt || status=$?
[ "$status" -eq 1 ] || fail "the damaged installer ended with $status: $(cat out.txt err.txt)"
grep -q "The installer is damaged." err.txt || fail "no damage message: $(cat out.txt err.txt)"

# A signed template: its signature is left out (with a line saying so), and
# the installer signs afresh.
osslsigncode sign -certs cert.pem -key key.pem -in "$TEMPLATE" -out signed-template.exe >/dev/null ||
    fail "cannot sign the template"
"$QLXPACK" build manifest.json -t signed-template.exe -o from-signed.exe >build.txt 2>&1 ||
    fail "build from the signed template failed: $(cat build.txt)"
grep -q "^qlxpack: the template carries a signature: its certificate table ([0-9]* bytes) and security directory entry are left out" build.txt ||
    fail "no line about the template's signature: $(cat build.txt)"
"$QLXPACK" inspect from-signed.exe | grep -q "^signature: none" || fail "the template's signature is still there"
if osslsigncode verify -CAfile cert.pem -in from-signed.exe >verify.txt 2>&1; then
    fail "osslsigncode finds a signature in the unsigned installer"
fi
osslsigncode sign -certs cert.pem -key key.pem -in from-signed.exe -out from-signed-signed.exe >/dev/null ||
    fail "cannot sign the installer from the signed template"
osslsigncode verify -CAfile cert.pem -in from-signed-signed.exe >verify.txt 2>&1 ||
    fail "osslsigncode rejects the re-signed installer: $(cat verify.txt)"
"$QLXPACK" verify from-signed-signed.exe | grep -q "^checksum ok" || fail "qlxpack verify rejects the re-signed installer"
echo "PASS: signed, verified by both, run; the damaged copy failed both checks"

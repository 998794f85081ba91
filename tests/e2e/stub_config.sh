#!/usr/bin/env bash
# mkmedia configures prebuilt stubs (PE32 and PE32+, with and without a COFF
# symbol table, made here by mingw-w64 and windres): readers we did not
# write (pefile, objdump, 7z) read the result and find what was asked, a
# configured media .exe signs and verifies with osslsigncode, mediatool info
# tells the settings, configuring twice equals configuring once, and bad input
# is refused with one message, exit 2 and no output.
# usage: stub_config.sh MKMEDIA MEDIATOOL
set -uo pipefail
mkmedia=$1
mediatool=$2
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
python=/usr/bin/python3  # Debian's, which has python3-pefile
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Icons: a 16x16 and a 32x32 bitmap image, or one of them.
make_ico() {
  "$python" - "$@" <<'PY'
import struct, sys
out, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
images = []
for s in sizes:
    header = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes((i * 7 + s) % 251 for i in range(s * s * 4))
    images.append(header + pixels + b"\0" * (((s + 31) // 32) * 4 * s))
data = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for s, image in zip(sizes, images):
    data += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
open(out, "wb").write(data + b"".join(images))
PY
}
make_ico "$work/old.ico" 16
make_ico "$work/new.ico" 16 32

cat >"$work/stub.c" <<'C'
int main(void) { return 3; }
C
cat >"$work/stub.rc" <<'RC'
1 ICON "old.ico"
RUN_EXE OPTION { L"old.exe\0" }
1 VERSIONINFO
FILEVERSION 0,9,0,0
PRODUCTVERSION 0,9,0,0
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Old Company"
      VALUE "ProductName", "Old Product"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
stubs=()
for arch in i686 x86_64; do
  (cd "$work" && "$arch-w64-mingw32-windres" stub.rc -O coff -o "stub-$arch.res") || { echo "windres failed" >&2; exit 1; }
  for kind in debug stripped; do
    flags=(-g)
    [ $kind = stripped ] && flags=(-s)
    "$arch-w64-mingw32-gcc" "${flags[@]}" -o "$work/stub-$arch-$kind.exe" "$work/stub.c" "$work/stub-$arch.res" ||
      { echo "mingw-w64 gcc failed" >&2; exit 1; }
    stubs+=("$work/stub-$arch-$kind.exe")
  done
done

settings=(--option run_exe=bin/setup.exe --option VERIFY_MEDIA=1 --option use_stderr=true
  --usertext "$examples/usertext-deu.txt" --icon "$work/new.ico"
  --version-info ProductName="Demo Installer" --version-info CompanyName= --version-info FileVersion=1.2.3.4
  --version-info ProductVersion="5.6 beta")
usertext_sum=$(sha256sum <"$examples/usertext-deu.txt" | cut -d' ' -f1)
expected="warnings 0
checksum ok
usertext $usertext_sum
option RUN_EXE=bin/setup.exe
option USE_STDERR=true
option VERIFY_MEDIA=1
icons 1 2 2
version ProductName=Demo Installer
version FileVersion=1.2.3.4
version ProductVersion=5.6 beta
fixed 1.2.3.4 5.6.0.0"

for stub in "${stubs[@]}"; do
  name=$(basename "$stub" .exe)
  out=$work/$name-configured.exe
  "$mkmedia" configure "$stub" -o "$out" "${settings[@]}" || { fail "$name: configure failed"; continue; }
  seen=$("$python" "$here/pe_resources.py" "$out" 2>&1)
  [ "$seen" = "$expected" ] || fail "$name: pefile reads: $(diff <(echo "$expected") <(echo "$seen"))"
  case $name in
    *i686*) objdump=i686-w64-mingw32-objdump ;;
    *) objdump=x86_64-w64-mingw32-objdump ;;
  esac
  "$objdump" -p "$out" >"$work/objdump.txt" 2>&1 || fail "$name: objdump -p failed: $(tail -3 "$work/objdump.txt")"
  grep -q "Resource Directory \[.rsrc\]" "$work/objdump.txt" || fail "$name: objdump finds no resource directory"
  7z l "$out" >"$work/7z.txt" 2>&1 || fail "$name: 7z l failed: $(tail -3 "$work/7z.txt")"
  grep -q "\.rsrc" "$work/7z.txt" || fail "$name: 7z lists no resource section"

  # Twice gives the bytes of once with the union; nothing changes no resource.
  "$mkmedia" configure "$stub" -o "$work/step1.exe" --option run_exe=a.exe --icon "$work/new.ico"
  "$mkmedia" configure "$work/step1.exe" -o "$work/step2.exe" --option VERIFY_MEDIA=1 --version-info ProductName=X
  "$mkmedia" configure "$stub" -o "$work/union.exe" --version-info ProductName=X --option VERIFY_MEDIA=1 \
    --icon "$work/new.ico" --option run_exe=a.exe
  cmp -s "$work/step2.exe" "$work/union.exe" || fail "$name: configuring twice differs from once with the union"
  "$mkmedia" configure "$stub" -o "$work/nothing.exe" || fail "$name: configuring with nothing failed"
  before=$("$python" "$here/pe_resources.py" "$stub" | grep -v '^checksum')
  after=$("$python" "$here/pe_resources.py" "$work/nothing.exe" | grep -v '^checksum')
  [ "$before" = "$after" ] || fail "$name: configuring with nothing changed: $(diff <(echo "$before") <(echo "$after"))"
  "$mkmedia" configure "$out" -o "$work/removed.exe" --option RUN_EXE= || fail "$name: removing an option failed"
  "$python" "$here/pe_resources.py" "$work/removed.exe" | grep -q '^option RUN_EXE' && fail "$name: RUN_EXE not removed"
done

# mediatool info on the stub and on a signed media .exe packed with settings.
stub=$work/stub-i686-debug.exe
mkdir -p "$work/tree/bin"
printf 'x' >"$work/tree/bin/setup.exe"
xorriso -as mkisofs -quiet -J -o "$work/disc.iso" "$work/tree" 2>/dev/null || { echo "xorriso failed" >&2; exit 1; }
"$mkmedia" pack "$work/disc.iso" -q -o "$work/media.exe" --stub "$stub" "${settings[@]}" || fail "pack with settings failed"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=selfmount-test -days 2 -keyout "$work/key.pem" \
  -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -in "$work/media.exe" -out "$work/signed.exe" \
  >"$work/sign.txt" 2>&1 || fail "osslsigncode sign failed: $(tail -3 "$work/sign.txt")"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" >"$work/verify.txt" 2>&1 ||
  fail "osslsigncode verify failed: $(grep -i 'fail\|mismatch' "$work/verify.txt" | head -3)"
"$mediatool" verify "$work/signed.exe" >/dev/null 2>&1 || fail "the signed media does not verify"
for file in "$work/signed.exe" "$work/stub-i686-debug-configured.exe"; do
  "$mediatool" info "$file" >"$work/info.txt" 2>&1 || fail "mediatool info $file failed: $(cat "$work/info.txt")"
  for line in "  RUN_EXE = bin/setup.exe" "  VERIFY_MEDIA = 1" "  USE_STDERR = true" "  languages: DEU DES DEA" \
    "  ProductName = Demo Installer" "  FileVersion = 1.2.3.4"; do
    grep -qxF -- "$line" "$work/info.txt" || fail "mediatool info $(basename "$file") lacks \"$line\""
  done
done
"$mediatool" info "$stub" | grep -qxF "user text: none" || fail "mediatool info finds user text in a plain stub"
# User text that loops and grows without end: info still ends, and says so.
printf 'set x ab\nwhile {out 1} {set x $x$x}\ntext a b\n' >"$work/loop.txt"
"$mkmedia" configure "$stub" -o "$work/loop.exe" --usertext "$work/loop.txt" || fail "configure with a looping script"
timeout 60 "$mediatool" info "$work/loop.exe" >"$work/info.txt" 2>&1 || fail "mediatool info on a looping script: $?"
grep -qxF "  languages: none of the common ones" "$work/info.txt" || fail "looping script: $(cat "$work/info.txt")"

# Bad input: one message, exit 2, no output file.
refuse() {
  local expect=$1 code=0
  shift
  rm -f "$work/bad.exe"
  "$@" -o "$work/bad.exe" >/dev/null 2>"$work/err.txt" || code=$?
  if [ "$code" -ne 2 ] || [ "$(wc -l <"$work/err.txt")" -ne 1 ] || ! grep -qF -- "$expect" "$work/err.txt"; then
    fail "$*: exit $code, stderr: $(cat "$work/err.txt")"
  fi
  [ -e "$work/bad.exe" ] && fail "$*: wrote an output"
  ls -a "$work" | grep -q mkmedia- && fail "$*: left a temporary file"
}
cp "$stub" "$work/appended.exe"
printf 'overlay' >>"$work/appended.exe"
head -c 2000 "$stub" >"$work/truncated.exe"
head -c 100 "$work/new.ico" >"$work/broken.ico"
printf 'text a {b}\nif 1 {\n  text c d\n' >"$work/unclosed.txt"
refuse "is signed" "$mkmedia" configure "$work/signed.exe"
refuse "appended" "$mkmedia" configure "$work/media.exe"
refuse "appended" "$mkmedia" configure "$work/appended.exe"
refuse "not a PE" "$mkmedia" configure "$work/disc.iso"
refuse "cut short" "$mkmedia" configure "$work/truncated.exe"
refuse "broken.ico" "$mkmedia" configure "$stub" --icon "$work/broken.ico"
refuse "unclosed.txt:2: ERROR SCF: Unmatched open brace." "$mkmedia" configure "$stub" --usertext "$work/unclosed.txt"
refuse "VERIFY_MEDIA needs a yes/no value" "$mkmedia" configure "$stub" --option VERIFY_MEDIA=maybe
refuse "USE_STDERR needs a yes/no value" "$mkmedia" configure "$stub" --option USE_STDERR=enabledX
refuse "RUN_EXE needs a relative path" "$mkmedia" configure "$stub" --option 'RUN_EXE=C:\setup.exe'
refuse "RUN_EXE needs a relative path" "$mkmedia" configure "$stub" --option RUN_EXE=../setup.exe
refuse "needs NAME=VALUE" "$mkmedia" configure "$stub" --option VERIFY_MEDIA
refuse "needs a version number" "$mkmedia" configure "$stub" --version-info FileVersion=beta
cp "$work/new.ico" "$work/kept.ico"
code=0
"$mkmedia" pack "$work/disc.iso" -q --stub "$stub" --icon "$work/kept.ico" -o "$work/kept.ico" 2>"$work/err.txt" || code=$?
[ $code -eq 2 ] && grep -q "the same file as" "$work/err.txt" || fail "pack onto its icon: exit $code, $(cat "$work/err.txt")"
cmp -s "$work/new.ico" "$work/kept.ico" || fail "pack replaced its icon input"
refuse "need --stub" "$mkmedia" pack "$work/disc.iso" --option VERIFY_MEDIA=1
refuse "VERIFY_MEDIA needs a yes/no value" "$mkmedia" pack "$work/disc.iso" --stub "$stub" --option VERIFY_MEDIA=x
"$mkmedia" configure "$stub" -o "$work/unknown.exe" --option COLOUR=blue 2>"$work/err.txt" ||
  fail "an unknown option is refused"
grep -q "warning: COLOUR" "$work/err.txt" || fail "no warning for an unknown option"

[ $status -eq 0 ] && echo "stub configuration: ${#stubs[@]} stubs configured and read by pefile, objdump and 7z; signed media verified"
exit $status

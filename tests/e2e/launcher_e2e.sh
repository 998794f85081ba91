#!/usr/bin/env bash
# End-to-end runs of the launcher under Wine, on media made by mkmedia and
# signed with osslsigncode: the child (reporter.exe) prints what it saw, and
# each check compares that, the exit code, standard error and %TEMP% with
# what was put in. Message boxes are seen in a real window under Xvfb.
#
# usage: launcher_e2e.sh WINDOWS_BUILD LOADER MKMEDIA
#   WINDOWS_BUILD  build folder of the Windows preset (win32 or win64)
#   LOADER         wine for the 32-bit build, /usr/lib/wine/wine64 for the 64-bit one
#   MKMEDIA        the host mkmedia
# WINEPREFIX must name a booted prefix with a running wineserver.
# Prints PASS/FAIL lines and ends with "e2e: N passed, M failed".
set -uo pipefail
win=$(realpath "$1")
loader=$2
mkmedia=$(realpath "$3")
: "${WINEPREFIX:?WINEPREFIX must be set}"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$win/e2e
rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C.UTF-8  # Wine turns the Unix arguments into UTF-16 by the locale

source "$root/tests/support/checks.sh"

case "$loader" in
  *wine64)
    why=""
    /lib/ld-linux.so.2 --version >/dev/null 2>&1 || why=" (this kernel refuses 32-bit processes)"
    echo "e2e: the 64-bit Windows build of the same sources under 64-bit Wine$why"
    ;;
  *) echo "e2e: the 32-bit product under Wine" ;;
esac

# --- Wine ---------------------------------------------------------------------

source "$root/scripts/wine-env"
wine_env=(WINEPREFIX="$WINEPREFIX" WINEDEBUG="$WINEDEBUG" WINEDLLOVERRIDES="$WINEDLLOVERRIDES")
# run_wine EXE ARGS...: no display, so a message box returns at once. With
# file_limit set (in KiB), no file the run writes may grow beyond it.
run_wine() {
  if [ -n "${file_limit:-}" ]; then
    (ulimit -f "$file_limit" && env -u DISPLAY "${wine_env[@]}" "$loader" "$@")
  else
    env -u DISPLAY "${wine_env[@]}" "$loader" "$@"
  fi
}

# The Unix path of a Windows path on drive C of the prefix.
unix_path() {
  local p=${1//\\//}
  printf '%s\n' "$WINEPREFIX/drive_c/${p#[Cc]:/}"
}
temp_unix=$(unix_path "C:\\users\\$(id -un)\\Temp")
mkdir -p "$temp_unix"
temp_listing() { ls -A "$temp_unix" | LC_ALL=C sort; }

set_language() {  # set_language CODE: the user's language in the prefix
  env -u DISPLAY "${wine_env[@]}" "$loader" reg add 'HKCU\Control Panel\International' /v sLanguage /t REG_SZ \
    /d "$1" /f >/dev/null 2>&1
}

# --- Media ----------------------------------------------------------------------

openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=selfmount e2e throwaway" -days 2 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1

sign() {  # sign IN OUT
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "selfmount e2e" -in "$1" -out "$2" >/dev/null
}

# make_media NAME LAUNCHER TREE [mkmedia options...]: $work/NAME.exe, signed.
make_media() {
  local name=$1 launcher=$2 tree=$3
  shift 3
  xorriso -as mkisofs -J -joliet-long -R -V E2E -o "$work/$name.iso" "$tree" >/dev/null 2>&1 || return 1
  "$mkmedia" pack "$work/$name.iso" -o "$work/$name.unsigned.exe" --stub "$launcher" --quiet "$@" || return 1
  sign "$work/$name.unsigned.exe" "$work/$name.exe" || return 1
  rm -f "$work/$name.unsigned.exe" "$work/$name.iso"
}

# XORs one byte of FILE at OFFSET with MASK (all its bits by default).
damage_byte() {
  /usr/bin/python3 - "$1" "$2" "${3:-255}" <<'EOF'
import sys
path, offset, mask = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, 'r+b') as f:
    f.seek(offset)
    b = f.read(1)
    f.seek(offset)
    f.write(bytes([b[0] ^ mask]))
EOF
}

# patch_iso_file ISO NAME size|location: every directory record of NAME
# (its ISO 9660 and Joliet forms) claims 4 GiB - 1 bytes, or data that
# starts far past the image's end. Prints how many records it changed.
patch_iso_file() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys
path, name, field = sys.argv[1], sys.argv[2], sys.argv[3]
data = bytearray(open(path, 'rb').read())
changed = 0
for ident in (name.upper().encode() + b';1', name.encode('utf-16-be')):
    at = data.find(ident)
    while at >= 0:
        record = at - 33
        if record >= 0 and data[record + 32] == len(ident):
            offset, value = (10, 0xFFFFFFFF) if field == 'size' else (2, 0x7FFFFFF0)
            data[record + offset:record + offset + 8] = struct.pack('<I', value) + struct.pack('>I', value)
            changed += 1
        at = data.find(ident, at + 1)
open(path, 'wb').write(data)
print(changed)
EOF
}

# Offset of the first occurrence of the first 64 bytes of PATTERN_FILE in FILE.
find_bytes() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
needle = open(sys.argv[2], 'rb').read(64)
print(data.find(needle))
EOF
}

# The manifest the reporter prints, computed from the tree on this side.
manifest_of() {
  /usr/bin/python3 - "$1" <<'EOF'
import os, sys, zlib
root = sys.argv[1]
for folder, dirs, files in os.walk(root):
    rel = os.path.relpath(folder, root)
    for d in dirs:
        print("dir " + (d if rel == "." else rel + "/" + d))
    for f in files:
        data = open(os.path.join(folder, f), 'rb').read()
        path = f if rel == "." else rel + "/" + f
        print("file %s %d %08x" % (path, len(data), zlib.crc32(data)))
EOF
}

# The Windows path Wine gives a Unix path outside the prefix (drive Z).
winepath_of() { printf 'Z:%s\n' "${1//\//\\}"; }

# A text as Wine's trace quotes it: backslash, quote and line feed escaped.
trace_quoted() {
  local t=${1//\\/\\\\}
  t=${t//\"/\\\"}
  printf '%s\n' "${t//$'\n'/\\n}"
}

hex_of() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }

reporter=$win/tests/e2e/reporter.exe
launcher=$win/product/launcher/exe/launcher.exe

# The tree: the reporter as autorun.exe, nested and empty folders, an empty
# file, names beyond ASCII, and a file of several blocks.
tree=$work/tree
mkdir -p "$tree/a/b/c" "$tree/empty folder" "$tree/Ünïcödé"
cp "$reporter" "$tree/autorun.exe"
head -c 3000000 /dev/urandom >"$tree/a/b/c/random.bin"
: >"$tree/empty.txt"
printf 'grüße\n' >"$tree/Ünïcödé/日本語.txt"
printf 'readme\r\n' >"$tree/README.TXT"
manifest_of "$tree" | LC_ALL=C sort >"$work/expected-manifest.txt"

# --- The build's resources, read by an independent PE reader -------------------

# resources EXE: one line per resource, "TYPE NAME SIZE" and, for options, the
# value with its NUL shown as \0; the manifest's facts as "manifest ..." lines.
resources() {
  /usr/bin/python3 - "$1" <<'EOF'
import re, sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY['IMAGE_DIRECTORY_ENTRY_RESOURCE']])
for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    type_name = str(kind.name) if kind.name else str(kind.id)
    for entry in kind.directory.entries:
        name = str(entry.name) if entry.name else str(entry.id)
        for lang in entry.directory.entries:
            data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
            line = "%s %s %d" % (type_name, name, len(data))
            if type_name == "OPTION":
                line += " " + data.decode('utf-16-le').replace('\0', '\\0')
            print(line)
            if type_name == "24":
                text = data.decode('utf-8')
                print("manifest level " + re.search(r'requestedExecutionLevel level="([^"]*)"', text).group(1))
                print("manifest controls " + ("6.0.0.0" if 'Common-Controls" version="6.0.0.0"' in text else "none"))
                print("manifest os " + " ".join(re.findall(r'supportedOS Id="\{([^}]*)\}"', text)))
EOF
}
resources "$launcher" >"$work/launcher-resources.txt"
check "build: the default launcher carries USE_STDERR true, VERIFY_MEDIA 1 and no user text" \
  test "$(grep -E '^(OPTION|LZMAFILE) ' "$work/launcher-resources.txt" | LC_ALL=C sort)" = \
  "$(printf '%s\n' 'OPTION USE_STDERR 10 true\0' 'OPTION VERIFY_MEDIA 4 1\0')"
check "build: a version resource" grep -q '^16 1 ' "$work/launcher-resources.txt"
check "build: the manifest asks for no elevation" grep -qx 'manifest level asInvoker' "$work/launcher-resources.txt"
check "build: the manifest declares common controls 6" \
  grep -qx 'manifest controls 6.0.0.0' "$work/launcher-resources.txt"
check "build: the manifest lists Vista, 7, 8, 8.1 and 10" grep -qx "manifest os $(printf '%s ' \
  e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
  4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
  8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a | sed 's/ $//')" "$work/launcher-resources.txt"
resources "$win/tests/e2e/launcher_configured.exe" | grep -E '^(OPTION|LZMAFILE) ' | LC_ALL=C sort \
  >"$work/configured-resources.txt"
check "build: options are stored with their terminating NUL" test "$(cat "$work/configured-resources.txt")" = \
  "$(printf '%s\n' 'OPTION RUN_EXE 20 setup.exe\0' 'OPTION USE_STDERR 10 true\0' 'OPTION VERIFY_MEDIA 4 1\0')"
resources "$win/tests/e2e/launcher_german.exe" >"$work/german-resources.txt"
check "build: user text is packed as an lzmafile named USERTEXT" grep -q '^LZMAFILE USERTEXT ' "$work/german-resources.txt"

make_media plain "$launcher" "$tree" --block-size 256K || fail "make media"
temp_before=$(temp_listing)

# --- The run --------------------------------------------------------------------

args=("with space" $'tab\there' 'quote"inside' 'trailing\' 'two\\' '' 'ünï — 日本' '"' '\"' plain)
run_wine "$work/plain.exe" "${args[@]}" >"$work/run1.txt" 2>"$work/run1.err"
code=$?
check "run: exit code 0" test "$code" -eq 0
grep -E '^(dir|file) ' "$work/run1.txt" | LC_ALL=C sort >"$work/seen-manifest.txt"
check "run: the child sees the image's tree (names, sizes, CRCs)" \
  diff -u "$work/expected-manifest.txt" "$work/seen-manifest.txt"

expected_args=$(i=1; for a in "${args[@]}"; do echo "arg $i $(hex_of "$a")"; i=$((i + 1)); done)
seen_args=$(grep -E '^arg [1-9]' "$work/run1.txt")
check "run: arguments arrive unchanged and in order" test "$expected_args" = "$seen_args"
if [ "$expected_args" != "$seen_args" ]; then diff <(echo "$expected_args") <(echo "$seen_args") | head; fi

folder1=$(sed -n 's/^folder //p' "$work/run1.txt")
program=$(sed -n 's/^program //p' "$work/run1.txt")
check "run: argument 0 is the extracted program's path" test "$program" = "$folder1\\autorun.exe"
check "run: the folder is {temp}\\plain-{stamp}" \
  grep -qE '^C:\\users\\[^\\]+\\Temp\\plain-[0-9]+$' <<<"$folder1"
check "run: the extraction folder is gone afterwards" test ! -e "$(unix_path "$folder1")"
check "run: nothing is written to standard error" test ! -s "$work/run1.err"

run_wine "$work/plain.exe" >"$work/run2.txt" 2>/dev/null
folder2=$(sed -n 's/^folder //p' "$work/run2.txt")
check "run: two runs use different folders" test -n "$folder2" -a "$folder1" != "$folder2"

for want in 0 3 99 255; do
  REPORTER_EXIT=$want run_wine "$work/plain.exe" >/dev/null 2>&1
  code=$?
  check "run: the child's exit code $want passes through" test "$code" -eq "$want"
done

printf 'through the pipe\nsecond line\n' |
  REPORTER_STDIN=1 run_wine "$work/plain.exe" 2>/dev/null | cat >"$work/piped.txt"
check "run: standard input and output are the caller's pipes" \
  grep -qx "stdin $(hex_of $'through the pipe\nsecond line\n')" "$work/piped.txt"

# Three parts: the signed executable holds the last, carrier files the others.
# Stored blocks keep the sizes predictable: each part holds the stub's size
# plus 1 MiB, and the image needs a little more than two of them.
stub_size=$(stat -c %s "$launcher")
parts_tree=$work/parts-tree
mkdir -p "$parts_tree"
cp "$reporter" "$parts_tree/autorun.exe"
head -c $((2 * stub_size + 1572864)) /dev/urandom >"$parts_tree/big.bin"
manifest_of "$parts_tree" | LC_ALL=C sort >"$work/parts-expected.txt"
xorriso -as mkisofs -J -R -V PARTS -o "$work/parts.iso" "$parts_tree" >/dev/null 2>&1

make_parts() {  # make_parts LAUNCHER FOLDER: FOLDER/media.exe (signed) and its part files
  rm -rf "$2"
  mkdir -p "$2"
  "$mkmedia" pack "$work/parts.iso" -o "$2/media.exe" --stub "$1" --quiet \
    --compression none --block-size 64K --part-size $((stub_size + 1048576)) || return 1
  mv "$2/media.exe" "$2/unsigned.exe"
  sign "$2/unsigned.exe" "$2/media.exe" && rm "$2/unsigned.exe"
}
make_parts "$launcher" "$work/parts"
check "parts: the media has three parts" test "$(ls "$work/parts" | wc -l)" -eq 3
run_wine "$work/parts/media.exe" one two >"$work/parts.txt" 2>/dev/null
code=$?
grep -E '^(dir|file) ' "$work/parts.txt" | LC_ALL=C sort >"$work/parts-manifest.txt"
check "parts: the child of three-part media sees the whole tree" \
  diff -q "$work/parts-expected.txt" "$work/parts-manifest.txt"
check "parts: exit code 0" test "$code" -eq 0

# No argument at all, not even the launcher's own name, as a start through
# the native interface can give (the launcher build stands in for it: Wine's
# C runtime always passes one). The program still gets its path, and only it.
make_media noargs "$win/tests/e2e/launcher_no_arguments.exe" "$tree" || fail "make media"
run_wine "$work/noargs.exe" ignored >"$work/noargs.txt" 2>"$work/noargs.err"
code=$?
check "no arguments: exit code 0" test "$code" -eq 0
check "no arguments: the program gets argument 0 only" test "$(grep -c '^arg ' "$work/noargs.txt")" -eq 1
check "no arguments: argument 0 is the extracted program's path" \
  grep -qE '^program C:\\users\\[^\\]+\\Temp\\noargs-[0-9]+\\autorun\.exe$' "$work/noargs.txt"

# --- Media straight from a folder -----------------------------------------------

# mkmedia packs the tree itself, with no image made first; mkmedia.exe makes
# the same bytes from the same folder under Wine; the launcher runs the media.
folder_fixed=(--timestamp 1700000000 --label E2E --image-id 00112233445566778899aabbccddeeff
  --set-id ffeeddccbbaa99887766554433221100 --quiet)
"$mkmedia" pack "$tree" -o "$work/folder-native.img" "${folder_fixed[@]}" || fail "folder: mkmedia pack DIR"
run_wine "$win/tools/mkmedia/mkmedia.exe" pack "$(winepath_of "$tree")" -o "$(winepath_of "$work/folder-wine.img")" \
  "${folder_fixed[@]}" >"$work/folder-wine.log" 2>&1
check "folder: mkmedia.exe under Wine makes the same bytes as mkmedia" cmp -s "$work/folder-native.img" \
  "$work/folder-wine.img"
"$mkmedia" pack "$tree" -o "$work/folder.unsigned.exe" --stub "$launcher" --block-size 256K --quiet &&
  sign "$work/folder.unsigned.exe" "$work/folder.exe" || fail "folder: media from the folder"
run_wine "$work/folder.exe" one >"$work/folder-run.txt" 2>/dev/null
code=$?
grep -E '^(dir|file) ' "$work/folder-run.txt" | LC_ALL=C sort >"$work/folder-manifest.txt"
check "folder: the child of media packed from the folder sees the whole tree" \
  diff -q "$work/expected-manifest.txt" "$work/folder-manifest.txt"
check "folder: exit code 0" test "$code" -eq 0

# --- Options --------------------------------------------------------------------

configured_launcher=$win/tests/e2e/launcher_configured.exe  # RUN_EXE=setup.exe VERIFY_MEDIA=1 USE_STDERR=true
configured_tree=$work/configured-tree
mkdir -p "$configured_tree"
cp "$reporter" "$configured_tree/setup.exe"
cp "$tree/a/b/c/random.bin" "$configured_tree/"
make_media configured "$configured_launcher" "$configured_tree"
run_wine "$work/configured.exe" x >"$work/configured.txt" 2>"$work/configured.err"
code=$?
check "options: RUN_EXE runs setup.exe" grep -qE '^program .*\\configured-[0-9]+\\setup\.exe$' "$work/configured.txt"
check "options: verified media runs, exit code 0, no diagnostics" test "$code" -eq 0 -a ! -s "$work/configured.err"

# --- Failures: exact diagnostic lines, exit code 99, nothing left in %TEMP% -------

stderr_launcher=$win/tests/e2e/launcher_stderr.exe  # USE_STDERR=true
temp_before=$(temp_listing)

# expect_failure NAME MEDIA EXPECTED_STDERR_REGEX [ARGS...]: every line of
# standard error ends with CR LF; the regex sees the text without the CRs.
expect_failure() {
  local name=$1 media=$2 expected=$3
  shift 3
  run_wine "$media" "$@" >"$work/$name.out" 2>"$work/$name.err"
  local code=$?
  check "$name: exit code 99" test "$code" -eq 99
  local text
  text=$(tr -d '\r' <"$work/$name.err")
  # The launcher's own lines, then the reason when it has one.
  local reason_line=$'(\n[^\n]+)?'
  if [[ "$text" =~ ^$expected$reason_line$ ]] && [ "$(tr -cd '\r' <"$work/$name.err" | wc -c)" -eq "$(wc -l <"$work/$name.err")" ]; then
    pass "$name: diagnostic lines"
  else
    fail "$name: diagnostic lines" "got $(od -c "$work/$name.err" | head -n 5)"
  fi
  check "$name: nothing left in %TEMP%" test "$(temp_listing)" = "$temp_before"
}

make_media stderr "$stderr_launcher" "$tree"
trailer_of() { /usr/bin/python3 -c "import sys; print(open(sys.argv[1],'rb').read().rfind(b'ci%m'))" "$1"; }
cp "$work/stderr.exe" "$work/table.exe"
damage_byte "$work/table.exe" $(($(trailer_of "$work/table.exe") - 8))
expect_failure "corrupt table" "$work/table.exe" \
  $'error 11 mounting media, assuming corrupt/incomplete\ntables and trailer: SHA-256 image digest mismatch'

# The part holding the middle of big.bin: its blocks read as missing (38).
make_parts "$stderr_launcher" "$work/missing"
rm -f "$work/missing/media.exe.002"
expect_failure "missing middle part file" "$work/missing/media.exe" $'error 38 extracting media\npart 1 \\(media\\.exe\\.002\\) missing'
# The first part holds the volume descriptors: the mount cannot read them.
make_parts "$stderr_launcher" "$work/missing"
rm -f "$work/missing/media.exe.001"
expect_failure "missing first part file" "$work/missing/media.exe" \
  $'error 38 mounting media, assuming corrupt/incomplete\npart 0 \\(media\\.exe\\.001\\) missing'

# A damaged block in the middle of random.bin (stored, so its bytes are found).
damaged_media() {  # damaged_media LAUNCHER TREE OUT
  xorriso -as mkisofs -J -R -V DAMAGED -o "$work/damaged.iso" "$2" >/dev/null 2>&1
  "$mkmedia" pack "$work/damaged.iso" -o "$work/damaged.unsigned.exe" --stub "$1" --quiet \
    --compression none --block-size 64K
  local at
  at=$(find_bytes "$work/damaged.unsigned.exe" "$tree/a/b/c/random.bin")
  damage_byte "$work/damaged.unsigned.exe" $((at + 1500000))
  sign "$work/damaged.unsigned.exe" "$3" && rm "$work/damaged.unsigned.exe" "$work/damaged.iso"
}
damaged_media "$configured_launcher" "$configured_tree" "$work/damaged-verified.exe"
expect_failure "damaged block, verified" "$work/damaged-verified.exe" \
  $'error 11 while verifying media\nerror 11 mounting media, assuming corrupt/incomplete'
damaged_media "$stderr_launcher" "$tree" "$work/damaged.exe"
expect_failure "damaged block, not verified" "$work/damaged.exe" 'error 11 extracting media'

# One flipped bit in block 0, where the volume descriptors are: the mount
# reads it first and fails with the digest's 11, so the user hears of
# damaged media, not of a failed extraction.
xorriso -as mkisofs -J -R -V BLOCK0 -o "$work/block0.iso" "$configured_tree" >/dev/null 2>&1
"$mkmedia" pack "$work/block0.iso" -o "$work/block0.unsigned.exe" --stub "$stderr_launcher" --quiet \
  --compression none --block-size 64K
descriptor=$(/usr/bin/python3 -c "import sys; print(open(sys.argv[1],'rb').read().find(b'\x01CD001\x01', \
  int(sys.argv[2])))" "$work/block0.unsigned.exe" "$(stat -c %s "$stderr_launcher")")
damage_byte "$work/block0.unsigned.exe" $((descriptor + 40)) 1
sign "$work/block0.unsigned.exe" "$work/block0.exe" && rm "$work/block0.unsigned.exe" "$work/block0.iso"
expect_failure "flipped bit in block 0, not verified" "$work/block0.exe" \
  'error 11 mounting media, assuming corrupt/incomplete'

# File data past the image's end: a media .exe of a few hundred KB whose
# file claims 4 GiB, or starts far past the end. The first pass refuses it
# with 38 before anything is written; no file of the run may pass 64 MiB.
past_tree=$work/past-tree
mkdir -p "$past_tree"
cp "$reporter" "$past_tree/autorun.exe"
head -c 5000 /dev/urandom >"$past_tree/big.bin"
for field in size location; do
  xorriso -as mkisofs -J -joliet-long -R -V PAST -o "$work/past.iso" "$past_tree" >/dev/null 2>&1
  changed=$(patch_iso_file "$work/past.iso" big.bin "$field")
  "$mkmedia" pack "$work/past.iso" -o "$work/past.unsigned.exe" --stub "$stderr_launcher" --quiet
  sign "$work/past.unsigned.exe" "$work/past-$field.exe" && rm "$work/past.unsigned.exe" "$work/past.iso"
  check "data past the end ($field): both records of big.bin patched" test "$changed" -eq 2
  check "data past the end ($field): the media is small" test "$(stat -c %s "$work/past-$field.exe")" -lt 2000000
  file_limit=65536 expect_failure "data past the end ($field)" "$work/past-$field.exe" 'error 38 extracting media'
done

no_program_tree=$work/no-program-tree
mkdir -p "$no_program_tree"
printf 'no program here\n' >"$no_program_tree/readme.txt"
make_media noprogram "$stderr_launcher" "$no_program_tree"
expect_failure "missing program" "$work/noprogram.exe" \
  'error 2 running "C:\\users\\[^\\]+\\Temp\\noprogram-[0-9]+\\autorun\.exe"' a b

# RUN_EXE leaving the folder: mkmedia and the build refuse such a value, so
# the media carries a harmless one of the same length, rewritten in its bytes
# before signing (a path past every check but the launcher's own). Copies of
# the reporter wait wherever the value could lead outside the folder; none of
# them may run. A nested value that stays inside still runs.
escape_tree=$work/escape-tree
mkdir -p "$escape_tree/bin"
cp "$reporter" "$escape_tree/bin/x.exe"
escape_targets=("$temp_unix/x.exe" "$(dirname "$temp_unix")/x.exe" "$(dirname "$(dirname "$temp_unix")")/x.exe"
  "$(unix_path 'C:\x.exe')")
for target in "${escape_targets[@]}"; do cp "$reporter" "$target"; done
temp_before=$(temp_listing)
xorriso -as mkisofs -J -R -V ESCAPE -o "$work/escape.iso" "$escape_tree" >/dev/null 2>&1
# The option's text as stored (UTF-16 with its NUL), PLACEHOLDER replaced by VALUE.
rewrite_option() {  # rewrite_option FILE PLACEHOLDER VALUE
  /usr/bin/python3 - "$@" <<'EOF'
import sys
path, placeholder, value = sys.argv[1:]
data = open(path, 'rb').read()
old, new = (placeholder + '\0').encode('utf-16-le'), (value + '\0').encode('utf-16-le')
assert len(old) == len(new) and data.count(old) == 1, "the placeholder is not there once"
open(path, 'wb').write(data.replace(old, new))
EOF
}
escape_media() {  # escape_media NAME PLACEHOLDER VALUE: $work/NAME.exe, signed
  rm -f "$work/$1.exe"
  "$mkmedia" configure "$stderr_launcher" -o "$work/$1.stub.exe" --option "RUN_EXE=$2" &&
    "$mkmedia" pack "$work/escape.iso" -o "$work/$1.unsigned.exe" --stub "$work/$1.stub.exe" --quiet &&
    rewrite_option "$work/$1.unsigned.exe" "$2" "$3" && sign "$work/$1.unsigned.exe" "$work/$1.exe"
}
# The table of values lives with the RUN_EXE rule's own test; here one value
# that only the rule refuses and one that the resolved path gives away.
escape_cases=('aaa\x.exe|...\x.exe' 'a/bb/cc/x.exe|a/../../x.exe')
for row in "${escape_cases[@]}"; do
  placeholder=${row%%|*} value=${row#*|}
  escape_media escape "$placeholder" "$value" || fail "RUN_EXE $value: make media"
  value_regex=$(sed 's/[.\\]/\\&/g' <<<"$value")
  name="RUN_EXE ${value//\//|}"  # also the name of its files
  expect_failure "$name" "$work/escape.exe" \
    'error 123 running "C:\\users\\[^\\]+\\Temp\\escape-[0-9]+\\'"$value_regex"'"'$'\n''RUN_EXE "'"$value_regex"'" does not stay inside the extraction folder'
  check "$name: no program outside the folder runs" test ! -s "$work/$name.out"
done
escape_media inside 'bin\x.exe' 'bin\x.exe' || fail "RUN_EXE bin\\x.exe: make media"
run_wine "$work/inside.exe" >"$work/inside.txt" 2>"$work/inside.err"
code=$?
check "RUN_EXE bin\\x.exe: the program in a folder of the image runs, exit 0" \
  test "$code" -eq 0 -a ! -s "$work/inside.err"
check "RUN_EXE bin\\x.exe: it is the one in the image" \
  grep -qE '^program .*\\inside-[0-9]+\\bin\\x\.exe$' "$work/inside.txt"
rm -f "${escape_targets[@]}"
temp_before=$(temp_listing)

make_media notadmin "$win/tests/e2e/launcher_not_admin.exe" "$tree"
expect_failure "administrator refused" "$work/notadmin.exe" ''

# The default build explains its failures and verifies before extracting.
damaged_media "$launcher" "$tree" "$work/default-damaged.exe"
expect_failure "default build, damaged block" "$work/default-damaged.exe" \
  $'error 11 while verifying media\nerror 11 mounting media, assuming corrupt/incomplete\nblock [0-9]+ of [0-9]+: SHA-256 mismatch'

# A full target: %TEMP% on a file system of 1 MiB (needs root to mount it).
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1m selfmount-e2e "$temp_unix" 2>/dev/null; then
  temp_before=$(temp_listing)
  expect_failure "full target" "$work/stderr.exe" 'error 112 extracting media'
  umount "$temp_unix"
  temp_before=$(temp_listing)
else
  echo "SKIP full target (mounting a small %TEMP% needs root)"
fi

# --- Message boxes as a person sees them, under Xvfb ------------------------------

# Xvfb picks a free display itself and writes its number to the given file.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")

# find_window PID TITLE_REGEX: the first visible window with that title, looked
# for while the process PID lives (a minute at most).
find_window() {
  local window=""
  for _ in $(seq 600); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n1)
    [ -n "$window" ] || ! kill -0 "$1" 2>/dev/null && break
    sleep 0.1
  done
  printf '%s\n' "$window"
}
# wait_for_launcher PID: its exit code; a launcher still running after a
# minute is killed.
wait_for_launcher() {
  if ! timeout 60 tail --pid="$1" -f /dev/null; then kill "$1" 2>/dev/null; fi
  wait "$1"
}

# box_run NAME CAPTION_REGEX MEDIA [ARGS...]: runs MEDIA on the display (with
# the variables in box_env), finds its box by the caption, keeps a screenshot,
# closes the box with a key press and waits for the launcher. Leaves the
# caption, the box text (as Wine's trace quotes it) and the exit code. A
# launcher that ends without showing a box is run again, for up to a minute:
# while Wine's desktop process starts on a new display, boxes are lost.
box_env=()
box_run() {
  local name=$1 caption=$2 media=$3 pid window deadline=$((SECONDS + 60))
  shift 3
  while :; do
    box_caption="" box_text="" box_code="" window=""
    env DISPLAY="$display" "${box_env[@]}" "${wine_env[@]}" WINEDEBUG=-all,trace+msgbox \
      "$loader" "$media" "$@" >/dev/null 2>"$work/$name.box.err" &
    pid=$!
    window=$(find_window "$pid" "$caption")
    if [ -n "$window" ]; then
      box_caption=$(DISPLAY=$display xdotool getwindowname "$window")
      DISPLAY=$display import -window root "$work/$name.png" 2>/dev/null
      DISPLAY=$display xdotool windowfocus --sync "$window" key Return
    fi
    wait_for_launcher "$pid"
    box_code=$?
    box_text=$(sed -n 's/^.*trace:msgbox:MSGBOX_OnInit L"\(.*\)"$/\1/p' "$work/$name.box.err" | head -n1)
    [ -n "$window" ] || [ "$SECONDS" -ge "$deadline" ] && break
    sleep 1
  done
}

box_run corrupt-box '^Media Corrupt or Incomplete$' "$work/table.exe"
check "box: the corrupt-media box is found by its caption" test "$box_caption" = "Media Corrupt or Incomplete"
check "box: its text names the media" test "$box_text" = "$(trace_quoted "The file \"$(winepath_of "$work/table.exe")\" \
is incomplete, corrupt, or missing additional part files.
")"
check "box: a screenshot is kept" test -s "$work/corrupt-box.png"
check "box: closed by a key press, the launcher exits 99" test "$box_code" -eq 99

box_run default-damaged-box '^Media Corrupt or Incomplete$' "$work/default-damaged.exe"
check "box: the default build shows damaged media as corrupt" \
  test "$box_caption" = "Media Corrupt or Incomplete" -a "$box_code" -eq 99
check "box: and names the damage on standard error" \
  grep -q '^error 11 while verifying media' "$work/default-damaged-box.box.err"

box_run start-box '\\autorun\.exe$' "$work/noprogram.exe" a "b c"
check "box: the start failure's caption is the program path" \
  grep -qE '^C:\\users\\[^\\]+\\Temp\\noprogram-[0-9]+\\autorun\.exe$' <<<"$box_caption"
check "box: the start failure shows the command line" \
  test "$box_text" = "$(trace_quoted "ERROR: 2 Unable to execute command \"\"$box_caption\" a \"b c\"\".")"

box_run admin-box '.' "$work/notadmin.exe"
check "box: the administrator refusal" test "$box_text" = "$(trace_quoted $'This program must be run by an administrator.\n')"
check "box: the refusal's caption is the launcher's first argument" grep -q 'notadmin\.exe$' <<<"$box_caption"
make_media noargs-admin "$win/tests/e2e/launcher_no_arguments.exe" "$tree" --option REQUIRE_ADMINISTRATOR=1
box_run noargs-admin-box '.' "$work/noargs-admin.exe"
check "box: without any argument the refusal's caption is the launcher's path" \
  test "$box_caption" = "$(winepath_of "$work/noargs-admin.exe")"
check "box: the refusal without arguments exits 99" test "$box_code" -eq 99

box_env=(DRAVIK_USERTEXTTESTMODE=1)
box_run testmode-box 'Media Corrupt' "$work/table.exe"
box_env=()
check "user text test mode: identifiers in the caption" \
  test "$box_caption" = "(error_corrupt_title) Media Corrupt or Incomplete"
check "user text test mode: identifiers in the box text" \
  grep -q '^(error_corrupt_or_incomplete_media) The file ' <<<"$box_text"

# The build carrying the example translation, for a German and an English user.
make_media german "$win/tests/e2e/launcher_german.exe" "$tree"
damage_byte "$work/german.exe" $(($(trailer_of "$work/german.exe") - 8))
language=$(env -u DISPLAY "${wine_env[@]}" "$loader" reg query 'HKCU\Control Panel\International' /v sLanguage \
  2>/dev/null | sed -n 's/^ *sLanguage *REG_SZ *//p' | tr -d '\r')
set_language DEU
box_run german-box '.' "$work/german.exe"
check "user text: the German caption for sLanguage DEU" test "$box_caption" = "Medium beschädigt oder unvollständig"
check "user text: the German box text" grep -q '^Die Datei \\"Z:.*german\.exe\\" ist unvollst' <<<"$box_text"
set_language ENU
box_run english-box '.' "$work/german.exe"
check "user text: English for sLanguage ENU" test "$box_caption" = "Media Corrupt or Incomplete"
set_language "${language:-ENU}"

# The progress window, and the sweep of folders earlier runs left.
. "$here/progress_and_sweep.sh"

# The prebuilt launcher configured by mkmedia, with the same settings.
. "$here/configured_launcher.sh"

# Hostile stubs through the Windows mkmedia and mediatool; the stubs come
# from the host build beside the host mkmedia.
hostile_stubs=$(dirname "$mkmedia")/../../tests/e2e/hostile_stubs
"$here/hostile_stubs.sh" "$hostile_stubs" "$win/tools/mkmedia/mkmedia.exe" "$win/tools/mediatool/mediatool.exe" \
  --wine "$loader" >"$work/hostile.txt" 2>&1
grep -E '^(PASS|FAIL|SKIP|     )' "$work/hostile.txt"
passed=$((passed + $(grep -c '^PASS ' "$work/hostile.txt")))
failed=$((failed + $(grep -c '^FAIL ' "$work/hostile.txt")))
grep -q '^hostile stubs: ' "$work/hostile.txt" || fail "hostile stubs under Wine did not finish" "$(tail -3 "$work/hostile.txt")"

echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

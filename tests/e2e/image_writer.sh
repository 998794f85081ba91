#!/usr/bin/env bash
# Images that mkmedia makes from folders, read by readers we did not write
# (udfinfo, udfclient, 7z, xorriso, isoinfo) and by mediatool after a round
# trip through the packer: names at UDF's limits and in several scripts,
# empty files and folders, 40 levels of folders, times, 30,000 small files
# and a 5 GiB sparse file; every refusal, with nothing written; and the same
# bytes from two runs with fixed times and ids.
# usage: image_writer.sh MKMEDIA MEDIATOOL
set -uo pipefail
mkmedia=$(realpath "$1")
mediatool=$(realpath "$2")
trees="python3 $(cd "$(dirname "$0")" && pwd)/image_trees.py"
work=$(mktemp -d /var/tmp/image-writer.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
pass() { echo "PASS $1"; }
fail() {
  echo "FAIL $1${2:+: $2}"
  status=1
}
check() {  # check NAME COMMAND...: passes when the command succeeds
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
fixed=(--timestamp 1700000000 --image-id 00112233445566778899aabbccddeeff --set-id ffeeddccbbaa99887766554433221100)

# --- A tree of names, depths and times, read by the other readers ------------

tree=$work/names
$trees names "$tree"
"$mkmedia" image "$tree" -o "$work/names.iso" --timestamp 1700000000 2>"$work/summary.txt" ||
  { fail "mkmedia image" "$(cat "$work/summary.txt")"; exit 1; }
check "the summary line tells what the ISO 9660 side holds" \
  grep -q "UDF 2.01 holds every name in full; the ISO 9660 side, only for systems without UDF, has level-3 names (A-Z, 0-9, _), 5 Joliet names shortened or mended to fit 64 characters and 33 folders deeper than its 8 levels" \
  "$work/summary.txt"

files=$(find "$tree" -type f | wc -l)
folders=$(find "$tree" -type d | wc -l)
udfinfo "$work/names.iso" >"$work/udfinfo.txt" 2>&1
check "udfinfo: a closed UDF 2.01 volume with $files files and $folders folders" \
  grep -qzE "numfiles=$files.numdirs=$folders.udfrev=2.01.*integrity=closed" "$work/udfinfo.txt"

# udfclient copies the whole UDF side out (names beyond ASCII in its own
# spelling); its listing names the volume.
volume=$(printf 'ls\nquit\n' | timeout 60 udfclient -b 2048 "$work/names.iso" 2>/dev/null |
  awk '/^d/ && $NF ~ /:/ { print $NF; exit }')
mkdir -p "$work/udfclient"
{
  echo "cd $volume"
  echo "lcd $work/udfclient"
  for name in "$tree"/*; do echo "mget \"$(basename "$name")\""; done
  echo quit
} | timeout 120 udfclient -b 2048 "$work/names.iso" >"$work/udfclient.log" 2>&1
check "udfclient extracts the UDF side equal to the tree" $trees compare "$tree" "$work/udfclient" --ascii

7z x -tudf -o"$work/7z-udf" "$work/names.iso" >/dev/null 2>&1
check "7z -tudf extracts the UDF side equal to the tree, times included" \
  $trees compare "$tree" "$work/7z-udf" --times

$trees sizes "$tree" >"$work/sizes.txt"
# xorriso lists the plain ISO 9660 side, then Joliet, with every file at its size.
for side in "-joliet off" "-joliet on"; do
  # shellcheck disable=SC2086
  xorriso -indev "$work/names.iso" $side -find / -type f -exec lsdl -- 2>/dev/null |
    awk '$1 ~ /^-/ { print $5 }' | sort -n >"$work/xorriso-sizes.txt"
  check "xorriso $side lists every file at its size" cmp -s "$work/sizes.txt" "$work/xorriso-sizes.txt"
done
7z x -tiso -o"$work/7z-iso" "$work/names.iso" >/dev/null 2>&1
$trees sizes "$work/7z-iso" >"$work/7z-iso-sizes.txt"
check "7z -tiso extracts every file at its size" cmp -s "$work/sizes.txt" "$work/7z-iso-sizes.txt"
isoinfo -J -f -i "$work/names.iso" 2>/dev/null | sed 's/;1$//' | LC_ALL=C sort >"$work/isoinfo.txt"
$trees joliet "$tree" | LC_ALL=C sort >"$work/joliet-kept.txt"
check "isoinfo -J lists every ASCII Joliet name that fits as it is" \
  test -z "$(LC_ALL=C comm -23 "$work/joliet-kept.txt" "$work/isoinfo.txt")"
check "isoinfo -J lists as many entries as the tree has" test "$(wc -l <"$work/isoinfo.txt")" -eq $((files + folders - 1))

# --- Round trips through the packer and mediatool ---------------------------

round_trip() {  # round_trip NAME TREE [pack options]: packed from the folder, extracted, compared
  local name=$1 source=$2
  shift 2
  rm -rf "$work/out"
  if ! "$mkmedia" pack "$source" -o "$work/$name.img" -q "$@" 2>"$work/err.txt"; then
    fail "$name: pack" "$(cat "$work/err.txt")"
    return
  fi
  if ! "$mediatool" extract "$work/$name.img" "$work/out" 2>"$work/err.txt"; then
    fail "$name: extract" "$(cat "$work/err.txt")"
    return
  fi
  check "$name: packed and extracted equal by bytes and times" $trees compare "$source" "$work/out" --times
}
round_trip names "$tree"
$trees many "$work/many" 30000
round_trip "30000 files" "$work/many" --compression deflate
rm -rf "$work/many" "$work/out" "$work/30000 files.img"

# A 5 GiB sparse file: its zero blocks are neither read nor stored.
mkdir -p "$work/sparse"
big=$work/sparse/five.bin
truncate -s 5G "$big"
for at in 0 4294966272 5368709020; do printf 'marker at %s' "$at" | dd of="$big" bs=1 seek="$at" conv=notrunc 2>/dev/null; done
if "$mkmedia" pack "$work/sparse" -o "$work/sparse.img" -q --compression deflate 2>"$work/err.txt"; then
  check "5 GiB sparse file: packed small" test "$(stat -c %s "$work/sparse.img")" -lt 1048576
  check "5 GiB sparse file: read back equal" \
    bash -c '"$1" cat "$2" five.bin | $3 same "$4"' - "$mediatool" "$work/sparse.img" "$trees" "$big"
else
  fail "5 GiB sparse file: pack" "$(cat "$work/err.txt")"
fi
rm -rf "$work/sparse" "$work/sparse.img"

# A file that turns out shorter than it said (a file of /sys reports 4096
# bytes and holds a few): exit 3, its path named, nothing left behind.
short=/sys/kernel/mm/transparent_hugepage/enabled
if [ -r "$short" ]; then
  mkdir -p "$work/short" "$work/short-out"
  printf 'fine\n' >"$work/short/fine.txt"
  ln -s "$short" "$work/short/shorter.txt"
  code=0
  "$mkmedia" pack "$work/short" -o "$work/short-out/media.img" -q 2>"$work/err.txt" || code=$?
  check "a file that ends early: exit 3, its path named, nothing written" test "$code" -eq 3 -a \
    -z "$(ls -A "$work/short-out")" -a -n "$(grep -F "$work/short/shorter.txt ended early" "$work/err.txt")"
fi

# --- Reproducible media -------------------------------------------------------

"$mkmedia" pack "$tree" -o "$work/a.img" -q "${fixed[@]}"
"$mkmedia" pack "$tree" -o "$work/b.img" -q "${fixed[@]}" --threads 1
check "two packs with fixed times and ids give the same bytes" cmp -s "$work/a.img" "$work/b.img"
SOURCE_DATE_EPOCH=1700000000 "$mkmedia" image "$tree" -o "$work/epoch.iso" -q
check "SOURCE_DATE_EPOCH fixes the times as --timestamp does" cmp -s "$work/names.iso" "$work/epoch.iso"
"$mediatool" image "$work/a.img" -o "$work/unpacked.iso" >/dev/null
check "mediatool image gives back the image that was packed" cmp -s "$work/names.iso" "$work/unpacked.iso"
mkdir -p "$work/damaged"
cp "$work/a.img" "$work/damaged/a.img"
printf 'X' | dd of="$work/damaged/a.img" bs=1 seek=300000 conv=notrunc 2>/dev/null
code=0
"$mediatool" image "$work/damaged/a.img" -o "$work/damaged/out.iso" >/dev/null 2>&1 || code=$?
check "mediatool image of damaged media: exit 1 and nothing written" \
  test "$code" -eq 1 -a "$(ls "$work/damaged")" = a.img

# --- Refusals: exit 2, the path named, nothing written ------------------------

refusal() {  # refusal NAME PATH-IN-TREE WORDS MAKE...: MAKE builds the bad entry at $bad
  local name=$1 inside=$2 words=$3
  shift 3
  local root=$work/refused
  rm -rf "$root" "$work/outputs"
  mkdir -p "$root/sub" "$work/outputs"
  printf 'fine\n' >"$root/fine.txt"
  bad=$root/$inside
  mkdir -p "$(dirname "$bad")"
  "$@"
  for command in image pack; do
    local code=0
    "$mkmedia" "$command" "$root" -o "$work/outputs/media.out" -q 2>"$work/err.txt" || code=$?
    if [ "$code" -ne 2 ] || ! grep -qF -- "$bad $words" "$work/err.txt" || [ -n "$(ls -A "$work/outputs")" ]; then
      fail "refused: $name ($command)" "exit $code, stderr: $(cat "$work/err.txt"), written: $(ls -A "$work/outputs")"
      return
    fi
  done
  pass "refused: $name"
}
refusal "names that differ only by case" sub/README.TXT "and Readme.txt differ only by case" \
  eval 'printf a >"$root/sub/Readme.txt"; printf b >"$bad"'
for name in 'back\slash' 'co:lon' 'st*r' 'quest?on' 'quo"te' 'le<ss' 'gre>ater' 'pi|pe' $'bell\a'; do
  refusal "the character in $name" "sub/$name" "has a character Windows does not allow" touch "$work/refused/sub/$name"
done
refusal "a trailing dot" "sub/name." "has a name ending in a dot or a space" eval 'touch "$bad"'
refusal "a trailing space" "sub/name " "has a name ending in a dot or a space" eval 'touch "$bad"'
for name in CON prn.txt Aux.tar.gz NUL COM1 com9.log LPT1 lpt9; do
  refusal "the device name $name" "sub/$name" "has the name of a Windows device" eval 'touch "$bad"'
done
refusal "a name too long for UDF" "sub/$(printf 'x%.0s' {1..255})" "has a name longer than UDF allows" eval 'touch "$bad"'
refusal "a FIFO" sub/fifo "is a special file" eval 'mkfifo "$bad"'
refusal "a socket" sub/socket "is a special file" \
  eval 'python3 -c "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" "$bad"'
refusal "a device" sub/null "is a special file" eval 'mknod "$bad" c 1 3'
refusal "a link that loops" sub/inner/up "is a link that loops back to" eval 'ln -s "$root/sub" "$bad"'
refusal "a link to nowhere" sub/gone "is a link whose target cannot be reached" eval 'ln -s "$root/nowhere" "$bad"'
refusal "a level the launcher does not write" "$(printf 'd%.0s/' {1..49})deep.txt" "lies 50 levels deep" \
  eval 'printf x >"$bad"'

# An output inside the folder it is made of would pack itself (and, run
# again, its previous copy).
root=$work/refused
rm -rf "$root" && mkdir -p "$root/sub" && printf 'fine\n' >"$root/fine.txt"
for command in image pack; do
  code=0
  (cd "$root/sub" && "$mkmedia" "$command" .. -o ./media.out -q) 2>"$work/err.txt" || code=$?
  check "refused: an output inside the folder ($command)" \
    eval '[ "$code" -eq 2 ] && grep -qF "would pack itself" "$work/err.txt" && [ -z "$(ls -A "$root/sub")" ]'
done

exit $status

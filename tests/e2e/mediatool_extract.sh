#!/usr/bin/env bash
# mediatool extract of images made by real tools, raw and packed by mkmedia
# (LZMA, deflate, stored; one part and three), gives back the source tree
# byte for byte with its last-write times; a failure is one line that names
# the code and the path, with the tools' exit codes: 1 a damaged or
# malformed image, 2 bad usage or a refused target, 3 a tree that could not
# be written; a tree larger than the free space of the target (a 1 MiB
# tmpfs, when this runs as root) is refused before anything is written.
# usage: mediatool_extract.sh MEDIATOOL MKMEDIA
set -euo pipefail
mediatool=$1
mkmedia=$2
work=$(mktemp -d)
small=$work/small
cleanup() {
  mountpoint -q "$small" 2>/dev/null && umount "$small"
  rm -rf "$work"
}
trap cleanup EXIT

images=$work/images
"$(dirname "$0")/../support/make-extract-images" "$images"
tree=$images/tree
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# Same bytes, same folders; for the ISO tools also the same last-write times.
same_tree() {
  local out=$1 label=$2 times=$3
  if ! diff -r "$tree" "$out" >/dev/null; then
    fail "$label: the extracted tree differs from the source"
    return
  fi
  if [ "$times" = yes ]; then
    (cd "$tree" && find . -type f) | while read -r file; do
      [ "$(stat -c %Y "$tree/$file")" = "$(stat -c %Y "$out/$file")" ] || echo "$file"
    done >"$work/times.txt"
    [ -s "$work/times.txt" ] && fail "$label: last-write times differ: $(tr '\n' ' ' <"$work/times.txt")"
  fi
  echo "$label: extracted tree equals the source"
}

extract() {
  rm -rf "$work/out"
  "$mediatool" extract "$@" "$work/out" 2>"$work/err.txt" || fail "extract $*: exit $?: $(cat "$work/err.txt")"
}

for image in joliet.iso level1.iso bridge.iso udf201.udf; do
  times=no
  case $image in *.iso) times=yes ;; esac
  extract "$images/$image"
  same_tree "$work/out" "$image" $times
done

for image in joliet.iso udf201.udf; do
  for compression in lzma deflate none; do
    packed=$work/packed-$compression.img
    "$mkmedia" pack "$images/$image" -o "$packed" --compression $compression --block-size 64K -q
    extract --verify "$packed"
    same_tree "$work/out" "$image, $compression, one part" no
    part_size=$(($(stat -c %s "$packed") / 3 + 8192))
    rm -f "$packed"*
    "$mkmedia" pack "$images/$image" -o "$packed" --compression $compression --block-size 64K \
      --part-size $part_size -q
    parts=$(ls "$packed"* | wc -l)
    [ "$parts" -eq 3 ] || fail "$image, $compression: $parts parts, not 3"
    extract "$packed"
    same_tree "$work/out" "$image, $compression, $parts parts" no
    rm -f "$packed"*
  done
done

# Progress goes to stderr when asked for (stderr is no terminal here: plain
# lines, the last one at least).
"$mediatool" extract "$images/joliet.iso" "$work/quiet" 2>"$work/err.txt"
[ -s "$work/err.txt" ] && fail "extract without --progress wrote to stderr"
"$mediatool" extract --progress "$images/joliet.iso" "$work/loud" 2>"$work/err.txt"
grep -qx 'mediatool: extracting 100% (.* MiB)' "$work/err.txt" || fail "--progress showed no progress: $(cat "$work/err.txt")"

# expect EXIT PATTERN ARGS...: that exit code and one stderr line matching.
expect() {
  local want=$1 pattern=$2 code=0
  shift 2
  "$mediatool" "$@" >/dev/null 2>"$work/err.txt" || code=$?
  if [ "$code" -ne "$want" ] || [ "$(wc -l <"$work/err.txt")" -ne 1 ] || ! grep -q -- "$pattern" "$work/err.txt"; then
    fail "mediatool $*: exit $code (not $want), stderr: $(cat "$work/err.txt")"
  fi
}
head -c 50000 /dev/urandom >"$work/noise.bin"
expect 2 "usage" extract "$images/joliet.iso"
expect 2 "unknown option" extract --frobnicate "$images/joliet.iso" "$work/x"
expect 2 "error 2 " extract "$work/missing.iso" "$work/x"
expect 1 "cannot mount" extract "$work/noise.bin" "$work/x"
# A damaged block: --verify refuses the image before anything is written.
"$mkmedia" pack "$images/joliet.iso" -o "$work/damaged.img" --block-size 64K -q
printf 'XXXXXXXX' | dd of="$work/damaged.img" bs=1 seek=300000 conv=notrunc status=none
expect 1 "corrupt" extract --verify "$work/damaged.img" "$work/never"
[ -e "$work/never" ] && fail "--verify on a damaged image wrote something"
# A file where a folder must go: the failing path and the code.
mkdir -p "$work/blocked"
: >"$work/blocked/DEEP"
expect 2 "failed at .*blocked/DEEP: error 80" extract "$images/joliet.iso" "$work/blocked"
# A link in the way, at any depth, is named and never followed; an existing
# file is replaced by a new one, so a hard link's other name keeps its data.
mkdir -p "$work/linked/DEEP/A" "$work/elsewhere"
ln -s "$work/elsewhere" "$work/linked/DEEP/A/B"
expect 2 "failed at .*linked/DEEP/A/B: error 4395 (a link is in the way" extract "$images/joliet.iso" "$work/linked"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "extract wrote through a link"
mkdir -p "$work/hard"
printf 'kept\n' >"$work/elsewhere/kept.txt"
ln "$work/elsewhere/kept.txt" "$work/hard/ONE.BIN"
"$mediatool" extract "$images/joliet.iso" "$work/hard" 2>"$work/err.txt" || fail "extract over a hard link: $(cat "$work/err.txt")"
[ "$(cat "$work/elsewhere/kept.txt")" = kept ] || fail "extract wrote into a hard link's other name"
same_tree "$work/hard" "over a hard link" no

# Free space: a 1 MiB file system cannot take the 1.2 MB tree.
mkdir -p "$small"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1m tmpfs "$small" 2>/dev/null; then
  expect 3 "error 112 (disk full)" extract "$images/joliet.iso" "$small/target"
  [ -z "$(ls -A "$small")" ] || fail "the refused extraction wrote into the small file system"
  echo "free space: a tree larger than a 1 MiB tmpfs is refused before anything is written"
else
  echo "SKIP free space on a small file system: needs root to mount a tmpfs"
fi
exit $status

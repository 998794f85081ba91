#!/usr/bin/env bash
# mkmedia replaces only regular files that are not its inputs, says which
# folder it cannot write in before any work, and leaves no temporary files
# when it is stopped; mediatool verify tells an image cut short, an image
# without digests and an intact packed image apart; each tool's --help
# states the exit codes and --version alone prints its version.
# usage: mkmedia_outputs.sh MKMEDIA MEDIATOOL
set -uo pipefail
mkmedia=$1
mediatool=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"  # an unprivileged user tries the read-only folder below
status=0
fail() {
  echo "$*" >&2
  status=1
}

mkdir -p "$work/tree/sub"
printf 'hello\n' >"$work/tree/sub/a.txt"
head -c 300000 /dev/urandom >"$work/tree/noise.bin"
xorriso -as mkisofs -quiet -J -o "$work/disc.iso" "$work/tree" 2>/dev/null || { echo "xorriso failed" >&2; exit 1; }
chmod 644 "$work/disc.iso"

out=$work/out
mkdir "$out"
mknod "$out/device" c 1 3
mkfifo "$out/fifo"
mkdir "$out/folder"
ln -s "$work/disc.iso" "$out/link"
ln "$work/disc.iso" "$out/hard"
cp "$work/disc.iso" "$out/parts.002"
mkfifo "$out/piped.001"

for tool in "$mkmedia" "$mediatool"; do
  name=$(basename "$tool")
  "$tool" --help | grep -qF "Exit codes: 0 success; 1 the media is damaged, malformed or failed a check;" ||
    fail "$name --help does not state the exit codes"
  "$tool" --version | grep -qxE "$name [0-9]+(\.[0-9]+)+" || fail "$name --version: $("$tool" --version 2>&1)"
done

state() { (cd "$work" && find out disc.iso -printf '%p %y %s %T@\n' | LC_ALL=C sort && md5sum disc.iso out/parts.002); }

# Exit 2 with one message that contains $1, and nothing touched.
refuse() {
  local expect=$1 code=0 before after
  shift
  before=$(state)
  timeout 20 "$@" >/dev/null 2>"$work/err.txt" || code=$?
  after=$(state)
  if [ "$code" -ne 2 ] || [ "$(wc -l <"$work/err.txt")" -ne 1 ] || ! grep -qF -- "$expect" "$work/err.txt"; then
    fail "$*: exit $code, stderr: $(cat "$work/err.txt")"
  fi
  [ "$before" = "$after" ] || fail "$*: the files changed: $(diff <(echo "$before") <(echo "$after"))"
}

for target in device fifo folder link hard; do
  refuse "$out/$target" "$mkmedia" pack "$work/disc.iso" -q -o "$out/$target"
done
refuse "$work/disc.iso" "$mkmedia" pack "$work/disc.iso" -q -o "$work/disc.iso"
refuse "$out/parts.002" "$mkmedia" pack "$out/parts.002" -q -o "$out/parts" --part-size 200K
refuse "$out/piped.001" "$mkmedia" pack "$work/disc.iso" -q -o "$out/piped" --part-size 200K
refuse "$work/missing" "$mkmedia" pack "$work/disc.iso" -q -o "$work/missing/media.pak"
mkdir "$out/readonly"
chmod 555 "$out/readonly"
if [ "$(id -u)" -eq 0 ]; then
  # Root writes anywhere; an unprivileged user meets the read-only folder.
  refuse "$out/readonly" setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$mkmedia" pack "$work/disc.iso" -q -o "$out/readonly/media.pak"
else
  refuse "$out/readonly" "$mkmedia" pack "$work/disc.iso" -q -o "$out/readonly/media.pak"
fi

# Stopped while compressing (the spool exists) and while writing (a temporary
# output exists): exit 143 and no file left behind.
seq 1 40000000 | head -c 300M >"$work/big.img"
# Writing stored blocks keeps the temporary output open long enough to be
# caught; compressed, it is written in a few milliseconds.
for phase in spool tmp; do
  mkdir "$work/stop-$phase"
  start=$SECONDS
  compression=deflate
  [ "$phase" = tmp ] && compression=none
  "$mkmedia" pack "$work/big.img" -q --compression $compression --level 1 --block-size 64K \
    -o "$work/stop-$phase/big.pak" &
  pid=$!
  until compgen -G "$work/stop-$phase/.mkmedia-$phase-*" >/dev/null || ! kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  kill -TERM "$pid" 2>/dev/null
  code=0
  wait "$pid" || code=$?
  [ "$code" -eq 143 ] || fail "SIGTERM with a $phase file: exit $code"
  left=$(ls -A "$work/stop-$phase")
  [ -z "$left" ] || fail "SIGTERM with a $phase file left: $left"
  echo "stopped with a $phase file after $((SECONDS - start)) s"
done
rm -f "$work/big.img"

# verify: exit 1 with error 38 and both sizes for images cut short.
expect_verify() {
  local code_expected=$1 text=$2 image=$3 code=0
  "$mediatool" verify "$image" >"$work/out.txt" 2>"$work/err.txt" || code=$?
  if [ "$code" -ne "$code_expected" ] || ! grep -qF -- "$text" "$work/out.txt" "$work/err.txt"; then
    fail "verify $(basename "$image"): exit $code, out: $(cat "$work/out.txt"), err: $(cat "$work/err.txt")"
  fi
}
size=$(stat -c %s "$work/disc.iso")
head -c $((size / 2)) "$work/disc.iso" >"$work/half.iso"
expect_verify 0 "image readable, no digests to check" "$work/disc.iso"
expect_verify 1 "records $size bytes, the file holds $((size / 2)): error 38" "$work/half.iso"
truncate -s 256M "$work/udf.img"
mkudffs --media-type=dvdr "$work/udf.img" >/dev/null 2>&1 || fail "mkudffs failed"
head -c 700K "$work/udf.img" >"$work/udf-cut.img"
expect_verify 0 "image readable, no digests to check" "$work/udf.img"
expect_verify 1 "records 268435456 bytes, the file holds 716800: error 38" "$work/udf-cut.img"
"$mkmedia" pack "$work/disc.iso" -q --level 1 -o "$work/sha.pak" || fail "packing with digests failed"
"$mkmedia" pack "$work/disc.iso" -q --level 1 --digest none -o "$work/none.pak" || fail "packing without digests failed"
expect_verify 0 "image intact: $size bytes verified" "$work/sha.pak"
expect_verify 0 "image readable, no digests to check" "$work/none.pak"
exit $status

#!/usr/bin/env bash
# Extraction against the bare tools doing the same work, in one run, on a
# corpus of real files from this machine (binaries, text, compressed files):
#   - mediatool extract of the ISO against 7z x of the same ISO;
#   - mediatool extract of the ISO packed with LZMA (4 MiB blocks) against
#     LzmaDec decoding the same stored blocks; the same for deflate and inflate;
#   - peak resident memory of mediatool extract on LZMA images of a third of
#     the corpus and of all of it (it must stay flat, at most 40 MiB);
#   - the size and name pass that precedes every extraction, timed alone by
#     extracting into a 1 MiB tmpfs, which it refuses (root only).
# usage: extract_bench.sh [BUILD_DIR] [CORPUS_MB]   (BUILD_DIR: the host-release build)
set -euo pipefail
build=${1:-build/host-release}
corpus_mb=${2:-300}
mediatool=$build/tools/mediatool/mediatool
mkmedia=$build/tools/mkmedia/mkmedia
decode=$build/bench/block_decode_bench
work=$(mktemp -d /var/tmp/extract-bench.XXXXXX)
small=$work/small
cleanup() {
  mountpoint -q "$small" 2>/dev/null && umount "$small"
  rm -rf "$work"
}
trap cleanup EXIT

echo "load before: $(uptime)"
# The corpus: regular files of this machine (bench/corpus-files).
corpus=$work/corpus
mkdir -p "$corpus"
"$(dirname "$0")/corpus-files" "$corpus_mb" >"$work/files.txt"
tar -cf - --files-from="$work/files.txt" 2>/dev/null | tar -xf - -C "$corpus"
awk 'NR % 3 == 0' "$work/files.txt" >"$work/third.txt"
mkdir -p "$work/third"
tar -cf - --files-from="$work/third.txt" 2>/dev/null | tar -xf - -C "$work/third"
echo "corpus: $(du -sm "$corpus" | cut -f1) MB in $(wc -l <"$work/files.txt") files;" \
  "kinds: $(find "$corpus" -type f | awk 'NR % 7 == 0' | head -2000 | xargs file -b | cut -d, -f1 | sort | uniq -c | sort -rn | head -4 | tr -s ' ' | tr '\n' ';')"

xorriso -as mkisofs -quiet -J -joliet-long -o "$work/corpus.iso" "$corpus" 2>/dev/null
xorriso -as mkisofs -quiet -J -joliet-long -o "$work/third.iso" "$work/third" 2>/dev/null
pack() {  # IMAGE OUT COMPRESSION
  local start=$SECONDS
  "$mkmedia" pack "$1" -o "$2" --compression "$3" --block-size 4M -q
  echo "packed $(basename "$1") with $3: $(($(stat -c %s "$2") >> 20)) MiB in $((SECONDS - start)) s"
}
pack "$work/corpus.iso" "$work/corpus-lzma.img" lzma
pack "$work/corpus.iso" "$work/corpus-deflate.img" deflate
pack "$work/third.iso" "$work/third-lzma.img" lzma

# run and ratio (bench/timed.sh).
. "$(dirname "$0")/timed.sh"

run "7z x (ISO)" 7z x -y -o"$work/out" "$work/corpus.iso"; t_7z=$wall
run "mediatool extract (ISO)" "$mediatool" extract "$work/corpus.iso" "$work/out"; t_raw=$wall
run "mediatool extract (LZMA, 4 MiB blocks)" "$mediatool" extract "$work/corpus-lzma.img" "$work/out"
t_lzma=$wall rss_lzma=$rss
run "mediatool extract (deflate, 4 MiB blocks)" "$mediatool" extract "$work/corpus-deflate.img" "$work/out"
t_deflate=$wall
run "mediatool extract (LZMA, a third of the corpus)" "$mediatool" extract "$work/third-lzma.img" "$work/out"
rss_third=$rss

SM_BENCH_PACKED_LZMA=$work/corpus-lzma.img SM_BENCH_PACKED_DEFLATE=$work/corpus-deflate.img \
  "$decode" --benchmark_format=csv 2>/dev/null >"$work/bare.csv"
# Per iteration, in ms: the fourth column of "name",iterations,real_time,cpu_time,...
t_bare_lzma=$(awk -F, '/BM_BareLzmaDecode/ { print $3 / 1000 }' "$work/bare.csv")
t_bare_inflate=$(awk -F, '/BM_BareInflate/ { print $3 / 1000 }' "$work/bare.csv")
printf '%-48s %7.2f s\n' "bare LzmaDec of the same blocks" "$t_bare_lzma" "bare inflate of the same blocks" \
  "$t_bare_inflate"

mkdir -p "$small"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=1m tmpfs "$small" 2>/dev/null; then
  start=$(date +%s.%N)
  "$mediatool" extract "$work/corpus.iso" "$small/target" 2>/dev/null && { echo "the tmpfs took the corpus?" >&2; exit 1; }
  t_walk=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { print a - b }')
  printf '%-48s %7.2f s (mount included), %s of the ISO extraction\n' "size and name pass alone" "$t_walk" \
    "$(ratio "$t_walk" "$t_raw")"
else
  echo "size and name pass: not timed (needs root for a tmpfs)"
fi

echo
echo "ratios (lower is faster for mediatool):"
echo "  mediatool extract ISO / 7z x ISO:              $(ratio "$t_raw" "$t_7z")"
echo "  mediatool extract LZMA / bare LzmaDec:         $(ratio "$t_lzma" "$t_bare_lzma")"
echo "  mediatool extract deflate / bare inflate:      $(ratio "$t_deflate" "$t_bare_inflate")"
echo "  peak memory, LZMA: $((rss_third >> 10)) MiB for a third, $((rss_lzma >> 10)) MiB for all (limit 40 MiB)"
echo "load after: $(uptime)"
[ "$rss_lzma" -le $((40 << 10)) ] || { echo "peak memory above 40 MiB" >&2; exit 1; }

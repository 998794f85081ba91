#!/usr/bin/env bash
# Media made straight from a folder against the work it replaces, ratios from
# one run, on the corpus of extract_bench.sh (files of this machine, with
# names Windows could hold):
#   - mkmedia pack DIR against mkmedia pack of the same image made first
#     (mkmedia image): making the image on the way should cost next to
#     nothing;
#   - against the two steps xorriso -as mkisofs + mkmedia pack;
#   - against 7z a -mx5 -mmt2 of the same tree: time, and the media's size
#     against the archive's;
#   - peak memory of mkmedia pack and image for 30,000 small files, and the
#     bytes each entry costs (from 30,000 and 120,000 files).
# usage: author_bench.sh [BUILD_DIR] [CORPUS_MB]   (BUILD_DIR: the host-release build)
set -euo pipefail
build=${1:-build/host-release}
corpus_mb=${2:-300}
mkmedia=$(realpath "$build/tools/mkmedia/mkmedia")
here=$(cd "$(dirname "$0")" && pwd)
trees="python3 $here/../tests/e2e/image_trees.py"
work=$(mktemp -d /var/tmp/author-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$here/timed.sh"

echo "load before: $(uptime)"
corpus=$work/corpus
mkdir -p "$corpus"
"$here/corpus-files" "$corpus_mb" >"$work/files.txt"
tar -cf - --files-from="$work/files.txt" 2>/dev/null | tar -xf - -C "$corpus"
python3 "$here/windows_names.py" "$corpus"
echo "corpus: $(du -sm "$corpus" | cut -f1) MB in $(find "$corpus" -type f | wc -l) files and" \
  "$(find "$corpus" -type d | wc -l) folders"
"$mkmedia" image "$corpus" -o "$work/premade.iso" -q

pack=(-q --block-size 4M --compression lzma --threads 2)
run "mkmedia pack DIR" "$mkmedia" pack "$corpus" -o "$work/out/media.img" "${pack[@]}"
t_folder=$wall
media_bytes=$(stat -c %s "$work/out/media.img")
run "mkmedia pack of the premade image" "$mkmedia" pack "$work/premade.iso" -o "$work/out/media.img" "${pack[@]}"
t_premade=$wall
run "xorriso -as mkisofs, then mkmedia pack" bash -c \
  "xorriso -as mkisofs -quiet -J -joliet-long -o '$work/out/tree.iso' '$corpus' 2>/dev/null &&
   '$mkmedia' pack '$work/out/tree.iso' -o '$work/out/media.img' ${pack[*]}"
t_two=$wall
run "7z a -mx5 -mmt2" bash -c "cd '$corpus' && 7z a -mx5 -mmt2 '$work/out/tree.7z' . >/dev/null"
t_7z=$wall
archive_bytes=$(stat -c %s "$work/out/tree.7z")

$trees many "$work/many" 30000
run "mkmedia pack, 30,000 files" "$mkmedia" pack "$work/many" -o "$work/out/many.img" "${pack[@]}"
rss_pack=$rss
run "mkmedia image, 30,000 files" "$mkmedia" image "$work/many" -o "$work/out/many.iso" -q
rss_30k=$rss
$trees many "$work/many" 120000
run "mkmedia image, 120,000 files" "$mkmedia" image "$work/many" -o "$work/out/many.iso" -q
rss_120k=$rss

echo
echo "ratios:"
echo "  pack of a premade image / pack DIR:             $(ratio "$t_premade" "$t_folder") (at least 0.95)"
echo "  xorriso + pack / pack DIR:                      $(ratio "$t_two" "$t_folder") (above 1: pack DIR is faster)"
echo "  7z a -mx5 -mmt2 / pack DIR:                     $(ratio "$t_7z" "$t_folder")"
echo "  media size / 7z archive size:                   $(ratio "$media_bytes" "$archive_bytes")" \
  "($((media_bytes >> 20)) MiB, $((archive_bytes >> 20)) MiB)"
echo "  peak memory, 30,000 files: pack $((rss_pack >> 10)) MiB, image $((rss_30k >> 10)) MiB"
echo "  bytes per entry (image, 120,000 against 30,000 files): $(( (rss_120k - rss_30k) * 1024 / 90000 ))"
echo "load after: $(uptime)"

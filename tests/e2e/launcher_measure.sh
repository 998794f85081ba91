#!/usr/bin/env bash
# Measures the launcher under Wine (not part of scripts/test; numbers for the
# record):
#   1. the time from starting a 1 MB media .exe to the start of its program,
#      against starting that program directly, both under Wine in this run;
#   2. the launcher's own cost per MB extracted (a large media .exe against a
#      tiny one, whose difference is extraction and clean-up), against
#      `mediatool extract` of the same media (a mediatool .exe runs under Wine).
#
# usage: launcher_measure.sh WINDOWS_BUILD LOADER MKMEDIA MEDIATOOL [RUNS]
# WINEPREFIX must name a booted prefix with a running wineserver.
set -euo pipefail
win=$(realpath "$1")
loader=$2
mkmedia=$(realpath "$3")
mediatool=$(realpath "$4")
runs=${5:-9}
: "${WINEPREFIX:?WINEPREFIX must be set}"
work=$win/measure
rm -rf "$work"
mkdir -p "$work"
reporter=$win/tests/e2e/reporter.exe
launcher=$win/product/launcher/exe/launcher.exe
source "$(dirname "$0")/../../scripts/wine-env"
run_wine() { env -u DISPLAY WINEPREFIX="$WINEPREFIX" "$loader" "$@"; }

median() { LC_ALL=C sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# make_media NAME TREE: an unsigned media .exe (signing costs nothing at run time).
make_media() {
  xorriso -as mkisofs -J -R -o "$work/$1.iso" "$2" >/dev/null 2>&1
  "$mkmedia" pack "$work/$1.iso" -o "$work/$1.exe" --stub "$launcher" --quiet
}

# Milliseconds from the call to the program's own start (its "started" line).
startup_ms() {
  local before out started
  before=$(date +%s%N)
  out=$(REPORTER_TIME=1 run_wine "$@" 2>/dev/null | head -n1)
  started=${out#started }
  # file time (100 ns since 1601) to Unix nanoseconds
  echo $(( ((started - 116444736000000000) * 100 - before) / 1000000 ))
}

echo "measure: $(basename "$win") build under $(basename "$loader"), median of $runs runs"

small=$work/small-tree
mkdir -p "$small"
cp "$reporter" "$small/autorun.exe"
head -c $((1048576 - $(stat -c %s "$reporter") % 1048576)) /dev/urandom >"$small/fill.bin"
make_media small "$small"
direct=$(for _ in $(seq "$runs"); do startup_ms "$reporter"; done | median)
via=$(for _ in $(seq "$runs"); do startup_ms "$work/small.exe"; done | median)
echo "start to program start: direct ${direct} ms, through a $(($(stat -c %s "$work/small.exe") / 1024)) KiB media .exe ${via} ms"

large=$work/large-tree
mkdir -p "$large"
cp "$reporter" "$large/autorun.exe"
for i in 1 2; do head -c 50000000 /dev/urandom >"$large/random$i.bin"; done
for i in 1 2; do head -c 50000000 /dev/zero | tr '\0' 'x' >"$large/text$i.txt"; done
make_media large "$large"
mb=$(( $(du -sb "$large" | cut -f1) / 1000000 ))
wall_ms() { local t0; t0=$(date +%s%N); "$@" >/dev/null 2>&1 || true; echo $(( ($(date +%s%N) - t0) / 1000000 )); }
small_ms=$(for _ in $(seq "$runs"); do wall_ms run_wine "$work/small.exe"; done | median)
large_ms=$(for _ in $(seq "$runs"); do wall_ms run_wine "$work/large.exe"; done | median)
per_mb=$(awk -v a="$large_ms" -v b="$small_ms" -v m="$mb" 'BEGIN { printf "%.2f", (a - b) / m }')
echo "launcher: ${large_ms} ms for $mb MB, ${small_ms} ms for the small media: ${per_mb} ms per MB extracted"
tool=("$mediatool")
case "$mediatool" in *.exe) tool=(run_wine "$mediatool") ;; esac
usage=$("${tool[@]}" 2>&1 || true)
if grep -q 'extract IMAGE' <<<"$usage"; then
  tool_ms=$(for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    wall_ms "${tool[@]}" extract "$work/large.exe" "$work/out"
  done | median)
  echo "mediatool extract ($(basename "$mediatool")): ${tool_ms} ms for $mb MB:" \
    "$(awk -v a="$tool_ms" -v m="$mb" 'BEGIN { printf "%.2f", a / m }') ms per MB"
else
  echo "this mediatool has no extract command"
fi
rm -rf "$work"

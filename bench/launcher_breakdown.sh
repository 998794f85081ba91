#!/usr/bin/env bash
# Where the launcher's time goes under 32-bit Wine, step by step from the
# timed launcher (bench/win32/launcher_timed_main.cpp), with ratios from one
# run:
#   a. small media (the end-to-end reporter and random data, a 1.25 MB
#      .exe, LZMA): from the call to the program's first line through
#      the media against the program started directly; the shipped launcher
#      and the timed one on media with 4 MiB blocks (the default), the timed
#      one on the same tree packed in 256 KiB blocks; median of RUNS runs;
#   b. large deflate media (files of this machine, about 143 MB of media and
#      27,000 files, laid out as an installer's tree: no folder holds more than
#      128 files, see spread_tree.py): the launcher's whole run step by step
#      against mediatool.exe extract of the same media (the extraction, its
#      verification apart, against mediatool.exe verify) and its deletion
#      against tree_delete.exe of the tree mediatool.exe wrote; median of 3
#      runs. The media's program is tree_delete.exe given no folder, which
#      ends at once with 2.
# Wine's process start and exit are measured alone (tree_delete.exe of a
# missing folder) and taken off the whole-program figures marked "net".
# usage: bench/launcher_breakdown.sh WIN32_BUILD HOST_RELEASE_BUILD [RUNS] [LARGE_RUNS]
#   (build/win32 and build/host-release; the Wine prefix is
#   WIN32_BUILD/wineprefix, the media and trees go to WIN32_BUILD/breakdown)
set -euo pipefail

bench=$(realpath "$(dirname "$0")")
win32=$(realpath "$1")
host=$(realpath "$2")
runs=${3:-9}
large_runs=${4:-3}
mkmedia=$host/tools/mkmedia/mkmedia
timed=$win32/bench/launcher_timed.exe
launcher=$win32/product/launcher/exe/launcher.exe
reporter=$win32/tests/e2e/reporter.exe
mediatool=$win32/tools/mediatool/mediatool.exe
tree_delete=$win32/bench/tree_delete.exe
for program in "$mkmedia" "$timed" "$launcher" "$reporter" "$mediatool" "$tree_delete"; do
  [ -f "$program" ] || { echo "missing $program (build the win32 and host-release presets)" >&2; exit 1; }
done
work=$win32/breakdown
rm -rf "$work"
mkdir -p "$work"
samples=$work/samples.txt
: >"$samples"

export WINEPREFIX=$win32/wineprefix
mkdir -p "$WINEPREFIX"
. "$bench/../scripts/wine-env"
unset DISPLAY  # no desktop: the progress window stays away, as on a server
wineserver=/usr/lib/wine/wineserver64
[ -x $wineserver ] || wineserver=/usr/lib/wine/wineserver32
$wineserver -p
wine wineboot --init >/dev/null 2>&1 </dev/null
temp_windows=$(wine cmd /c 'echo %TEMP%' 2>/dev/null </dev/null | tr -d '\r')
temp=$(winepath -u "$temp_windows" 2>/dev/null)
windows_path() { echo "Z:${1//\//\\}"; }

# The clock the launcher's steps use: 100 ns units since 1601.
file_time() { echo $(($(date +%s%N) / 100 + 116444736000000000)); }

# timed_run VARIANT EXPECTED_EXIT PROGRAM [ARGS...]: one run under Wine; adds
# "VARIANT KEY MS" lines to the samples, KEY "total" and, from the timed
# launcher's steps and the reporter's "started" line, each step's duration.
# The disk is synced first unless $no_sync is set: the launcher deletes its
# tree while the writeback of its extraction runs, so tree_delete.exe must
# meet the same.
timed_run() {
  local variant=$1 expected=$2 before after code=0
  shift 2
  [ -n "${no_sync:-}" ] || sync
  before=$(file_time)
  REPORTER_TIME=1 wine "$@" >"$work/out.txt" 2>"$work/err.txt" </dev/null || code=$?
  after=$(file_time)
  [ "$code" -eq "$expected" ] || { echo "$variant: exit $code, not $expected: $(cat "$work/err.txt")" >&2; exit 1; }
  awk -v variant="$variant" -v before="$before" -v after="$after" '
    $1 == "step" { at[$2] = $3 }     # the last of a name counts ("written" ends verification too)
    $1 == "started" { at["program"] = $2 }
    function ms(from, to) { return (to - from) / 10000 }
    function span(key, from, to) { if (from != "" && to != "") printf "%s %s %.1f\n", variant, key, ms(from, to) }
    END {
      span("total", before, after)
      span("program_first_line", before, at["program"])
      span("process_created", before, at["created"])
      span("loader", at["created"], at["entry"])
      span("console_options", at["entry"], at["options"])
      span("sweep", at["options"], at["sweep"])
      span("mount", at["sweep"], at["mount"])
      span("verify", at["mount"], at["verify"])
      span("extract_writing", at["verify"], at["written"])
      span("close_queue", at["written"], at["extract"])
      span("extraction", at["verify"], at["extract"])
      span("create_process", at["extract"], at["start"])
      span("child_first_line", at["start"], at["program"])
      span("program_run", at["start"], at["wait"])
      span("delete", at["wait"], at["delete"])
      span("release", at["delete"], at["end"])
      span("exit", at["end"], after)
    }' "$work/out.txt" "$work/err.txt" >>"$samples"
}

median() {  # VARIANT KEY: the median of its samples in ms
  awk -v v="$1" -v k="$2" '$1 == v && $2 == k { print $3 }' "$samples" | LC_ALL=C sort -n |
    awk '{ x[NR] = $1 } END { if (NR == 0) print "-"; else print (NR % 2 ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2) }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'; }

echo "== load: $(uptime | sed 's/.*load/load/'); $(wine --version) 32-bit, prefix $WINEPREFIX"

# Wine alone: a program's start and exit with nothing to do.
for ((i = 0; i < runs; i++)); do timed_run wine_alone 1 "$tree_delete" "$(windows_path "$work/missing")"; done
t_wine=$(median wine_alone total)

# ---- a. small media
small=$work/small-tree
mkdir -p "$small"
cp "$reporter" "$small/autorun.exe"
pack_small() {  # OUT STUB BLOCK_SIZE
  "$mkmedia" pack "$small" -o "$1" --stub "$2" --block-size "$3" --compression lzma --threads 2 -q
}
# Random data up to a media .exe of 1.25 MB with the shipped launcher.
head -c 100000 /dev/urandom >"$small/fill.bin"
pack_small "$work/small.exe" "$launcher" 4M
head -c $((1250000 - $(stat -c %s "$work/small.exe") + 100000)) /dev/urandom >"$small/fill.bin"
pack_small "$work/small.exe" "$launcher" 4M
pack_small "$work/small-timed.exe" "$timed" 4M
pack_small "$work/small-timed-256k.exe" "$timed" 256K
small_size=$(stat -c %s "$work/small.exe")
# Once untimed: the first program of a fresh wineserver that loads user32
# waits for Wine's desktop process (10 s here without a display).
for media in small.exe small-timed.exe small-timed-256k.exe; do wine "$work/$media" >/dev/null 2>&1 </dev/null || true; done
for ((i = 0; i < runs; i++)); do
  timed_run direct 0 "$small/autorun.exe"
  timed_run shipped_4m 0 "$work/small.exe"
  timed_run timed_4m 0 "$work/small-timed.exe"
  timed_run timed_256k 0 "$work/small-timed-256k.exe"
done

echo
echo "a. small media: $small_size bytes (shipped launcher, LZMA, 4 MiB blocks; the tree fits one block), median of $runs runs, ms"
printf '%-34s %10s %10s %10s %10s\n' "" direct "shipped 4M" "timed 4M" "timed 256K"
for key in program_first_line total process_created loader console_options sweep mount verify extraction \
  create_process child_first_line program_run delete release exit; do
  printf '%-34s %10s %10s %10s %10s\n' "$key" "$(median direct "$key")" "$(median shipped_4m "$key")" \
    "$(median timed_4m "$key")" "$(median timed_256k "$key")"
done
t_direct=$(median direct program_first_line)
echo "wine alone (a program's start and exit): $t_wine ms"
for variant in shipped_4m timed_4m timed_256k; do
  t=$(median $variant program_first_line)
  echo "  $variant: to the program's first line $(ratio "$t" "$t_direct") x direct," \
    "overhead $(minus "$t" "$t_direct") ms, of which mount $(median $variant mount) and verify $(median $variant verify)"
done

# ---- b. large deflate media (LARGE_RUNS 0 leaves it out)
if [ "$large_runs" -eq 0 ]; then
  $wineserver -k 2>/dev/null || true
  exit 0
fi
large=$work/large-tree
"$bench/corpus-files" "${BREAKDOWN_TREE_MB:-240}" >"$work/files.txt"
python3 "$bench/spread_tree.py" "$large" 128 <"$work/files.txt"
python3 "$bench/windows_names.py" "$large"
cp "$tree_delete" "$large/autorun.exe"
"$mkmedia" pack "$large" -o "$work/large.exe" --stub "$timed" --compression deflate --block-size 4M --threads 2 -q
files=$(find "$large" -type f | wc -l)
folders=$(find "$large" -type d | wc -l)
tree_mb=$(du -sm "$large" | cut -f1)
media_mb=$(($(stat -c %s "$work/large.exe") / 1000000))
rm -rf "$large"
tool_out=$temp/breakdown-tool
for ((i = 0; i < large_runs; i++)); do
  rm -rf "$tool_out"
  timed_run tool_extract 0 "$mediatool" extract "$(windows_path "$work/large.exe")" "$temp_windows\\breakdown-tool"
  no_sync=1 timed_run tree_delete 0 "$tree_delete" "$temp_windows\\breakdown-tool"
  timed_run tool_verify 0 "$mediatool" verify "$(windows_path "$work/large.exe")"
  timed_run launcher 2 "$work/large.exe"
done

echo
echo "b. large media: $media_mb MB deflate (4 MiB blocks), $files files in $folders folders, $tree_mb MB extracted;" \
  "median of $large_runs runs, ms"
for key in total process_created loader console_options sweep mount verify extract_writing close_queue extraction \
  create_process program_run delete release exit; do
  printf '  launcher %-28s %10s\n' "$key" "$(median launcher "$key")"
done
t_tool=$(median tool_extract total)
t_tool_verify=$(median tool_verify total)
t_tree_delete=$(median tree_delete total)
t_extraction=$(median launcher extraction)
t_mount=$(median launcher mount)
t_delete=$(median launcher delete)
t_verify=$(median launcher verify)
printf '  %-37s %10s\n' "mediatool.exe extract (whole)" "$t_tool" "mediatool.exe verify (whole)" "$t_tool_verify" \
  "tree_delete.exe (whole)" "$t_tree_delete" "wine alone" "$t_wine"
t_tool_net=$(minus "$t_tool" "$t_wine")
t_verify_net=$(minus "$t_tool_verify" "$t_wine")
t_tree_delete_net=$(minus "$t_tree_delete" "$t_wine")
t_ours=$(awk -v a="$t_extraction" -v b="$t_mount" 'BEGIN { print a + b }')
echo
echo "ratios (launcher / yardstick; the yardsticks net of wine alone):"
echo "  mount + extraction / mediatool.exe extract net:  $t_ours / $t_tool_net = $(ratio "$t_ours" "$t_tool_net") (target at most 1.1)"
echo "  verification / mediatool.exe verify net:         $t_verify / $t_verify_net = $(ratio "$t_verify" "$t_verify_net")"
echo "  deletion / tree_delete.exe net:                  $t_delete / $t_tree_delete_net = $(ratio "$t_delete" "$t_tree_delete_net") (target at most 1.2)"
echo "  whole run / mediatool.exe extract whole:         $(median launcher total) / $t_tool = $(ratio "$(median launcher total)" "$t_tool")"
echo "== load after: $(uptime | sed 's/.*load/load/')"
rm -rf "$tool_out"
$wineserver -k 2>/dev/null || true

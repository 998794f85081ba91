# Timing of whole programs for the benchmark scripts, which source this file
# after setting $work.
# shellcheck shell=bash

# run LABEL COMMAND...: the better wall seconds of two runs ($runs when set)
# and the higher peak resident KiB into $wall and $rss (the machine is
# shared: the first run may meet the writeback of the one before). The
# command writes under $work/out, which each run finds empty.
run() {
  local label=$1 best_wall= best_rss=0
  shift
  for ((attempt = 0; attempt < ${runs:-2}; attempt++)); do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" ||
      { echo "$label failed: $(cat "$work/err.txt")" >&2; exit 1; }
    read -r wall rss <"$work/time.txt"
    if [ -z "$best_wall" ] || awk -v a="$wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then best_wall=$wall; fi
    [ "$rss" -gt "$best_rss" ] && best_rss=$rss
  done
  wall=$best_wall rss=$best_rss
  printf '%-48s %7.2f s  %7.1f MiB peak\n' "$label" "$wall" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

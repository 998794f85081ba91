# What a person sees of a long run, and what a killed run leaves: the
# progress window found by its title under Xvfb and driven by xdotool
# (screenshots kept), and the sweep of earlier runs' folders. Sourced by
# launcher_e2e.sh after its message boxes; uses its helpers, tree, display
# and media. launcher_paced.exe waits at every progress report
# (SELFMOUNT_TEST_PACE_MS), so that media of a few MB take seconds.

paced_tree=$work/paced-tree
mkdir -p "$paced_tree"
cp "$reporter" "$paced_tree/autorun.exe"
make_media paced-small "$win/tests/e2e/launcher_paced.exe" "$paced_tree" || fail "make small paced media"
head -c 4000000 /dev/urandom >"$paced_tree/data.bin"
make_media paced "$win/tests/e2e/launcher_paced.exe" "$paced_tree" || fail "make paced media"
temp_before=$(temp_listing)

# window_run NAME TITLE ACTION MEDIA [ARGS...]: runs MEDIA on the display
# (with the variables in window_env), waits for a window titled TITLE, keeps
# a screenshot and then does ACTION to it: skip, cancel (a click on the
# button) or close (Alt+F4). Leaves window_found, window_code and the
# launcher's standard output and error in $work/NAME.out and .err, and the
# window's size in window_size. A run
# whose window was not seen is run again, for up to a minute: windows are
# lost while Wine's desktop process moves to the display (as boxes are).
window_env=(SELFMOUNT_TEST_PACE_MS=150)
window_run() {
  local deadline=$((SECONDS + 60))
  while :; do
    window_run_once "$@"
    [ -n "$window_found" ] || [ "$SECONDS" -ge "$deadline" ] || [ "$3" = expect-none ] && break
  done
}
window_run_once() {
  local name=$1 title=$2 action=$3 media=$4 pid window="" width height
  window_size=""
  shift 4
  env DISPLAY="$display" "${window_env[@]}" "${wine_env[@]}" WINEDEBUG=-all,trace+msgbox \
    "$loader" "$media" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  window=$(find_window "$pid" "^$title\$")
  window_found=$window
  if [ -n "$window" ]; then
    DISPLAY=$display import -window root "$work/$name.png" 2>/dev/null
    eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$window")"
    width=$WIDTH height=$HEIGHT
    window_size="${width}x$height"
    # The buttons sit at the bottom right: Cancel, and Skip to its left
    # (96 dpi under Xvfb; 12 margin, 88 wide, 8 apart, 26 high).
    case "$action" in
      skip) DISPLAY=$display xdotool mousemove --window "$window" $((width - 12 - 88 - 8 - 44)) $((height - 12 - 13)) \
        click 1 ;;
      cancel) DISPLAY=$display xdotool mousemove --window "$window" $((width - 12 - 44)) $((height - 12 - 13)) click 1 ;;
      close) DISPLAY=$display xdotool windowfocus --sync "$window" key alt+F4 ;;
    esac
  fi
  wait_for_launcher "$pid"
  window_code=$?
}
no_box() { ! grep -q 'trace:msgbox:MSGBOX_OnInit' "$work/$1.err"; }
diagnostics() { grep -v -e '^trace:' -e '^paced:' "$work/$1.err" | tr -d '\r'; }
# verify_reports NAME: the progress reports verification heard before it ended.
verify_reports() { sed -n 's/^paced: verified after \([0-9]*\) reports.*/\1/p' "$work/$1.err"; }

set_language ENU
REPORTER_EXIT=7 window_run verify-skip 'Verifying Media' skip "$work/paced.exe"
check "progress: the verification window is found by its title" test -n "$window_found"
check "progress: a screenshot of it is kept" test -s "$work/verify-skip.png"
# Skip is judged against a run that verified to the end (German, below).
skipped_at=$(verify_reports verify-skip)
check "progress: after Skip the program runs and its exit code 7 passes on" test "$window_code" -eq 7
check "progress: after Skip the program sees the whole tree" grep -q '^file data.bin 4000000 ' "$work/verify-skip.out"
check "progress: nothing left in %TEMP% after Skip" test "$(temp_listing)" = "$temp_before"

window_run extract-cancel 'Extracting Media' cancel "$work/paced.exe"
check "progress: the extraction window is found by its title" test -n "$window_found"
check "progress: a screenshot of it is kept" test -s "$work/extract-cancel.png"
check "progress: Cancel during extraction exits 99" test "$window_code" -eq 99
check "progress: Cancel shows no message box" no_box extract-cancel
check "progress: Cancel writes its diagnostic line" test "$(diagnostics extract-cancel)" = "error 1223 extracting media"
check "progress: Cancel removes the folder" test "$(temp_listing)" = "$temp_before"
check "progress: the program never ran" test ! -s "$work/extract-cancel.out"

window_run verify-close 'Verifying Media' close "$work/paced.exe"
check "progress: closing the verification window exits 99, no box" eval 'test "$window_code" -eq 99 && no_box verify-close'
check "progress: closing writes its diagnostic line" \
  test "$(diagnostics verify-close)" = "error 1223 while verifying media"
check "progress: nothing left in %TEMP% after closing" test "$(temp_listing)" = "$temp_before"

# At 200% (192 dpi) the same window, laid out twice as large.
size_at_100=${window_size:-0x0}
set_dpi() {  # set_dpi DPI, or nothing for the default
  if [ -n "${1:-}" ]; then
    env -u DISPLAY "${wine_env[@]}" "$loader" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
      /d "$1" /f >/dev/null 2>&1
  else
    env -u DISPLAY "${wine_env[@]}" "$loader" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
  fi
}
set_dpi 192
window_run dpi-200 'Verifying Media' none "$work/paced.exe"
set_dpi
check "progress: at 200% the window is twice as large (dpi-200.png)" \
  test "$window_size" = "$((${size_at_100%x*} * 2))x$((${size_at_100#*x} * 2))"

set_language DEU
window_run german-verify 'Medium wird geprüft' skip "$work/paced.exe"
check "progress: the German verification title for sLanguage DEU" test -n "$window_found" -a "$window_code" -eq 0
window_run german-extract 'Medium wird entpackt' none "$work/paced.exe"
check "progress: the German extraction title for sLanguage DEU" test -n "$window_found" -a "$window_code" -eq 0
full_verification=$(verify_reports german-extract)
check "progress: Skip ends verification early" test "${skipped_at:-99}" -lt "${full_verification:-0}"
set_language ENU

# Small media: the work ends within the second, and no window ever shows.
window_env=(SELFMOUNT_TEST_PACE_MS=10)
window_run small-media 'Verifying Media|Extracting Media' expect-none "$work/paced-small.exe"
window_env=()
check "progress: no window at all for small media" test -z "$window_found" -a "$window_code" -eq 0

# Without a display the run goes on as always. (Wine then gives the window
# a desktop nobody sees, so this comes after the runs on the display: the
# next window there would be lost.)
SELFMOUNT_TEST_PACE_MS=100 run_wine "$work/paced.exe" >"$work/unpaced.out" 2>"$work/unpaced.err"
check "progress: without a display the run goes on as always" \
  eval 'test "$(verify_reports unpaced)" -eq "$full_verification" && grep -q "^file data.bin 4000000 " "$work/unpaced.out"'

# --- Folders that runs could not delete -------------------------------------------

# folder_of NAME: the extraction folder the reporter saw, as a Unix path.
folder_of() { unix_path "$(sed -n 's/^folder //p' "$work/$1.out" | tr -d '\r')"; }
mkdir -p "$temp_unix/foreign-1234"  # another program's folder, without a lock
foreign_before=$(temp_listing)

REPORTER_HOLD=4000 run_wine "$work/plain.exe" >"$work/held.out" 2>/dev/null
held=$(folder_of held)
check "sweep: a folder the program's process keeps busy stays after the run" test -e "$held" -a -e "$held.lock"
sleep 4.5  # the lingering process lets go
run_wine "$work/plain.exe" >/dev/null 2>&1
check "sweep: the first run after that process ended removes it" \
  test ! -e "$held" -a ! -e "$held.stale" -a ! -e "$held.lock"

cp "$work/plain.exe" "$work/killed.exe"
REPORTER_SLEEP=4000 run_wine "$work/killed.exe" >"$work/killed.out" 2>/dev/null &
killed_pid=$!
for _ in $(seq 100); do grep -q '^folder ' "$work/killed.out" 2>/dev/null && break; sleep 0.1; done
env -u DISPLAY "${wine_env[@]}" "$loader" taskkill /F /IM killed.exe >/dev/null 2>&1
wait "$killed_pid"
killed=$(folder_of killed)
check "sweep: a run killed while its program runs leaves its folder" test -n "$killed" -a -e "$killed"
run_wine "$work/plain.exe" >/dev/null 2>&1
check "sweep: the folder stays while the killed run's program still runs" test -e "$killed" -a -e "$killed.lock"
sleep 4  # the killed run's program ends
SELFMOUNT_TEST_PACE_MS=100 run_wine "$work/paced.exe" >"$work/concurrent.out" 2>/dev/null &
concurrent_pid=$!
for _ in $(seq 100); do [ -n "$(ls -d "$temp_unix"/paced-*[0-9] 2>/dev/null)" ] && break; sleep 0.1; done
run_wine "$work/plain.exe" >/dev/null 2>&1
check "sweep: the next run of other media removes the killed run's folder" test ! -e "$killed" -a ! -e "$killed.lock"
check "sweep: a media running at the same time keeps its folder" test -n "$(ls -d "$temp_unix"/paced-*[0-9] 2>/dev/null)"
wait "$concurrent_pid"
concurrent_code=$?
check "sweep: and completes normally" eval 'test "$concurrent_code" -eq 0 && grep -q "^file data.bin 4000000 " "$work/concurrent.out"'
check "sweep: a folder without a lock is left alone" test -d "$temp_unix/foreign-1234"
check "sweep: nothing else is left in %TEMP%" test "$(temp_listing)" = "$foreign_before"
rmdir "$temp_unix/foreign-1234"

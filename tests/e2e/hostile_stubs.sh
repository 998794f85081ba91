#!/usr/bin/env bash
# Hostile launcher stubs, written by the hostile_stubs program, through
# `mkmedia configure`, `mkmedia pack --stub` and `mediatool info`: each is
# refused with its exit code and one clear message and writes no output, or,
# when it is taken, keeps every byte the rewrite does not own; every run stays
# within a bound of memory and time. A RUN_EXE that leaves the folder is
# refused on the command line too, and a failed allocation ends a tool with
# error 14 and exit code 3.
#
# usage: hostile_stubs.sh GENERATOR MKMEDIA MEDIATOOL [LZMAFILE]
#        hostile_stubs.sh GENERATOR MKMEDIA.EXE MEDIATOOL.EXE --wine LOADER
#   The second form runs the Windows builds under Wine (LOADER: wine or
#   /usr/lib/wine/wine64) in $WINEPREFIX, whose wineserver is running.
# Prints PASS/FAIL/SKIP lines and ends with "hostile stubs: N passed, M failed".
set -uo pipefail
generator=$1 mkmedia=$2 mediatool=$3
lzmafile="" loader=""
if [ "${4:-}" = --wine ]; then loader=$5; else lzmafile=${4:-}; fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Peak resident memory allowed to any one run, in KiB, and its time in seconds.
memory_bound=$((300 * 1024))
time_bound=60

passed=0 failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1${2:+: $2}"; failed=$((failed + 1)); }

if [ -n "$loader" ]; then
  where="under Wine"
  path_of() { printf 'Z:%s\n' "${1//\//\\}"; }
  run=(env -u DISPLAY WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$loader")
else
  where="natively"
  path_of() { printf '%s\n' "$1"; }
  run=()
fi

# measured NAME COMMAND...: runs the command with its peak memory and time
# taken; leaves its exit code in $code, its standard error in $work/err.txt.
measured() {
  local name=$1
  shift
  /usr/bin/time -f %M -o "$work/memory.txt" timeout "$time_bound" "$@" >"$work/out.txt" 2>"$work/err.txt"
  code=$?
  local memory
  memory=$(tail -n1 "$work/memory.txt")
  echo "     $name: exit $code, peak ${memory} KiB"
  if [ "$code" -eq 124 ]; then
    fail "$name: took more than $time_bound s"
  elif [ "${memory:-0}" -gt "$memory_bound" ] 2>/dev/null; then
    fail "$name: took $memory KiB, more than $memory_bound"
  else
    pass "$name: ends within $time_bound s and $memory_bound KiB"
  fi
}

# expect NAME EXIT MESSAGE: the last measured run ended with EXIT and, when
# that is not 0, one line on standard error holding MESSAGE.
expect() {
  local name=$1 want=$2 message=$3
  local text
  # AddressSanitizer, told to let an allocation fail, says so on a line of its own.
  text=$(tr -d '\r' <"$work/err.txt" | grep -v '^==[0-9]*==WARNING: AddressSanitizer failed to allocate')
  if [ "$code" -ne "$want" ]; then
    fail "$name: exit $code, not $want" "$text"
  elif [ "$want" -ne 0 ] && { [ "$(grep -c . <<<"$text")" -ne 1 ] || ! grep -qF -- "$message" <<<"$text"; }; then
    fail "$name: the message is not one line saying \"$message\"" "$text"
  else
    pass "$name: exit $want${message:+, \"$message\"}"
  fi
}

stubs=$work/stubs
mkdir -p "$stubs"
"$generator" "$stubs" || { echo "FAIL the generator did not write the stubs"; exit 1; }
mkdir -p "$work/tree"
printf 'x' >"$work/tree/setup.exe"
xorriso -as mkisofs -quiet -o "$work/disc.iso" "$work/tree" 2>/dev/null || { echo "FAIL xorriso"; exit 1; }
echo "hostile stubs, $where"

# configure, pack --stub and info on each stub: the exit codes each gives
# (- where a column does not apply), mkmedia's message and mediatool's.
# The RUN_EXE stubs carry a value only the contract's rule refuses (its
# table of values is the rule's own unit test), once as builds spell the
# resource and once in lower case.
cases=(
  "run-exe-three-dots|2|2|0|carries RUN_EXE|"
  "run-exe-lower-case|2|2|0|carries RUN_EXE|"
  "shared-type-names|2|2|2|share names or directories|share names or directories"
  "shared-names|2|2|2|share names or directories|share names or directories"
  "shared-directories|2|2|2|share names or directories|share names or directories"
  "top-of-address-space|2|2|1|media cannot be made of|cannot mount"
  "no-room-above|2|0|0|no room for another section|"
  "tree-after-data|0|0|0||"
  "tree-before-data|0|0|0||"
)
for row in "${cases[@]}"; do
  IFS='|' read -r stub configure pack info message info_message <<<"$row"
  input=$stubs/$stub.exe
  rm -f "$work/out.exe"
  measured "configure $stub" "${run[@]}" "$mkmedia" configure "$(path_of "$input")" -o "$(path_of "$work/out.exe")"
  expect "configure $stub" "$configure" "$message"
  if [ "$configure" -ne 0 ] && [ -e "$work/out.exe" ]; then fail "configure $stub: wrote an output"; fi
  if [ "$configure" -eq 0 ]; then
    # Every section of the stub is still there, header and bytes; the new
    # resources are in a section of their own.
    if /usr/bin/python3 "$here/pe_sections.py" kept "$input" "$work/out.exe" >"$work/kept.txt" 2>&1; then
      pass "configure $stub: keeps every section it does not own"
    else
      fail "configure $stub: keeps every section it does not own" "$(cat "$work/kept.txt")"
    fi
  fi
  rm -f "$work/media.exe"
  measured "pack --stub $stub" "${run[@]}" "$mkmedia" pack "$(path_of "$work/disc.iso")" -q --stub "$(path_of "$input")" \
    -o "$(path_of "$work/media.exe")"
  expect "pack --stub $stub" "$pack" "$message"
  if [ "$pack" -ne 0 ] && [ -e "$work/media.exe" ]; then fail "pack --stub $stub: wrote an output"; fi
  measured "info $stub" "${run[@]}" "$mediatool" info "$(path_of "$input")"
  expect "info $stub" "$info" "$info_message"
  if [ "$configure" -eq 0 ]; then
    # What configure wrote, pack takes: one check for both.
    measured "pack --stub (configured $stub)" "${run[@]}" "$mkmedia" pack "$(path_of "$work/disc.iso")" -q \
      --stub "$(path_of "$work/out.exe")" -o "$(path_of "$work/media.exe")"
    expect "pack --stub (configured $stub)" 0 ""
  fi
done

# A RUN_EXE given on the command line that only the contract's rule
# refuses, and version strings that would not fit their 16-bit lengths:
# refused, nothing written.
good=$stubs/tree-after-data.exe
value='a\...\x.exe'
rm -f "$work/out.exe"
measured "configure --option RUN_EXE=$value" "${run[@]}" "$mkmedia" configure "$(path_of "$good")" \
  -o "$(path_of "$work/out.exe")" --option "RUN_EXE=$value"
expect "configure --option RUN_EXE=$value" 2 "RUN_EXE needs a relative path inside the image"
[ -e "$work/out.exe" ] && fail "configure --option RUN_EXE=$value: wrote an output"
rm -f "$work/out.exe"
measured "configure a version resource with no room" "${run[@]}" "$mkmedia" configure \
  "$(path_of "$stubs/version-with-no-room.exe")" -o "$(path_of "$work/out.exe")" \
  --version-info "ProductName=$(head -c 2000 /dev/zero | tr '\0' p)"
expect "configure a version resource with no room" 2 "would not fit a version resource"
[ -e "$work/out.exe" ] && fail "configure a version resource with no room: wrote an output"

# Out of memory: error 14 and exit code 3, never an abort, and no temporary
# file left. Natively a limit on memory makes the allocation fail; under
# Wine the 32-bit build cannot hold a 2 GiB input at all.
out_of_memory() {  # out_of_memory NAME COMMAND...
  local name=$1
  shift
  measured "$name" "$@"
  expect "$name" 3 "error 14 (out of memory)"
  compgen -G "$work/.mkmedia-*" >/dev/null && fail "$name: left a temporary file"
}
if [ -z "$loader" ]; then
  truncate -s 1G "$work/big.txt"
  # Under AddressSanitizer a limit on the address space cannot be set:
  # its allocator is told to fail large allocations instead.
  if [[ "$(ldd "$mkmedia" 2>/dev/null)" == *libasan* ]]; then
    limited=(env ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=32:detect_leaks=0)
  else
    limited=(prlimit --as=$((40 << 20)))  # more than a tool needs to start, less than the 48 MiB stub
  fi
  out_of_memory "mkmedia out of memory" "${limited[@]}" "$mkmedia" configure "$good" -o "$work/out.exe" \
    --usertext "$work/big.txt"
  out_of_memory "mediatool out of memory" "${limited[@]}" "$mediatool" info "$stubs/large.exe"
  if [ -n "$lzmafile" ]; then
    out_of_memory "lzmafile out of memory" "${limited[@]}" "$lzmafile" "$work/big.txt" "$work/big.lzma"
  fi
elif [[ "$loader" != *wine64 ]]; then
  truncate -s $(((2 << 30) - 1)) "$work/big.txt"
  out_of_memory "mkmedia.exe out of memory" "${run[@]}" "$mkmedia" configure "$(path_of "$good")" \
    -o "$(path_of "$work/out.exe")" --usertext "$(path_of "$work/big.txt")"
  echo "SKIP mediatool.exe out of memory: no input makes it allocate more than the 32-bit address space holds"
else
  echo "SKIP out of memory under Wine: the 64-bit build holds a 2 GiB input"
fi

echo "hostile stubs: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

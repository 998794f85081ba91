#!/usr/bin/env bash
# The layer check on two tiny trees: one that keeps the rules and one that
# breaks them (a product module including a tools-side header, and an
# include without a folder that names no file beside it).
# usage: check_layers_test.sh CHECK_LAYERS
set -u
check=$1
here=$(cd "$(dirname "$0")" && pwd)
status=0
expect() {  # expect WHAT COMMAND...: the command must succeed
  local what=$1
  shift
  if "$@"; then echo "PASS $what"; else echo "FAIL $what"; status=1; fi
}

out=$("$check" --root "$here/good" 2>&1)
expect "a tree that keeps the rules passes" test $? -eq 0
bad=$("$check" --root "$here/bad" 2>&1)
expect "a tree that breaks them fails" test $? -eq 1
expect "the product including the tools side is named" grep -q \
  'product/launcher/run.cpp:2: #include "pe/layout.h": the product module launcher may not include the tools-side toolkit/pe' \
  <<<"$bad"
expect "a bare include that leaves its folder is named" grep -q \
  'product/os/file.cpp:2: #include "text.h" names no file beside it' <<<"$bad"
[ "$status" -eq 0 ] || printf '%s\n%s\n' "$out" "$bad"
exit "$status"

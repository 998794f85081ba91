#!/usr/bin/env bash
# Every option a tool's --help names (of every command) appears in its manual
# page, so that the page cannot fall behind the program.
#   usage: man_pages.sh MKMEDIA MEDIATOOL DOCS
set -uo pipefail
mkmedia=$1 mediatool=$2 docs=$3
failed=0

# The options in a help text: -x or --name, not a hyphen inside a word or number.
options_in() { grep -oE '(^|[^A-Za-z0-9-])--?[a-z][a-z0-9-]*' | grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u; }
# The page as its text reads: roff's \- is a hyphen-minus, font changes vanish.
page_text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$1"; }

check() {  # check PAGE HELP-COMMAND...
  local page=$1 option missing=()
  shift
  local text what
  text=$(page_text "$page")
  what="$(basename "$1") ${*:2}"
  for option in $("$@" | options_in); do
    grep -qE -- "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|$)" <<<"$text" || missing+=("$option")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "PASS $(basename "$page"): every option of '$what' is described"
  else
    echo "FAIL $(basename "$page"): '$what' names ${missing[*]}, the page does not"
    failed=1
  fi
}

check "$docs/mkmedia.1.in" "$mkmedia" --help
check "$docs/mkmedia.1.in" "$mkmedia" image --help
check "$docs/mkmedia.1.in" "$mkmedia" configure --help
check "$docs/mediatool.1.in" "$mediatool" --help
exit $failed

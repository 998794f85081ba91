#!/usr/bin/env bash
# The release packages as a user gets them: lintian on the Debian package;
# the package unpacked into a scratch root, its manual pages rendered, its
# mkmedia making media with the stub it carries (`pack FOLDER -o media.exe
# --launcher`) that runs under Wine and passes its arguments and exit code;
# the Windows zip unpacked, its mkmedia.exe and mediatool.exe doing the same
# job under Wine from that folder alone; and one version everywhere.
#
# usage: package_check.sh DEB ZIP REPORTER BUILD_MKMEDIA LOADER
#   REPORTER       reporter.exe of the 32-bit build: the program the media runs
#   BUILD_MKMEDIA  a Linux build tree's mkmedia, configured with the stub it installs
#   LOADER         wine, or empty where this kernel refuses 32-bit processes
#                  (then the runs under Wine are skipped and say so)
# WINEPREFIX must name a booted prefix with a running wineserver.
# Prints PASS/FAIL/SKIP lines and ends with "package: N passed, M failed".
set -uo pipefail
deb=$(realpath "$1")
zip=$(realpath "$2")
reporter=$(realpath "$3")
build_mkmedia=$(realpath "$4")
loader=$5
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$root/build/package-check
rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C.UTF-8

source "$root/tests/support/checks.sh"

source "$root/scripts/wine-env"
run_wine() { env -u DISPLAY "$loader" "$@"; }

# The tree every media carries: the reporter as the program to run.
tree=$work/tree
mkdir -p "$tree/docs"
cp "$reporter" "$tree/autorun.exe"
echo "read me" >"$tree/docs/readme.txt"

# run_media NAME MEDIA [DIR]: runs the media (from DIR) with two arguments and
# an exit code to pass back; checks both.
run_media() {
  local name=$1 media=$2 dir=${3:-.}
  if [ -z "$loader" ]; then
    echo "SKIP $name: this kernel refuses 32-bit processes"
    return
  fi
  local out=$work/$name.out code=0
  (cd "$dir" && REPORTER_EXIT=23 run_wine "$media" "two words" 'C:\end\' </dev/null >"$out" 2>&1) || code=$?
  tr -d '\r' <"$out" >"$out.txt"
  # "two words" and C:\end\ in hex: what the program saw, byte for byte.
  if [ "$code" -eq 23 ] && grep -qx 'arg 1 74776f20776f726473' "$out.txt" && grep -qx 'arg 2 433a5c656e645c' "$out.txt" &&
    grep -q '^file docs/readme.txt ' "$out.txt"; then
    pass "$name: the program ran with its arguments and passed back exit code 23"
  else
    fail "$name" "exit code $code, output: $(head -c 600 "$out.txt")"
  fi
}

# --- The Debian package ---------------------------------------------------------

version=$(dpkg-deb -f "$deb" Version)
echo "package: version $version; $(basename "$deb"), $(basename "$zip")"
lintian --fail-on error --display-info "$deb" >"$work/lintian.txt" 2>&1
code=$?
grep -v 'running with root privileges' "$work/lintian.txt" | sed 's/^/  lintian: /'
if [ "$code" -eq 0 ] && ! grep -q '^E:' "$work/lintian.txt"; then
  pass "lintian: no errors"
else
  fail "lintian" "exit code $code"
fi

scratch=$work/root
dpkg-deb -x "$deb" "$scratch"
missing=()
for f in usr/bin/mkmedia usr/bin/mediatool usr/bin/lzmafile usr/share/selfmount/launcher.exe \
  usr/share/man/man1/mkmedia.1.gz usr/share/man/man1/mediatool.1.gz usr/share/doc/selfmount/copyright \
  usr/share/doc/selfmount/changelog.gz usr/share/doc/selfmount/usertext-deu.txt; do
  [ -f "$scratch/$f" ] || missing+=("$f")
done
if [ ${#missing[@]} -eq 0 ]; then pass "deb: the installed layout"; else fail "deb: layout" "missing ${missing[*]}"; fi
missing=()
for text in "MIT License" "License: Zlib" "LZMA SDK is placed in the public domain" "mingw-w64-crt" \
  "mingw-w64-libraries/winpthreads" "GCC RUNTIME LIBRARY EXCEPTION"; do
  grep -qF "$text" "$scratch/usr/share/doc/selfmount/copyright" || missing+=("$text")
done
if [ ${#missing[@]} -eq 0 ]; then pass "deb: copyright names every licence"; else fail "deb: copyright" "lacks ${missing[*]}"; fi
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libc6*zlib1g*) pass "deb: Depends computed: $depends" ;;
  *) fail "deb: Depends" "$depends" ;;
esac

for page in mkmedia mediatool; do
  rendered=$(MANWIDTH=80 man -l "$scratch/usr/share/man/man1/$page.1.gz" 2>"$work/man-$page.err")
  if grep -q "^NAME" <<<"$rendered" && grep -q "$page - " <<<"$rendered" && grep -q "selfmount $version" <<<"$rendered" &&
    [ ! -s "$work/man-$page.err" ]; then
    pass "man -l $page.1.gz renders ($(wc -l <<<"$rendered") lines)"
  else
    fail "man -l $page.1.gz" "$(head -c 300 "$work/man-$page.err")"
  fi
done

# --- One version ------------------------------------------------------------------

versions=$(
  "$scratch/usr/bin/mkmedia" --version
  "$scratch/usr/bin/mediatool" --version
  /usr/bin/python3 "$here/pe_versions.py" "$scratch/usr/share/selfmount/launcher.exe"
)
expected="mkmedia $version
mediatool $version
string FileVersion $version
string ProductVersion $version
fixed file $version
fixed product $version
manifest $version"
if [ "$versions" = "$expected" ] && [ "$(basename "$zip")" = "selfmount-$version-win32.zip" ]; then
  pass "one version $version: package names, --version of both tools, the launcher's version resource and manifest"
else
  fail "one version" "$(diff <(echo "$expected") <(echo "$versions") | tr '\n' ' ')"
fi

# --- Media from the installed tools ------------------------------------------------

mkmedia=$scratch/usr/bin/mkmedia
if "$mkmedia" pack "$tree" -o "$work/deb-media.exe" --launcher --quiet &&
  "$scratch/usr/bin/mediatool" verify "$work/deb-media.exe" >/dev/null; then
  pass "deb: mkmedia pack FOLDER -o media.exe --launcher, and mediatool verify"
else
  fail "deb: mkmedia pack --launcher"
fi
run_media deb-media "$work/deb-media.exe"

# Without its stub mkmedia says where it looked.
mkdir -p "$work/lonely/bin"
cp "$mkmedia" "$work/lonely/bin/"
code=0
"$work/lonely/bin/mkmedia" pack "$tree" -o "$work/none.exe" --launcher --quiet 2>"$work/lonely.err" || code=$?
if [ "$code" -eq 2 ] && grep -qF "$work/lonely/share/selfmount/launcher.exe" "$work/lonely.err" && [ ! -e "$work/none.exe" ]; then
  pass "no stub installed: exit code 2, naming $(cat "$work/lonely.err")"
else
  fail "no stub installed" "exit code $code: $(cat "$work/lonely.err")"
fi

# A build tree's mkmedia takes the stub that build installs.
check "build tree: mkmedia --launcher takes the stub the build was configured with" \
  "$build_mkmedia" pack "$tree" -o "$work/build-media.exe" --launcher --quiet

# --- The Windows zip ----------------------------------------------------------------

unzip -q "$zip" -d "$work/zip"
zip_dir=$work/zip/selfmount-$version-win32
listing=$(cd "$zip_dir" 2>/dev/null && ls | LC_ALL=C sort | tr '\n' ' ')
expected="LICENSE.txt README.md THIRD-PARTY-NOTICES.txt launcher.exe mediatool.exe mkmedia.exe usertext-deu.txt "
if [ "$listing" = "$expected" ]; then pass "zip: $listing"; else fail "zip contents" "$listing"; fi
cp -r "$tree" "$zip_dir/layout"
if [ -z "$loader" ]; then
  echo "SKIP zip: this kernel refuses 32-bit processes"
else
  out=$( (cd "$zip_dir" && run_wine ./mkmedia.exe --version && run_wine ./mediatool.exe --version) 2>&1 | tr -d '\r')
  [ "$out" = "mkmedia $version
mediatool $version" ] && pass "zip: --version of both tools under Wine" || fail "zip: --version" "$out"
  (cd "$zip_dir" && run_wine ./mkmedia.exe pack layout -o media.exe --launcher --quiet </dev/null >"$work/zip-pack.out" 2>&1)
  check "zip: mkmedia.exe pack FOLDER -o media.exe --launcher under Wine" [ -s "$zip_dir/media.exe" ]
  (cd "$zip_dir" && run_wine ./mediatool.exe verify media.exe </dev/null >"$work/zip-verify.out" 2>&1)
  code=$?
  if [ "$code" -eq 0 ]; then pass "zip: mediatool.exe verify media.exe"; else fail "zip: verify" "exit code $code"; fi
  run_media zip-media media.exe "$zip_dir"
fi

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

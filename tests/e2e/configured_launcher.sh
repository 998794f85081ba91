# The prebuilt launcher.exe configured by mkmedia, without a compiler: its
# options, user text, icon and version. Sourced at the end of launcher_e2e.sh,
# whose helpers, tree, signing and Xvfb display it uses; it runs the same
# checks as the builds that carry these settings compiled in.

probe=$win/tests/e2e/version_probe.exe
cfg_settings=(--option RUN_EXE=setup.exe --option VERIFY_MEDIA=1 --option use_stderr=true)
cfg_tree=$work/cfg-tree
mkdir -p "$cfg_tree"
cp "$reporter" "$cfg_tree/setup.exe"
cp "$tree/a/b/c/random.bin" "$cfg_tree/"
/usr/bin/python3 - "$work/cfg.ico" <<'PY'
import struct, sys
images = []
for s in (16, 32):
    header = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, 0, 0, 0, 0, 0)
    images.append((s, header + bytes((i * 7 + s) % 251 for i in range(s * s * 4)) + b"\0" * (4 * s)))
data, offset = struct.pack("<HHH", 0, 1, len(images)), 6 + 16 * len(images)
for s, image in images:
    data += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
open(sys.argv[1], "wb").write(data + b"".join(image for _, image in images))
PY

# Configured in a step of its own, then packed; and in one step by pack.
"$mkmedia" configure "$launcher" -o "$work/cfg-stub.exe" "${cfg_settings[@]}" --icon "$work/cfg.ico" \
  --version-info ProductName="Configured Installer" --version-info CompanyName="Example Ltd" \
  --version-info FileVersion=2.5.0.7 --version-info ProductVersion="2.5 beta"
check "configure: the prebuilt launcher is configured" test -s "$work/cfg-stub.exe"
make_media cfg "$work/cfg-stub.exe" "$cfg_tree"
make_media cfg-onestep "$launcher" "$cfg_tree" "${cfg_settings[@]}"
for media in cfg cfg-onestep; do
  run_wine "$work/$media.exe" x >"$work/$media.txt" 2>"$work/$media.err"
  code=$?
  check "configure ($media): RUN_EXE runs setup.exe" \
    grep -qE "^program .*\\\\$media-[0-9]+\\\\setup\\.exe\$" "$work/$media.txt"
  check "configure ($media): verified media runs, exit code 0, no diagnostics" \
    test "$code" -eq 0 -a ! -s "$work/$media.err"
done

damaged_media "$work/cfg-stub.exe" "$cfg_tree" "$work/cfg-damaged.exe"
expect_failure "configure: damaged block, verified" "$work/cfg-damaged.exe" \
  $'error 11 while verifying media\nerror 11 mounting media, assuming corrupt/incomplete'

# Windows' own view of the icon and version.
run_wine "$probe" "$(winepath_of "$work/cfg.exe")" 2>/dev/null | tr -d '\r' >"$work/cfg-probe.txt"
check "configure: ExtractIconExW counts one icon, of 32x32" \
  test "$(grep '^icon' "$work/cfg-probe.txt")" = "$(printf 'icons 1\nicon 32x32')"
for line in "version ProductName=Configured Installer" "version CompanyName=Example Ltd" \
  "version FileVersion=2.5.0.7" "version ProductVersion=2.5 beta" "fixed 2.5.0.7 2.5.0.0"; do
  check "configure: GetFileVersionInfoW reports \"$line\"" grep -qxF "$line" "$work/cfg-probe.txt"
done

# The Windows mkmedia writes the same bytes as the host one.
if [ -x "$win/tools/mkmedia/mkmedia.exe" ]; then
  run_wine "$win/tools/mkmedia/mkmedia.exe" configure "$(winepath_of "$launcher")" \
    -o "$(winepath_of "$work/cfg-stub-windows.exe")" "${cfg_settings[@]}" --icon "$(winepath_of "$work/cfg.ico")" \
    --version-info ProductName="Configured Installer" --version-info CompanyName="Example Ltd" \
    --version-info FileVersion=2.5.0.7 --version-info ProductVersion="2.5 beta" >/dev/null 2>&1
  check "configure: mkmedia.exe under Wine writes the bytes the host mkmedia writes" \
    cmp -s "$work/cfg-stub.exe" "$work/cfg-stub-windows.exe"
fi

# Configured with nothing: runs as the original does.
"$mkmedia" configure "$launcher" -o "$work/cfg-nothing-stub.exe"
make_media cfg-nothing "$work/cfg-nothing-stub.exe" "$tree"
run_wine "$work/cfg-nothing.exe" a b >"$work/cfg-nothing.txt" 2>"$work/cfg-nothing.err"
code=$?
grep -E '^(dir|file) ' "$work/cfg-nothing.txt" | LC_ALL=C sort >"$work/cfg-nothing-manifest.txt"
check "configure with nothing: autorun.exe runs on the whole tree, exit 0, no diagnostics" \
  test "$code" -eq 0 -a ! -s "$work/cfg-nothing.err" -a "$(grep -c '^program .*\\autorun\.exe$' "$work/cfg-nothing.txt")" -eq 1
check "configure with nothing: the child sees the image's tree" \
  diff -q "$work/expected-manifest.txt" "$work/cfg-nothing-manifest.txt"

# The example translation added to the prebuilt launcher.
"$mkmedia" configure "$launcher" -o "$work/cfg-german-stub.exe" --option USE_STDERR=1 \
  --usertext "$root/examples/usertext-deu.txt"
make_media cfg-german "$work/cfg-german-stub.exe" "$tree"
damage_byte "$work/cfg-german.exe" $(($(trailer_of "$work/cfg-german.exe") - 8))
language=$(env -u DISPLAY "${wine_env[@]}" "$loader" reg query 'HKCU\Control Panel\International' /v sLanguage \
  2>/dev/null | sed -n 's/^ *sLanguage *REG_SZ *//p' | tr -d '\r')
set_language DEU
box_run cfg-german-box '.' "$work/cfg-german.exe"
check "configure: user text gives the German caption for sLanguage DEU" \
  test "$box_caption" = "Medium beschädigt oder unvollständig"
check "configure: and the German box text" grep -q '^Die Datei \\"Z:.*cfg-german\.exe\\" ist unvollst' <<<"$box_text"
set_language ENU
box_run cfg-english-box '.' "$work/cfg-german.exe"
check "configure: English for sLanguage ENU" test "$box_caption" = "Media Corrupt or Incomplete"
set_language "${language:-ENU}"

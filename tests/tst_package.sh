#!/usr/bin/env bash
# The Debian package cpack makes from a build folder, unpacked as dpkg would install it and checked the
# way a user's system and Debian's tools will look at it.
# usage: tst_package.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  exit 1
fi
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAIL: cpack made ${#debs[@]} packages: ${debs[*]}"; exit 1; }
deb="${debs[0]}"
root="$scratch/root"
dpkg -x "$deb" "$root"

for file in usr/bin/sonabrik usr/bin/sonabrik-mcu-sim; do
  [ -x "$root/$file" ] || fail "$file missing or not executable"
done
for file in \
  usr/share/applications/sonabrik.desktop \
  usr/share/metainfo/org.sonabrik.Sonabrik.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/sonabrik.svg \
  usr/share/man/man1/sonabrik.1.gz \
  usr/share/man/man1/sonabrik-mcu-sim.1.gz \
  usr/share/doc/sonabrik/copyright \
  usr/share/doc/sonabrik/changelog.gz; do
  [ -s "$root/$file" ] || fail "$file missing or empty"
done
for size in 48 128; do
  png="usr/share/icons/hicolor/${size}x${size}/apps/sonabrik.png"
  file -b "$root/$png" | grep -q "^PNG image data, $size x $size," || fail "$png is not a $size px PNG"
done

desktop="$root/usr/share/applications/sonabrik.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
# What the desktop entry starts and shows must come with the package.
exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry runs \"$exec_name\", which the package lacks"
icon_name="$(sed -n 's/^Icon=//p' "$desktop")"
[ -s "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] ||
  fail "the desktop entry shows icon \"$icon_name\", which the package lacks"
# The program as installed comes up and stays up until the timeout stops it (status 124).
status=0
timeout 3 "$root/usr/bin/$exec_name" >"$scratch/program.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$scratch/program.log"; fail "$exec_name as installed ended ($status) at once"; }

# Without the net, so the screenshots need not be published yet for this to pass.
appstreamcli validate --no-net "$root/usr/share/metainfo/org.sonabrik.Sonabrik.metainfo.xml" ||
  fail "appstreamcli validate"

# Every library a program links directly must come from a package the package depends on.
depends="$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/ //g')"
for program in "$root"/usr/bin/*; do
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # "name => path" for a library; the dynamic loader appears by its path alone.
    path="$(ldd "$program" | awk -v so="$soname" '$1 == so { print $3 } $1 ~ "/" so "$" { print $1 }')"
    owner="$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null || true)"
    owner="${owner%%:*}"
    if [ -z "$owner" ]; then
      fail "$(basename "$program") links $soname, which no installed package holds"
    elif ! grep -qxF "$owner" <<<"$depends"; then
      fail "$(basename "$program") links $soname from $owner, which Depends lacks"
    fi
  done
done

# The simulator as installed runs, and its man page has every option its --help lists.
help="$("$root/usr/bin/sonabrik-mcu-sim" --help)" || fail "sonabrik-mcu-sim --help"
manual="$(zcat "$root/usr/share/man/man1/sonabrik-mcu-sim.1.gz")"
for option in $(grep -o -- '--[a-z]*' <<<"$help" | sort -u); do
  grep -qE -- "\\\\-\\\\-${option#--}([^a-z]|$)" <<<"$manual" || fail "the man page of sonabrik-mcu-sim lacks $option"
done

lintian --fail-on error "$deb" || fail "lintian reports errors"

[ "$failures" -eq 0 ] && echo "PASS: $(basename "$deb")"
exit $((failures > 0))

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

for file in usr/bin/sonabrik usr/bin/sonabrik-mcu-sim usr/bin/sonabrik-board-sim; do
  [ -x "$root/$file" ] || fail "$file missing or not executable"
done
for file in \
  usr/share/applications/sonabrik.desktop \
  usr/share/metainfo/org.sonabrik.Sonabrik.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/sonabrik.svg \
  usr/share/man/man1/sonabrik.1.gz \
  usr/share/man/man1/sonabrik-mcu-sim.1.gz \
  usr/share/man/man1/sonabrik-board-sim.1.gz \
  usr/share/doc/sonabrik/copyright \
  usr/share/doc/sonabrik/changelog.gz; do
  [ -s "$root/$file" ] || fail "$file missing or empty"
done
for size in 48 128; do
  png="usr/share/icons/hicolor/${size}x${size}/apps/sonabrik.png"
  file -b "$root/$png" | grep -q "^PNG image data, $size x $size," || fail "$png is not a $size px PNG"
done

# The board's firmware, ready to flash and to simulate, with the avrdude line that flashes it from there.
firmware="usr/share/sonabrik/firmware"
head -c 1 "$root/$firmware/sonabrik-board.hex" | grep -q '^:$' || fail "$firmware/sonabrik-board.hex is no Intel hex file"
file -b "$root/$firmware/sonabrik-board.elf" | grep -q "^ELF 32-bit LSB executable, Atmel AVR" ||
  fail "$firmware/sonabrik-board.elf is no AVR program"
flash="flash:w:/$firmware/sonabrik-board.hex:i"
# grep reads to the end: one that quit at the match would leave sed a broken pipe, which pipefail counts.
zcat "$root/usr/share/man/man1/sonabrik.1.gz" | sed 's/\\-/-/g' | grep -F -- "$flash" >/dev/null ||
  fail "the man page of sonabrik does not flash $firmware/sonabrik-board.hex"

desktop="$root/usr/share/applications/sonabrik.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
# What the desktop entry starts and shows must come with the package.
exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry runs \"$exec_name\", which the package lacks"
icon_name="$(sed -n 's/^Icon=//p' "$desktop")"
[ -s "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] ||
  fail "the desktop entry shows icon \"$icon_name\", which the package lacks"
# Files handed over by a file manager come as arguments, and the entry says which it opens.
grep -qx 'Exec=[^ ]* %F' "$desktop" || fail "the desktop entry takes no files (%F)"
for type in audio/x-wav audio/x-aiff audio/flac audio/x-vorbis+ogg audio/x-opus+ogg audio/mpeg; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not open $type"
done
# On a terminal without a display, as installed: --help and --version answer and end; making the
# application there would abort instead.
for option in --help --version; do
  status=0
  said="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/$exec_name" "$option" 2>&1)" ||
    status=$?
  [ "$status" -eq 0 ] || { echo "$said"; fail "$exec_name $option without a display ended with $status"; }
done
grep -q "^Usage: $exec_name \[options\] \[files...\]$" <<<"$(env -u DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/$exec_name" --help)" ||
  fail "$exec_name --help gives no usage"
version="$(dpkg-deb -f "$deb" Version)"
[ "$(env -u DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/bin/$exec_name" --version)" = "Sonabrik $version" ] ||
  fail "$exec_name --version does not say Sonabrik $version"
# The program as installed comes up and stays up until the timeout stops it (status 124); Qt's own options
# and a file that is not audio are no reason to end.
status=0
timeout 3 "$root/usr/bin/$exec_name" -platform offscreen -style fusion "$desktop" >"$scratch/program.log" 2>&1 ||
  status=$?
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

# The simulators as installed run, and each one's man page has every option its --help lists.
for sim in sonabrik-mcu-sim sonabrik-board-sim; do
  help="$("$root/usr/bin/$sim" --help)" || fail "$sim --help"
  manual="$(zcat "$root/usr/share/man/man1/$sim.1.gz")"
  for option in $(grep -o -- '--[a-z0-9-]*[a-z0-9]' <<<"$help" | sort -u); do
    grep -qE -- "$(sed 's/-/\\\\-/g' <<<"$option")([^a-z0-9]|$)" <<<"$manual" || fail "the man page of $sim lacks $option"
  done
done

# The board-sim as installed runs the installed firmware unless told otherwise: it says so, and asked
# "D" over its line, the firmware names the simulated ISD17240 (3072 + 0x98).
board_sim="$root/usr/bin/sonabrik-board-sim"
grep -qF -- "(default $root/$firmware/sonabrik-board.elf)" <<<"$("$board_sim" --help)" ||
  fail "sonabrik-board-sim does not run the installed firmware by default"
link="$scratch/ttyBOARD0"
"$board_sim" --link "$link" --log "$scratch/board-sim.log" >"$scratch/board-sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$scratch/board-sim.out" ] && break; sleep 0.1; done
answer=""
if [ -e "$link" ]; then
  exec 3<>"$link"
  stty -F "$link" raw -echo 9600
  printf D >&3
  answer="$(timeout 10 head -c 4 <&3 || true)"
  exec 3>&-
fi
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" || true
[ "$answer" = 3224 ] || { cat "$scratch/board-sim.log"; fail "sonabrik-board-sim answered \"$answer\" to D, not 3224"; }
grep -qF "$root/$firmware/sonabrik-board.elf" "$scratch/board-sim.log" ||
  fail "sonabrik-board-sim did not run the installed firmware"

lintian --fail-on error "$deb" || fail "lintian reports errors"

[ "$failures" -eq 0 ] && echo "PASS: $(basename "$deb")"
exit $((failures > 0))

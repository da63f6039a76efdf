#!/usr/bin/env bash
# desktop_entry_test.sh <cmake> <build folder> <desktop-file-validate> <prefix>: installs the build
# into <prefix> and checks the desktop entry, its program and its icon there.
set -eu
cmake=$1 build=$2 validate=$3 prefix=$4
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" > /dev/null
entry="$prefix/share/applications/lumetta.desktop"
"$validate" "$entry"
program=$(sed -n 's/^Exec=//p' "$entry")
[ "$program" = "$prefix/Lumetta/Contents/bin/lumetta" ] || { echo "Exec is $program"; exit 1; }
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
[ "$(sed -n 's/^Icon=//p' "$entry")" = lumetta ] || { echo "Icon is not lumetta"; exit 1; }
[ -s "$prefix/share/icons/hicolor/256x256/apps/lumetta.png" ] || { echo "no icon"; exit 1; }
echo "desktop entry, program and icon installed under $prefix"

#!/usr/bin/env bash
# desktop_entry_test.sh <cmake> <build folder> <desktop-file-validate> <prefix>: installs the build
# into <prefix> and checks the desktop entry, its program and its icon there.
set -eu
cmake=$1 build=$2 validate=$3 prefix=$4
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" > /dev/null
entry="$prefix/share/applications/lumetta.desktop"
"$validate" "$entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
program=${exec_line% %F}
# The files a file manager opens with the program are handed to it.
[ "$exec_line" = "$prefix/Lumetta/Contents/bin/lumetta %F" ] || { echo "Exec is $exec_line"; exit 1; }
for type in image/jpeg image/png image/tiff; do
  sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | grep -qx "$type" || { echo "MimeType lacks $type"; exit 1; }
done
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
[ "$(sed -n 's/^Icon=//p' "$entry")" = lumetta ] || { echo "Icon is not lumetta"; exit 1; }
[ -s "$prefix/share/icons/hicolor/256x256/apps/lumetta.png" ] || { echo "no icon"; exit 1; }
echo "desktop entry, program and icon installed under $prefix"

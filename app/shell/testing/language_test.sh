#!/usr/bin/env bash
# With LANG=de_DE.UTF-8 and a "de" language beside the shipped "en", the menus are German
# (screenshot of the menu bar against refs/menu_bar_de.png).
#   language_test.sh <application folder> <screen_shot> <refs folder> <de fixture> <work folder>
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
app=$(realpath "$1") shot=$(realpath "$2") refs=$(realpath "$3") fixture=$(realpath "$4") work=$5
fresh_home
# An application folder of our own: the build's, with the fixture language added.
copy="$work/Lumetta/Contents"
mkdir -p "$copy/bin"
cp "$app/Contents/bin/lumetta" "$copy/bin/"
ln -s "$app/Contents/Frameworks" "$copy/Frameworks"
ln -s "$app/Contents/dylib" "$copy/dylib"
cp -rs "$app/Contents/Resources" "$copy/Resources"
mkdir -p "$copy/Resources/UI/Language/de"
cp "$fixture"/*.xml "$copy/Resources/UI/Language/de/"
export LANG=de_DE.UTF-8 LANGUAGE= LC_ALL= LC_MESSAGES=

xdotool mousemove 640 450
"$copy/bin/lumetta" > "$work/run.log" 2>&1 &
pid=$!
check "main window and the alert" wait_windows "Lumetta+" 2
xdotool key Return
check "the alert closes" wait_windows "Lumetta+" 1
sleep 0.5
check "German menu titles" compare menu_bar_de 70 121 400 28
xdotool key ctrl+q
wait_exit $pid || kill $pid
exit $fail

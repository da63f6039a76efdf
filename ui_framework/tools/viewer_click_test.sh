#!/bin/sh
# Under its own X server: a click and a wheel step sent with xdotool on "Btn_Export" of the main
# window reach it, down before up; the button keeps its touches, the wheel goes on to its named
# ancestors.
# usage: viewer_click_test.sh VIEWER RESOURCE_ROOT OUT_DIR
set -u
viewer=$1 root=$2 out=$3/viewer_click.txt
: > "$out"
. "$(dirname "$0")/viewer_wait.sh"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$viewer" --log --root "$root" --res UI/Skin/Default/Skin-Resource.xml \
  --res UI/Language/en/String-Resource.xml UI/LE_MainFrame.xml > "$out" 2>/dev/null &
pid=$!
wait_for ready 1
viewer_window
# Btn_Export lies at 1016..1120 x 625..655 in the reference picture.
xdotool mousemove --sync --window "$wid" 1068 640 click 1 click 4
wait_for MouseWheel 3
kill $pid 2>/dev/null
wait $pid 2>/dev/null
want="ready
TouchDown Btn_Export
TouchUp Btn_Export
MouseWheel Btn_Export
MouseWheel Pan_BinSide
MouseWheel Pan_MainFrame"
if [ "$(cat "$out")" != "$want" ]; then
  echo "events differ:"; cat "$out"; exit 1
fi
echo ok

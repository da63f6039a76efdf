#!/bin/sh
# Under its own X server: xdotool clicks the skinned check box "Chk_Faces" twice; the program
# prints Checked, Clicked, Unchecked, Clicked, and the frame after each click matches the
# checked and then the unchecked reference within 2 per channel.
# usage: check_box_click_test.sh PROGRAM RESOURCE_ROOT REF_DIR OUT_DIR
set -u
prog=$1 root=$2 refs=$3 outdir=$4 out=$4/check_box_clicks.txt
: > "$out"
. "$(dirname "$0")/viewer_wait.sh"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --shots "$outdir/check_box" \
  --refs "$refs/LE_SkinControls_checked.png,$refs/LE_SkinControls_unchecked.png" --shot-tolerance 2 \
  --root "$root" --res UI/Skin/Default/Skin-Resource.xml --size 360x200 UI/LE_SkinControls.xml > "$out" 2>/dev/null &
pid=$!
wait_for ready 1
viewer_window
# Chk_Faces lies at 16..176 x 64..88 in the references; its box at 16..32.
xdotool mousemove --sync --window "$wid" 60 76 click 1
wait_for "^shot 1" 1
xdotool click 1
wait_for "^shot 2" 1
wait_exit $pid
kill $pid 2>/dev/null
wait $pid
rc=$?
events=$(grep -v '^shot' "$out")
want="ready
Checked Chk_Faces
Clicked Chk_Faces
Unchecked Chk_Faces
Clicked Chk_Faces"
if [ "$events" != "$want" ]; then
  echo "events differ:"; cat "$out"; exit 1
fi
if [ "$(grep -c '^shot [12] matches' "$out")" -ne 2 ] || [ $rc -ne 0 ]; then
  echo "screenshots differ (result $rc):"; cat "$out"; exit 1
fi
cat "$out"
echo ok

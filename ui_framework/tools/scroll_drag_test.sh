#!/bin/sh
# Under its own X server: xdotool drags the slider "Sld_Test"'s knob (value 20 at x 56..70, 2 px
# a unit) right by 40 and 60 px and back by 50: the logged "Scroll" values follow the pointer (40,
# 70, 45, then a type-5 45) and the frames at the three values match the references within 2 per
# channel. Two clicks on the track off its 4-px line, 5 px above it right of the knob and 5 px
# below it on the left, bring the knob's centre to the pointer (63.5, then 38.5). Then two wheel
# notches over the 200-row scroll panel "Scr_List" move it and its bar to the same position.
# usage: scroll_drag_test.sh PROGRAM RESOURCE_ROOT REF_DIR OUT_DIR
set -u
prog=$1 root=$2 refs=$3 outdir=$4 out=$4/scroll_drag.txt
: > "$out"
. "$(dirname "$0")/viewer_wait.sh"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --shots "$outdir/slider" \
  --refs "$refs/LE_ScrollControls_40.png,$refs/LE_ScrollControls_70.png,$refs/LE_ScrollControls_45.png" \
  --shot-tolerance 2 --root "$root" --res UI/Skin/Default/Skin-Resource.xml --size 248x244 UI/LE_ScrollControls.xml \
  > "$out" 2>/dev/null &
pid=$!
wait_for ready 1
viewer_window
# The knob's centre at (63, 24): press, then three moves, one shot after each.
xdotool mousemove --sync --window "$wid" 63 24 mousedown 1
xdotool mousemove --window "$wid" 103 24
wait_for "^shot 1" 1
xdotool mousemove --window "$wid" 163 24
wait_for "^shot 2" 1
xdotool mousemove --window "$wid" 113 24
wait_for "^shot 3" 1
xdotool mouseup 1
wait_for "^Scroll 5" 1
xdotool mousemove --sync --window "$wid" 150 19 click 1
wait_for "^Scroll 5" 2
xdotool mousemove --sync --window "$wid" 100 29 click 1
wait_for "^Scroll 5" 3
# The list lies at 16..232 x 68..228; two notches towards the end.
xdotool mousemove --sync --window "$wid" 100 150 click 5
sleep 0.2
xdotool click 5
wait_exit $pid
kill $pid 2>/dev/null
wait $pid
rc=$?
list=$(grep '^List' "$out" | tail -1)
grep -v '^List' "$out"
echo "last: $list"
set -- $list
if [ $# -ne 3 ] || [ "$2" = 0 ] || [ "$2" != "$3" ]; then
  echo "the wheel did not move the list and its bar together: $list"; exit 1
fi
scrolls=$(grep '^Scroll' "$out")
want="Scroll 4 40
Scroll 4 70
Scroll 4 45
Scroll 5 45
Scroll 4 63.5
Scroll 5 63.5
Scroll 4 38.5
Scroll 5 38.5"
if [ "$scrolls" != "$want" ]; then
  echo "scroll values differ"; exit 1
fi
if [ "$(grep -c '^shot [123] value .* matches' "$out")" -ne 3 ] || [ $rc -ne 0 ]; then
  echo "screenshots differ (result $rc)"; exit 1
fi
echo ok

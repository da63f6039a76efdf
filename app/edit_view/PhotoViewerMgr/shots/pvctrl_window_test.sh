#!/bin/sh
# Under its own X server, with the 24-megapixel photo at 100 %: three xdotool clicks on the
# zoom-in button within 80 ms make one animation that ends at 1.75 about 0.8 s later, and a
# click on the compare box puts the before and after side by side (display mode 2).
# usage: pvctrl_window_test.sh PROGRAM REPO_ROOT PHOTO OUT_DIR
set -u
prog=$1 root=$2 photo=$3 out=$4/pvctrl_window.txt
: > "$out"
. "$root/ui_framework/tools/viewer_wait.sh"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --photo "$photo" --ui "$root/resources/UI" \
  --root "$root" --size 800x636 --res resources/UI/Skin/Default/Skin-Resource.xml \
  app/edit_view/PhotoViewerMgr/shots/testdata/PVHost.xml > "$out" 2>/dev/null &
pid=$!
wait_for "^place Btn_ZoomIn" 1
wait_for "^state 0 1.0000 0 0" 1
viewer_window
sleep 0.3
place() { grep "^place $1 " "$out" | awk '{printf "%d %d", $3 + $5 / 2, $4 + $6 / 2}'; }
set -- $(place Btn_ZoomIn)
xdotool mousemove --sync --window "$wid" "$1" "$2" click --repeat 3 --delay 20 1
wait_for "^state 0 1.7500 0" 1
sleep 0.2
set -- $(place Chk_Compare)
xdotool mousemove --sync --window "$wid" "$1" "$2" click 1
wait_for "^state 2 " 1
kill $pid 2>/dev/null
wait $pid 2>/dev/null
cat "$out"
# One animation: no state between the presses and its start, and it ends at 1.75.
grep -q "^state 0 1.7500 0 0" "$out" || { echo "did not end at 1.75"; exit 1; }
begin=$(grep "^state 0 .* 1 0 at" "$out" | head -1 | awk '{print $NF}')
end=$(grep "^state 0 1.7500 0 0 at" "$out" | head -1 | awk '{print $NF}')
took=$(echo "$begin $end" | awk '{printf "%.3f", $2 - $1}')
echo "animation took $took s"
echo "$took" | awk '{exit !($1 >= 0.7 && $1 < 1.5)}' || { echo "not about 0.8 s"; exit 1; }
# No landing on a table step between 1.0 and 1.75 (one animation, not three).
if grep -E "^state 0 (1.1500|1.3200|1.5200) 0" "$out"; then echo "three zooms, not one"; exit 1; fi
grep -q "^state 2 1.7500" "$out" || { echo "compare did not go side by side at the same scale"; exit 1; }
echo ok

#!/bin/sh
# Under its own X server: xdotool clicks the skinned check box "Chk_Faces" twice; the program
# prints Checked, Clicked, Unchecked, Clicked, and the frame after each click matches the
# checked and then the unchecked reference within 2 per channel.
# usage: check_box_click_test.sh PROGRAM RESOURCE_ROOT REF_DIR OUT_DIR
set -u
prog=$1 root=$2 refs=$3 outdir=$4 out=$4/check_box_clicks.txt
: > "$out"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --shots "$outdir/check_box" \
  --refs "$refs/LE_SkinControls_checked.png,$refs/LE_SkinControls_unchecked.png" --shot-tolerance 2 \
  --root "$root" --res Skin/Skin-Resource.xml --size 360x200 UI/LE_SkinControls.xml > "$out" 2>/dev/null &
pid=$!
wait_for() {  # pattern, count
  i=0
  while [ "$(grep -c "$1" "$out")" -lt "$2" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
}
wait_for ready 1
wid=""
i=0
while [ -z "$wid" ] && [ $i -lt 300 ]; do wid=$(xdotool search --name "quindle viewer" 2>/dev/null | head -1); sleep 0.1; i=$((i + 1)); done
# Chk_Faces lies at 16..176 x 64..88 in the references; its box at 16..32.
xdotool mousemove --sync --window "$wid" 60 76 click 1
wait_for "^shot 1" 1
xdotool click 1
wait_for "^shot 2" 1
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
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

#!/bin/sh
# Under its own X server: at scale 0.5 a 50-pixel xdotool drag across the photo viewer moves the
# picture 50 pixels (the photo centre's view position moves by the drag), and the frame after it
# matches the frame before it moved 50 pixels right within 2 per channel (OUT_DIR/photo_drag-*.png).
# usage: photo_drag_test.sh PHOTO_DRAG LAYOUT_ROOT OUT_DIR
set -u
prog=$1 root=$2 out=$3/photo_drag.txt shots=$3/photo_drag
: > "$out"
. "$(dirname "$0")/viewer_wait.sh"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --shots "$shots" --shot-tolerance 2 --log --root "$root" --size 600x400 PhotoDrag.xml \
  > "$out" 2>/dev/null &
pid=$!
wait_for centre 1
viewer_window
sleep 0.5
before=$(grep centre "$out" | tail -1)
xdotool mousemove --sync --window "$wid" 300 200 mousedown 1
for x in 310 320 330 340 350; do xdotool mousemove --sync --window "$wid" $x 200; sleep 0.05; done
xdotool mouseup 1
sleep 0.5
after=$(grep centre "$out" | tail -1)
kill $pid 2>/dev/null
wait $pid 2>/dev/null
echo "before: $before"
echo "after:  $after"
moved=$(echo "$before $after" | awk '{printf "%.1f %.1f", $5 - $2, $6 - $3}')
echo "moved:  $moved"
[ "$moved" = "50.0 0.0" ] || { echo "the picture did not move 50 px"; exit 1; }
frame=$(grep "^frame moved" "$out" | tail -1)
echo "$frame"
case "$frame" in
  "frame moved 50 0: matches"*) ;;
  *) echo "the frame after the drag is not the frame before moved 50 px"; exit 1 ;;
esac
echo ok

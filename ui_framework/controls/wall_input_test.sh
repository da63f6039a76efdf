#!/bin/sh
# Under its own X server, on the skin's 800 x 400 wall of 20 groups of 8 thumbnails: the frame
# at rest; a real drag of the scroll bar's thumb 160 px to the right moves the bar and the wall
# together, by 160 px of the thumb's travel; then, on the program's own clock, the frame 0.4 s
# into a scroll to 1400 (mid-tilt) and the frame zoomed to 0.6. Each frame matches its
# reference within 2 per channel and its sampled points (reflections included) hold; the
# allocations per tick while scrolling are counted and printed.
# usage: wall_input_test.sh PROGRAM RESOURCE_ROOT REF_DIR OUT_DIR
set -u
prog=$1 root=$2 refs=$3 dir=$4 out=$4/wall_input.txt
. "$(dirname "$0")/../item_views/viewer_input.sh"
rm -f "$dir/wall_input.dragged"
start_viewer "$prog" --shots "$dir/wall_input" \
  --refs "$refs/wall_rest.png,$refs/wall_tilt.png,$refs/wall_zoom.png" --shot-tolerance 2 \
  --root "$root" --res UI/Skin/Default/Skin-Resource.xml --size 800x400 UI/LE_WallControls.xml
i=0
while [ "$(grep -c '^ready' "$out")" -lt 1 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
set -- $(grep '^thumb' "$out" | head -1)
[ $# -eq 4 ] || fail "no thumb"
x0=$2 x1=$3 y=$4
x=$(awk -v a="$x0" -v b="$x1" 'BEGIN { printf "%d", (a + b) / 2 }')
yy=$(awk -v a="$y" 'BEGIN { printf "%d", a }')
xdotool mousemove --sync --window "$wid" "$x" "$yy" mousedown 1
for d in 20 60 100 140 160; do
  sleep 0.05
  xdotool mousemove --sync --window "$wid" $((x + d)) "$yy"
done
sleep 0.1
xdotool mouseup 1
sleep 0.3
: > "$dir/wall_input.dragged"
i=0
while [ "$(grep -c '^shot 3' "$out")" -lt 1 ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
sleep 0.2
kill $pid 2>/dev/null
wait $pid 2>/dev/null
cat "$out"
set -- $(grep '^dragged' "$out" | head -1)
[ $# -eq 3 ] || { echo "FAIL: the program did not see the drag end"; exit 1; }
# The bar's range is the wall's largest scroll (20 groups of 340 less the gap after the last,
# 6780, less the view 800); the thumb travels the track (800 less two 12 px arrows) less itself.
awk -v w="$2" -v b="$3" -v a="$x0" -v e="$x1" 'BEGIN {
  want = 160 * 5980 / (776 - (e - a));
  if (w != b) { print "FAIL: the wall at " w " but the bar at " b; exit 1 }
  if (w < want - 15 || w > want + 15) { print "FAIL: the wall at " w ", not about " want; exit 1 }
  print "drag moved the wall to " w " (about " want ")" }' || exit 1
[ "$(grep -c '^shot [123] .* matches' "$out")" -eq 3 ] || { echo "FAIL: a frame differs from its reference"; exit 1; }
[ "$(grep -c '^check [123] ok' "$out")" -eq 3 ] || { echo "FAIL: a frame's sampled points do not hold"; exit 1; }
grep -q '^allocations per tick while scrolling' "$out" || { echo "FAIL: no allocation count"; exit 1; }
echo ok

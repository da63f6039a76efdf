#!/bin/sh
# Under its own X server, on a 600 x 300 carousel of 30 cards (items 210 wide, centred at x 300):
# the frame at rest; a drag from x 300 to 60 (the offset curve gives 1.87 items), held still for
# 0.4 s so that it snaps, glides to card 2; three Right-arrow presses glide to card 5; then the
# program turns perspective on. Each of the four frames matches its reference within 2 per
# channel, and sampled points of each lie where
# the offset and scale curves put the cards (turner_input's geometry check).
# usage: turner_input_test.sh PROGRAM LAYOUT_DIR OUT_DIR
set -u
prog=$1 root=$2 out=$3/turner_input.txt
. "$(dirname "$0")/../item_views/viewer_input.sh"
start_viewer "$prog" --shots "$3/turner_input" \
  --refs "$root/turner_rest.png,$root/turner_drag.png,$root/turner_keys.png,$root/turner_perspective.png" --shot-tolerance 2 \
  --root "$root" --size 600x300 turner.xml
i=0
while [ "$(grep -c '^ready' "$out")" -lt 1 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
xdotool mousemove --sync --window "$wid" 300 150 mousedown 1
for x in 270 220 160 100 60; do
  sleep 0.05
  xdotool mousemove --sync --window "$wid" $x 150
done
sleep 0.4
xdotool mouseup 1
i=0
while [ "$(grep -c '^shot 2' "$out")" -lt 1 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
xdotool key --delay 30 Right Right Right
i=0
while [ "$(grep -c '^geometry 4' "$out")" -lt 1 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
kill $pid 2>/dev/null
wait $pid 2>/dev/null
cat "$out"
[ "$(grep '^arrived' "$out" | head -1)" = "arrived 2" ] || { echo "FAIL: the drag did not end on card 2"; exit 1; }
[ "$(grep '^arrived' "$out" | tail -1)" = "arrived 5" ] || { echo "FAIL: the arrows did not end on card 5"; exit 1; }
[ "$(grep -c '^shot [1234] .* matches' "$out")" -eq 4 ] || { echo "FAIL: a frame differs from its reference"; exit 1; }
[ "$(grep -c '^geometry [1234] ok' "$out")" -eq 4 ] || { echo "FAIL: the cards are not where the curves put them"; exit 1; }
echo ok

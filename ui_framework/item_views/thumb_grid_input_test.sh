#!/bin/sh
# Under its own X server, on the 10,000-thumbnail grid (500 x 400, cells 90 x 70 at a pitch of
# 100 x 80, margins 5 and 8, snapping to items): three wheel notches down end on an item
# boundary; a click, a Shift-click and a Ctrl-drag box give the selection worked out below; the
# final frame matches testdata/thumb_grid_input.png within 2 per channel.
# usage: thumb_grid_input_test.sh PROGRAM LAYOUT_DIR OUT_DIR
set -u
prog=$1 root=$2 out=$3/thumb_grid_input.txt shot=$3/thumb_grid_input.png
. "$(dirname "$0")/viewer_input.sh"
start_viewer "$prog" --shot "$shot" --ref "$root/thumb_grid_input.png" --shot-after 3 --shot-tolerance 2 --root "$root" \
  --size 500x400 thumb_grid_input.xml
xdotool mousemove --sync --window "$wid" 250 200
for n in 1 2 3; do xdotool click 5; sleep 0.05; done
i=0
while [ "$(grep -c stopped "$out")" -lt 1 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
sleep 1.5  # the motion and its rounding settle
p=$(grep stopped "$out" | tail -1 | cut -d' ' -f2)
[ -n "$p" ] || fail "no scroll stop"
[ "$p" -gt 0 ] && [ $((p % 80)) -eq 0 ] || fail "stopped at $p, not on an item boundary"
r0=$((p / 80))
a=$((r0 * 5 + 1))        # row 0 on screen, column 1
b=$(((r0 + 1) * 5 + 3))  # row 1, column 3
xdotool mousemove --sync --window "$wid" 150 43 click 1
sleep 0.3
xdotool keydown shift mousemove --sync --window "$wid" 350 123 click 1 keyup shift
sleep 0.3
# From the left margin, diagonally, reaching past a fifth into columns 0 and 1 of rows 2 and 3.
xdotool keydown ctrl mousemove --sync --window "$wid" 2 200 mousedown 1
for xy in "40 240" "80 280" "120 310" "140 330"; do
  sleep 0.1
  xdotool mousemove --sync --window "$wid" $xy
done
sleep 0.1
xdotool mouseup 1 keyup ctrl
finish
want1="selected: $a"
want2="selected:$(seq -s ' ' $a $b | sed 's/^/ /')"
c=$(((r0 + 2) * 5)) d=$(((r0 + 3) * 5))
want3="selected:$(seq -s ' ' $a $b | sed 's/^/ /') $c $((c + 1)) $d $((d + 1))"
sel=$(grep '^selected:' "$out")
[ "$(echo "$sel" | sed -n 1p)" = "$want1" ] || { echo "FAIL: click: want '$want1'"; exit 1; }
[ "$(echo "$sel" | sed -n 2p)" = "$want2" ] || { echo "FAIL: shift-click: want '$want2'"; exit 1; }
[ "$(echo "$sel" | sed -n 3p)" = "$want3" ] || { echo "FAIL: ctrl box: want '$want3'"; exit 1; }
grep -q '^shot: compare:' "$out" || { echo "FAIL: the frame differs from its reference"; exit 1; }
echo ok

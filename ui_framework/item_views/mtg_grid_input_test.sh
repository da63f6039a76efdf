#!/bin/sh
# Under its own X server, on the grid of 20 groups of 10 (500 x 400, items 90 x 70 at a pitch of
# 100 x 80 from x 5, titles 30; group 1 collapsed; 0.8 and 1.3 selected): a Shift-drag from the
# left margin in group 0's first row to the middle of group 2's first row boxes columns 0 to 2 of
# rows 0 and 1 of group 0 and row 0 of group 2, added to the selection; the collapsed group
# keeps 1.3. The final frame matches testdata/mtg_grid_input.png within 2 per channel.
# usage: mtg_grid_input_test.sh PROGRAM LAYOUT_DIR OUT_DIR
set -u
prog=$1 root=$2 out=$3/mtg_grid_input.txt shot=$3/mtg_grid_input.png
. "$(dirname "$0")/viewer_input.sh"
start_viewer "$prog" --shot "$shot" --ref "$root/mtg_grid_input.png" --shot-after 1 --shot-tolerance 2 --root "$root" \
  --size 500x400 mtg_grid_input.xml
xdotool keydown shift mousemove --sync --window "$wid" 2 60 mousedown 1
for xy in "60 120" "120 200" "180 270" "250 330"; do
  sleep 0.1
  xdotool mousemove --sync --window "$wid" $xy
done
sleep 0.1
xdotool mouseup 1 keyup shift
finish
want="selected: 0.0 0.1 0.2 0.5 0.6 0.7 0.8 1.3 2.0 2.1 2.2"
[ "$(grep '^selected:' "$out" | sed -n 1p)" = "$want" ] || { echo "FAIL: shift box: want '$want'"; exit 1; }
grep -q '^shot: compare:' "$out" || { echo "FAIL: the frame differs from its reference"; exit 1; }
echo ok

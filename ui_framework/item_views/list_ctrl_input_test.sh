#!/bin/sh
# Under its own X server, on the list of 300 cells in 3 columns (widths 120, 90 and 110 with
# 4-pixel grips, rows of 20 in a 200-high area under a 24-high head row, the list at 10,10).
# Run "wheel": three wheel notches down move it 90 pixels (30 a notch); a click on the line under
# y 79 selects line 6; Down twice, Shift+Down twice and Page Down give line 20 alone, scrolled to
# 220; a Ctrl-click on the top row adds line 11.
# Run "end": a click selects line 2; End goes to line 99 at the bottom (1800); the first grip is
# dragged 30 to the right (column 0 becomes 150 wide); a Ctrl-click adds line 92.
# The final frame matches testdata/list_ctrl_RUN.png within 2 per channel.
# usage: list_ctrl_input_test.sh PROGRAM LAYOUT_DIR OUT_DIR RUN
set -u
prog=$1 root=$2 run=$4 out=$3/list_ctrl_$4.txt shot=$3/list_ctrl_$4.png
. "$(dirname "$0")/viewer_input.sh"
start_viewer "$prog" --shot "$shot" --ref "$root/list_ctrl_$run.png" --shot-after 2 --shot-tolerance 2 --root "$root" \
  --size 380x260 list_ctrl_input.xml
if [ "$run" = end ]; then
  xdotool mousemove --sync --window "$wid" 60 79 click 1
  sleep 0.3
  xdotool key End
  sleep 0.5
  xdotool mousemove --sync --window "$wid" 132 20 mousedown 1
  for x in 140 150 162; do sleep 0.1; xdotool mousemove --sync --window "$wid" $x 20; done
  sleep 0.1
  xdotool mouseup 1
  sleep 0.3
  xdotool keydown ctrl mousemove --sync --window "$wid" 60 79 click 1 keyup ctrl
  finish
  clicks=$(grep '^clicked' "$out")
  want1="clicked 2 focus 2 pos 0 width 120 selected: 2"
  want2="clicked 92 focus 92 pos 1800 width 150 selected: 92 99"
  [ "$(echo "$clicks" | sed -n 1p)" = "$want1" ] || { echo "FAIL: click: want '$want1'"; exit 1; }
  [ "$(echo "$clicks" | sed -n 2p)" = "$want2" ] || { echo "FAIL: end and ctrl-click: want '$want2'"; exit 1; }
  grep -q '^shot: compare:' "$out" || { echo "FAIL: the frame differs from its reference"; exit 1; }
  echo ok
  exit 0
fi
xdotool mousemove --sync --window "$wid" 150 150
for n in 1 2 3; do xdotool click 5; sleep 0.1; done
i=0
while ! grep -q '^scrolled 90$' "$out" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
grep -q '^scrolled 90$' "$out" || fail "three notches did not reach 90"
xdotool mousemove --sync --window "$wid" 60 79 click 1
sleep 0.3
for k in Down Down shift+Down shift+Down; do xdotool key "$k"; sleep 0.15; done
xdotool key Next
sleep 0.5
xdotool keydown ctrl mousemove --sync --window "$wid" 60 39 click 1 keyup ctrl
finish
clicks=$(grep '^clicked' "$out")
want1="clicked 6 focus 6 pos 90 width 120 selected: 6"
want2="clicked 11 focus 11 pos 220 width 120 selected: 11 20"
[ "$(echo "$clicks" | sed -n 1p)" = "$want1" ] || { echo "FAIL: click: want '$want1'"; exit 1; }
[ "$(echo "$clicks" | sed -n 2p)" = "$want2" ] || { echo "FAIL: keys and ctrl-click: want '$want2'"; exit 1; }
grep -q '^shot: compare:' "$out" || { echo "FAIL: the frame differs from its reference"; exit 1; }
echo ok

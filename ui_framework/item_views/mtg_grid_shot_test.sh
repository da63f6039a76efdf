#!/bin/sh
# Under its own X server, on the grid of 200 groups of 50 thumbnails with sticky titles (500 x 400,
# rows of pitch 80, groups 842 long from 8, a wheel notch of 83): the first frame matches
# testdata/mtg_grid_0.png; then twenty wheel notches down, each turned once the last motion has
# come to rest, end 83 apart at 1660, where group 1's title is pushed up by its group's end, and
# the frame there matches testdata/mtg_grid_1660.png, both within 2 per channel.
# usage: mtg_grid_shot_test.sh PROGRAM LAYOUT_DIR OUT_DIR
set -u
prog=$1 root=$2 out=$3/mtg_grid_shot.txt
. "$(dirname "$0")/viewer_input.sh"
start_viewer "$prog" --shots "$3/mtg_grid" --refs "$root/mtg_grid_0.png,$root/mtg_grid_1660.png" --shot-tolerance 2 \
  --root "$root" --size 500x400 mtg_grid.xml
# Waits up to 10 s for the N-th line starting with WORD.
wait_for() {
  i=0
  while [ "$(grep -c "^$1" "$out")" -lt "$2" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  [ "$(grep -c "^$1" "$out")" -ge "$2" ]
}
wait_for "shot 1" 1 || fail "no first frame"
xdotool mousemove --sync --window "$wid" 250 200
for n in $(seq 1 20); do
  xdotool click 5
  wait_for stopped "$n" || fail "notch $n: no rest"
  p=$(grep '^stopped' "$out" | sed -n "${n}p" | cut -d' ' -f2)
  [ "$p" = "$((n * 83))" ] || fail "notch $n: at rest at $p, not $((n * 83))"
done
wait_for "shot 2" 1 || fail "no frame at 1660"
wait $pid
rc=$?
cat "$out"
[ $rc -eq 0 ] || { echo "FAIL: a frame differs from its reference (exit $rc)"; exit 1; }
grep -q '^shot 2 at 1660,' "$out" || { echo "FAIL: the second frame is not at 1660"; exit 1; }
echo ok

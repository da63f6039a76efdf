#!/bin/sh
# Under its own X server, as a new user meets the spot-removal window: a portrait with three small
# dark dots painted on it opens in the window (screenshot against its reference, 24 per channel);
# a click on each dot shows the cover, then an image in which that dot is gone (its disc as light
# as the skin around it) and nothing changed outside the discs of the stored spots; Ctrl+Z twice
# and Ctrl+Shift+Z once, then OK: the photo database's "tblSpotParam" holds 2 spots at the
# clicked points (read with sqlite3); reopened, one click and Escape: still 2.
# usage: despot_window_test.sh PROGRAM REPO_ROOT APP_DIR TEST_DATA OUT_DIR
set -u
prog=$1 root=$2 app=$3 data=$4 dir=$5
rm -rf "$dir"; mkdir -p "$dir/data"
export XDG_DATA_HOME="$dir/data"
. "$root/ui_framework/tools/viewer_wait.sh"
fail() { echo "FAIL: $1"; cat "$out"; exit 1; }
photo=$data/grace_hopper.jpg
dots="--dot 225,245,3 --dot 322,245,3 --dot 268,292,3"
start() {
  out=$dir/$1.txt
  : > "$out"
  fifo=$dir/$1.in
  rm -f "$fifo"; mkfifo "$fifo"
  ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --photo "$photo" $dots --ui "$root/resources/UI" \
    --app "$app" --root "$root" --size 1000x700 --res resources/UI/Skin/Default/Skin-Resource.xml \
    --res resources/UI/Language/en/String-Resource.xml \
    resources/UI/LE_DeSpotDlg.xml < "$fifo" > "$out" 2>"$dir/$1.err" &
  pid=$!
  exec 3> "$fifo"
  wait_for "^ready" 1
  grep -q "^ready" "$out" || fail "the window did not come up"
  viewer_window
  [ -n "$wid" ] || fail "no window"
  xdotool windowfocus --sync "$wid" 2>/dev/null
  # The pointer enters the window first, as a hand does before it clicks (repeated until the
  # window takes input).
  i=0
  while ! grep -q "^pointer in" "$out" && [ $i -lt 50 ]; do
    xdotool mousemove --window "$wid" $((60 + i % 2)) 680; sleep 0.2; i=$((i + 1))
  done
  grep -q "^pointer in" "$out" || fail "the window takes no pointer input"
  sleep 0.3
}
dot() { grep "^dot $1 " "$out" | head -1 | awk '{print $3, $4}'; }
stored() {
  sqlite3 "$(find "$dir/data" -name '*.db' | head -1)" \
    "SELECT SpotParam FROM tblSpotParam WHERE FilePath = '$photo' ORDER BY rowid DESC LIMIT 1;" |
    tr -d '\r' | base64 -d | od -An -v -t d4 -w12 > "$dir/spots.txt"
  # The count follows the 500 entries of three values.
  count=$(tail -1 "$dir/spots.txt" | awk '{print $1}')
}

# 1. The window with the photo, against its reference.
start first
echo "shot $dir/opened.png $root/app/edit_view/DeSpot/testing/refs/opened.png 24" >&3
wait_for "^shot " 1
grep -q "^shot 0" "$out" || fail "the opened window differs from its reference"

# 2. A click on each dot: the cover, then the dot gone and nothing else changed.
for i in 0 1 2; do
  set -- $(dot $i)
  xdotool mousemove --sync --window "$wid" "$1" "$2" click 1
  n=$((i + 1))
  wait_for "^run $n " 1
  grep -q "^run $n spots $n" "$out" || fail "click $n did not add a spot and run"
done
grep -c "^submit" "$out" | grep -q 3 || fail "not three runs"
# Each dot: darker than 60 when opened, within 25 of the skin after (the skin here is about 150).
awk '/^healed/ {n[$2]=$0} END {for (i in n) print n[i]}' "$out" | while read -r _ i before after; do
  awk -v b="$before" -v a="$after" 'BEGIN {exit !(b < 60 && a > 110)}' || { echo "FAIL: dot $i not healed ($before -> $after)"; exit 1; }
done || fail "a dot was not removed"
tail -n 40 "$out" | grep "^outside" | tail -1 | grep -q "^outside 0$" || fail "pixels changed outside the spots"
# Each stored spot lies on its dot: x - 12 and y within 2 pixels.
for i in 0 1 2; do
  line=$(grep "^spot $i " "$out" | tail -1)
  want=$(echo "$dots" | tr ' ' '\n' | grep -v -- --dot | sed -n "$((i + 1))p")
  echo "$line $want" | awk '{split($6, d, ","); dx = $3 - 12 - d[1]; dy = $4 - d[2]; exit !(dx * dx <= 4 && dy * dy <= 4)}' ||
    fail "spot $i is not under its dot ($line, dot $want)"
done

# 3. Ctrl+Z twice, Ctrl+Shift+Z once, OK (Return).
# (Each waits for its run: keys do nothing while the cover is up.)
xdotool key ctrl+z; wait_for "^run 4 " 1
grep -q "^run 4 spots 2" "$out" || fail "the first Ctrl+Z did not go back to two spots"
sleep 0.2
xdotool key ctrl+z; wait_for "^run 5 " 1
grep -q "^run 5 spots 1" "$out" || fail "the second Ctrl+Z did not go back to one spot"
sleep 0.2
xdotool key ctrl+shift+z; wait_for "^run 6 " 1
grep -q "^run 6 spots 2" "$out" || fail "undo and redo did not leave two spots"
sleep 0.2
xdotool key Return
wait_for "^exit" 1
grep -q "^closed" "$out" || fail "OK did not close the window"
exec 3>&-
wait_exit $pid
stored
[ "$count" = 2 ] || fail "tblSpotParam holds $count spots, not 2"
for i in 0 1; do
  row=$(sed -n "$((i + 1))p" "$dir/spots.txt")
  want=$(grep "^spot $i " "$out" | tail -1 | awk '{print $3, $4, $5}')
  [ "$(echo $row)" = "$want" ] || fail "stored spot $i is '$row', the window made '$want'"
done

# 4. Reopened: two stored spots, one click, Escape: still 2.
start second
grep -q "^stored 2" "$out" || fail "the reopened window did not read the two spots"
set -- $(dot 2)
xdotool mousemove --sync --window "$wid" "$1" "$2" click 1
wait_for "^run 1 " 1
grep -q "^run 1 spots 3" "$out" || fail "the click after reopening did not add a spot"
sleep 0.2
xdotool key Escape
wait_for "^exit" 1
grep -q "^resubmit" "$out" || fail "Escape did not render the photo's own list again"
grep -q "deSpotState 0" "$out" || fail "the unused image was kept"
exec 3>&-
wait_exit $pid
stored
[ "$count" = 2 ] || fail "after Escape tblSpotParam holds $count spots"
echo ok

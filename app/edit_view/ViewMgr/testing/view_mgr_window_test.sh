#!/bin/sh
# Under its own X server, as a new user meets the edit view: the photo with its two labelled
# faces shows the strip with one item per face and the first-run guide's steps 0 to 2, which
# advance with clicks (step 2 sets "SkinTools_FIRSTLOAD" to 0, "SelectStyle_FIRSTLOAD" is 0);
# the side panel switches skin softening on at 60, "IDS_PROCESSING" shows and then hides and the
# shown result is reported to the window coordinator (its result state 1); the
# compare box puts before and after side by side, and the halves differ inside the face boxes
# and the skin region and nowhere else (more than 2 in a channel, one pixel of alignment); the
# attention button opens the warning window, centred on the main window (also after that moved),
# its picture against the reference; another key leaves it open, Escape, Space and Return close it.
# A photo without faces shows "Dpl_Tips", compared with its reference.
# Set LUMETTA_SHOT_UPDATE=1 to write the warning's reference instead of comparing.
# usage: view_mgr_window_test.sh PROGRAM REPO_ROOT APP_DIR TEST_DATA OUT_DIR SCREEN_SHOT
set -u
prog=$1 root=$2 app=$3 data=$4 dir=$5 shot=$6
refs=$root/app/edit_view/ViewMgr/testing/refs
mkdir -p "$dir"
. "$root/ui_framework/tools/viewer_wait.sh"
fail() { echo "FAIL: $1"; cat "$out"; exit 1; }
centre() { grep "^place $1 " "$out" | head -1 | awk '{printf "%d %d", $3 + $5 / 2, $4 + $6 / 2}'; }

# 1. The photo with faces.
out=$dir/faces.txt
: > "$out"
fifo=$dir/faces.in
rm -f "$fifo"; mkfifo "$fifo"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --photo "$data/two_faces.jpg" --labels "$data/two_faces.json" \
  --ui "$root/resources/UI" --app "$app" --root "$root" --size 1000x700 \
  --res resources/UI/Skin/Default/Skin-Resource.xml --res resources/UI/Language/en/String-Resource.xml resources/UI/LE_ViewerPart.xml < "$fifo" > "$out" 2>"$dir/faces.err" &
pid=$!
exec 3> "$fifo"
wait_for "^place Chk_Compare" 1
viewer_window
[ -n "$wid" ] || fail "no window"
sleep 0.5
grep -q "strip 2|" "$out" || fail "the strip does not hold one item per face"
grep -q "^setting SelectStyle_FIRSTLOAD 0" "$out" || fail "SelectStyle_FIRSTLOAD not cleared"
grep -q "guide 1 0|" "$out" || fail "guide step 0 not shown"
for step in 1 2; do
  xdotool mousemove --sync --window "$wid" $((500 + 20 * step)) 300 click 1
  wait_for "guide 1 $step|" 1
  grep -q "guide 1 $step|" "$out" || fail "guide step $step not reached by a click"
done
grep -q "^setting SkinTools_FIRSTLOAD 0" "$out" || fail "SkinTools_FIRSTLOAD not cleared at step 2"
xdotool mousemove --sync --window "$wid" 560 300 click 1
wait_for "guide 0 " 1
grep -q "guide 0 " "$out" || fail "the guide did not close after step 2"
echo "soften 60" >&3
wait_for "overlay 1 IDS_PROCESSING" 1
wait_for "^engine " 1
wait_for "overlay 0 IDS_PROCESSING" 1
grep -q "overlay 1 IDS_PROCESSING" "$out" || fail "IDS_PROCESSING did not show"
grep -q "overlay 0 IDS_PROCESSING" "$out" || fail "the overlay did not hide"
grep -q "^resimage 1" "$out" || fail "the shown result was not reported to the window coordinator"
grep -q "^engine .* result 0" "$out" || fail "the edit failed"
set -- $(centre Chk_Compare)
xdotool mousemove --sync --window "$wid" "$1" "$2" click 1
wait_for "mode 2|" 1
sleep 0.5
echo "shot $dir/before_after.png" >&3
echo "diff 2" >&3
wait_for "^diff " 1
line=$(grep "^diff " "$out" | head -1)
echo "$line"
inside=$(echo "$line" | awk '{split($3, a, "/"); print a[1]}')
outside=$(echo "$line" | awk '{split($5, a, "/"); print a[1]}')
[ "${inside:-0}" -gt 100 ] || fail "the halves do not differ inside the faces"
[ "${outside:-1}" -eq 0 ] || fail "$outside pixels differ outside the face boxes and the skin region"
grep -q "^photodiff off-skin 0/" "$out" || fail "the edit changed pixels outside the skin mask"
# The warning window: a window of its own, centred on the main window, closed by its keys.
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }
open_warning() {  # open_warning N: the N-th opening
  set -- $(centre Btn_Attention) "$1"
  xdotool mousemove --sync --window "$wid" "$1" "$2" click 1
  wait_for "^warning open" "$3"
  [ "$(grep -c "^warning open" "$out")" -ge "$3" ] || fail "the attention button did not open the warning"
  dlg=""
  i=0
  while [ -z "$dlg" ] && [ $i -lt 100 ]; do
    dlg=$(xdotool search --onlyvisible --name '^Lumetta\+$' 2>/dev/null | head -1)
    sleep 0.1; i=$((i + 1))
  done
  [ -n "$dlg" ] || fail "no warning window"
  sleep 0.5
  geometry "$wid"; mx=$X my=$Y mw=$WIDTH mh=$HEIGHT
  geometry "$dlg"
  ex=$((mx + (mw - WIDTH) / 2)) ey=$((my + (mh - HEIGHT) / 2))
  [ $((X - ex)) -ge -1 ] && [ $((X - ex)) -le 1 ] && [ $((Y - ey)) -ge -1 ] && [ $((Y - ey)) -le 1 ] ||
    fail "the warning at $X,$Y ${WIDTH}x$HEIGHT is not centred on the main window at $mx,$my ${mw}x$mh"
  echo "warning $3 at $X,$Y ${WIDTH}x$HEIGHT over the main window at $mx,$my ${mw}x$mh"
}
close_warning() {  # close_warning KEY N: KEY closes the N-th opening
  xdotool windowfocus --sync "$dlg" 2>/dev/null; sleep 0.2
  xdotool key "$1"
  wait_for "^warning closed" "$2"
  [ "$(grep -c "^warning closed" "$out")" -ge "$2" ] || fail "$1 did not close the warning"
  sleep 0.3
  [ -z "$(xdotool search --onlyvisible --name '^Lumetta\+$' 2>/dev/null)" ] ||
    fail "the warning stayed on screen after $1"
}
open_warning 1
if [ "${LUMETTA_SHOT_UPDATE:-}" = 1 ]; then
  ASAN_OPTIONS=detect_leaks=0 "$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$refs/warning.png"
else
  ASAN_OPTIONS=detect_leaks=0 "$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$dir/warning.png" "$refs/warning.png" 2 ||
    fail "the warning differs from its reference"
fi
xdotool windowfocus --sync "$dlg" 2>/dev/null; sleep 0.2
xdotool key a Tab
sleep 0.5
[ "$(grep -c "^warning closed" "$out")" -eq 0 ] || fail "another key closed the warning"
close_warning Escape 1
xdotool windowmove --sync "$wid" 150 60 2>/dev/null; sleep 0.5
open_warning 2
close_warning space 2
xdotool windowmove --sync "$wid" 20 90 2>/dev/null; sleep 0.5
open_warning 3
close_warning Return 3
echo quit >&3
exec 3>&-
wait_exit $pid

# 2. A photo without faces: the tip, against its reference.
out=$dir/noface.txt
: > "$out"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --photo "$data/two_faces.jpg" \
  --ui "$root/resources/UI" --app "$app" --guide-seen --root "$root" --size 1000x700 \
  --res resources/UI/Skin/Default/Skin-Resource.xml --res resources/UI/Language/en/String-Resource.xml \
  --shot "$dir/noface.png" --compare "$root/app/edit_view/ViewMgr/testing/refs/noface.png" --tolerance 24 \
  resources/UI/LE_ViewerPart.xml < /dev/null > "$out" 2>"$dir/noface.err"
result=$?
grep -q "tips 1|" "$out" || fail "Dpl_Tips not shown for a photo without faces"
[ $result -eq 0 ] || { cat "$dir/noface.err"; fail "the no-face screen differs from its reference ($result)"; }
echo ok

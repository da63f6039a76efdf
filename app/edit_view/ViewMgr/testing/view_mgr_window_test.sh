#!/bin/sh
# Under its own X server, as a new user meets the edit view: the photo with its two labelled
# faces shows the strip with one item per face and the first-run guide's steps 0 to 2, which
# advance with clicks (step 2 sets "SkinTools_FIRSTLOAD" to 0, "SelectStyle_FIRSTLOAD" is 0);
# the side panel switches skin softening on at 60, "IDS_PROCESSING" shows and then hides; the
# compare box puts before and after side by side, and the halves differ inside the face boxes
# and the skin region and nowhere else (more than 2 in a channel, one pixel of alignment); the
# attention button opens the warning and Escape closes it.
# A photo without faces shows "Dpl_Tips", compared with its reference.
# usage: view_mgr_window_test.sh PROGRAM REPO_ROOT APP_DIR TEST_DATA OUT_DIR
set -u
prog=$1 root=$2 app=$3 data=$4 dir=$5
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
set -- $(centre Btn_Attention)
xdotool mousemove --sync --window "$wid" "$1" "$2" click 1
wait_for "^warning open" 1
grep -q "^warning open" "$out" || fail "the attention button did not open the warning"
xdotool windowfocus --sync "$wid" 2>/dev/null; sleep 0.2
xdotool key Escape
wait_for "^warning closed 53" 1
grep -q "^warning closed 53" "$out" || fail "Escape did not close the warning"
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

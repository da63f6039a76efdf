#!/usr/bin/env bash
# Key-point mode in the program as a new user meets it: fresh HOME, no network, Xvfb with a
# 1280 x 900 screen, input by xdotool, on the two-face photo of the test data.
#   keypoints_program_test.sh <lumetta> <screen_shot> <uri_drag_source> <refs folder> <test photos>
#                             <shell testing folder> <work folder>
# 1. The photo dropped, a style selected (its after image arrives), "Key points" clicked: markers,
#    two face boxes and the demo (screenshots against references, within 2 per channel; the demo
#    against either phase of its blink).
# 2. Marker 0 dragged 30 px to the right: the edit is submitted again and a new after image
#    arrives; after leaving the mode and quitting, the photo database holds feature point 3 of
#    the current face moved by 30 / scale (within 2 photo pixels), its y and the other 94 points
#    unchanged.
# 3. The other face excluded (Yes in its confirmation), then the only included face unchecked:
#    the last-face alert (screenshot) and the face stays included (the database's selection).
# 4. Started again, mode on, the photo deleted from the bin: no crash, a clean exit.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$6/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") source_tool=$(realpath "$3") refs=$(realpath "$4") photos=$(realpath "$5")
work=$7
fresh_home
guide_seen
mkdir -p "$work/files"
cp "$photos/two_faces.jpg" "$work/files/"
export LANG=C.UTF-8 LANGUAGE= LC_ALL= ASAN_OPTIONS=detect_leaks=0
log=$work/run.log
title='^Lumetta\+$'
wait_log() {  # wait_log PATTERN [COUNT]: until the log has COUNT lines matching it (default 1)
  for _ in $(seq 300); do [ "$(grep -c "$1" "$log")" -ge "${2:-1}" ] && return 0; sleep 0.1; done
  return 1
}
db() { find "$HOME" -name '*.db' | head -1; }
points() {  # points FILE: the photo's feature points in rowid order, one "x y" a line
  sqlite3 -separator ' ' "$(db)" \
    "SELECT PointX, PointY FROM tblFeaturePoint WHERE FilePath LIKE '%two_faces.jpg' ORDER BY rowid;" > "$1"
}
selected() {  # the faces' include flags in order, e.g. "1 0"
  sqlite3 "$(db)" "SELECT dwUserSelected FROM tblFaceInfoSet WHERE FilePath LIKE '%two_faces.jpg' ORDER BY rowid;" |
    tr '\n' ' ' | sed 's/ $//'
}
# In key-point mode the left viewer is 440 x 494 at 0,47 of the window and shows the whole
# 1024 x 600 photo fitted, centred: scale 440 / 1024 (the references pin this).
scale_num=440 scale_den=1024
to_screen() {  # to_screen X Y: a photo pixel of the left viewer on the screen, "sx sy"
  awk -v x="$1" -v y="$2" -v wx="$WX" -v wy="$WY" -v n=$scale_num -v d=$scale_den \
    'BEGIN { s = n / d; printf "%d %d\n", wx + x * s + 0.5, wy + 47 + (494 - 600 * s) / 2 + y * s + 0.5 }'
}
alert_shot() {  # alert_shot NAME: the alert over the main window against its reference
  local alert
  alert=$(windows "$title" | grep -v "^$main$" | head -1)
  eval "$(xdotool getwindowgeometry --shell "${alert:-0}")"
  check "the alert $1" compare "$1" "$X" "$Y" "$WIDTH" "$HEIGHT"
}

xdotool mousemove 640 450
start_lumetta "$lumetta" "$log" "$title"
eval "$(xdotool getwindowgeometry --shell "$main")"
WX=$X WY=$Y
sleep 1.5
drop_files "$source_tool" "$work/files/two_faces.jpg"
check "the dropped photo is current" wait_log "main frame: current photo 0 of 1"
sleep 5
# A style selected, so that corrected points are rendered again.
xdotool mousemove --sync 1095 269 click 1
check "the style's after image arrives" wait_log "view: after image of two_faces"
sleep 1

# 1. Key-point mode.
xdotool mousemove --sync 480 609 click 1
sleep 4
check "markers and face boxes over the left viewer" compare keypoints_left "$WX" $((WY + 47)) 440 494
if [ "${LUMETTA_SHOT_UPDATE:-}" = 1 ]; then
  "$shot" $((WX + 672)) $((WY + 95)) 200 240 "$refs/keypoints_demo_a.png"
  sleep 0.5
  "$shot" $((WX + 672)) $((WY + 95)) 200 240 "$refs/keypoints_demo_b.png"
else
  check "the demo shows the sample face" bash -c \
    "'$shot' $((WX + 672)) $((WY + 95)) 200 240 '$work/demo.png' '$refs/keypoints_demo_a.png' 2 ||
     '$shot' $((WX + 672)) $((WY + 95)) 200 240 '$work/demo.png' '$refs/keypoints_demo_b.png' 2"
fi
points "$work/before.txt"
face=0  # the current face (the first one the detector found)
read -r px py < <(sed -n "$((95 * face + 4))p" "$work/before.txt")
read -r sx sy < <(to_screen "$px" "$py")
echo "marker 0 of face $face: photo $px $py, screen $sx $sy"

# 2. Marker 0 dragged 30 px to the right.
xdotool mousemove --sync "$sx" "$sy"
sleep 0.3
xdotool mousedown 1
for d in 5 10 15 20 25 30; do xdotool mousemove --sync $((sx + d)) "$sy"; sleep 0.05; done
sleep 0.2
xdotool mouseup 1
check "the moved point submits the edit again" wait_log "key points: edit submitted"
check "a new after image arrives" wait_log "view: after image of two_faces" 2
sleep 1
"$shot" "$WX" $((WY + 47)) 440 494 "$work/after_drag.png" > /dev/null

# 3. The other face out (Yes), then the only included face unchecked.
read -r lx ly < <(sqlite3 -separator ' ' "$(db)" "SELECT dwLeft, dwTop FROM tblFaceInfoSet WHERE FilePath LIKE '%two_faces.jpg' ORDER BY rowid LIMIT 1 OFFSET 1;")
read -r bx by < <(to_screen "$lx" "$ly")
xdotool mousemove --sync $((bx + 8)) $((by - 12)) click 1
check "excluding a face asks" wait_windows "$title" 2
sleep 0.5
alert_shot keypoints_exclude_alert
xdotool mousemove --sync $((X + WIDTH / 4)) $((Y + HEIGHT - 18)) click 1
check "Yes closes the confirmation" wait_windows "$title" 1
sleep 1
read -r lx ly < <(sqlite3 -separator ' ' "$(db)" "SELECT dwLeft, dwTop FROM tblFaceInfoSet WHERE FilePath LIKE '%two_faces.jpg' ORDER BY rowid LIMIT 1;")
read -r bx by < <(to_screen "$lx" "$ly")
xdotool mousemove --sync $((bx + 8)) $((by - 12)) click 1
check "unchecking the last included face is refused with an alert" wait_windows "$title" 2
sleep 0.5
alert_shot keypoints_lastface_alert
xdotool key Return
check "OK closes the alert" wait_windows "$title" 1
sleep 0.5
"$shot" "$WX" $((WY + 47)) 440 494 "$work/after_include.png" > /dev/null

# Leaving the mode, then quitting stores the faces.
xdotool mousemove --sync 398 609 click 1
sleep 1
xdotool key ctrl+q
wait "$pid"
check "the program exits cleanly" test $? -eq 0
points "$work/after.txt"
check "the photo keeps 190 points" test "$(wc -l < "$work/after.txt")" -eq 190
check "feature point 3 moved by 30 / scale, its y and the other points unchanged" \
  awk -v f=$face -v n=$scale_num -v d=$scale_den 'NR == FNR { x[FNR] = $1; y[FNR] = $2; next }
    { i = FNR; if (i == 95 * f + 4) { dx = $1 - x[i] - 30 * d / n; if (dx * dx > 4 || $2 != y[i]) bad = 1; moved = $1 - x[i] }
      else if ($1 != x[i] || $2 != y[i]) bad = 1 }
    END { printf "moved by %s\n", moved; exit bad }' "$work/before.txt" "$work/after.txt"
check "the current face stays included, the other is out ($(selected))" test "$(selected)" = "1 0"

# 4. Again, mode on, the photo deleted from the bin while it is shown.
cp "$log" "$work/first_run.log"; : > "$log"
start_lumetta "$lumetta" "$log" "$title"
sleep 1.5
drop_files "$source_tool" "$work/files/two_faces.jpg"
check "the photo is current again" wait_log "main frame: current photo 0 of 1"
sleep 4
xdotool mousemove --sync 480 609 click 1
sleep 2
xdotool mousemove --sync 510 739
sleep 0.5
xdotool mousemove --sync 547 776
sleep 0.5
"$shot" 0 0 1280 900 "$work/delete_hover.png" > /dev/null
xdotool click 1
check "the delete confirmation shows" wait_windows "$title" 2
sleep 0.5
alert=$(windows "$title" | grep -v "^$main$" | head -1)
eval "$(xdotool getwindowgeometry --shell "${alert:-0}")"
xdotool mousemove --sync $((X + WIDTH / 4)) $((Y + HEIGHT - 18)) click 1
check "the photo leaves the bin" wait_log "photo bin: removed"
sleep 2
"$shot" 0 0 1280 900 "$work/after_delete.png" > /dev/null
check "the program is still running" kill -0 "$pid"
xdotool key ctrl+q
wait "$pid"
check "the program exits cleanly after the deletion" test $? -eq 0
check "no sanitizer report" bash -c "! grep -q 'Sanitizer' '$log'"
exit $fail

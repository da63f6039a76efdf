#!/usr/bin/env bash
# The live preview in the real program: a large portrait opened from the command line, the custom
# panel's skin softening section opened, and its slider's thumb dragged by xdotool. While the
# button is still held the photo on screen changes (the edit of the screen-sized copy), and
# changes again as the thumb moves on; after the release the full photo's edit replaces it.
#
#   preview_test.sh <lumetta> <screen_shot> <shot_diff> <photos folder> <work folder>
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") diff_tool=$(realpath "$3") photos=$(realpath "$4") work=$5
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL= ASAN_OPTIONS=detect_leaks=0
python3 - "$HOME/.local/share/Ovantis/Ovantis Lumetta+/Profile/UsersProfile.plist" <<'PY'
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
d['SidePanel']['LastPanel'] = 1  # the custom panel at start
plistlib.dump(d, open(sys.argv[1], 'wb'))
PY
title='^Lumetta\+$'
log=$work/run.log
# The portrait four times as large (2048 x 2400), so the preview is a reduced copy of it.
djpeg -scale 2/1 "$photos/grace_hopper.jpg" | cjpeg -quality 95 > "$work/twice.jpg"
djpeg -scale 2/1 "$work/twice.jpg" | cjpeg -quality 95 > "$work/portrait.jpg"
xdotool mousemove 5 895
"$lumetta" "$work/portrait.jpg" > "$log" 2>&1 &
pid=$!
check "main window and the no-network alert" wait_windows "$title" 2
sleep 0.5
xdotool key Return
check "Return dismisses the alert" wait_windows "$title" 1
main=$(windows "$title" | head -1)
eval "$(xdotool getwindowgeometry --shell "$main")"
renders() { grep -c "view: after image of portrait" "$log"; }
wait_for_line() { for _ in $(seq 600); do grep -q "$1" "$log" && return 0; sleep 0.1; done; return 1; }
wait_for_renders() { for _ in $(seq 300); do [ "$(renders)" -ge "$1" ] && return 0; sleep 0.1; done; return 1; }
check "the photo's face is found" wait_for_line "view: faces of portrait ready"
sleep 2
# The photo's face in the fitted photo (window pixels); the section's header and its slider's
# thumb at 50.
face=(340 120 560 330)
SS_OPEN_X=945 SS_OPEN_Y=137 THUMB_X=983 THUMB_Y=162
grab() { "$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$1" > /dev/null; }
changed() {  # changed A B: pixels of the face changed by more than 2
  "$diff_tool" "$1" "$2" 2 "${face[@]}" | awk '{print $2}'
}
grab "$work/before.png"
# The section's header opens it; its slider's thumb sits at 50.
xdotool mousemove --sync $((X + SS_OPEN_X)) $((Y + SS_OPEN_Y)) click 1
sleep 1
xdotool mousemove --sync $((X + THUMB_X)) $((Y + THUMB_Y))
sleep 0.3
grab "$work/opened.png"
check "opening the section changes nothing in the photo ($(changed "$work/before.png" "$work/opened.png") pixels)" \
  test "$(changed "$work/before.png" "$work/opened.png")" = 0
renders_before=$(renders)
xdotool mousedown 1
for i in $(seq 8); do
  xdotool mousemove --sync $((X + THUMB_X + 5 * i)) $((Y + THUMB_Y))
  sleep 0.1
done
sleep 1.5
grab "$work/drag1.png"
n1=$(changed "$work/opened.png" "$work/drag1.png")
check "during the drag, the button held, the face changes (${n1:-0} pixels)" test "${n1:-0}" -gt 200
check "no full edit is made during the drag" test "$(renders)" = "$renders_before"
for i in $(seq 8); do
  xdotool mousemove --sync $((X + THUMB_X + 40 + 5 * i)) $((Y + THUMB_Y))
  sleep 0.1
done
sleep 1.5
grab "$work/drag2.png"
n2=$(changed "$work/drag1.png" "$work/drag2.png")
check "the face follows the thumb while it is held (${n2:-0} pixels)" test "${n2:-0}" -gt 0
xdotool mouseup 1
check "the release renders the photo once" wait_for_renders $((renders_before + 1))
sleep 1.5
xdotool mousemove --sync 5 895
sleep 0.5
grab "$work/after.png"
n3=$(changed "$work/drag2.png" "$work/after.png")
check "the full photo's edit replaces the preview (${n3:-0} pixels)" test "${n3:-0}" -gt 0
n4=$(changed "$work/opened.png" "$work/after.png")
check "the released strength is on the face (${n4:-0} pixels)" test "${n4:-0}" -gt 200
kill "$pid" 2> /dev/null
wait_exit "$pid"
exit "$fail"

#!/usr/bin/env bash
# The style preview above the photo bin as a new user meets it: fresh HOME, no network, Xvfb
# 1280 x 900, xdotool.
#   style_preview_test.sh <lumetta> <screen_shot> <refs folder> <test photos> <work folder>
# 1. A portrait with "Natural" and "Smooth" checked; the pointer rests on its bin tile: after
#    0.5 s a borderless window 223 x 118 on a 32-bit visual shows above the tile, one tile per
#    style (screenshot). Xvfb has no compositing manager: what the pop-up leaves clear (its
#    lowest 30 rows) shows black in the capture, not the window behind.
# 2. The pointer off the pop-up and the tile: it hides within about a second.
# 3. Shown again, the pointer into it: it stays; Smooth's delete button, the question answered
#    Yes: Smooth leaves the photo and the pop-up narrows to 128 (screenshot).
# 4. A click on Natural's tile shows Natural in the style list and renders it (screenshot).
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/../../shell/testing/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") refs=$(realpath "$3") photos=$(realpath "$4") work=$5
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
source "$(dirname "$0")/side_test_lib.sh"

popup() { windows StyleView | head -1; }
geometry() {  # the pop-up's "x y width height depth"
  xwininfo -id "$(popup)" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} /Depth:/ {d=$2} END {print x, y, w, h, d}'
}
shot_popup() {  # shot_popup NAME: the pop-up's rectangle against refs/NAME.png
  read -r px py pw ph _ <<< "$(geometry)"
  compare "$1" "$px" "$py" "$pw" "$ph"
}
rest_on_tile() {  # the pointer onto the bin tile, resting there
  xdotool mousemove $(at 440 610); sleep 0.2
  xdotool mousemove $(at 440 640)
  wait_windows StyleView 1
}

check "the program starts" start "$work/run.log"
check "the portrait is the current photo" open_portrait "$work/run.log"
xdotool mousemove $(at 949 67) click 1  # the "Styles" tab
sleep 0.5
for y in 171 202; do  # the check boxes of "Natural" and "Smooth"
  xdotool mousemove $(at 1000 $y); sleep 0.4
  xdotool mousemove $(at 898 $y); sleep 0.3
  xdotool click 1; sleep 1.5
done
xdotool mousemove $(at 400 300)
sleep 2.5  # the style tip's animation ends

check "resting on the bin tile shows the pop-up" rest_on_tile
sleep 1
read -r px py pw ph depth <<< "$(geometry)"
check "it is 223 x 118 (got ${pw}x${ph})" test "$pw $ph" = "223 118"
check "on a 32-bit visual (got $depth)" test "$depth" = 32
# Its bottom 30 below the tile's top (the bin's cells start 578 below the content's top).
check "centred above the tile (left $px, top $py)" test "$px $py" = "$((wx + 440 - 111)) $((wy + 578 + 30 - 118))"
check "one tile per style, each the photo and the style's name" shot_popup style_preview_two

xdotool mousemove $(at 400 300)
sleep 0.3
check "off the pop-up and the tile it hides" wait_windows StyleView 0

check "it shows again" rest_on_tile
sleep 0.5
read -r px py pw ph _ <<< "$(geometry)"
xdotool mousemove $((px + 120)) $((py + 40))  # into the pop-up, over Smooth
sleep 2
check "the pointer inside keeps it" test "$(windows StyleView | wc -l)" -eq 1
xdotool mousemove $((px + 177)) $((py + 16)); sleep 0.3  # Smooth's delete button
xdotool click 1
check "the delete asks first" wait_windows "Lumetta+" 2
sleep 0.5
alert=$(windows "Lumetta+" | grep -v "^$main$" | head -1)
$shot 0 0 1280 900 "$work/question.png"
check "the pop-up stays while the question is open" test "$(windows StyleView | wc -l)" -eq 1
eval "$(xdotool getwindowgeometry --shell "$alert")"
xdotool mousemove $((X + 77)) $((Y + 95)) click 1  # its "Yes", the left button
check "the alert closed" wait_windows "Lumetta+" 1
check "Smooth left the photo" wait_log "$work/run.log" "style preview: removed style Smooth"
sleep 0.5
read -r px py pw ph _ <<< "$(geometry)"
check "the pop-up narrowed to one tile (got $pw)" test "$pw" = 128
xdotool mousemove $((px + 60)) $((py + 40)); sleep 0.5
check "one tile left" shot_popup style_preview_one

edits=$(grep -c "main frame: edit done" "$work/run.log")
xdotool click 1  # Natural's tile
for _ in $(seq 100); do [ "$(grep -c "main frame: edit done" "$work/run.log")" -gt "$edits" ] && break; sleep 0.1; done
check "a click on Natural's tile renders it" test "$(grep -c "main frame: edit done" "$work/run.log")" -gt "$edits"
xdotool mousemove $(at 400 300)
check "and the pop-up hides after" wait_windows StyleView 0
sleep 1
check "Natural is the style shown in the list" compare style_preview_chosen $((wx + 880)) $((wy + 47)) 260 380

xdotool key ctrl+q
wait_exit $pid || kill $pid
exit $fail

#!/usr/bin/env bash
# The style list with more styles than the side area holds, as a user scrolls it: fresh HOME with
# 30 user styles ("Mine 01" .. "Mine 30", files 1001.txt .. 1030.txt), Xvfb 1280 x 900, xdotool.
#   style_list_test.sh <lumetta> <screen_shot> <refs folder> <test photos> <work folder>
# 1. The styles tab: the user group from its top, the scroll bar beside it (screenshot).
#    Wheel turns up there: the list does not move (the same screenshot).
# 2. The pointer over a user style: its check box, edit and delete show on that row alone
#    (screenshot).
# 3. Wheel turns down over the list: the preset group's end with "Portrait" last (screenshot); the
#    pointer over a preset shows its check box but no edit or delete (screenshot); a click on
#    "Portrait" renders it and marks it, a click on the check box of "Smooth" keeps that box shown
#    once the pointer leaves (screenshot).
# 4. The bar's thumb dragged back to the top: the list from its top again (as in the first
#    screenshot).
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/../../shell/testing/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") refs=$(realpath "$3") photos=$(realpath "$4") work=$5
fresh_home
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
support="$HOME/.local/share/Ovantis/Ovantis Lumetta+"
source "$(dirname "$0")/side_test_lib.sh"

# The user styles, each a shipped style under a user's name.
shipped=$(realpath "$(dirname "$lumetta")/../Resources/PresetStyle/01_natural.txt")
mkdir -p "$support/Customstyle2"
for n in $(seq 1 30); do
  name=$(printf "Mine %02d" "$n")
  sed -e '/^ActionID=/d' -e "s/^customname=.*/customname=$name/" -e 's/^styletype=.*/styletype=0/' "$shipped" \
    > "$support/Customstyle2/$((1000 + n)).txt"
done
list() { compare "$1" $((wx + 880)) $((wy + 87)) 260 $((list_h)); }  # the list below the tabs
list_h=500

check "the program starts" start "$work/run.log"
check "the portrait is the current photo" open_portrait "$work/run.log"
xdotool mousemove $(at 949 67) click 1  # the "Styles" tab
sleep 0.5
xdotool mousemove $(at 400 300)
sleep 0.5
check "the list opens at the top of the user group, its bar beside it" list style_list_top

xdotool mousemove $(at 1000 400)
for _ in $(seq 3); do xdotool click 4; sleep 0.05; done  # the wheel, up, at the top
sleep 1.5
xdotool mousemove $(at 400 300)
sleep 0.5
check "the wheel turned up at the top leaves the list where it was" list style_list_top

xdotool mousemove $(at 1000 171)  # over "Mine 02"
sleep 1.5  # its tip shows after its delay
check "a user style under the pointer shows its check box, edit and delete, and its tip" list style_list_hover_user

xdotool mousemove $(at 1000 400)
for _ in $(seq 30); do xdotool click 5; sleep 0.05; done  # the wheel, down
sleep 1.5
xdotool mousemove $(at 400 300)
sleep 0.5
check "the wheel brings the end of the presets into view" list style_list_bottom

xdotool mousemove $(at 1000 528)  # over "Slim"
sleep 1.5
check "a preset under the pointer shows its check box and no edit or delete, and its tip" list style_list_hover_preset

edits=$(grep -c "main frame: edit done" "$work/run.log")
xdotool mousemove $(at 1000 559)  # "Portrait"
sleep 0.3
xdotool click 1
for _ in $(seq 100); do [ "$(grep -c "main frame: edit done" "$work/run.log")" -gt "$edits" ] && break; sleep 0.1; done
check "the click on a scrolled-in style renders it" test "$(grep -c "main frame: edit done" "$work/run.log")" -gt "$edits"
xdotool mousemove $(at 1000 435)  # over "Smooth"
sleep 0.3
xdotool mousemove $(at 898 435)
sleep 0.3
xdotool click 1  # its check box
sleep 1
xdotool mousemove $(at 400 300)
sleep 2.5  # the style tip's animation over the photo ends
check "Portrait is marked as shown, Smooth keeps its check mark" list style_list_bottom_chosen

# The bar's thumb from the bottom back to the top.
xdotool mousemove $(at 1134 470) mousedown 1
for y in 440 400 350 300 250 200 150 100 90; do xdotool mousemove $(at 1134 $y); sleep 0.05; done
xdotool mouseup 1
sleep 0.5
xdotool mousemove $(at 400 300)
sleep 0.5
check "the bar dragged to the top shows the list from its top again" list style_list_dragged_top

xdotool key ctrl+q
wait_exit $pid || kill $pid
exit $fail

#!/usr/bin/env bash
# The makeup panel as a new user meets it in the program: fresh HOME, no network, Xvfb
# 1280 x 900, xdotool.
#   makeup_side_test.sh <lumetta> <screen_shot> <makeup_screen_regions> <refs folder> <test photos> <work folder>
# 1. Open a portrait, the custom tab, then "New makeup": the makeup panel in the side area.
# 2. Skin whitening at its default (no visible change on this portrait) gives the after image to
#    compare with. Open the preset combo box with the mouse and choose "Smoky Evening": exactly
#    one edit, and the photo changes around the eyes and the lips only.
# 3. Three effects switched on with the mouse (three edits), then three clicks on "Undo": the
#    photo is again the one before the first of them.
# 4. "Cancel" with unsaved makeup asks; the default answer keeps the panel.
# 5. Eye shadow opened below the bottom of the side area: the wheel scrolls it into view, and at
#    the end of the range its colour grid is followed by "Eyebrows" and "Lipstick", no empty band.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/../../shell/testing/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") regions=$(realpath "$3") refs=$(realpath "$4") photos=$(realpath "$5")
work=$6
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
source "$(dirname "$0")/side_test_lib.sh"
source "$(dirname "$0")/makeup_test_lib.sh"

log=$work/run1.log
check "the program starts" start "$log"
check "the portrait is the current photo" open_portrait "$log"
open_makeup_panel
check "the makeup panel in the side area" compare makeup_side_open $((wx + 880)) $((wy + 47)) 260 530
# The after image to compare with: skin whitening at its default 30 leaves this portrait as it
# is, but the photo has gone through the edit chain (its colour conversion) like every result.
click_at 905 198   # "Skin whitening"
sleep 0.5
click_at 913 222   # its "On" switch
check "skin whitening submits an edit" wait_log "$log" "makeup panel: edit"
settle_photo "$work/photo-0.png"
click_at 905 198
sleep 0.5

# The preset, from the combo box's drop-down list.
click_at 1010 69   # the combo box
sleep 1
check "the drop-down list of presets" compare makeup_side_presets $((wx + 880)) $((wy + 47)) 260 200
click_at 1013 191  # "Smoky Evening"
check "choosing the preset submits an edit" wait_count "$log" "makeup panel: edit" 2
settle_photo "$work/photo-1.png" "$work/photo-0.png"
check "exactly one edit for the preset" test "$(edits)" = 2
changes=$("$regions" "$photos" "$work/photo-0.png" "$work/photo-1.png" | tail -1)
echo "preset: $changes"
check "the preset changed the eyes and the lips" eval 'echo "$changes" | grep -Eq "^eyes=[1-9][0-9]* lips=[1-9]"'
check "and nothing elsewhere" eval 'echo "$changes" | grep -q " elsewhere=0$"'

# Three edits on the features tab: each effect's section opened, switched on, closed again.
click_at 1018 140  # "Features"
sleep 0.5
k=1
for row in 226 310 198; do  # iris colour, eyebrows, coloured contacts
  click_at 905 "$row"
  sleep 0.5
  click_at 913 $((row + 24))  # its "On" switch
  k=$((k + 1))
  check "edit $k after the preset submitted" wait_count "$log" "makeup panel: edit" $((k + 1))
  settle_photo "$work/photo-$k.png" "$work/photo-$((k - 1)).png"
  click_at 905 "$row"
  sleep 0.5
done
check "five edits in all" test "$(edits)" = 5
for i in 1 2 3; do
  click_at 1008 105  # "Undo"
  check "undo $i submits" wait_count "$log" "makeup panel: edit" $((5 + i))
done
settle_photo "$work/photo-undone.png" "$work/photo-4.png"
check "three undos give back the photo of the preset" \
  "$shot" $((wx + photo_x)) $((wy + photo_y)) $photo_w $photo_h "$work/photo-undone-check.png" "$work/photo-1.png" 0

# Leaving with unsaved makeup asks; the default button ("No") keeps the panel.
click_at 1061 554  # "Cancel"
check "an alert asks" wait_windows "Lumetta+" 2
sleep 0.5
alert=$(windows "Lumetta+" | grep -v "^$main$" | head -1)
eval "$(xdotool getwindowgeometry --shell "$alert")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
sleep 0.3
xdotool key Return
check "the alert closes" wait_windows "Lumetta+" 1
check "the default answer stays" wait_log "$log" "makeup panel: unsaved makeup, stayed"
sleep 0.5
check "the makeup panel stays, Undo and Redo as they were" compare makeup_side_stayed $((wx + 880)) $((wy + 47)) 260 530
check "nothing more was submitted" test "$(edits)" = 8

# Eye shadow opened on the features tab reaches past the bottom of the side area; the wheel over
# the sections scrolls to the end of the range (more turns than it needs): the colour rows in view,
# the last two headers right below them.
click_at 905 282  # "Eye shadow"
sleep 0.5
xdotool mousemove --sync $(at 1060 200)  # over the headers, off the template grids (they take the wheel)
for _ in $(seq 10); do xdotool click 5; sleep 0.1; done
sleep 2
check "the wheel brings the end of the open section and the last headers into view" \
  compare makeup_side_scrolled $((wx + 880)) $((wy + 47)) 260 530
check "scrolling submitted nothing" test "$(edits)" = 8

xdotool key ctrl+q
wait_exit $pid || kill $pid
exit $fail

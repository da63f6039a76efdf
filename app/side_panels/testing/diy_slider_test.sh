#!/usr/bin/env bash
# The custom panel as a new user meets it: fresh HOME, no network, Xvfb 1280 x 900, xdotool.
#   diy_slider_test.sh <lumetta> <screen_shot> <makeup_screen_regions> <refs folder> <test photos> <work folder>
# 1. Open a portrait, open the custom (DIY) tab and its slim-face section (screenshot).
# 2. Drag the slim-face slider to 70 and release: exactly one edit, carrying SlenderFace {1, 70}
#    and both clean-up switches, is submitted (the program's log); the photo changes around the
#    face only (the face's points widened, against a shot taken before the drag).
# 3. Quit: "SidePanel"/"LastPanel" is 1 and the last-DIY file holds the slim face at 70.
# 4. Start again and open the portrait: the custom panel shows, slim face on at 70 (screenshot).
# 5. The first saved makeup set's box below the sections: checked, one edit adds its makeup to the
#    slim face (screenshot of its mark); unchecked, one edit without it.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/../../shell/testing/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") regions=$(realpath "$3") refs=$(realpath "$4") photos=$(realpath "$5")
work=$6
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
support="$HOME/.local/share/Ovantis/Ovantis Lumetta+"

source "$(dirname "$0")/side_test_lib.sh"
source "$(dirname "$0")/makeup_test_lib.sh"
log=$work/run1.log

check "the program starts" start "$work/run1.log"
check "the portrait is the current photo" open_portrait "$work/run1.log"
xdotool mousemove $(at 1069 67) click 1  # the "Custom" tab
sleep 0.5
xdotool mousemove $(at 990 203) click 1  # the slim-face section's header
sleep 1
check "the custom panel with the slim-face section open" compare diy_slim_open $((wx + 880)) $((wy + 47)) 260 420
settle_photo "$work/photo-before.png"
# The knob stands at 50; the track runs 166 pixels from 0 to 100.
xdotool mousemove $(at 990 228)
knob_x=$((wx + 990)) knob_y=$((wy + 228))
xdotool mousemove $knob_x $knob_y mousedown 1
for dx in 6 12 18 24 30 34; do xdotool mousemove $((knob_x + dx)) $knob_y; sleep 0.05; done
sleep 0.3
check "dragging submits nothing" test "$(grep -c 'custom panel: edit' "$work/run1.log")" = 0
xdotool mouseup 1
check "the release submits an edit" wait_log "$work/run1.log" "custom panel: edit"
sleep 1
edits=$(grep 'custom panel: edit' "$work/run1.log")
check "exactly one edit ($edits)" test "$(echo "$edits" | wc -l)" = 1
check "it carries SlenderFace {1, 70} and both clean-up switches" \
  test "$edits" = "custom panel: edit cleanup 1/1 makeup 0 SlenderFace {1, 70}"
check "the number shows 70" compare diy_slim_70 $((wx + 880)) $((wy + 190)) 260 80
settle_photo "$work/photo-slim.png" "$work/photo-before.png"
# The face region: every point of the face (the cheek lift's region of the makeup tests).
changes=$("$regions" "$photos" "$work/photo-before.png" "$work/photo-slim.png" 3 | tail -1)
echo "slim face: $changes"
check "the photo changed around the face" eval 'echo "$changes" | grep -Eq " inside=[1-9][0-9]* "'
check "and nothing elsewhere" eval 'echo "$changes" | grep -q " outside=0 "'

xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid
profile="$support/Profile/UsersProfile.plist"
last=$(python3 -c "import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb'))['SidePanel']['LastPanel'])" "$profile")
check "SidePanel/LastPanel is 1 (got $last)" test "$last" = 1
diy="$support/LastDIYLastDIY.txt"
slim=$(python3 -c "
import configparser,sys
c=configparser.ConfigParser(); c.optionxform=str; c.read(sys.argv[1])
print(c['SlenderFace']['Enable'], c['SlenderFace']['nIntensity'], c['CleanupTotalEnable']['EnableCleanup'])" "$diy")
check "the last-DIY file holds slim face 1 70 and the clean-up switch (got $slim)" test "$slim" = "1 70 1"

check "the program starts again" start "$work/run2.log"
check "the portrait is the current photo again" open_portrait "$work/run2.log"
xdotool mousemove $(at 990 203) click 1  # the slim-face section's header
sleep 1
check "the custom panel again, slim face on at 70" compare diy_restart $((wx + 880)) $((wy + 47)) 260 420
xdotool mousemove $(at 990 203) click 1  # the slim-face section closes: the makeup sets show
sleep 1
before=$(grep -c 'custom panel: edit' "$work/run2.log")
xdotool mousemove $(at 955 452) click 1  # the first set's box
check "checking a makeup set submits an edit" wait_count "$work/run2.log" "custom panel: edit" $((before + 1))
sleep 1
edit=$(grep 'custom panel: edit' "$work/run2.log" | tail -1)
check "exactly one edit, with the set's makeup and the slim face ($edit)" \
  eval 'test $(grep -c "custom panel: edit" "$work/run2.log") = $((before + 1)) &&
        echo "$edit" | grep -Eq "^custom panel: edit cleanup 1/1 makeup 1 .*SlenderFace \{1, 70\}" &&
        test "$edit" != "custom panel: edit cleanup 1/1 makeup 1 SlenderFace {1, 70}"'
check "the set's mark" compare diy_makeup_set $((wx + 880)) $((wy + 420)) 260 84
xdotool mousemove $(at 955 452) click 1  # unchecked again
check "unchecking it submits an edit" wait_count "$work/run2.log" "custom panel: edit" $((before + 2))
sleep 1
check "without its makeup" test "$(grep 'custom panel: edit' "$work/run2.log" | tail -1)" = \
  "custom panel: edit cleanup 1/1 makeup 1 SlenderFace {1, 70}"
xdotool key ctrl+q
wait_exit $pid || kill $pid
exit $fail

#!/usr/bin/env bash
# Saving a makeup set in the program, and black kept through the save and a restart: fresh HOME,
# no network, Xvfb 1280 x 900, xdotool.
#   makeup_save_test.sh <lumetta> <screen_shot> <makeup_screen_regions> <refs folder> <test photos> <work folder>
# 1. The user's folder holds the set "Ink": lipstick and eye liner in pure black (#000000). Open a
#    portrait, the custom tab, "New makeup", choose "Ink"; "Smoky Evening" (rose lipstick) gives
#    other lips, "Ink" again the photo of Ink.
# 2. "Save" opens the makeup dialog (screenshot); "Ink Copy" typed and saved: the set's file is
#    "CustomMakeup/MakeupDIY_1001.txt", its lipstick and liner colours are #000000, the custom panel
#    shows again.
# 3. Start again, "New makeup", choose "Ink Copy": the photo is the one of step 1. The lipstick and
#    the liner switched off and on again with the mouse keep their black: the photo is the same.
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

value() {  # value FILE SECTION KEY
  python3 -c "
import configparser,sys
c=configparser.ConfigParser(strict=False,interpolation=None); c.optionxform=str; c.read(sys.argv[1])
print(c[sys.argv[2]][sys.argv[3]])" "$@"
}
# The shipped smoky set with black lipstick and liner, named "Ink", as the user's own set.
mkdir -p "$support/CustomMakeup"
python3 - "$(dirname "$lumetta")/../Resources/MakeupStyle/smoky_evening.txt" "$support/CustomMakeup/MakeupDIY_900.txt" <<'EOF'
import sys
changes = {"Lipstick": {"Color": "#000000", "Enable": "1"}, "EyeLiner": {"Color": "#000000", "Enable": "1"},
           "appcustom": {"customname": "Ink", "styletype": "3"}}
section, out = None, []
for line in open(sys.argv[1]).read().splitlines():
    if line.startswith("["):
        section = line.strip("[]")
    elif "=" in line and line.split("=")[0] in changes.get(section, {}):
        line = line.split("=")[0] + "=" + changes[section][line.split("=")[0]]
    if section == "appcustom" and line.startswith("ActionID="):
        continue
    out.append(line)
open(sys.argv[2], "w").write("\n".join(out) + "\n")
EOF
choose_preset() {  # choose_preset ROW: the combo box's list opened, its item at that row chosen
  click_at 1010 69
  sleep 1
  click_at 1013 $((95 + 24 * $1))
}

log=$work/run1.log
check "the program starts" start "$log"
check "the portrait is the current photo" open_portrait "$log"
open_makeup_panel
settle_photo "$work/plain.png"
choose_preset 6  # "Ink", the user's set after the six shipped ones
check "choosing Ink submits an edit" wait_count "$log" "makeup panel: edit" 1
settle_photo "$work/ink-1.png" "$work/plain.png"
# The lipstick's colour shows: "Smoky Evening" (the same set with a rose lipstick, #8C3C4A, and
# a near-black liner, #141218) gives other lips.
choose_preset 4
check "choosing Smoky Evening submits an edit" wait_count "$log" "makeup panel: edit" 2
settle_photo "$work/smoky.png" "$work/ink-1.png"
lips=$("$regions" "$photos" "$work/ink-1.png" "$work/smoky.png" 10 | tail -1)
echo "Ink against Smoky Evening: $lips"
check "the lips differ between black and rose" eval 'echo "$lips" | grep -Eq "inside=[1-9]"'
choose_preset 6
check "choosing Ink again submits an edit" wait_count "$log" "makeup panel: edit" 3
settle_photo "$work/ink-1b.png" "$work/smoky.png"
check "Ink gives its photo again" \
  "$shot" $((wx + photo_x)) $((wy + photo_y)) $photo_w $photo_h "$work/ink-1b-check.png" "$work/ink-1.png" 0

click_at 957 554  # "Save"
check "the save dialog opens" wait_windows "Save Style" 1
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$(windows "Save Style" | head -1)")"
check "the makeup dialog" compare makeup_save_dialog "$X" "$Y" "$WIDTH" "$HEIGHT"
xdotool type --delay 20 "Ink Copy"
sleep 0.3
xdotool mousemove $((X + 291)) $((Y + 124)) click 1  # the dialog's "Save"
check "the dialog closes" wait_windows "Save Style" 0
set_file="$support/CustomMakeup/MakeupDIY_1001.txt"
check "CustomMakeup/MakeupDIY_1001.txt written" test -f "$set_file"
check "its name is Ink Copy" test "$(value "$set_file" appcustom customname)" = "Ink Copy"
check "its lipstick is on in #000000" test "$(value "$set_file" Lipstick Enable) $(value "$set_file" Lipstick Color)" = "1 #000000"
check "its liner is on in #000000" test "$(value "$set_file" EyeLiner Enable) $(value "$set_file" EyeLiner Color)" = "1 #000000"
sleep 1
xdotool mousemove $(at 400 300)
sleep 0.3
check "the custom panel shows again" compare makeup_save_custom $((wx + 880)) $((wy + 47)) 260 530
xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid

log=$work/run2.log
check "the program starts again" start "$log"
check "the portrait is the current photo again" open_portrait "$log"
open_makeup_panel
settle_photo "$work/plain-2.png"
choose_preset 7  # "Ink Copy", after "Ink"
check "choosing Ink Copy submits an edit" wait_count "$log" "makeup panel: edit" 1
settle_photo "$work/ink-2.png" "$work/plain-2.png"
check "the saved set gives the photo of Ink" \
  "$shot" $((wx + photo_x)) $((wy + photo_y)) $photo_w $photo_h "$work/ink-2-check.png" "$work/ink-1.png" 0
click_at 1018 140  # "Features"
sleep 0.5
n=1
for row in 338 170; do  # lipstick, eye liner
  click_at 905 "$row"
  sleep 0.5
  for step in off on; do
    click_at 913 $((row + 24))
    n=$((n + 1))
    check "switching $row $step submits" wait_count "$log" "makeup panel: edit" $n
    sleep 1
  done
  click_at 905 "$row"
  sleep 0.5
done
settle_photo "$work/ink-3.png"
check "the photo is the one of Ink" \
  "$shot" $((wx + photo_x)) $((wy + photo_y)) $photo_w $photo_h "$work/ink-3-check.png" "$work/ink-1.png" 2
xdotool key ctrl+q
wait_exit $pid || kill $pid
exit $fail

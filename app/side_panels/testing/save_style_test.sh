#!/usr/bin/env bash
# Saving user styles as a new user does it: fresh HOME, no network, Xvfb 1280 x 900, xdotool.
#   save_style_test.sh <lumetta> <screen_shot> <refs folder> <test photos> <work folder>
# 1. Open a portrait, the custom tab, slim face at 70; Save, "Save as style", type "Warm", Save:
#    "Customstyle2/1001.txt" holds every key of a shipped style (but the preset's own id), slim face
#    on at 70 and the name; "GeneralSetting"/"DIYLastIndex" is 1002; the style list shows "Warm" in
#    the user group (screenshot).
# 2. The same for "warm": refused in an alert, the dialog stays; Escape cancels; nothing written.
# 3. "Cool" saved as 1002.txt; under the pointer its row shows its check box, edit and delete
#    (screenshot); deleted with its x button and Yes: the file is gone.
# 4. Start again: the user group holds exactly "Warm" (screenshot).
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/../../shell/testing/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") refs=$(realpath "$3") photos=$(realpath "$4") work=$5
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
support="$HOME/.local/share/Ovantis/Ovantis Lumetta+"

source "$(dirname "$0")/side_test_lib.sh"
save_as() {  # save_as NAME: the save button, "Save as style", the name typed, the dialog's Save
  xdotool mousemove $(at 1010 556) click 1  # "Save" under the sections
  sleep 0.8
  xdotool mousemove $(at 1040 452) click 1  # "Save as style", the menu's first item
  wait_windows "Save Style" 1 || return 1
  sleep 0.5
  xdotool type --delay 20 "$1"
  sleep 0.3
  eval "$(xdotool getwindowgeometry --shell "$(windows "Save Style" | head -1)")"
  xdotool mousemove $((X + 291)) $((Y + 124)) click 1  # the dialog's "Save"
  sleep 1
}
keys_of() {  # keys_of FILE: its "section/key" pairs, sorted
  python3 -c "
import configparser,sys
c=configparser.ConfigParser(strict=False,interpolation=None); c.optionxform=str; c.read(sys.argv[1])
print('\n'.join(sorted(s+'/'+k for s in c.sections() for k in c[s])))" "$1"
}
value() {  # value FILE SECTION KEY
  python3 -c "
import configparser,sys
c=configparser.ConfigParser(strict=False,interpolation=None); c.optionxform=str; c.read(sys.argv[1])
print(c[sys.argv[2]][sys.argv[3]])" "$@"
}
counter() {
  python3 -c "import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb'))['GeneralSetting']['DIYLastIndex'])" \
    "$support/Profile/UsersProfile.plist"
}

check "the program starts" start "$work/run1.log"
check "the portrait is the current photo" open_portrait "$work/run1.log"
xdotool mousemove $(at 1069 67) click 1  # the "Custom" tab
sleep 0.5
xdotool mousemove $(at 990 203) click 1  # the slim-face section's header
sleep 1
knob_x=$((wx + 990)) knob_y=$((wy + 228))
xdotool mousemove $knob_x $knob_y mousedown 1
for dx in 6 12 18 24 30 34; do xdotool mousemove $((knob_x + dx)) $knob_y; sleep 0.05; done
xdotool mouseup 1
check "slim face at 70 submitted" wait_log "$work/run1.log" "SlenderFace {1, 70}"
sleep 0.5

check "the save dialog takes \"Warm\"" save_as Warm
check "the dialog closed" wait_windows "Save Style" 0
style="$support/Customstyle2/1001.txt"
check "Customstyle2/1001.txt written" test -f "$style"
shipped=$(realpath "$(dirname "$lumetta")/../Resources/PresetStyle/01_natural.txt")
# Every key of a shipped style but the preset's own id.
missing=$(comm -23 <(keys_of "$shipped" | grep -v '^appcustom/ActionID$') <(keys_of "$style") | tr '\n' ' ')
check "it holds every key of a shipped style (missing: ${missing:-none})" test -z "$missing"
check "its name is Warm" test "$(value "$style" appcustom customname)" = Warm
check "its slim face is on at 70" test "$(value "$style" SlenderFace Enable) $(value "$style" SlenderFace nIntensity)" = "1 70"
check "DIYLastIndex is 1002 (got $(counter))" test "$(counter)" = 1002
xdotool mousemove $(at 400 300)  # the pointer off the side area
sleep 0.3
check "the style list shows Warm in the user group, chosen" compare save_warm_saved $((wx + 880)) $((wy + 47)) 260 380

xdotool mousemove $(at 1069 67) click 1  # back to the custom tab
sleep 0.5
save_as warm
check "\"warm\" is refused in an alert" wait_windows "Lumetta+" 2
$shot 0 0 1280 900 "$work/refused.png"
xdotool key Return  # its OK
sleep 0.5
check "the dialog stays" wait_windows "Save Style" 1
xdotool key Escape
check "Escape cancels it" wait_windows "Save Style" 0
check "nothing more written" test "$(ls "$support/Customstyle2" | tr '\n' ' ')" = "1001.txt "
check "DIYLastIndex still 1002" test "$(counter)" = 1002

xdotool mousemove $(at 1069 67) click 1
sleep 0.5
save_as Cool
check "Cool saved as 1002.txt" test -f "$support/Customstyle2/1002.txt"
xdotool mousemove $(at 1000 170)  # over Cool's row: its edit and delete show, then its tip
sleep 1.5
check "Cool's row shows its check box, edit and delete under the pointer, and the tip of a chosen style" compare save_cool_hover $((wx + 880)) $((wy + 47)) 260 380
xdotool mousemove $(at 1108 170)
sleep 0.3
xdotool click 1  # Cool's x
check "the delete asks first" wait_windows "Lumetta+" 2
sleep 0.5
alert=$(windows "Lumetta+" | grep -v "^$main$" | head -1)
eval "$(xdotool getwindowgeometry --shell "$alert")"
xdotool mousemove $((X + 89)) $((Y + 63)) click 1  # its "Yes", the left button
check "the alert closed" wait_windows "Lumetta+" 1
xdotool mousemove $(at 400 300)  # the pointer off the list
sleep 0.5
check "Customstyle2/1002.txt is gone, 1001.txt kept" test "$(ls "$support/Customstyle2" | tr '\n' ' ')" = "1001.txt "
check "the list is back to Warm alone" compare save_warm_list $((wx + 880)) $((wy + 47)) 260 380

xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid
check "the program starts again" start "$work/run2.log"
check "the portrait is the current photo again" open_portrait "$work/run2.log"
xdotool mousemove $(at 949 67) click 1  # the "Styles" tab
sleep 0.5
xdotool mousemove $(at 400 300)
sleep 0.5
check "after the restart the user group holds exactly Warm" compare save_warm_list $((wx + 880)) $((wy + 47)) 260 380
xdotool mousemove $(at 980 139) click 1  # Warm's name: the style is chosen
sleep 2
xdotool mousemove $(at 400 300)
sleep 0.5
check "the chosen style's row shows its mark" compare save_warm_chosen $((wx + 880)) $((wy + 47)) 260 380
xdotool key ctrl+q
wait_exit $pid || kill $pid
exit $fail

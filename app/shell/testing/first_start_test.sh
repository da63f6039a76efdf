#!/usr/bin/env bash
# The program as a new user meets it: fresh HOME, no network (its own network namespace), Xvfb
# with a 1280 x 900 screen, input by xdotool.
#   first_start_test.sh <lumetta> <screen_shot> <refs folder> <test photos> <work folder>
# 1. The "IDS_CheckInternet" alert shows its English text (screenshot) and Return dismisses it.
# 2. The main window is 1140 x 702, centred; its menu bar matches the reference.
# 3. Ctrl+O, Return on the alert, Ctrl+L, a photo's path, Return: the photo database lists it.
# 4. The photo brings the first-run guide: step 0, clicks show steps 1 and 2, the third closes it.
# 5. Moved to 40,60 and 1150 x 710, Ctrl+Q leaves integer "App"/"Window*" values and an empty "ExportPath"; a second start opens
#    at that frame; "SelectStyle_FIRSTLOAD" is 0 and the second start shows no guide.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") refs=$(realpath "$3") photos=$(realpath "$4") work=$5
fresh_home
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
support="$HOME/.local/share/Ovantis/Ovantis Lumetta+"

xdotool mousemove 640 450
"$lumetta" > "$work/run1.log" 2>&1 &
pid=$!
check "main window and the no-network alert" wait_windows "Lumetta+" 2
sleep 1
main=""
for w in $(windows "Lumetta+"); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if [ "$WIDTH" = 1140 ]; then main=$w; else alert=$w alert_geometry="$X $Y $WIDTH $HEIGHT"; fi
done
check "the alert's English text" compare alert ${alert_geometry:-0 0 1 1}
xdotool key Return
check "Return dismisses the alert" wait_windows "Lumetta+" 1
eval "$(xdotool getwindowgeometry --shell "$main")"
check "main window 1140 x 702 centred (got $X,$Y ${WIDTH}x$HEIGHT)" test "$X $Y $WIDTH $HEIGHT" = "70 99 1140 702"
sleep 0.5
check "the menu bar's English titles" compare menu_bar 70 121 400 28

photo="$photos/grace_hopper.jpg"
xdotool key ctrl+o
check "Ctrl+O: the no-network alert again" wait_windows "Lumetta+" 2
xdotool key Return
sleep 1.5  # the open panel
xdotool key ctrl+l
sleep 0.3
xdotool type --delay 5 "$photo"
sleep 0.3
xdotool key Return
listed=""
for _ in $(seq 300); do
  listed=$(sqlite3 "$support/LumettaDB/LumettaPlus.db" "SELECT FilePath FROM tblFile" 2>/dev/null)
  [ -n "$listed" ] && break
  sleep 0.1
done
check "the photo database lists the photo" test "$listed" = "$photo"

# The first photo on screen brings the first-run guide at step 0; clicks go to steps 1 and 2
# and the third closes it.
guide_area="70 146 1140 655"  # the window below its menu bar: the photo, the side panel and the bin
sleep 4
check "the first photo shows guide step 0" compare guide_step0 $guide_area
for step in 1 2; do
  xdotool mousemove --sync 400 600 click 1
  sleep 1
  check "a click shows guide step $step" compare guide_step$step $guide_area
done
xdotool mousemove --sync 400 600 click 1
sleep 1
check "the third click closes the guide" compare guide_closed $guide_area

# Moved and resized as a user would; the next start opens there.
xdotool windowsize "$main" 1150 710 windowmove "$main" 40 60
sleep 0.5
xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid
profile="$support/Profile/UsersProfile.plist"
value() {  # value SECTION KEY: the element after the key inside the section
  python3 -c "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); v=d[sys.argv[2]][sys.argv[3]]; print(type(v).__name__, repr(v))" "$profile" "$1" "$2"
}
for key in WindowOriginX WindowOriginY WindowWidth WindowHeight; do
  check "App/$key is an integer ($(value App $key))" bash -c "[[ '$(value App $key)' == int* ]]"
done
check "GeneralSetting/SelectStyle_FIRSTLOAD is 0 ($(value GeneralSetting SelectStyle_FIRSTLOAD))" \
  test "$(value GeneralSetting SelectStyle_FIRSTLOAD)" = "int 0"
check "ExportPath empty ($(value ExportSetting ExportPath))" test "$(value ExportSetting ExportPath)" = "str ''"
stored="$(value App WindowOriginX | cut -d' ' -f2) $(value App WindowOriginY | cut -d' ' -f2) $(value App WindowWidth | cut -d' ' -f2) $(value App WindowHeight | cut -d' ' -f2)"

"$lumetta" > "$work/run2.log" 2>&1 &
pid=$!
check "the second start: main window and the no-network alert" wait_windows "Lumetta+" 2
sleep 1  # the alert takes the focus once mapped
xdotool key Return
check "the second start: Return dismisses the alert" wait_windows "Lumetta+" 1
main=$(windows "Lumetta+" | head -1)
eval "$(xdotool getwindowgeometry --shell "$main")"
check "the frame stored is the moved one ($stored)" test "$stored" = "40 60 1150 710"
check "the second start opens at the stored frame (got $X $Y $WIDTH $HEIGHT)" test "$X $Y $WIDTH $HEIGHT" = "$stored"
# Back at the first frame: the window as it opens, no guide layer over it.
xdotool windowsize "$main" 1140 702 windowmove "$main" 70 99
sleep 4
check "the second start shows no guide" compare guide_second_start $guide_area
xdotool key ctrl+q
wait_exit $pid || kill $pid
exit $fail

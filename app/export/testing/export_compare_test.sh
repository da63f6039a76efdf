#!/usr/bin/env bash
# The results compare page as a new user meets it: fresh HOME, no network, Xvfb 1280 x 900,
# xdotool. The program opens one portrait through Ctrl+O, the styles "Natural" and "Bright" are
# checked in the style list; the main window's "Export", a folder, "Export"; once both files are
# written a click on the first result in the grid opens the compare page: the source on the left, its result on the right, both
# fitted (picture against the reference, within 2 per channel), with the names and sizes above;
# Ctrl+= zooms both sides in and Ctrl+9 fits them again; the result line's arrow shows the other style; "Delete" moves that file into the desktop trash
# and drops it from the grid; Return goes back to the settings, whose "Show Results" opens the
# compare page again on the result left.
#   export_compare_test.sh <lumetta> <screen_shot> <refs folder> <test photos> <work folder>
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/../../shell/testing/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") refs=$(realpath "$3") photos=$(realpath "$4") work=$5
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
out=$work/out
mkdir -p "$out"
source "$(dirname "$0")/../../side_panels/testing/side_test_lib.sh"
geometry() { eval "$(xdotool getwindowgeometry --shell "$(windows "$1" | head -1)")"; }

start_program() {  # the program with the portrait current
  start "$work/run.log" && open_portrait "$work/run.log"
}
check_style() {  # check_style ROW: the box of that row of the shipped styles (0 "Natural"), shown under the pointer
  xdotool mousemove --sync $((wx + 1000)) $((wy + 171 + 31 * $1))
  sleep 0.4
  xdotool mousemove --sync $((wx + 898)) $((wy + 171 + 31 * $1))
  sleep 0.3
  xdotool click 1
  sleep 1.5
}
open_export() {  # the main window's "Export" button
  xdotool mousemove --sync $((wx + 1067)) $((wy + 640)) click 1
  wait_windows "^Export$" 1 && sleep 1 && geometry "^Export$"
}
export_all() {
  xdotool mousemove $((X + 713)) $((Y + 139)) click 1  # "Change..."
  sleep 1.5
  xdotool key ctrl+l && sleep 0.3 && xdotool type "$out/" && sleep 0.3 && xdotool key Return
  sleep 1
  xdotool mousemove $((X + 717)) $((Y + 444)) click 1  # "Export"
  for _ in $(seq 300); do [ "$(ls "$out" | wc -l)" -ge 2 ] && break; sleep 0.2; done
  sleep 1.5
  [ "$(ls "$out" | wc -l)" -eq 2 ]
}
open_compare() {  # a click on the grid's first result
  xdotool mousemove $((X + 62)) $((Y + 87)) click 1
  sleep 2.5
  geometry "^Export$"
  xdotool mousemove $((X + 300)) $((Y + 300)) && sleep 1
}

check "the program starts with the portrait" start_program
xdotool mousemove $(at 949 67) click 1  # the "Styles" tab
sleep 0.5
check_style 0  # "Natural"
check_style 2  # "Bright"
xdotool mousemove $(at 400 300)
sleep 2.5  # the style tip's animation ends
check "the Export button opens the export window" open_export
check "both styles are exported" export_all
check "a click on a result opens the compare page" open_compare
echo "compare page at $X,$Y ${WIDTH}x$HEIGHT"
check "the compare page is larger than the settings page" test "$WIDTH" -gt 790
check "source and result side by side, fitted" compare export_compare_side_by_side "$X" "$Y" "$WIDTH" "$HEIGHT"
# The face strip: choosing the face zooms both sides onto it.
xdotool mousemove $((X + 626)) $((Y + 670)) click 1
sleep 2
check "choosing the face zooms onto it" compare export_compare_face_zoom "$X" "$Y" "$WIDTH" "$HEIGHT"
xdotool mousemove $((X + 283)) $((Y + 680)) click 1  # "Fit"
sleep 2
check "Fit shows both whole again" compare export_compare_fit_again "$X" "$Y" "$WIDTH" "$HEIGHT"
# View > Zoom In and Zoom to Fit by their keys reach the compare page.
xdotool key ctrl+equal
sleep 2
check "Ctrl+= zooms both sides in" compare export_compare_zoom_key $((X + 100)) $((Y + 140)) 400 300
xdotool key ctrl+9
sleep 2
check "Ctrl+9 fits both again" compare export_compare_fit_again "$X" "$Y" "$WIDTH" "$HEIGHT"
# The result line's arrow: the second style of the same source.
xdotool mousemove $((X + 1031)) $((Y + 18)) click 1
sleep 1.5
check "the right arrow shows the other result" compare export_compare_next_result $((X + 570)) "$Y" 570 40
# "Delete" moves the shown result's file into the desktop trash and drops it from the grid.
xdotool mousemove $((X + 1093)) $((Y + 18)) click 1
sleep 1.5
trash=$HOME/.local/share/Trash
check "Delete moves the file into the trash" test -f "$trash/files/grace_hopper_Bright.jpg"
check "the trash records where it came from" grep -q "^Path=$out/grace_hopper_Bright.jpg" "$trash/info/grace_hopper_Bright.jpg.trashinfo"
check "only the other result is left in the folder" test "$(ls "$out")" = "grace_hopper_Natural.jpg"
xdotool key Return
sleep 1.5
geometry "^Export$"
check "Return goes back to the settings page (got ${WIDTH}x$HEIGHT)" test "$WIDTH $HEIGHT" = "790 479"
check "the grid keeps only the result left" compare export_compare_grid_after_delete $((X + 12)) $((Y + 12)) 300 140
# The finished page's "Show Results" opens the compare page on its first result.
xdotool mousemove $((X + 477)) $((Y + 444)) click 1
sleep 2.5
geometry "^Export$"
xdotool mousemove $((X + 300)) $((Y + 300)) && sleep 1
check "Show Results opens the compare page (got ${WIDTH}x$HEIGHT)" test "$WIDTH" -gt 790
check "Show Results shows the first result beside its source" compare export_compare_show_results "$X" "$Y" "$WIDTH" "$HEIGHT"
xdotool key Escape
sleep 0.5
kill "$pid" 2>/dev/null
check "SIGTERM with the window open ends the program" wait_exit "$pid" || kill -9 "$pid"
exit $fail

#!/usr/bin/env bash
# The spot-removal window in the program as a new user meets it: fresh HOME, no network, Xvfb
# with a 1280 x 900 screen, input by xdotool.
#   despot_program_test.sh <lumetta> <screen_shot> <uri_drag_source> <refs folder> <test photos>
#                          <shell testing folder> <work folder> <shot_diff>
# 1. A photo dropped on the window (a sample's spots are not kept), Ctrl+B (Edit > Blemish Removal) opens the window over the main
#    window (screenshot against its reference, within 2 per channel as the shell's shots).
# 2. A click on the photo adds a spot and the photo is rendered again; OK (Return) closes the
#    window, the photo database holds one spot (read with sqlite3) and the main view shows the
#    result at once: its pixels change in one small disc and nowhere else.
# 3. Opened again from the Edit menu: a click, then Escape closes it and the database still holds
#    one spot.
# Set LUMETTA_SHOT_UPDATE=1 to write the reference instead of comparing.
set -u
source "$6/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") source_tool=$(realpath "$3") refs=$(realpath "$4") photos=$(realpath "$5")
work=$7 diff_tool=$(realpath "$8")
fresh_home
guide_seen
mkdir -p "$work/files"
cp "$photos/grace_hopper.jpg" "$work/files/"
export LANG=C.UTF-8 LANGUAGE= LC_ALL= ASAN_OPTIONS=detect_leaks=0
log=$work/run.log
title='^Lumetta\+$'
spot_title='^Blemish Removal'
wait_log() {  # wait_log PATTERN [COUNT]: until the log has COUNT lines matching it (default 1)
  for _ in $(seq 200); do [ "$(grep -c "$1" "$log")" -ge "${2:-1}" ] && return 0; sleep 0.1; done
  return 1
}
spots() {  # the spot count of the newest row of the photo's list, or "none"; its spots in $work/spots.txt
  local db
  : > "$work/spots.txt"
  db=$(find "$HOME" -name '*.db' | head -1)
  [ -n "$db" ] || { echo none; return; }
  sqlite3 "$db" "SELECT SpotParam FROM tblSpotParam WHERE FilePath LIKE '%grace_hopper.jpg' ORDER BY rowid DESC LIMIT 1;" |
    tr -d '\r' | base64 -d 2>/dev/null | od -An -v -t d4 -w12 > "$work/spots.txt"
  tail -1 "$work/spots.txt" | awk '{print $1}' | grep . || echo none
}
# The photo (512 x 600) shows at 100 % from 198,11 of the window, as its reference pins; a spot
# keeps its column 12 to the right of the photo pixel, and the default size is 10.
on_click() {  # on_click X Y: the first stored spot lies under that window point, within 2 pixels
  awk -v x="$1" -v y="$2" 'NR == 1 {dx = $1 - 12 - (x - 198); dy = $2 - (y - 11); exit !(dx * dx <= 4 && dy * dy <= 4 && $3 == 10)}' \
    "$work/spots.txt"
}

# click_then KEY X Y: a click at that screen point, the run it starts, then KEY closes the window;
# the stored count in $n.
click_then() {
  xdotool mousemove --sync "$2" "$3"
  sleep 0.3
  xdotool mousemove --sync $(($2 + 1)) "$3" click 1
  sleep 3
  xdotool key "$1"
  check "$1 closes the window" wait_windows "$spot_title" 0
  sleep 0.5
  n=$(spots)
}

xdotool mousemove 640 450
start_lumetta "$lumetta" "$log" "$title"
sleep 1.5
# The photo dragged onto the window's centre; its faces found.
drop_files "$source_tool" "$work/files/grace_hopper.jpg"
check "the dropped photo is current" wait_log "main frame: current photo 0 of 1"
sleep 4

# The main window as it is before the tool (the pointer away from every control).
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
xdotool mousemove --sync 5 895
sleep 0.5
"$shot" "$MAIN_X" "$MAIN_Y" "$MAIN_WIDTH" "$MAIN_HEIGHT" "$work/main_before.png" > /dev/null

# 1. Ctrl+B opens the window.
xdotool windowfocus --sync "$main" 2>/dev/null
xdotool key ctrl+b
check "Ctrl+B opens the spot-removal window" wait_windows "$spot_title" 1
sleep 2
win=$(windows "$spot_title" | head -1)
eval "$(xdotool getwindowgeometry --shell "${win:-0}")"
echo "window $X $Y $WIDTH $HEIGHT"
check "the window over the photo" compare despot_opened "$X" "$Y" "$WIDTH" "$HEIGHT"

# 2. A click on the photo (its face, left of the window's centre), then OK (Return).
px=$((X + WIDTH * 40 / 100)) py=$((Y + HEIGHT * 45 / 100))
click_then Return "$px" "$py"
check "the database holds one spot after OK (got $n)" test "$n" = 1
check "the stored spot lies under the click ($(head -1 "$work/spots.txt"))" on_click $((px + 1 - X)) $((py - Y))
# The main view after OK, with no photo change: the spot's disc changed, nothing else (the
# photo at the main view's fit scale: a spot of 10 is at most 30 pixels across there).
xdotool mousemove --sync 5 895
sleep 1
"$shot" "$MAIN_X" "$MAIN_Y" "$MAIN_WIDTH" "$MAIN_HEIGHT" "$work/main_after.png" > /dev/null
read -r _ changed _ bx0 by0 bx1 by1 < <("$diff_tool" "$work/main_before.png" "$work/main_after.png" 2)
echo "main view: $changed pixels changed in ${bx0:-}-${bx1:-} x ${by0:-}-${by1:-}"
check "OK shows the result in the main view" test "${changed:-0}" -gt 0
check "only within the spot's disc" test "${changed:-0}" -gt 0 -a $((bx1 - bx0)) -le 30 -a $((by1 - by0)) -le 30

# 3. From the menu, a click, Escape.
xdotool windowfocus --sync "$main" 2>/dev/null
xdotool key F10
sleep 0.5
xdotool key Right
sleep 0.5
xdotool key Down Down
sleep 0.5
"$shot" 0 0 1280 900 "$work/edit_menu.png" > /dev/null
xdotool key Return
check "Edit > Blemish Removal opens the window" wait_windows "$spot_title" 1
sleep 2
click_then Escape $((px + 30)) "$py"
check "the database still holds one spot after Escape (got $n)" test "$n" = 1
check "the stored spot is the first click's" on_click $((px + 1 - X)) $((py - Y))

xdotool key ctrl+q
wait_exit "$pid" || kill "$pid"
exit $fail

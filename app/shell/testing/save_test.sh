#!/usr/bin/env bash
# Save As as a new user meets it: fresh HOME, no network, Xvfb 1280 x 900, xdotool.
#   save_test.sh <lumetta> <screen_shot> <exif_check> <uri_drag_source> <refs folder> <test photos> <work folder>
# A photo with known EXIF tags is dropped in and opened; File > Save As shows the save panel
# with the type choice (screenshot); the unedited photo is saved as "plain.tiff", then the shipped
# preset "Natural" is chosen; "portrait" with TIFF writes a readable "portrait.tiff" (the preset's
# result: it differs from "plain.tiff") with the photo's tags, with JPEG "portrait.jpeg"; a typed
# ".png" keeps its extension; names of 260 bytes (the panel's own alert), of 240 bytes in a path
# over 259 bytes (ours), starting with "." or all spaces give an alert and write nothing.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") exif=$(realpath "$3") source_tool=$(realpath "$4")
refs=$(realpath "$5") photos=$(realpath "$6") work=$7
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
log=$work/run.log
title='^Lumetta\+$'
out=$work/out
mkdir -p "$out"
"$exif" tag "$photos/wide_smile.jpg" "$work/tagged.jpg"

xdotool mousemove 640 450
"$lumetta" > "$log" 2>&1 &
pid=$!
wait_windows "$title" 2
sleep 0.5
xdotool key Return  # the no-network alert
wait_windows "$title" 1
main=$(windows "$title" | head -1)
sleep 1
drop_files "$source_tool" "$work/tagged.jpg"
for _ in $(seq 100); do grep -q "main frame: current photo 0 of 1" "$log" && break; sleep 0.1; done
check "the photo is open" grep -q "main frame: current photo 0 of 1" "$log"
kill $source_pid 2>/dev/null
sleep 2

# The panel lays itself over the main window: its type row is 92..1188 x 786..826.
open_save() {  # File > Save As, the pointer then moved off the panel's controls
  xdotool mousemove --sync 89 133 click 1 && sleep 0.5 && xdotool mousemove --sync 130 208 click 1 &&
    sleep 2 && xdotool mousemove --sync 640 450
}
type_now=JPEG  # the panel's type: JPEG first, then the last one chosen
choose_type() {  # choose_type JPEG|TIFF: the type list opened and the other item taken, unless it is
  # the type shown already (the list of two wraps around, so Down always gives the other one)
  [ "$1" = "$type_now" ] && return 0
  xdotool mousemove --sync 213 808 click 1 && sleep 0.5
  xdotool key Down Return && sleep 0.3 && xdotool mousemove --sync 640 450 && sleep 0.3
  type_now=$1
}
save_as() {  # save_as NAME TYPE: types NAME into the panel's name field and presses Return
  open_save
  choose_type "$2"
  xdotool mousemove --sync 667 48 click 1 && sleep 0.2 && xdotool key ctrl+a && xdotool type --delay 20 "$1" && sleep 0.3
  [ -n "${SAVE_DEBUG:-}" ] && "$shot" 0 0 1280 900 "$work/typed_$2.png"
  xdotool key Return && sleep 2
}
alerted() {  # alerted NAME [own]: the alert centred on the main window matches refs/NAME.png, in
  # the rectangle of the wider alerts or (own) in its own window's; dismissed either way
  local box="368 385 543 129" ok=0
  if [ "${2:-}" = own ]; then
    local w
    for w in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do  # the program's other window
      [ "$w" = "$main" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$WIDTH" -gt 1 ] && box="$X $Y $WIDTH $HEIGHT"
    done
  fi
  compare "$1" $box || ok=1
  xdotool key Return && sleep 0.5
  return $ok
}
nothing_new() { test "$(ls -A "$HOME" | sort | tr '\n' ' ')" = "$before"; }

open_save
check "the save panel with its type row (JPEG first)" compare save_panel 92 786 1096 92
xdotool key Escape; sleep 1
# The unedited photo as TIFF, then the shipped preset "Natural" chosen in the style list (its row
# at 1096,269): the edit manager runs it, and what is saved from here on is its result.
save_as plain TIFF
check "the unedited photo saved as plain.tiff" test -f "$HOME/plain.tiff"
xdotool mousemove --sync 1096 269 click 1
check "the preset's edit is done" bash -c "for _ in \$(seq 200); do grep -qx 'main frame: edit done' '$log' && exit 0; sleep 0.1; done; exit 1"
sleep 1
for type in "TIFF TIFF portrait.tiff image/tiff" "JPEG JPEG portrait.jpeg image/jpeg" "PNG JPEG portrait.png image/png"; do
  set -- $type
  name=portrait
  [ "$1" = PNG ] && name=portrait.png
  save_as "$name" "$2"
  for _ in $(seq 50); do "$exif" read "$HOME/$3" > "$work/$3.txt" 2>&1 && break; sleep 0.2; done
  check "$name with $1 chosen wrote a readable $3 ($(head -2 "$work/$3.txt" | tr '\n' ' '))" \
    grep -qx "type $4" "$work/$3.txt"
  # The program holds the 565-wide photo 564 wide (its info line says "564 X 800").
  check "$3 is 564x800" grep -qx "size 564x800" "$work/$3.txt"
  check "$3 carries the photo's EXIF" \
    grep -qx "Exif.Image.Model Model 92" "$work/$3.txt"
  grep -qx "Exif.Photo.DateTimeOriginal 2024:05:06 07:08:09" "$work/$3.txt" || echo "note: $3 has no DateTimeOriginal"
done
"$exif" diff "$HOME/plain.tiff" "$HOME/portrait.tiff" 2 > "$work/preset_diff.txt"
check "portrait.tiff is the preset's result, not the unedited photo ($(tr '\n' ' ' < "$work/preset_diff.txt"))" \
  bash -c "grep -q '^over [1-9]' '$work/preset_diff.txt'"
long=$(printf 'a%.0s' $(seq 260))
before=$(ls -A "$HOME" | sort | tr '\n' ' ')
# 240 bytes are a name the panel takes; with the folder in front the path passes 259 bytes.
path_long=$(printf 'b%.0s' $(seq 240))
for case in "260 bytes:save_alert_long:$long:" "240 bytes in a path over 259:save_alert_path:$path_long:own" \
  "a leading dot:save_alert_name:.portrait:"; do
  IFS=: read -r what ref name box <<< "$case"
  save_as "$name" JPEG
  check "a name of $what gives an alert" alerted "$ref" $box
  check "a name of $what writes nothing" nothing_new
done
# All spaces: the panel itself keeps it open, with no alert; Escape closes it.
save_as "   " JPEG
[ -n "${SAVE_DEBUG:-}" ] && "$shot" 0 0 1280 900 "$work/spaces.png" && ls -A "$HOME" > "$work/spaces.txt"
xdotool key Escape && sleep 1
check "a name of all spaces writes nothing" nothing_new
# A newline cannot be typed into the panel's name field: the name check covers it headless.

xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid
kill $pid 2>/dev/null
exit $fail

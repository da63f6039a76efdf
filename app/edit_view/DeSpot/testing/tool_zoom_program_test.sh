#!/usr/bin/env bash
# Zoom in both tool windows of the program as a user does it: fresh HOME, no network, Xvfb with a
# 1280 x 900 screen, input by xdotool. A photo dropped on the main window; in the spot-removal
# window (Ctrl+B) and then the skin-area window (Ctrl+Shift+A), each opened over a photo shown at
# 100 %:
# 1. Ctrl+= (View > Zoom In) zooms in one step;
# 2. a click on the panel's "+" zooms in one more;
# 3. three notches of the wheel down move the zoomed photo up;
# 4. Ctrl+0 (View > Actual Size) shows it at 100 % again;
# each checked by screenshot of the photo and of the zoom field against its reference (within 2
# per channel), the four pictures of a window all different. Escape closes the window.
#   tool_zoom_program_test.sh <lumetta> <screen_shot> <uri_drag_source> <refs folder> <test photos>
#                             <shell testing folder> <work folder>
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$6/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") source_tool=$(realpath "$3") refs=$(realpath "$4") photos=$(realpath "$5")
work=$7
fresh_home
guide_seen
mkdir -p "$work/files"
cp "$photos/grace_hopper.jpg" "$work/files/"
export LANG=C.UTF-8 LANGUAGE= LC_ALL= ASAN_OPTIONS=detect_leaks=0
log=$work/run.log
wait_log() {
  for _ in $(seq 200); do grep -q "$1" "$log" && return 0; sleep 0.1; done
  return 1
}
# shots NAME: the photo's middle and the zoom field against their references.
shots() {
  check "$1: the photo" compare "${1}_photo" $((X + 330)) $((Y + 190)) 240 180
  check "$1: the zoom field" compare "${1}_field" $((X + 1080)) $((Y + 266)) 60 24
  "$shot" $((X + 330)) $((Y + 190)) 240 180 "$work/${1}_now.png" > /dev/null
}
differ() { ! cmp -s "$work/$1_now.png" "$work/$2_now.png"; }

# zoom_in_window NAME KEYS TITLE: opens the window with KEYS, zooms four ways, closes it.
zoom_in_window() {
  local name=$1 keys=$2 title=$3
  xdotool windowfocus --sync "$main" 2>/dev/null
  xdotool key "$keys"
  check "$keys opens the $name window" wait_windows "$title" 1
  sleep 2.5
  eval "$(xdotool getwindowgeometry --shell "$(windows "$title" | head -1)")"
  echo "$name window at $X,$Y ${WIDTH}x$HEIGHT"
  xdotool mousemove --sync $((X + 430)) $((Y + 300))
  sleep 0.5
  shots "${name}_opened"
  xdotool key ctrl+equal
  sleep 1.5
  shots "${name}_zoom_key"
  xdotool mousemove --sync $((X + 1063)) $((Y + 278))  # the panel's "+"
  sleep 0.3
  xdotool click 1
  sleep 1.5
  xdotool mousemove --sync $((X + 430)) $((Y + 300))
  sleep 0.5
  shots "${name}_zoom_button"
  xdotool click --repeat 3 --delay 100 5
  sleep 1
  shots "${name}_wheel"
  xdotool key ctrl+0
  sleep 1.5
  shots "${name}_actual"
  check "$name: Ctrl+= changed the picture" differ "${name}_opened" "${name}_zoom_key"
  check "$name: \"+\" changed it again" differ "${name}_zoom_key" "${name}_zoom_button"
  check "$name: the wheel moved the photo" differ "${name}_zoom_button" "${name}_wheel"
  check "$name: Ctrl+0 changed it" differ "${name}_wheel" "${name}_actual"
  xdotool key Escape
  check "Escape closes the $name window" wait_windows "$title" 0
  sleep 0.5
}

xdotool mousemove 640 450
start_lumetta "$lumetta" "$log" '^Lumetta\+$'
sleep 1.5
drop_files "$source_tool" "$work/files/grace_hopper.jpg"
check "the dropped photo is current" wait_log "main frame: current photo 0 of 1"
sleep 4
zoom_in_window despot ctrl+b '^Blemish Removal'
zoom_in_window skin ctrl+shift+a '^Adjust Skin Area'
xdotool key ctrl+q
wait_exit "$pid" || kill "$pid"
exit $fail

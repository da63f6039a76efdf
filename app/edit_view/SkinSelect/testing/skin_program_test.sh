#!/usr/bin/env bash
# The skin-area window in the program as a new user meets it: fresh HOME, no network, Xvfb with a
# 1280 x 900 screen, input by xdotool.
#   skin_program_test.sh <lumetta> <screen_shot> <uri_drag_source> <refs folder> <test photos>
#                        <shell testing folder> <work folder> <shot_diff>
# 1. A photo dropped on the window; Edit > Adjust Skin Area opens the window over the main window
#    with the mask's overlay (screenshot against its reference, within 2 per channel).
# 2. A stroke of the brush across the background (button down, moves, up), then OK: the photo
#    database's stored mask holds 255 under the stroke and not past the brush's soft edge (read
#    with sqlite3), and the photo is rendered again with skin softening on: the main view's
#    pixels change at the stroke (the background softened there) without a change of photo.
# 3. Opened again: the eraser over part of the stroke, then Escape: the stored mask is the one
#    saved before.
# 4. Opened again: Auto (a new automatic mask), Escape while it is computed; opened once more, OK
#    without a stroke stores the mask as it was saved: the late automatic result was not kept.
# Set LUMETTA_SHOT_UPDATE=1 to write the reference instead of comparing.
set -u
source "$6/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") source_tool=$(realpath "$3") refs=$(realpath "$4") photos=$(realpath "$5")
work=$7 diff_tool=$(realpath "$8")
fresh_home
mkdir -p "$work/files"
cp "$photos/grace_hopper.jpg" "$work/files/"
export LANG=C.UTF-8 LANGUAGE= LC_ALL= ASAN_OPTIONS=detect_leaks=0
log=$work/run.log
title='^Lumetta\+$'
skin_title='^Adjust Skin Area'
wait_log() {  # wait_log PATTERN [COUNT]: until the log has COUNT lines matching it (default 1)
  for _ in $(seq 300); do [ "$(grep -c "$1" "$log")" -ge "${2:-1}" ] && return 0; sleep 0.1; done
  return 1
}
stored_mask() {  # stored_mask FILE: the newest stored mask of the photo (its 8-bit DIB) into FILE
  local db
  db=$(find "$HOME" -name '*.db' | head -1)
  : > "$1"
  [ -n "$db" ] || return 1
  sqlite3 "$db" "SELECT ThumbData FROM tblSkinMask WHERE FilePath LIKE '%grace_hopper.jpg' ORDER BY rowid DESC LIMIT 1;" |
    tr -d '\r\n' | base64 -d > "$1" 2>/dev/null
  [ -s "$1" ]
}
# stroke_mask FILE X0 Y0 X1 Y1 R: the mask against the golden stroke, a capsule of radius R photo
# pixels around the segment, both scaled to the mask (kept at the engine's size, a fraction of
# the 512-pixel-wide photo): 255 wherever the distance is below R - 2 mask pixels, and never 255
# between R + 3 and R + 12 (the background the stroke crosses holds no skin).
stroke_mask() {
  python3 - "$@" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
x0, y0, x1, y1, r = map(float, sys.argv[2:7])
w, h = struct.unpack_from('<ii', data, 4)
pitch = (w * 8 + 31) // 32 * 4
k = w / 512
x0, y0, x1, y1, r = x0 * k, y0 * k, x1 * k, y1 * k, r * k
def dist(x, y):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return ((x - x0 - t * dx) ** 2 + (y - y0 - t * dy) ** 2) ** 0.5
inside = outside = bad_in = bad_out = 0
for y in range(max(0, int(min(y0, y1) - r - 13)), min(h, int(max(y0, y1) + r + 13))):
    for x in range(max(0, int(min(x0, x1) - r - 13)), min(w, int(max(x0, x1) + r + 13))):
        d, v = dist(x, y), data[40 + y * pitch + x]
        if d < r - 2:
            inside += 1
            bad_in += v != 255
        elif r + 3 <= d <= r + 12:
            outside += 1
            bad_out += v == 255
print(f"mask {w}x{h}: {inside} inside, {bad_in} not 255; {outside} past the edge, {bad_out} at 255")
sys.exit(0 if inside > 100 and outside > 100 and bad_in == 0 and bad_out == 0 else 1)
PY
}
open_window() {  # open_window: Edit > Adjust Skin Area from the menu bar; the window's geometry in X Y WIDTH HEIGHT
  open_skin_area
  check "Edit > Adjust Skin Area opens the window" wait_windows "$skin_title" 1
  sleep 2.5
  win=$(windows "$skin_title" | head -1)
  eval "$(xdotool getwindowgeometry --shell "${win:-0}")"
}
# drag X0 Y0 X1 Y1: the left button down at the first window point, moves, up at the second.
drag() {
  xdotool mousemove --sync $((X + $1)) $((Y + $2))
  sleep 0.3
  xdotool mousedown 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove --sync $((X + $1 + ($3 - $1) * i / 10)) $((Y + $2 + ($4 - $2) * i / 10))
    sleep 0.05
  done
  xdotool mouseup 1
  sleep 0.5
}

xdotool mousemove 640 450
start_lumetta "$lumetta" "$log" "$title"
sleep 1.5
drop_files "$source_tool" "$work/files/grace_hopper.jpg"
check "the dropped photo is current" wait_log "main frame: current photo 0 of 1"
sleep 3
# Skin softening on: the "Smooth" style of the side panel.
xdotool mousemove --sync 1096 300 click 1
check "the photo is rendered with skin softening" wait_log "view: after image of grace_hopper"
sleep 2

eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/MAIN_/')"
xdotool mousemove --sync 5 895
sleep 0.5
"$shot" "$MAIN_X" "$MAIN_Y" "$MAIN_WIDTH" "$MAIN_HEIGHT" "$work/main_before.png" > /dev/null

# 1. The window from the Edit menu.
open_window
echo "window $X $Y $WIDTH $HEIGHT"
check "the window with the overlay" compare skin_opened "$X" "$Y" "$WIDTH" "$HEIGHT"

# 2. The photo (512 x 600) shows at 100 % from 198,11 of the window. "]" twice: the brush's
# radius 40. A stroke across the blue background at the top right, photo (440, 30) to
# (480, 110); then OK.
renders=$(grep -c "view: after image of grace_hopper" "$log")
xdotool key bracketright
sleep 0.3
xdotool key bracketright
sleep 0.3
drag $((198 + 440)) $((11 + 30)) $((198 + 480)) $((11 + 110))
"$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/stroke.png" > /dev/null
xdotool key Return
check "OK closes the window" wait_windows "$skin_title" 0
sleep 1
check "the mask is stored" stored_mask "$work/saved.dib"
check "the stored mask is 255 under the stroke and not past its edge" stroke_mask "$work/saved.dib" 440 30 480 110 40
check "the photo is rendered again" wait_log "view: after image of grace_hopper" $((renders + 1))
xdotool mousemove --sync 5 895
sleep 1
"$shot" "$MAIN_X" "$MAIN_Y" "$MAIN_WIDTH" "$MAIN_HEIGHT" "$work/main_after.png" > /dev/null
read -r _ changed _ bx0 by0 bx1 by1 < <("$diff_tool" "$work/main_before.png" "$work/main_after.png" 0)
echo "main view: ${changed:-0} pixels changed in ${bx0:-}-${bx1:-} x ${by0:-}-${by1:-}"
check "OK shows the new skin area's result in the main view" test "${changed:-0}" -gt 0
# The photo fits the view at 422 x 494 from 229,47 of the window: the stroke's middle, photo
# (460, 70), lies at 608,105: most of the background there changed; the flag on the left, far
# from the stroke and the face, did not.
read -r _ at_stroke _ < <("$diff_tool" "$work/main_before.png" "$work/main_after.png" 0 593 90 623 120)
read -r _ elsewhere _ < <("$diff_tool" "$work/main_before.png" "$work/main_after.png" 0 240 300 300 400)
check "the background changed under the stroke (${at_stroke:-0} of 900 pixels)" test "${at_stroke:-0}" -gt 300
check "and not on the flag far from it (${elsewhere:-0} pixels)" test "${elsewhere:-0}" = 0

# 3. The eraser over half of the stroke, then Escape.
open_window
xdotool key e
sleep 0.3
drag $((198 + 440)) $((11 + 30)) $((198 + 460)) $((11 + 70))
"$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/erased.png" > /dev/null
xdotool key Escape
check "Escape closes the window" wait_windows "$skin_title" 0
sleep 1
stored_mask "$work/after_escape.dib"
check "the stored mask is the one saved before" cmp -s "$work/saved.dib" "$work/after_escape.dib"

# 4. Auto (a new automatic mask, 1101,548 of the window), then Escape at once while it is
# computed. Its late result must not replace the restored mask: opened again, OK without a
# stroke keeps the user's mask, which is stored again as it was.
open_window
done_runs=$(grep -c "main frame: edit done" "$log")
xdotool mousemove --sync $((X + 1101)) $((Y + 548)) click 1
xdotool key Escape
check "Escape during the detection closes the window" wait_windows "$skin_title" 0
check "the detection ends" wait_log "main frame: edit done" $((done_runs + 1))
sleep 1
open_window
"$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/reopened.png" > /dev/null
xdotool key Return
check "OK closes the window" wait_windows "$skin_title" 0
sleep 1
stored_mask "$work/after_auto.dib"
check "the stored mask is still the painted one" cmp -s "$work/saved.dib" "$work/after_auto.dib"

xdotool key ctrl+q
wait_exit "$pid" || kill "$pid"
exit $fail

#!/usr/bin/env bash
# A new user's first session, end to end: the real program under Xvfb (1280 x 900, no network)
# in a fresh HOME (with the first-run guide seen), driven by xdotool; each outcome is checked by
# pixels and files.
#   journey_test.sh <lumetta> <screen_shot> <shot_diff> <exif_check> <uri_drag_source> <refs folder>
#                   <test photos> <work folder>
#  1. The start page (screenshot against its reference).
#  2. Eight files dropped: four portraits, a photo too small, a JPEG cut in half, random bytes and a
#     text file; the report names each reason (screenshot).
#  3. One more photo through the open panel (past the no-network alert): the photo database
#     lists it.
#  4. The faces are shown: the face strip of the first photo (screenshot).
#  5. Right, Right: the cut JPEG says its file is damaged, not that it has no face (screenshot).
#  6. The style "Smooth" ticked for every photo: the main view changes on the face.
#  7. Blemish removal of one spot: OK changes the main view in the spot's disc and nowhere else.
# 7b. The skin-area brush: an eraser stroke on a cheek, OK: the stored skin mask changes and the
#     main view is rendered again.
#  8. The controls with a tip ("Open" and each row of the style list; the makeup sets' names in
#     11, the key-point markers in 13, the user's style in 14), hovered past its delay: the tip
#     shows (for a name, when it is cut), the program lives and GTK reports no critical.
#  9. Export of every photo to JPEG "In a new folder": one file per photo with a face, each
#     decodes, has the source's even size, the source's EXIF, and outside the faces the pixels of
#     the libjpeg tools' round trip of the source at the same quality (100), within 2.
# 10. Compare and zoom: "Compare" shows the photo before and after side by side, "+" zooms in;
#     "Compare" off and "Fit" give the view of before again.
# 11. A custom look: "New makeup", three effects switched on (eye liner, iris colour, lipstick),
#     saved as the makeup set "Three Looks" (Return in the dialog); the custom panel's "Apply to
#     this photo" gives it to the portrait (the main view changes on the face only) and "Save as
#     style" stores it as "Evening Out".
# 12. Export to TIFF: one file per photo and look (six), each decodes with the source's even size;
#     the portrait's files keep the source's EXIF and, outside the face, its pixels within 2; its
#     two looks differ on the face.
# 13. A key point moved: "Key points" on the view bar shows the portrait's markers (screenshot);
#     every marker shows its tip; the lower lip's marker dragged 12 px down: the edit is made
#     again and, with the mode left, the main view changed on the face only.
# 14. Quit (Ctrl+Q): the photo database holds the dragged point moved by 12 px over the view's
#     scale (within 2 photo pixels) and every other point as before. Started again, the photo
#     dropped again: the stored spot is still the one removed (database) and the main view shows
#     it removed again; the faces and key points stored (the moved one too), the makeup set and
#     the style are the ones of before, and "Evening Out" is listed and shows its tip.
# 15. SIGTERM: the window's new size is stored. No run reported a GTK critical or a sanitizer
#     error.
# Waits are for what a person would wait for (a window, a file, a new picture that has stopped
# changing); short pauses are left only where the program shows nothing to wait for (the open
# panel taking typed keys, a drag's moves).
# Screenshots are compared within 2 per channel; set LUMETTA_SHOT_UPDATE=1 to write the
# references instead.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") diff_tool=$(realpath "$3") exif=$(realpath "$4")
source_tool=$(realpath "$5") refs=$(realpath "$6") photos=$(realpath "$7") work=$8
t0=$SECONDS
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL= ASAN_OPTIONS=detect_leaks=0
title='^Lumetta\+$'
files=$work/files
mkdir -p "$files"
"$exif" tag "$photos/grace_hopper.jpg" "$files/grace_hopper.jpg"
for name in wide_smile.jpg two_faces.jpg mixed_group.jpg couple.jpg astronaut.png; do cp "$photos/$name" "$files/"; done
head -c $(($(stat -c %s "$photos/two_faces.jpg") / 2)) "$photos/two_faces.jpg" > "$files/cut_in_half.jpg"
head -c 30000 /dev/urandom > "$files/noise.jpg"
echo "notes, not a photo" > "$files/notes.txt"
log=$work/run.log
db() { find "$HOME" -name '*.db' 2> /dev/null | head -1; }
listed() { local d; d=$(db); [ -n "$d" ] && sqlite3 "$d" "SELECT FilePath FROM tblFile;" 2> /dev/null | grep -q "$1"; }
spots() {  # the stored spot count of grace_hopper.jpg, or "none"
  local d
  d=$(db)
  [ -n "$d" ] || { echo none; return; }
  sqlite3 "$d" "SELECT SpotParam FROM tblSpotParam WHERE FilePath LIKE '%grace_hopper.jpg' ORDER BY rowid DESC LIMIT 1;" |
    tr -d '\r' | base64 -d 2> /dev/null | od -An -v -t d4 -w12 | tail -1 | awk '{print $1}' | grep . || echo none
}
wait_for() { for _ in $(seq 400); do "$@" && return 0; sleep 0.1; done; return 1; }
seen() { grep -c "$1" "${2:-$log}"; }
wait_more() {  # wait_more PATTERN N [LOG]: until the log has more than N lines with the pattern
  for _ in $(seq 300); do [ "$(seen "$1" "${3:-$log}")" -gt "$2" ] && return 0; sleep 0.1; done
  return 1
}
settle() {  # settle FILE X Y W H: the rectangle shot until two shots in a row are the same (at
  # most about 15 s); the last one in FILE
  "$shot" "$2" "$3" "$4" "$5" "$1.last.png" > /dev/null
  for _ in $(seq 60); do
    sleep 0.1
    "$shot" "$2" "$3" "$4" "$5" "$1" > /dev/null
    "$diff_tool" "$1.last.png" "$1" 0 > "$1.change.txt"
    if [ "$(awk '{print $2}' "$1.change.txt")" = 0 ]; then rm -f "$1.last.png" "$1.change.txt"; return 0; fi
    mv "$1" "$1.last.png"
  done
  mv "$1.last.png" "$1"
  echo "settle: ${1##*/} still changing ($(cat "$1.change.txt"))"
  return 1
}
differs_from() {  # differs_from REF [X Y W H]: until the screen rectangle (the main window without
  # one) differs from REF by more than 2 (at most about 15 s)
  local n
  for _ in $(seq 60); do
    "$shot" "${2:-$X}" "${3:-$Y}" "${4:-$WIDTH}" "${5:-$HEIGHT}" "$work/now.png" > /dev/null
    n=$("$diff_tool" "$1" "$work/now.png" 2 | awk '{print $2}')
    [ "${n:-1}" != 0 ] && return 0
    sleep 0.15
  done
  return 1
}
compare_soon() {  # compare_soon NAME X Y W H: `compare` once the rectangle has settled, or as
  # soon as it holds (at most about 10 s)
  if [ "${LUMETTA_SHOT_UPDATE:-}" = 1 ]; then settle "$work/$1.png" "$2" "$3" "$4" "$5"; compare "$@"; return; fi
  for _ in $(seq 40); do
    compare "$@" > "$work/compare.txt" 2>&1 && { cat "$work/compare.txt"; return 0; }
    sleep 0.2
  done
  cat "$work/compare.txt"
  return 1
}
park() {  # the pointer off every control (xdotool's --sync waits long for a move to where it is)
  [ "$(xdotool getmouselocation | awk '{print $1, $2}')" = "x:5 y:895" ] || xdotool mousemove --sync 5 895
}
view_shot() {  # view_shot FILE: the main window once it has settled, the pointer parked off every
  # control first
  park
  settle "$1" "$X" "$Y" "$WIDTH" "$HEIGHT"
}
changed_in() {  # changed_in A B TOL X0 Y0 X1 Y1: pixels changed inside the rectangle
  "$diff_tool" "$1" "$2" "$3" "$4" "$5" "$6" "$7" | awk '{print $2}'
}
alive() { kill -0 "$pid" 2> /dev/null; }
on_face_only() {  # on_face_only MESSAGE LEAST A B TOL [X0 Y0 X1 Y1]: more than LEAST pixels of the
  # window shots A and B differ, all inside the portrait's face (330..600 x 120..380 of the window)
  local n x0 y0 x1 y1
  read -r _ n _ x0 y0 x1 y1 < <("$diff_tool" "$3" "$4" "$5" "${@:6}")
  echo "$1: ${n:-0} pixels changed in ${x0:-}..${x1:-} x ${y0:-}..${y1:-}"
  check "$1 (${n:-0} pixels)" \
    test "${n:-0}" -gt "$2" -a "${x0:-0}" -ge 330 -a "${x1:-999}" -le 600 -a "${y0:-0}" -ge 120 -a "${y1:-999}" -le 380
}

# 1. The start page.
echo "[$((SECONDS - t0)) s] step 1"
xdotool mousemove 640 450
start_lumetta "$lumetta" "$log" "$title"
eval "$(xdotool getwindowgeometry --shell "$main")"
park
check "1. the start page" compare_soon journey_start "$X" "$Y" "$WIDTH" "$HEIGHT"

# 2. The drop and its report.
echo "[$((SECONDS - t0)) s] step 2"
drop_files "$source_tool" "$files/grace_hopper.jpg" "$files/wide_smile.jpg" "$files/cut_in_half.jpg" \
  "$files/two_faces.jpg" "$files/mixed_group.jpg" "$files/couple.jpg" "$files/noise.jpg" "$files/notes.txt"
check "2. the import report shows" wait_windows "Importing Photos" 1
report_shown() {  # the report as its reference, with the size it has now (it grows to its lines)
  report=$(windows "Importing Photos" | head -1)
  eval "$(xdotool getwindowgeometry --shell "${report:-0}" | sed 's/^/R_/')"
  compare journey_import_report "$R_X" "$R_Y" "$R_WIDTH" "$R_HEIGHT"
}
for _ in $(seq 40); do report_shown > "$work/compare.txt" 2>&1 && break; sleep 0.2; done
[ "${LUMETTA_SHOT_UPDATE:-}" = 1 ] && sleep 1
check "2. its reasons: too small, not a photo type, cannot be read" report_shown
kill "$source_pid" 2> /dev/null
xdotool key Return
check "2. Return closes it" wait_windows "Importing Photos" 0
check "2. the portraits are in the photo database" \
  wait_for bash -c "$(declare -f db listed); listed grace_hopper && listed mixed_group"

# 3. The open panel: "/" opens its location field.
echo "[$((SECONDS - t0)) s] step 3"
xdotool windowfocus --sync "$main" 2> /dev/null
xdotool key ctrl+o
wait_windows "$title" 2
sleep 0.3
xdotool key Return
check "3. the open panel" wait_windows "^Open Photos$" 1
sleep 1
xdotool type --delay 10 "$files/astronaut.png"
sleep 0.5
xdotool key Return
check "3. the panel closes" wait_windows "^Open Photos$" 0
check "3. the photo from the panel is in the photo database" wait_for listed astronaut

# 4. The faces of the first photo.
echo "[$((SECONDS - t0)) s] step 4"
current() { seen "main frame: current photo $1 of 6"; }
shown=$(current 0)
xdotool windowfocus --sync "$main" 2> /dev/null
xdotool key Home
wait_more "main frame: current photo 0 of 6" "$shown"
park
check "4. the face strip of the first photo" compare_soon journey_faces $((X + 258)) $((Y + 463)) 70 70
view_shot "$work/first.png"

# 5. The cut JPEG.
echo "[$((SECONDS - t0)) s] step 5"
shown=$(current 2)
xdotool key Right Right
wait_more "main frame: current photo 2 of 6" "$shown"
park
check "5. the cut JPEG: its file is damaged" compare_soon journey_damaged $((X + 230)) $((Y + 250)) 420 100
view_shot "$work/cut.png"
shown=$(current 0)
xdotool key Home
wait_more "main frame: current photo 0 of 6" "$shown"

# 6. "Smooth" chosen (the photo rendered with it) and ticked for export: its box shows under the
# pointer at the row's left.
echo "[$((SECONDS - t0)) s] step 6"
renders() { seen "view: after image of grace_hopper"; }
view_shot "$work/before_style.png"
rendered=$(renders)
xdotool mousemove --sync $((X + 990)) $((Y + 202)) click 1
wait_more "view: after image of grace_hopper" "$rendered"
xdotool mousemove --sync $((X + 898)) $((Y + 202)) click 1
view_shot "$work/styled.png"
n=$(changed_in "$work/before_style.png" "$work/styled.png" 2 390 150 560 350)
check "6. the ticked style changes the face (${n:-0} pixels)" test "${n:-0}" -gt 500

# 7. One spot removed on the forehead (the photo at 100 % from 198,11 of the tool window).
echo "[$((SECONDS - t0)) s] step 7"
xdotool windowfocus --sync "$main" 2> /dev/null
xdotool key ctrl+b
check "7. Ctrl+B opens blemish removal" wait_windows "^Blemish Removal" 1
tool=$(windows "^Blemish Removal" | head -1)
eval "$(xdotool getwindowgeometry --shell "${tool:-0}" | sed 's/^/T_/')"
tool_shot() { settle "$1" "$T_X" "$T_Y" "$T_WIDTH" "$T_HEIGHT"; }
xdotool mousemove --sync $((T_X + 198 + 250)) $((T_Y + 11 + 150))
xdotool mousemove --sync $((T_X + 198 + 251)) $((T_Y + 11 + 150))
tool_shot "$work/despot_aimed.png"
xdotool click 1
differs_from "$work/despot_aimed.png" "$T_X" "$T_Y" "$T_WIDTH" "$T_HEIGHT"
tool_shot "$work/despot_spot.png"
xdotool key Return
check "7. OK closes it" wait_windows "^Blemish Removal" 0
park
differs_from "$work/styled.png"
view_shot "$work/spot.png"
read -r _ n _ bx0 by0 bx1 by1 < <("$diff_tool" "$work/styled.png" "$work/spot.png" 2)
echo "spot: ${n:-0} pixels changed in ${bx0:-}..${bx1:-} x ${by0:-}..${by1:-}"
check "7. the main view changed in one small disc only" test "${n:-0}" -gt 0 -a $((${bx1:-99} - ${bx0:-0})) -le 30 -a $((${by1:-99} - ${by0:-0})) -le 30
check "7. the database holds the spot" test "$(spots)" = 1

# 7b. The skin-area brush: Edit > Adjust Skin Area, the eraser ("e"), "]" twice (radius 40), a
# stroke down the left cheek, photo (220, 250) to (240, 290) (the photo at 100 % from 198,11 of the
# window), OK. The brush stays inside the face's box, so the later checks away from the face hold.
echo "[$((SECONDS - t0)) s] step 7b"
skin_mask() {  # a digest of the newest stored skin mask of grace_hopper.jpg (of nothing without one)
  sqlite3 "$(db)" "SELECT ThumbData FROM tblSkinMask WHERE FilePath LIKE '%grace_hopper.jpg' ORDER BY rowid DESC LIMIT 1;" \
    2> /dev/null | md5sum
}
mask_before=$(skin_mask) renders_before=$(renders)
open_skin_area
check "7b. Edit > Adjust Skin Area opens the skin window" wait_windows "^Adjust Skin Area" 1
tool=$(windows "^Adjust Skin Area" | head -1)
eval "$(xdotool getwindowgeometry --shell "${tool:-0}" | sed 's/^/T_/')"
tool_shot "$work/skin_open.png"
xdotool key e bracketright bracketright
xdotool mousemove --sync $((T_X + 198 + 220)) $((T_Y + 11 + 250))
sleep 0.3
xdotool mousedown 1
for i in $(seq 10); do
  xdotool mousemove --sync $((T_X + 198 + 220 + 2 * i)) $((T_Y + 11 + 250 + 4 * i))
  sleep 0.05
done
xdotool mouseup 1
sleep 0.2
xdotool key Return
check "7b. OK closes it" wait_windows "^Adjust Skin Area" 0
check "7b. the stored skin mask changed" wait_for eval '[ "$(skin_mask)" != "$mask_before" ]'
check "7b. the photo is rendered again" wait_more "view: after image of grace_hopper" "$renders_before"
view_shot "$work/skin.png"
on_face_only "7b. the main view changed on the face only" 0 "$work/spot.png" "$work/skin.png" 0

# 8. The controls with a tip (markup attribute "Tips"): "Open", and the style list's rows (their
# tip tells what a click does).
echo "[$((SECONDS - t0)) s] step 8"
hover_tips() {  # hover_tips STEP [cut]: each line "NAME X Y" of stdin hovered until its tip shows;
  # with "cut", names whose tip shows only when their text is cut, so the tip may not come
  local control cx cy
  while read -r control cx cy; do
    park
    wait_windows "^ToolTips$" 0
    xdotool mousemove --sync "$cx" "$cy"
    sleep 0.2
    xdotool mousemove --sync $((cx + 1)) "$cy"
    if [ "${2:-}" = cut ]; then
      sleep 0.5
      echo "$1. \"$control\": $(windows "^ToolTips$" | wc -l) tip shown"
    else
      check "$1. hovering \"$control\" shows its tip" wait_windows "^ToolTips$" 1
    fi
    sleep 0.2
    check "$1. the program lives on after \"$control\"'s tip" alive
  done
  park
}
tips="Open $((X + 952)) $((Y + 640))"
row=0
for style in Natural Smooth Bright Warm_Glow Slim Portrait; do
  tips="$tips
$style $((X + 1040)) $((Y + 171 + 31 * row))"
  row=$((row + 1))
done
hover_tips 8 <<< "$tips"
check "8. no GTK critical" test "$(grep -c 'Gtk-CRITICAL' "$log")" = 0

# 9. Export to JPEG in a new folder.
echo "[$((SECONDS - t0)) s] step 9"
xdotool mousemove --sync $((X + 1068)) $((Y + 640)) click 1
check "9. the export window" wait_windows "^Export$" 1
ew=$(windows "^Export$" | head -1)
eval "$(xdotool getwindowgeometry --shell "${ew:-0}" | sed 's/^/E_/')"
export_shot() { settle "$1" "$E_X" "$E_Y" "$E_WIDTH" "$E_HEIGHT"; }
close_export() {  # Escape, or the window's button when Escape leaves it open
  xdotool key Escape
  for _ in $(seq 20); do windows "^Export$" | grep -q . || return 0; sleep 0.1; done
  xdotool mousemove --sync $((E_X + 717)) $((E_Y + 444)) click 1
  wait_windows "^Export$" 0
}
export_shot "$work/export_open.png"
xdotool mousemove --sync $((E_X + 456)) $((E_Y + 175)) click 1
xdotool mousemove --sync $((E_X + 717)) $((E_Y + 444)) click 1
exported() { find "$HOME/Pictures" -mindepth 2 -name '*.jpg' 2> /dev/null | wc -l; }
for _ in $(seq 240); do [ "$(exported)" -ge 5 ] && break; sleep 0.25; done
check "9. five files (the portraits and the panel's photo; the cut JPEG has no face)" test "$(exported)" -ge 5
export_shot "$work/export_done.png"
check "9. not more" test "$(exported)" = 5
check "9. in a new folder" test "$(find "$HOME/Pictures" -mindepth 1 -maxdepth 1 -type d | wc -l)" = 1
for out in $(find "$HOME/Pictures" -mindepth 2 -name '*.jpg' | sort); do
  name=$(basename "$out" .jpg)
  src=$(ls "$files/${name%_Smooth}".* | head -1)
  djpeg -ppm "$out" > "$work/out.ppm" 2> /dev/null
  check "9. $name decodes" test -s "$work/out.ppm"
  python3 - "$src" "$out" "$work" <<'PY'
import subprocess, sys
src, out, work = sys.argv[1:4]
def ppm(path):
    data = open(path, 'rb').read()
    parts = data.split(None, 4)
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][:w * h * 3]
if src.endswith('.png'):
    # The panel's PNG (the tools read no PNG): its size only.
    import struct
    pw, ph = struct.unpack('>II', open(src, 'rb').read(24)[16:24])
    ow, oh, _ = ppm(work + '/out.ppm')
    print(f"{out}: {ow}x{oh}, the source's even size {pw & ~1}x{ph & ~1}")
    sys.exit(0 if (ow, oh) == (pw & ~1, ph & ~1) else 1)
subprocess.run(['djpeg', '-ppm', '-outfile', work + '/src.ppm', src], check=True)
sw, sh, s = ppm(work + '/src.ppm')
ow, oh, o = ppm(work + '/out.ppm')
ew, eh = sw & ~1, sh & ~1
ok = (ow, oh) == (ew, eh)
print(f"{out}: {ow}x{oh}, the source's even size {ew}x{eh}")
# The tools' round trip of the source cut to its even size, at quality 100.
with open(work + '/cut.ppm', 'wb') as f:
    f.write(b'P6\n%d %d\n255\n' % (ew, eh))
    for y in range(eh):
        f.write(s[y * sw * 3:(y * sw + ew) * 3])
subprocess.run(['cjpeg', '-quality', '100', '-outfile', work + '/ref.jpg', work + '/cut.ppm'], check=True)
subprocess.run(['djpeg', '-ppm', '-outfile', work + '/ref.ppm', work + '/ref.jpg'], check=True)
rw, rh, r = ppm(work + '/ref.ppm')
# Away from the faces: the four corner blocks of 32 x 32, within 2 on every photo.
worst = 0
if ok:
    for x0, y0 in ((0, 0), (ew - 32, 0), (0, eh - 32), (ew - 32, eh - 32)):
        for y in range(y0, y0 + 32):
            for x in range(x0, x0 + 32):
                i = (y * ew + x) * 3
                worst = max(worst, max(abs(o[i + c] - r[i + c]) for c in range(3)))
print(f"  the corners, away from the faces: worst difference {worst}")
sys.exit(0 if ok and worst <= 2 else 1)
PY
  check "9. $name: the even size and the source's pixels outside the faces" test $? = 0
done
tagged=$(find "$HOME/Pictures" -mindepth 2 -name 'grace_hopper*.jpg' | head -1)
"$exif" read "$tagged" > "$work/exif.txt" 2>&1
check "9. the source's EXIF kept ($(grep Model "$work/exif.txt"))" grep -q "Exif.Image.Model" "$work/exif.txt"
close_export

# 10. Compare and zoom, then back to the whole photo.
echo "[$((SECONDS - t0)) s] step 10"
view_shot "$work/before_compare.png"
xdotool mousemove --sync $((X + 298)) $((Y + 560)) click 1
park
differs_from "$work/before_compare.png"
view_shot "$work/compare.png"
n=$(changed_in "$work/before_compare.png" "$work/compare.png" 2 440 0 880 560)
check "10. \"Compare\" shows the photo after beside the photo before (${n:-0} pixels)" test "${n:-0}" -gt 20000
xdotool mousemove --sync $((X + 574)) $((Y + 560)) click 1
park
differs_from "$work/compare.png"
view_shot "$work/zoomed.png"
n=$(changed_in "$work/compare.png" "$work/zoomed.png" 2 0 0 880 560)
check "10. \"+\" zooms in (${n:-0} pixels)" test "${n:-0}" -gt 20000
xdotool mousemove --sync $((X + 298)) $((Y + 560)) click 1
park
differs_from "$work/zoomed.png"
view_shot "$work/compare_off.png"
xdotool mousemove --sync $((X + 426)) $((Y + 560)) click 1
park
for _ in $(seq 50); do
  "$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/now.png" > /dev/null
  [ "$(changed_in "$work/before_compare.png" "$work/now.png" 2 0 0 1140 702)" = 0 ] && break
  sleep 0.2
done
view_shot "$work/fitted.png"
n=$(changed_in "$work/before_compare.png" "$work/fitted.png" 2 0 0 1140 702)
check "10. \"Compare\" off and \"Fit\": the view of before (${n:-0} pixels differ)" test "${n:-1}" = 0

# 11. A custom look with three makeup effects, saved as a makeup set and as a style.
echo "[$((SECONDS - t0)) s] step 11"
support="$HOME/.local/share/Ovantis/Ovantis Lumetta+"
panel_click() {  # panel_click X Y: a click at that point of the window, then the side panel settled
  xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1
  settle "$work/panel.png" $((X + 880)) "$Y" 260 "$HEIGHT"
}
panel_click 1069 67
panel_click 1010 517
panel_click 1018 140
for row in 170 226 338; do  # eye liner, iris colour, lipstick: opened, "On" (a new picture), closed
  panel_click 905 "$row"
  rendered=$(renders)
  panel_click 913 $((row + 24))
  wait_more "view: after image of grace_hopper" "$rendered"
  panel_click 905 "$row"
done
xdotool mousemove --sync $((X + 957)) $((Y + 554)) click 1
check "11. the makeup panel's \"Save\" asks for a name" wait_windows "^Save Style$" 1
sleep 0.3
xdotool type --delay 20 "Three Looks"
xdotool key Return
check "11. Return saves the set" wait_windows "^Save Style$" 0
set_file="$support/CustomMakeup/MakeupDIY_1001.txt"
ini() {  # ini FILE SECTION KEY
  python3 -c "
import configparser,sys
c=configparser.ConfigParser(strict=False,interpolation=None); c.optionxform=str; c.read(sys.argv[1])
print(c[sys.argv[2]].get(sys.argv[3], ''))" "$@" 2> /dev/null
}
check "11. the set \"Three Looks\" is stored" test "$(ini "$set_file" appcustom customname)" = "Three Looks"
for effect in EyeLiner Iris Lipstick; do
  check "11. its $effect is on" test "$(ini "$set_file" "$effect" Enable)" = 1
done
view_shot "$work/before_look.png"
panel_click 1010 556  # the custom panel's "Save"
xdotool mousemove --sync $((X + 1040)) $((Y + 486)) click 1  # "Apply to this photo"
view_shot "$work/look.png"
on_face_only "11. the look applied to the portrait (against \"Smooth\") changes the face and nothing far from it" \
  200 "$work/skin.png" "$work/look.png" 2 0 0 880 560
# The makeup sets' names (their tip shows when the name is cut).
hover_tips 11 cut <<< "Smoky_Evening $((X + 936)) $((Y + 485))
Warm_Bronze $((X + 1010)) $((Y + 485))
Three_Looks $((X + 1084)) $((Y + 491))"
panel_click 1010 556
xdotool mousemove --sync $((X + 1040)) $((Y + 452)) click 1  # "Save as style"
check "11. \"Save as style\" asks for a name" wait_windows "^Save Style$" 1
sleep 0.3
xdotool type --delay 20 "Evening Out"
xdotool key Return
check "11. Return saves the style" wait_windows "^Save Style$" 0
style_file=$(grep -l "Evening Out" "$support"/Customstyle2/*.txt 2> /dev/null | head -1)
check "11. the style \"Evening Out\" is stored (${style_file##*/})" test -n "$style_file"

# 12. Export to TIFF in the export window's folder.
echo "[$((SECONDS - t0)) s] step 12"
tiffs() { find "$HOME/Pictures" -mindepth 2 -name '*.tiff' 2> /dev/null | wc -l; }
xdotool mousemove --sync $((X + 1068)) $((Y + 640)) click 1
check "12. the export window" wait_windows "^Export$" 1
export_shot "$work/export_open2.png"
xdotool mousemove --sync $((E_X + 558)) $((E_Y + 243)) click 1  # "Format"
export_shot "$work/format.png"
xdotool mousemove --sync $((E_X + 562)) $((E_Y + 293)) click 1  # "TIFF"
export_shot "$work/export_tiff.png"
xdotool mousemove --sync $((E_X + 717)) $((E_Y + 444)) click 1
for _ in $(seq 240); do [ "$(tiffs)" -ge 6 ] && break; sleep 0.25; done
export_shot "$work/export_done2.png"
check "12. six TIFF files (five photos with \"Smooth\", the portrait with its custom look too)" test "$(tiffs)" = 6
while IFS= read -r out; do
  name=$(basename "$out" .tiff)
  src=$(ls "$files/${name%_*}".* | head -1)
  echo "$name"
  "$exif" read "$out" > "$work/tiff.txt" 2>&1
  "$exif" read "$src" > "$work/src.txt" 2>&1
  size=$(awk '/^size/ {print $2}' "$work/tiff.txt")
  src_size=$(awk '/^size/ {print $2}' "$work/src.txt")
  even="$((${src_size%x*} & ~1))x$((${src_size#*x} & ~1))"
  check "12. $name decodes with the source's even size ($size, $even)" test -n "$size" -a "$size" = "$even"
done < <(find "$HOME/Pictures" -mindepth 2 -name '*.tiff' | sort)
portrait_tiff=$(find "$HOME/Pictures" -mindepth 2 -name 'grace_hopper_Smooth.tiff' | head -1)
look_tiff=$(find "$HOME/Pictures" -mindepth 2 -name 'grace_hopper_*.tiff' ! -name '*_Smooth.tiff' | head -1)
"$exif" read "$portrait_tiff" > "$work/exif_tiff.txt" 2>&1
check "12. the TIFF keeps the source's EXIF" grep -q "Exif.Image.Model Model 92" "$work/exif_tiff.txt"
# Away from the face: the box of the pixels that differ from the source by more than 2 lies inside
# the face's marked points grown by half the face's size on each side.
face_box=$(python3 -c "
import json,sys
f=json.load(open(sys.argv[1]))['faces'][0]['points']
xs=[p[0] for p in f]; ys=[p[1] for p in f]; w=max(xs)-min(xs); h=max(ys)-min(ys)
print(int(min(xs)-w/2), int(min(ys)-h/2), int(max(xs)+w/2), int(max(ys)+h/2))" "$photos/grace_hopper.json")
for out in "$portrait_tiff" "$look_tiff"; do
  "$exif" diff "$files/grace_hopper.jpg" "$out" 2 > "$work/tiff_diff.txt" 2>&1
  read -r fx0 fy0 fx1 fy1 <<< "$face_box"
  read -r _ tx0 ty0 tx1 ty1 < <(grep '^box' "$work/tiff_diff.txt" || echo "box 0 0 -1 -1")
  echo "$(basename "$out"): $(tr '\n' ' ' < "$work/tiff_diff.txt"); the face grown: $face_box"
  check "12. $(basename "$out"): outside the face the source's pixels within 2" \
    test "$tx0" -ge "$fx0" -a "$ty0" -ge "$fy0" -a "$tx1" -le "$fx1" -a "$ty1" -le "$fy1"
done
"$exif" diff "$portrait_tiff" "$look_tiff" 2 > "$work/looks_diff.txt" 2>&1
check "12. the portrait's two looks differ ($(grep over "$work/looks_diff.txt"))" grep -Eq '^over [1-9]' "$work/looks_diff.txt"
close_export

# 13. A key point moved. In key-point mode the left viewer is 440 x 494 at 0,47 of the window and
# shows the whole photo fitted and centred; the markers are the stored points mapped there.
echo "[$((SECONDS - t0)) s] step 13"
points() {  # points FILE: the stored feature points of grace_hopper.jpg in order, "x y" a line
  sqlite3 -separator ' ' "$(db)" \
    "SELECT PointX, PointY FROM tblFeaturePoint WHERE FilePath LIKE '%grace_hopper.jpg' ORDER BY rowid;" > "$1"
}
points "$work/points_before.txt"
read -r pw ph < <("$exif" read "$files/grace_hopper.jpg" | awk '/^size/ {split($2, s, "x"); print s[1], s[2]}')
markers() {  # the 24 key points on the screen, "KEY X Y" a line (3 and 6 the midpoints of two points)
  python3 - "$work/points_before.txt" "$pw" "$ph" "$X" "$Y" <<'PY'
import sys
pts = [tuple(float(v) for v in line.split()) for line in open(sys.argv[1])]
w, h, wx, wy = (int(v) for v in sys.argv[2:6])
s = min(440 / w, 494 / h)
ox, oy = wx + (440 - w * s) / 2, wy + 47 + (494 - h * s) / 2
sources = [[3], [15], [19], [21, 26], [24], [29], [32, 37], [34], [39], [42], [45], [48], [51], [54], [57], [60],
           [67], [70], [75], [78], [81], [84], [89], [93]]
for k, idx in enumerate(sources):
    x, y = (int(sum(pts[i][c] for i in idx) / len(idx)) for c in (0, 1))
    print(k, int(ox + x * s + 0.5), int(oy + y * s + 0.5))
PY
}
view_shot "$work/before_points.png"
xdotool mousemove --sync $((X + 410)) $((Y + 510)) click 1  # "Key points"
park
check "13. \"Key points\" shows the face's markers and box" compare_soon journey_keypoints $((X + 140)) $((Y + 134)) 170 172
hover_tips 13 < <(markers | awk '{print "marker_" $1, $2, $3}')
# Key point 21 (the lower lip's outer point, feature point 84) 12 px down.
read -r _ kx ky < <(markers | awk '$1 == 21')
edits=$(seen "key points: edit submitted") rendered=$(renders)
xdotool mousemove --sync "$kx" "$ky"
sleep 0.3
xdotool mousedown 1
for d in 3 6 9 12; do
  xdotool mousemove --sync "$kx" $((ky + d))
  sleep 0.05
done
xdotool mouseup 1
check "13. the moved point makes the edit again" wait_more "key points: edit submitted" "$edits"
wait_more "view: after image of grace_hopper" "$rendered"
settle "$work/points_moved.png" "$X" $((Y + 47)) 440 494
xdotool mousemove --sync $((X + 343)) $((Y + 510)) click 1  # "Key points" off
park
differs_from "$work/before_points.png"
view_shot "$work/after_points.png"
on_face_only "13. the main view follows the point, on the face only" 0 "$work/before_points.png" "$work/after_points.png" 2

# 14. Quit, start again, the photo again.
echo "[$((SECONDS - t0)) s] step 14"
xdotool windowfocus --sync "$main" 2> /dev/null
xdotool key ctrl+q
check "14. Ctrl+Q quits" wait_exit "$pid"
points "$work/points_after.txt"
check "14. the photo keeps its 95 points" test "$(wc -l < "$work/points_after.txt")" -eq 95
check "14. feature point 84 moved down by 12 / scale, its x and the other points unchanged" \
  awk -v w="$pw" -v h="$ph" 'NR == FNR { x[FNR] = $1; y[FNR] = $2; next }
    { s = 440 / w < 494 / h ? 440 / w : 494 / h
      if (FNR == 85) { d = $2 - y[FNR] - 12 / s; if (d * d > 4 || $1 != x[FNR]) bad = 1; moved = $2 - y[FNR] }
      else if ($1 != x[FNR] || $2 != y[FNR]) bad = 1 }
    END { printf "moved by %s (12 / scale %.2f)\n", moved, 12 / s; exit bad }' "$work/points_before.txt" "$work/points_after.txt"
faces_before=$(sqlite3 "$(db)" "SELECT * FROM tblFaceInfoSet; SELECT * FROM tblFeaturePoint;" 2> /dev/null | md5sum)
log=$work/run2.log
start_lumetta "$lumetta" "$log" "$title"
eval "$(xdotool getwindowgeometry --shell "$main")"
drop_files "$source_tool" "$files/grace_hopper.jpg"
wait_more "main frame: current photo 0 of 1" 0
wait_more "view: after image of grace_hopper" 0
check "14. the stored spot survives" test "$(spots)" = 1
view_shot "$work/again.png"
# Against the photo as first shown (step 4): the spot's disc differs again.
n=$(changed_in "$work/first.png" "$work/again.png" 2 "$bx0" "$by0" "$bx1" "$by1")
echo "the spot's disc: ${n:-0} pixels differ from the photo as first shown"
check "14. the main view shows the spot removed again" test "${n:-0}" -gt 0
faces_after=$(sqlite3 "$(db)" "SELECT * FROM tblFaceInfoSet; SELECT * FROM tblFeaturePoint;" 2> /dev/null | md5sum)
check "14. the stored faces and their key points (the moved one too) are the ones of before" \
  test "$faces_after" = "$faces_before"
check "14. the makeup set survives" test "$(ini "$set_file" appcustom customname)" = "Three Looks"
check "14. the style survives" grep -q "Evening Out" "$style_file"
check "14. \"My styles\" lists \"Evening Out\"" compare_soon journey_my_styles $((X + 880)) $((Y + 100)) 260 60
hover_tips 14 <<< "Evening_Out $((X + 1040)) $((Y + 140))"

# 15. SIGTERM.
echo "[$((SECONDS - t0)) s] step 15"
xdotool windowsize --sync "$main" 1200 760
sleep 0.5
kill -TERM "$pid"
check "15. SIGTERM ends the program" wait_exit "$pid"
width=$(python3 -c "import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb'))['App']['WindowWidth'])" \
  "$HOME/.local/share/Ovantis/Ovantis Lumetta+/Profile/UsersProfile.plist" 2> /dev/null)
check "15. the window's size is stored (${width:-none})" test "${width:-0}" = 1200
check "15. no GTK critical in either run" test "$(cat "$work/run.log" "$work/run2.log" | grep -c 'Gtk-CRITICAL')" = 0
check "15. no sanitizer report in either run" \
  test "$(cat "$work/run.log" "$work/run2.log" | grep -c -e 'Sanitizer' -e 'runtime error')" = 0
echo "journey: $((SECONDS - t0)) s"
exit $fail

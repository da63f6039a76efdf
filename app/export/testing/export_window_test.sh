#!/usr/bin/env bash
# The export window as a new user meets it: fresh HOME, no network, Xvfb 1280 x 900, xdotool.
#   export_window_test.sh <lumetta> <screen_shot> <uri_drag_source> <window_close> <refs folder>
#                         <test photos> <work folder>
# 1. Three photos dropped on the program, the styles "Natural" and "Bright" checked in the style
#    list, the "Export" button: the window opens centred on the main window, 790 x 479 inside, its
#    picture matches the references (the folder row, whose path and minute stamp vary, left out).
# 2. "Change..." opens the folder chooser; the typed folder becomes the export folder; "Export"
#    runs: the exporting state shows and the bar moves between bursts of screenshots, then the six
#    files appear under photo_style names, the summary's counts match them (picture of the count
#    lines), the grid shows each written file's own thumbnail, "Close" closes the window and "ExportSetting" holds the run's choices.
# 3. With the file names by style number, closing the window through its close control while a
#    long run goes asks first: "No" keeps the window and the run, "Yes" closes it and no file is
#    written after; the written files carry the styles' numbered names.
# 4. A read-only folder (a read-only mount) gives the path-error alert and no file.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/../../shell/testing/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") source_tool=$(realpath "$3") close_tool=$(realpath "$4")
refs=$(realpath "$5") photos=$(realpath "$6") work=$7
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
profile="$HOME/.local/share/Ovantis/Ovantis Lumetta+/Profile/UsersProfile.plist"
out=$work/out long=$work/long ro=$work/readonly many=$work/many
mkdir -p "$out" "$long" "$ro" "$many"
value() {  # value SECTION KEY: the stored value, or "none"
  python3 -c "
import plistlib,sys
try: d=plistlib.load(open(sys.argv[1],'rb')); print(d[sys.argv[2]][sys.argv[3]])
except Exception: print('none')" "$profile" "$1" "$2"
}
# Visible windows of that name larger than a point (the drop leaves a 1 x 1 one behind).
sized_windows() {
  local w
  for w in $(windows "$1"); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -gt 1 ] && echo "$w"
  done
}
wait_sized() {  # wait_sized NAME COUNT
  for _ in $(seq 300); do [ "$(sized_windows "$1" | wc -l)" -eq "$2" ] && return 0; sleep 0.1; done
  return 1
}
geometry() { eval "$(xdotool getwindowgeometry --shell "$(sized_windows "$1" | head -1)")"; }
compare_soon() {  # compare_soon NAME X Y W H: as compare, retried while thumbnails come in
  for _ in $(seq 10); do compare "$@" > /dev/null 2>&1 && return 0; sleep 0.5; done
  compare "$@"
}
files_in() { find "$1" -type f | wc -l; }

start() {  # start [wrapper...]: the program up, the no-network alert dismissed; wx, wy, pid set
  runs=$((runs + 1))
  "$@" "$lumetta" > "$work/run$runs.log" 2>&1 &
  pid=$!
  wait_windows "Lumetta+" 2 && sleep 0.5 && xdotool key Return && wait_windows "Lumetta+" 1 || return 1
  geometry "Lumetta+"
  wx=$X wy=$Y
}
drop() {  # drop FILE...: dragged from a file list onto the main window
  drop_files "$source_tool" "$@"
  for _ in $(seq 50); do grep -q dropped "$work/source.log" && break; sleep 0.1; done
  kill "$source_pid" 2>/dev/null
  # The first photo is made current while the import runs; End then reaches the last once all are in.
  for _ in $(seq 300); do grep -q "main frame: current photo 0 of" "$work/run$runs.log" && break; sleep 0.1; done
  xdotool mousemove --sync $((wx + 330)) $((wy + 301)) click 1
  for _ in $(seq 60); do
    xdotool key End
    sleep 0.5
    grep -q "main frame: current photo $(($# - 1)) of $#\$" "$work/run$runs.log" && return 0
  done
  return 1
}
check_style() {  # check_style ROW: the box of that row of the shipped styles (0 "Natural"), shown under the pointer
  xdotool mousemove --sync $((wx + 898)) $((wy + 170 + 31 * $1))
  sleep 0.5
  xdotool click 1
  sleep 0.8
}
open_export() {  # the main window's "Export" button
  xdotool mousemove --sync $((wx + 1067)) $((wy + 640)) click 1
  wait_sized "^Export$" 1 && sleep 1 && geometry "^Export$"
}
choose_folder() {  # choose_folder PATH: through "Change..." and the folder chooser's location field
  xdotool mousemove $((X + 713)) $((Y + 139)) click 1
  sleep 1.5
  xdotool key ctrl+l && sleep 0.3 && xdotool type "$1/" && sleep 0.3 && xdotool key Return
  sleep 1
}
click_start() { xdotool mousemove $((X + 717)) $((Y + 444)) click 1; }
runs=0

# 1. Three photos, two styles, the window.
check "the program starts" start
check "three photos dropped and imported" drop "$photos/grace_hopper.jpg" "$photos/two_faces.jpg" "$photos/wide_smile.jpg"
check_style 0  # "Natural"
check_style 2  # "Bright"
check "the two styles are checked" compare_soon export_styles_checked $((wx + 890)) $((wy + 155)) 250 190
check "the Export button opens the export window" open_export
# Centred on the main window (70, 99, 1140 x 702 with its title bar): 640 - 395, 450 - 250 + 11.
check "the window is 790 x 479 at 245,211 (got $X,$Y ${WIDTH}x$HEIGHT)" test "$X $Y $WIDTH $HEIGHT" = "245 211 790 479"
check "the settings page above the folder row" compare_soon export_settings_top "$X" "$Y" 790 120
check "the settings page below the folder row" compare_soon export_settings_rest "$X" $((Y + 195)) 790 284

# 2. A run into a chosen folder.
choose_folder "$out"
check "the chosen folder is stored" test "$(value ExportSetting ExportPath)" = "$out"
click_start
# Bursts of the buttons row and the bar while the files are written.
for i in $(seq 0 11); do
  "$shot" $((X + 320)) $((Y + 428)) 460 32 "$work/buttons_$i.png" "$refs/export_buttons_exporting.png" 2 \
    > /dev/null 2>&1 && echo exporting >> "$work/states"
  "$shot" $((X + 336)) $((Y + 150)) 430 120 "$work/bar_$i.png" > /dev/null 2>&1
  echo "$(files_in "$out")" >> "$work/counts"
done
if [ "${LUMETTA_SHOT_UPDATE:-}" = 1 ]; then cp "$work/buttons_0.png" "$refs/export_buttons_exporting.png"; fi
check "the exporting state showed during the run" grep -q exporting "$work/states"
moved=0
for i in $(seq 1 11); do
  "$shot" $((X + 336)) $((Y + 150)) 430 120 /dev/null "$work/bar_$((i - 1)).png" 0 > /dev/null 2>&1 || moved=1
done
check "the progress area changed between shots" test "$moved" = 1
check "files appeared one after another (counts $(tr '\n' ' ' < "$work/counts"))" \
  test "$(sort -u "$work/counts" | wc -l)" -gt 1
for _ in $(seq 100); do [ "$(files_in "$out")" -ge 6 ] && break; sleep 0.2; done
sleep 1
names=$(cd "$out" && ls | tr '\n' ' ')
want="grace_hopper_Bright.jpg grace_hopper_Natural.jpg two_faces_Bright.jpg two_faces_Natural.jpg wide_smile_Bright.jpg wide_smile_Natural.jpg "
check "six files under the photo and style names (got: $names)" test "$names" = "$want"
check "the summary's counts: 2 one-face photos, 1 with several, 0 without, 6 files" \
  compare export_summary_counts $((X + 330)) $((Y + 165)) 440 100
check "the grid's items are no longer dimmed once written" compare_soon export_grid_written $((X + 12)) $((Y + 12)) 300 200
differs() { ! "$shot" "$@" > /dev/null 2>&1; }
# Each written result shows its own file's thumbnail: the two styles of a photo differ.
"$shot" $((X + 34)) $((Y + 52)) 56 60 "$work/thumb_natural.png" > /dev/null
check "the two results of a photo show thumbnails of their own" \
  differs $((X + 130)) $((Y + 52)) 56 60 "$work/thumb_bright.png" "$work/thumb_natural.png" 0
check "the top of the page differs from its dimmed look before the run" \
  differs "$X" "$Y" 790 120 "$work/top_after.png" "$refs/export_settings_top.png" 2
xdotool mousemove $((X + 717)) $((Y + 444)) click 1  # "Close"
check "Close closes the window" wait_sized "^Export$" 0
check "ExportSetting keeps the folder" test "$(value ExportSetting ExportPath)" = "$out"
settings="$(value ExportSetting ResizeIndex) $(value ExportSetting FormatIndex) $(value ExportSetting FileNameRule)"
check "ExportSetting keeps size, format and naming (got $settings)" test "$settings" = "0 0 0"
kill "$pid" 2>/dev/null; wait_exit "$pid"

# 3. Closing during a long run: 24 photos with all six styles.
for n in $(seq 8); do
  for name in grace_hopper two_faces wide_smile; do cp "$photos/$name.jpg" "$many/${name}_$n.jpg"; done
done
check "the program starts again" start
check "24 photos dropped and imported" drop "$many"/*.jpg
for row in 0 1 2 3 4 5; do check_style "$row"; done
sleep 3  # face detection of the photos
check "the export window opens again" open_export
# "File names": the list opened by a click, its second entry clicked (the list is a window of its
# own beside the modal export window).
xdotool mousemove --sync $((X + 558)) $((Y + 311)) click 1
sleep 0.8
xdotool mousemove --sync $((X + 558)) $((Y + 361)) click 1 && sleep 0.5
check "the file-name rule by number is stored" test "$(value ExportSetting FileNameRule)" = 1
choose_folder "$long"
click_start
for _ in $(seq 100); do [ "$(files_in "$long")" -ge 1 ] && break; sleep 0.05; done
check "the exporting state shows during the long run" \
  "$shot" $((X + 320)) $((Y + 428)) 460 32 "$work/long_buttons.png" "$refs/export_buttons_exporting.png" 2
"$shot" $((X + 336)) $((Y + 150)) 430 120 "$work/long_bar_0.png" > /dev/null 2>&1
sleep 0.4
check "the bar moves during the long run" differs $((X + 336)) $((Y + 150)) 430 120 /dev/null "$work/long_bar_0.png" 0
"$close_tool" "$(sized_windows "^Export$" | head -1)"
check "the close control asks while exporting" wait_sized "Lumetta+" 2
eval "$(xdotool getwindowgeometry --shell "$(sized_windows "Lumetta+" | tail -1)")"
check "the question's picture" compare export_close_asks "$X" "$Y" "$WIDTH" "$HEIGHT"
xdotool mousemove --sync $((X + WIDTH / 4)) $((Y + HEIGHT - 16)) click 1  # "No"
check "No: the question goes" wait_sized "Lumetta+" 1
check "No: the window stays" test "$(sized_windows "^Export$" | wc -l)" -eq 1
before=$(files_in "$long")
sleep 0.5
check "No: the run goes on ($before, then $(files_in "$long") files)" test "$(files_in "$long")" -gt "$before"
"$close_tool" "$(sized_windows "^Export$" | head -1)"
check "asked again" wait_sized "Lumetta+" 2
eval "$(xdotool getwindowgeometry --shell "$(sized_windows "Lumetta+" | tail -1)")"
xdotool mousemove --sync $((X + WIDTH * 3 / 4)) $((Y + HEIGHT - 16)) click 1  # "Yes"
check "Yes closes the window" wait_sized "^Export$" 0
stopped=$(files_in "$long")
sleep 2
check "the run stopped short of 144 files ($stopped, then $(files_in "$long"))" \
  test "$stopped" -lt 144 -a "$(files_in "$long")" -eq "$stopped"
odd=$(cd "$long" && ls | grep -Ev '^(grace_hopper|two_faces|wide_smile)_[1-8]_0[1-6]_(natural|smooth|bright|warm_glow|slim|portrait)\.jpg$')
check "the files are named by photo and style number (others: ${odd:-none})" test -z "$odd"
kill "$pid" 2>/dev/null; wait_exit "$pid"

# 4. A read-only mount as the destination: the path error, nothing written.
if unshare -m true 2>/dev/null; then
  start unshare -m sh -c 'mount -t tmpfs -o ro tmpfs "$0" && exec "$@"' "$ro"
  check "three photos dropped again" drop "$photos/grace_hopper.jpg" "$photos/two_faces.jpg" "$photos/wide_smile.jpg"
  check_style 0
  check_style 2
  check "the export window opens for the read-only folder" open_export
  # Back to names by style, as the references show them.
  xdotool mousemove --sync $((X + 558)) $((Y + 311)) click 1
  sleep 0.8
  xdotool key Up && sleep 0.3 && xdotool key Return && sleep 0.5
  check "the file-name rule by style is stored again" test "$(value ExportSetting FileNameRule)" = 0
  choose_folder "$ro"
  click_start
  check "the path error shows" wait_sized "Lumetta+" 2
  check "the alert's picture" compare export_path_error $((X + 195)) $((Y + 150)) 400 180
  xdotool key Return
  check "nothing was written" test -z "$(ls -A "$ro")"
  check "the window stays on its settings" compare_soon export_settings_rest "$X" $((Y + 195)) 790 284
  # A log-out with the window open ends the program through Quit.
  kill "$pid" 2>/dev/null
  check "SIGTERM with the window open ends the program" wait_exit "$pid" || kill -9 "$pid"
else
  echo "skipped: no mount name space for the read-only folder"
fi
exit $fail

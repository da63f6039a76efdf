#!/usr/bin/env bash
# The export window as a new user meets it: fresh HOME, no network, Xvfb 1280 x 900, xdotool.
#   export_window_test.sh <export_probe> <screen_shot> <refs folder> <test photos> <work folder> <app folder>
# The probe is the program with three photos dropped on it and the styles "Natural" and
# "Bright" applied to each (the style panel's part). Ctrl+E opens the export window: centred on
# the main window, 790 x 479 inside, its picture matches the reference (the folder row, whose
# path and minute stamp vary, left out). "Change..." opens the folder chooser; the typed folder
# becomes the export folder; "Export" runs: the exporting state shows and the bar moves between
# bursts of screenshots, then the six files appear under photo_style names, the summary counts
# match them (picture of the count lines), "Close" closes the window and "ExportSetting" holds
# the folder. A read-only folder (a read-only mount) gives the path-error alert and no file.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/../../shell/testing/shell_test_lib.sh"
in_test_display "$0" "$@"
probe=$(realpath "$1") shot=$(realpath "$2") refs=$(realpath "$3") photos=$(realpath "$4") work=$5
export LUMETTA_APP_DIR=$(realpath "$6")
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL= LUMETTA_PROBE_STYLES="Natural;Bright"
profile="$HOME/.local/share/Ovantis/Ovantis Lumetta+/Profile/UsersProfile.plist"
out=$work/out ro=$work/readonly
mkdir -p "$out" "$ro"
value() {  # value SECTION KEY: the stored value, or "none"
  python3 -c "
import plistlib,sys
try: d=plistlib.load(open(sys.argv[1],'rb')); print(d[sys.argv[2]][sys.argv[3]])
except Exception: print('none')" "$profile" "$1" "$2"
}
geometry() { eval "$(xdotool getwindowgeometry --shell "$(windows "$1" | head -1)")"; }

start_probe() {  # start_probe [wrapper...]: the program with the three photos, styled
  "$@" "$probe" "$photos/grace_hopper.jpg" "$photos/two_faces.jpg" "$photos/wide_smile.jpg" > "$work/run.log" 2>&1 &
  pid=$!
  wait_windows "Lumetta+" 2 && sleep 0.5 && xdotool key Return  # the no-network alert
  for _ in $(seq 600); do grep -q "styled 3" "$work/run.log" && break; sleep 0.2; done
  grep -q "styled 3" "$work/run.log" && wait_windows "Lumetta+" 1
}
open_export() { xdotool key ctrl+e && wait_windows "^Export$" 1 && sleep 1 && geometry "^Export$"; }
choose_folder() {  # choose_folder PATH: through "Change..." and the folder chooser's location field
  xdotool mousemove $((X + 713)) $((Y + 139)) click 1
  sleep 1.5
  xdotool key ctrl+l && sleep 0.3 && xdotool type "$1/" && sleep 0.3 && xdotool key Return
  sleep 1
}
click_start() { xdotool mousemove $((X + 717)) $((Y + 444)) click 1; }

check "the program starts with three styled photos" start_probe
check "Ctrl+E opens the export window" open_export
# Centred on the main window (70, 99, 1140 x 702 with its title bar): 640 - 395, 450 - 250 + 11.
check "the window is 790 x 479 at 245,211 (got $X,$Y ${WIDTH}x$HEIGHT)" test "$X $Y $WIDTH $HEIGHT" = "245 211 790 479"
check "the settings page above the folder row" compare export_settings_top "$X" "$Y" 790 120
check "the settings page below the folder row" compare export_settings_rest "$X" $((Y + 195)) 790 284

choose_folder "$out"
check "the chosen folder is stored" test "$(value ExportSetting ExportPath)" = "$out"
click_start
# Bursts of the buttons row and the bar while the files are written.
for i in $(seq 0 11); do
  "$shot" $((X + 320)) $((Y + 428)) 460 32 "$work/buttons_$i.png" "$refs/export_buttons_exporting.png" 2 \
    > /dev/null 2>&1 && echo exporting >> "$work/states"
  "$shot" $((X + 336)) $((Y + 150)) 430 120 "$work/bar_$i.png" > /dev/null 2>&1
done
if [ "${LUMETTA_SHOT_UPDATE:-}" = 1 ]; then cp "$work/buttons_0.png" "$refs/export_buttons_exporting.png"; fi
check "the exporting state showed during the run" grep -q exporting "$work/states"
moved=0
for i in $(seq 1 11); do
  "$shot" $((X + 336)) $((Y + 150)) 430 120 /dev/null "$work/bar_$((i - 1)).png" 0 > /dev/null 2>&1 || moved=1
done
check "the progress area changed between shots" test "$moved" = 1
for _ in $(seq 100); do [ "$(ls "$out" | wc -l)" -ge 6 ] && break; sleep 0.2; done
sleep 1
names=$(cd "$out" && ls | tr '\n' ' ')
want="grace_hopper_Bright.jpg grace_hopper_Natural.jpg two_faces_Bright.jpg two_faces_Natural.jpg wide_smile_Bright.jpg wide_smile_Natural.jpg "
check "six files under the photo and style names (got: $names)" test "$names" = "$want"
check "the summary's counts: 2 one-face photos, 1 with several, 0 without, 6 files" \
  compare export_summary_counts $((X + 330)) $((Y + 165)) 440 100
check "the grid's items are no longer dimmed once written" compare export_grid_written $((X + 12)) $((Y + 12)) 300 200
differs() { ! "$shot" "$@" > /dev/null 2>&1; }
check "the top of the page differs from its dimmed look before the run" \
  differs "$X" "$Y" 790 120 "$work/top_after.png" "$refs/export_settings_top.png" 2
xdotool mousemove $((X + 717)) $((Y + 444)) click 1  # "Close"
check "Close closes the window" wait_windows "^Export$" 0
check "ExportSetting keeps the folder after the window closed" test "$(value ExportSetting ExportPath)" = "$out"
kill "$pid" 2>/dev/null; wait_exit "$pid"

# A read-only mount as the destination: the path error, nothing written.
if unshare -m true 2>/dev/null; then
  start_probe unshare -m sh -c 'mount -t tmpfs -o ro tmpfs "$0" && exec "$@"' "$ro"
  check "Ctrl+E opens the export window again" open_export
  choose_folder "$ro"
  click_start
  check "the path error shows" wait_windows "Lumetta+" 2
  check "the alert's picture" compare export_path_error $((X + 195)) $((Y + 150)) 400 180
  xdotool key Return
  check "nothing was written" test -z "$(ls -A "$ro")"
  check "the window stays on its settings" compare export_settings_rest "$X" $((Y + 195)) 790 284
  kill "$pid" 2>/dev/null; wait_exit "$pid"
else
  echo "skipped: no mount name space for the read-only folder"
fi
exit $fail

#!/usr/bin/env bash
# Photos dropped on the main window as a new user would: fresh HOME, no network, Xvfb with a
# 1280 x 900 screen. A drag source offers six files as a URI list (4 photos, 1 below
# "FilterImageSize"/"Min", 1 text file) and xdotool drags them onto the window's centre.
#   drop_test.sh <lumetta> <screen_shot> <uri_drag_source> <refs folder> <test photos> <work folder>
# 1. The import window ends in the report: the headline counts 2, each reason names its file
#    (screenshot); a photo dropped beside it on the main window is refused; Return closes it.
# 2. PgDn, PgUp, End and Home change the current photo (the frame's log lines).
# 3. The bin's Clear button, then Yes (clicked: No is the default button): the start page is
#    back (screenshot of the window).
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") source_tool=$(realpath "$3") refs=$(realpath "$4") photos=$(realpath "$5")
work=$6
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
files=$work/files
mkdir -p "$files"
for name in grace_hopper.jpg mixed_group.jpg turned_smile.png two_faces.jpg wide_smile.jpg; do cp "$photos/$name" "$files/"; done
echo "notes, not a photo" > "$files/notes.txt"

log=$work/run.log
start_lumetta "$lumetta" "$log" "Lumetta+"

drop_files "$source_tool" "$files/grace_hopper.jpg" "$files/mixed_group.jpg" "$files/turned_smile.png" \
  "$files/two_faces.jpg" "$files/notes.txt" "$files/wide_smile.jpg"
check "the drag source saw the drop" bash -c "for _ in \$(seq 50); do grep -q dropped '$work/source.log' && exit 0; sleep 0.1; done; exit 1"
check "the import window shows" wait_windows "Importing Photos" 1
sleep 1.5
report=$(windows "Importing Photos" | head -1)
eval "$(xdotool getwindowgeometry --shell "${report:-0}")"
check "the report is 480 wide (got ${WIDTH:-0})" test "${WIDTH:-0}" = 480
check "the report: 2 not imported, each reason with its file" compare import_report "$X" "$Y" "$WIDTH" "$HEIGHT"
# A photo dropped on the main window beside the report ("ALERTVIEWSHOW" latched) is refused.
kill $source_pid 2>/dev/null
cp "$photos/wide_smile.jpg" "$files/late.jpg"
drop_files_at $((X / 2)) 400 "$source_tool" "$files/late.jpg"
check "the drag source saw the drop beside the report" bash -c "for _ in \$(seq 50); do grep -q dropped '$work/source.log' && exit 0; sleep 0.1; done; exit 1"
check "the main window refused it" bash -c "sleep 0.5; grep -q 'drop refused while an alert is shown' '$log'"
check "the report is still the one import window" test "$(windows "Importing Photos" | wc -l)" -eq 1
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
xdotool key Return
check "Return closes the report" wait_windows "Importing Photos" 0
# The first photo is made current while the import runs (the count then may be below 4); the
# keys below see all four.
check "the first photo is current" grep -q "main frame: current photo 0 of " "$log"

# Keys in the main window.
xdotool mousemove --sync 400 400 click 1
sleep 0.3
step() {  # step KEY WANT: the key makes photo WANT current
  local before
  before=$(grep -c "main frame: current photo" "$log")
  xdotool key "$1"
  for _ in $(seq 30); do [ "$(grep -c "main frame: current photo" "$log")" -gt "$before" ] && break; sleep 0.1; done
  check "$1 makes photo $2 current" bash -c "grep 'main frame: current photo' '$log' | tail -1 | grep -q 'photo $2 of 4'"
}
step Next 1
step Prior 0
step End 3
step Home 0

# "Btn_RemoveAll" (Clear) lies at 836..932 x 724..754 of the screen in the reference picture.
xdotool mousemove --sync 884 739 click 1
sleep 1.5  # the confirmation, centred over the window: Yes at 489..640 x 457..489, No the default
xdotool mousemove --sync 564 472 click 1
check "the start page is back (log)" bash -c "sleep 1; tail -1 '$log' | grep -q 'main frame: start page'"
eval "$(xdotool getwindowgeometry --shell "$main")"
check "the start page is back (screenshot)" compare start_page_back "$X" "$Y" "$WIDTH" "$HEIGHT"

xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid || kill $pid
kill $source_pid 2>/dev/null
exit $fail

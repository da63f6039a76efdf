#!/usr/bin/env bash
# The start page and the photo bin as a new user meets them: fresh HOME, no network, Xvfb with a
# 1280 x 900 screen, input by xdotool.
#   bin_test.sh <lumetta> <screen_shot> <uri_drag_source> <refs folder> <test photos> <work folder>
# 1. The first start shows the start page with the sample photos (screenshot).
# 2. A click on a sample brings the edit view and the bin holds it (screenshot of the bin).
# 3. 30 photos dropped: the bin reports only ranges of visible items to the thumbnail loader.
# 4. With photo 5 current, a click on item 7 makes it current and centres it after the animation
#    (screenshots before and after).
# 5. The delete button under the pointer, "don't show" ticked and Yes: the photo is gone, the
#    next delete asks nothing, and "DeletePicDlg" is 0 after quitting.
# 6. The wheel scrolls the bin under the pointer, and moves a zoomed photo.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") source_tool=$(realpath "$3") refs=$(realpath "$4") photos=$(realpath "$5")
work=$6
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
support="$HOME/.local/share/Ovantis/Ovantis Lumetta+"
log=$work/run.log
# Exactly the program's title: a search is a case-blind pattern, and the drag leaves a 1 x 1
# window named "lumetta".
title='^Lumetta\+$'
# Screen places: the window at 70,99, its view from y 146; the bin row 677..801 with items 108
# apart, the current one centred at x 510.
bin_row="70 677 760 124"
current() { grep "main frame: current photo" "$log" | tail -1; }
wait_log() {  # wait_log PATTERN: until the log has a line matching it
  for _ in $(seq 100); do grep -q "$1" "$log" && return 0; sleep 0.1; done
  return 1
}

xdotool mousemove 640 450
start_lumetta "$lumetta" "$log" "$title"
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$main")"
check "the first start shows the start page with the samples" compare first_start_page "$X" "$Y" "$WIDTH" "$HEIGHT"

# The second sample (grace_hopper.jpg).
xdotool mousemove --sync 434 519 click 1
check "a sample click brings the edit view" wait_log "main frame: current photo 0 of 1"
sleep 2
"$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/sample_opened.png"
check "the bin holds the sample" compare bin_one_sample $bin_row
check "the view bar shows the sample's one face" compare view_bar_one_face $((X + 258)) $((Y + 463)) 364 70
xdotool mousemove --sync $((X + 19)) $((Y + 70)) click 1  # the attention button over the photo
check "the attention button opens the warning window" wait_windows "$title" 2
xdotool key Escape
check "Escape closes the warning window" wait_windows "$title" 1

files=$work/files
mkdir -p "$files"
names=()
for i in $(seq -w 1 30); do cp "$photos/wide_smile.jpg" "$files/photo_$i.jpg"; names+=("$files/photo_$i.jpg"); done
drop_files "$source_tool" "${names[@]}"
check "30 photos imported" wait_log "main frame: current photo 1 of"
wait_windows "Importing Photos" 0
sleep 2
widest=$(grep "photo bin: visible" "$log" | sed 's/.*visible \([0-9-]*\)\.\.\([0-9-]*\)/\1 \2/' | awk '{ w = $2 - $1 + 1; if (w > m) m = w } END { print m + 0 }')
check "the bin asks thumbnails for at most 8 visible items at a time (widest $widest)" test "$widest" -le 8 -a "$widest" -ge 1

# Photo 5 current, then a click on item 7.
xdotool mousemove --sync 400 400 click 1
for _ in 1 2 3 4; do xdotool key Next; sleep 0.3; done
check "photo 5 is current" bash -c "sleep 1; grep 'main frame: current photo' '$log' | tail -1 | grep -q 'photo 5 of 31'"
sleep 1
check "before the click: item 5 centred" compare bin_item5_centred $bin_row
xdotool mousemove --sync 726 739 click 1
check "the click makes item 7 current" bash -c "sleep 0.5; grep 'main frame: current photo' '$log' | tail -1 | grep -q 'photo 7 of 31'"
sleep 1.5
check "after the animation: item 7 centred" compare bin_item7_centred $bin_row

# The delete button of the item under the pointer.
xdotool mousemove --sync 500 739
sleep 0.5
xdotool mousemove --sync 547 776
sleep 0.5
"$shot" $bin_row "$work/hover.png"
xdotool click 1
check "the delete confirmation shows" wait_windows "$title" 2
sleep 0.5
alert=$(windows "$title" | grep -v "^$main$" | head -1)
eval "$(xdotool getwindowgeometry --shell "$alert")"
"$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/delete_alert.png"
echo "alert at $X $Y $WIDTH $HEIGHT" >> "$work/places.txt"
# The box under the message, then Yes (the left button).
xdotool mousemove --sync $((X + 47)) $((Y + 43)) click 1
sleep 0.3
"$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/delete_alert_ticked.png"
xdotool mousemove --sync $((X + WIDTH / 4)) $((Y + HEIGHT - 18)) click 1
check "Yes closes the confirmation" wait_windows "$title" 1
check "Yes removes photo 7" wait_log "photo bin: removed $files/photo_07.jpg"
sleep 1.5
"$shot" $bin_row "$work/after_first_delete.png"

# The next delete asks nothing.
xdotool mousemove --sync 500 739
sleep 0.5
xdotool mousemove --sync 547 776
sleep 0.5
xdotool click 1
check "the second delete removes a photo" bash -c "for _ in \$(seq 50); do [ \$(grep -c 'photo bin: removed' '$log') -eq 2 ] && exit 0; sleep 0.1; done; exit 1"
sleep 1
check "the second delete asks nothing" wait_windows "$title" 1
grep "photo bin: removed" "$log" >> "$work/places.txt"
"$shot" $bin_row "$work/after_second_delete.png"

# The wheel: over the bin it scrolls the strip (new visible ranges); over a zoomed photo it
# moves the photo.
ranges=$(grep -c "photo bin: visible" "$log")
xdotool mousemove --sync 300 739
for _ in 1 2 3 4 5 6; do xdotool click 5; sleep 0.1; done
sleep 1
check "the wheel over the bin scrolls it" test "$(grep -c "photo bin: visible" "$log")" -gt "$ranges"
xdotool mousemove --sync 644 659 click 1   # the zoom-in button under the photo
sleep 1
xdotool mousemove --sync 510 400
sleep 0.5
"$shot" 336 150 348 400 "$work/wheel_before.png"
for _ in 1 2 3; do xdotool click 5; sleep 0.1; done
sleep 1
check "the wheel over a zoomed photo moves it" \
  bash -c "! '$shot' 336 150 348 400 '$work/wheel_after.png' '$work/wheel_before.png' 2"

xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit "$pid" || kill "$pid"
plist="$support/Profile/UsersProfile.plist"
check "the box is remembered: DeletePicDlg is 0" \
  bash -c "tr -d ' \n\t' < '$plist' | grep -q '<key>DeletePicDlg</key><integer>0</integer>'"
kill "$source_pid" 2>/dev/null
exit $fail

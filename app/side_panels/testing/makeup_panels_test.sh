#!/usr/bin/env bash
# The eleven makeup effect panels in the program as a new user meets them: fresh HOME, no
# network, Xvfb 1280 x 900, xdotool.
#   makeup_panels_test.sh <lumetta> <screen_shot> <makeup_screen_regions> <blocks file> <test photos> <work folder>
# Skin whitening at its default 30 leaves this portrait as it is: its after image is the photo
# through the edit chain, the one the others are compared with. Then each panel, opened on its
# tab and switched on from its defaults with the mouse, writes its documented block (the
# program's log against the committed dump) and changes pixels only in its region (the face's
# labelled points and the margin stated in makeup_screen_regions); Undo brings the plain photo
# back. Whitening changes nothing at 30; its slider's knob is dragged to 60, which changes nothing
# either: the portrait's neck is darker than her face, and whitening lifts no face above its neck.
set -u
source "$(dirname "$0")/../../shell/testing/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") regions=$(realpath "$3") expected=$(realpath "$4") photos=$(realpath "$5")
work=$6
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
source "$(dirname "$0")/side_test_lib.sh"
source "$(dirname "$0")/makeup_test_lib.sh"
plains() { grep -c "makeup panel: plain photo" "$log"; }

log=$work/run1.log
check "the program starts" start "$log"
check "the portrait is the current photo" open_portrait "$log"
open_makeup_panel
# The after image to compare with (skin tab, whitening at 30), then undone.
click_at 905 198
sleep 0.5
click_at 913 222
check "whitening at 30 submits an edit" wait_count "$log" "makeup panel: edit" 1
settle_photo "$work/base.png"
click_at 1008 105  # "Undo"
check "undo gives the plain photo" wait_count "$log" "makeup panel: plain photo" 2
click_at 905 198
sleep 0.5

# panel, tab (window x), header row (window y)
: > "$work/blocks.txt"
edits=1
while read -r panel tab row; do
  click_at "$tab" 140
  sleep 0.5
  click_at 905 "$row"
  sleep 0.5
  plain=$(plains)
  click_at 913 $((row + 24))  # the panel's "On" switch
  edits=$((edits + 1))
  check "panel $panel switched on submits an edit" wait_count "$log" "makeup panel: edit" $edits
  grep "makeup panel: block $panel " "$log" | tail -1 | sed 's/^makeup panel: block //' >> "$work/blocks.txt"
  if [ "$panel" = 1 ]; then
    sleep 2
    "$shot" $((wx + photo_x)) $((wy + photo_y)) $photo_w $photo_h "$work/panel-1-30.png" > /dev/null
    line=$("$regions" "$photos" "$work/base.png" "$work/panel-1-30.png" 1 | tail -1)
    check "whitening at 30 changes nothing ($line)" eval 'echo "$line" | grep -q " inside=0 outside=0 "'
    # The knob (14 wide) of the 130-pixel track from 962 dragged from 30 to 60.
    knob_y=$((row + 51)) from=$((962 + 7 + 116 * 30 / 100)) to=$((962 + 7 + 116 * 60 / 100))
    xdotool mousemove --sync $(at $from $knob_y) sleep 0.2 mousedown 1 sleep 0.2 mousemove --sync $(at $(((from + to) / 2)) $knob_y) \
      sleep 0.1 mousemove --sync $(at $to $knob_y) sleep 0.2 mouseup 1
    edits=$((edits + 1))
    check "whitening dragged to 60 submits an edit" wait_count "$log" "makeup panel: edit" $edits
    dragged=$(grep "makeup panel: block 1 " "$log" | tail -1 | sed 's/^makeup panel: block //')
    check "the whitening block at 60 ($dragged)" test "$dragged" = "1 SkinWhiten Enable=1 nIntensity=60 Level=-1"
  fi
  if [ "$panel" = 1 ]; then settle_photo "$work/panel-1.png"; else settle_photo "$work/panel-$panel.png" "$work/base.png"; fi
  line=$("$regions" "$photos" "$work/base.png" "$work/panel-$panel.png" "$panel" | tail -1)
  echo "$line"
  if [ "$panel" = 1 ]; then
    check "whitening at 60 changes nothing either ($line)" eval 'echo "$line" | grep -q " inside=0 outside=0 "'
  else
    check "panel $panel changes its region" eval 'echo "$line" | grep -Eq " inside=[1-9]"'
  fi
  check "panel $panel changes nothing outside it" eval 'echo "$line" | grep -q " outside=0 "'
  undos=1
  [ "$panel" != 1 ] || undos=2
  for _ in $(seq $undos); do
    click_at 1008 105
    sleep 0.5
  done
  check "undo brings back the plain photo after panel $panel" wait_count "$log" "makeup panel: plain photo" $((plain + 1))
  edits=$(grep -c "makeup panel: edit" "$log")
  click_at 905 "$row"  # folded again
  sleep 0.5
done <<'EOF'
0 905 170
1 905 198
2 905 226
3 905 254
4 1018 170
5 1018 198
6 1018 226
7 1018 254
8 1018 282
9 1018 310
10 1018 338
EOF
check "the blocks are the documented ones" diff -u "$expected" "$work/blocks.txt"
cat "$work/blocks.txt"
xdotool key ctrl+q
wait_exit $pid || kill $pid
exit $fail

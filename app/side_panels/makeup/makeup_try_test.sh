#!/bin/sh
# Under its own X server, as a new user: the makeup panel beside a portrait. A preset is chosen
# (one edit, the photo changes around the eyes and lips only); three effects are switched on
# with the mouse and undone with three clicks on "Undo" (the photo is again the one before the
# first of them); "Cancel" with unsaved makeup asks, and the default answer keeps the panel.
# Two frames are compared with the references within 2 per channel.
# usage: makeup_try_test.sh PROGRAM RESOURCES PORTRAITS REF_DIR OUT_DIR
set -u
prog=$1 res=$2 portraits=$3 refs=$4 outdir=$5
out=$outdir/makeup_try.txt fifo=$outdir/makeup_try.in
. "$(dirname "$0")/makeup_try_common.sh"

# The preset: chosen as the combo box's list does it (its drop list does not open yet).
echo "preset Smoky Evening" >&3
wait_for '^rendered 1 ' 1
line=$(last)
echo "$line" | grep -q ' elsewhere=0$' || fail "the preset changed pixels away from the eyes and lips: $line"
echo "$line" | grep -Eq ' eyes=[1-9][0-9]* lips=[1-9]' || fail "the preset left the eyes or the lips: $line"
echo "shot $outdir/makeup_try-1.png $refs/makeup_try_preset.png 2" >&3
wait_for '^shot .*makeup_try-1' 1

# Three edits with the mouse on the features tab.
click Chk_Features
for effect in EyeColor SE ColoredContacts; do
  before=$(renders)
  click "Chk_$effect"
  click "Chk_${effect}tRI"
  wait_for '^rendered\|^reset [1-9]' $((before + 1))
  [ "$(renders)" -eq $((before + 1)) ] || fail "switching $effect on did not render once"
done
# Three undos: back to the photo of the preset.
for i in 1 2 3; do
  before=$(renders)
  click Btn_Undo 40
  wait_for '^rendered\|^reset [1-9]' $((before + 1))
done
last | grep -q ' same_as=1 ' || fail "three undos did not bring back the photo before the first edit: $(last)"

# Leaving with unsaved makeup asks; the default button stays.
click Btn_Cancel 40
wait_for '^asked' 1
alert=""
i=0
while [ -z "$alert" ] && [ $i -lt 100 ]; do alert=$(xdotool search --name "Lumetta" 2>/dev/null | head -1); sleep 0.1; i=$((i + 1)); done
[ -n "$alert" ] || fail "no alert window"
sleep 0.5
# With no window manager the keyboard follows the pointer: into the alert, then its default button.
eval "$(xdotool getwindowgeometry --shell "$alert")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + 10))
sleep 0.3
xdotool key Return
wait_for '^stayed\|^left' 1
grep -q '^stayed' "$out" || fail "the default answer left the panel"
grep -q '^switched\|^resubmit' "$out" && fail "the panel was left"
echo "shot $outdir/makeup_try-2.png $refs/makeup_try_stayed.png 2" >&3
wait_for '^shot .*makeup_try-2' 1
finish
[ "$(grep -c '^shot .* matches' "$out")" -eq 2 ] || fail "screenshots differ"
cat "$out"
echo ok

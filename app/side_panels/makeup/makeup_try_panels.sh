#!/bin/sh
# Under its own X server, as a new user: each of the eleven makeup panels opened on its tab and
# switched on from its defaults with the mouse, then undone (the photo shown without a record). Each writes its documented block
# (the dump compared with testdata/switched_on_blocks.txt) and changes pixels of the portrait only
# in its region (the face's feature points with the margin stated in makeup_render_support.h).
# One frame, the lipstick switched on, is compared with the reference within 2 per channel.
# Skin whitening changes no pixel of this portrait, whose neck is darker than her face (whitening
# lifts no face above its neck): at its default 30, nor once its slider's knob is dragged to 60 (a
# click on the track does not move it: noted in the report).
# usage: makeup_try_panels.sh PROGRAM RESOURCES PORTRAITS REF_DIR OUT_DIR
set -u
prog=$1 res=$2 portraits=$3 refs=$4 outdir=$5
out=$outdir/makeup_panels.txt fifo=$outdir/makeup_panels.in
. "$(dirname "$0")/makeup_try_common.sh"

# panel number, tab, header, on/off switch
panels="0 Chk_Skin Chk_Foundation Chk_FoundationtRI
1 Chk_Skin Chk_WhitenSkin Chk_WhitenSkintri
2 Chk_Skin Chk_Blush Chk_Blushtri
3 Chk_Skin Chk_LifeCheek Chk_LifeCheektRI
4 Chk_Features Chk_EyeLiners Chk_EyeLinerstRI
5 Chk_Features Chk_ColoredContacts Chk_ColoredContactstRI
6 Chk_Features Chk_EyeColor Chk_EyeColortRI
7 Chk_Features Chk_EyeLashes Chk_EyeLashestRI
8 Chk_Features Chk_ES Chk_EStRI
9 Chk_Features Chk_SE Chk_SEtRI
10 Chk_Features Chk_Lipstick Chk_LipsticktRI"
: > "$outdir/blocks.txt"
echo "$panels" | while read -r panel tab header switch; do
  echo "watch $panel" >&3
  click "$tab"
  click "$header"
  before=$(renders)
  click "$switch"
  wait_for '^rendered\|^reset [1-9]' $((before + 1))
  [ "$(renders)" -eq $((before + 1)) ] || fail "switching panel $panel on did not render once"
  grep "^block $panel " "$out" | tail -1 | sed 's/^block //' >> "$outdir/blocks.txt"
  line=$(grep "^region $panel " "$out" | tail -1)
  echo "$line" | grep -q ' outside=0$' || fail "panel $panel changed pixels outside its region: $line"
  if [ "$panel" -eq 1 ]; then
    # The whitening slider's knob (14 wide) dragged from 30 to 60 of its 100.
    echo "$line" | grep -q ' inside=0 ' || fail "whitening at 30 changed this portrait after all: $line"
    echo "where Scr_IntenWhitenSkin" >&3
    wait_for "^at Scr_IntenWhitenSkin " 1
    set -- $(grep "^at Scr_IntenWhitenSkin " "$out" | tail -1)
    x=$(($3 + 7 + ($5 - 14) * 30 / 100)) to=$(($3 + 7 + ($5 - 14) * 60 / 100)) y=$(($4 + $6 / 2))
    xdotool mousemove --sync --window "$wid" $x $y sleep 0.2 mousedown 1 sleep 0.2 \
      mousemove --sync --window "$wid" $(((x + to) / 2)) $y sleep 0.1 \
      mousemove --sync --window "$wid" $to $y sleep 0.2 mouseup 1
    wait_for '^rendered\|^reset [1-9]' $((before + 2))
    line=$(grep "^region $panel " "$out" | tail -1)
    echo "$line" | grep -q ' outside=0$' || fail "panel $panel changed pixels outside its region: $line"
    echo "$line" | grep -q ' inside=0 ' || fail "whitening at 60 lifted this portrait above its neck: $line"
  else
    echo "$line" | grep -q ' inside=[1-9]' || fail "panel $panel changed nothing in its region: $line"
  fi
  if [ "$panel" -eq 10 ]; then
    echo "shot $outdir/makeup_panels-lipstick.png $refs/makeup_try_lipstick.png 2" >&3
    wait_for '^shot .*makeup_panels-lipstick' 1
    grep -q '^shot .*makeup_panels-lipstick.* matches' "$out" || fail "the window with the lipstick on differs from the reference"
  fi
  # Each edit undone: the photo is the unedited one again, shown without a record.
  edits=1
  [ "$panel" -ne 1 ] || edits=2
  while [ $edits -gt 0 ]; do
    before=$(renders)
    click Btn_Undo 40
    wait_for '^rendered\|^reset [1-9]' $((before + 1))
    [ "$(renders)" -gt "$before" ] || fail "undo did not render"
    edits=$((edits - 1))
  done
  last | grep -q '^reset [0-9]* same_as=0 ' || fail "undoing panel $panel did not bring back the unedited photo: $(last)"
  # Folded again: the panel has no scroll bar, and the next panel's header stays in the window.
  click "$header"
  echo "watch -1" >&3
done || exit 1
finish
diff -u "$refs/switched_on_blocks.txt" "$outdir/blocks.txt" || fail "the blocks differ from the committed dump"
cat "$out"
echo ok

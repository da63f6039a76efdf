#!/bin/sh
# Under its own X server: xdotool clicks the closed combo box "Cb_Preset" (first item selected);
# its list maps a second window (xwininfo); Down and Return select the second item, raising one
# selection change, and close the list. The screen with the list open and after it closed matches
# the references within 2 per channel.
# usage: combo_drop_test.sh PROGRAM ROOT REF_DIR OUT_DIR
set -u
prog=$1 root=$(cd "$2" && pwd) refs=$3 outdir=$4 out=$4/combo_drop.txt
: > "$out"
. "$(dirname "$0")/viewer_wait.sh"
FONTCONFIG_FILE=$root/../../controls/testdata/fonts.conf GTK_THEME=Adwaita ASAN_OPTIONS=detect_leaks=0 \
  LIBGL_ALWAYS_SOFTWARE=1 "$prog" --shots "$outdir/combo_drop" \
  --refs "$refs/combo_drop_open.png,$refs/combo_drop_closed.png" --shot-tolerance 2 \
  --root "$root" --size 260x160 combo_drop.xml > "$out" 2>/dev/null &
pid=$!
wait_for ready 1
viewer_window
# Mapped windows of the viewer's size and of the list's: 180 x 68 (three rows of 22, the list margins 1).
mapped() { xwininfo -root -children 2>/dev/null | grep -c "$1"; }
before=$(mapped "180x68+")
# Cb_Preset lies at 40..220 x 37..63.
xdotool mousemove --sync --window "$wid" 80 50 click 1
wait_for "^shot 1" 1
after=$(mapped "180x68+")
xdotool key Down
sleep 0.3
xdotool key Return
wait_for "^shot 2" 1
gone=$(mapped "180x68+")
wait_exit $pid
kill $pid 2>/dev/null
wait $pid
rc=$?
echo "pop-up windows: before $before, open $after, closed $gone" >> "$out"
sels=$(grep -c '^combo 700003' "$out")
if [ "$before" -ne 0 ] || [ "$after" -ne 1 ] || [ "$gone" -ne 0 ] || [ "$sels" -ne 1 ] || \
   ! grep -q '^sel 1$' "$out" || ! grep -q '^combo 700002' "$out"; then
  echo "events or windows differ:"; cat "$out"; exit 1
fi
if ! grep -q '^shot 1 matches' "$out" || ! grep -q '^shot 2 matches' "$out" || [ $rc -ne 0 ]; then
  echo "screenshot differs (result $rc):"; cat "$out"; exit 1
fi
cat "$out"
echo ok

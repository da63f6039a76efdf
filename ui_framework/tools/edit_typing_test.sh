#!/bin/sh
# Under its own X server: xdotool clicks the edit "Ed_Name", types "Grüße 123" and Tab. The
# program prints one change per typed character, the kill-focus, and the edit's UTF-8 bytes; the
# window (native fields included) matches the reference within 2 per channel, the password
# field showing no letters of its text.
# usage: edit_typing_test.sh PROGRAM ROOT REF_DIR OUT_DIR
set -u
prog=$1 root=$(cd "$2" && pwd) refs=$3 outdir=$4 out=$4/edit_typing.txt
: > "$out"
. "$(dirname "$0")/viewer_wait.sh"
FONTCONFIG_FILE=$root/../../controls/testdata/fonts.conf GTK_THEME=Adwaita ASAN_OPTIONS=detect_leaks=0 \
  LIBGL_ALWAYS_SOFTWARE=1 "$prog" --shots "$outdir/edit_typing" --refs "$refs/edit_fields.png" --shot-tolerance 2 \
  --root "$root" --size 260x120 edit_fields.xml > "$out" 2>/dev/null &
pid=$!
wait_for ready 1
viewer_window
# Ed_Name lies at 20..220 x 20..48.
xdotool mousemove --sync --window "$wid" 60 34 click 1
sleep 0.3
# Slower than the default: xdotool maps "ü" and "ß" to a spare key for each press, and a
# program behind on its events reads the key after the map has been put back.
xdotool type --delay 120 "Grüße 123"
sleep 0.3
xdotool key Tab
wait_for "^shot 1" 1
wait_exit $pid
kill $pid 2>/dev/null
wait $pid
rc=$?
changes=$(grep -c '^EditTextChanged Ed_Name' "$out")
# "Grüße 123" in UTF-8.
want_text="text Ed_Name 4772c3bcc39f6520313233"
if [ "$changes" -ne 9 ] || ! grep -q '^KillFocus Ed_Name' "$out" || ! grep -q "^$want_text\$" "$out"; then
  echo "events differ:"; cat "$out"; exit 1
fi
if ! grep -q '^shot 1 matches' "$out" || [ $rc -ne 0 ]; then
  echo "screenshot differs (result $rc):"; cat "$out"; exit 1
fi
cat "$out"
echo ok

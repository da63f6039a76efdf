#!/bin/sh
# Under its own X server: xdotool moves the mouse over "Btn_Open" (Tips "Open photos", TipsDelay
# 800): no second window before the delay, then the tip's pop-up is mapped (xwininfo) 20 below the
# pointer; it goes after 5 s, on a press of the button and when the mouse leaves it. With the tip
# showing, typing into the edit "Ed_Name" still reaches the edit. With the window in the screen's
# bottom right corner the tip of "Btn_Corner" stays inside the screen, above the pointer. The
# tip's pop-up matches the reference within 2 per channel.
# usage: tool_tips_test.sh PROGRAM ROOT REF_DIR OUT_DIR
set -u
prog=$1 root=$(cd "$2" && pwd) refs=$3 outdir=$4 out=$4/tool_tips.txt
: > "$out"
. "$(dirname "$0")/viewer_wait.sh"
fail() { echo "$1"; cat "$out"; kill $pid 2>/dev/null; exit 1; }
# The tip's pop-up as xwininfo sees it: "viewable X Y W H", or nothing when there is none.
tip_window() {
  xwininfo -name ToolTips 2>/dev/null | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} /Map State: IsViewable/ {v=1} END {if (v) print "viewable", x, y, w, h}'
}
FONTCONFIG_FILE=$root/../../controls/testdata/fonts.conf GTK_THEME=Adwaita ASAN_OPTIONS=detect_leaks=0 \
  LIBGL_ALWAYS_SOFTWARE=1 "$prog" --shots "$outdir/tool_tips" --refs "$refs/tool_tips_tip.png" --shot-tolerance 2 \
  --root "$root" --size 300x200 tool_tips.xml > "$out" 2>/dev/null &
pid=$!
wait_for ready 1
viewer_window
[ -n "$wid" ] || fail "no viewer window"
xdotool windowmove --sync "$wid" 100 100
sleep 0.3
# Btn_Open lies at 20..100 x 70..98 of the window, so at 120..200 x 170..198 of the screen.
xdotool mousemove --sync 160 184
sleep 0.4
[ -z "$(tip_window)" ] || fail "a tip window before the delay: $(tip_window)"
wait_for "^tip shown Btn_Open" 1
shown=$(tip_window)
set -- $shown
[ "${1:-}" = viewable ] || fail "no tip window after the delay"
# 20 below the pointer, its left edge at the pointer.
[ "$2" -eq 160 ] && [ "$3" -eq 204 ] || fail "tip at $2,$3, not 160,204"
after=$(grep -m1 '^tip shown Btn_Open' "$out" | sed 's/.*after=\([0-9]*\).*/\1/')
[ "$after" -ge 790 ] || fail "shown after $after ms, before the 800 ms delay"
wait_for "^shot 1" 1
grep -q '^shot 1 matches' "$out" || fail "the tip's screenshot differs"
# Hidden 5 s after it appeared: 5.8 s after it was asked for (10 ms polls on either side).
wait_for "^tip hidden" 1
gone=$(grep -m1 '^tip hidden' "$out" | sed 's/.*total=\([0-9]*\).*/\1/')
[ "$gone" -ge 5780 ] && [ "$gone" -le 7500 ] || fail "hidden $gone ms after it was asked for, not 0.8 + 5 s"
[ -z "$(tip_window)" ] || fail "tip window left after 5 s"
# Hidden on a press of the button.
xdotool mousemove --sync 250 120
sleep 0.2
xdotool mousemove --sync 160 184
wait_for "^tip shown Btn_Open" 2
xdotool click 1
wait_for "^tip hidden" 2
pressed=$(grep '^tip hidden' "$out" | sed -n 2p | sed 's/.*after=\([0-9]*\).*/\1/')
[ "$pressed" -lt 4000 ] || fail "not hidden by the press ($pressed ms)"
[ -z "$(tip_window)" ] || fail "tip window left after the press"
# Hidden when the mouse leaves.
xdotool mousemove --sync 250 120
sleep 0.2
xdotool mousemove --sync 160 184
wait_for "^tip shown Btn_Open" 3
xdotool mousemove --sync 250 120
wait_for "^tip hidden" 3
left=$(grep '^tip hidden' "$out" | sed -n 3p | sed 's/.*after=\([0-9]*\).*/\1/')
[ "$left" -lt 4000 ] || fail "not hidden when the mouse left ($left ms)"
[ -z "$(tip_window)" ] || fail "tip window left after the mouse left"
# Typing goes on into the edit while a tip shows: Ed_Name lies at 20..160 x 20..48.
xdotool mousemove --sync 160 134 click 1
sleep 0.3
xdotool mousemove --sync 160 184
wait_for "^tip shown Btn_Open" 4
[ -n "$(tip_window)" ] || fail "no tip while typing"
xdotool type --delay 40 "abc"
wait_for "^EditTextChanged Ed_Name" 3
[ -n "$(tip_window)" ] || fail "the tip went while typing"
grep -q "^text Ed_Name 616263\$" "$out" || fail "the typing did not reach the edit"
xdotool mousemove --sync 250 120
wait_for "^tip hidden" 4
# The bottom right corner of the screen (1280 x 800): Btn_Corner lies at 260..300 x 176..200.
xdotool windowmove --sync "$wid" 980 600
sleep 0.3
xdotool mousemove --sync 1275 795
wait_for "^tip shown Btn_Corner" 1
set -- $(tip_window)
[ "${1:-}" = viewable ] || fail "no corner tip"
right=$(($2 + $4)) bottom=$(($3 + $5))
# Its right edge on the screen's, its bottom at the pointer (above it, not 20 below).
[ "$right" -eq 1280 ] || fail "corner tip's right edge at $right"
[ "$bottom" -eq 795 ] || fail "corner tip's bottom at $bottom, not above the pointer at 795"
kill $pid 2>/dev/null
wait $pid
cat "$out"
echo ok

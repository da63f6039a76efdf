#!/usr/bin/env bash
# Updates as a new user gets them: fresh HOME, no network but the loopback (and a default route
# over it, so the network counts as reachable), Xvfb, xdotool.
#   update_test.sh <test program> <application folder> <screen_shot> <update_service> <update_keys>
#                  <refs folder> <work folder>
# The test program is the program trusting the key pair this test makes for itself (in a
# temporary folder it removes); it runs from a folder of its own whose other parts are the
# application folder's.
# The loopback HTTPS service offers an update. At start-up the check is silent and only the
# offer's alert shows (Cancel turns the start-up check off). Help › Check for Updates shows the
# check window modally, then the list with one row (reference picture). Download: the progress
# text advances and the package lands in a folder of its own in the support folder, ".txt"
# stripped, " 1" added because the folder exists. A package with a changed byte, or without a
# signature, is refused with an alert and not opened; Cancel removes the folder the download
# made and nothing else. A validly signed package is opened through the desktop's handler (a
# recording one here) and the program quits.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
source "$(dirname "$0")/update_test_lib.sh"
in_test_display "$0" "$@"
ip link set lo up 2>/dev/null || { echo "skipped: no loopback in the namespace"; exit 77; }
ip route add default dev lo 2>/dev/null || { echo "skipped: no default route in the namespace"; exit 77; }
program=$(realpath "$1") app=$(realpath "$2") shot=$(realpath "$3") service=$(realpath "$4") keys=$(realpath "$5")
refs=$(realpath "$6") work=$(realpath -m "$7")  # absolute: HOME lies in it
fresh_home
# The test's own application folder: the test program beside the real folder's parts.
mkdir -p "$work/app/Contents/bin"
for part in "$app"/Contents/*; do [ "$(basename "$part")" = bin ] || ln -s "$part" "$work/app/Contents/"; done
cp "$program" "$work/app/Contents/bin/lumetta"
lumetta=$work/app/Contents/bin/lumetta
# The key pair, made here and gone when the test ends.
keydir=$(mktemp -d)
trap 'rm -rf "$keydir"' EXIT
"$keys" keygen "$keydir/public" "$keydir/secret" || { echo "FAILED: no key pair"; exit 1; }
secret=$keydir/secret
export LUMETTA_TEST_UPDATE_PUBLIC_KEY=$(cat "$keydir/public")
export LANG=C.UTF-8 LANGUAGE= LC_ALL= G_MESSAGES_DEBUG=all
support="$HOME/.local/share/Ovantis/Ovantis Lumetta+"
start_update_service "$secret"
modal() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_MODAL; }
requests() { grep -c "$1" "$svc/requests" 2>/dev/null; }

mkdir -p "$support/Lumetta+ 2.0.1"
echo mine > "$support/Lumetta+ 2.0.1/notes.txt"
xdotool mousemove 640 200
"$lumetta" > "$work/run.log" 2>&1 &
pid=$!
check "the main window" wait_windows "^Lumetta\+$" 1
main=$(windows "^Lumetta\+$" | head -1)
# The start-up check: silent, only the offer's alert.
if a=$(alert); then
  check "the start-up check shows no check window" test "$(windows "$check_window" | wc -l)" -eq 0
  check "nor runs one" bash -c "! grep -q 'update check: the check window' '$work/run.log'"
  sleep 0.5
  geometry "$a"
  check "the start-up offer alert" compare update_startup_alert "$X" "$Y" "$WIDTH" "$HEIGHT"
  xdotool key Escape
  check "Escape answers the alert" alert_closed
else
  check "an offer alert after start-up" false
fi
check "the start-up check asked for the update and the upgrade" \
  test "$(requests checkupdate) $(requests checkupgrade)" = "1 1"

# The menu check: modal, then the list.
list_download() {  # the menu check, the list, Download on its one row
  check_for_updates
  check "the list window opens" wait_windows "$list_window" 1 || return 1
  sleep 0.5
  local w
  w=$(windows "$list_window" | head -1)
  geometry "$w"
  list_x=$X list_y=$Y list_w=$WIDTH list_h=$HEIGHT
  [ "${1:-}" = look ] && check "the list with one row" compare update_list "$X" "$Y" "$WIDTH" "$HEIGHT"
  [ "${1:-}" = look ] && check "the list is modal" modal "$w"
  # The row's link cell: the fourth column of the first row.
  xdotool mousemove $((list_x + 16 + 380 + 30)) $((list_y + 16 + 60 + 38)) click 1
  check "Download closes the list" wait_closed "$list_window"
  check "the download sheet shows" wait_windows "$check_window" 1
}
# A folder of the user's where the download would go.
echo tampered > "$svc/mode"
list_download look
check "the menu check ran its window modally" grep -q "update check: the check window runs modally" "$work/run.log"
sleep 1
check "the progress text advances" bash -c "grep -q 'update download: 1 KB of 10 KB' '$work/run.log' &&
  grep -q 'update download: 5 KB of 10 KB' '$work/run.log'"
downloaded() {  # downloaded N: until the Nth download has all its bytes
  for _ in $(seq 100); do [ "$(grep -c 'update download: 10 KB of 10 KB' "$work/run.log")" -ge "$1" ] && break; sleep 0.1; done
  sleep 1
}
downloaded 1
sheet=$(windows "$check_window" | head -1)
geometry "$sheet"
sheet_x=$X sheet_y=$Y sheet_w=$WIDTH sheet_h=$HEIGHT
check "the downloaded sheet" compare update_downloaded "$X" "$Y" "$WIDTH" "$HEIGHT"
landed="$support/Lumetta+ 2.0.1 1/lumetta-2.0.1.tar.gz"
check "the package lands in the support folder without .txt, with \" 1\" on a clash" test -f "$landed"
check "the menu check asked nothing more (within 900 s)" \
  test "$(requests checkupdate) $(requests checkupgrade)" = "1 1"
install() { xdotool mousemove $((sheet_x + sheet_w - 153)) $((sheet_y + sheet_h - 50)) click 1; }  # the Install button
# Install of a package with a changed byte: refused with an alert, not opened.
install
refusal_alert "a changed byte"
check "the changed package was not opened" test ! -e "$work/opened"
check "the sheet stays after the refusal" wait_windows "$check_window" 1
xdotool key Escape
check "Cancel closes the sheet" wait_closed "$check_window"
check "Cancel removes the folder the download made" test ! -e "$support/Lumetta+ 2.0.1 1"
check "and leaves the user's folder as it was" test "$(ls -A "$support/Lumetta+ 2.0.1")" = notes.txt
second=$landed

# No signature: refused the same way.
echo nosig > "$svc/mode"
list_download
downloaded 2
check "the unsigned package lands" test -f "$second" -a ! -e "$second.sig"
install
if a=$(alert); then
  xdotool key Return
  alert_closed
else
  check "a refusal alert without a signature" false
fi
check "the unsigned package was not opened" test ! -e "$work/opened"
xdotool key Escape
check "Cancel removes the unsigned download" wait_closed "$check_window"
check "its folder is gone" test ! -e "$support/Lumetta+ 2.0.1 1"

# A validly signed package: opened, and the program quits.
echo valid > "$svc/mode"
list_download
downloaded 3
install
check "Install quits the program" wait_exit $pid
for _ in $(seq 50); do [ -s "$work/opened" ] && break; sleep 0.1; done
check "the signed package was opened through the workspace ($(cat "$work/opened" 2>/dev/null))" \
  test "$(cat "$work/opened" 2>/dev/null)" = "$second"
check "the opened package is the signed one" cmp -s "$second" "$svc/package"

# The alert's Cancel at the first start turned the start-up check off.
"$lumetta" > "$work/run2.log" 2>&1 &
pid=$!
check "the main window again" wait_windows "^Lumetta\+$" 1
sleep 3
check "no start-up check on the second start" bash -c "! grep -q 'update check: asked' '$work/run2.log'"
check "and no alert" test "$(windows "^Lumetta\+$" | wc -l)" -eq 1
xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid
kill $pid 2>/dev/null
stop_update_service
exit $fail

#!/usr/bin/env bash
# The small dialogs as a new user meets them: fresh HOME, no network, Xvfb 1280 x 900, xdotool.
#   dialogs_test.sh <lumetta> <screen_shot> <refs folder> <work folder> <version>
# About (Help menu, last item): centred on the main window, its picture matches the reference;
# Return, Space, Escape and a left press close it, other keys and a right press do not; a second
# press on the main window's menu while it is open shows no second one; opened and closed 50 times it
# still works and leaves the application's merged dictionaries as many as they were; at exit the
# program reports no leak (where it is built with leak detection).
# Preferences (Ctrl+,): an empty profile shows the boxes unchecked (reference) and OK writes
# four 1s; ticking "Chk_DeleteFile" and Return writes "DeletePicDlg" 0; Escape writes nothing.
# Keyboard Shortcuts (Help menu, first item): Return and Space leave it open, Escape closes it.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") refs=$(realpath "$3") work=$4 version=$5
fresh_home
export LANG=C.UTF-8 LANGUAGE= LC_ALL=
support="$HOME/.local/share/Ovantis/Ovantis Lumetta+"
profile="$support/Profile/UsersProfile.plist"

xdotool mousemove 640 200
"$lumetta" > "$work/run.log" 2>&1 &
pid=$!
wait_windows "Lumetta+" 2
sleep 1
xdotool key Return  # the no-network alert
wait_windows "Lumetta+" 1
main=$(windows "Lumetta+" | head -1)
sleep 0.5

menu_help() {  # menu_help KEY: opens the Help menu from the menu bar and takes the item
  xdotool key F10 && sleep 0.3 && xdotool key Left && sleep 0.3 && xdotool key "$1" && sleep 0.2 && xdotool key Return
}
open_about() { menu_help Up && wait_windows "About Lumetta+" 1 && sleep 0.5; }
about_open() { [ "$(windows "About Lumetta+" | wc -l)" -eq 1 ]; }
wait_closed() { for _ in $(seq 50); do [ "$(windows "$1" | wc -l)" -eq 0 ] && return 0; sleep 0.1; done; return 1; }
geometry() { eval "$(xdotool getwindowgeometry --shell "$(windows "$1" | head -1)")"; }
value() {  # value SECTION KEY: the stored value, or "none"
  python3 -c "
import plistlib,sys
try: d=plistlib.load(open(sys.argv[1],'rb')); print(d[sys.argv[2]][sys.argv[3]])
except Exception: print('none')" "$profile" "$1" "$2"
}

# About
check "About opens from the Help menu" open_about
geometry "About Lumetta+"
check "About is 400 x 240, centred on the main window (got $X,$Y ${WIDTH}x$HEIGHT)" test "$X $Y $WIDTH $HEIGHT" = "440 330 400 240"
check "the About picture with version $version" compare about "$X" "$Y" "$WIDTH" "$HEIGHT"
xdotool mousemove 640 450
for key in a Tab F2 Down; do
  xdotool key "$key"; sleep 0.3
  check "$key leaves About open" about_open
done
xdotool click 3; sleep 0.3
check "a right press leaves About open" about_open
xdotool mousemove 221 111 click 1; sleep 0.5  # the Help menu of the main window
check "choosing About again shows no second one" about_open
for key in Return space Escape; do
  about_open || open_about
  xdotool key "$key"
  check "$key closes About" wait_closed "About Lumetta+"
done
open_about
xdotool mousemove 640 450 click 1
check "a left press closes About" wait_closed "About Lumetta+"
# The program logs the application's merged dictionaries each time a dialog has gone.
merged() { sleep 0.3; grep 'dialogs: closed, ' "$work/run.log" | tail -1 | awk '{print $3}'; }
closes() { grep -c 'dialogs: closed, ' "$work/run.log"; }
merged_before=$(merged) closes_before=$(closes)
ok=0
for _ in $(seq 50); do
  open_about || break
  xdotool key Escape
  wait_closed "About Lumetta+" || break
  ok=$((ok + 1))
done
check "About opened and closed 50 times ($ok)" test "$ok" = 50
merged_after=$(merged)
check "50 dialogs gone ($(($(closes) - closes_before)))" test $(($(closes) - closes_before)) = 50
check "the merged dictionaries are as many as before (${merged_before:-none}, then ${merged_after:-none})" \
  test -n "$merged_before" -a "$merged_before" = "$merged_after"

# Preferences
open_prefs() { xdotool key ctrl+comma && wait_windows "Preferences" 1 && sleep 0.5; }
check "Preferences opens with Ctrl+," open_prefs
geometry "Preferences"
check "Preferences from an empty profile: boxes unchecked" compare preferences_empty "$X" "$Y" "$WIDTH" "$HEIGHT"
xdotool key Return
check "Return closes Preferences" wait_closed "Preferences"
for key in ShowWaringOpenDlg DeleteFaceDlg DeletePicDlg DeletePreviewStyleDlg; do
  check "OK wrote GeneralSetting/$key 1 ($(value GeneralSetting $key))" test "$(value GeneralSetting $key)" = 1
done
open_prefs
geometry "Preferences"
xdotool mousemove $((X + 32)) $((Y + 119)) click 1; sleep 0.3
xdotool key Return
wait_closed "Preferences"
check "ticking Chk_DeleteFile and Return wrote DeletePicDlg 0 ($(value GeneralSetting DeletePicDlg))" \
  test "$(value GeneralSetting DeletePicDlg)" = 0
before=$(md5sum "$profile")
open_prefs
geometry "Preferences"
xdotool mousemove $((X + 32)) $((Y + 93)) click 1; sleep 0.3
xdotool key Escape
check "Escape closes Preferences" wait_closed "Preferences"
check "Escape wrote nothing" test "$(md5sum "$profile")" = "$before"

# Keyboard shortcuts
menu_help Down
check "Keyboard Shortcuts opens from the Help menu" wait_windows "Keyboard Shortcuts" 1
sleep 0.5
geometry "Keyboard Shortcuts"
check "the shortcut list" compare shortcuts "$X" "$Y" "$WIDTH" "$HEIGHT"
for key in Return space; do
  xdotool key "$key"; sleep 0.4
  check "$key leaves Keyboard Shortcuts open" test "$(windows "Keyboard Shortcuts" | wc -l)" -eq 1
done
xdotool key Escape
check "Escape closes Keyboard Shortcuts" wait_closed "Keyboard Shortcuts"

xdotool key ctrl+q
check "Ctrl+Q quits" wait_exit $pid
kill $pid 2>/dev/null
# Under the sanitizer build with leak detection on, the program reports what it leaked at exit.
check "no leak reported" bash -c "! grep -q 'LeakSanitizer' '$work/run.log'"
exit $fail

#!/usr/bin/env bash
# The program in a desktop session as a new user meets it: fresh HOME, no network, Xvfb
# 1280 x 900, xdotool.
#   desktop_session_test.sh <lumetta> <screen_shot> <refs folder> <test photos> <work folder>
# 1. A photo named on the command line (as "Open with" hands it over) is imported: the photo
#    database lists it and the main window no longer shows the start page.
# 2. Ctrl+O: past the no-network alert, the open panel has a title of its own and GTK reports no
#    critical while it opens.
# 3. SIGTERM (a log-out) ends the program through Quit, also while an alert is on screen: the
#    window's size is stored.
# 4. A read-only home, then a full disk: the user is told once that nothing can be stored
#    (screenshot of the alert), and the program still runs.
# Set LUMETTA_SHOT_UPDATE=1 to write the references instead of comparing.
set -u
source "$(dirname "$0")/shell_test_lib.sh"
in_test_display "$0" "$@"
lumetta=$(realpath "$1") shot=$(realpath "$2") refs=$(realpath "$3") photos=$(realpath "$4") work=$5
fresh_home
guide_seen
export LANG=C.UTF-8 LANGUAGE= LC_ALL= ASAN_OPTIONS=detect_leaks=0
title='^Lumetta\+$'
support="$HOME/.local/share/Ovantis/Ovantis Lumetta+"
profile="$support/Profile/UsersProfile.plist"
mkdir -p "$work/files"
cp "$photos/grace_hopper.jpg" "$work/files/portrait one.jpg"
log=$work/run.log
stored() {  # stored SECTION KEY: the profile's value, or "none"
  python3 - "$profile" "$1" "$2" <<'PY'
import plistlib, sys
try:
    print(plistlib.load(open(sys.argv[1], 'rb')).get(sys.argv[2], {}).get(sys.argv[3], 'none'))
except Exception:
    print('none')
PY
}
listed() {  # listed NAME: the photo database holds a row for the file
  local db
  db=$(find "$HOME" -name '*.db' 2> /dev/null | head -1)
  [ -n "$db" ] && sqlite3 "$db" ".dump" 2> /dev/null | grep -q "$1"
}
wait_for() {  # wait_for COMMAND...: up to 20 s
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  return 1
}

# 1. The photo on the command line (a relative path with a space, from its folder).
xdotool mousemove 640 450
(cd "$work/files" && exec "$lumetta" "portrait one.jpg") > "$log" 2>&1 &
pid=$!
check "main window and the no-network alert" wait_windows "$title" 2
sleep 0.5
xdotool key Return
check "Return dismisses the alert" wait_windows "$title" 1
main=$(windows "$title" | head -1)
check "the named photo is in the photo database" wait_for listed "portrait one.jpg"
sleep 3
eval "$(xdotool getwindowgeometry --shell "$main")"
"$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/opened.png" > /dev/null
check "the photo, not the start page, fills the window" compare cmdline_photo "$X" "$Y" "$WIDTH" "$HEIGHT"

# 2. The open panel.
xdotool windowfocus --sync "$main" 2> /dev/null
xdotool key ctrl+o
check "Ctrl+O first gives the no-network alert" wait_windows "$title" 2
sleep 0.5
xdotool key Return
check "then the open panel titled \"Open Photos\"" wait_windows "^Open Photos$" 1
sleep 1
xdotool key Escape
check "Escape closes it" wait_windows "^Open Photos$" 0
check "no GTK critical ($(grep -c 'Gtk-CRITICAL' "$log") in the log)" test "$(grep -c 'Gtk-CRITICAL' "$log")" = 0

# 3. A new size, then SIGTERM while the no-network alert of Ctrl+O is on screen.
xdotool windowsize --sync "$main" 1200 760
sleep 1
xdotool windowfocus --sync "$main" 2> /dev/null
xdotool key ctrl+o
wait_windows "$title" 2
kill -TERM "$pid"
check "SIGTERM ends the program" wait_exit "$pid"
wait "$pid"
check "through Quit (exit status $?)" test $? = 0
check "the window's width is stored ($(stored App WindowWidth))" test "$(stored App WindowWidth)" = 1200
check "and its height ($(stored App WindowHeight))" test "$(stored App WindowHeight)" = 760

# 4. Storage that takes no file: each start tells it once. The mounts are made in a namespace of
# the program's own (as root, permissions alone would not stop a write).
told_once() {  # told_once NAME SETUP: starts the program under SETUP; its alerts until only the main window is left
  local n=0 alerts=0 seen=""
  unshare -rm sh -c "$2"' && exec "$0"' "$lumetta" > "$work/$1.log" 2>&1 &
  pid=$!
  # The main window and its first alert; the second alert may already be up beside them.
  for _ in $(seq 600); do [ "$(windows "$title" | wc -l)" -ge 2 ] && break; sleep 0.1; done
  for n in 1 2 3 4; do
    sleep 1.5
    [ "$(windows "$title" | wc -l)" -ge 2 ] || break
    local w
    for w in $(windows "$title"); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "$WIDTH" -lt 800 ] || continue
      "$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/$1_alert$n.png" > /dev/null
      if grep -q "cannot write" "$work/$1.log" && [ -z "$seen" ] && [ "$n" -ge 1 ] &&
        "$shot" "$X" "$Y" "$WIDTH" "$HEIGHT" "$work/$1_told.png" "$refs/storage_alert_$1.png" 2 > /dev/null 2>&1; then
        seen=$n
      fi
      [ "${LUMETTA_SHOT_UPDATE:-}" = 1 ] && [ "$n" = 2 ] && cp "$work/$1_alert$n.png" "$refs/storage_alert_$1.png"
    done
    alerts=$((alerts + 1))
    xdotool key Return
  done
  sleep 2
  check "$1: the program still runs" kill -0 "$pid"
  check "$1: the user was told ($(grep -c 'cannot write' "$work/$1.log") times in the log)" test "$(grep -c 'cannot write' "$work/$1.log")" = 1
  check "$1: two alerts (no network, storage), no more (got $alerts)" test "$alerts" = 2
  [ "${LUMETTA_SHOT_UPDATE:-}" = 1 ] || check "$1: the storage alert as its reference" test -n "$seen"
  xdotool key ctrl+q
  wait_exit "$pid" || kill "$pid"
}
rm -rf "$HOME/.local"
told_once read_only "mount --bind '$HOME' '$HOME' && mount -o remount,bind,ro '$HOME' '$HOME'"
rm -rf "$HOME/.local"
told_once full_disk "mount -t tmpfs -o size=1m tmpfs '$HOME' && (head -c 2000000 /dev/zero > '$HOME/filler' 2> /dev/null; true)"

exit $fail

# Helpers of the program's Xvfb tests; `compare` wants `shot`, `refs` and `work` set.
fail=0
# in_test_display SCRIPT ARGS...: runs the script again in a network namespace of its own (no
# network) under a new Xvfb with a 1280 x 900 screen, unless it already is there.
# Exits 77 (skipped) where user namespaces are not allowed.
in_test_display() {
  [ "${LUMETTA_IN_NAMESPACE:-}" = 1 ] && return 0
  unshare -rn true 2>/dev/null || { echo "skipped: no user namespaces for a network-less run"; exit 77; }
  export LUMETTA_IN_NAMESPACE=1
  # A random first server number: tests started together would race for one display. No reset
  # when the last client leaves (each xdotool call is one): a program starting then found none.
  exec unshare -rn xvfb-run -a -n $((1000 + RANDOM % 30000)) -s "-screen 0 1280x900x24 -noreset" "$@"
}
# open_skin_area: Edit > Adjust Skin Area from the main window's (`main`) menu bar, by keys.
open_skin_area() {
  xdotool windowfocus --sync "$main" 2>/dev/null
  xdotool key F10
  sleep 0.5
  xdotool key Right
  sleep 0.5
  xdotool key Down Down Down
  sleep 0.5
  xdotool key Return
}
check() {  # check MESSAGE COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; fail=1; fi
}
compare() {  # compare NAME X Y W H: the screen rectangle against refs/NAME.png within 2
  if [ "${LUMETTA_SHOT_UPDATE:-}" = 1 ]; then
    "$shot" "$2" "$3" "$4" "$5" "$refs/$1.png"
  else
    "$shot" "$2" "$3" "$4" "$5" "$work/$1.png" "$refs/$1.png" 2
  fi
}
windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null; }
wait_windows() {  # wait_windows NAME COUNT: until that many visible windows have the name
  for _ in $(seq 600); do [ "$(windows "$1" | wc -l)" -eq "$2" ] && return 0; sleep 0.1; done
  return 1
}
wait_exit() {  # wait_exit PID
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
# A fresh HOME without desktop services.
fresh_home() {
  rm -rf "$work" && mkdir -p "$work/home"
  export HOME=$work/home GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 XDG_DATA_HOME= XDG_CONFIG_HOME=
}
shell_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# guide_seen: the fresh HOME starts with the default profile of a user who has already seen the
# first-run guide and the panels' first tips (for tests the guide is not about).
guide_seen() {
  local profile="$HOME/.local/share/Ovantis/Ovantis Lumetta+/Profile"
  mkdir -p "$profile"
  python3 - "$shell_lib_dir/../../../resources/settings/UsersProfile.plist" "$profile/UsersProfile.plist" <<'PY'
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
for key in ('SelectStyle_FIRSTLOAD', 'CleanupPanel_FIRSTLOAD', 'SkinTools_FIRSTLOAD'):
    d['GeneralSetting'][key] = 0
plistlib.dump(d, open(sys.argv[2], 'wb'))
PY
}
# start_lumetta PROGRAM LOG TITLE: starts the program (pid in $pid), Return dismisses the
# no-network alert; the main window's id in $main.
start_lumetta() {
  "$1" > "$2" 2>&1 &
  pid=$!
  check "main window and the no-network alert" wait_windows "$3" 2
  sleep 0.5
  xdotool key Return
  check "Return dismisses the alert" wait_windows "$3" 1
  main=$(windows "$3" | head -1)
}
# drop_files SOURCE_TOOL FILE...: the drag source offers the files at 0,810 of the screen and the
# pointer drags them onto the window's centre.
drop_files() { drop_files_at 500 400 "$@"; }
# drop_files_at X Y SOURCE_TOOL FILE...: the same, dropped at X,Y of the screen.
drop_files_at() {
  local x=$1 y=$2
  "$3" 0 810 "${@:4}" > "$work/source.log" 2>&1 &
  source_pid=$!
  for _ in $(seq 100); do grep -q ready "$work/source.log" && break; sleep 0.1; done
  sleep 0.5
  xdotool mousemove --sync 50 840 mousedown 1
  for p in "60 830" "80 800" "150 700" "300 550" "450 420" "$x $y"; do
    xdotool mousemove --sync $p; sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1
}

# Helpers of the side panels' Xvfb tests, beside ../../shell/testing/shell_test_lib.sh (sourced
# first); they want `lumetta`, `photos` and `work` set.

start() {  # start LOG: the program up with its no-network alert dismissed; sets pid, wx, wy
  "$lumetta" > "$1" 2>&1 &
  pid=$!
  wait_windows "Lumetta+" 2 || return 1
  sleep 1
  xdotool key Return
  wait_windows "Lumetta+" 1 || return 1
  eval "$(xdotool getwindowgeometry --shell "$(windows "Lumetta+" | head -1)")"
  wx=$X wy=$Y main=$WINDOW
  sleep 0.5
}
at() {  # at DX DY: the point of the main window's content at that offset
  echo $((wx + $1)) $((wy + $2))
}
wait_log() {  # wait_log FILE TEXT
  for _ in $(seq 300); do grep -q "$2" "$1" && return 0; sleep 0.1; done
  return 1
}

open_portrait() {  # open_portrait LOG: Ctrl+O, the alert, the open panel's path field
  xdotool key ctrl+o
  wait_windows "Lumetta+" 2 && xdotool key Return
  sleep 1.5  # the open panel
  xdotool key ctrl+l
  sleep 0.3
  xdotool type --delay 5 "$photos/grace_hopper.jpg"
  sleep 0.3
  xdotool key Return
  wait_log "$1" "main frame: current photo 0 of 1" && sleep 2
}

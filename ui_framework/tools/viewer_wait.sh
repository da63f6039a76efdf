# Waits for the xdotool tests, sourced by them once "$out" names the program's log; each gives
# up after 30 s.
# wait_for PATTERN COUNT: until the log has COUNT lines matching PATTERN.
wait_for() {
  i=0
  while [ "$(grep -c "$1" "$out")" -lt "$2" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
}
# viewer_window: sets wid to the viewer's window.
viewer_window() {
  wid=""
  i=0
  while [ -z "$wid" ] && [ $i -lt 300 ]; do wid=$(xdotool search --name "quindle viewer" 2>/dev/null | head -1); sleep 0.1; i=$((i + 1)); done
}
# wait_exit PID: until the process has ended.
wait_exit() {
  i=0
  while kill -0 "$1" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
}

# Sourced by the item views' xdotool scripts: start_viewer PROGRAM ARGS... runs the program with
# its output in $out, waits for its window ($wid) and settles; fail MESSAGE stops it; finish
# waits for the shot line and stops it.
start_viewer() {
  : > "$out"
  ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$@" > "$out" 2>/dev/null &
  pid=$!
  wid=""
  i=0
  while [ -z "$wid" ] && [ $i -lt 300 ]; do wid=$(xdotool search --name "quindle viewer" 2>/dev/null | head -1); sleep 0.1; i=$((i + 1)); done
  sleep 1
  [ -n "$wid" ] || fail "no window"
}
fail() { kill $pid 2>/dev/null; wait $pid 2>/dev/null; cat "$out"; echo "FAIL: $1"; exit 1; }
finish() {
  i=0
  while [ "$(grep -c '^shot:' "$out")" -lt 1 ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  cat "$out"
}

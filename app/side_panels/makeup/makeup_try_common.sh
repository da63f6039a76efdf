# Sourced by the makeup panel's mouse tests once prog, res, portraits and outdir are set and
# "$out" and "$fifo" name the program's log and its command pipe: starts the program under the
# X server and gives the helpers the tests share.
mkdir -p "$outdir"
: > "$out"
rm -f "$fifo"
mkfifo "$fifo"
. "${here:-$(dirname "$0")}/../../../ui_framework/tools/viewer_wait.sh"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe "$prog" --portraits "$portraits" \
  --root "$res" --res UI/Skin/Default/Skin-Resource.xml --res UI/Language/en/String-Resource.xml \
  --res UI/Language/en/App_String.xml --size 800x700 UI/LE_Makeup.xml < "$fifo" > "$out" 2>"$out.err" &
pid=$!
exec 3>"$fifo"
fail() { echo "$1"; cat "$out"; tail -20 "$out.err"; kill $pid 2>/dev/null; exit 1; }
wait_for '^ready' 1
viewer_window
[ -n "$wid" ] || fail "no window"
# click NAME [DX [DY]]: a click DX pixels into the element (its check box), DY down (halfway).
click() {
  n=$(grep -c "^at $1 " "$out")
  echo "where $1" >&3
  wait_for "^at $1 " $((n + 1))
  set -- $(grep "^at $1 " "$out" | tail -1) "${2:-10}" "${3:-}"
  [ "$3" != none ] || fail "no element $2"
  dy=${8:-$(($6 / 2))}
  xdotool mousemove --sync --window "$wid" $(($3 + $7)) $(($4 + dy)) click 1
  sleep 0.3
}
renders() { grep -c '^rendered\|^reset [1-9]' "$out"; }
last() { grep '^rendered\|^reset' "$out" | tail -1; }
# finish: quits the program and checks it ended well.
finish() {
  echo quit >&3
  wait_exit $pid
  kill $pid 2>/dev/null
  wait $pid
  rc=$?
  exec 3>&-
  rm -f "$fifo"
  [ $rc -eq 0 ] || fail "the program ended with $rc"
}

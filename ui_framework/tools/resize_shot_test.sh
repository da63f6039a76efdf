#!/bin/sh
# Under its own X server: the nested panels drawn at 1140x702 match their reference; after
# xdotool resizes the window to 800x500 the next frame matches the 800x500 reference, both within
# 2 per channel. The same run against the 1140x702 reference twice ends with result 1.
# usage: resize_shot_test.sh RESIZE_SHOT LAYOUT_ROOT OUT_DIR
set -u
prog=$1 root=$2 outdir=$3 out=$3/resize_shot.txt
. "$(dirname "$0")/viewer_wait.sh"
resize() {  # second reference; sets rc
  : > "$out"
  rm -f "$outdir/panels_nested_resized-2.png"
  ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --shots "$outdir/panels_nested_resized" \
    --refs "$root/panels_nested_1140x702.png,$1" --shot-tolerance 2 \
    --root "$root" --size 1140x702 panels_nested.xml > "$out" 2>/dev/null &
  pid=$!
  wait_for ready 1
  viewer_window
  xdotool windowsize --sync "$wid" 800 500
  wait_exit $pid
  kill $pid 2>/dev/null
  wait $pid
  rc=$?
  cat "$out"
}
resize "$root/panels_nested_1140x702.png"
if [ $rc -ne 1 ] || [ "$(grep -c '^shot 2 800x500: differs' "$out")" -ne 1 ]; then
  echo "a wrong second reference was not refused (result $rc)"; exit 1
fi
resize "$root/panels_nested_800x500.png"
if [ "$(grep -c '^shot 1 1140x702: compare' "$out")" -ne 1 ] || [ "$(grep -c '^shot 2 800x500: compare' "$out")" -ne 1 ] \
   || [ $rc -ne 0 ] || [ ! -s "$outdir/panels_nested_resized-2.png" ]; then
  echo "screenshots differ or missing (result $rc)"; exit 1
fi
echo ok

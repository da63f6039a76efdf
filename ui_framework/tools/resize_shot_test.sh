#!/bin/sh
# Under its own X server: the nested panels drawn at 1140x702 match their reference; after
# xdotool resizes the window to 800x500 the next frame matches the 800x500 reference, both within
# 2 per channel.
# usage: resize_shot_test.sh RESIZE_SHOT LAYOUT_ROOT OUT_DIR
set -u
prog=$1 root=$2 outdir=$3 out=$3/resize_shot.txt
: > "$out"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$prog" --shots "$outdir/panels_nested_resized" \
  --refs "$root/panels_nested_1140x702.png,$root/panels_nested_800x500.png" --shot-tolerance 2 \
  --root "$root" --size 1140x702 panels_nested.xml > "$out" 2>/dev/null &
pid=$!
i=0
while ! grep -q ready "$out" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
wid=""
i=0
while [ -z "$wid" ] && [ $i -lt 300 ]; do wid=$(xdotool search --name "quindle viewer" 2>/dev/null | head -1); sleep 0.1; i=$((i + 1)); done
xdotool windowsize --sync "$wid" 800 500
i=0
while kill -0 $pid 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
kill $pid 2>/dev/null
wait $pid
rc=$?
cat "$out"
if [ "$(grep -c '^shot 1 1140x702: compare' "$out")" -ne 1 ] || [ "$(grep -c '^shot 2 800x500: compare' "$out")" -ne 1 ] \
   || [ $rc -ne 0 ]; then
  echo "screenshots differ or missing (result $rc)"; exit 1
fi
echo ok

#!/bin/sh
# Under its own X server: one wheel notch down (xdotool click 5) over the overflowing stacking
# panel "Pan_Scroll" of panels_nested.xml moves its first row up by 30 px.
# usage: wheel_probe_test.sh PROBE LAYOUT_DIR OUT_DIR
set -u
probe=$1 root=$2 out=$3/wheel_probe.txt
: > "$out"
ASAN_OPTIONS=detect_leaks=0 LIBGL_ALWAYS_SOFTWARE=1 "$probe" --root "$root" panels_nested.xml Row_0 > "$out" 2>/dev/null &
pid=$!
i=0
while [ "$(grep -c Row_0 "$out")" -lt 1 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
wid=""
i=0
while [ -z "$wid" ] && [ $i -lt 300 ]; do wid=$(xdotool search --name "quindle wheel probe" 2>/dev/null | head -1); sleep 0.1; i=$((i + 1)); done
sleep 1  # let the first frames settle
before=$(grep -c Row_0 "$out")
first=$(grep Row_0 "$out" | tail -1 | cut -d' ' -f3)
# Pan_Scroll spans 533..1120 x 522..672 at 1140 x 702.
xdotool mousemove --sync --window "$wid" 800 600 click 5
i=0
while [ "$(grep -c Row_0 "$out")" -le "$before" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
sleep 0.3
kill $pid 2>/dev/null
wait $pid 2>/dev/null
cat "$out"
second=$(grep Row_0 "$out" | tail -1 | cut -d' ' -f3)
if [ -z "$first" ] || [ -z "$second" ] || [ "$(echo "$first - $second" | bc)" != "30" ]; then
  echo "Row_0 did not move up 30 px: '$first' -> '$second'"; exit 1
fi
echo ok
